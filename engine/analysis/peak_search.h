// Dominant direction of many votes: a histogram of elevation rows and azimuth
// columns, and the smallest windows that hold a fraction of all votes, circular
// over the columns and cosine-weighted over the rows. The centres of the two
// windows give the dominant direction (surface and surfel node estimation).
#pragma once

#include <cstdint>

namespace kxr {

struct CircularHistogram {
    bool trace = false;  // the column search writes its steps to the engine log
    int32_t rows = 0;
    int32_t columns = 0;
    int32_t columnPeakStart = 0, columnPeakEnd = 0;
    int32_t rowPeakStart = 0, rowPeakEnd = 0;
    float* bins = nullptr;        // rows x columns, row-major, owned
    float* rowSums = nullptr;     // cache, or none
    float* columnSums = nullptr;  // cache, or none
    float total = 0;              // number (or weight) of votes, kept by the caller

    // rows x columns zeroed bins, no caches; false when they cannot be had.
    bool init(int32_t rowCount, int32_t columnCount);
    float& bin(int32_t row, int32_t column) { return bins[row * columns + column]; }

    float rowSum(int32_t r) const;
    float columnSum(int32_t c) const;
    // Fills both caches from the bins when neither exists.
    void buildMarginals();
    // Frees both caches and zeroes the bins and the total, for a second vote pass.
    void clearVotes();
    // Window over the columns (wrapping); the centre column in [0, columns).
    float findCircularPeak(int32_t* start, int32_t* end, float fraction);
    // Window over the rows, bounded by the best cosine-weighted extent; its centre.
    float findRowPeak(int32_t* start, int32_t* end, float fraction);
    void free();
};

// Frees the histogram on every path out of a scope.
struct CircularHistogramGuard {
    CircularHistogram& h;
    ~CircularHistogramGuard() { h.free(); }
};

}  // namespace kxr
