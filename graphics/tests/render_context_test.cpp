// The render context record: creation, attachment, transforms, projection, camera and lights, in
// both processor forms.
#include "graphics/render_context.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/primitive.h"
#include "graphics/rasterize.h"
#include "stdlib/processor.h"
#include "stdlib/tests/support/processor_forms.h"

namespace {

// Drives render contexts through the operation table each record carries and compares the results
// with hand-worked values or with the same call in another processor form. The fixture holds one
// context and one image; Make replaces the context, attaches it to the image and hands it to the
// test. Attach is the pivot: it binds the target, sizes the row buffers, resets camera and lights,
// and installs functions for the EnabledProcessorType in force at that moment. The type therefore
// has to be set before attaching.
class RenderContextTest : public ProcessorFormTest {
  protected:
    // The context is destroyed before the image because its draw target points at image_. The null
    // checks cover tests that never call Make.
    void TearDown() override {
        ProcessorFormTest::TearDown();
        if (rc_) DestroyRenderContext(rc_);
        if (image_) ReleaseImageBuffer(image_);
    }
    // A second call destroys the context returned by the first, so older pointers become invalid.
    // The image is kept, so w and h count only on the first call in a test.
    RenderContext* Make(uint32_t form, int32_t w = 32, int32_t h = 16) {
        EnabledProcessorType = form;
        if (rc_) DestroyRenderContext(rc_);
        if (!image_) image_ = CreateImageBuffer(IMAGE_FORMAT_RGB, w, h, 32, 0);
        rc_ = CreateRenderContext();
        // Screen centre x and y, then the factor applied before dividing by depth: x * 1024 / z +
        // 320.
        ProjectionParameters proj{320, 240, 1024};
        EXPECT_EQ(rc_->ops.Attach(rc_, image_, nullptr, nullptr, &proj), 0);
        return rc_;
    }
    RenderContext* rc_ = nullptr;
    ImageBuffer* image_ = nullptr;
};

TEST_F(RenderContextTest, NewContextDrawsNothingAndReturnsOne) {
    RenderContext* rc = CreateRenderContext();
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rc) % 16, 0u);
    EXPECT_EQ(rc->ops.DrawPrimitive(rc), 1);
    EXPECT_EQ(rc->nearDepth, 1.0f);
    // 2 to the power 32, which a float holds exactly, so plain equality works.
    EXPECT_EQ(rc->farDepth, 4294967296.0f);
    EXPECT_EQ(rc->ops.GetDrawContext(rc), &rc->draw);
    // The embedded drawing context's Destroy and SetTarget do nothing.
    EXPECT_EQ(rc->draw.ops.Destroy(&rc->draw), 0);
    EXPECT_EQ(rc->draw.ops.SetTarget(&rc->draw, nullptr, nullptr, nullptr), 0);
    rc->ops.SetOptions(rc, RENDER_BILINEAR);
    EXPECT_EQ(rc->ops.GetOptions(rc), RENDER_BILINEAR);
    // This context is a local, not rc_, so the test must destroy it itself.
    EXPECT_EQ(rc->ops.Destroy(rc), 0);
}

TEST_F(RenderContextTest, AttachSizesTheRowsAndRefusesBadTargets) {
    RenderContext* rc = Make(0, 40, 10);
    DrawTarget t;
    GetDrawTarget(&rc->draw, &t);
    EXPECT_EQ(t.target, image_);
    // The clip edge is inclusive: a width of 40 gives 39.
    EXPECT_EQ(t.clip.right, 39);
    EXPECT_EQ(rc->spanBufferWords, 40 * 3 + 48);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rc->spanBuffer) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rc->depthScratch) % 16, 0u);
    ProjectionParameters proj{0, 0, 100};
    // A missing image yields 1, a different result from the invalid-parameter code for a missing
    // or NaN projection.
    EXPECT_EQ(rc->ops.Attach(rc, nullptr, nullptr, nullptr, &proj), 1);
    EXPECT_EQ(rc->ops.Attach(rc, image_, nullptr, nullptr, nullptr), RESULT_INVALID_PARAMETER);
    ProjectionParameters nan{std::nanf(""), 0, 100};
    EXPECT_EQ(rc->ops.Attach(rc, image_, nullptr, nullptr, &nan), RESULT_INVALID_PARAMETER);
    // A refused attach leaves nothing to draw on.
    EXPECT_EQ(rc->spanBuffer, nullptr);
    EXPECT_EQ(SetupPrimitive(rc, nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(RenderContextTest, AttachResetsCameraAndLightsButKeepsAmbientAndFog) {
    RenderContext* rc = Make(0);
    // A quarter turn about z, stored as three rows of four floats. Its inverse is not the
    // identity, so the camera reset by Attach is visible.
    const float turn[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_EQ(rc->ops.SetCamera(rc, turn, nullptr), 0);
    const LightRecord lights[] = {
        {LIGHT_AMBIENT, 0x102030, 0, 0, {0, 0, 0}, 0},
        {LIGHT_DIRECTIONAL, 0xFFFFFF, 1, 0, {0, 0, 2}, 0},
        {LIGHT_POINT, 0xFFFFFF, 1, 0, {1, 2, 3}, 0},
        {LIGHT_FOG, 0x808080, 512, 0, {0, 0, 0}, 0},
    };
    ASSERT_EQ(rc->ops.SetLights(rc, 0, 4, lights), 0);
    EXPECT_EQ(rc->directionalCount, 1);
    EXPECT_EQ(rc->pointCount, 1);
    ProjectionParameters proj{0, 0, 100};
    ASSERT_EQ(rc->ops.Attach(rc, image_, nullptr, nullptr, &proj), 0);
    EXPECT_EQ(rc->directionalCount, 0);
    EXPECT_EQ(rc->pointCount, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(rc->camera[i][j], i == j ? 1.0f : 0.0f);
    EXPECT_EQ(rc->ambient[0], 0x10);  // red
    EXPECT_EQ(rc->ambient[1], 0x20);
    EXPECT_EQ(rc->ambient[2], 0x30);
    // The fog record's 512 is held as a fraction, 512 / 1024 = 0.5.
    EXPECT_EQ(rc->fogFactor, 0.5f);
}

TEST_F(RenderContextTest, LightsAreCountedNormalisedAndGrouped) {
    RenderContext* rc = Make(0);
    LightRecord lights[7] = {};
    lights[0] = {LIGHT_FOG, 0x111111, 100, 0, {0, 0, 0}, 0};
    lights[1] = {LIGHT_FOG, 0x222222, 512, 0, {0, 0, 0}, 0};  // the last fog wins
    // Colour and intensity carry the record's index, so each stored slot can be traced to its
    // source. The direction (3, 0, 4) has length 5 and normalises to (0.6, 0, 0.8).
    for (int i = 2; i < 7; ++i) lights[i] = {LIGHT_DIRECTIONAL, uint32_t(i), float(i), 0, {3, 0, 4}, 0};
    lights[6].kind = 3;  // an unknown kind is skipped
    ASSERT_EQ(rc->ops.SetLights(rc, 0, 7, lights), 0);
    EXPECT_EQ(rc->fogColor, 0x222222u);
    EXPECT_EQ(rc->fogFactor, 0.5f);
    ASSERT_EQ(rc->directionalCount, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rc->directional) % 16, 0u);
    // Lights are stored by component in groups of four: slot 3 holds record 5, slot 1 record 3 and
    // slot 2 record 4.
    EXPECT_FLOAT_EQ(rc->directional[0].x[3], 0.6f);
    EXPECT_FLOAT_EQ(rc->directional[0].z[3], 0.8f);
    EXPECT_EQ(rc->directional[0].intensity[1], 3.0f);
    EXPECT_EQ(rc->directional[0].color[2], 4u);
    // Five records of kind 2 would have needed a second group; the fifth was of another kind.
    ASSERT_EQ(rc->ops.SetLights(rc, 0, 0, nullptr), 0);
    EXPECT_EQ(rc->directionalCount, 0);
    EXPECT_EQ(rc->fogFactor, 0.0f);
}

TEST_F(RenderContextTest, TransformsAndProjectionAgreeInEveryForm) {
    // The 99s fill the fourth column, which must not affect the result. The first point gives 1 +
    // 4 + 9 = 14, 4 + 10 + 18 = 32 and 7 + 16 + 30 = 53.
    const float m[12] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 10, 99};
    const float in[3][4] = {{1, 2, 3, 1}, {-1.5f, 0.25f, 8, 0}, {100, 50, 1024, 0}};
    for (uint32_t form : kProcessorForms) {
        RenderContext* rc = Make(form);
        ASSERT_EQ(rc->ops.SetTransform(rc, m, nullptr, nullptr), 0);
        float out[3][4] = {};
        out[0][3] = 7;
        ASSERT_EQ(rc->ops.TransformPoints(rc, &out[0][0], &in[0][0], 3), 0);
        EXPECT_EQ(out[0][0], 14.0f) << form;
        EXPECT_EQ(out[0][1], 32.0f) << form;
        EXPECT_EQ(out[0][2], 53.0f) << form;
        EXPECT_EQ(out[0][3], 7.0f) << form;  // the fourth float is not written
        const float t[3] = {1, 2, 3}, s[3] = {2, 1, 1};
        ASSERT_EQ(rc->ops.SetTransform(rc, m, t, s), 0);
        ASSERT_EQ(rc->ops.TransformPoints(rc, &out[0][0], &in[0][0], 1), 0);
        EXPECT_EQ(out[0][0], 2 + 4 + 9 + 1.0f) << form;  // columns scaled before rotating

        // Input vertices are four floats apart, output pairs two. The third vertex lands at 100 *
        // 1024 / 1024 + 320 = 420 and 50 + 240 = 290.
        float screen[6];
        ASSERT_EQ(rc->ops.ProjectVertices(rc, screen, &in[0][0], 3), 0);
        EXPECT_EQ(screen[4], 420.0f) << form;
        EXPECT_EQ(screen[5], 290.0f) << form;
        EXPECT_FLOAT_EQ(screen[2], -1.5f * 1024 / 8 + 320) << form;
    }
}

TEST_F(RenderContextTest, CameraKeepsTheInverseRotation) {
    RenderContext* rc = Make(0);
    const double a = 0.3;
    const float rot[12] = {
        float(std::cos(a)), float(-std::sin(a)), 0, 0, float(std::sin(a)), float(std::cos(a)), 0, 0, 0, 0, 1, 0};
    EnvironmentTexture env{};
    env.images[1] = image_;
    ASSERT_EQ(rc->ops.SetCamera(rc, rot, &env), 0);
    EXPECT_EQ(rc->environment.images[1], image_);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Multiplying the rotation by the stored matrix must give the identity. Had the
            // rotation itself been stored, the first element would be cos 0.6, about 0.825,
            // instead of 1.
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += double(rot[i * 4 + k]) * rc->camera[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-6);
        }
    // An all-zero matrix has determinant 0 and so no inverse to keep.
    const float singular[12] = {};
    EXPECT_EQ(rc->ops.SetCamera(rc, singular, nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(RenderContextTest, FormsAreChosenAtAttach) {
    RenderContext* rc = Make(0);
    EXPECT_EQ(rc->ops.ProjectVertices, ProjectVerticesPlain);
    EnabledProcessorType = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
    // Changing the processor type leaves an attached context's functions alone until the next
    // Attach.
    EXPECT_EQ(rc->ops.ProjectVertices, ProjectVerticesPlain);
    ProjectionParameters proj{0, 0, 100};
    ASSERT_EQ(rc->ops.Attach(rc, image_, nullptr, nullptr, &proj), 0);
    EXPECT_EQ(rc->ops.ProjectVertices, ProjectVerticesSse);
    EXPECT_EQ(rc->ops.CreatePrimitive, CreatePrimitiveSse);
    EXPECT_EQ(rc->ops.SetTransform, SetTransformSse);
    // A transform set in one form holds in the form chosen later.
    EnabledProcessorType = 0;
    ASSERT_EQ(rc->ops.Attach(rc, image_, nullptr, nullptr, &proj), 0);
    const float m[12] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0}, t[3] = {1, 1, 1};
    rc->ops.SetTransform(rc, m, t, nullptr);
    EnabledProcessorType = PROCESSOR_TYPE_MMX | PROCESSOR_TYPE_SSE;
    // Unlike the camera and lights, the transform survives this Attach: the scales 2, 3, 4 plus
    // the offset 1 still give 3, 4, 5.
    ASSERT_EQ(rc->ops.Attach(rc, image_, nullptr, nullptr, &proj), 0);
    const float in[4] = {1, 1, 1, 0};
    float out[4] = {};
    rc->ops.TransformPoints(rc, out, in, 1);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 4.0f);
    EXPECT_EQ(out[2], 5.0f);
}

}  // namespace
