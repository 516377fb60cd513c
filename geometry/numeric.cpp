/*
 * Implements independent numeric helpers that work on values and arrays owned by the caller and
 * keep no state of their own. The 32- and 64-bit forms of the power-of-two and index-walk
 * functions share templates, and the byte swaps share one reversing loop. Only the index walk
 * needs an order of calls: the init call fills a state and returns a starting value, and the next
 * call turns the previous value into the following one with that state.
 */
#include "geometry/numeric.h"

#include <cmath>
#include <cstring>

// ---- rounding and clamping --------------------------------------------------

int32_t RoundInt(double x) { return x < 0 ? int32_t(x - 0.5) : int32_t(x + 0.5); }

int32_t RoundIntClamped(double x) {
    if (x <= -2147483648.0) return INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    const double r = x < 0 ? x - 0.5 : x + 0.5;
    // A value just inside the limits can round past them.
    if (r <= -2147483648.0) return INT32_MIN;
    // 2147483646.9 passes the checks on x, but adding 0.5 gives 2147483647.4. The tests are made
    // on the double because converting one that is out of range to int32_t is undefined.
    if (r >= 2147483647.0) return INT32_MAX;
    return int32_t(r);
}

int64_t RoundInt64(double x) { return x < 0 ? int64_t(x - 0.5) : int64_t(x + 0.5); }

int64_t RoundInt64NonNeg(double x) { return x < 0 ? 0 : int64_t(x + 0.5); }

int32_t ClampInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

// ---- array statistics and search ---------------------------------------------

void ArrayStats(double* mean, double* meanAbs, double* stdDev, double* rms, const double* values, int n) {
    if (!values || n <= 0) return;
    double sum = 0, sumAbs = 0, sumSq = 0;
    for (int i = 0; i < n; ++i) {
        sum += values[i];
        sumAbs += std::fabs(values[i]);
        sumSq += values[i] * values[i];
    }
    const double m = sum / n;
    if (mean) *mean = m;
    if (meanAbs) *meanAbs = sumAbs / n;
    if (rms) *rms = std::sqrt(sumSq / n);
    if (stdDev) {
        double dev = 0;
        for (int i = 0; i < n; ++i) dev += (values[i] - m) * (values[i] - m);
        *stdDev = n < 2 ? 0.0 : std::sqrt(dev / (n - 1));
    }
}

double ArrayCorrelation(const double* x, const double* y, int n) {
    if (!x || !y || n <= 1) return 0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        syy += y[i] * y[i];
        sxy += x[i] * y[i];
    }
    // For x = 1, 2, 3, 4 and y = 2, 4, 6, 8 the factors are 4 * 30 - 100 = 20 and 4 * 120 - 400 =
    // 80; the numerator 4 * 60 - 200 = 40 over sqrt(1600) gives 1.
    const double product = (n * sxx - sx * sx) * (n * syy - sy * sy);
    if (product <= 0) return 0;
    return (n * sxy - sx * sy) / std::sqrt(product);
}

void ArrayMinMax(double* min, double* max, const double* values, int64_t n) {
    if (!values || n <= 0) return;
    double lo = values[0], hi = values[0];
    for (int64_t i = 1; i < n; ++i) {
        if (values[i] < lo) lo = values[i];
        if (values[i] > hi) hi = values[i];
    }
    if (min) *min = lo;
    if (max) *max = hi;
}

int ArrayMinIndex(const double* values, int n) {
    if (!values || n <= 0) return -1;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (values[i] < values[best]) best = i;
    return best;
}

int ArrayMaxIndex(const double* values, int n) {
    if (!values || n <= 0) return -1;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (values[i] > values[best]) best = i;
    return best;
}

int ArrayNearestIndex(const double* values, int n, double x) {
    if (!values || n <= 0) return -1;
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::fabs(values[i] - x) < std::fabs(values[best] - x)) best = i;
    return best;
}

namespace {
inline bool orderPair(double& a, double& b) {
    if (a <= b) return false;
    const double t = a;
    a = b;
    b = t;
    return true;
}
}  // namespace

void SortDoubles(double* a, int64_t n) {
    if (!a || n < 2) return;
    // The gap shrinks by a fifth while above 5 and by half after that: 20 values use 10, 8, 6, 4
    // and 2. These passes only bring far-off values nearer to their places; the sweeps below
    // complete the order.
    for (int64_t gap = n / 2; gap > 1; gap = gap > 5 ? gap * 4 / 5 : gap / 2) {
        for (int64_t i = 0; i + gap < n; ++i) orderPair(a[i], a[i + gap]);
    }
    for (int64_t r = 1; r < n; ++r) {
        bool exchanged = false;
        // The |= matters: || would skip orderPair once an exchange had happened. After round r the
        // r largest values sit at the end, so the next upward sweep can stop one place earlier.
        for (int64_t l = 0; l <= n - r - 1; ++l) exchanged |= orderPair(a[l], a[l + 1]);
        for (int64_t j = n - r; j >= 1; --j) exchanged |= orderPair(a[j - 1], a[j]);
        if (!exchanged) break;
    }
}

void Sort3Descending(double* v) {
    if (v[0] < v[1]) SwapDouble(&v[0], &v[1]);
    if (v[1] < v[2]) SwapDouble(&v[1], &v[2]);
    if (v[0] < v[1]) SwapDouble(&v[0], &v[1]);
}

void SortedInsertBounded(double* a, int* count, int capacity, double x) {
    int pos = *count;
    while (pos > 0 && x < a[pos - 1]) {
        // On a full array pos starts at capacity, so the largest value is not copied and drops
        // out. The strict comparison in the loop puts x after values equal to it.
        if (pos < capacity) a[pos] = a[pos - 1];
        --pos;
    }
    if (pos < capacity) a[pos] = x;
    if (*count < capacity) ++*count;
}

int MovingAverageWeighted(double* out, const double* in, int n, const double* weights, int k) {
    if (!out || !in || k >= n) return 0;
    for (int i = 0; i < n; ++i) {
        double sum = 0, weightSum = 0;
        for (int j = -k; j <= k; ++j) {
            if (i + j < 0 || i + j >= n) continue;
            const double w = weights[j < 0 ? -j : j];
            sum += w * in[i + j];
            weightSum += w;
        }
        // Dividing by the weights actually used keeps the ends from being pulled towards zero
        // where part of the window falls outside.
        out[i] = weightSum == 0 ? 0.0 : sum / weightSum;
    }
    return 1;
}

int MovingSumClosed(double* out, const double* in, int n, int k) {
    if (!out || !in || k >= n) return 0;
    for (int i = 0; i < n; ++i) {
        double sum = 0;
        // The % operator keeps the sign of its left operand: for n = 3 an index of -1 stays -1 and
        // becomes 2 once n is added. The outer % brings indices that were already non-negative
        // back below n.
        for (int j = -k; j <= k; ++j) sum += in[((i + j) % n + n) % n];
        out[i] = sum;
    }
    return 1;
}

// ---- bits, bytes and swaps ------------------------------------------------

int BitTest(uint32_t value, int bit) { return int(value & (1u << (unsigned(bit) % 32))); }

int BitSet(int* value, int bit, int set) {
    const uint32_t mask = 1u << (unsigned(bit) % 32);
    *value = int(set ? uint32_t(*value) | mask : uint32_t(*value) & ~mask);
    return *value;
}

int BitCount(int32_t value) {
    int n = 0;
    for (uint32_t v = uint32_t(value); v; v &= v - 1) ++n;
    return n;
}

int BitArrayTest(const uint8_t* bytes, int64_t k) { return (bytes[k / 8] & (0x80 >> (k % 8))) ? 1 : 0; }

void SwapChar(char* a, char* b) {
    const char t = *a;
    *a = *b;
    *b = t;
}
void SwapInt(int32_t* a, int32_t* b) {
    const int32_t t = *a;
    *a = *b;
    *b = t;
}
void SwapPointer(void** a, void** b) {
    void* t = *a;
    *a = *b;
    *b = t;
}
void SwapDouble(double* a, double* b) {
    const double t = *a;
    *a = *b;
    *b = t;
}

namespace {
int reverseBytes(void* value, int size) {
    auto* p = static_cast<unsigned char*>(value);
    for (int i = 0; i < size / 2; ++i) {
        const unsigned char t = p[i];
        p[i] = p[size - 1 - i];
        p[size - 1 - i] = t;
    }
    return size / 2;
}
}  // namespace

int ByteSwap2(void* value) { return reverseBytes(value, 2); }
int ByteSwap4(void* value) { return reverseBytes(value, 4); }
int ByteSwap8(void* value) { return reverseBytes(value, 8); }

// ---- powers of two and the scrambled index walk ------------------------------

namespace {

template <typename U>
U powerOfTwoAtLeast(int* bits, U n) {
    constexpr U top = U(1) << (sizeof(U) * 8 - 1);
    int b = 0;
    U m = 0;
    // Without the top-bit test, an n above the highest power of two would shift m out to 0 and the
    // loop would not end.
    if (n >= 2 && !(n & top)) {
        m = 1;
        while (m < n) {
            m <<= 1;
            ++b;
        }
    }
    if (bits) *bits = b;
    return m;
}

template <typename U, typename State>
U permInit(State* s, U n) {
    int bits = 0;
    s->last = n - 1;
    s->modulus = powerOfTwoAtLeast<U>(&bits, n);
    if (s->modulus == 0) return ~U(0);
    // For a modulus of 4 or more, a multiplier of the form 4k + 1 with an odd increment makes the
    // walk run through all residues; for modulus 2, the multiplier 3 does. New constants must keep
    // that form.
    s->multiplier = bits <= 1 ? 3 : bits >= 13 ? 1025 : bits >= 11 ? 257 : bits >= 9 ? 65 : 5;
    U inc = 1;
    if (bits > 1) {
        inc = n / 2;
        // Made even here unless it is 1, so that taking off an odd number below leaves the
        // increment odd: n = 1000 gives 500, then 283.
        if ((inc & 1) && inc > 1) --inc;
        if (inc > 514)
            inc -= 257;
        else if (inc > 254)
            inc -= 217;
        else if (inc > 122)
            inc -= 61;
        else if (inc <= 2)
            inc = 1;
        else
            inc -= 1;
    }
    s->increment = inc;
    return n / 2;
}

template <typename U, typename State>
U permNext(U previous, const State* s) {
    const U mask = s->modulus - 1;
    // Unsigned wrap-around does not disturb the result, since the modulus divides the range of U.
    // Values above last are stepped past: for n = 3 with modulus 4, 2 leads to 3, which is
    // rejected, and then to 0.
    U r = (previous * s->multiplier + s->increment) & mask;
    while (r > s->last) r = (r * s->multiplier + s->increment) & mask;
    return r;
}

}  // namespace

uint32_t PowerOfTwoAtLeast(int* bits, uint32_t n) { return powerOfTwoAtLeast<uint32_t>(bits, n); }
uint64_t PowerOfTwoAtLeast64(int* bits, uint64_t n) { return powerOfTwoAtLeast<uint64_t>(bits, n); }
uint32_t PermInit(PermState* state, uint32_t n) { return permInit<uint32_t>(state, n); }
uint32_t PermNext(uint32_t previous, const PermState* state) { return permNext<uint32_t>(previous, state); }
uint64_t PermInit64(PermState64* state, uint64_t n) { return permInit<uint64_t>(state, n); }
uint64_t PermNext64(uint64_t previous, const PermState64* state) { return permNext<uint64_t>(previous, state); }
