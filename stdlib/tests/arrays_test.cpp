#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stdlib/obj_array.h"
#include "stdlib/ptr_array.h"
#include "stdlib/tagged_array.h"

namespace {

void* P(intptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<intptr_t> Entries(const EPtrArray& a) {
    std::vector<intptr_t> out;
    for (uint32_t i = 0; i < a.GetLength(); ++i) out.push_back(reinterpret_cast<intptr_t>(a.GetData()[i]));
    return out;
}

EPtrArray* Filled(EPtrArray* a, int count) {
    for (int i = 0; i < count; ++i) a->Add(P(i + 1));
    return a;
}

// A library object that counts its deletions, and may act on the array that holds it.
struct Tracked : VRAObject {
    explicit Tracked(std::vector<int>* log, int id) : log(log), id(id) {}
    ~Tracked() override {
        log->push_back(id);
        if (onDelete) onDelete(this);
    }
    std::vector<int>* log;
    int id;
    void (*onDelete)(Tracked*) = nullptr;
    EObjArray<Tracked>* owner = nullptr;
};

// A plain record, deleted with the runtime's delete.
struct Record {
    explicit Record(int* count) : count(count) {}
    ~Record() { ++*count; }
    int* count;
};

}  // namespace

TEST(PtrArray, ClassNameOfEveryArray) {
    EPtrArray p;
    EObjArray<EString> o;
    ETaggedArray<EWideString> t;
    for (const EPtrArray* a :
         {static_cast<const EPtrArray*>(&p), static_cast<const EPtrArray*>(&o), static_cast<const EPtrArray*>(&t)}) {
        EXPECT_STREQ(a->GetClassName(), "EPtrArray");
        EXPECT_EQ(a->IsKindOf("EPtrArray"), 1);
        EXPECT_EQ(a->IsKindOf("VRAObject"), 1);
        EXPECT_EQ(a->IsKindOf("eptrarray"), 0);
    }
}

// Block sizes (limits) while entries are appended one at a time with the automatic step:
// the step is half the current length (at least 1), the count rounded up past it.
TEST(PtrArray, GrowthTable) {
    const uint32_t expected[][2] = {{1, 2},   {2, 2},   {3, 4},   {4, 4},    {5, 6},    {6, 6},   {7, 9},
                                    {9, 9},   {10, 12}, {12, 12}, {13, 18},  {18, 18},  {19, 27}, {28, 39},
                                    {40, 57}, {41, 57}, {61, 84}, {91, 126}, {127, 189}};
    EPtrArray a;
    for (const auto& row : expected) {
        while (a.GetLength() < row[0]) ASSERT_TRUE(a.Add(P(a.GetLength() + 1)));
        EXPECT_EQ(a.GetLimit(), row[1]) << "length " << row[0];
    }

    struct Case {
        const char* what;
        uint32_t limit;
    };
    EPtrArray setAt;
    setAt.SetAt(5, P(9));
    EPtrArray full;
    full.SetSize(10);      // block of 11
    full.SetLimit(10, 0);  // exactly 10
    full.SetSize(10);
    full.Add(P(1));
    EPtrArray stepped;
    stepped.SetSize(1, 8);
    stepped.SetSize(9);
    EPtrArray multiple;
    multiple.SetSize(16, 8);
    EPtrArray shrunk;
    shrunk.SetSize(20, 4);
    shrunk.SetSize(3);
    EPtrArray limited;
    limited.SetSize(3, 0);
    limited.SetLimit(2, 0);  // below the length: block untouched
    const Case cases[] = {
        {"SetAt 5 of empty", 7},           {"full array of 10 plus one", 15},
        {"step 8, count 9", 16},           {"step 8, count 16 (already a multiple)", 24},
        {"shrinking keeps the block", 24}, {"SetLimit below the length", 4},
    };
    EXPECT_EQ(setAt.GetLength(), 6u);
    EXPECT_EQ(full.GetLength(), 11u);
    EXPECT_EQ(shrunk.GetLength(), 3u);
    const uint32_t limits[] = {setAt.GetLimit(),    full.GetLimit(),   stepped.GetLimit(),
                               multiple.GetLimit(), shrunk.GetLimit(), limited.GetLimit()};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(limits[i], cases[i].limit) << cases[i].what;
    EXPECT_EQ(Entries(setAt), (std::vector<intptr_t>{0, 0, 0, 0, 0, 9}));
    EXPECT_EQ(stepped.GetGrowStep(), 8u);
}

TEST(PtrArray, EntryOperations) {
    EPtrArray a;
    EXPECT_EQ(a.GetAt(0), nullptr);
    Filled(&a, 10);
    EXPECT_EQ(a.GetAt(-1), nullptr);
    EXPECT_EQ(a.GetAt(10), nullptr);
    EXPECT_EQ(a.GetAt(9), P(10));

    a.RemoveAt(8, 3);  // cut at the end: removes 2
    EXPECT_EQ(a.GetLength(), 8u);
    a.RemoveAt(8, 1);  // at the end: nothing
    a.RemoveAt(-1, 1);
    EXPECT_EQ(a.GetLength(), 8u);
    uint32_t limit = a.GetLimit();
    a.RemoveAt(1, 2);
    EXPECT_EQ(Entries(a), (std::vector<intptr_t>{1, 4, 5, 6, 7, 8}));
    EXPECT_EQ(a.GetLimit(), limit);

    a.InsertAt(0, P(100));
    a.InsertAt(3, P(101));
    a.InsertAt(9, P(102));  // past the end: extended with nulls
    EXPECT_EQ(Entries(a), (std::vector<intptr_t>{100, 1, 4, 101, 5, 6, 7, 8, 0, 102}));
    a.Swap(0, 9);
    a.Swap(0, 10);  // out of range: nothing
    EXPECT_EQ(a.GetAt(0), P(102));
    EXPECT_EQ(a.GetAt(9), P(100));

    a.RemoveAll();
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(a.GetLimit(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_FALSE(a.SetAt(-1, P(1)));  // an index beyond every array
    EXPECT_EQ(a.GetLength(), 0u);
}

TEST(PtrArray, InsertArray) {
    EPtrArray src;
    Filled(&src, 5);  // 1..5
    struct Case {
        int index, first, count;
        bool ok;
        std::vector<intptr_t> result;
    };
    const Case cases[] = {
        {1, 2, -1, true, {10, 3, 4, 5, 20}},  // the rest of the other array
        {0, 1, 2, true, {2, 3, 10, 20}},      //
        {2, 3, 9, true, {10, 20, 4, 5}},      // count cut at the other's end
        {1, 5, -1, true, {10, 20}},           // first at the end: nothing
        {3, 0, -1, false, {10, 20}},          // index past this array's end
        {2, 0, 0, true, {10, 20}},            //
    };
    for (const Case& c : cases) {
        EPtrArray a;
        a.Add(P(10));
        a.Add(P(20));
        EXPECT_EQ(a.InsertArray(c.index, src, c.first, c.count), c.ok);
        EXPECT_EQ(Entries(a), c.result) << c.index << " " << c.first << " " << c.count;
    }
    // Into itself.
    EPtrArray self;
    Filled(&self, 4);
    EXPECT_TRUE(self.InsertArray(1, self, 0, -1));
    EXPECT_EQ(Entries(self), (std::vector<intptr_t>{1, 1, 2, 3, 4, 2, 3, 4}));
}

TEST(ObjArray, DeletesEveryElementOnceLastFirst) {
    std::vector<int> log;
    {
        EObjArray<Tracked> a;
        for (int i = 0; i < 4; ++i) a.Add(new Tracked(&log, i));
        a.SetAt(6, new Tracked(&log, 6));  // entries 4 and 5 stay null
    }
    EXPECT_EQ(log, (std::vector<int>{6, 3, 2, 1, 0}));

    int records = 0;
    EObjArray<Record> r;
    for (int i = 0; i < 3; ++i) r.Add(new Record(&records));
    r.DeleteAll();
    EXPECT_EQ(records, 3);
    EXPECT_EQ(r.GetLength(), 0u);
    EXPECT_EQ(r.GetData(), nullptr);
    r.Add(new Record(&records));  // usable again
}

// Elements whose destructors remove, delete or add entries of the array that owns them.
TEST(ObjArray, ReentrantDestructorsNeverDeleteTwice) {
    std::vector<int> log;
    {
        EObjArray<Tracked> a;
        for (int i = 0; i < 8; ++i) {
            Tracked* t = new Tracked(&log, i);
            t->owner = &a;
            a.Add(t);
        }
        // Element 7 removes entries 2 to 4 (taking elements 2..4 with it, which it deletes
        // itself): the entries above move down, its own slot among them.
        a.GetAt(7)->onDelete = [](Tracked* self) {
            EObjArray<Tracked>* owner = self->owner;
            std::vector<Tracked*> taken;
            for (int i = 2; i <= 4; ++i) taken.push_back(owner->GetAt(i));
            owner->RemoveAt(2, 3);
            for (Tracked* t : taken) delete t;
        };
        // Element 5 removes the entries above it and adds a new element.
        a.GetAt(5)->onDelete = [](Tracked* self) {
            EObjArray<Tracked>* owner = self->owner;
            owner->RemoveAt(static_cast<int>(owner->GetLength()) - 1, 1);
            owner->Add(new Tracked(self->log, 100));
        };
    }
    std::vector<int> sorted = log;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 100}));
    EXPECT_EQ(log.front(), 7);
}

TEST(ObjArray, GetOrCreateAt) {
    EObjArray<EWideString> a;
    EWideString* third = a.GetOrCreateAt(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(a.GetLength(), 3u);
    EXPECT_EQ(a.GetAt(0), nullptr);
    *third = u"x";
    EXPECT_EQ(a.GetOrCreateAt(2), third);
    EWideString* first = a.GetOrCreateAt(0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first->GetLength(), 0u);
    EXPECT_EQ(a.GetLength(), 3u);
}

TEST(TaggedArray, SortedUniqueTagsByUnits) {
    ETaggedArray<EWideString> a;
    const char16_t* tags[] = {u"width", u"Width", u"id", u"", u"\xFF10", u"a", u"height", u"ID"};
    for (const char16_t* tag : tags) ASSERT_TRUE(a.Insert(tag, new EWideString(tag)));
    // Ascending by unsigned 16-bit units: "" < "ID" < "Width" < "a" < ... < "\xFF10".
    const char16_t* order[] = {u"", u"ID", u"Width", u"a", u"height", u"id", u"width", u"\xFF10"};
    ASSERT_EQ(a.GetLength(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a.GetAt(i)->tag.Compare(order[i]), 0) << i;
        int index = -1;
        EWideString* found = a.Search(order[i], &index);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(index, i);
        EXPECT_EQ(found->Compare(order[i]), 0);
    }
    int untouched = 77;
    EXPECT_EQ(a.Search(u"Height", &untouched), nullptr);
    EXPECT_EQ(untouched, 77);
    ETaggedArray<EWideString> empty;
    EXPECT_EQ(empty.Search(EWideString(u"x"), &untouched), nullptr);
    EXPECT_EQ(untouched, 77);
}

TEST(TaggedArray, ReplacingDeletesTheOldObject) {
    int deleted = 0;
    {
        ETaggedArray<Record> a;
        Record* first = new Record(&deleted);
        a.Insert(u"k", first);
        a.Insert(u"m", new Record(&deleted));
        Record* second = new Record(&deleted);
        a.Insert(u"k", second);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(a.GetLength(), 2u);
        EXPECT_EQ(a.Search(u"k"), second);
        a.Insert(u"k", second);  // the same object again: kept, not deleted
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(a.Search(u"k"), second);
    }
    EXPECT_EQ(deleted, 3);
}

TEST(TaggedArray, RemoveAtAndIndexOverForeignObjects) {
    std::vector<int> log;
    {
        ETaggedArray<Tracked> a;
        for (int i = 0; i < 5; ++i) a.Insert(EWideString(i, 0), new Tracked(&log, i));
        a.RemoveAt(1, 2);
        EXPECT_EQ(log, (std::vector<int>{2, 1}));
        EXPECT_EQ(a.GetLength(), 3u);
        EXPECT_NE(a.Search(u"3"), nullptr);
        EXPECT_EQ(a.Search(u"1"), nullptr);
        a.RemoveAt(2, 100);
        EXPECT_EQ(log, (std::vector<int>{2, 1, 4}));
    }
    EXPECT_EQ(log, (std::vector<int>{2, 1, 4, 3, 0}));

    // A range longer than what one removal takes out at a time still goes from its last entry to
    // its first, and leaves the others in order.
    log.clear();
    {
        ETaggedArray<Tracked> a;
        for (int i = 0; i < 100; ++i) a.Insert(EWideString(1000 + i, 0), new Tracked(&log, i));
        a.RemoveAt(10, 70);
        std::vector<int> expected;
        for (int i = 79; i >= 10; --i) expected.push_back(i);
        EXPECT_EQ(log, expected);
        ASSERT_EQ(a.GetLength(), 30u);
        for (int i = 0; i < 30; ++i) EXPECT_EQ(a.GetAt(i)->object->id, i < 10 ? i : i + 70) << i;
    }

    // An index over objects owned elsewhere releases them before it goes.
    std::vector<int> foreignLog;
    Tracked owned(&foreignLog, 9);
    {
        ETaggedArray<Tracked> index;
        index.Insert(u"child", &owned);
        index.ReleaseObjects();
    }
    EXPECT_TRUE(foreignLog.empty());
}
