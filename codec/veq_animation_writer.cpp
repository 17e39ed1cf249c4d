/*
 * Writes image and sound data into a record container, with state enforcing the order Open,
 * BeginFileHeader, info records, EndFileHeader, BeginStream, frames and sound, EndStream, Close. A
 * picture is coded in memory as a key frame and, where possible, also as a difference from the
 * reference frame, and the candidate that wins the size comparison is written. Lossy references
 * are decoded back from the chosen record so that they match what a reader sees. An optional
 * worker thread codes the difference while the calling thread codes the key frame. Totals known
 * only at the end are put into the header by rewriting it.
 */
#include "codec/veq_animation_writer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "codec/codec_library.h"
#include "codec/frame_ops.h"
#include "codec/kirvo_decoder.h"
#include "stdlib/byte_order.h"
#include "stdlib/heap.h"
#include "stdlib/memory_file.h"
#include "stdlib/out_of_memory.h"

namespace {

constexpr uint32_t kContextBufferSize = 65536;
constexpr uint32_t kWriterFileVersion = 0x00020100;

// An unknown type gives null, which Open turns into a failure before it touches the container.
const char* FileDescription(WriterFileType type) {
    switch (type) {
        case WRITER_FILE_IMAGE:
            return "Quarn Rasterized Image";
        case WRITER_FILE_SOUND:
            return "Wideband Uniform Zonal lapped transformation";
        case WRITER_FILE_MOVIE:
            return "Moving Quarn Image";
    }
    return nullptr;
}

ResultCode HeaderWriteFailed() { return ResultText("ファイルヘッダの書き出しに失敗しました。"); }
ResultCode ImageEncoderFailed() { return ResultText("画像エンコーダの初期化に失敗しました"); }
ResultCode SoundEncoderFailed() { return ResultText("音声エンコーダの初期化に失敗しました"); }

// Keeps the first failure of a sequence of steps that all have to run.
void KeepFirst(ResultCode& first, ResultCode result) {
    if (first == 0 && result != 0) first = result;
}

// A product truncated toward zero into 32 bits, saturating (NaN gives 0).
int32_t TruncateToInt(double value) {
    if (!(value == value)) return 0;
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. For example, 1000 * 0.5 * 0.65 gives 325.
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// Fields 3 to 6 of a parameter set from its scaled fields 1 and 2.
void DeriveTables(ImageEncoderParameters& p) {
    // Must run after the two lowest fields have been scaled. The sets start as copies of the key
    // set, so these four fields would otherwise keep values that belong to the unscaled ones. A
    // lumaLowest of 4 gives 3 and 2.
    p.lumaDiagonal6 = 0.75f * p.lumaLowest;
    p.chromaDiagonal6 = 0.75f * p.chromaLowest;
    p.lumaSlope = 0.5f * p.lumaLowest;
    p.chromaSlope = 0.5f * p.chromaLowest;
}

// The total sample count of the sound info header, held at its largest value.
uint32_t AddSamples(uint32_t total, uint32_t count) {
    // The sum is formed in 64 bits, so it can't wrap before it is compared with the limit.
    return uint32_t(std::min<uint64_t>(uint64_t(total) + count, UINT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BufferedEncodeContext

BufferedEncodeContext::BufferedEncodeContext() : KIRVOEncodeContext(kContextBufferSize) {}

uint32_t BufferedEncodeContext::WriteNextData(const void* data, uint32_t count) {
    if (count == 0) return 0;
    // Coded bytes go to a queue in memory instead of a file, so that WriteImageFrame can compare
    // the lengths of two codings before either is written.
    return uint32_t(queue.Write(data, count));
}

// Resets the bit state along with the queue, so nothing left from an earlier coding runs into the
// next one.
void BufferedEncodeContext::Empty() {
    queue.Clear();
    bitCount = 0;
    accumulator = 0;
    bytesInBuffer = 0;
}

// ---------------------------------------------------------------------------------------------
// The worker thread: a manual-reset event and room for one job. The writer hands over one job
// and waits for its answer before the next, so neither a job nor the quit needs memory.

struct WriterWorker {
    // Guards the fields below, apart from the thread handle. The writer's workerResult isn't among
    // them: the thread stores it before SetEvent and the caller reads it after waiting, and the
    // lock taken by both orders the two accesses.
    std::mutex mutex;
    // One condition serves both directions, jobs to the thread and answers to the caller. Waiters
    // therefore test their own predicate, and changes wake all of them.
    std::condition_variable changed;
    const ImageInfo* frame = nullptr;  // the job waiting, null for none
    uint32_t flags = 0;
    bool quit = false;
    bool event = false;          // the manual-reset event
    bool finished = false;       // the thread has ended
    std::exception_ptr failure;  // what the last encoding threw, until the caller takes it
    std::thread thread;

    void PostEncode(const ImageInfo* picture, uint32_t encodeFlags) {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the pointer is passed. The picture must stay alive and unchanged until the event is
        // set.
        frame = picture;
        flags = encodeFlags;
        changed.notify_all();
    }
    void PostQuit() {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
        changed.notify_all();
    }
    // Waits for a job; false when the thread is to end.
    bool TakeJob(const ImageInfo*& picture, uint32_t& encodeFlags) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return quit || frame; });
        // Quit is looked at before the job, so a job still waiting when the writer stops is
        // dropped. A job already running is finished first, since the thread comes back here only
        // between jobs.
        if (quit) return false;
        // Clearing the slot while taking the job keeps the thread from coding the same picture
        // twice.
        picture = std::exchange(frame, nullptr);
        encodeFlags = flags;
        return true;
    }
    void SetEvent(std::exception_ptr thrown = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        // The exception and the event are set under one lock, so a caller that sees the event also
        // sees the failure belonging to it. A successful job stores null and clears an older one.
        failure = thrown;
        event = true;
        changed.notify_all();
    }
    std::exception_ptr TakeFailure() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(failure, nullptr);
    }
    void ResetEvent() {
        std::lock_guard<std::mutex> lock(mutex);
        // Has to come before PostEncode. The event stays set after a wait, and the next wait would
        // otherwise return at once with the previous answer.
        event = false;
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex);
        // Reached also when the thread's setup throws before the first SetEvent, so StartWorker
        // doesn't wait forever.
        finished = true;
        changed.notify_all();
    }
    // True when the event was signalled, false when the thread ended first.
    bool WaitEventOrEnd() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return event || finished; });
        // A thread that has ended counts as a failure even if the event is still set from before.
        return event && !finished;
    }
};

// ---------------------------------------------------------------------------------------------
// VEQAnimationWriter

VEQAnimationWriter::VEQAnimationWriter() {
    ImageEncoderParameters defaults;
    // The defaults go through the setter so that the difference and queued sets are derived from
    // them, even if the caller never sets parameters.
    SetImageEncoderParameters(&defaults);
}

VEQAnimationWriter::~VEQAnimationWriter() {
    // A writer left without Close (an exception on its way out) finishes the file as far as it
    // can; what would need memory that cannot be had is left unwritten, and all it holds goes.
    try {
        Close();
    } catch (...) {
        ReleaseStreamObjects();
        state = WRITER_STATE_CLOSED;
    }
}

// The writer owns the result and releases it with Delete followed by delete, so it has to come
// from new. BeginStream takes null as a failure.
KIRVOEncoder* VEQAnimationWriter::CreateImageEncoder() { return new KIRVOEncoder(); }

WUZEncoder* VEQAnimationWriter::CreateSoundEncoder() { return new WUZEncoder(); }

ResultCode VEQAnimationWriter::Open(VRAFileObject* file, WriterFileType type) {
    // A file still open is finished first, so one writer can be used for several files in turn. If
    // the opening then fails, the writer stays closed.
    Close();
    const char* description = FileDescription(type);
    if (!file || !description) return 1;
    // Without FILE_OPEN_CREATE the container would read the file instead of writing it.
    if (!(file->GetAccessFlags() & FILE_OPEN_CREATE)) return HeaderWriteFailed();
    KVCFileHeader header;
    KVCFile::SetFileHeader(&header, KVC_FILE_ID_VEQ, description);
    if (container.Open(file, &header) != 0) return HeaderWriteFailed();
    headerWritten = false;
    streamWritten = false;
    fileHeader = VEQFileHeader{};
    imageInfo = ImageInfoHeader{};
    state = WRITER_STATE_OPEN;
    return 0;
}

ResultCode VEQAnimationWriter::WriteHeaderRecord(const char* id, const uint8_t* data, size_t size) {
    if (container.DescendRecord(id) != 0) return 1;
    // A short write counts as a failure, but the record is still left through AscendRecord, so
    // later records don't end up nested inside it.
    ResultCode result = container.Write(data, size) == size ? 0 : 1;
    KeepFirst(result, container.AscendRecord());
    return result;
}

ResultCode VEQAnimationWriter::BeginFileHeader(uint32_t keyInterval, uint32_t soundInterval, uint32_t referenceFrames) {
    if (state != WRITER_STATE_OPEN || headerWritten) return 1;
    if (container.DescendRecord("Header  ") != 0) return 1;
    // Stays set until the next Open, which limits a file to one header. BeginStream also requires
    // it.
    headerWritten = true;
    state = WRITER_STATE_HEADER;
    keyFrameInterval = keyInterval;
    soundKeyInterval = soundInterval;
    // Frames held back and coded between two references would come before their second
    // reference in the stream, and readers decode difference frames in stream order from the
    // frame before: every picture is coded as it comes.
    (void)referenceFrames;
    referenceInterval = 1;
    // Flags, counts and time are not known yet. The record is written now to take up its place,
    // and RewriteFileHeader later overwrites it with one of the same size.
    fileHeader = VEQFileHeader{kWriterFileVersion, 0, keyInterval, 0, 0};
    imageInfo = ImageInfoHeader{};
    soundInfo = SoundInfoHeader{};
    sequenceWritten = false;
    framesWritten = 0;
    framesSinceKey = 0;
    forceKeyFrame = false;
    soundBlocksWritten = 0;
    soundSamplesWritten = 0;
    soundKeyFlag = true;
    pendingSound.Clear();
    pendingSamples = 0;
    uint8_t raw[VEQFileHeader::kSize];
    fileHeader.Serialize(raw);
    return WriteHeaderRecord("FileHdr ", raw, sizeof raw);
}

ResultCode VEQAnimationWriter::WriteImageInfo(const ImageInfoHeader* header) {
    if (state != WRITER_STATE_HEADER || !header) return 1;
    uint8_t raw[IMAGE_INFO_HEADER_SIZE];
    WriteImageInfoHeader(*header, raw);
    ResultCode result = WriteHeaderRecord("ImageInf", raw, sizeof raw);
    if (result == 0) {
        imageInfo = *header;
        // The file header record is already in the file at this point, so the flag reaches it only
        // when RewriteFileHeader runs. It is set after a successful write, so it never announces a
        // record that failed.
        fileHeader.dataFlags |= VEQ_DATA_IMAGES;
    }
    return result;
}

ResultCode VEQAnimationWriter::WriteSoundInfo(const SoundInfoHeader* header) {
    if (state != WRITER_STATE_HEADER || !header) return 1;
    // Taken before the record is entered, because RewriteFileHeader seeks here and writes the
    // whole record again with the final sample count.
    soundInfoPosition = container.GetPosition();
    uint8_t raw[SoundInfoHeader::kSize];
    header->Serialize(raw);
    ResultCode result = WriteHeaderRecord("SoundInf", raw, sizeof raw);
    if (result == 0) {
        soundInfo = *header;
        fileHeader.dataFlags |= VEQ_DATA_SOUND;
    }
    return result;
}

ResultCode VEQAnimationWriter::WriteDescription(const void* text, uint32_t byteLength) {
    if (state != WRITER_STATE_HEADER || (!text && byteLength)) return 1;
    return WriteHeaderRecord("descript", static_cast<const uint8_t*>(text), byteLength);
}

ResultCode VEQAnimationWriter::WriteSequence(uint32_t count, const FrameSequenceEntry* entries) {
    if (state != WRITER_STATE_HEADER || (!entries && count)) return 1;
    if (container.DescendRecord("Sequence") != 0) return 1;
    ResultCode result = 0;
    // Entries are converted to little-endian in batches of 256, which bounds the stack buffer for
    // any count. 600 entries go out as 256, 256 and 88.
    uint8_t raw[8 * 256];
    for (uint32_t i = 0; i < count && result == 0;) {
        uint32_t n = std::min<uint32_t>(count - i, 256);
        for (uint32_t k = 0; k < n; ++k) {
            WriteLE32(raw + 8 * k, entries[i + k].frameIndex);
            WriteLE32(raw + 8 * k + 4, entries[i + k].repeatCount);
        }
        if (container.Write(raw, size_t(n) * 8) != size_t(n) * 8) result = 1;
        i += n;
    }
    KeepFirst(result, container.AscendRecord());
    if (result == 0) {
        // With a sequence the header counts its entries rather than the coded pictures, and
        // sequenceWritten keeps RewriteFileHeader from replacing that number.
        fileHeader.frameCount = count;
        sequenceWritten = true;
    }
    return result;
}

ResultCode VEQAnimationWriter::EndFileHeader() {
    if (state != WRITER_STATE_HEADER) return 1;
    int64_t end = container.GetPosition();
    // Measured before the record is left. RewriteFileHeader returns to this offset before it
    // closes the header again, so the records it doesn't rewrite stay part of the header.
    headerLength = std::max<uint64_t>(container.GetLength(), end > 0 ? uint64_t(end) : 0);
    state = WRITER_STATE_OPEN;
    return container.AscendRecord();
}

// Keeps the given set for key frames and derives two further sets from it, scaled for difference
// and queued frames. Null changes nothing.
void VEQAnimationWriter::SetImageEncoderParameters(const ImageEncoderParameters* parameters) {
    if (!parameters) return;
    const ImageEncoderParameters& p = *parameters;
    keyParameters = p;

    ImageEncoderParameters d = p;
    d.lumaLowest = p.lumaLowest * p.differenceScale;
    d.chromaLowest = p.chromaLowest * p.differenceScale;
    DeriveTables(d);
    // Moves the count two thirds of the way towards 64: 10 becomes 64 - 54 / 3 = 46. The queued
    // set below goes half of the remaining way, (46 + 64) / 2 = 55.
    d.lumaCoefficients = 64 - (64 - p.lumaCoefficients) / 3;
    d.chromaCoefficients = 64 - (64 - p.chromaCoefficients) / 3;
    d.largestFrame = TruncateToInt(double(p.largestFrame) * p.differenceScale * 0.65);
    d.smallestFrame = TruncateToInt(double(p.smallestFrame) * p.differenceScale * 0.4);
    differenceParameters = d;

    ImageEncoderParameters q = p;
    q.lumaLowest = p.lumaLowest * p.queuedScale;
    q.chromaLowest = p.chromaLowest * p.queuedScale;
    DeriveTables(q);
    // Builds on the difference set computed above, so d has to be complete first.
    q.lumaCoefficients = (d.lumaCoefficients + 64) / 2;
    q.chromaCoefficients = (d.chromaCoefficients + 64) / 2;
    q.largestFrame = TruncateToInt(double(p.largestFrame) * p.queuedScale * 0.5);
    q.smallestFrame = TruncateToInt(double(p.smallestFrame) * p.queuedScale * 0.333);
    queuedParameters = q;

    // Encoders exist only during a stream. Before that the sets are just stored, and BeginStream
    // passes them on.
    if (keyEncoder) keyEncoder->SetParameters(&keyParameters);
    if (differenceEncoder) differenceEncoder->SetParameters(&differenceParameters);
}

void VEQAnimationWriter::SetSoundEncoderParameters(const SoundEncoderParameters* parameters) {
    if (!parameters) return;
    soundParameters = *parameters;
    // Outside a stream the stored copy waits for BeginStream.
    if (soundEncoder) soundEncoder->SetParameters(soundParameters);
}

ImageInfo* VEQAnimationWriter::MakeFrameBuffer() {
    // Readers decode 24-bit movies into 32-bit frames, and the motion compensation predicts
    // 32-bit frames with its own arithmetic: a lossy reference is held the same way.
    const uint32_t bits = !IsLossless() && imageInfo.bitsPerPixel == 24 ? 32 : imageInfo.bitsPerPixel;
    const int64_t width = imageInfo.width;
    // Widened before the negation, since the most negative 32-bit height has no positive 32-bit
    // counterpart.
    const int64_t height = imageInfo.height < 0 ? -int64_t(imageInfo.height) : int64_t(imageInfo.height);
    if (width <= 0 || height <= 0 || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE || bits == 0 || bits > 32)
        return nullptr;
    // Rows are rounded up to whole bytes and then to a multiple of four. Five pixels of 24 bits
    // take 15 bytes and get a row of 16.
    const int64_t rowBytes = ((width * bits + 7) / 8 + 3) & ~int64_t(3);
    const int64_t pixelBytes = rowBytes * height;
    // The description and the pixels share one allocation. Rounding its size up to 16 gives the
    // pixels the same 16-byte alignment as the block itself.
    constexpr size_t kInfoBytes = (sizeof(ImageInfo) + 15) & ~size_t(15);
    if (pixelBytes > IMAGE_MAX_BYTES || uint64_t(pixelBytes) + kInfoBytes > HEAP_MAX_REQUEST) return nullptr;
    void* block = vraHeapAllocate(nullptr, kInfoBytes + size_t(pixelBytes), HEAP_FLAG_ZERO_FILL);
    if (!block) return nullptr;
    ImageInfo* frame = new (block) ImageInfo{};
    frame->size = IMAGE_INFO_SIZE;
    frame->format = imageInfo.format;
    frame->pixels = static_cast<uint8_t*>(block) + kInfoBytes;
    frame->width = int32_t(width);
    frame->height = int32_t(height);
    frame->bitsPerPixel = bits;
    frame->bytesPerLine = int32_t(rowBytes);
    frame->imageBytes = int32_t(pixelBytes);
    frame->key = imageInfo.key;
    return frame;
}

void VEQAnimationWriter::FreeFrameBuffer(ImageInfo*& frame) {
    // The frame pointer is the start of the block, so this frees the pixels as well. The caller's
    // pointer is cleared, which makes a second call harmless.
    if (frame) vraHeapFree(nullptr, frame, 0);
    frame = nullptr;
}

ResultCode VEQAnimationWriter::StartWorker() {
    // Owned locally until the thread is running, so a failed thread creation leaves neither a leak
    // nor a half-made worker in the writer.
    std::unique_ptr<WriterWorker> made(new WriterWorker());
    WriterWorker* w = made.get();
    KIRVOEncoder* encoder = differenceEncoder;
    BufferedEncodeContext* context = &differenceContext;
    uint8_t* result = &workerResult;
    try {
        // The thread keeps raw pointers to the encoder, the context and the result. They must
        // outlive it, which is why ReleaseStreamObjects stops the worker before it deletes
        // anything.
        w->thread = std::thread([w, encoder, context, result] {
            // Nothing leaves the thread: what an encoding throws goes to the caller, which throws
            // it on its own thread as an encoding there would, and the end is always told.
            try {
                InitializeCodecTask();
                *result = 0;
                // The first event reports that setup succeeded and answers no job. StartWorker
                // waits for it below.
                w->SetEvent();
                const ImageInfo* frame;
                uint32_t flags;
                while (w->TakeJob(frame, flags)) {
                    std::exception_ptr thrown;
                    bool encoded = false;
                    try {
                        encoded = encoder->EncodeImage(frame, context, flags) == 0;
                    } catch (...) {
                        thrown = std::current_exception();
                    }
                    *result = encoded ? 1 : 0;
                    // Set after the result is stored, since the caller reads the result as soon as
                    // it wakes.
                    w->SetEvent(thrown);
                }
                CloseCodecLibrary();
            } catch (...) {
            }
            w->Finish();
        });
    } catch (const std::system_error&) {
        return 1;
    }
    worker = made.release();
    // If setup threw, the thread ends without an event, and the stream fails here rather than at
    // the first picture.
    if (!worker->WaitEventOrEnd()) {
        StopWorker();
        return 1;
    }
    return 0;
}

void VEQAnimationWriter::StopWorker() noexcept {
    if (!worker) return;
    worker->PostQuit();
    // The thread uses the worker's mutex until its very end, so it has to be joined before the
    // object is deleted.
    if (worker->thread.joinable()) worker->thread.join();
    delete worker;
    worker = nullptr;
}

ResultCode VEQAnimationWriter::WaitForWorker() {
    if (!worker->WaitEventOrEnd()) return 1;
    // The failure comes before the result, so an exception such as exhausted memory reaches the
    // caller as itself and not as a plain error code.
    if (std::exception_ptr thrown = worker->TakeFailure()) std::rethrow_exception(thrown);
    return workerResult ? 0 : 1;
}

ResultCode VEQAnimationWriter::BeginStream() {
    // A stream needs the header before it, whose records EndStream rewrites.
    if (state != WRITER_STATE_OPEN || !headerWritten || streamWritten) return 1;
    // Memory that runs out on the way leaves none of the stream's objects behind.
    try {
        // The two encoders are separate objects because they may run at the same time, one on each
        // thread.
        if (HasImages()) {
            keyEncoder = CreateImageEncoder();
            differenceEncoder = CreateImageEncoder();
            if (!keyEncoder || !differenceEncoder || keyEncoder->Initialize(&imageInfo) != 0 ||
                differenceEncoder->Initialize(&imageInfo) != 0) {
                ReleaseStreamObjects();
                return ImageEncoderFailed();
            }
            keyEncoder->SetParameters(&keyParameters);
            differenceEncoder->SetParameters(&differenceParameters);
            // One frame holds the reference, one receives the decoded record before the two are
            // swapped, and one holds the residual, which is formed in place.
            referenceFrame = MakeFrameBuffer();
            decodedFrame = MakeFrameBuffer();
            workFrame = MakeFrameBuffer();
            if (!referenceFrame || !decodedFrame || !workFrame) {
                ReleaseStreamObjects();
                return 1;
            }
        }
        if (HasSound()) {
            soundContext = new KIRVOEncodeContext(kContextBufferSize);
            // Sound is coded straight into the container. Unlike pictures it has a single coding,
            // so there is nothing to compare first.
            soundContext->AttachOutputFile(&container);
            soundEncoder = CreateSoundEncoder();
            if (!soundEncoder || soundEncoder->Initialize(soundInfo) != 0) {
                ReleaseStreamObjects();
                return SoundEncoderFailed();
            }
            soundEncoder->SetParameters(soundParameters);
        }
        // Started after the encoders exist, because the thread copies the difference encoder's
        // pointer when it is created.
        if (workerOption && StartWorker() != 0) {
            ReleaseStreamObjects();
            return 1;
        }
        // Set before the record is entered, so a stream that fails at this step can't be begun a
        // second time in the same file.
        streamWritten = true;
        if (container.DescendRecord("Stream  ") != 0) {
            ReleaseStreamObjects();
            return 1;
        }
    } catch (...) {
        ReleaseStreamObjects();
        throw;
    }
    streamEntered = true;
    state = WRITER_STATE_STREAM;
    return 0;
}

ResultCode VEQAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
    if (state != WRITER_STATE_STREAM || (!entries && count)) return 1;
    if (container.DescendRecord("Palette ") != 0) return 1;
    ResultCode result = 0;
    uint8_t raw[4 * 256];
    for (uint32_t i = 0; i < count && result == 0;) {
        uint32_t n = std::min<uint32_t>(count - i, 256);
        for (uint32_t k = 0; k < n; ++k) WriteLE32(raw + 4 * k, entries[i + k]);
        if (container.Write(raw, size_t(n) * 4) != size_t(n) * 4) result = 1;
        i += n;
    }
    KeepFirst(result, container.AscendRecord());
    if (result == 0) fileHeader.dataFlags |= VEQ_DATA_PALETTE;
    return result;
}

ResultCode VEQAnimationWriter::WriteQueuedRecord(const char* id, EStreamBuffer& data) {
    if (container.DescendRecord(id) != 0) return 1;
    ResultCode result = 0;
    uint8_t chunk[16384];
    size_t n;
    while ((n = data.Read(chunk, sizeof chunk)) > 0)
        if (container.Write(chunk, n) != n) {
            result = 1;
            break;
        }
    // After a failed write this drops what was not sent, so it can't turn up in the next record.
    data.Clear();
    KeepFirst(result, container.AscendRecord());
    return result;
}

ResultCode VEQAnimationWriter::WriteImageFrame(const ImageInfo* picture, uint32_t flags) {
    if (state != WRITER_STATE_STREAM || !HasImages() || !keyEncoder) return 1;
    // The picture has the image's geometry; the encoders and frame operations rely on it.
    const int32_t height = imageInfo.height < 0 ? -imageInfo.height : imageInfo.height;
    // The stored height may be negative, while a picture's height is compared as a positive
    // number.
    if (!picture || !picture->pixels || picture->width != imageInfo.width || picture->height != height) return 1;
    const bool lossless = IsLossless();
    if (CanCodeDifferences() && picture->bitsPerPixel != 24 && picture->bitsPerPixel != 32) return 1;

    // With an interval of 30, pictures 0, 30, 60 and so on are key frames. An interval of 0 leaves
    // only the first one fixed. The count is of all pictures written, so a key frame chosen for
    // its size doesn't shift the pattern.
    bool key = framesWritten == 0 || (keyFrameInterval != 0 && framesWritten % keyFrameInterval == 0) ||
               !CanCodeDifferences() || forceKeyFrame;
    bool differenceOnWorker = false;
    if (!key) {
        // The residual is formed in a copy, because the picture is the caller's and the key coding
        // still needs it as it was.
        CopyFrame(workFrame, picture);
        uint32_t differenceFlags = flags;
        if (lossless) {
            SubtractFrame(workFrame, referenceFrame);
        } else {
            // The work frame becomes the half residual against the reference; a prediction
            // this poor makes a key frame.
            int32_t measure = 0x7FFFFFFF;
            if (flags & WRITER_FRAME_NO_MOTION_SEARCH)
                measure = MakeHalfDifference(workFrame, referenceFrame);
            else
                differenceEncoder->SearchMotion(workFrame, referenceFrame, &measure, nullptr);
            if (measure >= keyParameters.differenceThreshold) {
                // The search has left motion data for a difference that won't be coded now, and it
                // must not carry over to a later picture.
                differenceEncoder->ClearMotionData();
                key = true;
            }
            differenceFlags |= KIRVO_DECODE_DIFFERENCE;
        }
        if (!key) {
            differenceContext.Empty();
            differenceEncoder->SetParameters(&differenceParameters);
            if (worker) {
                // Clears the answer to the previous picture before the new job is posted.
                worker->ResetEvent();
                worker->PostEncode(workFrame, differenceFlags);
                differenceOnWorker = true;
            } else if (differenceEncoder->EncodeImage(workFrame, &differenceContext, differenceFlags) != 0) {
                return 1;
            }
        }
    }

    // The key coding is made even when a difference is possible, since the choice below needs the
    // length of both.
    keyContext.Empty();
    keyEncoder->SetParameters(&keyParameters);
    // The worker holds the work frame and the difference context until it answers, also when
    // the key frame's encoding throws.
    ResultCode keyResult;
    try {
        keyResult = keyEncoder->EncodeImage(picture, &keyContext, flags);
    } catch (...) {
        if (differenceOnWorker) {
            // The worker has to be idle before the exception leaves, because the unwinding caller
            // may release the frame it reads. Its own failure is discarded in favour of the one
            // under way.
            worker->WaitEventOrEnd();
            worker->TakeFailure();
        }
        throw;
    }
    // Comes before the test of the key result, so no return from here leaves the worker running.
    if (differenceOnWorker && WaitForWorker() != 0) return 1;
    if (keyResult != 0) return keyResult;

    bool difference = false;
    if (!key) {
        ++framesSinceKey;
        uint64_t differenceSize = differenceContext.GetLength();
        // The size is weighted by the run of difference frames, so key frames win more easily as
        // the run grows. With a reference interval of 1, 1000 bytes count as 1000 in the first
        // frame and as (9 + 7) * 1000 / 8 = 2000 in the ninth. A tie goes to the difference.
        if (!lossless) differenceSize = (uint64_t(framesSinceKey / referenceInterval) + 7) * differenceSize / 8;
        if (keyContext.GetLength() < differenceSize)
            framesSinceKey = 0;
        else
            difference = true;
    } else {
        framesSinceKey = 0;
    }
    BufferedEncodeContext& chosen = difference ? differenceContext : keyContext;

    ++framesWritten;
    ResultCode referenceResult = 0;
    forceKeyFrame = false;
    if (lossless) {
        // Lossless coding returns the picture itself, so it becomes the reference without being
        // decoded.
        if (CanCodeDifferences()) CopyFrame(referenceFrame, picture);
    } else {
        // The next difference frame is coded against what a reader decodes from this record.
        // When that cannot be had, the record is still written, the failure reported, and the
        // next picture becomes a key frame.
        referenceResult = DecodeReference(chosen.GetQueue(), difference);
        forceKeyFrame = referenceResult != 0;
    }
    // A key frame lets the sound decoder start afresh at the next block; the flag stays set
    // until a block carries it, so the first block of a movie is always a key block.
    if (!difference) soundKeyFlag = true;
    // Sound queued since the last picture goes out ahead of this picture's record. Its failure is
    // kept for the end, so the picture is still written.
    ResultCode soundResult = WritePendingSound();

    ResultCode result = WriteQueuedRecord(difference ? "DiffeFrm" : "ImageFrm", chosen.GetQueue());
    keyContext.Empty();
    differenceContext.Empty();
    KeepFirst(result, referenceResult);
    KeepFirst(result, soundResult);
    return result;
}

ResultCode VEQAnimationWriter::DecodeReference(EStreamBuffer& record, bool difference) {
    // The bytes must remain in the queue, since WriteQueuedRecord sends the same ones to the file
    // afterwards.
    BufferRegion data = record.GetBuffer(0);
    if (!data.pointer) return 1;
    EMemoryFile source;
    if (source.Open(data.pointer, data.count) != 0) return 1;
    // A reference that memory does not suffice for is one that cannot be had, as one that
    // does not decode.
    return OrWhenMemoryIsOut(ResultCode{1}, [&]() -> ResultCode {
        KIRVODecodeContext context(kContextBufferSize);
        context.AttachInputFile(&source);
        KIRVODecoder decoder;
        if (decoder.Initialize(&imageInfo) != 0) return 1;
        if (difference) decoder.SetReferenceFrames(referenceFrame, nullptr);
        if (decoder.DecodeImage(decodedFrame, &context, difference ? KIRVO_DECODE_DIFFERENCE : 0) != 0) return 1;
        // Swapped only after a complete decode, so a failure leaves the old reference as it was.
        // The old reference's buffer takes the next decoded picture.
        std::swap(referenceFrame, decodedFrame);
        return 0;
    });
}

ResultCode VEQAnimationWriter::WriteSoundBlock(const void* samples, uint32_t sampleCount, bool key) {
    if (container.DescendRecord("SoundStm") != 0) return 1;
    SoundBlockHeader block{1, uint8_t(key ? SOUND_BLOCK_KEY : 0), 0, sampleCount};
    uint8_t raw[SoundBlockHeader::kSize];
    block.Serialize(raw);
    ResultCode result = container.Write(raw, sizeof raw) == sizeof raw ? 0 : 1;
    // The coded samples follow the block header within the same record, so the encoder runs only
    // once the header has gone out whole.
    if (result == 0) result = soundEncoder->EncodeSound(soundContext, block, samples) == 0 ? 0 : 1;
    KeepFirst(result, container.AscendRecord());
    return result;
}

ResultCode VEQAnimationWriter::WritePendingSound() {
    if (pendingSamples == 0 || !soundEncoder) return 0;
    const bool key = soundKeyFlag;
    // Cleared only when there is a block to write. With no sound pending the function has already
    // returned, and the flag waits for the next block.
    soundKeyFlag = false;
    BufferRegion data = pendingSound.GetBuffer(0);
    ResultCode result = data.pointer ? WriteSoundBlock(data.pointer, pendingSamples, key) : 1;
    if (result == 0) soundSamplesWritten = AddSamples(soundSamplesWritten, pendingSamples);
    // The samples are dropped even after a failure, so they don't run into the next picture's
    // sound.
    pendingSound.Clear();
    pendingSamples = 0;
    return result;
}

ResultCode VEQAnimationWriter::WriteSoundData(const void* samples, uint32_t sampleCount) {
    // Sound needs its info record, and its encoder, before it.
    if (state != WRITER_STATE_STREAM || !soundEncoder || (!samples && sampleCount)) return 1;
    // A block larger than the coders take is refused before anything is written or queued.
    if (sampleCount > WUZ_MAX_BLOCK_SAMPLES) return 1;
    // 1024 samples of 16 bits in two channels make 4096 bytes. The first factor is widened so that
    // the product is formed in 64 bits.
    const uint64_t bytes = uint64_t(sampleCount) * soundInfo.bitsPerSample * soundInfo.channels / 8;
    if (HasImages()) {
        // The sound of one picture goes out as one block.
        if (uint64_t(pendingSamples) + sampleCount > WUZ_MAX_BLOCK_SAMPLES) return 1;
        if (bytes && pendingSound.Write(samples, size_t(bytes)) != bytes) return 1;
        // Queued sound is written by the next WriteImageFrame, or by EndStream after the last
        // picture.
        pendingSamples += sampleCount;
        return 0;
    }
    // Without pictures each call becomes a block at once. An interval of 4 makes blocks 0, 4, 8
    // key blocks, and 0 makes only the first one. Failed blocks aren't counted, so the first block
    // to succeed is still a key block.
    const bool key = soundKeyInterval == 0 ? soundBlocksWritten == 0 : soundBlocksWritten % soundKeyInterval == 0;
    ResultCode result = WriteSoundBlock(samples, sampleCount, key);
    if (result == 0) {
        ++soundBlocksWritten;
        soundSamplesWritten = AddSamples(soundSamplesWritten, sampleCount);
    }
    return result;
}

void VEQAnimationWriter::ReleaseStreamObjects() noexcept {
    // The worker goes first because it uses the difference encoder, its context and the work
    // frame. Pointers are cleared as their objects go, so the function can run again from
    // EndStream, Close or the destructor.
    StopWorker();
    keyContext.Empty();
    differenceContext.Empty();
    for (KIRVOEncoder** encoder : {&keyEncoder, &differenceEncoder}) {
        if (*encoder) {
            (*encoder)->Delete();
            delete *encoder;
        }
        *encoder = nullptr;
    }
    FreeFrameBuffer(referenceFrame);
    FreeFrameBuffer(decodedFrame);
    FreeFrameBuffer(workFrame);
    delete soundContext;
    soundContext = nullptr;
    if (soundEncoder) {
        soundEncoder->Delete();
        delete soundEncoder;
    }
    soundEncoder = nullptr;
    pendingSound.Clear();
    pendingSamples = 0;
}

ResultCode VEQAnimationWriter::RewriteFileHeader() {
    ResultCode result = 0;
    if (container.Seek(0, SEEK_FROM_BEGIN) != 0 || container.DescendRecord("Header  ") != 0) return 1;
    // The number of pictures is used only where no sequence has set the count already.
    if (!sequenceWritten) fileHeader.frameCount = framesWritten;
    uint8_t raw[VEQFileHeader::kSize];
    fileHeader.Serialize(raw);
    KeepFirst(result, WriteHeaderRecord("FileHdr ", raw, sizeof raw));
    if (HasSound()) {
        // The total counts only blocks that were written successfully, whatever the caller put
        // into the info header at the start.
        soundInfo.sampleCount = soundSamplesWritten;
        uint8_t sound[SoundInfoHeader::kSize];
        soundInfo.Serialize(sound);
        if (container.Seek(soundInfoPosition, SEEK_FROM_BEGIN) != soundInfoPosition) KeepFirst(result, 1);
        KeepFirst(result, WriteHeaderRecord("SoundInf", sound, sizeof sound));
    }
    // The records between the rewritten ones are passed over untouched. The position has to be
    // back at the header's old end when AscendRecord closes it.
    if (container.Seek(int64_t(headerLength), SEEK_FROM_BEGIN) != int64_t(headerLength)) KeepFirst(result, 1);
    KeepFirst(result, container.AscendRecord());
    // Anything written later goes after the stream, never over it.
    container.Seek(0, SEEK_FROM_END);
    return result;
}

ResultCode VEQAnimationWriter::EndStream(uint32_t totalTime) {
    if (state != WRITER_STATE_STREAM) return 1;
    // Sound queued after the last picture is written while its encoder still exists; the next call
    // releases it.
    ResultCode result = WritePendingSound();
    ReleaseStreamObjects();
    state = WRITER_STATE_OPEN;
    if (streamEntered) {
        streamEntered = false;
        // The stream record must be left before the header is rewritten, because the header lies
        // outside it.
        KeepFirst(result, container.AscendRecord());
    }
    fileHeader.totalTime = totalTime;
    KeepFirst(result, RewriteFileHeader());
    return result;
}

ResultCode VEQAnimationWriter::Close() {
    ResultCode result = 0;
    // A stream still open here is ended with a total time of 0, so a caller that wants the time
    // recorded calls EndStream first.
    if (state == WRITER_STATE_STREAM) KeepFirst(result, EndStream(0));
    if (state == WRITER_STATE_HEADER) KeepFirst(result, EndFileHeader());
    ReleaseStreamObjects();
    // On a writer that is already closed none of the steps reports anything and the result is 0,
    // so Open and the destructor can call this without checking.
    if (state != WRITER_STATE_CLOSED) KeepFirst(result, container.Close());
    state = WRITER_STATE_CLOSED;
    return result;
}
