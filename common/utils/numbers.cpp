/*
 * Recognises, reads and writes numbers and angles in wide text. The readers build on one another:
 * NumParseInt supplies integer parts, parseDouble adds a short decimal fraction or hands the text
 * to wcstod, and the angle readers use both for their pieces. Each angle notation has a matcher
 * that the test and the reader share, so the two agree on the structure while the tests may be
 * stricter. Angles are computed as positive amounts, and the sign is applied at the end.
 */
#include "common/utils/numbers.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "common/utils/text_utils.h"

namespace {

inline bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
inline bool isSignOrBlank(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'\t'; }
inline bool isHemisphere(wchar_t c) { return c == L'N' || c == L'S' || c == L'E' || c == L'W'; }
inline bool isMinuteMark(wchar_t c) { return c == L'\'' || c == L'm'; }
// 176 is the code of the degree sign in Unicode and Latin-1.
inline bool isDegreeMark(wchar_t c) { return c == 176 || c == L'd'; }

const wchar_t* skipSpaces(const wchar_t* p) {
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

int countDigits(const wchar_t* p) {
    int n = 0;
    while (isDigit(p[n])) ++n;
    return n;
}

// One body for wide and narrow text. The sign must come before the point: "-.5" passes and ".-5"
// does not.
template <typename C>
int startTestSign(const C* text) {
    if (!text) return 0;
    if (*text == C('-') || *text == C('+')) ++text;
    if (*text == C('.')) ++text;
    return *text >= C('0') && *text <= C('9');
}

// Accumulates a run of digits, saturating at the int32 maximum.
int32_t saturatedRun(const wchar_t* p) {
    // Clamping after each digit keeps the 64-bit product far from overflow, however long the run
    // is.
    int64_t v = 0;
    for (; isDigit(*p); ++p) {
        v = v * 10 + (*p - L'0');
        if (v > INT32_MAX) v = INT32_MAX;
    }
    return int32_t(v);
}

// Indexed by the number of fraction digits; its ten entries limit maxFraction to 9.
const double kFractionScale[] = {1, 0.1, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9};

// NumParseDouble with up to maxFraction fraction digits on the fast path.
double parseDouble(const wchar_t* text, int maxFraction) {
    if (!text) return 0;
    const int32_t i = NumParseInt(text);
    const wchar_t* dot = std::wcschr(text, L'.');
    if (!dot) return i;
    int k = 0;
    while (k <= maxFraction && isDigit(dot[1 + k])) ++k;
    // The count runs at most one past maxFraction, which is enough to notice too many digits.
    // Those, and any text behind the fraction, go to the C library.
    if (k > maxFraction || dot[1 + k] != 0) return std::wcstod(text, nullptr);
    // Read as an integer and scaled later: "25" with k = 2 becomes 0.25. Even nine digits fit into
    // 32 bits.
    int32_t f = k ? NumParseInt(dot + 1) : 0;
    // The fraction must point the same way as the integer part: "-2.25" is -2 plus -0.25.
    if (i < 0) f = -f;
    // An integer part of 0 has lost its sign. "-0.5" gets it back from the first character; forms
    // such as ".5" or "+0.5" go to the C library.
    if (i == 0 && text[0] != L'0') {
        if (text[0] != L'-') return std::wcstod(text, nullptr);
        f = -f;
    }
    return i + f * kFractionScale[k];
}

// Degrees-minutes-seconds: fills the value and the digit counts; false when the
// text does not match.
bool parseDms(const wchar_t* text, double* value, int* minuteDigits, int* secondDigits) {
    if (!text) return false;
    const wchar_t* p = skipSpaces(text);
    // Decided on the first character, before the letter and the sign are skipped.
    const bool negative = *p == L'-' || *p == L'S' || *p == L'W';
    if (isHemisphere(*p)) ++p;
    if (*p == L'-' || *p == L'+') ++p;
    const int degreeDigits = countDigits(p);
    // The run of digits stops at the terminator at the latest, so looking at the character behind
    // it stays inside the text.
    if (degreeDigits == 0 || !isDegreeMark(p[degreeDigits])) return false;
    const int32_t degrees = NumParseInt(p);
    p += degreeDigits + 1;
    const int minutes = countDigits(p);
    if (minutes < 1 || minutes > 2 || !isMinuteMark(p[minutes])) return false;
    const int32_t minute = NumParseInt(p);
    p += minutes + 1;
    if (!isDigit(*p)) return false;
    const double seconds = NumParseDouble(p);
    // "W12d30'36" gives 12 + 30/60 + 36/3600 = 12.51, which becomes -12.51 below.
    const double v = degrees + minute / 60.0 + seconds / 3600.0;
    *value = negative ? -v : v;
    // The counts let AngleIsDms demand two digits each, while the reader also takes a single one.
    if (minuteDigits) *minuteDigits = minutes;
    if (secondDigits) *secondDigits = countDigits(p);
    return true;
}

// Minutes and seconds: MM'SS[.s] with optional hemisphere letter and sign.
bool parseMinSec(const wchar_t* text, double* value, bool needDecimals) {
    if (!text) return false;
    const wchar_t* p = skipSpaces(text);
    const bool negative = *p == L'-' || *p == L'S' || *p == L'W';
    if (isHemisphere(*p)) ++p;
    if (*p == L'-' || *p == L'+') ++p;
    const int minuteDigits = countDigits(p);
    if (minuteDigits == 0 || !isMinuteMark(p[minuteDigits])) return false;
    const int32_t minutes = NumParseInt(p);
    p += minuteDigits + 1;
    if (countDigits(p) < 2) return false;
    // AngleIsMinSec passes false and discards the value, which then lacks the seconds. With true,
    // "30'36" gives 0.5 + 0.01 = 0.51.
    const double v = minutes / 60.0 + (needDecimals ? NumParseDouble(p) : 0.0) / 3600.0;
    *value = negative ? -v : v;
    return true;
}

// The packed DDDMMSS[.s] form: where the digits start and how many there are.
bool packedDigits(const wchar_t* text, const wchar_t** digits, int* count, bool* negative, bool signCounts) {
    if (!text) return false;
    const wchar_t* p = skipSpaces(text);
    *negative = *p == L'-';
    const bool signed_ = *p == L'-' || *p == L'+';
    if (signed_) ++p;
    const int n = countDigits(p);
    if (p[n] != 0 && p[n] != L'.') return false;
    // With signCounts the sign replaces one digit: "-1234" is accepted with four digits, "1234" is
    // not.
    if (n + (signCounts && signed_ ? 1 : 0) < 5) return false;
    *digits = p;
    *count = n;
    return true;
}

template <typename Int>
void group(wchar_t* out, Int value) {
    wchar_t text[32];
    // Widening to long long lets one format serve both integer types.
    StrFormat(text, 32, L"%lld", (long long)value);
    const int n = int(std::wcslen(text));
    int j = 0;
    for (int i = 0; i < n; ++i) {
        const int fromEnd = n - i;
        // A blank goes in where the remaining length is a multiple of 3, but only after a digit:
        // "-1234567" becomes "-1 234 567", and "-123" gets no blank behind its minus.
        if (i > 0 && isDigit(text[i - 1]) && fromEnd % 3 == 0) out[j++] = L' ';
        out[j++] = text[i];
    }
    out[j] = 0;
}

}  // namespace

// ---- tests ------------------------------------------------------------------

int NumStartTest(const wchar_t* text) {
    if (!text) return 0;
    while (isSignOrBlank(*text)) ++text;
    return isDigit(*text);
}

int NumStartTestDot(const wchar_t* text) {
    if (!text) return 0;
    while (isSignOrBlank(*text)) ++text;
    return isDigit(*text) || (*text == L'.' && isDigit(text[1]));
}

int NumStartTestSign(const wchar_t* text) { return startTestSign(text); }

int NumStartTestA(const char* text) { return startTestSign(text); }

int NumIsInteger(const wchar_t* text, int allowSign) {
    if (!text) return 0;
    const size_t length = std::wcslen(text);
    // The limit counts blanks too, as it is applied before they are removed.
    if (length < 1 || length > 399) return 0;
    std::wstring compact;
    for (const wchar_t* p = text; *p; ++p)
        if (!ChrIsBlank(*p)) compact += *p;
    size_t i = 0;
    if (allowSign && !compact.empty() && (compact[0] == L'-' || compact[0] == L'+')) i = 1;
    // Rejects blank text and a sign on its own.
    if (i >= compact.size()) return 0;
    for (; i < compact.size(); ++i)
        if (!isDigit(compact[i])) return 0;
    return 1;
}

int NumIntLength(const wchar_t* text) {
    if (!text) return 0;
    const wchar_t* p = skipSpaces(text);
    if (*p == L'-' || *p == L'+') ++p;
    const int n = countDigits(p);
    return n ? int(p - text) + n : 0;
}

int NumLength(const wchar_t* text) {
    if (!text) return 0;
    const wchar_t* p = text;
    while (isSignOrBlank(*p)) ++p;
    // The digit flag makes "." or "-" give 0, and the dot flag ends the scan at a second point:
    // "12.5.3" gives 4.
    bool dot = false, digit = false;
    for (; isDigit(*p) || (*p == L'.' && !dot); ++p) {
        if (*p == L'.')
            dot = true;
        else
            digit = true;
    }
    return digit ? int(p - text) : 0;
}

int NumFirstInt(int32_t* value, const wchar_t* text) {
    if (!text) return 0;
    while (*text && !isDigit(*text)) ++text;
    // On failure *value is left as it was.
    if (!*text) return 0;
    *value = saturatedRun(text);
    return 1;
}

int NumLastInt(int32_t* value, const wchar_t* text) {
    if (!text) return 0;
    const wchar_t* last = nullptr;
    // A run starts at a digit with no digit before it. Testing for the start of the text first
    // avoids reading in front of it.
    for (const wchar_t* p = text; *p; ++p)
        if (isDigit(*p) && (p == text || !isDigit(p[-1]))) last = p;
    if (!last) return 0;
    *value = saturatedRun(last);
    return 1;
}

int AngleIsDms(const wchar_t* text) {
    double value;
    int minutes = 0, seconds = 0;
    return parseDms(text, &value, &minutes, &seconds) && minutes == 2 && seconds >= 2;
}

int AngleIsPacked(const wchar_t* text) {
    const wchar_t* digits;
    int n;
    bool negative;
    if (!packedDigits(text, &digits, &n, &negative, false)) return 0;
    // Counted from the right, since the number of degree digits varies. The matcher guarantees
    // five digits here, so n - 4 is at least 1.
    return digits[n - 2] < L'6' && digits[n - 4] < L'6';
}

int AngleIsMinSec(const wchar_t* text) {
    double value;
    return parseMinSec(text, &value, false);
}

// ---- readers ----------------------------------------------------------------

int32_t NumParseInt(const wchar_t* text) {
    if (!text) return 0;
    const wchar_t* p = skipSpaces(text);
    const bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+') ++p;
    while (*p == L'0') ++p;
    // Unsigned arithmetic makes the wrap-around well defined and lets "-2147483648" come out
    // exactly.
    uint32_t v = 0;
    for (; isDigit(*p); ++p) v = v * 10u + uint32_t(*p - L'0');
    return int32_t(negative ? 0u - v : v);
}

double NumParseDouble(const wchar_t* text) { return parseDouble(text, 7); }

double NumParseDoubleComma(const wchar_t* text) {
    if (!text) return 0;
    std::wstring work(text);
    // A comma counts as the decimal point only when there is no '.', and only the first one is
    // changed. The copy leaves the caller's text alone.
    if (work.find(L'.') == std::wstring::npos) {
        const size_t comma = work.find(L',');
        if (comma != std::wstring::npos) work[comma] = L'.';
    }
    return parseDouble(work.c_str(), 9);
}

double AngleParseDms(const wchar_t* text) {
    double value = 0;
    return parseDms(text, &value, nullptr, nullptr) ? value : 0.0;
}

double AngleParsePacked(const wchar_t* text) {
    const wchar_t* digits;
    int n;
    bool negative;
    if (!packedDigits(text, &digits, &n, &negative, true) || n < 4) return 0;
    // Starts at the last two digits before the point, so a fraction belongs to the seconds:
    // "1234530.5" is 123 degrees, 45 minutes and 30.5 seconds, about 123.75847.
    const double seconds = NumParseDouble(digits + n - 2);
    const int32_t minutes = (digits[n - 4] - L'0') * 10 + (digits[n - 3] - L'0');
    uint32_t degrees = 0;  // a 32-bit integer part, as NumParseInt reads it
    // Stops after n - 4 digits; NumParseInt would run on into the minutes.
    for (int i = 0; i < n - 4; ++i) degrees = degrees * 10u + uint32_t(digits[i] - L'0');
    const double v = double(int32_t(degrees)) + minutes / 60.0 + seconds / 3600.0;
    return negative ? -v : v;
}

double AngleParseMinSec(const wchar_t* text) {
    double value = 0;
    return parseMinSec(text, &value, true) ? value : 0.0;
}

double AngleParse(const wchar_t* text) { return AngleIsDms(text) ? AngleParseDms(text) : NumParseDouble(text); }

int AngleParseConsole(double* degrees, const wchar_t* text) {
    if (!NumStartTestDot(text)) return 0;
    // With a null output the call is purely a test of how the text begins.
    if (!degrees) return 1;
    const wchar_t* p = skipSpaces(text);
    int n = 0;
    while (n < 5 && p[n] && p[n] != 186 && p[n] != 248) ++n;
    bool match = n >= 1 && n <= 4 && (p[n] == 186 || p[n] == 248);
    // One to four characters may stand before the degree sign, all digits except a leading minus
    // that has a digit after it.
    for (int i = 0; match && i < n; ++i) match = isDigit(p[i]) || (i == 0 && p[i] == L'-' && n > 1);
    // Evaluation stops at the first mismatch, so nothing behind the terminator is read.
    match = match && isDigit(p[n + 1]) && isDigit(p[n + 2]) && p[n + 3] == L'\'';
    if (!match) {
        *degrees = NumParseDouble(p);
        return 1;
    }
    const bool negative = *p == L'-';
    // Read without its minus so that minutes and seconds add up as amounts; this also keeps the
    // sign of "-0" degrees.
    const int32_t whole = NumParseInt(negative ? p + 1 : p);
    const int minutes = (p[n + 1] - L'0') * 10 + (p[n + 2] - L'0');
    // Skips the degree sign, two minute digits and the apostrophe. If nothing follows, the seconds
    // count as 0.
    const double v = whole + minutes / 60.0 + NumParseDouble(p + n + 4) / 3600.0;
    *degrees = negative ? -v : v;
    return 1;
}

// ---- writers ----------------------------------------------------------------

void NumGroup(wchar_t* out, int32_t value) { group(out, value); }

void NumGroup64(wchar_t* out, int64_t value) { group(out, value); }

void NumFormatSpec(wchar_t* out, int plus, int width, int decimals) {
    // Stays empty for width 0, which leaves the width out of the format.
    wchar_t widthText[16] = L"";
    if (width) StrFormat(widthText, 16, L"%d", width);
    // The doubled percent sign writes a literal one: plus 1, width 8 and 3 decimals give "%+8.3f".
    // The caller's buffer must hold 32 characters.
    StrFormat(out, 32, L"%%%ls%ls.%df", plus ? L"+" : L"", widthText, decimals);
}
