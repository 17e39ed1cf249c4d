/*
 * Keeps a per-thread chain of byte allowances, pushed by the constructor and popped by the
 * destructor, so they must end in reverse order of creation on their own thread.
 */
#include "graphics/image_allowance.h"

namespace {
thread_local ImageBufferAllowance* t_allowance = nullptr;
}  // namespace

ImageBufferAllowance::ImageBufferAllowance(int64_t bytes) : left(bytes > 0 ? bytes : 0), outer(t_allowance) {
    t_allowance = this;
}

ImageBufferAllowance::~ImageBufferAllowance() { t_allowance = outer; }

bool ImageBufferAllowance::Take(int64_t bytes) {
    for (ImageBufferAllowance* a = t_allowance; a; a = a->outer) {
        if (bytes > a->left) {
            a->refusals++;
            return false;
        }
    }
    // Charged only after every level has agreed, so a refusal leaves all remaining amounts
    // unchanged.
    for (ImageBufferAllowance* a = t_allowance; a; a = a->outer) a->left -= bytes;
    return true;
}
