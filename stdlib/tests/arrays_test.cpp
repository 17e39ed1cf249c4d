#include <gtest/gtest.h>

#include "stdlib/obj_array.h"
#include "stdlib/ptr_array.h"
#include "stdlib/tagged_array.h"

TEST(TaggedArray, InsertSearch) {
    ETaggedArray<EWideString> a;
    EXPECT_TRUE(a.Insert(u"b", new EWideString(u"2")));
    EXPECT_TRUE(a.Insert(u"a", new EWideString(u"1")));
    int index = -1;
    ASSERT_NE(a.Search(u"b", &index), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(a.GetClassName(), std::string("EPtrArray"));
}
