// Writes the form tests' sample skin to a ".zok" file, so that a person can open it in the
// editor: make sample (build/sample.zok).
#include <cstdio>

#include "forms/tests/support/sample_skin.h"
#include "graphics/kot_library.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <skin.zok>\n", argv[0]);
        return 2;
    }
    kotInitializeLibrary();
    if (!sample_skin::WriteZok(sample_skin::SampleSkin(), argv[1])) {
        std::fprintf(stderr, "%s: could not write the sample skin\n", argv[1]);
        return 1;
    }
    std::printf("wrote %s\n", argv[1]);
    return 0;
}
