#pragma once
// The one way a float becomes an integer in the codecs: round to nearest under the current
// rounding mode (nearest even, as InitializeFPU sets it), saturate to the target range, and
// give 0 for NaN. The value is clamped while it is still floating point, so an out-of-range
// value never reaches an integer conversion (+5e10 becomes the maximum, never a wrapped value).
#include <cmath>
#include <cstdint>
#include <limits>

template <typename Int, typename Real>
inline Int RoundSaturate(Real value) {
    using Limits = std::numeric_limits<Int>;
    // Both bounds are exact in Real: the minimum is 0 or -2^k, and the first value past the
    // maximum is 2^k (computed without overflowing Int).
    constexpr Real lowest = static_cast<Real>(Limits::min());
    constexpr Real beyond = static_cast<Real>(Limits::max() / 2 + 1) * 2;
    const Real rounded = std::rint(value);
    if (rounded != rounded) return 0;
    if (rounded >= beyond) return Limits::max();
    if (rounded <= lowest) return Limits::min();
    return static_cast<Int>(rounded);
}

// Nearest integer of a float, saturated to the 32-bit range.
inline int32_t RoundFloatToInt(float value) { return RoundSaturate<int32_t>(value); }

// Nearest integer of a double, saturated to the 64-bit range.
inline int64_t RoundDoubleToInt64(double value) { return RoundSaturate<int64_t>(value); }
