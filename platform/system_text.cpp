#include "platform/system_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/codepage.h"

namespace platform {

namespace {

// One converted text: its UTF-8 key and CP932 bytes follow it in the same block.
struct Entry {
    Entry* next;
    size_t keyLength;
    const char* key;
    const char* text;
};

constexpr size_t kBuckets = 1024;
// The texts of a whole run fit the first block, which is static storage: making a text then asks
// no allocator for anything, on any thread, in any destructor. Further blocks come from malloc.
constexpr size_t kFirstBlockSize = 128 * 1024;
constexpr size_t kBlockSize = 64 * 1024;

// What a text becomes that cannot be converted, or that cannot be kept for want of memory.
constexpr char kUnconvertible[] = "?";

struct Store {
    std::mutex lock;
    Entry* buckets[kBuckets] = {};
    char* free = nullptr;
    size_t freeLeft = 0;
    alignas(Entry) char firstBlock[kFirstBlockSize];

    Store() : free(firstBlock), freeLeft(sizeof firstBlock) {}

    static size_t Bucket(std::string_view key) {
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
        return size_t(hash % kBuckets);
    }

    // Room for size bytes at the free position, or null when none can be had; Keep then takes
    // what was used of it.
    char* Room(size_t size) {
        if (size > freeLeft) {
            const size_t blockSize = size > kBlockSize ? size : kBlockSize;
            char* block = static_cast<char*>(std::malloc(blockSize));
            if (!block) return nullptr;
            free = block;
            freeLeft = blockSize;
        }
        return free;
    }
    void Keep(size_t used) {
        used = (used + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
        if (used > freeLeft) used = freeLeft;
        free += used;
        freeLeft -= used;
    }

    const char* Find(std::string_view key, size_t bucket) const {
        for (const Entry* e = buckets[bucket]; e; e = e->next)
            if (e->keyLength == key.size() && std::memcmp(e->key, key.data(), key.size()) == 0) return e->text;
        return nullptr;
    }

    const char* Make(std::string_view key) {
        const size_t bucket = Bucket(key);
        if (const char* text = Find(key, bucket)) return text;
        // The key, its NUL, and the CP932 form, which is never longer than the UTF-8, with its NUL.
        char* room = Room(sizeof(Entry) + 2 * (key.size() + 1));
        if (!room) return kUnconvertible;
        Entry* entry = reinterpret_cast<Entry*>(room);
        char* keyCopy = room + sizeof(Entry);
        std::memcpy(keyCopy, key.data(), key.size());
        keyCopy[key.size()] = '\0';
        char* text = keyCopy + key.size() + 1;
        size_t length = 0;
        if (!Utf8ToCp932(key, text, key.size(), length)) {
            std::memcpy(text, kUnconvertible, sizeof kUnconvertible);
            length = sizeof kUnconvertible - 1;
        }
        text[length] = '\0';
        Keep(size_t(text + length + 1 - room));
        *entry = Entry{buckets[bucket], key.size(), keyCopy, text};
        buckets[bucket] = entry;
        return text;
    }
};

Store& TheStore() {
    // Never destroyed, so that a text looked up while the process ends is still there.
    alignas(Store) static unsigned char storage[sizeof(Store)];
    static Store* store = new (storage) Store();
    return *store;
}

}  // namespace

const char* SystemText(const char* utf8Literal) noexcept {
    Store& store = TheStore();
    std::lock_guard<std::mutex> guard(store.lock);
    return store.Make(std::string_view(utf8Literal));
}

}  // namespace platform
