// Container and VEQ records: every way of opening, the header records, then a walk over the
// stream's records into their children.
#include "codec/veq_file.h"
#include "fuzz/fuzz_support.h"

namespace {

void Walk(VEQFile& veq, int depth) {
    int records = 0;
    while (records++ < 4096 && veq.DescendRecord(nullptr) == 0) {
        if (depth < 3) Walk(veq, depth + 1);
        veq.AscendRecord();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStartLibraries();
    for (VEQFileOpenType type : {VEQ_OPEN_CONTAINER, VEQ_OPEN_HEADER, VEQ_OPEN_STREAM, VEQ_OPEN_IMAGE}) {
        FuzzInput input(data, size);
        VEQFile veq;
        if (veq.Open(&input.file, type) != 0) continue;
        uint32_t entries = 0;
        veq.GetSequenceTable(&entries);
        Walk(veq, 0);
    }
    return 0;
}
