#pragma once
// The standard mutexes of this platform end without a word to the thread checker of a
// sanitizer build: a lock made later at the same address (a stack object of the next call)
// would inherit the dead one's lock order, and two unrelated locks would show as a deadlock.
// An owner whose lock may share an address with later ones tells the checker that it ended.
// Outside the thread checker's builds this does nothing.
#if defined(__SANITIZE_THREAD__)
#define KOT_THREAD_CHECK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOT_THREAD_CHECK 1
#endif
#endif
#if defined(KOT_THREAD_CHECK)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

inline void TellLockEnded([[maybe_unused]] void* mutex) {
#if defined(KOT_THREAD_CHECK)
    __tsan_mutex_destroy(mutex, 0);
#endif
}

}  // namespace platform
