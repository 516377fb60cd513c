// Numeric helpers of the geometry library: rounding and clamping, statistics and
// extreme indices of double arrays, a sort, moving windows, bit and byte-order
// helpers, swaps, a bounded sorted insert and a scrambled, repeat-free walk over
// the indices 0 .. n-1. Plain functions without state; none allocates.
#pragma once

#include <cstdint>

// ---- rounding and clamping --------------------------------------------------

// Rounds half away from zero (2.5 -> 3, -2.5 -> -3). x must lie inside the int32
// range; use RoundIntClamped where it may not.
int32_t RoundInt(double x);
// As RoundInt, saturating at the int32 limits.
int32_t RoundIntClamped(double x);
int64_t RoundInt64(double x);
// Negative values give 0; others round half up.
int64_t RoundInt64NonNeg(double x);
int32_t ClampInt32(int64_t value);

// ---- array statistics and search ---------------------------------------------

// Each output that is not null receives its statistic; nothing is written for a
// null array or n = 0. The standard deviation is the sample one (0 when n < 2).
void ArrayStats(double* mean, double* meanAbs, double* stdDev, double* rms, const double* values, int n);
// Pearson correlation; 0 for null arrays, n <= 1 or a degenerate variance.
double ArrayCorrelation(const double* x, const double* y, int n);
void ArrayMinMax(double* min, double* max, const double* values, int64_t n);
// Index of the first smallest / largest value; -1 for n = 0.
int ArrayMinIndex(const double* values, int n);
int ArrayMaxIndex(const double* values, int n);
// Index of the first value nearest to x; -1 for n = 0 or a null array.
int ArrayNearestIndex(const double* values, int n, double x);
// Ascending sort in place (comb phase, then shaker sweeps).
void SortDoubles(double* values, int64_t n);
// Orders three consecutive doubles largest first.
void Sort3Descending(double* values);
// Inserts x into an ascending array of *count values holding at most capacity;
// on a full array x displaces the largest value or is dropped.
void SortedInsertBounded(double* values, int* count, int capacity, double x);
// Weighted moving average over j = -k..k with weights[abs(j)] (k + 1 weights).
// 0 without writing when out or in is null or k >= n, else 1.
int MovingAverageWeighted(double* out, const double* in, int n, const double* weights, int k);
// Plain moving sum over a window that wraps round the ends; 0 when an array is
// null or k >= n, else 1.
int MovingSumClosed(double* out, const double* in, int n, int k);

// ---- bits, bytes and swaps ------------------------------------------------

// The masked bit (value AND 1 << (b mod 32)), not 0 or 1.
int BitTest(uint32_t value, int bit);
// Sets (set != 0) or clears bit (b mod 32) of *value; returns the new value.
int BitSet(int* value, int bit, int set);
int BitCount(int32_t value);
// Bit k of a byte array, most significant bit first in each byte: 1 or 0.
int BitArrayTest(const uint8_t* bytes, int64_t k);
void SwapChar(char* a, char* b);
void SwapInt(int32_t* a, int32_t* b);
void SwapPointer(void** a, void** b);
void SwapDouble(double* a, double* b);
// Reverse the byte order in place; return the number of byte pairs exchanged.
int ByteSwap2(void* value);
int ByteSwap4(void* value);
int ByteSwap8(void* value);

// ---- powers of two and the scrambled index walk ------------------------------

// Smallest power of two m >= n with m = 2^bits; 0 and bits 0 for n < 2 or when
// n has its top bit set.
uint32_t PowerOfTwoAtLeast(int* bits, uint32_t n);
uint64_t PowerOfTwoAtLeast64(int* bits, uint64_t n);

// A linear congruential walk modulo a power of two that visits each of 0 .. n-1
// once per n steps.
struct PermState {
    uint32_t last;        // n - 1
    uint32_t modulus;     // smallest power of two not below n
    uint32_t multiplier;
    uint32_t increment;
};
struct PermState64 {
    uint64_t last;
    uint64_t modulus;
    uint64_t multiplier;
    uint64_t increment;
};

// Fills the state and returns the value to pass to the first PermNext (n / 2);
// all bits set when n < 2 or n is too large.
uint32_t PermInit(PermState* state, uint32_t n);
uint32_t PermNext(uint32_t previous, const PermState* state);
uint64_t PermInit64(PermState64* state, uint64_t n);
uint64_t PermNext64(uint64_t previous, const PermState64* state);
