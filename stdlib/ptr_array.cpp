/*
 * Holds untyped pointers in one contiguous heap block and keeps the capacity (m_limit) apart from
 * the number of entries in use (m_length). SetAt, InsertAt and InsertArray lengthen the array
 * through SetSize, which asks Reallocate for a bigger block when needed, clears the new entries
 * and only then raises the length. Because the length changes last, a refused or throwing
 * allocation leaves the old entries and length in force. Removal works inside the existing block
 * and gives no memory back, except for RemoveAll.
 */
#include "stdlib/ptr_array.h"

#include <cstring>
#include <new>

#include "stdlib/heap.h"
#include "stdlib/out_of_memory.h"

EPtrArray::~EPtrArray() { EPtrArray::FreeBuffer(); }

// Changes capacity only. A count below m_length would leave the length covering entries that no
// longer exist, so SetSize and SetLimit never pass one.
bool EPtrArray::Reallocate(uint32_t count) {
    if (count == 0) {
        FreeBuffer();
        return true;
    }
    if (count > kMaxArrayLength) return false;
    size_t bytes = static_cast<size_t>(count) * sizeof(void*);
    void** block = static_cast<void**>(m_block ? vraHeapReallocate(nullptr, m_block, bytes, 0)
                                               : vraHeapAllocate(nullptr, bytes, 0));
    // Thrown before m_block and m_limit are assigned, so the object still refers to its old block.
    if (!block) throw std::bad_alloc();
    m_block = block;
    m_limit = count;
    return true;
}

void EPtrArray::FreeBuffer() {
    if (m_block) vraHeapFree(nullptr, m_block, 0);
    m_block = nullptr;
    m_limit = 0;
}

void* EPtrArray::GetAt(int index) const {
    uint32_t i = static_cast<uint32_t>(index);
    return i < m_length ? m_block[i] : nullptr;
}

bool EPtrArray::SetAt(int index, void* pointer) {
    uint32_t i = static_cast<uint32_t>(index);
    // Must come before i + 1 below: index -1 is 0xFFFFFFFF, and adding 1 would wrap to 0, a size
    // that SetSize accepts.
    if (i >= kMaxArrayLength) return false;
    if (i >= m_length && !SetSize(static_cast<int>(i + 1))) return false;
    m_block[i] = pointer;
    return true;
}

bool EPtrArray::SetSize(int count, int growStep) {
    uint32_t n = static_cast<uint32_t>(count);
    if (n > kMaxArrayLength) return false;
    if (growStep > 0) m_growStep = static_cast<uint32_t>(growStep);
    uint32_t step = m_growStep;
    // With no step set, growth follows the length: 10 entries give a step of 5, while 0 or 1
    // entries give 1.
    if (step == 0) step = m_length / 2 > 0 ? m_length / 2 : 1;
    // Example: going from 10 to 11 entries with step 5 makes a block of 11 + 5 - 1 = 15, so the
    // next four additions need no reallocation.
    if (!m_block || n > m_limit) {
        // The count rounded up to the next multiple of the step (a full step more when it
        // already is one), but never past the largest array.
        uint64_t limit = static_cast<uint64_t>(n) + step - n % step;
        if (limit > kMaxArrayLength) limit = n;
        if (!Reallocate(static_cast<uint32_t>(limit))) return false;
    }
    // Slots past the old length may hold pointers left by an earlier removal, or uncleared memory
    // from Reallocate.
    if (m_block && n > m_length) std::memset(m_block + m_length, 0, (n - m_length) * sizeof(void*));
    m_length = n;
    return true;
}

bool EPtrArray::SetLimit(int count, int growStep) {
    if (growStep > 0) m_growStep = static_cast<uint32_t>(growStep);
    uint32_t n = static_cast<uint32_t>(count);
    // A smaller count succeeds without touching the block, which protects the entries in use.
    if (n < m_length) return true;
    return Reallocate(n);
}

bool EPtrArray::InsertAt(int index, void* pointer) {
    uint32_t i = static_cast<uint32_t>(index);
    if (i >= m_length) return SetAt(index, pointer);
    uint32_t oldLength = m_length;
    if (!SetSize(static_cast<int>(oldLength + 1))) return false;
    // The ranges overlap, hence memmove. Inserting at 2 in a length of 5 moves entries 2 to 4 into
    // 3 to 5.
    std::memmove(m_block + i + 1, m_block + i, (oldLength - i) * sizeof(void*));
    m_block[i] = pointer;
    return true;
}

bool EPtrArray::TryInsertAt(int index, void* pointer) noexcept {
    return OrWhenMemoryIsOut(false, [&]() { return InsertAt(index, pointer); });
}

void EPtrArray::RemoveAt(int index, int count) {
    uint32_t i = static_cast<uint32_t>(index);
    if (i >= m_length) return;
    uint32_t n = static_cast<uint32_t>(count);
    // Compared by subtraction so that i + n cannot overflow. A negative count turns into a huge
    // one and removes everything from index on.
    if (n > m_length - i) n = m_length - i;
    std::memmove(m_block + i, m_block + i + n, (m_length - i - n) * sizeof(void*));
    m_length -= n;
}

void EPtrArray::RemoveAll() {
    FreeBuffer();
    // FreeBuffer leaves the length alone; without this reset GetAt would index a null block.
    m_length = 0;
}

void EPtrArray::Swap(int a, int b) {
    uint32_t i = static_cast<uint32_t>(a);
    uint32_t j = static_cast<uint32_t>(b);
    if (i >= m_length || j >= m_length) return;
    void* t = m_block[i];
    m_block[i] = m_block[j];
    m_block[j] = t;
}

bool EPtrArray::InsertArray(int index, const EPtrArray& other, int first, int count) {
    uint32_t at = static_cast<uint32_t>(index);
    uint32_t from = static_cast<uint32_t>(first);
    if (from >= other.m_length) return true;
    if (at > m_length) return false;
    uint32_t n = other.m_length - from;
    // Example: other has 6 entries, first is 4 and count is 5, so n is cut to 2.
    if (count >= 0 && static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
    if (n == 0) return true;
    if (n > kMaxArrayLength - m_length) return false;
    // Take the entries first: other may be this array, whose block moves and shifts.
    void** taken = static_cast<void**>(vraHeapAllocate(nullptr, n * sizeof(void*), 0));
    if (!taken) throw std::bad_alloc();
    std::memcpy(taken, other.m_block + from, n * sizeof(void*));
    uint32_t oldLength = m_length;
    bool ok = false;
    // The temporary copy has no owner object, so it must be freed by hand before the exception
    // goes on.
    try {
        ok = SetSize(static_cast<int>(oldLength + n));
    } catch (...) {
        vraHeapFree(nullptr, taken, 0);
        throw;
    }
    if (ok) {
        // Opens a gap of n entries at the insert position, using the old length because m_length
        // already includes the new entries.
        std::memmove(m_block + at + n, m_block + at, (oldLength - at) * sizeof(void*));
        std::memcpy(m_block + at, taken, n * sizeof(void*));
    }
    vraHeapFree(nullptr, taken, 0);
    return ok;
}
