#pragma once
// Adaptive frequency models of the 16-bit arithmetic coder. A model keeps its entries in
// descending order of count; encoder and decoder update it identically after every
// symbol, so these rules are part of the stream format.
#include <cstdint>

#include "codec/stale_set.h"

constexpr int32_t FREQUENCY_ESCAPE = -1;
constexpr uint32_t FREQUENCY_MAX_ENTRIES = 260;
constexpr uint32_t FREQUENCY_LINK_SLOTS = 128;
// A model halves its counts as soon as its total is this or more, so that every product
// of a 16-bit code or range and a total fits in 32 bits.
constexpr uint32_t FREQUENCY_HALVING_TOTAL = 8192;
// The number of models the byte and word coders choose from: one per previous low byte,
// and model 256 after an escaped 16-bit value.
constexpr uint32_t ARITHMETIC_MODEL_COUNT = 257;

struct FrequencyEntry {
    uint16_t count;
    int16_t symbol;
};

// Link to a sub-model (used by the context-model coder's tree of models).
struct FrequencyLink {
    uint16_t count;
    int16_t index;
};

struct FrequencyModel {
    uint32_t total;
    uint32_t entryCount;
    uint8_t reserved[8];
    FrequencyEntry entries[FREQUENCY_MAX_ENTRIES];
    FrequencyLink links[FREQUENCY_LINK_SLOTS];

    // Symbols 0 to 255 and then the escape, each with count 1; links (0, -1).
    void Reset();
    // The entry index of a symbol, or -1.
    int32_t FindEntry(int32_t symbol) const;
    // Adds one occurrence and returns the entry's new index.
    int32_t CountEntry(int32_t index);
    void HalveCounts();
    // A new last entry of count 1; 0, or 1 when the model is full.
    int32_t AppendSymbol(int32_t symbol);
    // About how many bits the symbol costs: the doublings that take its count to the
    // total; 32 for a symbol the model lacks.
    uint32_t CodeLength(int32_t symbol) const;
};
static_assert(sizeof(FrequencyModel) == 1568, "model record layout");

// The reset forms: plain, 8 bytes at a time (chosen with PROCESSOR_TYPE_MMX) and 16 bytes at a
// time (with PROCESSOR_TYPE_SSE).
void ResetFrequencyModelPlain(FrequencyModel* model);
void ResetFrequencyModelMMX(FrequencyModel* model);
void ResetFrequencyModelSSE(FrequencyModel* model);

// The models of a context's byte and word coders.
// The models of block are reset when first used after the set was prepared (see
// UseArithmeticModel); the three single models are reset with the set.
struct ArithmeticModelSet {
    FrequencyModel* models[ARITHMETIC_MODEL_COUNT];
    FrequencyModel lowByteModel;   // low byte of an escaped value
    FrequencyModel highByteModel;  // high byte of an escaped value
    FrequencyModel zeroRunModel;   // further zeros after a 0
    FrequencyModel block[ARITHMETIC_MODEL_COUNT];
    StaleSet stale;
};

// Model index of the set, reset first when it still waits for that.
FrequencyModel* UseArithmeticModel(ArithmeticModelSet* set, uint32_t index);
