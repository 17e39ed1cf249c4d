#pragma once
// A limit on the bytes of the image buffers one thread makes while a piece of work is under
// way (a page build, for one). While an allowance is in force on a thread, CreateImageBuffer
// there takes each new buffer's bytes from what is left of it and refuses (answers null) a
// buffer that would pass it, so that the work holds no more than the limit, whatever its parts
// make. Buffers released meanwhile are not given back. Allowances nest: a buffer takes its bytes
// from every allowance in force and is refused when it passes any of them.
#include <cstdint>

class ImageBufferAllowance {
  public:
    explicit ImageBufferAllowance(int64_t bytes);
    ~ImageBufferAllowance();
    ImageBufferAllowance(const ImageBufferAllowance&) = delete;
    ImageBufferAllowance& operator=(const ImageBufferAllowance&) = delete;

    int64_t Left() const { return left; }
    // How many buffers it has refused.
    int32_t Refusals() const { return refusals; }

    // Takes the bytes from the allowances in force on this thread: true when there is none or
    // they fit in what is left of each, false (one refusal more of the one they pass) otherwise.
    static bool Take(int64_t bytes);

  private:
    int64_t left;
    int32_t refusals = 0;
    ImageBufferAllowance* outer;
};
