#pragma once
// EPtrArray: a growable array of untyped pointers in a block from the global heap. It
// never deletes what its entries point at (EObjArray does). Callers may read the length
// and the entries directly through GetLength and GetData.
//
// Growth (SetSize, used by every operation that lengthens the array): the step is the
// call's grow step, else the array's, else half the current length (at least 1); when
// the block is missing or too small it is reallocated to count + step - count % step.
// Shrinking only lowers the length.
//
// Indices are taken unsigned, so a negative index is past the end. Operations that
// lengthen the array return false, with the array unchanged, when the block cannot grow
// beyond kMaxArrayLength entries; when the heap cannot give the memory (after its retry
// box) they throw std::bad_alloc, also with the array unchanged.
#include <cstdint>

#include "stdlib/vra_object.h"

// The most entries an array holds.
constexpr uint32_t kMaxArrayLength = 0x01000000;

class EPtrArray : public VRAObject {
    VRA_DECLARE_CLASS(EPtrArray, VRAObject)

  public:
    EPtrArray() = default;
    EPtrArray(const EPtrArray&) = delete;
    EPtrArray& operator=(const EPtrArray&) = delete;
    // Frees the block; the pointed-to objects are left alone.
    ~EPtrArray() override;

    // Resizes the block to count entries (count 0 frees it); entries keep their values up
    // to the smaller size, new ones are not cleared. The length is not touched.
    virtual bool Reallocate(uint32_t count);
    // Frees the block: no block, limit 0; the length is left to the caller.
    virtual void FreeBuffer();

    uint32_t GetLength() const { return m_length; }
    uint32_t GetLimit() const { return m_limit; }
    uint32_t GetGrowStep() const { return m_growStep; }
    void* const* GetData() const { return m_block; }
    void** GetData() { return m_block; }

    // The entry, or null when the index is not below the length.
    void* GetAt(int index) const;
    // Stores the pointer; an index at or past the end first extends the array to
    // index + 1 (the new entries in between null).
    bool SetAt(int index, void* pointer);
    // Sets the length by the growth rule (new entries null).
    bool SetSize(int count, int growStep = 0);
    // A nonzero grow step becomes the array's; a count not below the length reallocates
    // the block to exactly that many entries.
    bool SetLimit(int count, int growStep = 0);
    // Moves the entries from index on up by one and stores the pointer there; an index
    // at or past the end extends the array to index + 1.
    bool InsertAt(int index, void* pointer);
    // Appends one entry (InsertAt at the end).
    bool Add(void* pointer) { return InsertAt(static_cast<int>(m_length), pointer); }
    // InsertAt and Add for a caller that cannot take an exception (a device's thread, a cache,
    // a record with a fallback): false, the array unchanged, also when memory is out.
    bool TryInsertAt(int index, void* pointer) noexcept;
    bool TryAdd(void* pointer) noexcept { return TryInsertAt(static_cast<int>(m_length), pointer); }
    // Removes count entries from index (cut at the end); the block keeps its size and the
    // removed pointers are not deleted. An index at or past the end does nothing.
    void RemoveAt(int index, int count = 1);
    // Frees the block and empties the array.
    void RemoveAll();
    // Exchanges two entries; an index past the end does nothing.
    void Swap(int a, int b);
    // Inserts count entries of other (-1: to its end, cut at its end), from its entry
    // first, at index. Nothing happens when first is at or past the other array's end;
    // false when index exceeds this array's length. other may be this array.
    bool InsertArray(int index, const EPtrArray& other, int first = 0, int count = -1);

  protected:
    void** m_block = nullptr;
    uint32_t m_length = 0;
    uint32_t m_limit = 0;
    uint32_t m_growStep = 0;
};
