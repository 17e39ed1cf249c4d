// The cost of running a call under the fault guard when it does not fault (what every guarded
// cast pays), beside the plain call and a jump buffer that saves the signal mask.
#include <benchmark/benchmark.h>
#include <setjmp.h>

#include "platform/fault_guard.h"

namespace {

[[gnu::noinline]] void Touch(void* context) { benchmark::DoNotOptimize(*static_cast<int*>(context)); }

void BM_PlainCall(benchmark::State& state) {
    int value = 1;
    for (auto _ : state) Touch(&value);
}
BENCHMARK(BM_PlainCall);

void BM_GuardedCall(benchmark::State& state) {
    int value = 1;
    for (auto _ : state) benchmark::DoNotOptimize(platform::RunFaultGuarded(Touch, &value));
}
BENCHMARK(BM_GuardedCall);

// A nested guard: the inner entry with an outer guard under way.
void BM_NestedGuardedCall(benchmark::State& state) {
    struct Loop {
        benchmark::State* state;
        int value;
    } loop{&state, 1};
    platform::RunFaultGuarded(
        [](void* c) {
            Loop* l = static_cast<Loop*>(c);
            for (auto _ : *l->state) benchmark::DoNotOptimize(platform::RunFaultGuarded(Touch, &l->value));
        },
        &loop);
}
BENCHMARK(BM_NestedGuardedCall);

// What a jump buffer costs when it also saves the signal mask (one system call).
void BM_MaskSavingJumpBuffer(benchmark::State& state) {
    int value = 1;
    for (auto _ : state) {
        sigjmp_buf env;
        if (sigsetjmp(env, 1) == 0) Touch(&value);
    }
}
BENCHMARK(BM_MaskSavingJumpBuffer);

}  // namespace
