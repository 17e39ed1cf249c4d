#pragma once
// GlyphCache: what the font service rendered or measured for a glyph, kept so that the same
// glyph of the same font is rasterised once. Entries are keyed by the font, the code and the
// kind of answer (a bitmap format, or the ABC widths); the least recently used ones go first
// once the entries' bytes would pass the budget. A font's entries are dropped when the font is
// deleted, so a new font at the same address never sees them.
//
// Not locked: the font service calls it with its own lock held.
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "platform/font_service.h"

namespace platform {

// The bytes all cached glyphs may take together unless a cache is made with another budget.
constexpr size_t kDefaultGlyphCacheBytes = size_t(4) << 20;

// One answer of the font service: a glyph bitmap with its metrics, or a code's ABC widths.
struct CachedGlyph {
    uint32_t result = 0;  // the bitmap's byte count, 0 for a glyph without ink, or GDI_ERROR
    GLYPHMETRICS metrics{};
    ABC abc{};
    std::vector<uint8_t> bits;  // result bytes of bitmap
};

class GlyphCache {
  public:
    explicit GlyphCache(size_t budgetBytes = kDefaultGlyphCacheBytes) : budget_(budgetBytes) {}
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // The entry, now the most recently used, or null.
    const CachedGlyph* Find(uint64_t font, uint32_t code, uint32_t kind);
    // Takes the entry over (replacing one of the same key) and answers where it is kept; older
    // entries are let go until the budget holds again. An entry larger than the whole budget is
    // not kept: null, and the glyph is left as it was.
    const CachedGlyph* Store(uint64_t font, uint32_t code, uint32_t kind, CachedGlyph&& glyph);
    // Drops every entry of the font.
    void Forget(uint64_t font);

    size_t GetBytes() const { return bytes_; }
    size_t GetCount() const { return entries_.size(); }
    size_t GetBudget() const { return budget_; }

  private:
    struct Key {
        uint64_t font;
        uint32_t code;
        uint32_t kind;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            const uint64_t mixed = (k.font * 0x9E3779B97F4A7C15ull) ^ (uint64_t(k.code) << 8) ^ k.kind;
            return size_t(mixed ^ (mixed >> 29));
        }
    };
    struct Entry {
        Key key;
        CachedGlyph glyph;
    };
    using List = std::list<Entry>;

    static size_t Cost(const CachedGlyph& glyph);
    void Remove(List::iterator it);

    size_t budget_;
    size_t bytes_ = 0;
    List order_;  // most recently used first
    std::unordered_map<Key, List::iterator, KeyHash> entries_;
    std::unordered_map<uint64_t, size_t> perFont_;
};

}  // namespace platform
