/*
 * Evaluates the cosine sums term by term in double precision, as a yardstick for float kernels.
 * Both directions share one table layout, and the last two functions reduce the results to single
 * numbers.
 */
#include "codec/tests/support/transform_reference.h"

#include <cmath>
#include <numbers>

namespace {

// cos(pi m / 2N) for m = 0 .. 4N - 1, so that (2n + 1) k is reduced modulo 4N exactly.
std::vector<double> QuarterCosines(size_t n_size) {
    std::vector<double> table(4 * n_size);
    for (size_t m = 0; m < table.size(); ++m) table[m] = std::cos(std::numbers::pi * m / (2.0 * n_size));
    return table;
}

}  // namespace

std::vector<double> ReferenceForwardDct(const std::vector<float>& x) {
    const size_t n_size = x.size();
    const auto table = QuarterCosines(n_size);
    std::vector<double> out(n_size);
    for (size_t k = 0; k < n_size; ++k) {
        double sum = 0;
        // The cosine repeats every 4N steps, so the remainder picks the same value. For N = 8, n =
        // 7, k = 7 the index is 105 % 32 = 9.
        for (size_t n = 0; n < n_size; ++n) sum += x[n] * table[((2 * n + 1) * k) % (4 * n_size)];
        // Halving the first term lets the inverse add it unweighted. Forward then inverse scales
        // by N / 2: eight ones give X[0] = 4, and every output is 4.
        out[k] = k == 0 ? sum / 2 : sum;
    }
    return out;
}

std::vector<double> ReferenceInverseDct(const std::vector<float>& coefficients) {
    const size_t n_size = coefficients.size();
    const auto table = QuarterCosines(n_size);
    std::vector<double> out(n_size);
    for (size_t n = 0; n < n_size; ++n) {
        double sum = coefficients[0];
        for (size_t k = 1; k < n_size; ++k) sum += coefficients[k] * table[((2 * n + 1) * k) % (4 * n_size)];
        out[n] = sum;
    }
    return out;
}

std::vector<float> RandomFloats(size_t count, float range, uint32_t seed) {
    std::mt19937 engine(seed);
    // The upper bound is exclusive, and range must not be negative.
    std::uniform_real_distribution<float> distribution(-range, range);
    std::vector<float> values(count);
    for (auto& v : values) v = distribution(engine);
    return values;
}

double MaxDifference(const std::vector<float>& ours, const std::vector<double>& reference) {
    double worst = 0;
    // The length comes from ours, so reference needs at least as many values; empty input gives 0.
    for (size_t i = 0; i < ours.size(); ++i) worst = std::fmax(worst, std::fabs(ours[i] - reference[i]));
    return worst;
}

double MaxMagnitude(const std::vector<double>& values) {
    double worst = 0;
    for (double v : values) worst = std::fmax(worst, std::fabs(v));
    return worst;
}
