#pragma once
// ETaggedArray: objects kept under UTF-16 tags, in ascending order of the tags as
// EWideString::Compare orders them (16-bit units, unsigned, case-sensitive), no two
// entries with the same tag, searched by bisection. The array owns its entries and each
// entry owns its object; an array used as an index over objects that belong to someone
// else calls ReleaseObjects before it is emptied or destroyed.
#include <memory>

#include "stdlib/estring.h"
#include "stdlib/obj_array.h"

// One tagged object; a plain record (runtime new and delete). The entry owns the object.
template <class T>
struct ETaggedEntry {
    ETaggedEntry(const EWideString& entryTag, T* entryObject) : tag(entryTag), object(entryObject) {}
    ETaggedEntry(const ETaggedEntry&) = delete;
    ETaggedEntry& operator=(const ETaggedEntry&) = delete;
    // Deletes the object, then the tag goes.
    ~ETaggedEntry() { delete object; }

    // Deletes the present object and stores the new one; the same object is kept as it is.
    void SetObject(T* newObject) {
        if (newObject == object) return;
        T* old = object;
        object = newObject;
        delete old;
    }

    EWideString tag;
    T* object;
};

template <class T>
class ETaggedArray : public EObjArray<ETaggedEntry<T>> {
    using Base = EObjArray<ETaggedEntry<T>>;

  public:
    using Entry = ETaggedEntry<T>;

    // The object under the tag, its index written to *index; null (index untouched)
    // when no entry has the tag.
    T* Search(const char16_t* tag, int* index = nullptr) const {
        int low = 0;
        if (!Bisect(tag, low)) return nullptr;
        if (index) *index = low;
        return Base::GetAt(low)->object;
    }
    T* Search(const EWideString& tag, int* index = nullptr) const { return Search(tag.GetText(), index); }

    // Stores the object under the tag: an existing entry's object is deleted and
    // replaced, otherwise a new entry goes in at its place in the order. The array owns
    // the object from then on; false (the object still the caller's) when the array holds
    // the most entries it can, std::bad_alloc (the object also still the caller's, the
    // array as it was) when memory is out.
    bool Insert(const EWideString& tag, T* object) {
        int position = 0;
        if (Bisect(tag.GetText(), position)) {
            Base::GetAt(position)->SetObject(object);
            return true;
        }
        std::unique_ptr<Entry> entry(new Entry(tag, nullptr));
        if (!Base::InsertAt(position, entry.get())) return false;
        entry.release()->object = object;
        return true;
    }

    // Takes the entries of the range out of the array, then deletes them (and their objects)
    // from the last to the first. It allocates nothing, so that an undo can remove what it added
    // while memory is short: a long range goes in pieces from its end, each piece taken out
    // whole before it is deleted.
    void RemoveAt(int index, int count = 1) {
        uint32_t first = static_cast<uint32_t>(index);
        if (first >= this->m_length) return;
        uint32_t n = static_cast<uint32_t>(count);
        if (n > this->m_length - first) n = this->m_length - first;
        constexpr uint32_t kPiece = 32;
        while (n > 0) {
            const uint32_t piece = n < kPiece ? n : kPiece;
            const uint32_t at = first + n - piece;
            Entry* taken[kPiece];
            for (uint32_t i = 0; i < piece; ++i) taken[i] = static_cast<Entry*>(this->m_block[at + i]);
            EPtrArray::RemoveAt(static_cast<int>(at), static_cast<int>(piece));
            for (uint32_t i = piece; i-- > 0;) delete taken[i];
            n -= piece;
        }
    }

    // Clears every entry's object pointer without deleting the objects (an index over
    // objects owned elsewhere).
    void ReleaseObjects() {
        for (uint32_t i = 0; i < this->m_length; ++i) {
            if (Entry* entry = static_cast<Entry*>(this->m_block[i])) entry->object = nullptr;
        }
    }

  private:
    // Bisection over the sorted entries: true with position at the match, else false
    // with position where the tag belongs (the first entry whose tag is greater).
    bool Bisect(const char16_t* tag, int& position) const {
        int low = 0;
        int high = static_cast<int>(this->m_length) - 1;
        while (low <= high) {
            int middle = low + (high - low) / 2;
            const Entry* entry = static_cast<const Entry*>(this->m_block[middle]);
            int order = WideStringCompare(tag, entry ? entry->tag.GetText() : nullptr);
            if (order < 0) {
                high = middle - 1;
            } else if (order == 0) {
                position = middle;
                return true;
            } else {
                low = middle + 1;
            }
        }
        position = low;
        return false;
    }
};
