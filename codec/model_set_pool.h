#pragma once
// Model sets of the symbol coders, kept for the next context. A Huffman tree set is 1.3 MB and
// an arithmetic model set 0.4 MB; a context that maps a fresh one and faults its pages in costs a
// small picture several times its decoding. A context takes its set here on the first use of its
// coder and gives it back when it is destroyed; up to KEPT_MODEL_SETS sets of each kind wait for
// the next context, any more go back to the heap at once.
//
// A set taken here is in no particular state: the coders prepare it (every model is reset before
// it is read), so a kept set codes exactly as a new one. The kept sets are blocks of the global
// heap; CloseCodecLibrary frees them, so the leak dump at the library's close lists none of them.
// Safe to call from any thread.
#include <cstdint>

struct HuffmanTreeSet;
struct ArithmeticModelSet;

constexpr uint32_t KEPT_MODEL_SETS = 4;

// A kept set, else a new one from the global heap; null when the memory cannot be had.
HuffmanTreeSet* TakeHuffmanTreeSet();
ArithmeticModelSet* TakeArithmeticModelSet();
// Keeps the set while there is room, else frees it; null is ignored.
void GiveBackHuffmanTreeSet(HuffmanTreeSet* set);
void GiveBackArithmeticModelSet(ArithmeticModelSet* set);
// Frees every kept set.
void FreeKeptModelSets();
