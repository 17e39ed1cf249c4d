#pragma once
// Root of every library class: a virtual destructor, run-time class names with a kind
// test and a down-cast by name, and allocation from the global heap.
#include <cstddef>
#include <cstdint>
#include <new>

#include "stdlib/result_code.h"

class VRAObject {
  public:
    VRAObject() = default;
    virtual ~VRAObject() = default;

    // Runs the destructor chain; with bit 0 of flags set also returns the memory to the
    // global heap. Returns the object's address.
    void* DeleteObject(uint32_t flags);

    virtual const char* GetClassName() const;
    virtual int IsKindOf(const char* className) const;
    virtual void* DynamicCast(const char* className);

    static void* operator new(size_t size);
    static void operator delete(void* object);
    // Placement forms for objects that live inside other memory.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

// Byte-for-byte, case-sensitive name comparison; a null name never matches.
bool ClassNameEquals(const char* a, const char* b);

// Declares the three naming operations of a class with a name of its own, falling back to Base.
#define VRA_DECLARE_CLASS(Class, Base)                                                                                 \
  public:                                                                                                              \
    const char* GetClassName() const override { return kClassName; }                                                   \
    int IsKindOf(const char* name) const override {                                                                    \
        return ClassNameEquals(name, kClassName) ? 1 : Base::IsKindOf(name);                                           \
    }                                                                                                                  \
    void* DynamicCast(const char* name) override {                                                                     \
        return ClassNameEquals(name, kClassName) ? static_cast<void*>(this) : Base::DynamicCast(name);                 \
    }                                                                                                                  \
    static constexpr const char* kClassName = #Class;

// Casts a possibly null object pointer to T by T's class name. Gives null when the object
// does not answer to the name, or when the call faults or throws.
void* SafeDynamicCastByName(VRAObject* object, const char* className);

template <class T>
T* SafeDynamicCast(VRAObject* object) {
    return static_cast<T*>(SafeDynamicCastByName(object, T::kClassName));
}
