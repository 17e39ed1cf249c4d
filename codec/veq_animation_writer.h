#pragma once
// The writer of VEQ image, movie and sound files: the container header, the "Header  " record
// with its info records, and the "Stream  " record with palettes, key frames ("ImageFrm"),
// difference frames ("DiffeFrm") and sound blocks ("SoundStm"). Every picture after the first is
// coded both as a key frame and as a difference frame against the previous one, and the smaller
// record is kept. EndStream rewrites the file header with the frame count and the total time.
#include <cstddef>
#include <cstdint>

#include "codec/image_info.h"
#include "codec/image_info_header.h"
#include "codec/kirvo_context.h"
#include "codec/kirvo_encoder.h"
#include "codec/kvc_file.h"
#include "codec/veq_file.h"
#include "codec/wuz_encoder.h"
#include "stdlib/stream_buffer.h"
#include "stdlib/vra_object.h"

// An encode context that collects everything written through it in an owned byte queue, so that
// a whole frame is held in memory until the writer decides which record to keep.
class BufferedEncodeContext : public KIRVOEncodeContext {
    VRA_DECLARE_CLASS(BufferedEncodeContext, KIRVOEncodeContext)

  public:
    BufferedEncodeContext();
    ~BufferedEncodeContext() override = default;

    uint32_t WriteNextData(const void* data, uint32_t count) override;
    // Drops the collected bytes and whatever an unfinished frame left in the context.
    void Empty();
    size_t GetLength() const { return queue.GetLength(); }
    EStreamBuffer& GetQueue() { return queue; }

  private:
    EStreamBuffer queue;
};

// Selects the description of the container header.
enum WriterFileType : int32_t {
    WRITER_FILE_IMAGE = 0,  // "Quarn Rasterized Image"
    WRITER_FILE_SOUND = 1,  // "Wideband Uniform Zonal lapped transformation"
    WRITER_FILE_MOVIE = 2,  // "Moving Quarn Image"
};

// Writer states.
constexpr int32_t WRITER_STATE_CLOSED = 0;
constexpr int32_t WRITER_STATE_OPEN = 1;
constexpr int32_t WRITER_STATE_HEADER = 2;
constexpr int32_t WRITER_STATE_STREAM = 3;

// Flags of WriteImageFrame besides those handed on to the encoders.
constexpr uint32_t WRITER_FRAME_NO_MOTION_SEARCH = 0x04;  // lossy difference frames: plain half difference

struct WriterWorker;

class VEQAnimationWriter : public VRAObject {
    VRA_DECLARE_CLASS(VEQAnimationWriter, VRAObject)

  public:
    VEQAnimationWriter();
    ~VEQAnimationWriter() override;
    VEQAnimationWriter(const VEQAnimationWriter&) = delete;
    VEQAnimationWriter& operator=(const VEQAnimationWriter&) = delete;

    // The encoders the writer uses; derived writers may supply their own.
    virtual KIRVOEncoder* CreateImageEncoder();
    virtual WUZEncoder* CreateSoundEncoder();

    // Results: 0, 1 (also for a call in the wrong state, which changes nothing) or a message.
    // The file must have been opened with FILE_OPEN_CREATE; the caller keeps it open.
    ResultCode Open(VRAFileObject* file, WriterFileType type);
    // Key-frame interval 0: only the first picture is forced to be a key frame. Sound key-block
    // interval 0: only the first block of a sound file is a key block. The reference interval is
    // taken as 1: no picture is held back to be coded between two references.
    ResultCode BeginFileHeader(uint32_t keyFrameInterval, uint32_t soundKeyInterval, uint32_t referenceInterval);
    ResultCode WriteImageInfo(const ImageInfoHeader* header);
    ResultCode WriteSoundInfo(const SoundInfoHeader* header);
    ResultCode WriteDescription(const void* text, uint32_t byteLength);
    ResultCode WriteSequence(uint32_t count, const FrameSequenceEntry* entries);
    ResultCode EndFileHeader();
    void SetImageEncoderParameters(const ImageEncoderParameters* parameters);
    void SetSoundEncoderParameters(const SoundEncoderParameters* parameters);
    ResultCode BeginStream();
    ResultCode WritePalette(const uint32_t* entries, uint32_t count);
    // What an encoding of the picture throws (std::bad_alloc when memory is out) is thrown from
    // the call, also when the difference frame is encoded on the worker thread.
    ResultCode WriteImageFrame(const ImageInfo* picture, uint32_t flags);
    // Sound files: one "SoundStm" per call. Movies: the samples wait for the next picture.
    // Samples are interleaved by channel, sampleCount per channel.
    ResultCode WriteSoundData(const void* samples, uint32_t sampleCount);
    ResultCode EndStream(uint32_t totalTime);
    ResultCode Close();

    // Encodes the difference frames on a worker thread of their own while the caller's thread
    // encodes the key frames; takes effect at the next BeginStream.
    void EnableWorkerThread(bool enable) { workerOption = enable ? 1 : 0; }

    int32_t GetState() const { return state; }
    const VEQFileHeader& GetFileHeader() const { return fileHeader; }
    uint32_t GetFramesWritten() const { return framesWritten; }
    const ImageEncoderParameters& GetKeyParameters() const { return keyParameters; }
    const ImageEncoderParameters& GetDifferenceParameters() const { return differenceParameters; }
    const ImageEncoderParameters& GetQueuedParameters() const { return queuedParameters; }

  protected:
    bool HasImages() const { return (fileHeader.dataFlags & VEQ_DATA_IMAGES) != 0; }
    bool HasSound() const { return (fileHeader.dataFlags & VEQ_DATA_SOUND) != 0; }
    bool IsLossless() const { return imageInfo.TransformationCode == KIRVO_TRANSFORM_LOSSLESS; }
    // Frame operations of difference frames serve 24- and 32-bit pixels only.
    bool CanCodeDifferences() const { return imageInfo.bitsPerPixel == 24 || imageInfo.bitsPerPixel == 32; }

    ResultCode WriteHeaderRecord(const char* id, const uint8_t* data, size_t size);
    ResultCode WriteQueuedRecord(const char* id, EStreamBuffer& data);
    ImageInfo* MakeFrameBuffer();
    void FreeFrameBuffer(ImageInfo*& frame);
    ResultCode StartWorker();
    // Needs no memory, and the thread has ended when it returns.
    void StopWorker() noexcept;
    // Waits for the worker's answer: 0 when its encoding succeeded, 1 when it failed or the
    // thread has ended; what the encoding threw is thrown here.
    ResultCode WaitForWorker();
    void ReleaseStreamObjects() noexcept;
    ResultCode RewriteFileHeader();
    // One "SoundStm" record of the given samples.
    ResultCode WriteSoundBlock(const void* samples, uint32_t sampleCount, bool key);
    ResultCode WritePendingSound();
    // Decodes a lossy record into the decoded frame, which then becomes the reference.
    ResultCode DecodeReference(EStreamBuffer& record, bool difference);

    int32_t state = WRITER_STATE_CLOSED;
    KVCFile container;
    bool headerWritten = false;  // a file holds one header and one stream
    bool streamWritten = false;
    bool streamEntered = false;
    uint64_t headerLength = 0;

    VEQFileHeader fileHeader{};
    ImageInfoHeader imageInfo{};
    SoundInfoHeader soundInfo{};
    int64_t soundInfoPosition = 0;  // of the "SoundInf" record inside "Header  "
    bool sequenceWritten = false;

    uint32_t keyFrameInterval = 0;
    uint32_t referenceInterval = 1;  // weighs the size of lossy difference frames
    uint32_t soundKeyInterval = 0;
    uint32_t framesWritten = 0;
    uint32_t framesSinceKey = 0;
    bool forceKeyFrame = false;  // the last reference could not be decoded
    uint32_t soundBlocksWritten = 0;
    uint32_t soundSamplesWritten = 0;

    BufferedEncodeContext keyContext;
    BufferedEncodeContext differenceContext;
    KIRVOEncoder* keyEncoder = nullptr;
    KIRVOEncoder* differenceEncoder = nullptr;

    ImageInfo* referenceFrame = nullptr;
    ImageInfo* decodedFrame = nullptr;
    ImageInfo* workFrame = nullptr;

    KIRVOEncodeContext* soundContext = nullptr;  // writes straight into the container
    WUZEncoder* soundEncoder = nullptr;

    // Key-block flag of the next sound block of a movie, and the sound that waits for the
    // next picture.
    bool soundKeyFlag = true;
    EStreamBuffer pendingSound;
    uint32_t pendingSamples = 0;

    uint8_t workerOption = 0;
    WriterWorker* worker = nullptr;
    uint8_t workerResult = 0;  // 1 when the worker's last encoding succeeded

    ImageEncoderParameters keyParameters{};
    ImageEncoderParameters differenceParameters{};
    ImageEncoderParameters queuedParameters{};
    SoundEncoderParameters soundParameters{};
};
