#include "codec/model_set_pool.h"

#include <mutex>

#include "codec/arithmetic.h"
#include "codec/huffman.h"
#include "stdlib/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define MODEL_POOL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODEL_POOL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(KOT_SANITIZE) && defined(MODEL_POOL_ADDRESS_SANITIZER)
#define MODEL_POOL_POISON 1
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A kept set is a block no context owns: in sanitizer builds any touch of it is reported until
// a context takes it again.
template <class Set>
void Close([[maybe_unused]] Set* set) {
#ifdef MODEL_POOL_POISON
    ASAN_POISON_MEMORY_REGION(set, sizeof(Set));
#endif
}
template <class Set>
void Open([[maybe_unused]] Set* set) {
#ifdef MODEL_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(set, sizeof(Set));
#endif
}

template <class Set>
class KeptSets {
  public:
    Set* Take() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (count_) {
                Set* set = sets_[--count_];
                Open(set);
                return set;
            }
        }
        // Not zero-filled: the coders reset every model before they read it.
        return static_cast<Set*>(vraHeapAllocate(nullptr, sizeof(Set), 0));
    }
    void GiveBack(Set* set) {
        if (!set) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (count_ < KEPT_MODEL_SETS) {
                Close(set);
                sets_[count_++] = set;
                return;
            }
        }
        vraHeapFree(nullptr, set, 0);
    }
    void FreeAll() {
        Set* freed[KEPT_MODEL_SETS];
        uint32_t n;
        {
            std::lock_guard<std::mutex> guard(lock_);
            n = count_;
            for (uint32_t i = 0; i < n; ++i) freed[i] = sets_[i];
            count_ = 0;
        }
        for (uint32_t i = 0; i < n; ++i) {
            Open(freed[i]);
            vraHeapFree(nullptr, freed[i], 0);
        }
    }

  private:
    std::mutex lock_;
    Set* sets_[KEPT_MODEL_SETS] = {};
    uint32_t count_ = 0;
};

// Constant-initialised and trivially destroyed: contexts may come and go during static
// construction and destruction.
constinit KeptSets<HuffmanTreeSet> g_huffmanSets;
constinit KeptSets<ArithmeticModelSet> g_arithmeticSets;

}  // namespace

HuffmanTreeSet* TakeHuffmanTreeSet() { return g_huffmanSets.Take(); }
ArithmeticModelSet* TakeArithmeticModelSet() { return g_arithmeticSets.Take(); }
void GiveBackHuffmanTreeSet(HuffmanTreeSet* set) { g_huffmanSets.GiveBack(set); }
void GiveBackArithmeticModelSet(ArithmeticModelSet* set) { g_arithmeticSets.GiveBack(set); }

void FreeKeptModelSets() {
    g_huffmanSets.FreeAll();
    g_arithmeticSets.FreeAll();
}
