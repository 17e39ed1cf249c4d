#pragma once
// Block kernels of the lossless image codec: the inter-channel operations and the horizontal and
// vertical prediction restores, each in a plain form and a SIMD form (used with PROCESSOR_TYPE_MMX; the
// results are the same), plus the sample arrangement tables shared by decoder and encoder.
#include <cstdint>

// Adds a base channel to one or two other channels of a channel-planar block, byte by byte
// modulo 256, over the whole block area.
using ChannelOperation = void (*)(uint8_t* block, uint32_t area);

// The sixteen operations by the low four bits of a block operation code: bits 2-3 name the base
// channel (1-3 = channel 0-2, 0 = none), bits 0-1 which of the other two channels get it added.
const ChannelOperation* GetChannelOperationTable(uint32_t features);
extern const ChannelOperation ChannelOperationTablePlain[16];
extern const ChannelOperation ChannelOperationTableSimd[16];

// Restores vertical prediction of every channel: the first line adds the row carry (the line
// above), each later line the one above it; then the channel's last line becomes the row carry.
using VerticalRestore = void (*)(uint8_t* block, uint8_t* rowCarry, uint32_t blockSize, uint32_t channels);
VerticalRestore GetVerticalRestore(uint32_t features);
void VerticalRestorePlain(uint8_t* block, uint8_t* rowCarry, uint32_t blockSize, uint32_t channels);
void VerticalRestoreSimd(uint8_t* block, uint8_t* rowCarry, uint32_t blockSize, uint32_t channels);

// Restores horizontal prediction of `lines` lines of blockSize bytes: each line becomes the running
// sums (modulo 256) of its bytes, starting from its value in lineCarry, and the line's last sum goes
// back into lineCarry.
using HorizontalRestore = void (*)(uint8_t* block, uint8_t* lineCarry, uint32_t blockSize, uint32_t lines);
HorizontalRestore GetHorizontalRestore(uint32_t features);
void HorizontalRestorePlain(uint8_t* block, uint8_t* lineCarry, uint32_t blockSize, uint32_t lines);
void HorizontalRestoreSimd(uint8_t* block, uint8_t* lineCarry, uint32_t blockSize, uint32_t lines);

// Places the samples of a block, in the stream order of arrangement 0 to 3, channel-planar into
// block, as the arrangement tables do, with byte transposes (SSE2): for blocks of 16 x 16 in every
// arrangement with 1 or 4 channels, and in arrangements 0 and 1 with 3. False, with nothing written,
// for a shape it leaves to the tables.
bool ArrangeSamplesSimd(uint8_t* block, const uint8_t* samples, uint32_t arrangement, uint32_t blockSize,
                        uint32_t channels);

// Fills the four arrangement tables (each `samples` = channels x blockSize^2 entries, one after
// the other; either pointer may be null). Decoder table k gives for stream sample i its block-buffer position; encoder
// table k (the inverse) gives for block-buffer position i its stream position.
void BuildArrangementTables(uint32_t* decoderTables, uint32_t* encoderTables, uint32_t blockSize, uint32_t channels);
// Table pair of one arrangement (0 to 3) only.
void BuildArrangementTable(uint32_t* decoderTable, uint32_t* encoderTable, uint32_t arrangement, uint32_t blockSize,
                           uint32_t channels);
