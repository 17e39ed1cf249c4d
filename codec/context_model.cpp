// The context-model byte coder: shared state rules, encoder and decoder.
#include "codec/context_model.h"

#include <cstring>
#include <new>

#include "codec/kirvo_context.h"
#include "stdlib/heap.h"

namespace {

// Per depth: the shift that turns the (depth + 1)-th most recent byte into a link slot,
// and the count a link slot must reach before a child model is made there.
constexpr uint32_t kSlotShift[CONTEXT_MODEL_MAX_DEPTH] = {1, 3, 4, 5};
constexpr uint32_t kGrowThreshold[CONTEXT_MODEL_MAX_DEPTH] = {1, 8, 16, 32};

constexpr uint32_t kNoCopy = 0xFFFFFFFFu;

uint32_t SlotAt(uint32_t recent, uint32_t depth) { return ((recent >> (8 * depth)) & 0xFF) >> kSlotShift[depth]; }

// The bits a symbol of the entry costs: the doublings that take its count to the total.
uint32_t EntryCost(const FrequencyModel* model, int32_t index) {
    uint32_t reach = model->entries[index].count;
    uint32_t doublings = 0;
    while (reach < model->total) {
        reach <<= 1;
        ++doublings;
    }
    return doublings;
}

ContextModelState* PrepareState(std::unique_ptr<ContextModelState, ContextModelStateRelease>& state, bool encoding) {
    if (!state) {
        void* block = vraHeapAllocate(nullptr, sizeof(ContextModelState), 0);
        if (!block) return nullptr;
        state.reset(static_cast<ContextModelState*>(block));
    }
    state->Reset(encoding);
    return state.get();
}

}  // namespace

void ContextModelStateRelease::operator()(ContextModelState* state) const { vraHeapFree(nullptr, state, 0); }

int32_t FindFrequencyEntry(const FrequencyModel* model, int32_t symbol, uint32_t* cumulative) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < model->entryCount; ++i) {
        if (model->entries[i].symbol == symbol) {
            *cumulative = sum;
            return static_cast<int32_t>(i);
        }
        sum += model->entries[i].count;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// Shared state

void ContextModelState::Reset(bool encoding) {
    history = 0;
    // The rings start with stamp 0: as old as a whole window, so the window decides.
    storedCount = CONTEXT_MODEL_WINDOW_SIZE;
    windowPosition = 0;
    std::memset(occurrenceNext, 0, sizeof occurrenceNext);
    poolUsed = 0;
    options = 0;
    pendingCopy = 0;
    copySource = -1;
    ended = 0;
    root.Reset();
    copyIndexModel.Reset();
    matchLengthModel.Reset();
    runLengthModel.Reset();
    std::memset(window, 0, sizeof window);
    std::memset(occurrences, 0, sizeof occurrences);
    if (encoding) {
        std::memset(occurrenceStamps, 0, sizeof occurrenceStamps);
        std::memset(followingBytes, 0, sizeof followingBytes);
    }
}

const FrequencyModel* ContextModelState::Lookup(uint32_t recent, uint32_t* depth) const {
    const FrequencyModel* model = &root;
    uint32_t d = 0;
    for (; d < CONTEXT_MODEL_MAX_DEPTH; ++d) {
        int32_t index = model->links[SlotAt(recent, d)].index;
        if (index < 0) break;
        model = &pool[index];
    }
    *depth = d;
    return model;
}

void ContextModelState::Grow(FrequencyModel* m, uint32_t depth, uint8_t b) {
    if (poolUsed >= CONTEXT_MODEL_POOL_SIZE || depth >= CONTEXT_MODEL_MAX_DEPTH) return;
    FrequencyLink& counted = m->links[b >> kSlotShift[depth]];
    if (counted.count < 0xFFFF) ++counted.count;
    if (counted.count < kGrowThreshold[depth]) return;

    // The new model hangs at the first missing link along the history that now begins
    // with b, and starts from m's statistics scaled down by 16.
    FrequencyModel* node = &root;
    for (uint32_t j = 0; j <= depth; ++j) {
        FrequencyLink& link = node->links[SlotAt(history, j)];
        if (link.index >= 0) {
            node = &pool[link.index];
            continue;
        }
        FrequencyModel* created = &pool[poolUsed];
        uint32_t entries = 0;
        uint32_t total = 0;
        for (uint32_t i = 0; i < m->entryCount; ++i) {
            uint32_t count = m->entries[i].count / 16u;
            if (count == 0 || m->entries[i].symbol == FREQUENCY_ESCAPE) continue;
            created->entries[entries++] = {static_cast<uint16_t>(count), m->entries[i].symbol};
            total += count;
        }
        created->entries[entries++] = {1, FREQUENCY_ESCAPE};
        created->total = total + 1;
        created->entryCount = entries;
        std::memset(created->reserved, 0, sizeof created->reserved);
        for (FrequencyLink& l : created->links) l = {0, -1};
        link.index = static_cast<int16_t>(poolUsed++);
        return;
    }
}

// ---------------------------------------------------------------------------------------
// Encoding

ResultCode KIRVOEncodeContext::UseContextModelEncoder(uint32_t options) {
    ContextModelState* state = PrepareState(contextModel, true);
    if (!state) {
        symbolEncoder = nullptr;
        symbolFinisher = nullptr;
        return 1;
    }
    state->options = options;
    StartArithmeticCode();
    symbolEncoder = &KIRVOEncodeContext::EncodeContextModelBytes;
    symbolFinisher = &KIRVOEncodeContext::FinishArithmeticCode;
    return 0;
}

uint32_t KIRVOEncodeContext::EncodeContextModelBytes(const void* data, uint32_t count) {
    ContextModelState* s = contextModel.get();
    if (!s) return 0;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    FrequencyModel* root = &s->root;
    uint32_t i = 0;
    while (i < count) {
        uint32_t depth;
        FrequencyModel* m = s->Lookup(&depth);
        const uint32_t remaining = count - i;
        const uint32_t limit = remaining < CONTEXT_MODEL_MAX_COPY ? remaining : CONTEXT_MODEL_MAX_COPY;
        const uint8_t f = s->LastByte();

        // Copy candidates: a run of the last byte, and the longest match after one of
        // the last occurrences of the last byte (the most recent among equals).
        uint32_t runLength = 0;
        uint32_t matchLength = 0;
        uint32_t matchIndex = 0;
        if (s->options & CONTEXT_MODEL_SEARCH_RUNS) {
            while (runLength < limit && src[i + runLength] == f) ++runLength;
        }
        if (s->options & CONTEXT_MODEL_SEARCH_MATCHES) {
            const uint8_t* next = src + i;
            const uint8_t ringNext = s->occurrenceNext[f];
            for (uint32_t k = 1; k <= CONTEXT_MODEL_MAX_COPY; ++k) {
                const uint8_t slot = static_cast<uint8_t>(ringNext - k);
                const uint16_t p = s->occurrences[f][slot];
                const uint16_t start = static_cast<uint16_t>(p + 1);
                // An occurrence younger than the window still holds f, and the byte after it
                // is the one stored next; older ones are read from the window.
                const uint32_t age = s->storedCount - s->occurrenceStamps[f][slot];
                uint8_t first;
                if (age < CONTEXT_MODEL_WINDOW_SIZE) {
                    if (age < 2) continue;  // the last byte stored: nothing follows it
                    first = s->followingBytes[f][slot];
                } else {
                    if (s->window[p] != f) break;
                    first = s->window[start];
                }
                // Candidates that cannot be longer than the best found are passed over
                // without comparing them; the choice is the one a full comparison makes.
                if (first != next[0]) continue;
                const uint32_t available = static_cast<uint16_t>(s->windowPosition - start);
                const uint32_t most = available < limit ? available : limit;
                if (most <= matchLength) continue;
                if (matchLength && s->window[static_cast<uint16_t>(start + matchLength)] != next[matchLength]) continue;
                uint32_t n = 0;
                while (n < most && s->window[static_cast<uint16_t>(start + n)] == next[n]) ++n;
                if (n > matchLength) {
                    matchLength = n;
                    matchIndex = k;
                    if (n == limit) break;  // nothing later can be longer
                }
            }
        }

        uint32_t copyIndex = 0;
        uint32_t copyLength = 0;
        if (matchLength >= 2 || runLength >= 2) {
            uint32_t escape = EntryCost(m, m->FindEntry(FREQUENCY_ESCAPE));
            if (m != root) escape += EntryCost(root, root->FindEntry(FREQUENCY_ESCAPE));
            uint32_t matchCost = kNoCopy;
            uint32_t runCost = kNoCopy;
            if (matchLength >= 2) {
                matchCost = s->copyIndexModel.CodeLength(static_cast<int32_t>(matchIndex)) +
                            s->matchLengthModel.CodeLength(static_cast<int32_t>(matchLength)) + escape;
            }
            if (runLength >= 2) {
                runCost = s->copyIndexModel.CodeLength(0) +
                          s->runLengthModel.CodeLength(static_cast<int32_t>(runLength)) + escape;
            }
            uint32_t copyCost;
            if (runCost <= matchCost) {
                copyIndex = 0;
                copyLength = runLength;
                copyCost = runCost;
            } else {
                copyIndex = matchIndex;
                copyLength = matchLength;
                copyCost = matchCost;
            }
            // The same bytes as literals, in the models they would meet (which do not
            // change meanwhile); the walk stops once it costs as much as the copy.
            uint32_t literalCost = 0;
            uint32_t recent = s->history;
            for (uint32_t j = 0; j < copyLength && literalCost < copyCost; ++j) {
                uint8_t b = src[i + j];
                uint32_t d;
                const FrequencyModel* lm = s->Lookup(recent, &d);
                int32_t index = lm->FindEntry(b);
                if (index >= 0) {
                    literalCost += EntryCost(lm, index);
                } else {
                    literalCost += EntryCost(lm, lm->FindEntry(FREQUENCY_ESCAPE)) + EntryCost(root, root->FindEntry(b));
                }
                recent = (recent << 8) | b;
            }
            if (literalCost < copyCost) copyLength = 0;
        }

        if (copyLength) {
            ResultCode failed = EncodeArithmeticSymbol(m, FREQUENCY_ESCAPE);
            if (m != root) failed |= EncodeArithmeticSymbol(root, FREQUENCY_ESCAPE);
            failed |= EncodeArithmeticSymbol(&s->copyIndexModel, static_cast<int32_t>(copyIndex));
            failed |= EncodeArithmeticSymbol(copyIndex ? &s->matchLengthModel : &s->runLengthModel,
                                             static_cast<int32_t>(copyLength));
            if (failed) return i;
            for (uint32_t j = 0; j < copyLength; ++j) s->Store(src[i + j]);
            i += copyLength;
            continue;
        }

        // A literal. The root holds every byte value, so it never escapes.
        uint8_t b = src[i];
        s->Store(b);
        uint32_t cumulative;
        int32_t index = FindFrequencyEntry(m, b, &cumulative);
        ResultCode failed;
        if (index >= 0) {
            failed = EncodeArithmeticIndex(m, index, cumulative);
        } else {
            failed = EncodeArithmeticSymbol(m, FREQUENCY_ESCAPE);
            failed |= EncodeArithmeticSymbol(root, b);
            m->AppendSymbol(b);
        }
        if (failed) return i;
        s->Grow(m, depth, b);
        ++i;
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// Decoding

namespace {

// Decodes one entry of the model and counts it: true with its symbol, false when the
// code failed.
bool DecodeEntry(KIRVODecodeContext* context, FrequencyModel* model, int32_t* symbol) {
    int32_t index = context->DecodeArithmeticIndex(model);
    if (index < 0) return false;
    *symbol = model->entries[index].symbol;
    model->CountEntry(index);
    return true;
}

}  // namespace

ResultCode KIRVODecodeContext::UseContextModelDecoder() {
    ContextModelState* state = PrepareState(contextModel, false);
    // Without its state the entry would read as damaged.
    if (!state) {
        symbolDecoder = nullptr;
        throw std::bad_alloc();
    }
    ReadArithmeticStart();
    symbolDecoder = &KIRVODecodeContext::DecodeContextModelBytes;
    return 0;
}

uint32_t KIRVODecodeContext::DecodeContextModelBytes(void* data, uint32_t count) {
    ContextModelState* s = contextModel.get();
    if (!s) {
        streamError = 1;
        return 0;
    }
    if (s->ended) return 0;
    uint8_t* dst = static_cast<uint8_t*>(data);
    FrequencyModel* root = &s->root;
    uint32_t produced = 0;
    while (produced < count) {
        if (s->pendingCopy) {
            uint32_t n = s->pendingCopy < count - produced ? s->pendingCopy : count - produced;
            s->pendingCopy -= n;
            for (uint32_t j = 0; j < n; ++j) {
                uint8_t b;
                if (s->copySource < 0) {
                    b = s->LastByte();
                } else {
                    b = s->window[s->copySource];
                    s->copySource = static_cast<uint16_t>(s->copySource + 1);
                }
                s->Keep(b);
                dst[produced++] = b;
            }
            continue;
        }

        uint32_t depth;
        FrequencyModel* m = s->Lookup(&depth);
        int32_t symbol;
        if (!DecodeEntry(this, m, &symbol)) break;
        if (symbol == FREQUENCY_ESCAPE && m != root) {
            if (!DecodeEntry(this, root, &symbol)) break;
            if (symbol != FREQUENCY_ESCAPE) {
                // A byte new to m. The encoder escapes only for bytes m lacks, and m has
                // room for every byte value: anything else is a damaged stream.
                if (m->FindEntry(symbol) >= 0 || m->AppendSymbol(symbol) != 0) {
                    streamError = 1;
                    break;
                }
            }
        }
        if (symbol != FREQUENCY_ESCAPE) {
            uint8_t b = static_cast<uint8_t>(symbol);
            s->Keep(b);
            dst[produced++] = b;
            s->Grow(m, depth, b);
            continue;
        }

        // A copy: its index (0 for a run of the last byte), then its length.
        int32_t index;
        if (!DecodeEntry(this, &s->copyIndexModel, &index)) break;
        if (index == FREQUENCY_ESCAPE) {
            streamError = 1;
            break;
        }
        int32_t length;
        if (!DecodeEntry(this, index ? &s->matchLengthModel : &s->runLengthModel, &length)) break;
        if (length == FREQUENCY_ESCAPE) {
            streamError = 1;
            break;
        }
        s->copySource = index ? static_cast<uint16_t>(s->OccurrenceAt(s->LastByte(), uint32_t(index)) + 1) : -1;
        s->pendingCopy = static_cast<uint32_t>(length);
    }
    if (produced < count) s->ended = 1;
    return produced;
}
