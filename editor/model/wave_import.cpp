// ESoundResource::ImportWave: a WAVE file encoded into WUZ audio. 16-bit PCM is read as it is;
// every other format goes through the platform's audio converter to 16-bit PCM of the same
// channels and rate, piece by piece, so that a long file never needs to be in memory whole.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/veq_animation_writer.h"
#include "codec/wuz_encoder.h"
#include "editor/model/resources.h"
#include "platform/audio_converter.h"
#include "sound/wave_file.h"

namespace {

// Sample frames per encoded block, and source bytes per conversion piece.
constexpr uint32_t kBlockFrames = 0x8000;
constexpr size_t kSourcePiece = 8192;

// 16-bit PCM from a WAVE file's data, read directly or through a converter.
class PcmReader {
  public:
    PcmReader(EWaveFileStream& file, uint32_t dataBytes, platform::AudioConverter* converter)
        : file_(file), left_(dataBytes), converter_(converter) {}

    // Up to count bytes of PCM into out; fewer only at the end of the data, or when the
    // converter fails (failed() then tells).
    size_t Read(uint8_t* out, size_t count) {
        if (!converter_) {
            size_t want = size_t(std::min<uint64_t>(count, left_));
            size_t got = want ? file_.Read(out, want) : 0;
            left_ -= uint32_t(got);
            if (got < want) left_ = 0;
            return got;
        }
        while (queued_.size() < count && !done_) Convert();
        size_t n = std::min(count, queued_.size());
        std::memcpy(out, queued_.data(), n);
        queued_.erase(queued_.begin(), queued_.begin() + ptrdiff_t(n));
        return n;
    }
    bool failed() const { return failed_; }

  private:
    // One more piece of the source through the converter.
    void Convert() {
        if (left_ > 0) {
            size_t want = size_t(std::min<uint64_t>(kSourcePiece, left_));
            size_t at = source_.size();
            source_.resize(at + want);
            size_t got = file_.Read(source_.data() + at, want);
            source_.resize(at + got);
            left_ -= uint32_t(got);
            if (got < want) left_ = 0;
        }
        const bool last = left_ == 0;
        const uint32_t flags = (first_ ? platform::AUDIO_CONVERT_START : 0u) |
                               (last ? platform::AUDIO_CONVERT_END : platform::AUDIO_CONVERT_BLOCK_ALIGN);
        const size_t room = size_t(converter_->DestinationBytesFor(source_.size())) + converter_->GetPendingBytes() +
                            size_t(converter_->GetOutputBlockAlign()) * 1152;
        const size_t before = queued_.size();
        queued_.resize(before + room);
        size_t used = 0, written = 0;
        bool ok =
            converter_->Convert(source_.data(), source_.size(), &used, queued_.data() + before, room, &written, flags);
        queued_.resize(before + written);
        source_.erase(source_.begin(), source_.begin() + ptrdiff_t(used));
        first_ = false;
        if (!ok) {
            failed_ = true;
            done_ = true;
        } else if (last && ((source_.empty() && converter_->GetPendingBytes() == 0) || (used == 0 && written == 0))) {
            done_ = true;
        }
    }

    EWaveFileStream& file_;
    uint64_t left_;
    platform::AudioConverter* converter_;
    std::vector<uint8_t> source_;
    std::vector<uint8_t> queued_;
    bool first_ = true;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace

ResultCode ESoundResource::ImportWave(const std::string& path, int32_t presetRow) {
    WUZSoundStream::Close();
    EWaveFileStream wave;
    if (wave.OpenUtf8(path) != 0) return ResultText("WAVE ファイルを開けませんでした。");
    const WAVEFORMATEX* format = wave.GetFormat();
    const uint16_t channels = format->nChannels;
    const uint32_t rate = format->nSamplesPerSec;
    uint64_t dataBytes = wave.GetLength();
    std::unique_ptr<platform::AudioConverter> converter;
    if (!(format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == 16)) {
        converter = platform::AudioConverter::Open(format, WAVE_FORMAT_SIZE + format->cbSize);
        if (!converter) return ResultText("ACM ストリームを開けませんでした。");
        dataBytes = converter->DestinationBytesFor(wave.GetLength());
    }
    const uint32_t blockAlign = 2u * channels;
    if (channels == 0 || rate == 0) return ResultText("WAVE ファイルを開けませんでした。");
    const uint64_t totalFrames = std::min<uint64_t>(dataBytes / blockAlign, 0xFFFFFFFFu);

    const ResultCode headerFailed = ResultText("ヘッダの書き出しに失敗しました。");
    EMemoryFile encoded;
    if (encoded.Create(65536) != 0) return headerFailed;
    VEQAnimationWriter writer;
    if (writer.Open(&encoded, WRITER_FILE_SOUND) != 0) return headerFailed;
    SoundInfoHeader info{};
    info.channels = channels;
    info.samplesPerSecond = rate;
    info.bitsPerSample = 16;
    info.sampleCount = uint32_t(totalFrames);
    SoundEncoderParameters parameters;
    parameters.SetQualityPreset(presetRow, &info);
    if (writer.BeginFileHeader(1, 4, 3) != 0 || writer.WriteSoundInfo(&info) != 0 || writer.EndFileHeader() != 0)
        return headerFailed;
    writer.SetSoundEncoderParameters(&parameters);
    if (writer.BeginStream() != 0) return headerFailed;

    PcmReader reader(wave, wave.GetLength(), converter.get());
    std::vector<uint8_t> block(size_t(kBlockFrames) * blockAlign);
    uint64_t written = 0;
    while (written < totalFrames) {
        const uint32_t want = uint32_t(std::min<uint64_t>(kBlockFrames, totalFrames - written));
        const size_t got = reader.Read(block.data(), size_t(want) * blockAlign);
        if (reader.failed()) return ResultText("ACM ストリームを開けませんでした。");
        const uint32_t frames = uint32_t(got / blockAlign);
        if (frames == 0) break;
        if (ResultCode result = writer.WriteSoundData(block.data(), frames)) return result;
        written += frames;
        if (frames < kBlockFrames) break;
    }
    if (ResultCode result = writer.EndStream(uint32_t(written * 1000 / rate))) return result;
    if (ResultCode result = writer.Close()) return result;
    encoded.Seek(0, SEEK_FROM_BEGIN);

    // The encoded file becomes the resource's file image.
    uint64_t length = encoded.GetLength();
    if (AssignBytes(static_cast<const uint8_t*>(encoded.GetData()), length) != 0) return 1;
    return OpenStream() == 0 ? 0 : 1;
}
