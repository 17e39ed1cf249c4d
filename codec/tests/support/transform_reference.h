#pragma once
// Double-precision references and inputs for the transform kernel tests.
#include <cstdint>
#include <random>
#include <vector>

// O(N^2) definitions: X[0] = sum / 2, X[k] = sum x[n] cos(pi (2n + 1) k / 2N), and the inverse
// x[n] = X[0] + sum_{k>=1} X[k] cos(...).
std::vector<double> ReferenceForwardDct(const std::vector<float>& x);
std::vector<double> ReferenceInverseDct(const std::vector<float>& coefficients);

// Uniform values in [-range, range] from a fixed seed.
std::vector<float> RandomFloats(size_t count, float range, uint32_t seed);

// Largest absolute difference and largest absolute reference value.
double MaxDifference(const std::vector<float>& ours, const std::vector<double>& reference);
double MaxMagnitude(const std::vector<double>& values);
