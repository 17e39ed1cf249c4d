#pragma once
// Reader of RIFF WAVE files: keeps a copy of the "fmt " chunk as the wave format and the
// length of the "data" chunk, and reads the sample data sequentially from its first byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sound/pcm_format.h"
#include "stdlib/raw_file.h"
#include "stdlib/result_code.h"
#include "stdlib/vra_object.h"

class EWaveFileStream : public VRAObject {
    VRA_DECLARE_CLASS(EWaveFileStream, VRAObject)

  public:
    EWaveFileStream() = default;
    ~EWaveFileStream() override;
    EWaveFileStream(const EWaveFileStream&) = delete;
    EWaveFileStream& operator=(const EWaveFileStream&) = delete;

    // Closes, then opens the CP932 path and walks its chunks up to the first "data" chunk
    // after "fmt ". 0, the file positioned at the first sample byte; 1 on any failure (not a
    // RIFF "WAVE" file, a "fmt " chunk shorter than the basic format or longer than a format
    // can be or running past the end of the file, a chunk before "data" that runs past the
    // end, no "data" after "fmt "). A "data" chunk that claims more bytes than the file holds
    // is cut to the bytes present. What a failed open made stays until the next Open or Close.
    ResultCode Open(const char* path);
    // The same with a UTF-8 path used as the system names it ("/" separates folders), such as a
    // file dialog gives: names the system code page cannot hold open too.
    ResultCode OpenUtf8(const std::string& path);
    // Closes and deletes the file and frees the format copy.
    void Close();

    // The format copy: at least 18 bytes, zero past the end of a shorter chunk, its extra-byte
    // count never beyond the bytes the chunk held. Null when not open.
    const WAVEFORMATEX* GetFormat() const { return format; }
    // Bytes of the "data" chunk that the file holds.
    uint32_t GetLength() const { return dataLength; }
    // Reads from the file's position; 0 when no file is open. Not bounded by GetLength: the
    // caller reads at most that many bytes.
    size_t Read(void* buffer, size_t count);

  private:
    // Reads the next chunk header; false at the end of the file.
    bool ReadChunkHeader(char id[4], uint32_t* size);
    // Skips size bytes and the pad byte of an odd size; false when they run past the end.
    bool SkipChunk(uint32_t size);
    // Bytes from the position to the end of the file.
    uint64_t Remaining();

    ERawFile* file = nullptr;
    WAVEFORMATEX* format = nullptr;  // global heap
    uint32_t dataLength = 0;
};
