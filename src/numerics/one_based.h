#pragma once
// Arrays indexed from 1, as the formulas of the model and the search are
// written: X(1) is the first element, ERRMAT(i, k) row i, column k (first
// index fastest in storage). Fixed extents; nothing is allocated.

#include <array>
#include <cassert>

namespace quorvant {

/// One-based vector of fixed extent N.
template <typename T, int N>
struct Vec {
    std::array<T, N> v{};
    constexpr T& operator()(int i) { assert(i >= 1 && i <= N); return v[i - 1]; }
    constexpr const T& operator()(int i) const { assert(i >= 1 && i <= N); return v[i - 1]; }
    constexpr T* data() { return v.data(); }
    constexpr const T* data() const { return v.data(); }
    static constexpr int extent = N;
};

/// One-based R x C matrix, first index varying fastest in storage.
template <typename T, int R, int C>
struct Mat {
    std::array<T, R * C> v{};
    constexpr T& operator()(int i, int k) {
        assert(i >= 1 && i <= R && k >= 1 && k <= C);
        return v[(i - 1) + (k - 1) * R];
    }
    constexpr const T& operator()(int i, int k) const {
        assert(i >= 1 && i <= R && k >= 1 && k <= C);
        return v[(i - 1) + (k - 1) * R];
    }
    /// Column k as a pointer to its R contiguous elements.
    constexpr T* column(int k) { return &v[(k - 1) * R]; }
    constexpr const T* column(int k) const { return &v[(k - 1) * R]; }
};

/// One-based A x B x C array, first index varying fastest in storage.
template <typename T, int A, int B, int C>
struct Arr3 {
    std::array<T, A * B * C> v{};
    constexpr T& operator()(int i, int j, int k) {
        assert(i >= 1 && i <= A && j >= 1 && j <= B && k >= 1 && k <= C);
        return v[(i - 1) + (j - 1) * A + (k - 1) * A * B];
    }
    constexpr const T& operator()(int i, int j, int k) const {
        assert(i >= 1 && i <= A && j >= 1 && j <= B && k >= 1 && k <= C);
        return v[(i - 1) + (j - 1) * A + (k - 1) * A * B];
    }
};

}  // namespace quorvant
