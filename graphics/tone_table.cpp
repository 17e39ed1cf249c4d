/*
 * Fills 256-entry lookup tables for fade, contrast and level shift, then maps image bytes through
 * one table per channel. The arithmetic is done once per table entry, so the pixel loop only does
 * lookups.
 */
#include "graphics/tone_table.h"

#include <algorithm>

#include "graphics/image_convert_forms.h"

using image_convert_forms::UsableImage;

ResultCode MakeToneTable(uint8_t* table, int32_t amount, uint32_t kind) {
    if (!table) return 1;
    // Contrast skips this shortcut because its amount 0 means a flat 127. Other kinds, even
    // unknown ones, get the identity table.
    if (amount == 0 && kind != TONE_TABLE_CONTRAST) {
        for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(i);
        return 0;
    }
    switch (kind) {
        case TONE_TABLE_FADE:
            amount = std::clamp(amount, -256, 256);
            // Amount 128 takes 0 to 127 and 255 to (127 * 256 + 255 * 128) >> 8 = 254; amount -128
            // takes 255 to 127.
            for (int32_t i = 0; i < 256; ++i)
                table[i] =
                    uint8_t(amount > 0 ? ((amount - 1) * 256 + i * (256 - amount)) >> 8 : (i * (256 + amount)) >> 8);
            return 0;
        case TONE_TABLE_CONTRAST: {
            amount = std::clamp(amount, -256, 256);
            // s becomes entry 0: 0 at -256, 127 at 0, 255 at 256, where entry i is 255 - i.
            int32_t s = (amount >> 1) + 128 - (amount >= 0 ? 1 : 0);
            for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t((s * 256 - amount * i) >> 8);
            return 0;
        }
        case TONE_TABLE_SHIFT:
            // The sum is 64-bit because amount is not clamped beforehand and could overflow 32
            // bits.
            for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(std::clamp<int64_t>(int64_t(i) + amount, 0, 255));
            return 0;
        default:
            return 1;
    }
}

ResultCode ApplyToneTables(ImageInfo* dst, const ImageInfo* src, const uint8_t* t0, const uint8_t* t1,
                           const uint8_t* t2, const uint8_t* t3) {
    if (!dst || !src || !UsableImage(*dst) || !UsableImage(*src)) return 1;
    uint32_t bits = src->bitsPerPixel;
    if (dst->width != src->width || dst->height != src->height || dst->bitsPerPixel != bits) return 1;
    if (bits != 8 && bits != 24 && bits != 32) return 1;
    size_t channels = bits / 8;
    const uint8_t* tables[4] = {t0, t1, t2, t3};
    // Tables beyond the depth's channels may be null.
    for (size_t k = 0; k < channels; ++k)
        if (!tables[k]) return 1;
    size_t rowBytes = size_t(src->width) * channels;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = ImageRow(*src, y);
        uint8_t* d = ImageRow(*dst, y);
        for (size_t i = 0; i < rowBytes; i += channels)
            for (size_t k = 0; k < channels; ++k) d[i + k] = tables[k][s[i + k]];
    }
    return 0;
}

ResultCode AdjustToneLevels(ImageInfo* dst, const ImageInfo* src, int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
    uint8_t tables[4][256];
    int32_t amounts[4] = {a0, a1, a2, a3};
    for (int k = 0; k < 4; ++k) MakeToneTable(tables[k], amounts[k], TONE_TABLE_FADE);
    return ApplyToneTables(dst, src, tables[0], tables[1], tables[2], tables[3]);
}
