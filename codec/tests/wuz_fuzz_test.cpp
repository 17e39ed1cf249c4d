// Corrupt sound blocks fail cleanly: mutated and random blocks of every stream kind decode to
// 0 or 1 without reading or writing outside their buffers (the sanitizer build watches), and
// a clean key block afterwards decodes as before.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/tests/support/wuz_streams.h"
#include "codec/transform.h"

namespace {

struct StreamKind {
    const char* name;
    SoundInfoHeader info;
    SoundEncoderParameters parameters;
};

std::vector<StreamKind> Kinds() {
    std::vector<StreamKind> kinds;
    kinds.push_back({"lossless 8-bit stereo", LosslessSoundHeader(2, 8, 22050, 4500), {}});
    kinds.push_back({"lossless 16-bit mono", LosslessSoundHeader(1, 16, 22050, 4500), {}});
    const struct {
        const char* name;
        int preset;
        int32_t architecture;
        uint32_t channels;
    } lossy[] = {
        {"plain stereo -1", 1, -1, 2}, {"joint -4", 4, -4, 2}, {"joint -16", 7, -16, 2}, {"mono -16", 3, -16, 1}};
    for (const auto& l : lossy) {
        StreamKind kind{l.name, {}, {}};
        kind.info = LossySoundHeader(l.preset, l.architecture, l.channels, 22050, 4500, &kind.parameters);
        kinds.push_back(kind);
    }
    return kinds;
}

// Decodes the blocks in order through one context into buffers of exactly the size each needs;
// true when every result is 0 or 1.
bool DecodeAll(WUZDecoder* decoder, KIRVODecodeContext* context, const std::vector<WuzBlock>& blocks,
               std::vector<ResultCode>* results) {
    results->clear();
    for (const auto& block : blocks) {
        std::vector<uint8_t> out(static_cast<size_t>(decoder->OutputBytes(block.header.sampleCount)));
        EMemoryFile file;
        file.Open(block.data.data(), block.data.size());
        context->AttachInputFile(&file);
        const ResultCode r = decoder->DecodeSound(context, block.header, out.data(), out.size());
        if (r != 0 && r != 1) return false;
        results->push_back(r);
    }
    return true;
}

TEST(WuzFuzz, MutatedAndRandomBlocksFailCleanly) {
    BuildCosineTables();
    std::mt19937 engine(20261218);
    for (const auto& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const uint32_t channels = kind.info.channels;
        const auto signal = MakeSignal(TestSignal::Mix, 4500, channels, 22050, 5);
        std::vector<uint8_t> bytes(signal.size());
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((signal[i] >> 8) + 128);
        const void* samples = kind.info.bitsPerSample == 8 ? static_cast<const void*>(bytes.data()) : signal.data();
        WuzStream stream;
        ASSERT_TRUE(EncodeWuzStream(kind.info, &kind.parameters, samples, 4500, 1500, 0, &stream));
        ASSERT_EQ(stream.blocks.size(), 3u);

        WUZDecoder decoder;
        ASSERT_EQ(decoder.Initialize(kind.info), 0);
        KIRVODecodeContext context(65536);
        std::vector<ResultCode> results;
        for (int iteration = 0; iteration < 60; ++iteration) {
            std::vector<WuzBlock> blocks = stream.blocks;
            WuzBlock& victim = blocks[engine() % blocks.size()];
            std::vector<uint8_t>& data = victim.data;
            switch (engine() % 6) {
                case 0:  // a few flipped bits
                    for (int k = 1 + engine() % 8; k > 0 && !data.empty(); --k) {
                        data[engine() % data.size()] ^= static_cast<uint8_t>(1u << (engine() % 8));
                    }
                    break;
                case 1:  // cut short
                    data.resize(engine() % (data.size() + 1));
                    break;
                case 2:  // a run of random bytes
                    if (!data.empty()) {
                        const size_t at = engine() % data.size();
                        for (size_t i = at; i < std::min(data.size(), at + 1 + engine() % 64); ++i) {
                            data[i] = static_cast<uint8_t>(engine());
                        }
                    }
                    break;
                case 3:  // all random
                    for (auto& b : data) b = static_cast<uint8_t>(engine());
                    break;
                case 4:  // a different sample count than coded
                    victim.header.sampleCount = engine() % 4000;
                    break;
                case 5:  // key flag flipped
                    victim.header.flags ^= SOUND_BLOCK_KEY;
                    break;
            }
            ASSERT_TRUE(DecodeAll(&decoder, &context, blocks, &results)) << iteration;
            // The clean stream decodes afterwards, from its key block on.
            ASSERT_TRUE(DecodeAll(&decoder, &context, stream.blocks, &results)) << iteration;
            for (ResultCode r : results) ASSERT_EQ(r, 0) << iteration;
        }
    }
}

}  // namespace
