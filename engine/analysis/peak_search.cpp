/*
 * Keeps votes in a grid of bins and slides a window over the column sums or the row sums to find
 * where a given fraction of the votes lies most densely. The caller adds votes to the bins and to
 * total, and the searches take their target from total, so the two must agree. The marginal caches
 * are optional: the sum functions read them when present and add up the bins otherwise. They are a
 * snapshot, so build them after the last vote; clearVotes drops them before a new pass.
 */
#include "engine/analysis/peak_search.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace kxr {

bool CircularHistogram::init(int32_t rowCount, int32_t columnCount) {
    // Releases the buffers of an earlier init, so a histogram can be set up again without leaking
    // them.
    free();
    rows = rowCount;
    columns = columnCount;
    total = 0;
    bins = static_cast<float*>(std::calloc(size_t(rowCount) * size_t(columnCount), sizeof(float)));
    return bins != nullptr;
}

float CircularHistogram::rowSum(int32_t r) const {
    if (rowSums) return rowSums[r];
    float sum = 0;
    for (int32_t c = 0; c < columns; ++c) sum += bins[r * columns + c];
    return sum;
}

float CircularHistogram::columnSum(int32_t c) const {
    if (columnSums) return columnSums[c];
    float sum = 0;
    for (int32_t r = 0; r < rows; ++r) sum += bins[r * columns + c];
    return sum;
}

void CircularHistogram::buildMarginals() {
    // A repeated call keeps the old sums, even if bins changed in between.
    if (rowSums || columnSums) return;
    rowSums = static_cast<float*>(std::calloc(size_t(rows), sizeof(float)));
    columnSums = static_cast<float*>(std::calloc(size_t(columns), sizeof(float)));
    if (!rowSums || !columnSums) {
        // Without the caches the sums are computed from the bins.
        std::free(rowSums);
        std::free(columnSums);
        rowSums = columnSums = nullptr;
        return;
    }
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            rowSums[r] += bins[r * columns + c];
            columnSums[c] += bins[r * columns + c];
        }
}

void CircularHistogram::clearVotes() {
    std::free(rowSums);
    std::free(columnSums);
    rowSums = columnSums = nullptr;
    if (bins) std::memset(bins, 0, size_t(rows) * size_t(columns) * sizeof(float));
    total = 0;
}

float CircularHistogram::findCircularPeak(int32_t* outStart, int32_t* outEnd, float fraction) {
    const int32_t C = columns;
    const float target = fraction * total;
    int32_t start = 0;
    while (start < C && columnSum(start) == 0) ++start;
    int32_t end = start;
    float sum = 0;
    while (end < C && sum < target) sum += columnSum(end++);
    // The first window does not wrap; its width is the one later windows have to beat or equal.
    int32_t w = end - start;
    float bestSum = 0;
    if (trace) plat::logPrintf("%2d/%2d:Start peak (%lf) minWidth:%d\n", start, end, double(sum), w);
    for (int32_t k = start + 1; k < C; ++k) {
        const float before = sum;
        sum -= columnSum(k - 1);
        if (trace) plat::logPrintf("%2d/%2d:Sub %lf -> %lf\n", k, end, double(before), double(sum));
        // Restarts the window when it holds no votes, or just a rounding residue at or below zero.
        // k may reach C here, and the window then begins again at column 0 through the modulo
        // below: votes in column 0 alone end as window 64 to 65 of 64 columns.
        if (!(sum > 0)) {
            if (trace) plat::logPrintf("%2d/%2d:Clearing zero area ", k, end);
            while (k < C && columnSum(k) == 0) ++k;
            end = k;
            sum = 0;
            if (trace) plat::logPrintf("end at :%d\n", end);
        }
        // Stops at w + 1 columns, because a window wider than w is dismissed below anyway.
        while (end <= k + w && sum < target) {
            const float was = sum;
            sum += columnSum(end % C);
            ++end;
            if (trace) plat::logPrintf("%2d/%2d:Add %lf -> %lf\n", k, end, double(was), double(sum));
        }
        if (sum >= target) {
            const int32_t width = end - k;
            // bestSum starts at 0, so the first later window as narrow as the initial one replaces
            // it; after that an equal width needs a larger sum.
            if (width < w || (width == w && sum > bestSum)) {
                start = k;
                w = width;
                bestSum = sum;
                if (trace) plat::logPrintf("%2d/%2d:   *** New peak (%lf) width:%d\n", k, end, double(sum), width);
                continue;
            }
            if (trace) plat::logPrintf("%2d/%2d:Dismiss (%lf) width:%d (min %d)\n", k, end, double(sum), width, w);
        }
    }
    columnPeakStart = start;
    columnPeakEnd = start + w;
    if (outStart) *outStart = start;
    if (outEnd) *outEnd = start + w;
    float centre = float(start) + 0.5f * float(w);
    // Wraps just the returned centre: start 63 and w 2 give 64, which becomes 0 with 64 columns,
    // while the reported end stays 65.
    if (centre >= float(C)) {
        centre -= float(C);
        if (trace) plat::logPrintf("Adjusting peak to a right place\n");
    }
    if (trace) plat::logPrintf("End of alpha cyclic - return %lf\n\n", double(centre));
    return centre;
}

float CircularHistogram::findRowPeak(int32_t* outStart, int32_t* outEnd, float fraction) {
    const int32_t R = rows;
    const int32_t H = R / 2;
    const float target = fraction * total;
    // Row weight: 1 at the middle row, falling to about 0.71 (cosine of 45 degrees) at row 0.
    auto g = [&](int32_t j) { return std::cos(float(j - H) / float(R) * 1.5707964f); };
    int32_t start = 0;
    while (start < R && rowSum(start) == 0) ++start;
    int32_t end = start;
    float sum = 0, weight = 0;
    while (end < R && sum < target) {
        sum += rowSum(end);
        weight += g(end);
        ++end;
    }
    int32_t w = end - start;
    float bestWeight = weight;
    for (int32_t k = start + 1; k < R; ++k) {
        sum -= rowSum(k - 1);
        weight -= g(k - 1);
        if (!(sum > 0)) {
            while (k < R && rowSum(k) == 0) ++k;
            end = k;
            sum = 0;
            weight = 0;
        }
        // Unlike the columns, rows do not wrap, so end stops at R.
        while (float(end) < float(k) + bestWeight && end < R && sum < target) {
            sum += rowSum(end);
            weight += g(end);
            ++end;
        }
        // The smaller weight wins, not the smaller width, and on a tie the earlier window stays.
        if (weight < bestWeight && sum >= target) {
            start = k;
            w = end - k;
            bestWeight = weight;
        }
    }
    rowPeakStart = start;
    rowPeakEnd = start + w;
    if (outStart) *outStart = start;
    if (outEnd) *outEnd = start + w;
    return float(start) + 0.5f * float(w);
}

void CircularHistogram::free() {
    std::free(bins);
    std::free(rowSums);
    std::free(columnSums);
    // Null pointers make a repeated free, or the one inside init, harmless.
    bins = rowSums = columnSums = nullptr;
}

}  // namespace kxr
