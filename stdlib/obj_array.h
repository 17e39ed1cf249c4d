#pragma once
// EObjArray: an EPtrArray that owns its elements. Its destructor and DeleteAll delete
// every element once, from the last to the first, then empty the array. Library objects
// go through their virtual destructor, plain records through the runtime's delete.
//
// An element is taken out of its entry (the entry set to null) before it is deleted, so
// an element whose destructor removes, moves or adds entries of the same array never
// makes the walk delete anything twice, and elements added meanwhile are deleted too.
#include <memory>
#include <utility>

#include "stdlib/ptr_array.h"

template <class T>
class EObjArray : public EPtrArray {
  public:
    EObjArray() = default;
    ~EObjArray() override { DeleteAll(); }

    T* GetAt(int index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }

    // Deletes every element and empties the array (block freed).
    void DeleteAll() {
        bool deleted = true;
        while (deleted) {
            deleted = false;
            for (uint32_t i = m_length; i-- > 0;) {
                if (i >= m_length) {
                    // Entries were removed: go on from the new last one.
                    if (m_length == 0) break;
                    i = m_length;
                    continue;
                }
                T* element = static_cast<T*>(m_block[i]);
                if (!element) continue;
                m_block[i] = nullptr;
                delete element;
                deleted = true;
            }
        }
        RemoveAll();
    }

    // Deletes its elements and takes every element of other, which is left empty; needs no
    // memory, so that a list can be handed over whole where nothing may fail.
    void TakeAll(EObjArray& other) noexcept {
        DeleteAll();
        std::swap(m_block, other.m_block);
        std::swap(m_length, other.m_length);
        std::swap(m_limit, other.m_limit);
        std::swap(m_growStep, other.m_growStep);
    }

    // The element at index; when the index is past the end or the entry is null, a new
    // default element is made and stored there (null when the index is past the largest
    // array; std::bad_alloc, nothing stored, when memory is out).
    T* GetOrCreateAt(int index) {
        T* element = GetAt(index);
        if (element) return element;
        std::unique_ptr<T> made(new T());
        if (!SetAt(index, made.get())) return nullptr;
        return made.release();
    }
};
