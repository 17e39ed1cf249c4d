#pragma once
// Bit-stream contexts of the codecs. Every coded stream (image frames, sound blocks,
// compressed and scrambled archive entries) is read through a KIRVODecodeContext and
// written through a KIRVOEncodeContext. A context owns a byte buffer filled from (or
// emptied into) its source or sink, a 32-bit bit register, and one current symbol coder
// that the user selects with a Use operation: gamma run-length codes, adaptive Huffman
// codes, adaptive arithmetic codes (and, built on these, the context-model coder and
// the block scrambler).
//
// Stream format: 32-bit words stored high byte first, bits taken from the most
// significant bit of each word downwards; the encoder completes the last word with
// zero bits, and a source whose length is not a multiple of 4 reads as if zero bytes
// followed.
//
// The source of a decode context is a file object or another decode context (whose
// decoded output it reads); the sink of an encode context is a file object or another
// encode context (into whose current symbol encoder it writes). A derived class may
// also override ReadNextData / WriteNextData to read from or collect into memory.
// Neither source nor sink is owned.
//
// Rules of the coders that both sides keep (they fix the stream format):
// - The arithmetic coder's pending count returns to 0 from -1 as well when the first
//   decided 0 bit leaves its window, so that no decided bit is ever dropped (the first
//   16 bits of every finished arithmetic stream are the zero bits of the start window).
// - A frequency model halves its counts as soon as its total is 8192 or more (appended
//   symbols may carry the total past 8192 without a count).
// - The arithmetic decoder reads a new word only when renormalisation needs bits, so a
//   valid stream that ends exactly on a word boundary decodes to its last symbol.
// - Gamma run-length coding of 0 bytes writes nothing, not even the flag bit; on the
//   decoding side StartGammaRuns only marks the flag as due, and the first call that
//   asks for bytes reads it.
// - An escape decoded where the encoder never writes one (the arithmetic byte coder's
//   byte and run models, the word coder's escaped bytes and run model), a gamma code of
//   31 or more pairs, and a coder used before one is selected are stream errors: the
//   decoders stop with a short count and HasStreamError() tells it.
//
// Memory that a decode context cannot have (its buffer, a coder's trees, models or state)
// throws std::bad_alloc, so that it is never taken for damaged or missing data.
#include <cstdint>
#include <memory>

#include "stdlib/vra_object.h"

class VRAFileObject;
struct AdaptiveHuffmanTree;
struct HuffmanTreeSet;
struct FrequencyModel;
struct ArithmeticModelSet;
struct ContextModelState;
class VEQBshfBuffer;

// Release the context-model state and the scrambler that a context creates on first use.
struct ContextModelStateRelease {
    void operator()(ContextModelState* state) const;
};
struct BshfBufferRelease {
    void operator()(VEQBshfBuffer* scrambler) const;
};

// Result of DecodeHuffmanSymbol / DecodeHuffmanLength when the data ended.
constexpr uint32_t HUFFMAN_END_OF_DATA = 0x7FFFFFFF;

class KIRVODecodeContext : public VRAObject {
    VRA_DECLARE_CLASS(KIRVODecodeContext, VRAObject)

  public:
    using SymbolDecoder = uint32_t (KIRVODecodeContext::*)(void* buffer, uint32_t count);

    // bufferSize is rounded up to a multiple of 4 (at least 4); std::bad_alloc when the buffer
    // cannot be had.
    explicit KIRVODecodeContext(uint32_t bufferSize);
    ~KIRVODecodeContext() override;
    KIRVODecodeContext(const KIRVODecodeContext&) = delete;
    KIRVODecodeContext& operator=(const KIRVODecodeContext&) = delete;

    // Set the source, detaching the other kind; both flags start clear.
    void AttachInputFile(VRAFileObject* file);
    void AttachInputContext(KIRVODecodeContext* context);

    // Fills buffer with up to count bytes of the source; returns the bytes delivered.
    virtual uint32_t ReadNextData(void* buffer, uint32_t count);

    // Empties the bit register and the buffer so that the next read refills from the
    // source (a new record was attached). Clears the end-of-data and stream-error flags.
    void DiscardBuffer();

    // 0 for a 0 bit, -1 for a 1 bit, 1 at the end of the data.
    int32_t ReadBit();
    // count 1 to 32 bits, first bit most significant, in the low end; 0 at the end.
    uint32_t ReadBits(uint32_t count);
    // v >= 1, or -1 at the end of the data or for a code of 31 or more pairs.
    int32_t ReadGammaCode();
    // Makes sure the register holds bits: 0, or 1 at the end of the data.
    int32_t LoadNextWord();

    // Set when a read needed bits and the source had none left.
    bool IsEndOfData() const { return endOfData != 0; }
    // Set when a decoder met a construct that no encoder writes.
    bool HasStreamError() const { return streamError != 0; }

    // Calls the current symbol decoder; returns the count produced.
    uint32_t DecodeSymbols(void* buffer, uint32_t count);

    // Gamma run-length bytes. StartGammaRuns before decoding what one encoder call wrote;
    // its flag bit is read by the first call that asks for bytes.
    void UseGammaDecoder();
    void StartGammaRuns();
    uint32_t DecodeGammaRunBytes(void* buffer, uint32_t count);

    // Adaptive Huffman codes. UseHuffmanDecoder resets the byte coder's trees (all 257 with
    // multiTree, else trees 0 and 256) and selects the byte coder: 0, or std::bad_alloc when
    // the trees cannot be allocated. A symbol is 0 to 255, a length 1 or more;
    // HUFFMAN_END_OF_DATA when the data ended (or, for a length, a value no encoder writes).
    ResultCode UseHuffmanDecoder(int multiTree);
    uint32_t DecodeHuffmanSymbol(AdaptiveHuffmanTree* tree);
    uint32_t DecodeHuffmanLength(AdaptiveHuffmanTree* tree);
    uint32_t DecodeHuffmanBytes(void* buffer, uint32_t count);
    // The tree set of the byte coder (null before the first UseHuffmanDecoder).
    HuffmanTreeSet* GetHuffmanTrees() const { return huffmanTrees; }

    // Adaptive arithmetic codes. UseArithmeticDecoder resets the models and reads the start
    // of the code: 0, or std::bad_alloc when the models cannot be allocated.
    // StartArithmeticCode reads a new start and keeps the models. After a failed index (data
    // ended while renormalisation needed bits, a code outside the model) every index fails
    // until the code starts again.
    ResultCode UseArithmeticDecoder();
    void StartArithmeticCode();
    // The entry index (not yet counted), or -1.
    int32_t DecodeArithmeticIndex(FrequencyModel* model);
    // The entry's symbol, counted; -1 for a failure and for the escape alike (tell them
    // apart with DecodeArithmeticIndex).
    int32_t DecodeArithmeticSymbol(FrequencyModel* model);
    uint32_t DecodeArithmeticBytes(void* buffer, uint32_t count);
    uint32_t DecodeArithmeticWords(int16_t* buffer, uint32_t count);
    // The models of the byte and word coders (null before the first UseArithmeticDecoder).
    ArithmeticModelSet* GetArithmeticModels() const { return arithmeticModels; }

    // Context-model bytes (the archive's compression): creates or resets the model tree,
    // window and occurrence rings, reads the start of the arithmetic code and selects
    // DecodeContextModelBytes: 0, or std::bad_alloc when the state cannot be allocated. The
    // stream has no end marker: the caller asks for exactly the bytes it knows were coded. 0
    // bytes once the stream ended or failed.
    ResultCode UseContextModelDecoder();
    uint32_t DecodeContextModelBytes(void* buffer, uint32_t count);

    // Block scrambler: whole 32-byte blocks read straight from the byte buffer, bypassing
    // the bit register. A null or empty password takes the default key.
    ResultCode UseScrambler(const char* password);
    uint32_t DescrambleBytes(void* buffer, uint32_t count);

  protected:
    std::unique_ptr<ContextModelState, ContextModelStateRelease> contextModel;
    std::unique_ptr<VEQBshfBuffer, BshfBufferRelease> scrambler;
    // Read position in the scrambler's output block; 32 when it is used up.
    uint32_t scramblerPosition = 32;

  protected:
    // Loads the next word into the empty register: true, or false at the end of the data.
    bool RefillRegister();
    // Takes count (0 to 32) bits into *bits; false when the data ends first.
    bool TakeBits(uint32_t count, uint32_t* bits);
    // One bit as 0 or 1, or -1 at the end of the data.
    int TakeBit() {
        if (bitsLeft == 0 && !RefillRegister()) return -1;
        int bit = static_cast<int>(bitRegister >> 31);
        bitRegister <<= 1;
        --bitsLeft;
        return bit;
    }
    template <bool kStream>
    uint32_t DecodeGammaRuns(uint8_t* dst, uint32_t count);
    uint32_t DecodeHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t* code);
    void CountHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t node);
    bool ReadArithmeticStart();

    // Bit register: the next bit in its top position.
    uint32_t bitsLeft = 0;
    uint32_t bitRegister = 0;
    // Byte buffer: capacity is a multiple of 4, bytesAvailable too after a refill.
    uint32_t bufferCapacity = 0;
    uint32_t bytesAvailable = 0;
    uint8_t* buffer = nullptr;
    uint32_t readPosition = 0;
    // The source (at most one).
    VRAFileObject* inputFile = nullptr;
    KIRVODecodeContext* inputContext = nullptr;
    SymbolDecoder symbolDecoder = nullptr;
    uint8_t endOfData = 0;
    uint8_t streamError = 0;

    // Gamma runs: kind 0 zero run, -1 non-zero run; the count left in the current run;
    // the flag bit of the next run sequence still to be read.
    int32_t gammaRunKind = 0;
    uint32_t gammaRunCount = 0;
    uint8_t gammaFlagDue = 0;

    // Huffman byte coder.
    HuffmanTreeSet* huffmanTrees = nullptr;
    int huffmanMultiTree = 0;
    uint32_t huffmanCurrentTree = 0;
    uint32_t huffmanOwedZeros = 0;

    // Arithmetic coder: code (offset of the stream value from the interval's low end),
    // range, zeros owed from a run, the models and the current model.
    uint32_t arithmeticCode = 0;
    uint32_t arithmeticRange = 0xFFFF;
    uint32_t arithmeticOwedZeros = 0;
    ArithmeticModelSet* arithmeticModels = nullptr;
    FrequencyModel* arithmeticCurrentModel = nullptr;
    uint8_t arithmeticFailed = 0;
};

class KIRVOEncodeContext : public VRAObject {
    VRA_DECLARE_CLASS(KIRVOEncodeContext, VRAObject)

  public:
    using SymbolEncoder = uint32_t (KIRVOEncodeContext::*)(const void* data, uint32_t count);
    using SymbolFinisher = ResultCode (KIRVOEncodeContext::*)();

    // bufferSize is rounded up to a multiple of 4 (at least 4).
    explicit KIRVOEncodeContext(uint32_t bufferSize);
    ~KIRVOEncodeContext() override;
    KIRVOEncodeContext(const KIRVOEncodeContext&) = delete;
    KIRVOEncodeContext& operator=(const KIRVOEncodeContext&) = delete;

    void AttachOutputFile(VRAFileObject* file);
    void AttachOutputContext(KIRVOEncodeContext* context);

    // Hands count bytes to the sink; returns the bytes accepted.
    virtual uint32_t WriteNextData(const void* data, uint32_t count);

    // Appends the count (1 to 32) most significant bits of value: 0, or 1 when the sink
    // accepted fewer bytes than given.
    ResultCode WriteBits(uint32_t value, uint32_t count);
    // Completes a partial word with zero bits and passes the whole buffer to the sink.
    ResultCode FlushBits();
    // v from 1 to 0x7FFFFFFF: 0, or 1 (sink failure or v out of range).
    ResultCode WriteGammaCode(uint32_t v);
    static uint32_t GammaCodeLength(uint32_t v);
    static uint64_t EstimateGammaRunBits(const void* data, uint32_t count);

    // Call the current encoder (returns the count taken) and finisher (0 or 1).
    uint32_t EncodeSymbols(const void* data, uint32_t count);
    ResultCode FinishSymbols();

    // Gamma run-length bytes (signed bytes).
    void UseGammaEncoder();
    uint32_t EncodeGammaRunBytes(const void* data, uint32_t count);

    // Adaptive Huffman codes: a value 0 to 255, a length 1 to HUFFMAN_MAX_LENGTH; 0, or 1
    // (sink failure or value out of range).
    ResultCode UseHuffmanEncoder(int multiTree);
    ResultCode EncodeHuffmanSymbol(AdaptiveHuffmanTree* tree, uint32_t value);
    ResultCode EncodeHuffmanLength(AdaptiveHuffmanTree* tree, uint32_t value);
    uint32_t EncodeHuffmanBytes(const void* data, uint32_t count);
    HuffmanTreeSet* GetHuffmanTrees() const { return huffmanTrees; }

    // Adaptive arithmetic codes. UseArithmeticEncoder resets the models, starts a code and
    // selects the byte coder (1 when the models cannot be allocated).
    ResultCode UseArithmeticEncoder();
    // Starts a new code (low 0, range 0xFFFF, empty window, pending count -1) and keeps
    // the models; used for every sound block that is not a key block.
    void StartArithmeticCode();
    // Codes a symbol the model holds (1 when it lacks it), or an entry given with the sum
    // of the counts before it; the entry is counted. 0, or 1 when the sink failed.
    ResultCode EncodeArithmeticSymbol(FrequencyModel* model, int32_t symbol);
    ResultCode EncodeArithmeticIndex(FrequencyModel* model, int32_t index, uint32_t cumulative);
    uint32_t EncodeArithmeticBytes(const void* data, uint32_t count);
    uint32_t EncodeArithmeticWords(const int16_t* values, uint32_t count);
    ResultCode FinishArithmeticCode();
    ArithmeticModelSet* GetArithmeticModels() const { return arithmeticModels; }

    // Context-model bytes: options CONTEXT_MODEL_SEARCH_MATCHES (the archive's choice) and
    // CONTEXT_MODEL_SEARCH_RUNS steer only which copies the encoder looks for. Creates or
    // resets the shared state, starts the arithmetic code and selects
    // EncodeContextModelBytes with FinishArithmeticCode as finisher; 1 when the state
    // cannot be allocated.
    ResultCode UseContextModelEncoder(uint32_t options);
    uint32_t EncodeContextModelBytes(const void* data, uint32_t count);

    // Block scrambler: bytes collected into 32-byte blocks, each scrambled into the byte
    // buffer; FinishScramble completes a started block with zero bytes and flushes.
    ResultCode UseScrambler(const char* password);
    uint32_t ScrambleBytes(const void* data, uint32_t count);
    ResultCode FinishScramble();

  protected:
    std::unique_ptr<ContextModelState, ContextModelStateRelease> contextModel;
    std::unique_ptr<VEQBshfBuffer, BshfBufferRelease> scrambler;
    // Bytes collected in the scrambler's input block.
    uint32_t scramblerCount = 0;

  protected:
    ResultCode StoreWord(uint32_t word);
    ResultCode WriteBitRun(uint32_t bit, uint32_t count);
    ResultCode WriteHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t node);
    void CountHuffmanLeaf(AdaptiveHuffmanTree* tree, uint32_t node);

    // Accumulator: bitCount held bits in its low end.
    uint32_t bitCount = 0;
    uint32_t accumulator = 0;
    uint32_t bufferCapacity = 0;
    uint32_t bytesInBuffer = 0;
    uint8_t* buffer = nullptr;
    VRAFileObject* outputFile = nullptr;
    KIRVOEncodeContext* outputContext = nullptr;
    SymbolEncoder symbolEncoder = nullptr;
    SymbolFinisher symbolFinisher = nullptr;

    // Huffman byte coder.
    HuffmanTreeSet* huffmanTrees = nullptr;
    int huffmanMultiTree = 0;
    uint32_t huffmanCurrentTree = 0;

    // Arithmetic coder: low (16 bits and a carry bit), range, the window of decided
    // bits not yet written (16 bits and an overflow bit), and the pending count (when
    // 0 or more, one decided 0 bit followed by that many 1 bits waits to be written).
    uint32_t arithmeticLow = 0;
    uint32_t arithmeticRange = 0xFFFF;
    uint32_t arithmeticWindow = 0;
    int32_t arithmeticPending = -1;
    ArithmeticModelSet* arithmeticModels = nullptr;
    FrequencyModel* arithmeticCurrentModel = nullptr;
};
