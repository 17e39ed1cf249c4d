#pragma once
// Header records stored as little-endian 32-bit words, field after field: each record lists its
// fields once, as a tuple of references, and that one list serves writing and reading. Signed
// fields are stored as their two's-complement words; an array field is its words in order.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "stdlib/byte_order.h"

namespace word_record {

template <class T>
void Store(uint8_t*& out, const T& field) {
    if constexpr (std::is_array_v<T>) {
        for (const auto& element : field) Store(out, element);
    } else {
        static_assert(sizeof(T) == 4, "word records hold 32-bit fields");
        WriteLE32(out, static_cast<uint32_t>(field));
        out += 4;
    }
}

template <class T>
void Load(const uint8_t*& in, T& field) {
    if constexpr (std::is_array_v<T>) {
        for (auto& element : field) Load(in, element);
    } else {
        static_assert(sizeof(T) == 4, "word records hold 32-bit fields");
        field = static_cast<T>(ReadLE32(in));
        in += 4;
    }
}

}  // namespace word_record

// Writes the fields to out, 4 bytes each.
template <class... Fields>
void StoreWordRecord(uint8_t* out, const std::tuple<Fields&...>& fields) {
    std::apply([&](const auto&... field) { (word_record::Store(out, field), ...); }, fields);
}

// Reads the fields from in, 4 bytes each.
template <class... Fields>
void LoadWordRecord(const uint8_t* in, const std::tuple<Fields&...>& fields) {
    std::apply([&](auto&... field) { (word_record::Load(in, field), ...); }, fields);
}
