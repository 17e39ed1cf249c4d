/*
 * Keeps glyphs in a list ordered by last use, beside an index of list iterators and a count of
 * entries per font. Store and Forget drop entries through Remove, which keeps these and the byte
 * total in step. Returned pointers lead into list nodes, so they hold only until that entry is
 * removed.
 */
#include "platform/glyph_cache.h"

#include <utility>

namespace platform {

size_t GlyphCache::Cost(const CachedGlyph& glyph) {
    // The bitmap and what the list node and the index entry take beside it.
    return glyph.bits.size() + sizeof(Entry) + 64;
}

const CachedGlyph* GlyphCache::Find(uint64_t font, uint32_t code, uint32_t kind) {
    auto found = entries_.find(Key{font, code, kind});
    if (found == entries_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the index's iterator stays valid.
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->glyph;
}

const CachedGlyph* GlyphCache::Store(uint64_t font, uint32_t code, uint32_t kind, CachedGlyph&& glyph) {
    const Key key{font, code, kind};
    // The old entry goes first, so its bytes don't count against the budget and emplace finds the
    // key free.
    if (auto old = entries_.find(key); old != entries_.end()) Remove(old->second);
    const size_t cost = Cost(glyph);
    // Tested before evicting, or an oversized glyph would empty the cache for nothing.
    if (cost > budget_) return nullptr;
    while (!order_.empty() && bytes_ + cost > budget_) Remove(std::prev(order_.end()));
    order_.push_front(Entry{key, std::move(glyph)});
    entries_.emplace(key, order_.begin());
    ++perFont_[font];
    bytes_ += cost;
    return &order_.front().glyph;
}

void GlyphCache::Forget(uint64_t font) {
    if (!perFont_.count(font)) return;
    // Stops once the font's count is gone: with two entries, right after the second removal.
    for (auto it = order_.begin(); it != order_.end() && perFont_.count(font);) {
        auto next = std::next(it);
        if (it->key.font == font) Remove(it);
        it = next;
    }
}

void GlyphCache::Remove(List::iterator it) {
    bytes_ -= Cost(it->glyph);
    auto count = perFont_.find(it->key.font);
    if (count != perFont_.end() && --count->second == 0) perFont_.erase(count);
    // The key lives in the list node, so the index entry must go before the node does.
    entries_.erase(it->key);
    order_.erase(it);
}

}  // namespace platform
