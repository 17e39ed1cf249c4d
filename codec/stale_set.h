#pragma once
// Which members of a large set of adaptive models still wait for their reset. A coder's set
// holds hundreds of models (one per previous byte) and a small stream touches a few of them:
// resetting each one when it is first used after the set was reset, instead of all of them
// at once, keeps the fixed cost of a stream to the models it meets. The models seen by the
// coder are the same either way.
#include <cstdint>

class StaleSet {
  public:
    // Members 0 to count - 1 wait for their reset.
    void MarkAll(uint32_t count) {
        for (uint32_t w = 0; w < kWords; ++w) {
            const uint32_t first = w * 64;
            words_[w] = count >= first + 64 ? ~uint64_t(0) : count > first ? (uint64_t(1) << (count - first)) - 1 : 0;
        }
    }
    // True once for a member that waited: the caller resets it now.
    bool Take(uint32_t member) {
        const uint64_t bit = uint64_t(1) << (member & 63);
        uint64_t& word = words_[member >> 6];
        if (!(word & bit)) return false;
        word &= ~bit;
        return true;
    }

  private:
    static constexpr uint32_t kWords = 5;  // room for 320 members
    uint64_t words_[kWords];
};
