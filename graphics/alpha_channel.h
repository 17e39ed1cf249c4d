#pragma once
// The merge of a colour image and an 8-bit mask into a premultiplied 32-bit image, the split
// back, in-place premultiplication and the composition of two premultiplied pixels.
#include <cstdint>

#include "codec/image_info.h"
#include "stdlib/result_code.h"

// MergeAlphaChannel flags.
constexpr uint32_t ALPHA_MERGE_PREMULTIPLY = 0x01;  // multiply the colour by the alpha
constexpr uint32_t ALPHA_MERGE_OFFSET = 0x02;       // the offset argument is given (else 0)
constexpr uint32_t ALPHA_MERGE_SCALE = 0x04;        // the scale argument is given (else 16 = 1.0 in 4.4)
// SplitAlphaChannel flags.
constexpr uint32_t ALPHA_SPLIT_UNPREMULTIPLY = 0x01;  // divide the colour bytes by the alpha

// With a colour image (24 or 32 bits) and a mask (8 bits) of dst's size: dst (32 bits) becomes
// IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA with the mask, scaled (4.4 fixed point) and offset, as
// alpha. dst may be the colour image itself. With colour or mask null: premultiplies dst
// (32 bits, exactly IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA) in place. 0, or 1 when refused.
ResultCode MergeAlphaChannel(ImageInfo* dst, const ImageInfo* colour, const ImageInfo* mask, uint32_t flags,
                             int32_t offset, int32_t scale);
// Splits a 32-bit src into a colour image (24 or 32 bits; its fourth byte is not written) and
// an 8-bit alpha image; either may be null. 0, or 1 when refused.
ResultCode SplitAlphaChannel(ImageInfo* colour, ImageInfo* alpha, const ImageInfo* src, uint32_t flags);

// upper over lower, both premultiplied 32-bit pixels.
uint32_t ComposePixelOver(uint32_t lower, uint32_t upper);
