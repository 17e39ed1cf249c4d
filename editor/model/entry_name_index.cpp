/*
 * Indexes resources by two folded forms of their src and keeps three maps in step: the archive
 * form, the byte-wise form, and the keys each resource was entered under. A resource's nameIndex
 * pointer marks membership; it is set last in Add and cleared first in Forget.
 */
#include "editor/model/entry_name_index.h"

#include "codec/archive_entry.h"
#include "editor/model/resources.h"

EntryNameIndex::~EntryNameIndex() { Clear(); }

void EntryNameIndex::Add(EResourceData* resource) {
    if (!resource || resource->nameIndex) return;
    // Both keys are made before a map is touched, so a failure here changes nothing.
    Keys keys{ArchiveNameKey(resource->src.GetText()), ArchiveByteWiseNameKey(resource->src.GetText())};
    // The later resource stays outside the index, with nameIndex still null.
    if (byName.count(keys.name)) return;
    // Each step that can fail is undone by the ones after it, which cannot.
    auto named = byName.emplace(keys.name, resource).first;
    try {
        auto byteWise = byByteWiseName.emplace(keys.byteWise, resource);
        try {
            keysOf.emplace(resource, std::move(keys));
        } catch (...) {
            byByteWiseName.erase(byteWise);
            throw;
        }
    } catch (...) {
        byName.erase(named);
        throw;
    }
    resource->nameIndex = this;
}

void EntryNameIndex::Forget(EResourceData* resource) noexcept {
    if (!resource || resource->nameIndex != this) return;
    resource->nameIndex = nullptr;
    auto kept = keysOf.find(resource);
    if (kept == keysOf.end()) return;
    auto found = byName.find(kept->second.name);
    if (found != byName.end() && found->second == resource) byName.erase(found);
    // Several resources can share one byte-wise key, so the entry is picked by pointer; erasing by
    // key would drop the others too.
    auto [first, last] = byByteWiseName.equal_range(kept->second.byteWise);
    for (auto it = first; it != last; ++it) {
        if (it->second == resource) {
            byByteWiseName.erase(it);
            break;
        }
    }
    keysOf.erase(kept);
}

void EntryNameIndex::Clear() {
    // Walking byName reaches every member, since Add enters each one there.
    for (auto& named : byName) named.second->nameIndex = nullptr;
    // The tables' buckets go too: an emptied document holds nothing of the skin it held.
    decltype(byName)().swap(byName);
    decltype(byByteWiseName)().swap(byByteWiseName);
    decltype(keysOf)().swap(keysOf);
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
