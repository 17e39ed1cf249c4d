// The binding of form fields to attributes: which rule writes, keeps or removes what, and that
// tags on the path are made only when something is written.
#include "editor/forms/form_binding.h"

#include "editor/forms/form_values.h"
#include "editor/forms/tests/form_fixture.h"

namespace {

TEST(FormBinding, StoreRules) {
    struct Case {
        const char* xml;
        const char* typed;
        StoreRule rule;
        const char* expected;
    } cases[] = {
        // Untouched fields leave the element alone, whatever it holds.
        {R"(<s/>)", "", StoreRule::Keep, R"(<s/>)"},
        {R"(<s><a v="10H"/></s>)", "10H", StoreRule::Keep, R"(<s><a v="10H"/></s>)"},
        {R"(<s/>)", "", StoreRule::RemoveWhenEmpty, R"(<s/>)"},
        // Touched fields write, making the tag on the way.
        {R"(<s/>)", "5", StoreRule::Keep, R"(<s><a v="5"/></s>)"},
        {R"(<s><a v="1"/></s>)", "", StoreRule::Keep, R"(<s><a v=""/></s>)"},
        {R"(<s><a v="1" w="2"/></s>)", "", StoreRule::RemoveWhenEmpty, R"(<s><a w="2"/></s>)"},
        // Always writes even what the load showed.
        {R"(<s/>)", "", StoreRule::Always, R"(<s><a v=""/></s>)"},
    };
    const AttrPath path{u"a", nullptr, u"v"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml + std::string(" / ") + c.typed);
        std::unique_ptr<EDescription> element(ParseXml(c.xml));
        BoundValue loaded = LoadAttribute(element.get(), path);
        StoreAttribute(element.get(), path, loaded, WideFromUtf8(c.typed), c.rule);
        std::unique_ptr<EDescription> expected(ParseXml(c.expected));
        EXPECT_EQ(XmlOf(element.get()), XmlOf(expected.get()));
    }
}

TEST(FormBinding, PathsAndValueTexts) {
    std::unique_ptr<EDescription> element(ParseXml(R"(<s><Normal><text color="1"/></Normal></s>)"));
    const AttrPath path{u"normal", u"text", u"color"};
    BoundValue value = LoadAttribute(element.get(), path);
    EXPECT_TRUE(value.present);
    EXPECT_EQ(Utf8FromWide(value.loaded), "1");
    EXPECT_FALSE(LoadAttribute(element.get(), {u"focus", u"text", u"color"}).present);
    EXPECT_TRUE(AttributeUnchanged(element.get(), path, value));
    element->GetContentAt(0)->GetContentAt(0)->SetAttrString(u"color", u"2");
    EXPECT_FALSE(AttributeUnchanged(element.get(), path, value));

    EXPECT_EQ(Utf8FromWide(ColourText(0xFFFFFF)), "00FFFFFFH");
    EXPECT_EQ(Utf8FromWide(OpaqueColourText(0x123456)), "0FF123456H");
    int32_t number = 0;
    EXPECT_TRUE(ReadNumber(u"  0FFH, 3", &number));
    EXPECT_EQ(number, 255);
    EXPECT_FALSE(ReadNumber(u"FFH", &number));
    EXPECT_EQ(NumberOr(u"-12 px", 7), -12);
    EXPECT_EQ(NumberOr(u"12abc", 7), 7);  // as the style reader reads it
    EXPECT_EQ(NumberOr(u"", 7), 7);
    EXPECT_EQ(Utf8FromWide(TrimRight(TrimLeft(u"  a b \t"))), "a b");
}

}  // namespace
