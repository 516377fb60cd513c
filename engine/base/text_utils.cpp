/*
 * These helpers match colours, tidy paths, split text into fields, sort records and build number
 * formats, working in place or in buffers the caller owns. The nearest-colour search ranks table
 * entries by colourDistance, and the tab and comma splitters share one loop. Only the sort
 * allocates, a scratch record that it frees before returning, and only the one-argument
 * nearestTableColour reads engine state.
 */
#include "engine/base/text_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "engine/base/engine_state.h"
#include "platform/heap.h"

namespace kxr {

int colourDistance(const uint8_t first[3], const uint8_t second[3]) {
    const int max1 = std::max({first[0], first[1], first[2]});
    const int max2 = std::max({second[0], second[1], second[2]});
    // Black has no largest channel to divide by; scale 1 leaves its channels at 0.
    const double scale1 = max1 ? 100.0 / max1 : 1.0;
    const double scale2 = max2 ? 100.0 / max2 : 1.0;
    int sum = 0;
    for (int c = 0; c < 3; ++c) {
        // std::lround rounds half away from zero.
        sum += std::abs(int(std::lround(first[c] * scale1 - second[c] * scale2)));
    }
    // (200,100,0) against (100,100,0) scales to (100,50,0) and (100,100,0), so the result is 4 x
    // 50 + 100 = 300.
    return std::min(4 * sum + std::abs(max1 - max2), 1000);
}

int nearestTableColour(const uint8_t colour[3], const uint32_t table[256]) {
    auto entryDistance = [&](int i) {
        const uint8_t rgb[3] = {uint8_t(table[i] >> 16), uint8_t(table[i] >> 8), uint8_t(table[i])};
        return colourDistance(colour, rgb);
    };
    int best = 0;
    int bestDistance = entryDistance(0);
    for (int i = 1; i < 256; ++i) {
        const int d = entryDistance(i);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

int nearestTableColour(const uint8_t colour[3]) { return nearestTableColour(colour, engine().symbologyColors); }

namespace {
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

void collapseDotSegments(wchar_t* path) {
    size_t len = std::wcslen(path);
    // The test reads path[i - 1], so a leading "./" is left alone. The loop bound also wants a
    // character after the second separator, which keeps "a/./" whole.
    size_t i = 1;
    while (i + 2 < len) {
        if (path[i] == L'.' && isSeparator(path[i - 1]) && isSeparator(path[i + 1])) {
            std::memmove(path + i, path + i + 2, (len - i - 1) * sizeof(wchar_t));  // with the terminator
            // i stays put, because the text just moved down may start with another "./", as in
            // "a/././b".
            len -= 2;
        } else {
            ++i;
        }
    }
}

namespace {
int splitFields(SplitFields fields, const wchar_t* text, wchar_t separator) {
    int count = 0;
    const wchar_t* p = text;
    while (count < kSplitFieldCount && *p) {
        int n = 0;
        // Characters past the 39th are dropped, but p still runs on to the separator so that the
        // next field starts in the right place.
        for (; *p && *p != separator; ++p) {
            if (n < kSplitFieldChars - 1) fields[count][n++] = *p;
        }
        fields[count][n] = 0;
        ++count;
        // Steps over one separator only: "a,,b" yields an empty middle field, while "x,y," ends at
        // the terminator and yields two.
        if (*p == separator) ++p;
    }
    for (int i = count; i < kSplitFieldCount; ++i) fields[i][0] = 0;
    return count;
}
}  // namespace

int splitTabFields(SplitFields fields, const wchar_t* text) { return splitFields(fields, text, L'\t'); }
int splitCommaFields(SplitFields fields, const wchar_t* text) { return splitFields(fields, text, L','); }

int sortRecords(void* records, int count, int size, RecordCompare compare) {
    if (!records) return 0;
    if (count < 2) return 1;
    auto* scratch = static_cast<char*>(plat::heapAlloc(size_t(size), true));
    if (!scratch) return 0;
    auto* base = static_cast<char*>(records);
    auto at = [&](int k) { return base + size_t(k) * size_t(size); };
    auto swapRecords = [&](int a, int b) {
        std::memcpy(scratch, at(a), size_t(size));
        std::memcpy(at(a), at(b), size_t(size));
        std::memcpy(at(b), scratch, size_t(size));
    };
    // Comb passes bring far-off records near their place cheaply...
    for (int gap = count / 2; gap > 1; gap /= 2) {
        // One pass per gap does not fully order the records at that gap; the bubble passes below
        // guarantee the result. Two or three records skip this stage.
        for (int k = gap; k < count; ++k) {
            if (compare(at(k - gap), at(k)) > 0) swapRecords(k - gap, k);
        }
    }
    // ...and shrinking bubble passes finish the order.
    int start = 0, end = count - 1;
    for (int pass = 0; pass < count - 1; ++pass) {
        int firstSwap = -1;
        for (int k = start; k < end; ++k) {
            if (compare(at(k), at(k + 1)) > 0) {
                swapRecords(k, k + 1);
                if (firstSwap < 0) firstSwap = k;
            }
        }
        if (firstSwap < 0) break;
        // Pairs before the first swap were in order, and only the one just ahead of it can be
        // upset by the smaller record that moved down. A first swap at 4 restarts at 3.
        start = std::max(firstSwap - 1, 0);
        // The pass has carried the largest record of the range to its end.
        --end;
    }
    plat::heapFree(scratch);
    return 1;
}

void makeDecimalFormat(wchar_t* out, int decimals) {
    out[0] = L'%';
    out[1] = L'.';
    // 14 is what remains of the 16 characters after "%.".
    std::swprintf(out + 2, 14, L"%df", decimals);
}

}  // namespace kxr
