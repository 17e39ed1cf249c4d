// The byte buffers and bit registers of the coding contexts, their sources and sinks,
// and the dispatch to the current symbol coder.
#include "codec/kirvo_context.h"

#include <cstring>
#include <new>

#include "codec/arithmetic.h"
#include "codec/huffman.h"
#include "codec/model_set_pool.h"
#include "platform/debug_output.h"
#include "platform/system_text.h"
#include "stdlib/file_object.h"
#include "stdlib/heap.h"

namespace {

// Rounds up to whole 32-bit words, because both contexts move through their buffers four bytes at
// a time: 5 becomes 8 and 0 becomes 4. The sum is done in 64 bits so that 0xFFFFFFFE ends at the
// cap 0xFFFFFFFC instead of wrapping to a tiny buffer.
uint32_t RoundedCapacity(uint32_t size) {
    uint64_t rounded = (uint64_t(size) + 3) & ~uint64_t(3);
    if (rounded == 0) rounded = 4;
    if (rounded > 0xFFFFFFFCu) rounded = 0xFFFFFFFCu;
    return static_cast<uint32_t>(rounded);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Decoding

KIRVODecodeContext::KIRVODecodeContext(uint32_t bufferSize) {
    bufferCapacity = RoundedCapacity(bufferSize);
    // Not zero-filled: only bytes the source delivered (and the zeros that complete their last
    // word) are ever read.
    buffer = static_cast<uint8_t*>(vraHeapAllocate(nullptr, bufferCapacity, 0));
    // A context without its buffer would read as an empty source, and its decode as damaged data.
    if (!buffer) throw std::bad_alloc();
}

KIRVODecodeContext::~KIRVODecodeContext() {
    vraHeapFree(nullptr, buffer, 0);
    GiveBackHuffmanTreeSet(huffmanTrees);
    GiveBackArithmeticModelSet(arithmeticModels);
}

// Bits and bytes already fetched from the previous source stay in the register and buffer.
// DiscardBuffer drops them when the new source has to start clean.
void KIRVODecodeContext::AttachInputFile(VRAFileObject* file) {
    inputFile = file;
    inputContext = nullptr;
    endOfData = 0;
    streamError = 0;
}

void KIRVODecodeContext::AttachInputContext(KIRVODecodeContext* context) {
    inputContext = context;
    inputFile = nullptr;
    endOfData = 0;
    streamError = 0;
}

uint32_t KIRVODecodeContext::ReadNextData(void* data, uint32_t count) {
    if (inputFile) {
        size_t got = inputFile->Read(data, count);
        // The answer is cut to count so that a caller never takes more bytes than it offered room
        // for.
        return got > count ? count : static_cast<uint32_t>(got);
    }
    // With contexts chained, a refill here runs the other context's current symbol decoder. If
    // none is selected there, 0 comes back and reads as end of data here, while the stream error
    // is set only on that other context.
    if (inputContext) {
        uint32_t got = inputContext->DecodeSymbols(data, count);
        return got > count ? count : got;
    }
    platform::TraceOutput(platform::SystemText("警告：ReadNextData 関数がオーバーライドされていません。\n"));
    return 0;
}

void KIRVODecodeContext::DiscardBuffer() {
    bitsLeft = 0;
    bitRegister = 0;
    bytesAvailable = 0;
    readPosition = 0;
    endOfData = 0;
    streamError = 0;
}

// Call this only with an empty register, since the loaded word overwrites it. At the end of the
// data the register stays empty, and a later call asks the source again.
bool KIRVODecodeContext::RefillRegister() {
    if (readPosition >= bytesAvailable) {
        readPosition = 0;
        bytesAvailable = 0;
        uint32_t got = ReadNextData(buffer, bufferCapacity);
        if (got == 0) {
            endOfData = 1;
            return false;
        }
        if (got > bufferCapacity) got = bufferCapacity;
        // A short delivery reads as if zero bytes followed up to the next word.
        uint32_t rounded = (got + 3) & ~3u;
        // Clears the gap up to the word boundary, as the buffer was never zero-filled: 5 bytes
        // delivered give 3 zeros and 8 available. The capacity is a multiple of 4, so this stays
        // inside the buffer.
        std::memset(buffer + got, 0, rounded - got);
        bytesAvailable = rounded;
    }
    const uint8_t* p = buffer + readPosition;
    bitRegister = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    readPosition += 4;
    bitsLeft = 32;
    return true;
}

bool KIRVODecodeContext::TakeBits(uint32_t count, uint32_t* bits) {
    if (count == 0) {
        *bits = 0;
        return true;
    }
    if (bitsLeft >= count) {
        *bits = static_cast<uint32_t>(uint64_t(bitRegister) >> (32 - count));
        // Widened to 64 bits because count may be 32, and shifting a 32-bit value by 32 is
        // undefined.
        bitRegister = static_cast<uint32_t>(uint64_t(bitRegister) << count);
        bitsLeft -= count;
        return true;
    }
    // The field runs into the next word.
    uint32_t high = bitsLeft ? bitRegister >> (32 - bitsLeft) : 0;
    // For 12 bits with 5 left, the 5 become the high part and 7 come from the next word, which
    // keeps 25. If that refill fails, the 5 bits are already given up.
    uint32_t rest = count - bitsLeft;
    bitsLeft = 0;
    bitRegister = 0;
    if (!RefillRegister()) return false;
    uint32_t low = static_cast<uint32_t>(uint64_t(bitRegister) >> (32 - rest));
    bitRegister = static_cast<uint32_t>(uint64_t(bitRegister) << rest);
    bitsLeft -= rest;
    *bits = static_cast<uint32_t>((uint64_t(high) << rest) | low);
    return true;
}

int32_t KIRVODecodeContext::ReadBit() {
    int bit = TakeBit();
    // The end of the data must be told apart from a 1 bit, which is returned as -1.
    if (bit < 0) return 1;
    return -bit;
}

uint32_t KIRVODecodeContext::ReadBits(uint32_t count) {
    if (count > 32) count = 32;
    uint32_t bits;
    return TakeBits(count, &bits) ? bits : 0;
}

int32_t KIRVODecodeContext::LoadNextWord() {
    if (bitsLeft) return 0;
    return RefillRegister() ? 0 : 1;
}

uint32_t KIRVODecodeContext::DecodeSymbols(void* data, uint32_t count) {
    if (!symbolDecoder) {
        streamError = 1;
        return 0;
    }
    return (this->*symbolDecoder)(data, count);
}

// ---------------------------------------------------------------------------------------
// Encoding

KIRVOEncodeContext::KIRVOEncodeContext(uint32_t bufferSize) {
    bufferCapacity = RoundedCapacity(bufferSize);
    // Not zero-filled: only the words stored are handed to the sink.
    buffer = static_cast<uint8_t*>(vraHeapAllocate(nullptr, bufferCapacity, 0));
    // Without a buffer the context behaves as a refusing sink.
    if (!buffer) bufferCapacity = 0;
}

KIRVOEncodeContext::~KIRVOEncodeContext() {
    vraHeapFree(nullptr, buffer, 0);
    GiveBackHuffmanTreeSet(huffmanTrees);
    GiveBackArithmeticModelSet(arithmeticModels);
}

void KIRVOEncodeContext::AttachOutputFile(VRAFileObject* file) {
    outputFile = file;
    outputContext = nullptr;
}

void KIRVOEncodeContext::AttachOutputContext(KIRVOEncodeContext* context) {
    outputContext = context;
    outputFile = nullptr;
}

uint32_t KIRVOEncodeContext::WriteNextData(const void* data, uint32_t count) {
    if (outputFile) {
        size_t put = outputFile->Write(data, count);
        return put > count ? count : static_cast<uint32_t>(put);
    }
    if (outputContext) return outputContext->EncodeSymbols(data, count);
    platform::TraceOutput(platform::SystemText("警告：WriteNextData 関数がオーバーライドされていません。\n"));
    return 0;
}

// The buffer is emptied as soon as it fills, so there is room for a whole word on every entry. The
// count is reset before the sink is called, so a refused write drops those bytes and the next word
// still lands inside the buffer.
ResultCode KIRVOEncodeContext::StoreWord(uint32_t word) {
    if (bufferCapacity == 0) return 1;
    uint8_t* p = buffer + bytesInBuffer;
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
    bytesInBuffer += 4;
    if (bytesInBuffer < bufferCapacity) return 0;
    uint32_t full = bytesInBuffer;
    bytesInBuffer = 0;
    return WriteNextData(buffer, full) < full ? 1 : 0;
}

ResultCode KIRVOEncodeContext::WriteBits(uint32_t value, uint32_t count) {
    if (count == 0) return 0;
    if (count > 32) count = 32;
    uint64_t bits = uint64_t(value) >> (32 - count);
    // At most 31 held bits plus 32 new ones fit in 64. With 30 held and 5 added the total is 35:
    // the upper 32 go out as a word and the low 3 stay in the accumulator.
    uint64_t held = (uint64_t(accumulator) << count) | bits;
    uint32_t total = bitCount + count;
    if (total < 32) {
        accumulator = static_cast<uint32_t>(held);
        bitCount = total;
        return 0;
    }
    bitCount = total - 32;
    accumulator = static_cast<uint32_t>(held & ((uint64_t(1) << bitCount) - 1));
    return StoreWord(static_cast<uint32_t>(held >> bitCount));
}

ResultCode KIRVOEncodeContext::WriteBitRun(uint32_t bit, uint32_t count) {
    ResultCode failed = 0;
    // All ones, because WriteBits takes its bits from the top of the value. A failed piece does
    // not stop the run; it only shows in the result.
    uint32_t word = bit ? 0xFFFFFFFFu : 0;
    while (count) {
        uint32_t piece = count < 16 ? count : 16;
        failed |= WriteBits(word, piece);
        count -= piece;
    }
    return failed ? 1 : 0;
}

// An empty buffer still results in a sink call with 0 bytes, which counts as success. An attached
// output context only receives the bytes here; it has to be finished separately, after this one.
ResultCode KIRVOEncodeContext::FlushBits() {
    ResultCode failed = 0;
    if (bitCount) {
        uint32_t word = static_cast<uint32_t>(uint64_t(accumulator) << (32 - bitCount));
        bitCount = 0;
        accumulator = 0;
        failed = StoreWord(word);
    }
    uint32_t held = bytesInBuffer;
    bytesInBuffer = 0;
    if (bufferCapacity == 0 || WriteNextData(buffer, held) < held) failed = 1;
    return failed ? 1 : 0;
}

uint32_t KIRVOEncodeContext::EncodeSymbols(const void* data, uint32_t count) {
    // Taking 0 bytes looks like a refusing sink to a context that writes into this one, so its
    // write fails.
    if (!symbolEncoder) return 0;
    return (this->*symbolEncoder)(data, count);
}

ResultCode KIRVOEncodeContext::FinishSymbols() {
    if (!symbolFinisher) return 1;
    return (this->*symbolFinisher)();
}
