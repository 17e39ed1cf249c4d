// The settings file: the input read as the product's INI profile through QSettings into the
// editor's settings (values held to their bounds), saved into a second profile file and loaded
// from it again, which must give the same settings: a save and a load keep what a load took.
#include <QtCore/QString>
#include <cstdlib>

#include "editor/model/settings.h"
#include "editor/qt_profile_store.h"
#include "fuzz/fuzz_qt.h"
#include "fuzz/fuzz_support.h"

namespace {

bool Same(const EditorSettings& a, const EditorSettings& b) {
    MemoryProfileStore x, y;
    a.Save(x);
    b.Save(y);
    return x.values == y.values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    FuzzStartQt();
    const std::string path = FuzzWriteFile("settings.ini", data, size);
    const std::string copy = FuzzWriteFile("saved.ini", nullptr, 0);
    if (path.empty() || copy.empty()) return 0;
    EditorSettings loaded;
    {
        QtProfileStore store(QString::fromStdString(path));
        loaded.Load(store);
    }
    {
        QtProfileStore store(QString::fromStdString(copy));
        loaded.Save(store);
    }
    EditorSettings again;
    {
        QtProfileStore store(QString::fromStdString(copy));
        again.Load(store);
    }
    if (!Same(loaded, again)) std::abort();
    return 0;
}
