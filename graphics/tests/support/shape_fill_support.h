#pragma once
// Span tables over vectors and pixel masks for the shape-fill and scan-conversion tests: a mask
// is one string per row, '#' for a covered pixel and '.' for an untouched one.
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/draw_context.h"

// A span table with one entry per row of an image height rows high.
struct OwnedSpanTable {
    explicit OwnedSpanTable(int32_t height) : entries(size_t(height)) {
        table.firstRow = 0;
        table.lastRow = -1;
        table.rowCount = height;
        table.entries = entries.data();
    }
    std::vector<SpanEntry> entries;
    SpanTable table;
};

// The mask of the rows a table holds, width x height.
inline std::vector<std::string> MaskOfSpans(const SpanTable& t, int32_t width, int32_t height) {
    std::vector<std::string> mask(size_t(height), std::string(size_t(width), '.'));
    for (int32_t y = t.firstRow; y <= t.lastRow; ++y)
        for (int32_t x = t.entries[y].left; x <= t.entries[y].right; ++x)
            if (y >= 0 && y < height && x >= 0 && x < width) mask[size_t(y)][size_t(x)] = '#';
    return mask;
}

inline std::string JoinMask(const std::vector<std::string>& mask) {
    std::string s;
    for (const std::string& row : mask) s += row + "\n";
    return s;
}
