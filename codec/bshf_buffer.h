#pragma once
// The block scrambler of archive entries: the stream is cut into 32-byte blocks and the
// 256 bits of each block are permuted by a walk driven by a key. The key runs on from
// block to block, so blocks are unscrambled in order from the start of the stream.
#include <cstdint>

#include "stdlib/estring.h"
#include "stdlib/vra_object.h"

constexpr uint32_t BSHF_BLOCK_SIZE = 32;
constexpr uint32_t BSHF_MIN_KEY_LENGTH = 32;

// The key material used when no password is given: the one-character default key and the
// character appended to a short key before it is lengthened. Both sides of a stream must
// use the same values; the defaults are those every stored archive was written with.
struct BshfKeySettings {
    uint8_t defaultKey = 0x5A;
    uint8_t fillCharacter = 0xA5;
};

// Process-wide key settings (read at every key set-up).
BshfKeySettings GetBshfKeySettings();
void SetBshfKeySettings(const BshfKeySettings& settings);

class VEQBshfBuffer : public VRAObject {
    VRA_DECLARE_CLASS(VEQBshfBuffer, VRAObject)

  public:
    VEQBshfBuffer() = default;
    ~VEQBshfBuffer() override = default;

    // Builds the key from the password (null or empty: the default key; shorter than 32
    // characters: lengthened to 32) and sets the key index to 0. 1 when the key cannot
    // be stored.
    ResultCode SetKey(const char* password);
    // Scrambles inputBlock into outputBlock, or unscrambles it; both advance the key index.
    void EncodeBlock();
    void DecodeBlock();

    const EString& GetKey() const { return key; }
    uint32_t GetKeyIndex() const { return keyIndex; }

    uint8_t outputBlock[BSHF_BLOCK_SIZE] = {};
    uint8_t inputBlock[BSHF_BLOCK_SIZE] = {};

  private:
    // The bit position taken by each bit number of the block, from the key at the index.
    void WalkBlock(uint8_t positions[256]);

    // An EString that takes any byte, NUL included (a lengthened key may hold 0).
    class KeyText : public EString {
      public:
        bool Assign(const char* bytes, uint32_t count) { return AssignText(bytes, count); }
    };

    KeyText key;
    uint32_t keyIndex = 0;
    uint8_t takenBits[BSHF_BLOCK_SIZE] = {};
};
