/*
 * Converts a text list of features and drawing rules, with tab-separated fields, into FeaRak and
 * DrwRak records and back. A load first scores the file with checkFeatureListFile, then reads it
 * again through FeaLineReader, splits each feature or rule line into fields, and appends the
 * records built from them to the shared list behind featureList(). A save first looks for texts
 * that would not read back, then builds the whole file as one string and replaces the old file
 * with it. Columns are known by position alone, so a line builder and its parser must change
 * together. Warnings about single fields rely on readPlace, which is set only while a load runs.
 */
#include "engine/features/fea_file.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/base/text_utils.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_messages.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {

namespace {

using Fields = wchar_t[kSplitFieldCount][kSplitFieldChars];
using FieldsRef = const wchar_t (*)[kSplitFieldChars];

// One less than the field array, which leaves room for the terminating zero.
constexpr int kFieldChars = kSplitFieldChars - 1;  // 39 characters a field keeps
constexpr uint32_t kLevelBit27 = 1u << 27;

// Where warnings about a file's content point: the file and its line.
struct ReadPlace {
    // Null while no load runs; warnField then stays silent.
    const wchar_t* path = nullptr;
    int line = 0;
};
// Set and reset by loadFeatureList, so that the field parsers can name the file and line without
// taking them as parameters.
ReadPlace readPlace;

// The parsers declared outside the unnamed namespace can also be called when no file is being
// read, and there is then no place to report.
void warnField(const wchar_t* what, const wchar_t* field) {
    if (!readPlace.path) return;
    plat::logWprintf(L"Feature list %ls, line %d: %ls \"%ls\"\n", readPlace.path, readPlace.line, what, field);
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The integer of a field the C-runtime way (leading blanks, a sign, digits; 0
// without digits), held to the int32 range. A field that is neither empty, "-"
// nor a number, and a number out of range, are reported.
int32_t readInt(const wchar_t* field) {
    const wchar_t* p = field;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    if (!std::iswdigit(wint_t(*p))) {
        // The writer puts "-" where nothing is set, and a column may be empty, so neither is worth
        // a warning; both give 0.
        if (field[0] && std::wcscmp(field, L"-") != 0) warnField(L"is not a number, 0 is used:", field);
        return 0;
    }
    int64_t value = 0;
    bool clipped = false;
    // The bound at '9' keeps out other digits that iswdigit may accept in some locales, for which
    // subtracting '0' would not give 0 to 9.
    for (; std::iswdigit(wint_t(*p)) && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        // The cap is 2147483648, one above the int32 maximum, so "-2147483648" passes unclipped
        // once negated. Capping inside the loop also keeps the 64-bit value from overflowing
        // however many digits follow.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
            value = int64_t(std::numeric_limits<int32_t>::max()) + 1;
            clipped = true;
        }
    }
    if (negative) value = -value;
    // Only a positive value can still be too large here: "2147483648" becomes 2147483647 and is
    // reported.
    if (value > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
        clipped = true;
    }
    if (clipped) warnField(L"is out of range, the nearest value is used:", field);
    return int32_t(value);
}

// The leading decimal number of a field; 0 without one (or for infinities and
// NaN, which no writer produces).
double readReal(const wchar_t* field) {
    // A length of 0 means the field starts with no sign, blank, digit or point. A lone "-" has
    // length 1, goes on to wcstod and gives 0 there without a warning.
    if (numberLength(field) == 0) {
        if (field[0] && std::wcscmp(field, L"-") != 0) warnField(L"is not a number, 0 is used:", field);
        return 0.0;
    }
    // Only digits, signs, blanks, one point and an exponent take part.
    wchar_t digits[kSplitFieldChars];
    int n = 0;
    // Copying just these characters keeps wcstod from taking hexadecimal numbers or words such as
    // "inf". "12.5mm" is cut to "12.5", and "0x10" to "0".
    for (const wchar_t* p = field; *p && n < kFieldChars; ++p) {
        const wchar_t c = *p;
        if (!(std::iswdigit(wint_t(c)) && c <= L'9') && c != L'.' && c != L'+' && c != L'-' && c != L'e' &&
            c != L'E' && !isBlank(c))
            break;
        digits[n++] = c;
    }
    digits[n] = 0;
    wchar_t* end = nullptr;
    const double value = std::wcstod(digits, &end);
    // An exponent too large for a double, as in "1e999", comes out of wcstod as infinity and ends
    // here.
    if (!std::isfinite(value)) {
        warnField(L"is out of range, 0 is used:", field);
        return 0.0;
    }
    return value;
}

void upperCase(wchar_t* text) {
    for (; *text; ++text) *text = wchar_t(std::towupper(wint_t(*text)));
}

bool equalNoCase(const wchar_t* a, const wchar_t* b) { return wideCompareNoCase(a, b) == 0; }

// Case counts here, unlike in startsWithNoCase.
bool startsWith(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

bool startsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    // The test for the end of text comes first, so a text shorter than the prefix fails instead of
    // being read past its end.
    for (; *prefix; ++text, ++prefix)
        if (!*text || std::towupper(wint_t(*text)) != std::towupper(wint_t(*prefix))) return false;
    return true;
}

// printf into a wide string; every caller's result is short, and a longer one
// comes back empty rather than cut.
std::wstring format(const wchar_t* fmt, ...) {
    wchar_t buffer[512];
    va_list args;
    va_start(args, fmt);
    // vswprintf returns a negative number when the result does not fit, not the length it would
    // have needed, so the size cannot be learned from a failed call.
    const int n = std::vswprintf(buffer, 512, fmt, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, size_t(n));
}

// A real number as written: values too large for a 39-character field are held
// to +-1e12, which every field format keeps inside it.
double writable(double value) {
    // NaN has to be caught before the clamp: fmin and fmax return their other operand for a NaN,
    // which would turn it into 1e12.
    if (!std::isfinite(value)) return 0.0;
    return std::fmax(-1e12, std::fmin(1e12, value));
}

std::wstring realText(const wchar_t* fmt, double value) { return format(fmt, writable(value)); }

const uint32_t* colourTable() { return engine().symbologyColors; }

void tableRgb(int index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    // The mask keeps the index within 0 to 255; 300 reads entry 44.
    const uint32_t c = colourTable()[index & 0xFF];
    *red = uint8_t(c >> 16);
    *green = uint8_t(c >> 8);
    *blue = uint8_t(c);
}

// The writers put a blank before "by level", so leading blanks are skipped. The rest must match as
// a whole, in either case.
bool isByLevelText(const wchar_t* field) {
    while (isBlank(*field)) ++field;
    return equalNoCase(field, L"by level");
}

// A name's position is the elementType number that elementTypeFromName returns, and the name is
// what stands in a rule line. Reordering the table would give existing records another kind.
const wchar_t* const kElementNames[8] = {L"Cell",            L"Text",      L"Circle",
                                         L"Linear",          L"Multipoint cell",
                                         L"Surface element", L"Structure", L"Zero length line"};

struct JustificationLetters {
    int value;
    const wchar_t* letters;
};
const JustificationLetters kJustifications[] = {{0, L"LT"},  {1, L"LC"},  {2, L"LB"},  {6, L"CT"},
                                                {7, L"CC"},  {8, L"CB"},  {12, L"RT"}, {13, L"RC"},
                                                {14, L"RB"}, {99, L"DP"}};

// A value without letters in the table is written as "LC", the same value 1 that
// parseJustification gives for a field it does not know.
const wchar_t* justificationText(int value) {
    for (const auto& j : kJustifications)
        if (j.value == value) return j.letters;
    return L"LC";
}

int parseJustification(const wchar_t* field) {
    // Exactly two characters are required, so both reads below are inside the text and "LTX" does
    // not pass as "LT".
    if (std::wcslen(field) != 2) return 1;
    wchar_t upper[3] = {wchar_t(std::towupper(wint_t(field[0]))), wchar_t(std::towupper(wint_t(field[1]))), 0};
    for (const auto& j : kJustifications)
        if (std::wcscmp(upper, j.letters) == 0) return j.value;
    return 1;
}

// Counterpart of parseOffsetText. Mode 2 with 1.5 and -2 gives "1.5000,-2.0000mm". Modes 3 and 0
// carry no numbers, so x and y read back as 0.
std::wstring offsetText(int mode, double x, double y) {
    if (mode == 1) return format(L"%.4f,%.4fm", writable(x), writable(y));
    if (mode == 2) return format(L"%.4f,%.4fmm", writable(x), writable(y));
    if (mode == 3) return L"I";
    return L"-";
}

// Only mode 5 stores its angle, as in "F45.0"; any other mode is written as its bare number and
// the angle reads back as 0.
std::wstring rotationText(int mode, double angle) {
    return mode == 5 ? realText(L"F%.1f", angle) : format(L"%d", mode);
}

// Surface-use letters of the feature line.
const wchar_t* surfaceUseLetters(int use) {
    // A use without letters is written as "-", which parseSurfaceUse reads as 0.
    switch (use) {
        case 1: return L"R";
        case 2: return L"B";
        case 3: return L"C";
        case 5: return L"A";
        case 10: return L"B3";
        case 11: return L"B2";
        case 20: return L"H3";
        case 21: return L"H2";
        default: return L"-";
    }
}

// The first letter picks the group and the second only refines it: "B3:1-5" gives 10, while
// "B:1-5" gives 2 because ':' is neither '3' nor '2'. "O" is accepted on reading although
// surfaceUseLetters does not produce it.
int parseSurfaceUse(const wchar_t* field) {
    const wchar_t first = wchar_t(std::towupper(wint_t(field[0])));
    // The second character is read only when there is a first one, as an empty field ends at index
    // 0.
    const wchar_t second = first ? field[1] : 0;
    switch (first) {
        case L'R': return 1;
        case L'B': return second == L'3' ? 10 : second == L'2' ? 11 : 2;
        case L'O': return second == L'3' ? 10 : 11;
        case L'C': return 3;
        case L'A': return 5;
        case L'H': return second == L'3' ? 20 : 21;
        default: return 0;
    }
}

// Copies up to n characters from text, stopping at any of the stop characters.
const wchar_t* takeUpTo(wchar_t* out, int n, const wchar_t* text, const wchar_t* stops) {
    // The output needs room for n + 1 characters. The returned pointer stands on the stop
    // character, on the end of the text, or on the first character that no longer fitted; callers
    // test which one to decide how to go on.
    int k = 0;
    while (*text && !std::wcschr(stops, *text) && k < n) out[k++] = *text++;
    out[k] = 0;
    return text;
}

// The colour of a cell override, a text, a circle, a linear or a zero-length
// line rule, as written.
std::wstring colourField(const ColourSpec& c) { return colourSpecText(c); }

std::wstring colourNumberField(int32_t number) {
    wchar_t buffer[40];
    return colourText(buffer, 40, number);
}

}  // namespace

// The length includes leading blanks and a sign, but is 0 without a digit. "-1" gives 2,
// "255/000/000" gives 3 and "-" gives 0, which is how ruleFromFields tells an override from an
// unset column.
int integerLength(const wchar_t* text) {
    int i = 0;
    while (isBlank(text[i])) ++i;
    if (text[i] == L'+' || text[i] == L'-') ++i;
    const int digitsStart = i;
    while (text[i] >= L'0' && text[i] <= L'9') ++i;
    return i == digitsStart ? 0 : i;
}

// Blanks and signs in front count towards the length, even when no digit follows: "12.5mm" gives
// 4, "-" gives 1, "abc" gives 0. Callers use the result as an index to what follows the number,
// such as a unit. A second point ends the number.
int numberLength(const wchar_t* text) {
    int i = 0;
    while (isBlank(text[i]) || text[i] == L'+' || text[i] == L'-') ++i;
    bool point = false;
    while ((text[i] >= L'0' && text[i] <= L'9') || (text[i] == L'.' && !point)) {
        if (text[i] == L'.') point = true;
        ++i;
    }
    return i;
}

int elementTypeFromName(const wchar_t* name) {
    if (!name) return -1;
    for (int i = 0; i < 8; ++i)
        if (equalNoCase(name, kElementNames[i])) return i;
    return -1;
}

// Any number outside the table gives an empty text, not null, so the result can go straight into a
// format.
const wchar_t* elementTypeName(int elementType) {
    return elementType >= 0 && elementType < 8 ? kElementNames[elementType] : L"";
}

// Tries three forms in turn: red/green/blue, "by level", then a plain number. The mode records
// which one was found: -3, -1, or the number itself.
void parseColour(ColourSpec& c, const wchar_t* field) {
    int r = 0, g = 0, b = 0;
    // All three parts are needed; "1/2" yields two and falls through to readInt, which takes the
    // 1. A part above 255 keeps its low eight bits, so 300 becomes 44.
    if (std::swscanf(field, L"%d/%d/%d", &r, &g, &b) == 3) {
        c.mode = -3;
        c.red = uint8_t(r);
        c.green = uint8_t(g);
        c.blue = uint8_t(b);
        const uint8_t rgb[3] = {c.red, c.green, c.blue};
        // The direct colour stays in red, green and blue; the index is only the closest table
        // entry and need not be equal to it.
        c.index = nearestTableColour(rgb, colourTable());
        return;
    }
    if (isByLevelText(field)) {
        c.mode = -1;
        c.index = -1;
        return;
    }
    const int32_t n = readInt(field);
    c.mode = n;
    c.index = n;
    // Numbers 0 to 255 name table entries. With any of the top eight bits set, the low 24 bits are
    // the colour itself: 33521664, which is 0x01FF8000, gives 255/128/0. What lies between has no
    // colour and becomes black.
    if (n >= 0 && n <= 255) {
        tableRgb(n, &c.red, &c.green, &c.blue);
    } else if (uint32_t(n) >> 24) {
        c.red = uint8_t(n >> 16);
        c.green = uint8_t(n >> 8);
        c.blue = uint8_t(n);
    } else {
        c.red = c.green = c.blue = 0;
    }
}

// Packs a colour into one number, for records that hold no ColourSpec. "by level" comes back as -1
// and a table number as itself.
int32_t parseColourNumber(const wchar_t* field) {
    ColourSpec c{};
    parseColour(c, field);
    if (c.mode != -3) return c.index;
    // An RGB text keeps its table colour when the table holds exactly that
    // colour, and otherwise the colour itself, so a written direct colour
    // reads back unchanged.
    const uint32_t rgb = (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    // The nearest entry may differ from the text, so its colour is compared. The table's top byte
    // takes no part in the comparison.
    if (c.index >= 0 && c.index <= 255 && (colourTable()[c.index] & 0xFFFFFFu) == rgb) return c.index;
    // The 1 in the top byte marks a direct colour. Without it 0/0/5 would be the number 5, which
    // colourText takes for table entry 5.
    return int32_t(0x01000000u | rgb);
}

// A table number is written as its colour, not as the number, so it reads back with mode -3 and an
// index from nearestTableColour.
std::wstring colourSpecText(const ColourSpec& c) {
    if (c.mode == -1) return L" by level";
    return format(L"%03d/%03d/%03d", int(c.red), int(c.green), int(c.blue));
}

wchar_t* colourText(wchar_t* buffer, int capacity, int32_t number) {
    if (!buffer || capacity <= 0) return buffer;
    // This has to come before the top-byte test below, because -1 has all its top bits set and
    // would be written as 255/255/255.
    if (number == -1) {
        copyText(buffer, capacity, L" by level");
        return buffer;
    }
    uint8_t r, g, b;
    if ((uint32_t(number) >> 24) == 0) {
        tableRgb(number & 0xFF, &r, &g, &b);
    } else {
        r = uint8_t(number >> 16);
        g = uint8_t(number >> 8);
        b = uint8_t(number);
    }
    // The text takes twelve characters with its terminator. swprintf returns a negative number
    // when the buffer is smaller, and the buffer is then left as an empty text.
    if (std::swprintf(buffer, size_t(capacity), L"%03d/%03d/%03d", int(r), int(g), int(b)) < 0) buffer[0] = 0;
    return buffer;
}

// Turns a list such as "1-3,5" into a mask with one bit for each number: bits 1, 2, 3 and 5 are
// set, which is 46. Null or empty text gives 0. bitsToRangeText is the way back.
uint32_t rangeTextToBits(const wchar_t* text) {
    wchar_t clean[kFeaLineChars + 1];
    int n = 0;
    // Blanks go first, so "1 - 3" reads as the range 1-3 and not as separate parts.
    for (const wchar_t* p = text ? text : L""; *p && n < kFeaLineChars; ++p)
        if (*p != L' ' && *p != L'\t' && *p != L'\r' && *p != L'\n') clean[n++] = *p;
    clean[n] = 0;
    uint32_t bits = 0;
    const wchar_t* p = clean;
    // Reads a signed integer at p; false (p unchanged) without digits.
    auto readNumber = [](const wchar_t*& q, int64_t* value) {
        const wchar_t* s = q;
        bool negative = false;
        if (*s == L'+' || *s == L'-') negative = *s++ == L'-';
        if (!(*s >= L'0' && *s <= L'9')) return false;
        int64_t v = 0;
        // The remainder keeps a long run of digits from overflowing. Since 2^40 is a multiple of
        // 32, the bit that bitOf picks for the number does not change.
        for (; *s >= L'0' && *s <= L'9'; ++s) v = (v * 10 + (*s - L'0')) % (int64_t(1) << 40);
        *value = negative ? -v : v;
        q = s;
        return true;
    };
    // The % operator keeps the sign of its left operand, hence the second turn: -1 gives 31, and
    // 33 gives 1.
    auto bitOf = [](int64_t v) { return uint32_t(((v % 32) + 32) % 32); };
    while (*p) {
        int64_t first = 0;
        if (!readNumber(p, &first)) {
            ++p;  // a part without digits is skipped one character at a time
            continue;
        }
        // After a first number "-" means a range, not a sign; the second number may still have a
        // sign of its own. A range without an end, such as "3-", sets no bit.
        if (*p == L'-') {
            ++p;
            int64_t last = 0;
            if (readNumber(p, &last)) {
                // After 32 steps all the bits are set, so the limit bounds the loop for a huge
                // range without changing the result. A reversed range such as "5-3" sets nothing.
                for (int64_t k = first; k <= last && k - first < 32; ++k) bits |= 1u << bitOf(k);
            }
        } else {
            bits |= 1u << bitOf(first);
        }
        // Whatever character follows a part is taken as its separator, not only a comma.
        if (*p) ++p;  // one separator
    }
    return bits;
}

// Writes each run of set bits as one part: 46, with bits 1, 2, 3 and 5, becomes "1-3,5". A mask of
// 0 gives an empty text.
void bitsToRangeText(wchar_t* out, int capacity, uint32_t bits) {
    if (!out || capacity <= 0) return;
    std::wstring text;
    // A part adds at most six characters, as in ",30-31", so the text stays within 35. With
    // letters such as "B3:" in front it still fits a 39-character field. Runs beyond that point
    // are left out.
    for (int k = 0; k < 32 && text.size() < 30;) {
        if (!(bits & (1u << k))) {
            ++k;
            continue;
        }
        // The test against 32 stands before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        int last = k;
        while (last + 1 < 32 && (bits & (1u << (last + 1)))) ++last;
        if (!text.empty()) text += L',';
        text += last > k ? format(L"%d-%d", k, last) : format(L"%d", k);
        k = last + 1;
    }
    copyText(out, capacity, text.c_str());
}

// Only the number that belongs to the mode is written; the other one reads back as the default in
// parseSizeText.
std::wstring sizeText(int mode, double size, double percent) {
    if (mode == 3) return realText(L"DIAM%.1f", percent);
    if (mode == 1) return realText(L"%.4fm", size);
    if (mode == 2) return realText(L"%.4fmm", size);
    return L"LIB";
}

void parseSizeText(const wchar_t* field, int32_t* mode, double* size, double* percent) {
    // These values are returned for whatever the field does not give: "LIB" yields mode 0 with
    // size 1 and 100 percent. An output pointer may be null when the caller has no use for the
    // value.
    double s = 1.0, pct = 100.0;
    int32_t m;
    if (startsWithNoCase(field, L"DIAM")) {
        m = 3;
        pct = readReal(field + 4);
    } else if (equalNoCase(field, L"LIB")) {
        m = 0;
    } else {
        s = readReal(field);
        const int n = numberLength(field);
        // The unit must be a single "m" up to the end of the field. In "2.5mm" the number ends at
        // index 3 and another "m" follows at 4, so the mode is 2; "2.5" without a unit is mode 2
        // as well.
        if (field[n] == L'm' && field[n + 1] == 0) m = 1;
        else m = 2;  // "mm" and anything else
    }
    if (mode) *mode = m;
    if (size) *size = s;
    if (percent) *percent = pct;
}

void parseOffsetText(const wchar_t* field, int32_t* mode, double* x, double* y) {
    *mode = 0;
    *x = 0;
    *y = 0;
    // The three outputs are zeroed above, so a return from here on leaves no half-read offset
    // behind.
    if (field[0] == L'I') {
        *mode = 3;
        return;
    }
    const wchar_t* comma = std::wcschr(field, L',');
    if (!comma || numberLength(field) == 0) return;
    wchar_t before[kSplitFieldChars];
    takeUpTo(before, kFieldChars, field, L",");
    *x = readReal(before);
    *y = readReal(comma + 1);
    *mode = 1;
    // Looks for the first "m" in the whole field: "1.5,2.0mm" is mode 2, while "1.5,2.0m" and
    // "1.5,2.0" stay at mode 1.
    const wchar_t* m = std::wcschr(field, L'm');
    if (m && m[1] == L'm') *mode = 2;
}

// A first character that is neither "F" nor a digit, including "-", means mode 0. The angle is
// filled for mode 5 alone.
void parseRotationText(const wchar_t* field, int32_t* mode, double* angle) {
    *angle = 0;
    if (field[0] == L'F') {
        *mode = 5;
        *angle = readReal(field + 1);
    } else if (field[0] >= L'0' && field[0] <= L'9') {
        *mode = readInt(field);
    } else {
        *mode = 0;
    }
}

// 1 stands for millimetres, the "mm" that writeKindText writes, and is also the answer for any
// unit not listed.
int dimensionUnitCode(const wchar_t* rest) {
    if (equalNoCase(rest, L"CM")) return 2;
    if (equalNoCase(rest, L"M")) return 3;
    if (equalNoCase(rest, L"IN")) return 11;
    if (equalNoCase(rest, L"FT")) return 12;
    return 1;
}

void parseWriteKind(TextRule& t, const wchar_t* field) {
    // Defaults first, because a branch below sets at most the one number that goes with its kind
    // and the others must not keep old values.
    t.dimensionUnit = 2;
    t.coordinateDecimals = 2;
    t.areaFormat = t.lengthDecimals = t.slopeDecimals = 0;
    // Takes a single digit and leaves the default alone when there is none: "E3" gives 3 decimals,
    // "E" keeps 2.
    auto digitAfter = [](const wchar_t* rest, int32_t* out) {
        if (*rest >= L'0' && *rest <= L'9') *out = *rest - L'0';
    };
    // Kinds without a number must match as a whole and in either case; the others match by their
    // upper-case start, since a digit or unit may follow. Text that fits none is kind 7, the free
    // text.
    if (equalNoCase(field, L"IND")) t.writeKind = 0;
    else if (equalNoCase(field, L"Z")) t.writeKind = 3;
    else if (equalNoCase(field, L"INFO")) t.writeKind = 5;
    else if (equalNoCase(field, L"SURFACE")) t.writeKind = 6;
    else if (equalNoCase(field, L"DZ")) t.writeKind = 8;
    else if (startsWith(field, L"E")) {
        t.writeKind = 1;
        digitAfter(field + 1, &t.coordinateDecimals);
    } else if (startsWith(field, L"N")) {
        t.writeKind = 2;
        digitAfter(field + 1, &t.coordinateDecimals);
    } else if (startsWith(field, L"LENGTH")) {
        t.writeKind = 9;
        digitAfter(field + 6, &t.lengthDecimals);
    } else if (startsWith(field, L"SLOPE")) {
        t.writeKind = 10;
        digitAfter(field + 5, &t.slopeDecimals);
    } else if (startsWith(field, L"AREA")) {
        t.writeKind = 11;
        // The formats 100, 101 and 1000 have more than one digit.
        if (field[4] >= L'0' && field[4] <= L'9') t.areaFormat = readInt(field + 4);
    } else if (startsWith(field, L"DIAM")) {
        t.writeKind = 4;
        if (field[4]) t.dimensionUnit = dimensionUnitCode(field + 4);
    } else {
        t.writeKind = 7;
    }
}

std::wstring writeKindText(const TextRule& t) {
    switch (t.writeKind) {
        case 0: return L"IND";
        case 1: return format(L"E%d", t.coordinateDecimals);
        case 2: return format(L"N%d", t.coordinateDecimals);
        case 3: return L"Z";
        case 4: {
            const wchar_t* unit = t.dimensionUnit == 2    ? L"cm"
                                  : t.dimensionUnit == 3  ? L"m"
                                  : t.dimensionUnit == 11 ? L"in"
                                  : t.dimensionUnit == 12 ? L"ft"
                                                          : L"mm";
            return std::wstring(L"DIAM") + unit;
        }
        case 5: return L"INFO";
        case 6: return L"SURFACE";
        case 8: return L"DZ";
        case 9: return format(L"LENGTH%d", t.lengthDecimals);
        case 10: return format(L"SLOPE%d", t.slopeDecimals);
        case 11: return format(L"AREA%d", t.areaFormat);
        // "FREE" needs no test in parseWriteKind: it matches no name there and so falls into kind
        // 7.
        default: return L"FREE";
    }
}

// Reads "distance:main,offset1,offset2:z". "2.50:A,B" gives one chain, and "2.50:A,B,C:1" gives
// two with useZOnly 1. A field that starts with "-", or lacks the distance or the colon, leaves
// everything cleared.
void parseParallelText(FeaRak& f, const wchar_t* field) {
    f.parallelChains = 0;
    f.parallelMaxDistance = 0;
    f.mainCode[0] = f.offsetCode1[0] = f.offsetCode2[0] = 0;
    f.useZOnly = 0;
    const wchar_t* colon = std::wcschr(field, L':');
    if (field[0] == L'-' || !colon || numberLength(field) == 0) return;
    f.parallelChains = 1;
    f.parallelMaxDistance = readReal(field);
    const wchar_t* p = takeUpTo(f.mainCode, 15, colon + 1, L",:");
    // A colon right after the main code means that the first offset code equals it: "2.50:A:C:0"
    // reads as main A, offsets A and C.
    if (*p == L':') {
        copyText(f.offsetCode1, 16, f.mainCode);
    } else if (*p == L',') {
        p = takeUpTo(f.offsetCode1, 15, p + 1, L",:");
        // Reached at the end of the text, or at a code of more than 15 characters; the feature
        // then keeps one chain.
        if (*p != L',' && *p != L':') return;
    } else {
        return;
    }
    f.parallelChains = 2;
    // The last code runs up to ":" only, so a comma becomes part of it. parallelMarksProblem
    // follows the same rule.
    p = takeUpTo(f.offsetCode2, 15, p + 1, L":");
    if (*p == L':') f.useZOnly = readInt(p + 1);
}

std::wstring parallelText(const FeaRak& f) {
    if (f.parallelChains == 0) return L"-";
    const double d = writable(f.parallelMaxDistance);
    if (f.parallelChains == 1) return format(L"%.2f:%ls,%ls", d, f.mainCode, f.offsetCode1);
    return format(L"%.2f:%ls,%ls,%ls:%d", d, f.mainCode, f.offsetCode1, f.offsetCode2, f.useZOnly);
}

// Builds the eight columns in the order featureFromFields reads them. With surfaceUse 0 the column
// is just "-", and the surface mask is not written.
std::wstring featureLineText(const FeaRak& f) {
    wchar_t set[40];
    bitsToRangeText(set, 40, f.surfaceMask);
    std::wstring use;
    if (f.surfaceUse == 0) use = L"-";
    else use = std::wstring(surfaceUseLetters(f.surfaceUse)) + L":" + set;
    // A point type is written only when pointTypeOnly is set; any type other than 2 then becomes
    // "P", which reads back as 1.
    const wchar_t pointType = !f.pointTypeOnly ? L'-' : f.pointType == 2 ? L'C' : L'P';
    const std::wstring surface = f.surveySurfaceOnly ? format(L"%d", f.surveySurface) : L"-";
    const wchar_t creation = f.elementCreation == 1 ? L'G' : f.elementCreation == 2 ? L'C' : L'-';
    // A feature without codes starts its line with the tab: "/" there would make it a comment.
    const std::wstring codes = f.surveyCode[0] || f.masterCode[0] ? std::wstring(f.surveyCode) + L"/" + f.masterCode
                                                                   : std::wstring();
    return codes + L"\t" + f.description + L"\t" + use + L"\t" +
           pointType + L"\t" + surface + L"\t" + creation + L"\t" + parallelText(f) + L"\t" +
           (f.sectionalMaster ? L"1" : L"0");
}

// Starts from blankFeature, so a column that is absent or not understood keeps the value set
// there. The caller has checked that the line has 6 to 8 fields.
FeaRak featureFromFields(FieldsRef fields, int count) {
    FeaRak f = blankFeature();
    const wchar_t* code = fields[0];
    const wchar_t* rest = takeUpTo(f.surveyCode, 15, code, L"/");
    // "TREE" alone gives both codes the same text, "TREE/OAK" sets them apart, and "TREE/" leaves
    // the master code empty. Without a survey code the master code is dropped.
    if (f.surveyCode[0] == 0) {
        f.masterCode[0] = 0;
    } else if (*rest == L'/') {
        takeUpTo(f.masterCode, 15, rest + 1, L"/");
    } else {
        copyText(f.masterCode, 16, f.surveyCode);
    }
    copyText(f.description, 32, fields[1]);
    f.surfaceUse = parseSurfaceUse(fields[2]);
    // The surface set may follow a colon or, failing that, a blank. With neither, the mask stays
    // as blankFeature gave it.
    const wchar_t* set = std::wcschr(fields[2], L':');
    if (!set) set = std::wcschr(fields[2], L' ');
    if (set) f.surfaceMask = rangeTextToBits(set + 1);
    if (fields[3][0] == L'P') {
        f.pointTypeOnly = 1;
        f.pointType = 1;
    } else if (fields[3][0] == L'C') {
        f.pointTypeOnly = 1;
        f.pointType = 2;
    }
    if (fields[4][0] >= L'0' && fields[4][0] <= L'9') {
        f.surveySurfaceOnly = 1;
        f.surveySurface = readInt(fields[4]);
    }
    const wchar_t creation = wchar_t(std::towupper(wint_t(fields[5][0])));
    f.elementCreation = creation == L'G' ? 1 : creation == L'C' ? 2 : 0;
    // The last two columns are optional, so the field count decides whether they are looked at.
    if (count >= 7) parseParallelText(f, fields[6]);
    if (count >= 8 && fields[7][0] == L'1') f.sectionalMaster = 1;
    return f;
}

// The first three columns are the same for all kinds: "*", the kind's name and the level. What
// follows begins at field 3, and its order must match the same case in ruleFromFields.
std::wstring ruleLineText(const DrwRak& r) {
    std::wstring line = format(L"*\t%ls\t%d\t", elementTypeName(r.elementType), r.level);
    switch (r.elementType) {
        case kRuleCell: {
            const CellRule& c = r.cell;
            line += std::wstring(c.cellName) + L"\t" + sizeText(c.sizeMode, c.size, c.diameterPercent) + L"\t" +
                    offsetText(c.offsetMode, c.offsetX, c.offsetY) + L"\t" +
                    (c.overrideColour ? colourField(c.colour) : L"-") + L"\t" +
                    (c.overrideWeight ? format(L"%d", c.weight) : L"-") + L"\t" +
                    (c.overrideStyle ? format(L"%d", c.style) : L"-") + L"\t" +
                    rotationText(c.rotationMode, c.angle);
            break;
        }
        case kRuleText: {
            const TextRule& t = r.text;
            line += writeKindText(t) + L"\t" + offsetText(t.offsetMode, t.offsetX, t.offsetY) + L"\t" +
                    realText(L"%.2f", t.size) + L"\t" + justificationText(t.justification) + L"\t" +
                    format(L"%d", t.font) + L"\t" + colourField(t.colour) + L"\t" + format(L"%d", t.weight) +
                    L"\t" + format(L"%d", t.noteLine) + L"\t" + rotationText(t.rotationMode, t.angle) + L"\t";
            // Free text takes one last column, while the other kinds have two: the prefix, then a
            // surface number for kind 8 or the suffix.
            if (t.writeKind == 7) line += t.freeText;
            else if (t.writeKind == 8) line += std::wstring(t.prefix) + L"\t" + format(L"%d", t.dzSurface);
            else line += std::wstring(t.prefix) + L"\t" + t.suffix;
            break;
        }
        case kRuleCircle: {
            const CircleRule& c = r.circle;
            const std::wstring place =
                c.placeBy == 2 ? L"PTS2" : c.placeBy == 3 ? L"PTS3" : sizeText(c.sizeMode, c.diameter, 0);
            // elevationFrom is written for every circle but read back only with "PTS2" or "PTS3";
            // a circle placed by its size gets 0.
            line += place + L"\t" + colourField(c.colour) +
                    format(L"\t%d\t%d\t%d", c.weight, c.style, c.elevationFrom);
            break;
        }
        case kRuleLinear: {
            const LinearRule& l = r.linear;
            // Three characters in one field, so "101" means chains on, zero elevation off,
            // construction on. The reader uses the last two only when the field has exactly three.
            const wchar_t flags[4] = {l.buildComplexChains ? L'1' : L'0', l.drawAtZeroElevation ? L'1' : L'0',
                                      l.constructionElement ? L'1' : L'0', 0};
            line += format(L"%d\t%ls\t", l.element, flags) + colourField(l.colour) +
                    format(L"\t%d\t%d\t", l.weight, l.styleMode);
            // The style mode decides how many columns follow, and so where the last one for
            // element 6 lands: field 10 for mode 1, 11 for mode 2, and 9 otherwise.
            if (l.styleMode == 1) line += std::wstring(l.styleName) + L"\t" + realText(L"%.4f", l.libraryScale);
            else if (l.styleMode == 2)
                line += std::wstring(l.patternCell) + L"\t" + realText(L"%.4f", l.libraryScale) +
                        format(L"\t%d", l.patternCycle);
            else line += format(L"%d", l.styleNumber);
            if (l.element == 6) line += format(L"\t%d", l.adjustToOrthogonal);
            break;
        }
        case kRuleMultipointCell: {
            const MultipointCellRule& m = r.multipoint;
            line += std::wstring(m.cellName) + format(L"\t%d", m.cellKind);
            // Later columns depend on earlier ones: the second point exists for cell kinds 0 and
            // 2, and a size only when that second point is 2.
            if (m.cellKind == 0 || m.cellKind == 2) {
                line += format(L"\t%d", m.secondPoint);
                if (m.secondPoint == 2) line += L"\t" + sizeText(m.sizeMode, m.size, 0);
            }
            break;
        }
        case kRuleSurfaceElement: {
            const SurfaceElementRule& s = r.surfaceElement;
            line += format(L"%d\t", s.kind);
            const std::wstring colour = colourNumberField(s.colour);
            switch (s.kind) {
                case 1: line += std::wstring(s.cellName) + format(L"\t%d\t%d", s.surface, s.spacing); break;
                case 2:
                    line += format(L"%d\t%d\t", s.surface, s.spacing) + colour +
                            format(L"\t%d\t%d\t%d", s.weight, s.style, s.pileShape);
                    break;
                case 3:
                    line += format(L"%d\t", s.surface) + colour + format(L"\t%d\t%d\t", s.weight, s.style) +
                            realText(L"%.3f", s.shrinkBy) + L"\t" + realText(L"%.3f", s.dz) +
                            format(L"\t%d", s.drapeTo);
                    break;
                case 4:
                    line += format(L"%d\t", s.surface) + colour + format(L"\t%d\t%d\t", s.weight, s.style) +
                            realText(L"%.3f", s.shrinkBy) + L"\t" + realText(L"%.3f", s.dz);
                    break;
                default: line += std::wstring(s.cellName) + format(L"\t%d", s.surface); break;
            }
            break;
        }
        case kRuleStructure: {
            const StructureRule& s = r.structure;
            line += format(L"%d\t", s.kind) + realText(L"%.3f", s.defaultSize) + L"\t" +
                    colourNumberField(s.colour) + format(L"\t%d\t%d", s.weight, s.style);
            // Kinds 3 and 4 use the same column for different values, so the reader needs the kind
            // before it can place the number.
            if (s.kind == 3) line += format(L"\t%d", s.surveyAt);
            else if (s.kind == 4) line += format(L"\t%d", s.handle);
            break;
        }
        case kRuleZeroLengthLine:
            line += colourField(r.zeroLength.colour) + format(L"\t%d", r.zeroLength.weight);
            break;
        default:
            break;
    }
    return line;
}

DrwRak ruleFromFields(FieldsRef f, int count, int elementType) {
    DrwRak r;
    // Zeroing comes before ruleDefaults, so whatever neither the defaults nor the fields set is 0
    // or an empty text. The element type and level are already in place when ruleDefaults gets the
    // record.
    std::memset(&r, 0, sizeof r);
    r.elementType = elementType;
    r.level = readInt(f[2]);
    ruleDefaults(r);
    switch (elementType) {
        case kRuleCell: {
            CellRule& c = r.cell;
            copyText(c.cellName, 80, f[3]);
            upperCase(c.cellName);
            parseSizeText(f[4], &c.sizeMode, &c.size, &c.diameterPercent);
            parseOffsetText(f[5], &c.offsetMode, &c.offsetX, &c.offsetY);
            // "by level" has no digits, so it needs its own test to count as an override.
            // "255/000/000" passes by its leading 255.
            if (integerLength(f[6]) > 0 || isByLevelText(f[6])) {
                c.overrideColour = 1;
                parseColour(c.colour, f[6]);
            } else {
                c.overrideColour = 0;
                c.colour = ColourSpec{0, 0, 0, 0, 0};
            }
            c.overrideWeight = integerLength(f[7]) > 0;
            c.weight = c.overrideWeight ? readInt(f[7]) : 0;
            c.overrideStyle = integerLength(f[8]) > 0;
            c.style = c.overrideStyle ? readInt(f[8]) : 0;
            parseRotationText(f[9], &c.rotationMode, &c.angle);
            break;
        }
        case kRuleText: {
            TextRule& t = r.text;
            parseWriteKind(t, f[3]);
            parseOffsetText(f[4], &t.offsetMode, &t.offsetX, &t.offsetY);
            t.size = readReal(f[5]);
            t.justification = parseJustification(f[6]);
            t.font = readInt(f[7]);
            parseColour(t.colour, f[8]);
            t.weight = readInt(f[9]);
            t.noteLine = readInt(f[10]);
            parseRotationText(f[11], &t.rotationMode, &t.angle);
            if (t.writeKind == 7) {
                copyText(t.freeText, 32, f[12]);
            } else {
                copyText(t.prefix, 16, f[12]);
                if (t.writeKind == 8) t.dzSurface = readInt(f[13]);
                else copyText(t.suffix, 16, f[13]);
            }
            break;
        }
        case kRuleCircle: {
            CircleRule& c = r.circle;
            if (equalNoCase(f[3], L"PTS2") || equalNoCase(f[3], L"PTS3")) {
                // Both names have their digit at index 3, and the test above has made sure that it
                // is '2' or '3'.
                c.placeBy = f[3][3] == L'2' ? 2 : 3;
                c.elevationFrom = readInt(f[7]);
            } else {
                c.placeBy = 1;
                c.elevationFrom = 0;
                parseSizeText(f[3], &c.sizeMode, &c.diameter, nullptr);
            }
            parseColour(c.colour, f[4]);
            c.weight = readInt(f[5]);
            c.style = readInt(f[6]);
            break;
        }
        case kRuleLinear: {
            LinearRule& l = r.linear;
            l.element = readInt(f[3]);
            // Anything but '0' switches this flag on, even an empty field, while the two flags
            // below need the full three characters.
            l.buildComplexChains = f[4][0] != L'0';
            const bool three = std::wcslen(f[4]) == 3;
            l.drawAtZeroElevation = three && f[4][1] != L'0';
            l.constructionElement = three && f[4][2] != L'0';
            parseColour(l.colour, f[5]);
            l.weight = readInt(f[6]);
            l.styleMode = readInt(f[7]);
            // Index of the column after the style, which moves with the style mode as in
            // ruleLineText.
            int next;
            if (l.styleMode == 1) {
                copyText(l.styleName, 36, f[8]);
                l.libraryScale = readReal(f[9]);
                next = 10;
            } else if (l.styleMode == 2) {
                copyText(l.patternCell, 7, f[8]);
                upperCase(l.patternCell);
                l.libraryScale = readReal(f[9]);
                l.patternCycle = readInt(f[10]);
                next = 11;
            } else {
                l.styleNumber = readInt(f[8]);
                next = 9;
            }
            if (l.element == 6) l.adjustToOrthogonal = readInt(f[next]);
            break;
        }
        case kRuleMultipointCell: {
            MultipointCellRule& m = r.multipoint;
            copyText(m.cellName, 80, f[3]);
            upperCase(m.cellName);
            m.cellKind = readInt(f[4]);
            // Empty columns are passed over, so the defaults stay instead of being overwritten by
            // the 0 that readInt gives for an empty text.
            if (f[5][0]) {
                m.secondPoint = readInt(f[5]);
                if (f[6][0]) parseSizeText(f[6], &m.sizeMode, &m.size, nullptr);
            }
            break;
        }
        case kRuleSurfaceElement: {
            SurfaceElementRule& s = r.surfaceElement;
            s.kind = readInt(f[3]);
            switch (s.kind) {
                case 1:
                    copyText(s.cellName, 80, f[4]);
                    upperCase(s.cellName);
                    s.surface = readInt(f[5]);
                    s.spacing = readInt(f[6]);
                    break;
                case 2:
                    s.surface = readInt(f[4]);
                    s.spacing = readInt(f[5]);
                    s.colour = parseColourNumber(f[6]);
                    s.weight = readInt(f[7]);
                    s.style = readInt(f[8]);
                    s.pileShape = readInt(f[9]);
                    break;
                case 3:
                case 4:
                    s.surface = readInt(f[4]);
                    s.colour = parseColourNumber(f[5]);
                    s.weight = readInt(f[6]);
                    s.style = readInt(f[7]);
                    s.shrinkBy = readReal(f[8]);
                    // The count guards the columns at the end of the line: kind 3 reads up to
                    // field 10 and needs 11 fields, kind 4 up to field 9 and needs 10. Shorter
                    // lines keep the defaults.
                    if (s.kind == 3 && count >= 11) {
                        s.dz = readReal(f[9]);
                        s.drapeTo = readInt(f[10]);
                    } else if (s.kind == 4 && count >= 10) {
                        s.dz = readReal(f[9]);
                    }
                    break;
                default:
                    copyText(s.cellName, 80, f[4]);
                    // Only kind 0 has its name put in upper case; for the remaining kinds handled
                    // here the case stays as written.
                    if (s.kind == 0) upperCase(s.cellName);
                    s.surface = readInt(f[5]);
                    break;
            }
            break;
        }
        case kRuleStructure: {
            StructureRule& s = r.structure;
            s.kind = readInt(f[3]);
            s.defaultSize = readReal(f[4]);
            s.colour = parseColourNumber(f[5]);
            s.weight = readInt(f[6]);
            s.style = readInt(f[7]);
            if (s.kind == 3) s.surveyAt = readInt(f[8]);
            else if (s.kind == 4) s.handle = readInt(f[8]);
            break;
        }
        case kRuleZeroLengthLine:
            parseColour(r.zeroLength.colour, f[3]);
            r.zeroLength.weight = readInt(f[4]);
            break;
        default:
            break;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Reading and writing files

namespace {

enum class LineKind { Comment, IndexMaps, Rule, Feature };

// The first character alone decides, and an empty line counts as a comment. A line starting with a
// tab is a feature without codes. featureCodeProblem uses the same test to refuse codes that would
// turn their line into another kind.
LineKind lineKind(const wchar_t* line) {
    const wchar_t c = line[0];
    if (c == 0 || c == L'/' || c == L';' || c == L'\'' || c == L'\\') return LineKind::Comment;
    if (c == L'[') return LineKind::IndexMaps;
    if (c == L'*') return LineKind::Rule;
    return LineKind::Feature;
}

// Only the end is trimmed: a leading tab must stay, since it keeps the columns of a feature
// without codes in place. Empty columns at the end disappear with their tabs, which lowers the
// field count.
void trimRight(wchar_t* line) {
    size_t n = std::wcslen(line);
    while (n > 0 && (line[n - 1] == L' ' || line[n - 1] == L'\t' || line[n - 1] == L'\r' || line[n - 1] == L'\n'))
        line[--n] = 0;
}

// The lines of a feature-list file, each at most 1222 characters; a longer line
// or text that is not valid in its encoding ends the reading with a message.
class FeaLineReader {
public:
    bool open(const wchar_t* path, wchar_t* message) {
        // The pointer is kept, not the text, so the path must outlive the reader; fail() uses it
        // later.
        path_ = path;
        // A UTF-16 big-endian mark is not a text form the reader knows.
        FILE* f = plat::openFile(path, "rb");
        if (!f) {
            formatMessage(message, kMsgCannotFindFile, path);
            return false;
        }
        unsigned char mark[2] = {0, 0};
        const size_t n = std::fread(mark, 1, 2, f);
        std::fclose(f);
        // The first two bytes are read through a separate handle, closed before the text reader
        // opens the file from its start. A file shorter than two bytes passes this test.
        if (n == 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
            formatMessage(message, kMsgBigEndian, path);
            return false;
        }
        if (!reader_.open(path)) {
            formatMessage(message, kMsgCannotFindFile, path);
            return false;
        }
        return true;
    }

    // The next trimmed line; false at the end or after a fault (message set).
    bool next(wchar_t* line, wchar_t* message) {
        // A fault is final: later calls return false even if more lines follow.
        if (failed_) return false;
        // The buffer must hold kFeaLineChars + 2 characters: the longest line, its '\n' and the
        // terminating zero.
        if (!reader_.getLine(line, kFeaLineChars + 2)) return false;
        // Counted before the checks, so that a message from fail() names the line at fault.
        // Comments and empty lines count too.
        ++number_;
        // getLine keeps the '\n': a line of more than 1222 characters arrives without it.
        const size_t n = std::wcslen(line);
        // A line of exactly 1222 characters has length 1223 with its '\n' and passes. The same
        // length without a '\n' means that the line was longer.
        if (n > size_t(kFeaLineChars) && line[n - 1] != L'\n') return fail(message, kMsgLineTooLong);
        if (reader_.sawMalformedText()) return fail(message, kMsgBadText);
        trimRight(line);
        return true;
    }

    int lineNumber() const { return number_; }

private:
    bool fail(wchar_t* message, const wchar_t* text) {
        failed_ = true;
        if (message) {
            const std::wstring where = std::wstring(path_) + L" (line " + std::to_wstring(number_) + L")";
            formatMessage(message, text, where.c_str());
        }
        return false;
    }

    plat::TextReader reader_;
    const wchar_t* path_ = L"";
    int number_ = 0;
    bool failed_ = false;
};

bool isValidRuleLine(const wchar_t* line, int* type, Fields fields, int* count) {
    *count = splitTabFields(fields, line);
    *type = elementTypeFromName(fields[1]);
    // The shortest rule is the zero length line: mark, name, level, colour and weight, five
    // fields. An unknown kind name makes the line invalid whatever its count.
    return *count >= 5 && *count <= 15 && *type >= 0;
}

bool isValidFeatureLine(const wchar_t* line, Fields fields, int* count) {
    *count = splitTabFields(fields, line);
    // Six fields are required; the parallel string and the sectional mark may be missing.
    return *count >= 6 && *count <= 8;
}

// Reports fields longer than a field keeps (they are cut to 39 characters).
void reportLongFields(const wchar_t* line) {
    int length = 0, field = 0;
    // Works on the raw line, as the split fields have already lost what was cut. The loop leaves
    // at the terminating zero, after the last field has been checked as well. Fields are numbered
    // from 0, like the indexes in the parsers.
    for (const wchar_t* p = line;; ++p) {
        if (*p == L'\t' || *p == 0) {
            if (length > kFieldChars) {
                wchar_t what[80];
                std::swprintf(what, 80, L"field %d is longer than %d characters and is cut:", field, kFieldChars);
                wchar_t start[kSplitFieldChars];
                copyText(start, kSplitFieldChars, p - length);
                warnField(what, start);
            }
            if (*p == 0) break;
            length = 0;
            ++field;
        } else {
            ++length;
        }
    }
}

// The two maps of the index-map section, in the order they are read.
constexpr const wchar_t* kIndexMapNames[2] = {L"[FontMap]", L"[LevelMap]"};

// True when the line is the header of that map, "[FontMap]" or "[LevelMap]"
// and its entry count.
bool isIndexMapHeader(const wchar_t* line, const wchar_t* name, int* entries) {
    // The 1222 in the format below must stay equal to kFeaLineChars, since it is what keeps the
    // word inside this array.
    wchar_t word[kFeaLineChars + 1];
    int count = 0;
    // The word ends at the tab, so "[FontMap]\t0" gives the name and 0 entries. The name must
    // match exactly, and a header without a count does not qualify.
    if (std::swscanf(line, L"%1222ls %d", word, &count) != 2 || std::wcscmp(word, name) != 0) return false;
    *entries = count;
    return true;
}

// Reads the index-map section that starts after the first "[" line: the
// "[FontMap]" and "[LevelMap]" counts and their entries, which the engine
// does not keep.
void skipIndexMaps(FeaLineReader& reader, wchar_t* line) {
    for (const wchar_t* name : kIndexMapNames) {
        // Stays -1 when the file ends before the header is found, so the loop over the entries
        // does not run.
        int entries = -1;
        while (reader.next(line, nullptr))
            if (isIndexMapHeader(line, name, &entries)) break;
        for (int k = 0; k < entries && reader.next(line, nullptr); ++k) {
        }
    }
}

}  // namespace

// Returns 1 for a file that looks like a feature list, otherwise 0 with the reason in the message.
// The shared list is not touched.
int checkFeatureListFile(const wchar_t* path, wchar_t* message) {
    wchar_t scratch[kFeaMessageChars];
    // The message doubles as the fault flag after the loop, so a buffer is needed even when the
    // caller wants no text.
    if (!message) message = scratch;
    message[0] = 0;
    FeaLineReader reader;
    if (!path || !reader.open(path, message)) {
        if (!path) formatMessage(message, kMsgCannotFindFile, L"");
        return 0;
    }
    // One buffer for each thread, kept off the stack because of its size and overwritten by the
    // next call.
    static thread_local wchar_t line[kFeaLineChars + 2];
    static thread_local Fields fields;
    // Among the first ten lines that are not comments, each feature line and
    // rule line counts, and so does each header of the index-map section that
    // the reader finds: every list the writer writes ends with that section, so
    // that a list of one feature without rules, or of none, passes, while a
    // file cut short before the section still needs two feature or rule lines.
    int looked = 0, score = 0, mapsFound = -1;  // -1 until the section starts
    while (reader.next(line, message)) {
        const LineKind kind = lineKind(line);
        // Reading goes on to the end of the file after the tenth line, without scoring, so that an
        // overlong or malformed line further down still makes the check fail.
        if (kind == LineKind::Comment || looked >= 10) continue;
        ++looked;
        int count = 0, type = -1;
        // The headers have to come in the order of kIndexMapNames. For an empty list "[Index
        // Maps]" sets mapsFound to 0, then "[FontMap]" and "[LevelMap]" add one each, and the
        // score reaches the 2 needed.
        if (mapsFound >= 0) {
            if (mapsFound < 2 && isIndexMapHeader(line, kIndexMapNames[mapsFound], &count)) {
                ++score;
                ++mapsFound;
            }
        } else if (kind == LineKind::IndexMaps) {
            mapsFound = 0;
        }
        if (kind == LineKind::Feature && isValidFeatureLine(line, fields, &count)) ++score;
        else if (kind == LineKind::Rule && isValidRuleLine(line, &type, fields, &count)) ++score;
    }
    if (message[0]) return 0;  // a line the reader cannot take
    if (score < 2) {
        copyText(message, kFeaMessageChars, kMsgNotFeatureList);
        return 0;
    }
    return 1;
}

// Returns 1 when the file was read, 0 when it was refused. showErrors decides whether a refusal is
// shown or only returned.
int loadFeatureList(const wchar_t* path, bool showErrors, void* owner) {
    wchar_t message[kFeaMessageChars];
    if (!checkFeatureListFile(path, message)) {
        if (showErrors) showFeatureMessage(owner, message);
        return 0;
    }
    FeaLineReader reader;
    if (!reader.open(path, message)) {
        if (showErrors) showFeatureMessage(owner, message);
        return 0;
    }
    FeatureList& list = featureList();
    // Comes after both the check and the second opening, so a file refused by either leaves the
    // current list as it was.
    clearFeatureList();
    readPlace.path = path;
    static thread_local wchar_t line[kFeaLineChars + 2];
    static thread_local Fields fields;
    // The file holds no ids: a rule belongs to the feature line above it. 0 stands for no feature,
    // as for rules before the first one.
    int currentId = 0;
    bool sawIndexMaps = false;
    while (reader.next(line, nullptr)) {
        readPlace.line = reader.lineNumber();
        const LineKind kind = lineKind(line);
        if (kind == LineKind::Comment) continue;
        if (kind == LineKind::IndexMaps) {
            sawIndexMaps = true;
            break;
        }
        reportLongFields(line);
        int count = 0, type = -1;
        if (kind == LineKind::Feature && isValidFeatureLine(line, fields, &count)) {
            FeaRak f = featureFromFields(fields, count);
            // The line after such a feature holds its sectional codes and is taken here, before
            // lineKind could judge it. "1:A,B" sets repeatReverse and the codes "A,B". If it has
            // another form, the feature loses its sectional mark.
            if (f.sectionalMaster) {
                bool kept = false;
                if (reader.next(line, nullptr)) {
                    if ((line[0] == L'0' || line[0] == L'1') && line[1] == L':') {
                        kept = true;
                        f.repeatReverse = line[0] == L'1';
                        copyText(f.sectionalCodes, 120, line + 2);
                    }
                }
                if (!kept) {
                    f.sectionalMaster = 0;
                    f.sectionalCodes[0] = 0;
                }
            }
            f.id = nextFeatureId();
            // When the feature cannot be appended, its rules get id 0 and do not fall to the
            // feature before it.
            currentId = appendFeature(f) ? f.id : 0;
        } else if (kind == LineKind::Rule && isValidRuleLine(line, &type, fields, &count)) {
            DrwRak r = ruleFromFields(fields, count, type);
            r.featureId = currentId;
            appendRule(r);
        } else {
            currentId = 0;  // rules up to the next feature line belong to no feature
        }
    }
    if (sawIndexMaps) skipIndexMaps(reader, line);
    // Silences warnField again and drops the pointer to the caller's path, which may not live
    // longer than this call.
    readPlace = ReadPlace{};
    // Clears bit 27 in every loaded level and leaves the others: 134217733 becomes 5. The unsigned
    // type keeps the bit operation clear of the sign.
    for (int i = 0; i < list.ruleCount; ++i) list.rules[i].level = int32_t(uint32_t(list.rules[i].level) & ~kLevelBit27);
    return 1;
}

namespace {

// Tabs separate the fields and a line end ends the line: a text holding either
// would not read back. (A lone CR reads back as it is.)
bool breaksFields(const wchar_t* text) { return std::wcspbrk(text, L"\t\n") != nullptr; }

// Characters that make a line starting with them another kind of line.
bool isLineKindMark(wchar_t c) {
    // A zero character counts as a mark too, because lineKind takes an empty line for a comment;
    // the caller tests for an empty code first.
    const wchar_t start[2] = {c, 0};
    return lineKind(start) != LineKind::Feature;
}

// Text held by fields of one rule kind: tabs and line ends there would move the
// fields after them.
std::vector<const wchar_t*> ruleTexts(const DrwRak& r) {
    switch (r.elementType) {
        case kRuleCell: return {r.cell.cellName};
        case kRuleText: return {r.text.freeText, r.text.prefix, r.text.suffix};
        case kRuleLinear: return {r.linear.styleName, r.linear.patternCell};
        case kRuleMultipointCell: return {r.multipoint.cellName};
        case kRuleSurfaceElement: return {r.surfaceElement.cellName};
        default: return {};
    }
}

// True when the bytes start like a byte-order mark (UTF-8, UTF-16 of either
// order), which the reader looks for at the start of a file.
bool startsLikeAMark(const std::string& bytes) {
    for (const char* mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
        if (bytes.rfind(mark, 0) == 0) return true;
    return false;
}

// The feature's (and its rules') problem, with the path of the file, as the
// message of a save that was refused.
void showRefusedSave(const wchar_t* path, const std::wstring& problem) {
    wchar_t message[kFeaMessageChars];
    formatMessage(message, kMsgCannotSave, path);
    // The composed text goes in as an argument, so a percent sign in a path or code is not read as
    // a format.
    showFeatureMessage(featureMessageOwner(), L"%s", (std::wstring(message) + L"\n" + problem).c_str());
}

}  // namespace

// Returns an empty string when the codes and description would read back unchanged in kind, else
// the message to show. The tests mirror how lineKind and featureFromFields take the line apart.
std::wstring featureCodeProblem(const FeaRak& f) {
    const wchar_t* code = f.surveyCode;
    for (const wchar_t* text : {f.surveyCode, f.masterCode, f.description})
        if (breaksFields(text)) return format(kMsgCodeControl, code);
    if (code[0] == 0) {
        // featureFromFields drops a master code that has no survey code in front of it, so this
        // pair cannot be stored.
        if (f.masterCode[0]) return kMsgNoSurveyCode;
    } else if (isLineKindMark(code[0])) {
        return format(kMsgCodeStart, code);
    }
    // The slash separates the two codes: "A/B" with master "C" would be written as "A/B/C" and
    // read back as "A" and "B".
    if (std::wcschr(code, L'/') || std::wcschr(f.masterCode, L'/')) return format(kMsgCodeSlash, code);
    return {};
}

namespace {

// The parallel-string field reads its codes up to "," and ":" (the second offset
// code up to ":" only). The sectional codes are a line of their own, read whole to
// its end: only a line end would cut them.
std::wstring parallelMarksProblem(const FeaRak& f) {
    const wchar_t* code = f.surveyCode;
    if (f.sectionalMaster && std::wcschr(f.sectionalCodes, L'\n')) return format(kMsgCodeControl, code);
    if (f.parallelChains == 0) return {};
    // With one chain parallelText leaves the second offset code out, so its content cannot do harm
    // and is not checked.
    const wchar_t* offset2 = f.parallelChains == 1 ? L"" : f.offsetCode2;
    for (const wchar_t* text : {f.mainCode, f.offsetCode1, offset2})
        if (breaksFields(text)) return format(kMsgCodeControl, code);
    if (std::wcspbrk(f.mainCode, L",:") || std::wcspbrk(f.offsetCode1, L",:") || std::wcschr(offset2, L':'))
        return format(kMsgParallelMarks, code);
    return {};
}

}  // namespace

// Stricter than featureWriteProblem: it also refuses tabs in the sectional codes and a parallel
// field that is too long. A distance of 2.50 with three codes of 15 characters takes 54
// characters, and a field keeps 39.
std::wstring featureOptionsProblem(const FeaRak& f) {
    // Typed sectional codes keep no tab: a tab at their end would not read back.
    if (f.sectionalMaster && breaksFields(f.sectionalCodes)) return format(kMsgCodeControl, f.surveyCode);
    std::wstring problem = parallelMarksProblem(f);
    if (problem.empty() && f.parallelChains != 0 && parallelText(f).size() > size_t(kFieldChars))
        problem = format(kMsgParallelLong, f.surveyCode, kFieldChars);
    return problem;
}

// A problem with the codes is reported first; the parallel string is looked at only when they
// pass.
std::wstring featureWriteProblem(const FeaRak& f) {
    std::wstring problem = featureCodeProblem(f);
    return problem.empty() ? parallelMarksProblem(f) : problem;
}

std::wstring ruleWriteProblem(const DrwRak& rule, const wchar_t* surveyCode) {
    for (const wchar_t* text : ruleTexts(rule))
        if (breaksFields(text)) return format(kMsgRuleControl, surveyCode);
    return {};
}

// Returns 1 once the file is replaced, otherwise 0 after showing a message. Rules are found by
// featureId, so a rule that matches no feature is neither checked nor written.
int writeFeatureList(const wchar_t* path) {
    if (!path) {
        showFeatureMessage(featureMessageOwner(), kMsgCannotSave, L"");
        return 0;
    }
    const FeatureList& list = featureList();
    // Nothing is written that would read back otherwise.
    for (int i = 0; i < list.featureCount; ++i) {
        const FeaRak& f = list.features[i];
        std::wstring problem = featureWriteProblem(f);
        // Stops at the first problem, so the message names one feature and the text found first is
        // not overwritten.
        for (int k = 0; k < list.ruleCount && problem.empty(); ++k)
            if (list.rules[k].featureId == f.id) problem = ruleWriteProblem(list.rules[k], f.surveyCode);
        if (!problem.empty()) {
            showRefusedSave(path, problem);
            return 0;
        }
    }
    std::wstring text;
    for (int i = 0; i < list.featureCount; ++i) {
        const FeaRak& f = list.features[i];
        text += featureLineText(f) + L"\n";
        // This line must directly follow its feature, ahead of the rules, because loadFeatureList
        // takes the next line for the sectional codes.
        if (f.sectionalMaster) text += format(L"%d:", f.repeatReverse ? 1 : 0) + f.sectionalCodes + L"\n";
        for (int k = 0; k < list.ruleCount; ++k)
            if (list.rules[k].featureId == f.id) text += ruleLineText(list.rules[k]) + L"\n";
        text += L"\n";
    }
    // The section is written even with no entries: its two headers are what lets a list with fewer
    // than two features and rules pass checkFeatureListFile.
    text += L"[Index Maps]\n[FontMap]\t0\n[LevelMap]\t0\n";
    // 8-bit text as ever while every character has an 8-bit code and the bytes
    // do not start like a byte-order mark (a first survey code starting with
    // U+00FF U+00FE, say); else UTF-8 with its mark, which the reader takes as well.
    const bool eightBit = plat::isAnsiText(text);
    std::string bytes = eightBit ? plat::encodeTextCrLf(text, plat::TextEncoding::Ansi) : std::string();
    if (!eightBit || startsLikeAMark(bytes))
        bytes = "\xEF\xBB\xBF" + plat::encodeTextCrLf(text, plat::TextEncoding::Utf8);
    // Written aside and renamed over the old file: a failed save leaves it whole.
    if (!plat::replaceFileBytes(path, bytes)) {
        showFeatureMessage(featureMessageOwner(), kMsgCannotSave, path);
        return 0;
    }
    plat::logPrintf("Feature list saved.\n");
    return 1;
}

}  // namespace kxr
