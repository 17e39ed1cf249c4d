// The primitive pipeline's processor forms side by side: creating and transforming a lit
// pentagon partly behind the near plane, applying a colour pair to it, the bounds of 64 such
// primitives, and storing a scaled transform. Counters: items_per_second.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "graphics/image_buffer.h"
#include "graphics/primitive.h"
#include "graphics/render_context.h"
#include "stdlib/heap.h"

namespace {

// The descriptor points at the material and the vertices, and the vertices point into positions,
// all inside the same object. A Scene must therefore not be copied or moved, or those pointers
// would still lead to the old one.
struct Scene {
    RenderContext* rc = CreateRenderContext();
    StackHeapHandle heap = vraStackHeapCreate(65536, 65536, 0);
    ImageBuffer* image = CreateImageBuffer(IMAGE_FORMAT_RGB, 640, 480, 32, 0);
    // The fourth vertex, at z 0.5, is the one that brings in the near plane; the others lie
    // between 5 and 60. Moving it back would take the clipping work out of the measurement.
    std::array<std::array<float, 4>, 5> positions{
        {{-30, -20, 40, 0}, {25, -25, 60, 0}, {35, 10, 5, 0}, {0, 30, 0.5f, 0}, {-35, 15, 30, 0}}};
    std::array<PrimitiveVertex, 5> vertices{};
    Material material{};
    PrimitiveDescriptor descriptor{};
    Scene() {
        ProjectionParameters projection{320, 240, 400};
        rc->ops.Attach(rc, image, nullptr, nullptr, &projection);
        material.flags = 1;
        material.colors = {0x808080, 0x203040};
        material.emissive = 32;
        material.diffuse = 200;
        // Vertices hold a pointer to their four floats, not the values, so positions must live as
        // long as the descriptor is used.
        for (size_t i = 0; i < vertices.size(); ++i) vertices[i].position = positions[i].data();
        descriptor.material = &material;
        descriptor.vertexCount = int32_t(vertices.size());
        descriptor.vertices = vertices.data();
    }
    ~Scene() {
        // The context goes first because it is still attached to the image released last.
        DestroyRenderContext(rc);
        vraStackHeapDestroy(heap);
        ReleaseImageBuffer(image);
    }
};

using Create = Primitive* (*)(RenderContext*, StackHeapHandle, const PrimitiveDescriptor*);
using Transform = Primitive* (*)(RenderContext*, StackHeapHandle, Primitive*);

// The caller passes the create and transform functions of one form together. The scene is built
// once, outside the timed loop.
void CreateAndTransform(benchmark::State& state, Create create, Transform transform) {
    Scene s;
    for (auto _ : state) {
        Primitive* p = create(s.rc, s.heap, &s.descriptor);
        // A null result of create skips the transform. Handing the final pointer to DoNotOptimize
        // keeps the compiler from discarding the calls.
        benchmark::DoNotOptimize(p ? transform(s.rc, s.heap, p) : nullptr);
        // Gives back what this iteration took from the heap, so memory use does not grow with the
        // iteration count. It is timed, with equal weight in both forms.
        vraStackHeapFree(s.heap);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK_CAPTURE(CreateAndTransform, plain, CreatePrimitivePlain, TransformPrimitivePlain)
    ->Name("PrimitiveCreateTransform/plain/pentagon");
BENCHMARK_CAPTURE(CreateAndTransform, sse, CreatePrimitiveSse, TransformPrimitiveSse)
    ->Name("PrimitiveCreateTransform/sse/pentagon");

using Apply = ResultCode (*)(RenderContext*, Primitive*, const ColorPair*, int32_t);
void ApplyColor(benchmark::State& state, Apply apply) {
    Scene s;
    // The primitive is always prepared by the plain functions, so both apply forms start from the
    // same input and the measured difference is theirs alone.
    Primitive* p = TransformPrimitivePlain(s.rc, s.heap, CreatePrimitivePlain(s.rc, s.heap, &s.descriptor));
    const ColorPair pair{0x7F7F7F, 0x101010};
    for (auto _ : state) {
        // The same primitive is used in all iterations. Resetting this field makes each call start
        // from the same transparency, not from what the last call left.
        p->transparency = 0;
        benchmark::DoNotOptimize(apply(s.rc, p, &pair, 64));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK_CAPTURE(ApplyColor, plain, ApplyPrimitiveColorPlain)->Name("PrimitiveApplyColor/plain/pentagon");
BENCHMARK_CAPTURE(ApplyColor, sse, ApplyPrimitiveColorSse)->Name("PrimitiveApplyColor/sse/pentagon");

using Bounds = ResultCode (*)(RenderContext*, ImageRect*, Primitive* const*, int32_t);
void PrimitiveBounds(benchmark::State& state, Bounds bounds) {
    Scene s;
    // The 64 primitives stay on the scene's heap for the whole run, so unlike in
    // CreateAndTransform the heap is not emptied in the loop.
    std::vector<Primitive*> list;
    for (int i = 0; i < 64; ++i)
        list.push_back(TransformPrimitivePlain(s.rc, s.heap, CreatePrimitivePlain(s.rc, s.heap, &s.descriptor)));
    ImageRect out{};
    for (auto _ : state) benchmark::DoNotOptimize(bounds(s.rc, &out, list.data(), int32_t(list.size())));
    // One call handles the whole list, so items are primitives here, 64 per iteration, and not
    // calls.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size()));
}
BENCHMARK_CAPTURE(PrimitiveBounds, plain, GetPrimitivesBoundsPlain)->Name("PrimitiveBounds/plain/64");
BENCHMARK_CAPTURE(PrimitiveBounds, sse, GetPrimitivesBoundsSse)->Name("PrimitiveBounds/sse/64");

using SetTransform = ResultCode (*)(RenderContext*, const float*, const float*, const float*);
void StoreTransform(benchmark::State& state, SetTransform set) {
    Scene s;
    const float m[12] = {0.9f, -0.1f, 0.2f, 0, 0.1f, 0.95f, 0, 0, -0.2f, 0, 0.98f, 0};
    // Two of the scale factors differ from 1, so the scaling has a real effect on the stored
    // transform.
    const float t[3] = {5, -3, 40}, scale[3] = {1.5f, 1.5f, 1};
    for (auto _ : state) benchmark::DoNotOptimize(set(s.rc, m, t, scale));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK_CAPTURE(StoreTransform, plain, SetTransformPlain)->Name("SetTransform/plain/scaled");
BENCHMARK_CAPTURE(StoreTransform, sse, SetTransformSse)->Name("SetTransform/sse/scaled");

}  // namespace
