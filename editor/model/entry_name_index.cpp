#include "editor/model/entry_name_index.h"

#include "codec/archive_entry.h"
#include "editor/model/resources.h"

EntryNameIndex::~EntryNameIndex() { Clear(); }

void EntryNameIndex::Add(EResourceData* resource) {
    if (!resource || resource->nameIndex) return;
    if (!byName.emplace(ArchiveNameKey(resource->src.GetText()), resource).second) return;
    resource->nameIndex = this;
    byByteWiseName.emplace(ArchiveByteWiseNameKey(resource->src.GetText()), resource);
}

void EntryNameIndex::Forget(EResourceData* resource) {
    if (!resource || resource->nameIndex != this) return;
    resource->nameIndex = nullptr;
    auto found = byName.find(ArchiveNameKey(resource->src.GetText()));
    if (found != byName.end() && found->second == resource) byName.erase(found);
    auto [first, last] = byByteWiseName.equal_range(ArchiveByteWiseNameKey(resource->src.GetText()));
    for (auto it = first; it != last; ++it) {
        if (it->second == resource) {
            byByteWiseName.erase(it);
            break;
        }
    }
}

void EntryNameIndex::Clear() {
    for (auto& named : byName) named.second->nameIndex = nullptr;
    byName.clear();
    byByteWiseName.clear();
}

EResourceData* EntryNameIndex::Find(const char* name, const EResourceData* except) const {
    auto found = byName.find(ArchiveNameKey(name));
    return found != byName.end() && found->second != except ? found->second : nullptr;
}

bool EntryNameIndex::IsTakenByteWise(const char* name, const EResourceData* except) const {
    auto [first, last] = byByteWiseName.equal_range(ArchiveByteWiseNameKey(name));
    for (auto it = first; it != last; ++it) {
        if (it->second != except) return true;
    }
    return false;
}
