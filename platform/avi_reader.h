#pragma once
// The platform's AVI file services: the first video stream of an AVI file, its length and play
// time, and its frames decoded one after another into 32-bit rows. Only the AVI container is
// read, and only from the named local file. A build without the video libraries has no AVI
// services: AviFileServicesAvailable is false and every open fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One decoded frame: blue, green, red, alpha bytes (alpha 255), the picture's top row first.
struct AviFrame {
    int32_t width = 0;
    int32_t height = 0;
    ptrdiff_t stride = 0;
    std::vector<uint8_t> pixels;
};

class AviReader {
  public:
    AviReader();
    ~AviReader();
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;

    // Opens the local file at the UTF-8 path as an AVI file and picks its first video stream;
    // frames with a side above maxSide or more than maxFrameBytes bytes of 32-bit pixels are
    // refused. False when the file is no AVI file, has no video stream, or its decoder is missing.
    bool Open(const std::string& path, int32_t maxSide, int64_t maxFrameBytes);
    void Close();

    // Frames in the stream, by its header.
    uint32_t GetFrameCount() const;
    // Play time of the whole stream in milliseconds.
    uint32_t GetTotalTime() const;
    // Decodes the frame at index; frames are read in order, an earlier index starts the stream
    // over. False when the frame cannot be read or decoded.
    bool GetFrame(uint32_t index, AviFrame& frame);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

bool AviFileServicesAvailable();

}  // namespace platform
