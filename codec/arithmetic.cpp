// Frequency models and the 16-bit arithmetic coder of the contexts, with its byte coder
// (each byte coded with the model of the previous byte, zero runs as one symbol) and
// word coder (16-bit values; those outside -128..127 escaped as two bytes).
#include "codec/arithmetic.h"

#include <emmintrin.h>

#include <cstring>
#include <new>

#include "codec/kirvo_context.h"
#include "codec/model_set_pool.h"
#include "stdlib/processor.h"

namespace {

constexpr uint32_t ARITHMETIC_START_RANGE = 0xFFFF;
constexpr uint32_t ARITHMETIC_HALF = 0x8000;
constexpr uint32_t ARITHMETIC_CARRY = 0x10000;
constexpr uint32_t ARITHMETIC_MASK = 0xFFFF;
// The longest zero run that one symbol of the zero-run model stands for.
constexpr uint32_t ARITHMETIC_MAX_RUN = 255;

uint32_t FurtherZeros(const uint8_t* src, uint32_t from, uint32_t count) {
    uint32_t n = 0;
    while (n < ARITHMETIC_MAX_RUN && from + n < count && src[from + n] == 0) ++n;
    return n;
}

uint32_t FurtherZeroWords(const int16_t* src, uint32_t from, uint32_t count) {
    uint32_t n = 0;
    while (n < ARITHMETIC_MAX_RUN && from + n < count && src[from + n] == 0) ++n;
    return n;
}

void ResetModel(FrequencyModel* model) {
    if (EnabledProcessorType & PROCESSOR_TYPE_SSE) {
        ResetFrequencyModelSSE(model);
    } else if (EnabledProcessorType & PROCESSOR_TYPE_MMX) {
        ResetFrequencyModelMMX(model);
    } else {
        ResetFrequencyModelPlain(model);
    }
}

ArithmeticModelSet* PrepareModelSet(ArithmeticModelSet* set) {
    if (!set) {
        // A model is reset before anything reads it.
        set = TakeArithmeticModelSet();
        if (!set) return nullptr;
    }
    for (uint32_t i = 0; i < ARITHMETIC_MODEL_COUNT; ++i) set->models[i] = &set->block[i];
    set->stale.MarkAll(ARITHMETIC_MODEL_COUNT);
    ResetModel(&set->lowByteModel);
    ResetModel(&set->highByteModel);
    ResetModel(&set->zeroRunModel);
    return set;
}

}  // namespace

FrequencyModel* UseArithmeticModel(ArithmeticModelSet* set, uint32_t index) {
    if (set->stale.Take(index)) ResetModel(&set->block[index]);
    return set->models[index];
}

// ---------------------------------------------------------------------------------------
// Frequency models

void ResetFrequencyModelPlain(FrequencyModel* model) {
    model->total = 257;
    model->entryCount = 257;
    std::memset(model->reserved, 0, sizeof(model->reserved));
    for (int32_t s = 0; s < 256; ++s) model->entries[s] = {1, static_cast<int16_t>(s)};
    model->entries[256] = {1, FREQUENCY_ESCAPE};
    for (uint32_t i = 257; i < FREQUENCY_MAX_ENTRIES; ++i) model->entries[i] = {0, 0};
    for (FrequencyLink& link : model->links) link = {0, -1};
}

void ResetFrequencyModelMMX(FrequencyModel* model) {
    // Two entries (count 1, symbol s) and (count 1, symbol s + 1) per 8-byte store.
    uint8_t* base = reinterpret_cast<uint8_t*>(model);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(base), _mm_set_epi32(0, 0, 257, 257));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(base + 8), _mm_setzero_si128());
    __m128i pair = _mm_set_epi16(0, 0, 0, 0, 1, 1, 0, 1);
    const __m128i step = _mm_set_epi16(0, 0, 0, 0, 2, 0, 2, 0);
    uint8_t* entries = reinterpret_cast<uint8_t*>(model->entries);
    for (uint32_t i = 0; i < 256; i += 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(entries + i * 4), pair);
        pair = _mm_add_epi16(pair, step);
    }
    // The escape, then the unused room.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(entries + 256 * 4), _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(entries + 258 * 4), _mm_setzero_si128());
    const __m128i link = _mm_set_epi16(0, 0, 0, 0, -1, 0, -1, 0);
    uint8_t* links = reinterpret_cast<uint8_t*>(model->links);
    for (uint32_t i = 0; i < FREQUENCY_LINK_SLOTS; i += 2)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(links + i * 4), link);
}

void ResetFrequencyModelSSE(FrequencyModel* model) {
    // Four entries (count 1, symbols s to s + 3) per 16-byte store.
    uint8_t* base = reinterpret_cast<uint8_t*>(model);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base), _mm_set_epi32(0, 0, 257, 257));
    __m128i four = _mm_set_epi16(3, 1, 2, 1, 1, 1, 0, 1);
    const __m128i step = _mm_set_epi16(4, 0, 4, 0, 4, 0, 4, 0);
    uint8_t* entries = reinterpret_cast<uint8_t*>(model->entries);
    for (uint32_t i = 0; i < 256; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i * 4), four);
        four = _mm_add_epi16(four, step);
    }
    // The escape, then the unused room.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + 256 * 4), _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, 1));
    const __m128i link = _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    uint8_t* links = reinterpret_cast<uint8_t*>(model->links);
    for (uint32_t i = 0; i < FREQUENCY_LINK_SLOTS; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(links + i * 4), link);
}

void FrequencyModel::Reset() { ResetModel(this); }

int32_t FrequencyModel::FindEntry(int32_t symbol) const {
    for (uint32_t i = 0; i < entryCount; ++i) {
        if (entries[i].symbol == symbol) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t FrequencyModel::CountEntry(int32_t index) {
    FrequencyEntry counted = entries[index];
    ++counted.count;
    // The entry moves up past the lighter entries above it; equal counts stay above. The counts
    // descend, so the lighter ones are the last entries before it: found by halving, moved in one
    // go (in a young model the entry passes up to 256 entries of count 1).
    if (index > 0 && entries[index - 1].count < counted.count) {
        // Halving with a conditional move rather than a branch: which half holds the place is
        // as good as random.
        uint32_t low = 0, length = uint32_t(index);
        while (length > 1) {
            const uint32_t half = length / 2;
            low = entries[low + half - 1].count < counted.count ? low : low + half;
            length -= half;
        }
        if (entries[low].count >= counted.count) ++low;
        std::memmove(&entries[low + 1], &entries[low], size_t(uint32_t(index) - low) * sizeof(FrequencyEntry));
        index = int32_t(low);
    }
    entries[index] = counted;
    if (++total >= FREQUENCY_HALVING_TOTAL) HalveCounts();
    return index;
}

void FrequencyModel::HalveCounts() {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < entryCount; ++i) {
        entries[i].count = static_cast<uint16_t>((entries[i].count + 1) / 2);
        sum += entries[i].count;
    }
    total = sum;
    for (FrequencyLink& link : links) link.count = static_cast<uint16_t>(link.count / 2);
}

int32_t FrequencyModel::AppendSymbol(int32_t symbol) {
    if (entryCount >= FREQUENCY_MAX_ENTRIES) return 1;
    entries[entryCount++] = {1, static_cast<int16_t>(symbol)};
    ++total;
    return 0;
}

uint32_t FrequencyModel::CodeLength(int32_t symbol) const {
    int32_t index = FindEntry(symbol);
    if (index < 0) return 32;
    uint64_t reach = entries[index].count;
    uint32_t doublings = 0;
    while (reach < total) {
        reach <<= 1;
        ++doublings;
    }
    return doublings;
}

// ---------------------------------------------------------------------------------------
// Encoding

ResultCode KIRVOEncodeContext::UseArithmeticEncoder() {
    ArithmeticModelSet* set = PrepareModelSet(arithmeticModels);
    if (!set) {
        symbolEncoder = nullptr;
        symbolFinisher = nullptr;
        return 1;
    }
    arithmeticModels = set;
    arithmeticCurrentModel = UseArithmeticModel(set, 0);
    StartArithmeticCode();
    symbolEncoder = &KIRVOEncodeContext::EncodeArithmeticBytes;
    symbolFinisher = &KIRVOEncodeContext::FinishArithmeticCode;
    return 0;
}

void KIRVOEncodeContext::StartArithmeticCode() {
    arithmeticLow = 0;
    arithmeticRange = ARITHMETIC_START_RANGE;
    arithmeticWindow = 0;
    arithmeticPending = -1;
}

ResultCode KIRVOEncodeContext::EncodeArithmeticIndex(FrequencyModel* model, int32_t index, uint32_t cumulative) {
    // Totals below 2^16 keep every product of a range and a count within 32 bits.
    if (index < 0 || uint32_t(index) >= model->entryCount || model->total == 0 || model->total > 0xFFFF) return 1;
    ResultCode failed = 0;
    uint32_t total = model->total;
    uint32_t range = arithmeticRange;
    arithmeticLow += static_cast<uint32_t>((cumulative * range + total - 1) / total);
    uint32_t newRange = static_cast<uint32_t>(model->entries[index].count * range / total);
    // A model whose total outweighs the range cannot be coded (never for models of this
    // coder, whose totals stay below the smallest range).
    if (newRange == 0) return 1;
    arithmeticRange = newRange;

    if (arithmeticLow & ARITHMETIC_CARRY) {
        // The carry runs into the window and, past it, into the pending 0 bit: "0 1...1"
        // becomes "1 0...0", of which the last 0 waits again.
        if (++arithmeticWindow & ARITHMETIC_CARRY) {
            int32_t pending = arithmeticPending;
            if (pending >= 0) {
                failed |= WriteBits(0x80000000u, 1);
                if (pending >= 1) {
                    failed |= WriteBitRun(0, static_cast<uint32_t>(pending - 1));
                    arithmeticPending = 0;
                } else {
                    arithmeticPending = -1;
                }
            }
            arithmeticWindow &= ARITHMETIC_MASK;
        }
        arithmeticLow &= ARITHMETIC_MASK;
    }

    while (arithmeticRange < ARITHMETIC_HALF) {
        arithmeticLow <<= 1;
        arithmeticRange <<= 1;
        arithmeticWindow = (arithmeticWindow << 1) | ((arithmeticLow >> 16) & 1);
        arithmeticLow &= ARITHMETIC_MASK;
        if (arithmeticWindow & ARITHMETIC_CARRY) {
            // A decided 1 joins the pending bits (a later carry may still flip it). With
            // nothing pending no carry can reach it any more.
            if (arithmeticPending >= 0) {
                ++arithmeticPending;
            } else {
                failed |= WriteBits(0x80000000u, 1);
            }
        } else {
            // A decided 0: what waited is final now, and this 0 waits in its place.
            if (arithmeticPending >= 0) {
                failed |= WriteBits(0, 1);
                failed |= WriteBitRun(1, static_cast<uint32_t>(arithmeticPending));
            }
            arithmeticPending = 0;
        }
        arithmeticWindow &= ARITHMETIC_MASK;
    }
    model->CountEntry(index);
    return failed ? 1 : 0;
}

ResultCode KIRVOEncodeContext::EncodeArithmeticSymbol(FrequencyModel* model, int32_t symbol) {
    int32_t index = model->FindEntry(symbol);
    if (index < 0) return 1;
    uint32_t cumulative = 0;
    for (int32_t i = 0; i < index; ++i) cumulative += model->entries[i].count;
    return EncodeArithmeticIndex(model, index, cumulative);
}

ResultCode KIRVOEncodeContext::FinishArithmeticCode() {
    ResultCode failed = 0;
    if (arithmeticPending >= 0) {
        failed |= WriteBits(0, 1);
        failed |= WriteBitRun(1, static_cast<uint32_t>(arithmeticPending));
    }
    failed |= WriteBits(arithmeticWindow << 16, 16);
    failed |= WriteBits(arithmeticLow << 16, 16);
    failed |= FlushBits();
    StartArithmeticCode();
    return failed ? 1 : 0;
}

uint32_t KIRVOEncodeContext::EncodeArithmeticBytes(const void* data, uint32_t count) {
    const uint8_t* src = static_cast<const uint8_t*>(data);
    if (!arithmeticModels) return 0;
    uint32_t i = 0;
    while (i < count) {
        uint8_t b = src[i];
        if (EncodeArithmeticSymbol(arithmeticCurrentModel, b)) return i;
        arithmeticCurrentModel = UseArithmeticModel(arithmeticModels, b);
        if (b != 0) {
            ++i;
            continue;
        }
        uint32_t run = FurtherZeros(src, i + 1, count);
        if (EncodeArithmeticSymbol(&arithmeticModels->zeroRunModel, static_cast<int32_t>(run))) return i;
        i += 1 + run;
    }
    return count;
}

uint32_t KIRVOEncodeContext::EncodeArithmeticWords(const int16_t* values, uint32_t count) {
    if (!arithmeticModels) return 0;
    uint32_t i = 0;
    while (i < count) {
        int32_t v = values[i];
        FrequencyModel* model = arithmeticCurrentModel;
        if (v >= -128 && v <= 127) {
            uint32_t symbol = static_cast<uint32_t>(v) & 0xFF;
            if (EncodeArithmeticSymbol(model, static_cast<int32_t>(symbol))) return i;
            arithmeticCurrentModel = UseArithmeticModel(arithmeticModels, symbol);
        } else {
            uint32_t bits = static_cast<uint16_t>(v);
            if (EncodeArithmeticSymbol(model, FREQUENCY_ESCAPE) ||
                EncodeArithmeticSymbol(&arithmeticModels->highByteModel, static_cast<int32_t>(bits >> 8)) ||
                EncodeArithmeticSymbol(&arithmeticModels->lowByteModel, static_cast<int32_t>(bits & 0xFF))) {
                return i;
            }
            arithmeticCurrentModel = UseArithmeticModel(arithmeticModels, 256);
        }
        if (v != 0) {
            ++i;
            continue;
        }
        uint32_t run = FurtherZeroWords(values, i + 1, count);
        if (EncodeArithmeticSymbol(&arithmeticModels->zeroRunModel, static_cast<int32_t>(run))) return i;
        i += 1 + run;
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// Decoding

bool KIRVODecodeContext::ReadArithmeticStart() {
    arithmeticRange = ARITHMETIC_START_RANGE;
    arithmeticOwedZeros = 0;
    uint32_t code;
    if (!TakeBits(32, &code)) {
        arithmeticCode = 0;
        arithmeticFailed = 1;
        return false;
    }
    arithmeticCode = code;
    arithmeticFailed = 0;
    return true;
}

ResultCode KIRVODecodeContext::UseArithmeticDecoder() {
    ArithmeticModelSet* set = PrepareModelSet(arithmeticModels);
    // Without its models the stream would read as damaged.
    if (!set) {
        symbolDecoder = nullptr;
        throw std::bad_alloc();
    }
    arithmeticModels = set;
    arithmeticCurrentModel = UseArithmeticModel(set, 0);
    ReadArithmeticStart();
    symbolDecoder = &KIRVODecodeContext::DecodeArithmeticBytes;
    return 0;
}

void KIRVODecodeContext::StartArithmeticCode() { ReadArithmeticStart(); }

int32_t KIRVODecodeContext::DecodeArithmeticIndex(FrequencyModel* model) {
    if (arithmeticFailed) return -1;
    uint32_t total = model->total;
    uint32_t range = arithmeticRange;
    uint32_t code = arithmeticCode;
    // A code at or above the range lies outside every entry; totals below 2^16 keep every
    // product within 32 bits.
    if (code >= range || total == 0 || total > 0xFFFF) {
        arithmeticFailed = 1;
        streamError = 1;
        return -1;
    }
    uint32_t target = code * total / range;
    uint32_t cumulative = 0;
    uint32_t index = 0;
    for (; index < model->entryCount; ++index) {
        uint32_t count = model->entries[index].count;
        if (count == 1) {
            // Counts descend and none is 0: from here on every entry counts one, so the target
            // is that many entries on (a young model is mostly such entries).
            index += target;
            cumulative += target;
            break;
        }
        if (target < count) break;
        target -= count;
        cumulative += count;
    }
    if (index >= model->entryCount) {
        arithmeticFailed = 1;
        streamError = 1;
        return -1;
    }
    uint32_t newRange = static_cast<uint32_t>(model->entries[index].count * range / total);
    uint32_t newCode = code - static_cast<uint32_t>((cumulative * range + total - 1) / total);
    if (newRange == 0) {
        arithmeticFailed = 1;
        streamError = 1;
        return -1;
    }
    // Renormalise: bits are read only when the range really needs them.
    uint32_t shift = static_cast<uint32_t>(__builtin_clz(newRange)) - 16;
    if (shift) {
        uint32_t bits;
        if (bitsLeft >= shift) {
            // 1 to 15 bits straight from the register.
            bits = bitRegister >> (32 - shift);
            bitRegister <<= shift;
            bitsLeft -= shift;
        } else if (!TakeBits(shift, &bits)) {
            arithmeticFailed = 1;
            return -1;
        }
        newRange <<= shift;
        newCode = (newCode << shift) | bits;
    }
    arithmeticRange = newRange;
    arithmeticCode = newCode;
    return static_cast<int32_t>(index);
}

int32_t KIRVODecodeContext::DecodeArithmeticSymbol(FrequencyModel* model) {
    int32_t index = DecodeArithmeticIndex(model);
    if (index < 0) return -1;
    int32_t symbol = model->entries[index].symbol;
    model->CountEntry(index);
    return symbol;
}

uint32_t KIRVODecodeContext::DecodeArithmeticBytes(void* data, uint32_t count) {
    uint8_t* dst = static_cast<uint8_t*>(data);
    if (!arithmeticModels) {
        streamError = 1;
        return 0;
    }
    uint32_t produced = arithmeticOwedZeros < count ? arithmeticOwedZeros : count;
    std::memset(dst, 0, produced);
    arithmeticOwedZeros -= produced;
    FrequencyModel* zeroRun = &arithmeticModels->zeroRunModel;
    while (produced < count) {
        // The byte coder never writes an escape: one is a failed decode.
        int32_t symbol = DecodeArithmeticSymbol(arithmeticCurrentModel);
        if (symbol < 0) break;
        dst[produced++] = static_cast<uint8_t>(symbol);
        arithmeticCurrentModel = UseArithmeticModel(arithmeticModels, symbol);
        if (symbol != 0) continue;
        int32_t run = DecodeArithmeticSymbol(zeroRun);
        if (run < 0) break;
        uint32_t room = count - produced;
        uint32_t now = uint32_t(run) < room ? uint32_t(run) : room;
        std::memset(dst + produced, 0, now);
        produced += now;
        arithmeticOwedZeros = uint32_t(run) - now;
    }
    if (produced < count && !arithmeticFailed) {
        arithmeticFailed = 1;
        streamError = 1;
    }
    return produced;
}

uint32_t KIRVODecodeContext::DecodeArithmeticWords(int16_t* values, uint32_t count) {
    if (!arithmeticModels) {
        streamError = 1;
        return 0;
    }
    uint32_t produced = arithmeticOwedZeros < count ? arithmeticOwedZeros : count;
    for (uint32_t i = 0; i < produced; ++i) values[i] = 0;
    arithmeticOwedZeros -= produced;
    FrequencyModel* zeroRun = &arithmeticModels->zeroRunModel;
    bool failed = false;
    while (produced < count) {
        int32_t index = DecodeArithmeticIndex(arithmeticCurrentModel);
        if (index < 0) break;
        int32_t symbol = arithmeticCurrentModel->entries[index].symbol;
        arithmeticCurrentModel->CountEntry(index);
        int16_t v;
        if (symbol == FREQUENCY_ESCAPE) {
            // The escaped bytes are plain bytes; an escape among them is a failed decode.
            int32_t high = DecodeArithmeticSymbol(&arithmeticModels->highByteModel);
            int32_t low = high < 0 ? -1 : DecodeArithmeticSymbol(&arithmeticModels->lowByteModel);
            if (low < 0) {
                failed = true;
                break;
            }
            v = static_cast<int16_t>(static_cast<uint16_t>((high << 8) | low));
            arithmeticCurrentModel = UseArithmeticModel(arithmeticModels, 256);
        } else {
            v = static_cast<int16_t>(static_cast<int8_t>(symbol));
            arithmeticCurrentModel = UseArithmeticModel(arithmeticModels, symbol);
        }
        values[produced++] = v;
        if (v != 0) continue;
        int32_t run = DecodeArithmeticSymbol(zeroRun);
        if (run < 0) {
            failed = true;
            break;
        }
        uint32_t room = count - produced;
        uint32_t now = uint32_t(run) < room ? uint32_t(run) : room;
        for (uint32_t i = 0; i < now; ++i) values[produced + i] = 0;
        produced += now;
        arithmeticOwedZeros = uint32_t(run) - now;
    }
    if (failed && !arithmeticFailed) {
        arithmeticFailed = 1;
        streamError = 1;
    }
    return produced;
}
