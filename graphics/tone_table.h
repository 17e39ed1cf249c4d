#pragma once
// 256-entry tone tables for fades (brightness), contrast and level shifts, and their
// application to the bytes of 8-, 24- and 32-bit images.
#include <cstdint>

#include "codec/image_info.h"
#include "stdlib/result_code.h"

// MakeToneTable kinds.
constexpr uint32_t TONE_TABLE_FADE = 0;      // amount 1..256 fades to white, -1..-256 to black
constexpr uint32_t TONE_TABLE_CONTRAST = 1;  // -256 identity, 0 flat 127, 256 inverse
constexpr uint32_t TONE_TABLE_SHIFT = 2;     // i + amount, clamped

// 0, or 1 for an unknown kind with a nonzero amount (the table is then not written).
ResultCode MakeToneTable(uint8_t* table, int32_t amount, uint32_t kind);
// Maps byte i of every pixel of src through table i into dst (t0 for 8 bits; t0..t2 for 24;
// t0..t3 for 32). 0, or 1 for sizes or depths that differ or a depth other than 8, 24, 32.
ResultCode ApplyToneTables(ImageInfo* dst, const ImageInfo* src, const uint8_t* t0, const uint8_t* t1,
                           const uint8_t* t2, const uint8_t* t3);
// ApplyToneTables with fade tables of the given amounts.
ResultCode AdjustToneLevels(ImageInfo* dst, const ImageInfo* src, int32_t a0, int32_t a1, int32_t a2, int32_t a3);
