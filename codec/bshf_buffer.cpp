// The block scrambler and the scrambling symbol coders of the contexts.
#include "codec/bshf_buffer.h"

#include <atomic>
#include <cstring>

#include "codec/kirvo_context.h"

namespace {

// Permutes the bits of 32-byte blocks along a key-driven walk and passes the contexts' byte
// streams through it. SetKey turns a password into key bytes, WalkBlock lists the 256 bit
// positions for one block, and EncodeBlock and DecodeBlock apply that list in opposite directions.
// Each walk moves keyIndex on, so both sides must process the blocks in the same order from the
// same start. The contexts move bytes between the scrambler's blocks and their own byte buffer.
// Both key settings sit in one atomic word, so a reader gets a matching pair.
std::atomic<uint32_t> keySettings{(uint32_t(BshfKeySettings{}.defaultKey) << 8) | BshfKeySettings{}.fillCharacter};

// Bit numbers run from the top bit of byte 0: bit 10 is mask 0x20 of byte 1.
bool BitAt(const uint8_t* block, uint32_t bit) { return (block[bit >> 3] >> (7 - (bit & 7))) & 1; }
void SetBit(uint8_t* block, uint32_t bit) { block[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7)); }

}  // namespace

BshfKeySettings GetBshfKeySettings() {
    uint32_t packed = keySettings.load(std::memory_order_relaxed);
    BshfKeySettings settings;
    settings.defaultKey = static_cast<uint8_t>(packed >> 8);
    settings.fillCharacter = static_cast<uint8_t>(packed);
    return settings;
}

void SetBshfKeySettings(const BshfKeySettings& settings) {
    keySettings.store((uint32_t(settings.defaultKey) << 8) | settings.fillCharacter, std::memory_order_relaxed);
}

void BshfBufferRelease::operator()(VEQBshfBuffer* scrambler) const { delete scrambler; }

ResultCode VEQBshfBuffer::SetKey(const char* password) {
    keyIndex = 0;
    BshfKeySettings settings = GetBshfKeySettings();
    size_t length = password ? std::strlen(password) : 0;
    KeyText& text = key;
    // The password counts up to its first NUL; from 32 characters on it becomes the key unchanged,
    // at its full length.
    if (length >= BSHF_MIN_KEY_LENGTH) return text.Assign(password, static_cast<uint32_t>(length)) ? 0 : 1;

    char built[BSHF_MIN_KEY_LENGTH];
    uint32_t n = 0;
    if (length == 0) {
        built[n++] = static_cast<char>(settings.defaultKey);
    } else {
        std::memcpy(built, password, length);
        n = static_cast<uint32_t>(length);
    }
    // The fill character belongs to the repeated part, so n counts it; a 31-character password is
    // complete with it.
    built[n++] = static_cast<char>(settings.fillCharacter);
    for (uint32_t i = n; i < BSHF_MIN_KEY_LENGTH; ++i) {
        // A running sum modulo 256 over the repeated start: 0x5A, 0xA5 go on with 0xFF (0xA5 +
        // 0x5A), then 0xA4 (0xFF + 0xA5).
        built[i] = static_cast<char>(static_cast<uint8_t>(built[i - 1]) + static_cast<uint8_t>(built[i % n]));
    }
    return text.Assign(built, BSHF_MIN_KEY_LENGTH) ? 0 : 1;
}

// Adds key bytes to a position modulo 256 and moves off bits already taken, so the 256 results
// form a permutation. The search for a free bit ends: it starts in a byte that has one, and
// leaving a byte's last bit (7 goes to 16) skips one byte, so 16 such moves lead back to bit 0 of
// the starting byte.
void VEQBshfBuffer::WalkBlock(uint8_t positions[256]) {
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key.GetText());
    const uint32_t length = key.GetLength();
    std::memset(takenBits, 0, sizeof takenBits);
    if (length == 0) {
        // No key was set up: the identity.
        for (uint32_t i = 0; i < 256; ++i) positions[i] = static_cast<uint8_t>(i);
        return;
    }
    const uint32_t start = keyIndex < length ? keyIndex : 0;
    // The next block starts its walk one key byte later, wrapping at the key's end.
    keyIndex = start + 1 == length ? 0 : start + 1;
    uint32_t at = start;
    uint8_t a = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        a = static_cast<uint8_t>(a + k[at]);
        if (++at == length) at = 0;
        while (takenBits[a >> 3] == 0xFF) a = static_cast<uint8_t>(a + 8);
        // Within the byte upwards; past its last bit, on to the byte after the next one.
        while (BitAt(takenBits, a)) a = static_cast<uint8_t>((a & 7) == 7 ? a + 9 : a + 1);
        SetBit(takenBits, a);
        positions[i] = a;
    }
}

// Output bit i is input bit positions[i]. If positions[0] is 90, input bit 90 becomes output bit
// 0, and DecodeBlock puts it back at 90.
void VEQBshfBuffer::EncodeBlock() {
    uint8_t positions[256];
    WalkBlock(positions);
    // SetBit only turns bits on, so the block has to start clear.
    std::memset(outputBlock, 0, sizeof outputBlock);
    for (uint32_t i = 0; i < 256; ++i) {
        if (BitAt(inputBlock, positions[i])) SetBit(outputBlock, i);
    }
}

void VEQBshfBuffer::DecodeBlock() {
    uint8_t positions[256];
    WalkBlock(positions);
    std::memset(outputBlock, 0, sizeof outputBlock);
    for (uint32_t i = 0; i < 256; ++i) {
        if (BitAt(inputBlock, i)) SetBit(outputBlock, positions[i]);
    }
}

// ---------------------------------------------------------------------------------------
// Encoding

ResultCode KIRVOEncodeContext::UseScrambler(const char* password) {
    if (!scrambler) scrambler.reset(new VEQBshfBuffer());
    scramblerCount = 0;
    if (scrambler->SetKey(password) != 0) {
        symbolEncoder = nullptr;
        symbolFinisher = nullptr;
        return 1;
    }
    symbolEncoder = &KIRVOEncodeContext::ScrambleBytes;
    symbolFinisher = &KIRVOEncodeContext::FinishScramble;
    return 0;
}

uint32_t KIRVOEncodeContext::ScrambleBytes(const void* data, uint32_t count) {
    // With a capacity of 0 there would never be room, and the copy loop below would not advance.
    if (!scrambler || bufferCapacity == 0) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i) {
        scrambler->inputBlock[scramblerCount++] = src[i];
        if (scramblerCount < BSHF_BLOCK_SIZE) continue;
        scramblerCount = 0;
        scrambler->EncodeBlock();
        // Into the byte buffer, handing it on whenever it is full.
        uint32_t done = 0;
        while (done < BSHF_BLOCK_SIZE) {
            uint32_t room = bufferCapacity - bytesInBuffer;
            uint32_t n = BSHF_BLOCK_SIZE - done < room ? BSHF_BLOCK_SIZE - done : room;
            std::memcpy(buffer + bytesInBuffer, scrambler->outputBlock + done, n);
            bytesInBuffer += n;
            done += n;
            if (bytesInBuffer < bufferCapacity) continue;
            uint32_t full = bytesInBuffer;
            bytesInBuffer = 0;
            // A short write returns the index of the byte that completed the block, which is below
            // count and so tells the caller of the failure.
            if (WriteNextData(buffer, full) < full) return i;
        }
    }
    return count;
}

ResultCode KIRVOEncodeContext::FinishScramble() {
    if (!scrambler) return 1;
    ResultCode failed = 0;
    if (scramblerCount) {
        static const uint8_t zeros[BSHF_BLOCK_SIZE] = {};
        uint32_t fill = BSHF_BLOCK_SIZE - scramblerCount;
        // Zeros complete the last block, since only whole blocks are scrambled: 40 bytes become
        // 64. The decoder returns the padding as data, so its caller has to know the real length.
        if (ScrambleBytes(zeros, fill) < fill) failed = 1;
    }
    scramblerCount = 0;
    // The flush runs even after failed padding; either failure gives 1.
    if (FlushBits() != 0) failed = 1;
    return failed;
}

// ---------------------------------------------------------------------------------------
// Decoding

ResultCode KIRVODecodeContext::UseScrambler(const char* password) {
    if (!scrambler) scrambler.reset(new VEQBshfBuffer());
    // A position at the block's end means nothing is left to hand out, so the first request reads
    // a block.
    scramblerPosition = BSHF_BLOCK_SIZE;
    if (scrambler->SetKey(password) != 0) {
        symbolDecoder = nullptr;
        return 1;
    }
    symbolDecoder = &KIRVODecodeContext::DescrambleBytes;
    return 0;
}

uint32_t KIRVODecodeContext::DescrambleBytes(void* data, uint32_t count) {
    if (!scrambler) {
        streamError = 1;
        return 0;
    }
    uint8_t* dst = static_cast<uint8_t*>(data);
    uint32_t produced = 0;
    while (produced < count) {
        if (scramblerPosition >= BSHF_BLOCK_SIZE) {
            // The next block straight from the byte buffer, as the source delivers it.
            uint32_t got = 0;
            while (got < BSHF_BLOCK_SIZE) {
                if (readPosition >= bytesAvailable) {
                    readPosition = 0;
                    bytesAvailable = ReadNextData(buffer, bufferCapacity);
                    if (bytesAvailable > bufferCapacity) bytesAvailable = bufferCapacity;
                    if (bytesAvailable == 0) {
                        endOfData = 1;
                        // A block cut short by the end of the data is dropped undecoded; the
                        // caller gets the bytes of the whole blocks before it.
                        return produced;
                    }
                }
                uint32_t n = bytesAvailable - readPosition;
                if (n > BSHF_BLOCK_SIZE - got) n = BSHF_BLOCK_SIZE - got;
                std::memcpy(scrambler->inputBlock + got, buffer + readPosition, n);
                readPosition += n;
                got += n;
            }
            scrambler->DecodeBlock();
            scramblerPosition = 0;
        }
        // What the request leaves of the block stays in outputBlock for the next call.
        uint32_t n = BSHF_BLOCK_SIZE - scramblerPosition;
        if (n > count - produced) n = count - produced;
        std::memcpy(dst + produced, scrambler->outputBlock + scramblerPosition, n);
        scramblerPosition += n;
        produced += n;
    }
    return produced;
}
