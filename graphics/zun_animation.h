#pragma once
// ZUNAnimation: a list of owned frames, a sequence table that says which frame each animation
// step shows, a total play time, and the hot spot and resolution of the picture. It reads and
// writes animated VEQ files. The current image of the holder part is always attached to one of
// the frames, so releasing that part never frees a frame.
#include <cstdint>

#include "codec/kirvo_encoder.h"
#include "graphics/zun_image.h"
#include "stdlib/ptr_array.h"

class VEQFile;

// Most animation steps a file may give (a sequence entry repeats its frame up to 2^32 - 1 times).
constexpr uint32_t ANIMATION_MAX_SEQUENCE_LENGTH = 0x00100000;
// Most bytes all frames of one loaded animation may hold together.
constexpr int64_t ANIMATION_MAX_FRAME_BYTES = IMAGE_MAX_BYTES;

class ZUNAnimation : public ZUNImage {
    VRA_DECLARE_CLASS(ZUNAnimation, ZUNImage)

  public:
    ZUNAnimation() = default;
    ~ZUNAnimation() override;

    // With frames: a view for the current image only, the frames staying. Without: a one-frame
    // animation whose frame 0 is the view.
    ImageBuffer* CreateSubImage(const ImageInfo* source, const ImageRect* rect) override;
    // Everything released, then a one-frame animation of the new buffer.
    ImageBuffer* Create(ImageFormat format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                        uint32_t flags) override;
    ImageBuffer* CreateCopy(const ImageInfo* source, uint32_t flags) override;
    // Reads an animated VEQ file: frames bottom-up, sequence, total time, hot spot and
    // resolution; frame 0 becomes the current image. 0 or a message; the frames decoded before
    // a damaged record are kept. Memory that runs out, in a frame's decode as anywhere else,
    // throws std::bad_alloc with nothing held.
    ResultCode LoadFile(VRAFileObject* file) override;
    // Frees every frame and clears sequence, time, position, hot spot and resolution.
    void Release() override;

    // Writes every frame as an animated VEQ file (lossless). coder 0 gamma run-length codes,
    // 1 adaptive Huffman, others arithmetic; given encoder parameters choose gamma codes and go
    // to the writer. flags bit 0: the frames are top-down and are written as they stand, the
    // height negated. 0, 1 (no frames, a null frame) or the writer's error.
    ResultCode SaveFile(VRAFileObject* file, int32_t coder, uint32_t flags, const ImageEncoderParameters* parameters);

    // time x sequence length / total time (not wrapped); 0 when the total time is 0.
    uint64_t GetSequencePosition(uint32_t time) const;
    // The frame index of the step at position mod sequence length; 0 without a sequence.
    uint32_t GetFrameIndex(uint64_t position) const;
    // Null when index is not below the frame count.
    ImageBuffer* GetFrame(uint32_t index) const;
    // Records the position and shows the frame of its step: 0, or 1 when there is no such frame.
    ResultCode SelectFrame(uint32_t position);
    // The animation takes the buffer as the frame at the index (below the frame count) and
    // releases the old frame; the current image follows when it was that frame.
    void ReplaceFrame(uint32_t index, ImageBuffer* buffer);

    uint32_t GetFrameCount() const { return frames.GetLength(); }
    // The bytes all frames a later load reads may take together; at most the built-in limit.
    void SetFrameByteLimit(int64_t limit) {
        frameByteLimit = limit > 0 && limit < ANIMATION_MAX_FRAME_BYTES ? limit : ANIMATION_MAX_FRAME_BYTES;
    }
    // Pixel bytes of every frame held.
    int64_t GetFrameBytes() const;
    // What the frames of the VEQ file would take, from its headers and the record headers of its
    // stream alone: the bytes of one frame of the image header's geometry times the frames a
    // well-formed file with these headers holds at least (the file header's frame count, or with a
    // sequence table one more than its largest frame index), but never more frames than the stream
    // has frame records, so that no file is refused for more than it holds. -1 when the headers
    // cannot be read or give no frame geometry (the decoder then answers for the file). The file
    // is left at its start; nothing is allocated or decoded for the frames.
    static int64_t ClaimFrameBytes(VRAFileObject* file);
    uint32_t GetSequenceLength() const { return sequence.GetLength(); }
    // Appends a frame (null keeps a place) that the animation owns from the call on: false, the
    // frame released, when the list holds the most an array can; std::bad_alloc, the frame
    // released, when memory is out.
    bool AddFrame(ImageBuffer* frame);
    // Appends one step showing the frame index; false when the table cannot grow.
    bool AddSequenceStep(uint32_t frameIndex) { return sequence.Add(reinterpret_cast<void*>(uintptr_t(frameIndex))); }

    uint32_t totalTime = 0;         // milliseconds
    uint32_t sequencePosition = 0;  // set by SelectFrame
    EPtrArray sequence;             // frame indices, one per animation step
    EPtrArray frames;               // owned ImageBuffer pointers
    int32_t hotSpotX = 0;
    int32_t hotSpotY = 0;
    int32_t resolution = 0;

  protected:
    // Everything released, then buffer (when not null) as frame 0, step 0 and current image.
    ImageBuffer* MakeSingleFrame(ImageBuffer* buffer);
    // The stream records of an open file into frames; 0 or the message of the first failure.
    ResultCode ReadFrames(VEQFile& veq);
    ResultCode BuildSequence(const VEQFile& veq);

    // The bytes all loaded frames may take together (lowered by tests).
    int64_t frameByteLimit = ANIMATION_MAX_FRAME_BYTES;
};
