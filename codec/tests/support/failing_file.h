#pragma once
// A memory file whose writes fail once a byte budget is spent (a full disk), for tests
// that every write path reports failure.
#include <algorithm>
#include <cstdint>

#include "stdlib/memory_file.h"

class FailingFile : public EMemoryFile {
  public:
    explicit FailingFile(uint64_t writeBudget) : budget(writeBudget) { Create(0); }
    size_t Write(const void* buffer, size_t count) override {
        size_t n = size_t(std::min<uint64_t>(count, budget));
        budget -= n;
        return n ? EMemoryFile::Write(buffer, n) : 0;
    }
    uint64_t budget;
};
