#pragma once
// The platform's audio compression service: turns the sample data of a WAVE format record that
// is not 16-bit PCM (IMA and MS ADPCM, mu-law, A-law, GSM 6.10, IEEE float, 8-, 24- and 32-bit
// PCM, MPEG layer 3, and the extensible record with those sub-formats) into 16-bit PCM of the
// same channel count and rate. The decoders are FFmpeg's; a build without the audio libraries
// converts nothing and every Open fails.
//
// A format record is the 18-byte layout of a WAVE file's "fmt " chunk (tag, channels, rate,
// average bytes per second, block align, bits per sample, extra-byte count), little-endian,
// followed by its extra bytes. A converter is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Flags of AudioConverter::Convert.
constexpr uint32_t AUDIO_CONVERT_BLOCK_ALIGN = 0x04;  // convert whole source blocks only
constexpr uint32_t AUDIO_CONVERT_START = 0x10;        // a new stream begins: the decoder starts afresh
constexpr uint32_t AUDIO_CONVERT_END = 0x20;          // the stream ends: a partial last block is converted
                                                      // too and the decoder gives what it holds back

class AudioConverter {
  public:
    // A converter for the record at format (size bytes: 18 plus its extra bytes; a 16-byte
    // record without the extra-byte count is taken as well). Null when no decoder takes the
    // format or its fields are unusable (no channels, no rate, a block align the codec cannot
    // have).
    static std::unique_ptr<AudioConverter> Open(const void* format, size_t size);
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // The PCM it makes: 16 bits, these channels and rate; a frame is 2 × channels bytes.
    uint16_t GetChannels() const;
    uint32_t GetSamplesPerSecond() const;
    uint32_t GetOutputBlockAlign() const { return 2u * GetChannels(); }
    // Source bytes of one block (the unit whole-block conversion takes), and the frames one
    // block gives; 0 frames for a stream whose frames are not of one size (MPEG audio).
    uint32_t GetSourceBlockAlign() const;
    uint32_t GetFramesPerBlock() const;

    // The largest source, in whole blocks, whose PCM fits into destinationBytes; 0 when not even
    // one block's PCM fits. For MPEG audio an estimate from the average byte rate.
    uint64_t SourceBytesFor(uint64_t destinationBytes) const;
    // The PCM bytes that sourceBytes of source give when converted with AUDIO_CONVERT_END (whole
    // blocks and what a partial last block gives); 0 when that is nothing. For MPEG audio an
    // estimate that leaves room for one frame more than the average byte rate says.
    uint64_t DestinationBytesFor(uint64_t sourceBytes) const;

    // Converts from source into destination: first the PCM left over from an earlier call, then
    // whole blocks while there is room (the PCM of a block that fits only in part is kept for
    // the next call). *sourceUsed is the source bytes taken (the rest must be given again, ahead
    // of new bytes), *destinationUsed the PCM bytes written. A block the decoder refuses gives
    // silence of its length. False when the decoder fails in a way that ends the stream.
    bool Convert(const uint8_t* source, size_t sourceBytes, size_t* sourceUsed, uint8_t* destination,
                 size_t destinationBytes, size_t* destinationUsed, uint32_t flags);
    // PCM bytes made and not yet delivered (the destination was full).
    size_t GetPendingBytes() const;

  private:
    struct Impl;
    explicit AudioConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// True when the build has the audio decoders.
bool AudioConverterAvailable();

// The whole data chunk of a WAVE file decoded to 16-bit PCM of the format's channels and rate,
// appended to pcm. False, pcm left as it was, when no converter opens for the format or the PCM
// would exceed maxBytes.
bool DecodeWaveData(const void* format, size_t formatSize, const uint8_t* data, size_t dataBytes,
                    std::vector<uint8_t>* pcm, uint64_t maxBytes = 0xFFFFFFFFull);

}  // namespace platform
