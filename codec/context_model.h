#pragma once
// State of the context-model byte coder that the archive compresses entries with. Each
// byte is predicted from up to four preceding bytes through a growing tree of frequency
// models, and repeated strings become copies from a 64 KiB window located through the
// last occurrences of the preceding byte. Every symbol goes through the 16-bit
// arithmetic coder. Encoder and decoder keep identical state, so every rule of this
// state (model growth, window, occurrence rings) is part of the stored format.
#include <cstdint>

#include "codec/arithmetic.h"

// Encoder options: look for copies from the window, and for runs of the last byte.
constexpr uint32_t CONTEXT_MODEL_SEARCH_MATCHES = 1;
constexpr uint32_t CONTEXT_MODEL_SEARCH_RUNS = 2;

constexpr uint32_t CONTEXT_MODEL_POOL_SIZE = 2048;
constexpr uint32_t CONTEXT_MODEL_MAX_DEPTH = 4;
constexpr uint32_t CONTEXT_MODEL_WINDOW_SIZE = 65536;
constexpr uint32_t CONTEXT_MODEL_RING_SIZE = 256;
// The longest copy, and the most earlier occurrences a copy can name.
constexpr uint32_t CONTEXT_MODEL_MAX_COPY = 255;

struct ContextModelState {
    // The last four bytes coded, the most recent in the low byte.
    uint32_t history;
    // Bytes stored so far, from 65536 at the start: the stamp of every occurrence, so
    // that the encoder knows without reading the window which occurrences still hold
    // their byte and what followed them.
    uint32_t storedCount;
    uint16_t windowPosition;
    // Next slot of each byte value's occurrence ring.
    uint8_t occurrenceNext[256];
    uint32_t poolUsed;

    // Encoder: option flags.
    uint32_t options;
    // Decoder: bytes still to copy, the copy source (-1: a run of the last byte), and
    // the flag set when the stream ended or failed.
    uint32_t pendingCopy;
    int32_t copySource;
    uint32_t ended;

    FrequencyModel root;
    FrequencyModel copyIndexModel;
    FrequencyModel matchLengthModel;
    FrequencyModel runLengthModel;
    uint8_t window[CONTEXT_MODEL_WINDOW_SIZE];
    uint16_t occurrences[256][CONTEXT_MODEL_RING_SIZE];
    uint32_t occurrenceStamps[256][CONTEXT_MODEL_RING_SIZE];
    uint8_t followingBytes[256][CONTEXT_MODEL_RING_SIZE];
    FrequencyModel pool[CONTEXT_MODEL_POOL_SIZE];

    // Everything back to the start of a stream: zero history, window and rings, a reset
    // root and single models, an empty pool. The stamps and following bytes are cleared only
    // for encoding (the decoder never reads them).
    void Reset(bool encoding);
    // The model a literal is coded with after the given history, and its depth (0 for
    // the root, at most 4).
    const FrequencyModel* Lookup(uint32_t recent, uint32_t* depth) const;
    FrequencyModel* Lookup(uint32_t* depth) {
        return const_cast<FrequencyModel*>(static_cast<const ContextModelState*>(this)->Lookup(history, depth));
    }
    // The last byte stored.
    uint8_t LastByte() const { return static_cast<uint8_t>(history); }
    // Every byte coded, literal or copied, goes through here on the encoding side: Keep, and
    // the stamps and following bytes that only the match search reads.
    void Store(uint8_t b) {
        uint8_t last = static_cast<uint8_t>(history);
        followingBytes[last][static_cast<uint8_t>(occurrenceNext[last] - 1)] = b;
        occurrenceStamps[b][occurrenceNext[b]] = storedCount++;
        Keep(b);
    }
    // Every byte decoded goes through here: the history, the occurrence ring and the window,
    // all that the decoder reads.
    void Keep(uint8_t b) {
        history = (history << 8) | b;
        occurrences[b][occurrenceNext[b]++] = windowPosition;
        window[windowPosition++] = b;
    }
    // The window position after the k-th most recent occurrence of the byte (k >= 1).
    uint16_t OccurrenceAt(uint8_t b, uint32_t k) const {
        return occurrences[b][static_cast<uint8_t>(occurrenceNext[b] - k)];
    }
    // After a literal b coded with model m found at the given depth (history already
    // holds b): counts m's link and, at the threshold, adds a pool model along the new
    // history.
    void Grow(FrequencyModel* m, uint32_t depth, uint8_t b);
};

// Entry index of a symbol and the sum of the counts before it; -1 when absent.
int32_t FindFrequencyEntry(const FrequencyModel* model, int32_t symbol, uint32_t* cumulative);
