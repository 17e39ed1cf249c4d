/*
 * Builds VEQ sound files in memory and takes them apart again. The writing half drives a
 * VEQAnimationWriter over an EMemoryFile from header through stream to close, and copies the
 * finished bytes out. The reading half opens such bytes as a stream and runs one WUZDecoder over
 * the records in file order. A byte vector is all that passes between the two.
 */
#include "sound/tests/support/wuz_sound_files.h"

#include <gtest/gtest.h>

#include "codec/kirvo_context.h"
#include "codec/veq_animation_writer.h"
#include "codec/wuz_decoder.h"
#include "stdlib/memory_file.h"

std::vector<uint8_t> WriteWuzSoundFile(const SoundInfoHeader& info, const SoundEncoderParameters& parameters,
                                       uint32_t keyInterval, const std::vector<int16_t>& signal,
                                       const std::vector<uint32_t>& sizes, const std::vector<uint8_t>& description) {
    EMemoryFile file;
    file.Create(0);
    VEQAnimationWriter writer;
    EXPECT_EQ(writer.Open(&file, WRITER_FILE_SOUND), 0);
    EXPECT_EQ(writer.BeginFileHeader(0, keyInterval, 1), 0);
    EXPECT_EQ(writer.WriteSoundInfo(&info), 0);
    if (!description.empty()) {
        EXPECT_EQ(writer.WriteDescription(description.data(), static_cast<uint32_t>(description.size())), 0);
    }
    EXPECT_EQ(writer.EndFileHeader(), 0);
    writer.SetSoundEncoderParameters(&parameters);
    EXPECT_EQ(writer.BeginStream(), 0);
    const uint32_t channels = info.channels;
    std::vector<uint8_t> bytes8(signal.size());
    // The high byte of the signed sample is moved up by 128: -32768 gives 0, 0 gives 128, 32767
    // gives 127 + 128 = 255.
    for (size_t i = 0; i < signal.size(); ++i) bytes8[i] = static_cast<uint8_t>((signal[i] >> 8) + 128);
    uint32_t at = 0;
    for (uint32_t n : sizes) {
        // `at` counts frames while the vectors hold interleaved values, hence the factor: after a
        // stereo block of 100 frames the next starts at value 200. The sizes together must not
        // exceed the frames in signal.
        const void* samples = info.bitsPerSample == 8 ? static_cast<const void*>(bytes8.data() + at * channels)
                                                      : static_cast<const void*>(signal.data() + at * channels);
        EXPECT_EQ(writer.WriteSoundData(samples, n), 0);
        at += n;
    }
    EXPECT_EQ(writer.EndStream(0), 0);
    EXPECT_EQ(writer.Close(), 0);
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

void DecodeWuzSoundRecords(const std::vector<uint8_t>& bytes, SoundInfoHeader* info, uint32_t* align,
                           const std::function<void(const SoundBlockHeader&, std::vector<uint8_t>)>& block) {
    EMemoryFile view;
    view.Open(bytes.data(), bytes.size());
    VEQFile veq;
    ASSERT_EQ(veq.Open(&view, VEQ_OPEN_STREAM), 0);
    *info = veq.soundInfo;
    WUZDecoder decoder;
    ASSERT_EQ(decoder.Initialize(*info), 0);
    KIRVODecodeContext context(65536);
    *align = static_cast<uint32_t>(decoder.OutputBytes(1));
    while (veq.DescendRecord("SoundStm") == 0) {
        std::vector<uint8_t> record(veq.GetLength());
        ASSERT_EQ(veq.Read(record.data(), record.size()), record.size());
        veq.AscendRecord();
        SoundBlockHeader header;
        header.Parse(record.data());
        EMemoryFile data;
        data.Open(record.data() + 8, record.size() - 8);
        context.AttachInputFile(&data);
        std::vector<uint8_t> out(decoder.OutputBytes(header.sampleCount));
        ASSERT_EQ(decoder.DecodeSound(&context, header, out.data(), out.size()), 0);
        // data and record end with this pass, so the context must let go of them here.
        context.AttachInputFile(nullptr);
        block(header, std::move(out));
    }
}
