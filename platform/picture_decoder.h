#pragma once
// The platform's picture decoder: reads the picture formats the libraries have no reader of
// their own for (PNG, JPEG, GIF, ...), frame by frame. The libraries see only this interface; an
// implementation is installed by whoever may use the window system's libraries (the editor) and
// made at the first start-up. The decoder can be switched off, and the loaders then work
// without it, exactly as on a machine that has none.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What the pixels of the current frame carry.
enum class PicturePixelForm {
    Opaque,   // colour without alpha
    Alpha,    // colour with an alpha channel, also a palette picture with transparent entries
    Indexed,  // palette indices of an opaque palette
};

// How the rows of a frame are handed out. 32-bit pixels are blue, green, red, alpha bytes;
// Rgb32 has 255 in the fourth byte; Indexed8 is one palette index per byte.
enum class PictureRowForm {
    PremultipliedArgb32,
    Argb32,
    Rgb32,
    Indexed8,
};

// Locked rows of the current frame: the picture's top row first.
struct PictureRows {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;
    ptrdiff_t stride = 0;
};

// One opened picture file. Frames are selected by index; the loaders go through them in order.
class Picture {
  public:
    virtual ~Picture() = default;
    // Frames along the time dimension; 1 for a still picture.
    virtual uint32_t GetFrameCount() = 0;
    virtual bool SelectFrame(uint32_t index) = 0;
    virtual PicturePixelForm GetPixelForm() = 0;
    // Palette of an indexed frame as blue, green, red, alpha words; false when there is none.
    virtual bool GetPalette(std::vector<uint32_t>& entries) = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // The whole current frame in the form asked for; valid until UnlockRows or the next call.
    virtual bool LockRows(PictureRowForm form, PictureRows& rows) = 0;
    virtual void UnlockRows() = 0;
};

class PictureDecoder {
  public:
    virtual ~PictureDecoder() = default;
    // Opens the file at the UTF-8 path exactly as named; null when it cannot be read as a picture.
    virtual std::unique_ptr<Picture> OpenFile(const std::string& path) = 0;
};

using PictureDecoderFactory = std::unique_ptr<PictureDecoder> (*)();

// Installs the factory the first start-up makes the decoder with (null: none). Takes effect at
// the next first start-up.
void SetPictureDecoderFactory(PictureDecoderFactory factory);
// The factory start-ups use while none was installed with SetPictureDecoderFactory: the one of
// the window system's libraries when they are linked in (they register it as the program
// starts), else none.
void SetLinkedPictureDecoderFactory(PictureDecoderFactory factory);
// Switches the decoder off or on. Switched off, start-ups make none and GetPictureDecoder gives
// null even while one is running.
void SetPictureDecoderEnabled(bool enabled);
bool IsPictureDecoderEnabled();

// Counted start-up and shutdown, called in pairs on one thread: the first start-up makes the
// decoder from the factory, the last shutdown destroys it.
void StartPictureDecoder();
void StopPictureDecoder();
// The running decoder, or null (none installed, switched off, or not started).
PictureDecoder* GetPictureDecoder();

}  // namespace platform
