#include "graphics/zun_animation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/description_tags.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_decoder.h"
#include "codec/veq_animation_writer.h"
#include "codec/veq_file.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"

namespace {

bool IsId(const VEQFile& veq, const char* id) { return std::memcmp(veq.GetCurrentRecord()->header.id, id, 8) == 0; }

// Heap bytes one frame buffer takes: pixels with the spare row, line table, palette, record.
int64_t FrameCost(const ImageBuffer& frame) { return ImageBufferCost(frame.width, frame.height, frame.bitsPerPixel); }

// The same for a frame of the header's geometry (checked by CheckFrameGeometry), before it is made.
int64_t HeaderFrameCost(const ImageInfoHeader& header) {
    const int64_t height = header.height < 0 ? -int64_t(header.height) : header.height;
    return ImageBufferCost(header.width, int32_t(height), header.bitsPerPixel == 24 ? 32 : header.bitsPerPixel);
}

// The frames a well-formed file tells of in its headers: the file header's frame count, which the
// writer sets to the frames written, or, when a sequence table is there (the count is then its
// entry count), one more than the largest frame index the table shows. At least one.
int64_t ToldFrameCount(const VEQFile& veq) {
    uint32_t count = 0;
    const FrameSequenceEntry* entries = (veq.readFlags & VEQ_READ_SEQUENCE) ? veq.GetSequenceTable(&count) : nullptr;
    if (!entries) return veq.fileHeader.frameCount > 0 ? int64_t(veq.fileHeader.frameCount) : 1;
    int64_t frames = 1;
    for (uint32_t i = 0; i < count; ++i) frames = std::max(frames, int64_t(entries[i].frameIndex) + 1);
    return frames;
}

// The frame records of the stream (the file open at its stream), counted from their record headers
// alone and at most up to `most`: the reader makes one frame of each, and no more, whatever the
// headers tell (a sequence step naming a frame past them shows frame 0).
int64_t HeldFrameCount(VEQFile& veq, int64_t most) {
    int64_t held = 0;
    while (held < most && veq.DescendRecord(nullptr) == 0) {
        if (IsId(veq, "ImageFrm") || IsId(veq, "DiffeFrm")) ++held;
        veq.AscendRecord();
    }
    return held;
}

// Damage of a single frame or of the stream's end is only traced: the frames read stay.
void TraceDamage(const char* utf8) { platform::TraceOutput(platform::SystemText(utf8)); }

// A frame's lines in the other order while it lives (none for null): however the code in
// between ends, an exception included, the frame is left as it was.
class ReversedLines {
  public:
    explicit ReversedLines(ImageInfo* reversed) : frame(reversed) {
        if (frame) ReverseImageLines(frame);
    }
    ~ReversedLines() {
        if (frame) ReverseImageLines(frame);
    }
    ReversedLines(const ReversedLines&) = delete;
    ReversedLines& operator=(const ReversedLines&) = delete;

  private:
    ImageInfo* frame;
};

}  // namespace

ZUNAnimation::~ZUNAnimation() { ZUNAnimation::Release(); }

void ZUNAnimation::Release() {
    for (uint32_t i = 0; i < frames.GetLength(); ++i)
        if (void* frame = frames.GetAt(int(i))) ReleaseImageBuffer(static_cast<ImageBuffer*>(frame));
    frames.RemoveAll();
    sequence.RemoveAll();
    totalTime = 0;
    sequencePosition = 0;
    hotSpotX = hotSpotY = 0;
    resolution = 0;
    ZUNImage::Release();
}

bool ZUNAnimation::AddFrame(ImageBuffer* frame) {
    bool added = false;
    try {
        added = frames.Add(frame);
    } catch (...) {
        if (frame) ReleaseImageBuffer(frame);
        throw;
    }
    if (!added && frame) ReleaseImageBuffer(frame);
    return added;
}

ImageBuffer* ZUNAnimation::MakeSingleFrame(ImageBuffer* buffer) {
    ZUNAnimation::Release();
    if (!buffer) return nullptr;
    if (!AddFrame(buffer)) return nullptr;
    // Without its step the frame goes again, also when memory ran out.
    bool stepped = false;
    try {
        stepped = AddSequenceStep(0);
    } catch (...) {
        frames.RemoveAll();
        ReleaseImageBuffer(buffer);
        throw;
    }
    if (!stepped) {
        frames.RemoveAll();
        ReleaseImageBuffer(buffer);
        return nullptr;
    }
    Attach(buffer);
    return buffer;
}

ImageBuffer* ZUNAnimation::CreateSubImage(const ImageInfo* source, const ImageRect* rect) {
    if (frames.GetLength() > 0) return ZUNImage::CreateSubImage(source, rect);
    return MakeSingleFrame(CreateSubImageBuffer(source, rect, IMAGE_BUFFER_SHARE_PIXELS));
}

ImageBuffer* ZUNAnimation::Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                  uint32_t flags) {
    ZUNAnimation::Release();
    return MakeSingleFrame(CreateImageBuffer(format, width, height, bitsPerPixel, flags));
}

ImageBuffer* ZUNAnimation::CreateCopy(const ImageInfo* source, uint32_t flags) {
    // Copied before the frames go: the source may be one of them.
    return MakeSingleFrame(DuplicateImageBuffer(source, flags));
}

uint64_t ZUNAnimation::GetSequencePosition(uint32_t time) const {
    if (totalTime == 0) return 0;
    return uint64_t(time) * sequence.GetLength() / totalTime;
}

uint32_t ZUNAnimation::GetFrameIndex(uint64_t position) const {
    const uint32_t length = sequence.GetLength();
    if (length == 0) return 0;
    return uint32_t(reinterpret_cast<uintptr_t>(sequence.GetAt(int(position % length))));
}

int64_t ZUNAnimation::GetFrameBytes() const {
    int64_t total = 0;
    for (uint32_t i = 0; i < frames.GetLength(); ++i)
        if (const ImageBuffer* frame = GetFrame(i)) total += FrameCost(*frame);
    return total;
}

ImageBuffer* ZUNAnimation::GetFrame(uint32_t index) const {
    if (index >= frames.GetLength()) return nullptr;
    return static_cast<ImageBuffer*>(frames.GetAt(int(index)));
}

void ZUNAnimation::ReplaceFrame(uint32_t index, ImageBuffer* buffer) {
    ImageBuffer* old = GetFrame(index);
    frames.SetAt(int(index), buffer);
    if (old) {
        if (image == old) Attach(buffer);
        ReleaseImageBuffer(old);
    }
}

ResultCode ZUNAnimation::SelectFrame(uint32_t position) {
    sequencePosition = position;
    ImageBuffer* frame = GetFrame(GetFrameIndex(position));
    if (!frame) return 1;
    Attach(frame);
    return 0;
}

ResultCode ZUNAnimation::ReadFrames(VEQFile& veq) {
    const ImageInfoHeader& header = veq.imageInfo;
    KIRVODecoder decoder;
    KIRVODecodeContext context(65536);
    context.AttachInputFile(&veq);
    // Later palette records replace the entries the next frames take.
    uint8_t palette[1024] = {};
    int64_t total = 0;
    while (veq.DescendRecord(nullptr) == 0) {
        const bool key = IsId(veq, "ImageFrm");
        if (IsId(veq, "Palette ")) {
            veq.Read(palette, sizeof palette);
        } else if (key || IsId(veq, "DiffeFrm")) {
            // Every frame has the header's geometry: what it costs is known before it is made.
            if (const ResultCode refused = CheckFrameGeometry(header)) return refused;
            if (total + HeaderFrameCost(header) > frameByteLimit)
                return ResultText("アニメーションのフレームが大きすぎます。");
            // The decoder is set up again from the header for each frame, so that every frame
            // starts from a fresh state; a header it refuses would refuse every frame, so the first
            // refusal ends the read. It comes before the frame is made: memory it runs out of throws.
            if (decoder.Initialize(&header) != 0) return ImageFormatUnsupportedMessage();
            // A frame the heap cannot give throws; null is a frame the image allowance refused.
            ImageBuffer* frame = CreateFrameBuffer(header);
            if (!frame) return ImageFormatUnsupportedMessage();
            if (!AddFrame(frame)) return ResultText("アニメーションのフレームが多すぎます。");
            total += FrameCost(*frame);
            CopyFilePalette(frame, palette);
            const uint32_t count = frames.GetLength();
            uint32_t flags = 0;
            if (!key && count > 1) {
                decoder.SetReferenceFrames(GetFrame(count - 2), nullptr);
                flags = KIRVO_DECODE_DIFFERENCE;
            }
            // A frame that does not decode stays in the list with what was decoded, so that
            // the sequence still finds the later frames at their places; the damage is traced,
            // not returned, so that the frames that did decode still load. Memory that runs out
            // is no damage: the decode throws, and the load with it.
            if (decoder.DecodeImage(frame, &context, flags) != 0) TraceDamage("警告：アニメーションのフレームを展開できませんでした。\n");
        }
        veq.AscendRecord();
    }
    // The walk stops early only at a record header that does not fit the stream: what was read
    // before it is kept.
    if (veq.GetPosition() < int64_t(veq.GetLength())) TraceDamage("警告：アニメーションのストリームが途中で切れています。\n");
    return 0;
}

ResultCode ZUNAnimation::BuildSequence(const VEQFile& veq) {
    const uint32_t frameCount = frames.GetLength();
    uint32_t entryCount = 0;
    const FrameSequenceEntry* entries =
        (veq.readFlags & VEQ_READ_SEQUENCE) ? veq.GetSequenceTable(&entryCount) : nullptr;
    if (!entries) {
        for (uint32_t i = 0; i < frameCount; ++i)
            if (!AddSequenceStep(i)) return ResultText("シーケンステーブルが長すぎます。");
        return 0;
    }
    uint64_t steps = 0;
    for (uint32_t i = 0; i < entryCount; ++i) steps += entries[i].repeatCount;
    if (steps > ANIMATION_MAX_SEQUENCE_LENGTH || !sequence.SetLimit(int(steps)))
        return ResultText("シーケンステーブルが長すぎます。");
    for (uint32_t i = 0; i < entryCount; ++i) {
        const uint32_t index = entries[i].frameIndex < frameCount ? entries[i].frameIndex : 0;
        for (uint32_t n = 0; n < entries[i].repeatCount; ++n) AddSequenceStep(index);
    }
    return 0;
}

int64_t ZUNAnimation::ClaimFrameBytes(VRAFileObject* file) {
    if (!file) return -1;
    int64_t claim = -1;
    {
        VEQFile veq;
        const uint32_t needed = VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO;
        if (veq.Open(file, VEQ_OPEN_STREAM) == 0 && (veq.readFlags & needed) == needed &&
            CheckFrameGeometry(veq.imageInfo) == 0) {
            // What the headers tell, never more than the file holds.
            const int64_t frames = HeldFrameCount(veq, ToldFrameCount(veq));
            const int64_t one = HeaderFrameCost(veq.imageInfo);
            claim = frames > 0 && one > INT64_MAX / frames ? INT64_MAX : one * frames;
        }
        veq.Close();
    }
    file->Seek(0, SEEK_FROM_BEGIN);
    return claim;
}

ResultCode ZUNAnimation::LoadFile(VRAFileObject* file) try {
    ZUNAnimation::Release();
    if (!file) return ImageOpenFailedMessage();
    VEQFile veq;
    if (veq.Open(file, VEQ_OPEN_STREAM) != 0) return ImageOpenFailedMessage();
    const uint32_t needed = VEQ_READ_FILE_HEADER | VEQ_READ_IMAGE_INFO;
    if ((veq.readFlags & needed) != needed) return ResultText("画像情報が見つかりません。");

    const ResultCode framesResult = ReadFrames(veq);
    for (uint32_t i = 0; i < frames.GetLength(); ++i) ReverseImageLines(GetFrame(i));
    if (veq.readFlags & VEQ_READ_DESCRIPTION) {
        DescriptionTags tags;
        tags.ParseText(veq.description.GetText());
        int x = 0, y = 0;
        tags.GetHotSpot(x, y);
        hotSpotX = x;
        hotSpotY = y;
        resolution = tags.GetResolution();
    }
    totalTime = veq.fileHeader.totalTime;
    if (const ResultCode r = BuildSequence(veq)) {
        ZUNAnimation::Release();
        return r;
    }
    const ResultCode selected = SelectFrame(0);
    const ResultCode result = framesResult ? framesResult : selected;
    if (frames.GetLength() == 0) ZUNAnimation::Release();
    return result;
} catch (...) {
    // Memory that runs out on the way (a frame's decode among it) leaves no part of the picture.
    ZUNAnimation::Release();
    throw;
}

ResultCode ZUNAnimation::SaveFile(VRAFileObject* file, int32_t coder, uint32_t flags,
                                  const ImageEncoderParameters* parameters) {
    const uint32_t count = frames.GetLength();
    if (count == 0) return 1;
    // Checked before anything is written, so that a bad frame leaves no half-written file.
    for (uint32_t i = 0; i < count; ++i)
        if (!GetFrame(i)) return 1;
    const ImageInfo& model = image ? *image : *GetFrame(0);

    ImageInfoHeader header;
    header.version = coder == 0 ? KIRVO_LOSSLESS_VERSION : KIRVO_LOSSLESS_MODEL_VERSION;
    header.TransformationCode = KIRVO_TRANSFORM_LOSSLESS;
    header.ArchitectureCode = coder == 0   ? KIRVO_ARCHITECTURE_GAMMA
                              : coder == 1 ? KIRVO_ARCHITECTURE_HUFFMAN
                                           : KIRVO_ARCHITECTURE_ARITHMETIC;
    if (parameters) header.ArchitectureCode = KIRVO_ARCHITECTURE_GAMMA;
    header.format = model.format;
    header.width = model.width;
    header.height = (flags & 1) ? -model.height : model.height;
    header.bitsPerPixel = model.bitsPerPixel;
    header.key = model.key;
    header.blockingDegree = 3;

    DescriptionTags tags;
    tags.AddTag(DESCRIPTION_TAG_HOT_SPOT, (EWideString(int(hotSpotX)) + u"," + EWideString(int(hotSpotY))).GetText());
    tags.AddTag(DESCRIPTION_TAG_RESOLUTION, EWideString(int(resolution)).GetText());
    EWideString text;
    tags.FormatText(text);
    std::vector<uint8_t> textBytes(size_t(text.GetLength()) * 2);
    for (uint32_t i = 0; i < text.GetLength(); ++i) {
        textBytes[2 * i] = uint8_t(text.GetText()[i]);
        textBytes[2 * i + 1] = uint8_t(text.GetText()[i] >> 8);
    }

    // Runs of one frame index become (frame index, repeat count) pairs.
    std::vector<FrameSequenceEntry> runs;
    for (uint32_t i = 0; i < sequence.GetLength(); ++i) {
        const uint32_t index = GetFrameIndex(i);
        if (!runs.empty() && runs.back().frameIndex == index)
            ++runs.back().repeatCount;
        else
            runs.push_back({index, 1});
    }

    VEQAnimationWriter writer;
    ResultCode r;
    if ((r = writer.Open(file, WRITER_FILE_IMAGE))) return r;
    if ((r = writer.BeginFileHeader(0, 0, 0))) return r;
    if ((r = writer.WriteImageInfo(&header))) return r;
    if ((r = writer.WriteDescription(textBytes.data(), uint32_t(textBytes.size())))) return r;
    // An empty table is left out: the reader then shows every frame in turn.
    if (!runs.empty() && (r = writer.WriteSequence(uint32_t(runs.size()), runs.data()))) return r;
    if ((r = writer.EndFileHeader())) return r;
    if (parameters) writer.SetImageEncoderParameters(parameters);
    if ((r = writer.BeginStream())) return r;
    for (uint32_t i = 0; i < count; ++i) {
        ImageBuffer* frame = GetFrame(i);
        if ((frame->format & IMAGE_FLAG_PALETTE) && frame->palette &&
            (r = writer.WritePalette(frame->palette, frame->paletteCount < 256 ? frame->paletteCount : 256)))
            return r;
        // Frames are held bottom-up and written top-down.
        {
            const ReversedLines topDown((flags & 1) ? nullptr : frame);
            r = writer.WriteImageFrame(frame, flags);
        }
        if (r) return r;
    }
    if ((r = writer.EndStream(totalTime))) return r;
    return writer.Close();
}
