#pragma once
// Memory sources and sinks for the coding-context tests: an encode context that collects
// its output in a vector (optionally refusing past a limit), a decode context that
// delivers a vector in pieces of a chosen size, and a bit string builder for fixtures.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/kirvo_context.h"

class VectorSink : public KIRVOEncodeContext {
  public:
    explicit VectorSink(uint32_t bufferSize = 64, size_t limit = SIZE_MAX)
        : KIRVOEncodeContext(bufferSize), limit_(limit) {}
    uint32_t WriteNextData(const void* data, uint32_t count) override {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        size_t room = limit_ - bytes.size();
        uint32_t take = count < room ? count : static_cast<uint32_t>(room);
        bytes.insert(bytes.end(), p, p + take);
        return take;
    }
    std::vector<uint8_t> bytes;

  private:
    size_t limit_;
};

class VectorSource : public KIRVODecodeContext {
  public:
    VectorSource(std::vector<uint8_t> data, uint32_t bufferSize = 64, uint32_t piece = UINT32_MAX)
        : KIRVODecodeContext(bufferSize), data_(std::move(data)), piece_(piece) {}
    uint32_t ReadNextData(void* buffer, uint32_t count) override {
        size_t left = data_.size() - position_;
        size_t take = count < left ? count : left;
        if (take > piece_) take = piece_;
        for (size_t i = 0; i < take; ++i) static_cast<uint8_t*>(buffer)[i] = data_[position_ + i];
        position_ += take;
        lastTake_ = take;
        return static_cast<uint32_t>(take);
    }
    // Bits taken from the stream so far.
    uint64_t BitsConsumed() const { return (uint64_t(position_ - lastTake_) + readPosition) * 8 - bitsLeft; }
    size_t SourceSize() const { return data_.size(); }

  private:
    std::vector<uint8_t> data_;
    uint32_t piece_;
    size_t position_ = 0;
    size_t lastTake_ = 0;
};

// "0100 1000" -> bytes, padded with zero bits to whole 32-bit words; blanks are ignored.
inline std::vector<uint8_t> BitsToWords(const std::string& bits) {
    std::vector<uint8_t> out;
    int n = 0;
    uint8_t cur = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        cur = static_cast<uint8_t>((cur << 1) | (c == '1'));
        if (++n % 8 == 0) {
            out.push_back(cur);
            cur = 0;
        }
    }
    if (n % 8) out.push_back(static_cast<uint8_t>(cur << (8 - n % 8)));
    while (out.size() % 4) out.push_back(0);
    return out;
}
