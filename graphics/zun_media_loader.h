#pragma once
// ZUNMediaLoader: an animation that loads a picture or movie file of any format the system knows
// into frames and converts the frames to the pixel form the caller asks for: uncompressed BMP
// files with its own reader, AVI files through the platform's AVI services, VEQ images and
// animations through the animation reader, and every other picture format through the
// platform's picture decoder when one is running. Loaded frames are held bottom-up. Each reader
// converts the frames it loaded all or none: when one cannot be converted it gives 1 and holds
// nothing.
#include <cstdint>
#include <string>

#include "graphics/zun_animation.h"

namespace platform {
class Picture;
}

// Play time given to each frame of a picture from the picture decoder, in milliseconds.
constexpr uint32_t PICTURE_FRAME_TIME = 66;

class ZUNMediaLoader : public ZUNAnimation {
    VRA_DECLARE_CLASS(ZUNMediaLoader, ZUNAnimation)

  public:
    ZUNMediaLoader() = default;
    ~ZUNMediaLoader() override = default;

    // Loads the file at the CP932 path by its extension ("bmp", "avi"; then VEQ and the picture
    // decoder for every file that reader does not understand: one it read, whose frames then
    // cannot be converted, fails without the others trying it) and converts its frames to format
    // and bitsPerPixel (0 keeps what the file gives; the bare IMAGE_FLAG_ALPHA marks 32-bit RGB
    // frames as carrying alpha and leaves VEQ frames as stored). maxFrames (0: all) and frameBudget (bytes, 0: none) bound
    // what an AVI file loads. 0, 1 when no reader understands the file or its frames cannot all
    // be converted (nothing is then held), or the file layer's result when the file cannot be
    // opened. Memory the heap cannot give throws std::bad_alloc, with nothing held; so do the
    // readers below.
    ResultCode LoadMediaFile(const char* path, ImageFormat format, uint32_t bitsPerPixel, uint32_t maxFrames,
                             uint64_t frameBudget);
    // The same with a UTF-8 path used as the system names it ("/" separates folders), such as a
    // file dialog gives: names the system code page cannot hold load too.
    ResultCode LoadMediaFileUtf8(const std::string& path, ImageFormat format, uint32_t bitsPerPixel, uint32_t maxFrames,
                                 uint64_t frameBudget);
    // Reads an uncompressed BMP file with a 40-byte information header, 1, 4, 8, 16 (RGB555), 24
    // or 32 bits per pixel, as frame 0. 0 or 1.
    ResultCode ReadBitmapFile(VRAFileObject* file, ImageFormat format, uint32_t bitsPerPixel);
    // Reads the frames of the first video stream of an AVI file at the CP932 or UTF-8 path, 32
    // bits each; the total time is that of the whole stream. With a budget, the frame whose size
    // reaches what is left of it is the last one loaded. 0 or 1.
    ResultCode ReadAviFile(const char* path, ImageFormat format, uint32_t bitsPerPixel, uint32_t maxFrames,
                           uint64_t frameBudget);
    ResultCode ReadAviFileUtf8(const std::string& path, ImageFormat format, uint32_t bitsPerPixel, uint32_t maxFrames,
                               uint64_t frameBudget);
    // Reads every frame of the picture at the CP932 or UTF-8 path through the platform's picture
    // decoder. 0, 1, or a message when the frames would take more than an animation may hold.
    ResultCode LoadGdiplusImage(const char* path, ImageFormat format, uint32_t bitsPerPixel);
    ResultCode LoadGdiplusImageUtf8(const std::string& path, ImageFormat format, uint32_t bitsPerPixel);
    // Converts every frame whose format or depth differs from the one asked for (0 keeps the
    // frame's own). A frame that cannot be converted stays as it was. Always 0.
    ResultCode ConvertFrames(ImageFormat format, uint32_t bitsPerPixel);
    // The same for all frames or none: when one frame cannot be converted (no conversion leads
    // to the form, or its buffer cannot be made), every frame stays as it was. 0, or 1.
    ResultCode ConvertEveryFrame(ImageFormat format, uint32_t bitsPerPixel);
    // A new buffer (one owner) with the frame's pixels in the format and depth asked for (0
    // keeps the frame's own), rows in the frame's order; null when it cannot be made.
    static ImageBuffer* ConvertedFrame(const ImageBuffer* frame, ImageFormat format, uint32_t bitsPerPixel);

    // Counted start-up and shutdown of the platform's picture decoder, in pairs on one thread:
    // the application brackets its run with them, and each picture decoder load brackets its
    // own work with another pair.
    static void InitializeGdiplus();
    static void UninitializeGdiplus();

  protected:
    // The frames a reader loaded, converted by ConvertEveryFrame: 0, or 1 with every frame
    // released.
    ResultCode ConvertLoadedFrames(ImageFormat format, uint32_t bitsPerPixel);
    // The BMP and AVI readers without the conversion: the frames as the file gives them. The
    // results of ReadBitmapFile and ReadAviFileUtf8 when the file is not understood.
    ResultCode ReadBitmapFrames(VRAFileObject* file);
    ResultCode ReadAviFramesUtf8(const std::string& path, uint32_t maxFrames, uint64_t frameBudget);
    ResultCode ReadGdiplusFrames(platform::Picture& picture, ImageFormat format, uint32_t bitsPerPixel);
    // The current frame of the picture as a bottom-up buffer; null when any step fails.
    static ImageBuffer* ReadGdiplusFrame(platform::Picture& picture, ImageFormat format);
};
