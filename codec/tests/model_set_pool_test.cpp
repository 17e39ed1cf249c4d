#include "codec/model_set_pool.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec_library.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/kirvo_encoder.h"
#include "codec/tests/support/entropy_streams.h"
#include "codec/tests/support/lossless_header.h"
#include "codec/tests/support/test_images.h"
#include "platform/debug_output.h"
#include "stdlib/heap.h"

namespace {

constexpr ImageFormat kRgba = IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA;

ImageInfoHeader Header(int32_t arch, int32_t width, int32_t height) {
    return LosslessHeader(arch, KIRVO_LOSSLESS_MODEL_VERSION, kRgba, width, height, 32, 4);
}

// The coder's model set of a context that coded something: the kept set it reused, or its own.
const void* ModelSet(int32_t arch, const KIRVOEncodeContext& c) {
    return arch == KIRVO_ARCHITECTURE_HUFFMAN ? static_cast<const void*>(c.GetHuffmanTrees())
                                              : static_cast<const void*>(c.GetArithmeticModels());
}
const void* ModelSet(int32_t arch, const KIRVODecodeContext& c) {
    return arch == KIRVO_ARCHITECTURE_HUFFMAN ? static_cast<const void*>(c.GetHuffmanTrees())
                                              : static_cast<const void*>(c.GetArithmeticModels());
}

struct Coded {
    std::vector<uint8_t> stream;
    const void* set;
};

Coded Encode(int32_t arch, const TestImage& image) {
    ImageInfoHeader h = Header(arch, image.info.width, image.info.height);
    KIRVOEncoder encoder;
    VectorSink sink(256);
    EXPECT_EQ(encoder.Initialize(&h), 0);
    EXPECT_EQ(encoder.EncodeImage(&image.info, &sink, 0), 0);
    return {sink.bytes, ModelSet(arch, sink)};
}

// Decodes into a fresh image; the set is null when decoding failed.
Coded Decode(int32_t arch, const std::vector<uint8_t>& stream, TestImage* out) {
    ImageInfoHeader h = Header(arch, out->info.width, out->info.height);
    KIRVODecoder decoder;
    VectorSource source(stream, 256);
    if (decoder.Initialize(&h) || decoder.DecodeImage(&out->info, &source, 0)) return {{}, nullptr};
    return {{}, ModelSet(arch, source)};
}

TestImage Picture(int32_t width, int32_t height, uint32_t seed) {
    TestImage image(width, height, 32, kRgba);
    image.FillPicture(seed);
    return image;
}

constexpr int32_t kModelCoders[] = {KIRVO_ARCHITECTURE_HUFFMAN, KIRVO_ARCHITECTURE_ARITHMETIC};

// A set left behind by a large picture of noise (every model touched and far adapted) codes a
// small picture bit for bit as a new set does, on both sides.
TEST(KeptModelSets, ReusedSetCodesAsANewOne) {
    for (int32_t arch : kModelCoders) {
        SCOPED_TRACE(testing::Message() << "arch " << arch);
        TestImage large(64, 64, 32, kRgba);
        large.FillRandom(7);
        const TestImage small = Picture(12, 11, 3);

        FreeKeptModelSets();
        const std::vector<uint8_t> fresh = Encode(arch, small).stream;

        const Coded dirty = Encode(arch, large);
        const Coded again = Encode(arch, small);
        EXPECT_EQ(again.set, dirty.set);  // the large picture's set was taken again
        EXPECT_EQ(again.stream, fresh);

        FreeKeptModelSets();
        TestImage scratch(64, 64, 32, kRgba);
        const Coded first = Decode(arch, dirty.stream, &scratch);
        ASSERT_TRUE(first.set);
        ASSERT_TRUE(scratch.SamePixels(large));
        TestImage decoded(12, 11, 32, kRgba);
        const Coded second = Decode(arch, fresh, &decoded);
        EXPECT_EQ(second.set, first.set);
        EXPECT_TRUE(decoded.SamePixels(small));
    }
}

// Pictures coded and decoded on two threads at once, each taking and giving back sets of both
// kinds, come out as they do on one thread.
TEST(KeptModelSets, TwoThreadsCodeAtOnce) {
    struct Work {
        TestImage image;
        std::vector<uint8_t> streams[2];
    };
    std::vector<Work> works;
    for (uint32_t i = 0; i < 2; ++i) {
        works.push_back({Picture(16 + 48 * int32_t(i), 16 + 40 * int32_t(i), 20 + i), {}});
        for (int k = 0; k < 2; ++k) works.back().streams[k] = Encode(kModelCoders[k], works.back().image).stream;
    }
    FreeKeptModelSets();
    std::vector<std::thread> threads;
    bool same[2] = {true, true};
    for (uint32_t t = 0; t < 2; ++t)
        threads.emplace_back([&works, &same, t] {
            const Work& w = works[t];
            for (int round = 0; round < 20; ++round)
                for (int k = 0; k < 2; ++k) {
                    TestImage decoded(w.image.info.width, w.image.info.height, 32, kRgba);
                    if (Encode(kModelCoders[k], w.image).stream != w.streams[k] ||
                        !Decode(kModelCoders[k], w.streams[k], &decoded).set || !decoded.SamePixels(w.image))
                        same[t] = false;
                }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

std::string g_dump;
void CaptureDump(const char* text) { g_dump += text; }

std::string DumpOfGlobalHeap() {
    g_dump.clear();
    platform::SetDebuggerOutputSink(CaptureDump);
    vraHeapDump(nullptr, 1 << 20);
    platform::SetDebuggerOutputSink(nullptr);
    return g_dump;
}

bool Listed(const std::string& dump, const void* block) {
    char line[40];
    std::snprintf(line, sizeof line, "block %08" PRIXPTR "H ", reinterpret_cast<uintptr_t>(block));
    return dump.find(line) != std::string::npos;
}

// Sets beyond the bound go back to the heap when their context ends; the library's close frees
// those kept, so the heap's leak dump lists none of them.
TEST(KeptModelSets, BoundedAndFreedByTheLibraryClose) {
    FreeKeptModelSets();
    std::vector<const void*> sets[2];
    {
        std::vector<std::unique_ptr<VectorSink>> sinks;
        for (uint32_t i = 0; i <= KEPT_MODEL_SETS; ++i) {
            sinks.push_back(std::make_unique<VectorSink>());
            ASSERT_EQ(sinks.back()->UseHuffmanEncoder(1), 0);
            ASSERT_EQ(sinks.back()->UseArithmeticEncoder(), 0);
            for (int k = 0; k < 2; ++k) sets[k].push_back(ModelSet(kModelCoders[k], *sinks.back()));
        }
        const std::string dump = DumpOfGlobalHeap();
        for (int k = 0; k < 2; ++k)
            for (const void* set : sets[k]) EXPECT_TRUE(Listed(dump, set));
        // Ended in order: the first KEPT_MODEL_SETS of each kind are kept.
        for (std::unique_ptr<VectorSink>& sink : sinks) sink.reset();
    }
    std::string dump = DumpOfGlobalHeap();
    for (int k = 0; k < 2; ++k)
        for (uint32_t i = 0; i <= KEPT_MODEL_SETS; ++i) EXPECT_EQ(Listed(dump, sets[k][i]), i < KEPT_MODEL_SETS) << i;
    CloseCodecLibrary();
    dump = DumpOfGlobalHeap();
    for (int k = 0; k < 2; ++k)
        for (const void* set : sets[k]) EXPECT_FALSE(Listed(dump, set));
}

}  // namespace
