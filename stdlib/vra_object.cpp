/*
 * Ends object lifetimes and answers casts by class name: each class compares the name with its own
 * and passes a mismatch to its base, so the chain stops here with 0 or null.
 */
#include "stdlib/vra_object.h"

#include <cstring>

#include "platform/fault_guard.h"
#include "stdlib/heap.h"

bool ClassNameEquals(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

void* VRAObject::DeleteObject(uint32_t flags) {
    // The complete object's address: the object may sit behind another base.
    void* whole = dynamic_cast<void*>(this);
    // The address is taken first because dynamic_cast needs a live object. Flags 0 or 2 only
    // destroy, leaving the memory to its owner; 1 or 3 also free it.
    this->~VRAObject();
    if (flags & 1) operator delete(whole);
    return whole;
}

const char* VRAObject::GetClassName() const { return "VRAObject"; }

int VRAObject::IsKindOf(const char* className) const { return ClassNameEquals(className, "VRAObject") ? 1 : 0; }

void* VRAObject::DynamicCast(const char* className) {
    return ClassNameEquals(className, "VRAObject") ? static_cast<void*>(this) : nullptr;
}

void* VRAObject::operator new(size_t size) {
    void* p = vraObjectAllocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void VRAObject::operator delete(void* object) { vraObjectFree(object); }

namespace {
struct CastCall {
    VRAObject* object;
    const char* name;
    void* result;
};
}  // namespace

void* SafeDynamicCastByName(VRAObject* object, const char* className) {
    if (!object) return nullptr;
    CastCall call{object, className, nullptr};
    // The captureless lambda reaches its inputs and result only through call; a failed run
    // discards the result.
    bool ok = platform::RunFaultGuarded(
        [](void* c) {
            CastCall* cc = static_cast<CastCall*>(c);
            cc->result = cc->object->DynamicCast(cc->name);
        },
        &call);
    return ok ? call.result : nullptr;
}
