#pragma once
// A memory file whose writes fail once a byte budget is spent (a full disk), for tests
// that every write path reports failure; and one whose writes throw once told to.
#include <algorithm>
#include <cstdint>
#include <new>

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

// Writes throw std::bad_alloc while `throwing` is set, as those of a memory file that cannot grow.
class ThrowingFile : public EMemoryFile {
  public:
    ThrowingFile() { Create(0); }
    size_t Write(const void* buffer, size_t count) override {
        if (throwing) throw std::bad_alloc();
        return EMemoryFile::Write(buffer, count);
    }
    bool throwing = false;
};
