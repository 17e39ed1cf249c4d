#pragma once
// VEQ sound files for the tests of the players over them: written from a test signal in blocks
// of given sizes, and decoded record by record with a decoder of their own, as a straight
// reference for what a player gives.
#include <cstdint>
#include <functional>
#include <vector>

#include "codec/veq_file.h"
#include "codec/wuz_encoder.h"

// Writes a sound file of blocks of the given sizes in frames from interleaved 16-bit samples;
// an 8-bit file takes their high bytes as unsigned samples. A description, when given, becomes
// the header's description record. Every call's result is checked.
std::vector<uint8_t> WriteWuzSoundFile(const SoundInfoHeader& info, const SoundEncoderParameters& parameters,
                                       uint32_t keyInterval, const std::vector<int16_t>& signal,
                                       const std::vector<uint32_t>& sizes,
                                       const std::vector<uint8_t>& description = {});

// Decodes the "SoundStm" records of a sound file one by one with a decoder of its own, giving
// each block's header and PCM to `block`. The file's sound record and the bytes of one frame go
// to info and align.
void DecodeWuzSoundRecords(const std::vector<uint8_t>& bytes, SoundInfoHeader* info, uint32_t* align,
                           const std::function<void(const SoundBlockHeader&, std::vector<uint8_t>)>& block);
