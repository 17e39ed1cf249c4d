#pragma once
// The archive entry names a skin manager's resources take, found by the folded form the archive
// compares names in. A resource in the index leaves it when it is deleted, whichever way it goes
// (its table entry removed, the tables emptied, a failed insert); its name does not change while
// it is in the index. Taking a resource out makes nothing: a resource deleted while memory is
// short still leaves.
#include <string>
#include <unordered_map>

class EResourceData;

class EntryNameIndex {
  public:
    EntryNameIndex() = default;
    // Lets go of the resources still in it.
    ~EntryNameIndex();
    EntryNameIndex(const EntryNameIndex&) = delete;
    EntryNameIndex& operator=(const EntryNameIndex&) = delete;

    // Puts the resource in under its src. A name another resource holds keeps that one. When
    // memory cannot be had it throws and the index is as it was.
    void Add(EResourceData* resource);
    // Takes the resource out; one not in the index is ignored. Allocates nothing.
    void Forget(EResourceData* resource) noexcept;
    // Lets go of every resource (they stay alive) and of the memory the index held.
    void Clear();
    // The resource whose src equals the name (as the archive compares names), other than except;
    // null when none.
    EResourceData* Find(const char* name, const EResourceData* except) const;
    // Whether a resource other than except holds the name as a reader sees it that folds the
    // case of every byte, the trail bytes of double-byte characters too (ア, 0x83 0x41, and
    // ヂ, 0x83 0x61, are one name to it). Names equal as the archive compares them are equal so
    // as well, so a name free under this rule is free under both.
    bool IsTakenByteWise(const char* name, const EResourceData* except) const;
    size_t GetCount() const { return byName.size(); }

  private:
    // The two folded forms of a resource's name, kept so that it leaves without making them again.
    struct Keys {
        std::string name;
        std::string byteWise;
    };
    std::unordered_map<std::string, EResourceData*> byName;
    std::unordered_multimap<std::string, EResourceData*> byByteWiseName;
    std::unordered_map<const EResourceData*, Keys> keysOf;
};
