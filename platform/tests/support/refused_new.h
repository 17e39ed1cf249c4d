#pragma once
// The program's global allocation functions, asking the test whether each request finds memory:
// included by one source file of a test program alone, which defines NewRefused() (true when the
// request at hand is to find none). Requests that find memory take it from malloc.
#include <cstddef>
#include <cstdlib>
#include <new>

bool NewRefused();

namespace refused_new {

inline void* AllocateOrNull(size_t size) { return NewRefused() ? nullptr : std::malloc(size ? size : 1); }

inline void* AllocateOrThrow(size_t size) {
    void* p = AllocateOrNull(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace refused_new

void* operator new(size_t size) { return refused_new::AllocateOrThrow(size); }
void* operator new[](size_t size) { return refused_new::AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return refused_new::AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return refused_new::AllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
