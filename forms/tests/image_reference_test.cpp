// Image references: the syntax, what each form resolves to, and the views they fill.
#include <gtest/gtest.h>

#include "graphics/image_buffer.h"
#include "style_test_support.h"

namespace {

class ImageReferenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bg = resolver.AddImage(u"bg", 64, 48);
        resolver.AddImage(u"bg ", 8, 8);  // an id with a trailing blank is an id of its own
        resolver.AddSound(u"se");
    }
    FakeResolver resolver;
    ZUNAnimation* bg = nullptr;
};

struct ReferenceCase {
    const char16_t* text;
    enum { NOTHING, WHOLE, VIEW } expect;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the view's place in the frame and its size
};

TEST_F(ImageReferenceTest, TableOfReferences) {
    const ReferenceCase cases[] = {
        {u"bg", ReferenceCase::WHOLE},
        {u"  bg", ReferenceCase::WHOLE},
        {u"bg:", ReferenceCase::WHOLE},                  // a bare colon
        {u"bg:rect(0,16,32,16)", ReferenceCase::WHOLE},  // RECT in capitals only
        {u"bg:RECTANGLE", ReferenceCase::WHOLE},
        {u"bg:RECT(0,16,32,16)", ReferenceCase::VIEW, 0, 16, 32, 16},
        {u"bg: RECT ( 0 , 16 , 32 , 16 ) ", ReferenceCase::VIEW, 0, 16, 32, 16},
        {u"bg:RECT(0,16,32,16)garbage", ReferenceCase::VIEW, 0, 16, 32, 16},  // text after ")" ignored
        {u"bg:RECT(10H,1000B,20T,10O)", ReferenceCase::VIEW, 16, 8, 20, 8},   // radix letters
        {u"bg:RECT(-8,0,32,16)", ReferenceCase::VIEW, 0, 0, 24, 16},          // clipped
        {u"bg:RECT(48,40,32,16)", ReferenceCase::VIEW, 48, 40, 16, 8},        // clipped at the far edges
        {u"bg:RECT(0,16,32)", ReferenceCase::NOTHING},
        {u"bg:RECT(0,16,32,16", ReferenceCase::NOTHING},  // ")" missing
        {u"bg:RECT 0,16,32,16)", ReferenceCase::NOTHING},
        {u"bg:RECT(0,x,32,16)", ReferenceCase::NOTHING},
        {u"bg:RECT(0,,32,16)", ReferenceCase::NOTHING},
        {u"bg:RECT(0,16,FFH,16)", ReferenceCase::NOTHING},  // no leading decimal digit
        {u"bg:RECT(64,0,8,8)", ReferenceCase::NOTHING},     // right of the image
        {u"bg:RECT(0,48,8,8)", ReferenceCase::NOTHING},     // below it
        {u"bg:RECT(-20,0,8,8)", ReferenceCase::NOTHING},    // left of it
        {u"bg:RECT(0,0,0,8)", ReferenceCase::NOTHING},      // no pixel
        {u"bg:RECT(0,0,8,-1)", ReferenceCase::NOTHING},
        {u"bg :RECT(0,0,8,8)", ReferenceCase::VIEW, 0, 0, 8, 8},  // the 8 x 8 image "bg "
        {u"bgx", ReferenceCase::NOTHING},
        {u"se", ReferenceCase::NOTHING},  // a sound resource
        {u"", ReferenceCase::NOTHING},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        ImageInfo view{};
        ImageInfo* image = resolver.GetReferencedImage(c.text, &view);
        switch (c.expect) {
            case ReferenceCase::NOTHING:
                EXPECT_EQ(image, nullptr);
                break;
            case ReferenceCase::WHOLE:
                EXPECT_EQ(image, bg->GetImage());
                break;
            case ReferenceCase::VIEW: {
                ASSERT_EQ(image, &view);
                // The view's source: "bg " for the case that names it.
                const ImageInfo* frame =
                    static_cast<ZUNAnimation*>(resolver.FindResource(c.text[2] == u' ' ? u"bg " : u"bg"))->GetImage();
                EXPECT_EQ(view.size, IMAGE_INFO_SIZE);
                EXPECT_EQ(view.width, c.width);
                EXPECT_EQ(view.height, c.height);
                EXPECT_EQ(view.pixels, frame->pixels + ptrdiff_t(c.y) * frame->bytesPerLine + c.x * 4);
                EXPECT_EQ(view.bytesPerLine, frame->bytesPerLine);
                break;
            }
        }
    }
}

TEST_F(ImageReferenceTest, ParseGivesResourceAndRectangle) {
    ZUNAnimation* resource = nullptr;
    int32_t rect[4] = {7, 7, 7, 7};
    EXPECT_EQ(resolver.ParseImageReference(u"bg:RECT(1,2,3,4)", &resource, rect), rect);
    EXPECT_EQ(resource, bg);
    EXPECT_EQ(rect[0], 1);
    EXPECT_EQ(rect[1], 2);
    EXPECT_EQ(rect[2], 3);
    EXPECT_EQ(rect[3], 4);

    int32_t untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(resolver.ParseImageReference(u"bg", &resource, untouched), nullptr);
    EXPECT_EQ(resource, bg);
    // A malformed rectangle names nothing, not even the resource.
    EXPECT_EQ(resolver.ParseImageReference(u"bg:RECT(1,2,3)", &resource, untouched), nullptr);
    EXPECT_EQ(resource, nullptr);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(resolver.ParseImageReference(nullptr, &resource, untouched), nullptr);
    EXPECT_EQ(resource, nullptr);
}

TEST_F(ImageReferenceTest, RectangleNeedsItsOwnViewRecord) {
    EXPECT_EQ(resolver.GetReferencedImage(u"bg:RECT(0,0,8,8)", nullptr), nullptr);
    EXPECT_EQ(resolver.GetReferencedImage(u"bg", nullptr), bg->GetImage());
}

TEST_F(ImageReferenceTest, ImageWithoutCurrentFrameResolvesToNothing) {
    bg->Release();
    ImageInfo view{};
    EXPECT_EQ(resolver.GetReferencedImage(u"bg", &view), nullptr);
    EXPECT_EQ(resolver.GetReferencedImage(u"bg:RECT(0,0,8,8)", &view), nullptr);
}

}  // namespace
