#pragma once
// Work on many items side by side whose results are taken in order: each item's work runs on
// any of the threads, and the calling thread takes each result in item order as soon as it is
// ready, so that whatever it does with them (messages, progress, the tables) happens exactly as
// it would on one thread.
#include <cstddef>
#include <functional>

// The processors the process may run on (at least 1).
unsigned ProcessorCount();

// Calls work(i) for every i below count on up to `threads` threads, the caller's among them (0:
// one per processor), and done(i) on the calling thread for i = 0, 1, ... in turn, each once
// work(i) has returned. Returns when every done has. An exception of a work or of a done ends
// the run: no further item is started, every thread is joined, and the caller gets the first
// exception of a work (or that of the done).
void RunInOrder(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done);
