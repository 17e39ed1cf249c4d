#pragma once
// For callers that cannot take an exception (a device's thread, a destructor's walk, a cache or
// a record with a fallback): the answer of work that may run out of memory, or the fallback when
// it does.
#include <new>
#include <utility>

template <class T, class Work>
T OrWhenMemoryIsOut(T fallback, Work&& work) noexcept {
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
        return fallback;
    }
}
