// Small text, colour and sorting helpers shared by the preferences store, the
// engine's dialogs and the feature codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

// Hue-weighted distance of two colours given as red, green, blue bytes: both are
// scaled so that their largest channel is 100, then 4 x the channel differences
// plus the difference in brightness, at most 1000.
int colourDistance(const uint8_t first[3], const uint8_t second[3]);

// Index of the entry of a 256-colour table (0x00RRGGBB) nearest to a colour; ties
// go to the lower index.
int nearestTableColour(const uint8_t colour[3], const uint32_t table[256]);
// The same against the engine's symbology colour table.
int nearestTableColour(const uint8_t colour[3]);

// Removes "./" segments that sit between two separators ('\\' or '/'), in place.
void collapseDotSegments(wchar_t* path);

// -1, 0 or 1; letters a to z compare equal to A to Z, everything else by its
// 16-bit code unit.
int wideCompareNoCase(const wchar_t* first, const wchar_t* second);

constexpr int kSplitFieldCount = 15;
constexpr int kSplitFieldChars = 40;  // 39 characters and the terminator
using SplitFields = wchar_t[kSplitFieldCount][kSplitFieldChars];

// Splits a text at tabs (or commas) into up to 15 fields of at most 39
// characters; returns the number of fields found and empties the rest.
int splitTabFields(SplitFields fields, const wchar_t* text);
int splitCommaFields(SplitFields fields, const wchar_t* text);

// Sorts `count` records of `size` bytes in place; compare > 0 means the first
// record belongs after the second. 1 sorted; 0 for a null array or when no
// scratch record can be had. Equal records may change their order.
using RecordCompare = int (*)(const void* first, const void* second);
int sortRecords(void* records, int count, int size, RecordCompare compare);

// Resizes a block of the global heap (plat::heapAlloc): a new block of `bytes`
// plus a guard word 01 02 03 04 behind them, the old contents copied as far as
// they fit, the old block freed. Null when memory is short (the old block stays).
void* globalRealloc(void* block, size_t bytes);

// "%.<n>f" into `out` (at least 16 characters).
void makeDecimalFormat(wchar_t* out, int decimals);

}  // namespace kxr
