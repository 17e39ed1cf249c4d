/*
 * Opens an AVI file with FFmpeg and hands out the frames of its first video stream as 32-bit BGRA
 * rows. Open builds a complete Impl and stores it only once its steps have succeeded, so a null
 * impl means nothing is open. GetFrame pulls frames in order through Next, which feeds packets to
 * the decoder and leaves the latest picture in last; going back to an earlier index runs Restart
 * first. Without KOT_HAVE_FFMPEG the same methods are built as stubs that report failure or zero.
 */
#include "platform/avi_reader.h"

#include <algorithm>
#include <cstring>

#ifdef KOT_HAVE_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#endif

namespace platform {

#ifdef KOT_HAVE_FFMPEG

struct AviReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    int stream = -1;
    int32_t maxSide = 0;
    int64_t maxFrameBytes = 0;
    uint32_t frameCount = 0;
    uint32_t totalTime = 0;
    uint32_t nextIndex = 0;  // index of the next frame the stream gives
    bool draining = false;   // the end of the file was reached and the decoder is being emptied
    bool finished = false;   // nothing more comes
    AviFrame last;           // the latest frame, repeated for the file's empty frames

    // Each of these calls accepts a null pointer, so Open may drop a half-built Impl at whichever
    // step fails.
    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // Converts the decoded picture into last; false when it is out of bounds.
    bool TakeDecoded() {
        const int w = decoded->width, h = decoded->height;
        // Checked for each picture, since its size can differ from the one in the header that Open
        // checked. A 640 x 480 picture needs 1,228,800 bytes.
        if (w < 1 || h < 1 || w > maxSide || h > maxSide || int64_t(w) * h * 4 > maxFrameBytes) return false;
        // Source and target sizes are equal, so this only changes the pixel format. The context is
        // reused while size and format stay the same and replaced when they change.
        scaler = sws_getCachedContext(scaler, w, h, AVPixelFormat(decoded->format), w, h, AV_PIX_FMT_BGRA, SWS_POINT,
                                      nullptr, nullptr, nullptr);
        if (!scaler) return false;
        last.width = w;
        last.height = h;
        last.stride = ptrdiff_t(w) * 4;
        last.pixels.assign(size_t(last.stride) * size_t(h), 0);
        uint8_t* planes[4] = {last.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {int(last.stride), 0, 0, 0};
        return sws_scale(scaler, decoded->data, decoded->linesize, 0, h, planes, strides) == h;
    }

    // Decodes the next frame of the stream into last.
    bool Next() {
        // The decoder is asked for a picture before it gets more input, because a packet may yield
        // no picture yet.
        for (;;) {
            const int received = avcodec_receive_frame(codec, decoded);
            if (received == 0) {
                const bool ok = TakeDecoded();
                av_frame_unref(decoded);
                if (!ok) return false;
                ++nextIndex;
                return true;
            }
            // EAGAIN means the decoder wants another packet; any other code, including the
            // end-of-stream one after draining, ends the stream until Restart.
            if (received != AVERROR(EAGAIN) || finished) {
                finished = true;
                return false;
            }
            if (draining) {
                finished = true;
                return false;
            }
            const int read = av_read_frame(format, packet);
            if (read < 0) {
                draining = true;
                // A null packet starts draining, so pictures the decoder still holds back come out
                // before the end is reported.
                if (avcodec_send_packet(codec, nullptr) < 0) finished = true;
                continue;
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            if (packet->size == 0) {
                // An empty chunk stands for the frame before it shown again.
                av_packet_unref(packet);
                // Before the first picture there is nothing to repeat, so the chunk is skipped and
                // takes no index.
                if (last.pixels.empty()) continue;
                ++nextIndex;
                return true;
            }
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                finished = true;
                return false;
            }
        }
    }

    bool Restart() {
        if (av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
        // A drained decoder takes no new packets until it is flushed; the flush also drops
        // pictures left from the old position.
        avcodec_flush_buffers(codec);
        nextIndex = 0;
        draining = finished = false;
        // Otherwise an empty chunk at the start would repeat a picture from the old position.
        last = AviFrame();
        return true;
    }
};

AviReader::AviReader() = default;
AviReader::~AviReader() = default;

void AviReader::Close() { impl.reset(); }

bool AviReader::Open(const std::string& path, int32_t maxSide, int64_t maxFrameBytes) {
    Close();
    // Complaints about damaged files go nowhere: the result says what matters.
    av_log_set_level(AV_LOG_QUIET);
    if (path.empty() || maxSide < 1 || maxFrameBytes < 4) return false;
    auto p = std::make_unique<Impl>();
    p->maxSide = maxSide;
    p->maxFrameBytes = maxFrameBytes;
    const AVInputFormat* avi = av_find_input_format("avi");
    if (!avi) return false;
    // The name is a local file and nothing else: no other protocol, no other container.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "avi", 0);
    // The prefix keeps a colon in the path from being parsed as a protocol name.
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&p->format, url.c_str(), avi, &options);
    // Options the open call did not use stay in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (opened < 0) return false;

    for (unsigned i = 0; i < p->format->nb_streams; ++i)
        if (p->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            p->stream = int(i);
            break;
        }
    if (p->stream < 0) return false;
    AVStream* st = p->format->streams[p->stream];
    const AVCodecParameters* par = st->codecpar;
    if (par->width < 1 || par->height < 1 || par->width > maxSide || par->height > maxSide ||
        int64_t(par->width) * par->height * 4 > maxFrameBytes)
        return false;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return false;
    p->codec = avcodec_alloc_context3(decoder);
    if (!p->codec || avcodec_parameters_to_context(p->codec, par) < 0) return false;
    p->codec->thread_count = 1;
    // The same byte limit in pixels of four bytes, so the decoder itself refuses larger pictures.
    p->codec->max_pixels = maxFrameBytes / 4;
    if (avcodec_open2(p->codec, decoder, nullptr) < 0) return false;
    p->packet = av_packet_alloc();
    p->decoded = av_frame_alloc();
    if (!p->packet || !p->decoded) return false;

    // The length serves as the frame count and, scaled by the time base, as the play time: 250
    // units of 1/25 second give 250 frames and 10000 ms.
    const int64_t length = st->duration > 0 ? st->duration : st->nb_frames;
    p->frameCount = uint32_t(std::clamp<int64_t>(length, 0, INT32_MAX));
    if (st->time_base.num > 0 && st->time_base.den > 0 && length > 0) {
        const int64_t ms = av_rescale_q(length, st->time_base, AVRational{1, 1000});
        p->totalTime = uint32_t(std::clamp<int64_t>(ms, 0, UINT32_MAX));
    }
    impl = std::move(p);
    return true;
}

uint32_t AviReader::GetFrameCount() const { return impl ? impl->frameCount : 0; }

uint32_t AviReader::GetTotalTime() const { return impl ? impl->totalTime : 0; }

bool AviReader::GetFrame(uint32_t index, AviFrame& frame) {
    if (!impl || index >= impl->frameCount) return false;
    // The frame just delivered already lies behind nextIndex: after frame 5 it is 6, so asking for
    // 5 again also starts over.
    if (index < impl->nextIndex && !impl->Restart()) return false;
    // Skipped frames are decoded too, since later ones may build on them.
    while (impl->nextIndex <= index)
        if (!impl->Next()) return false;
    frame = impl->last;
    return true;
}

bool AviFileServicesAvailable() { return true; }

#else  // no video libraries

// An empty but complete type, which unique_ptr needs to destroy impl.
struct AviReader::Impl {};

AviReader::AviReader() = default;
AviReader::~AviReader() = default;
void AviReader::Close() { impl.reset(); }
bool AviReader::Open(const std::string&, int32_t, int64_t) { return false; }
uint32_t AviReader::GetFrameCount() const { return 0; }
uint32_t AviReader::GetTotalTime() const { return 0; }
bool AviReader::GetFrame(uint32_t, AviFrame&) { return false; }
bool AviFileServicesAvailable() { return false; }

#endif

}  // namespace platform
