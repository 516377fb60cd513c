/*
 * Checks the text utilities by running literal inputs through them and comparing the return value,
 * the resulting buffer and, for cursor functions, where the cursor ends up. Variants of one rule
 * are mostly held in local case tables walked by a single loop, while longer sequences feed one
 * call's output into the next. Buffers are sized tightly or pre-filled in places, so that cuts,
 * missing terminators and uncleared slots show in the result. The tests share no state, but inside
 * a test the order matters, because many functions edit their text in place or advance a cursor.
 */
#include "common/utils/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// W is deduced from the table, so one helper serves rows of 40, 50 and 400 characters. Each row is
// read up to its terminator, so count must not go beyond the rows the splitter filled; an empty
// row becomes an empty string and still counts as a field.
template <int W>
std::vector<std::wstring> fields(const wchar_t (*table)[W], int count) {
    std::vector<std::wstring> out;
    for (int i = 0; i < count; ++i) out.push_back(table[i]);
    return out;
}

}  // namespace

TEST(CharacterTest, Classes) {
    struct Case {
        wchar_t c;
        // The results are compared with exactly 0 or 1, so a predicate returning some other
        // non-zero value would fail. The classes overlap: '\'' is both a file name character and a
        // separator. 0x012C has the low byte 0x2C, the comma, so a classifier that looked at one
        // byte only would wrongly report a separator.
        int blank, digit, numeric, letter, ident, fileName, separator;
    } cases[] = {
        {L' ', 1, 0, 0, 0, 0, 1, 1},   {L'\t', 1, 0, 0, 0, 0, 0, 1}, {L'7', 0, 1, 1, 0, 1, 1, 0},
        {L'.', 0, 0, 1, 0, 0, 1, 1},   {L'-', 0, 0, 1, 0, 0, 1, 1},  {L'q', 0, 0, 0, 1, 1, 1, 0},
        {L'_', 0, 0, 0, 0, 1, 1, 0},   {L'*', 0, 0, 0, 0, 0, 0, 0},  {L':', 0, 0, 0, 0, 0, 0, 1},
        {L'"', 0, 0, 0, 0, 0, 0, 1},   {L'\'', 0, 0, 0, 0, 0, 1, 1}, {0x00E4, 0, 0, 0, 0, 0, 1, 0},
        {0x012C, 0, 0, 0, 0, 0, 1, 0}, {L'|', 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Names the character code in a failure message, since all rows fail on the same source
        // lines.
        SCOPED_TRACE(int(c.c));
        EXPECT_EQ(ChrIsBlank(c.c), c.blank);
        EXPECT_EQ(ChrIsDigit(c.c), c.digit);
        EXPECT_EQ(ChrIsNumeric(c.c), c.numeric);
        EXPECT_EQ(ChrIsLetter(c.c), c.letter);
        EXPECT_EQ(ChrIsIdent(c.c), c.ident);
        EXPECT_EQ(ChrIsFileName(c.c), c.fileName);
        EXPECT_EQ(ChrIsSeparator(c.c), c.separator);
    }
    EXPECT_EQ(ChrToNarrow(L'A'), 'A');
    EXPECT_EQ(ChrToWide('z'), L'z');
    // In UTF-8 0xE4 is a lead byte that needs continuation bytes, so alone it gives the
    // replacement character and not the Latin-1 letter.
    EXPECT_EQ(ChrToWide(char(0xE4)), wchar_t(0xFFFD));
}

TEST(CharacterTest, CaseMappingUsesUnicodeButComparisonsFoldOnlyAToZ) {
    EXPECT_EQ(ChrUpper(L'a'), L'A');
    EXPECT_EQ(ChrUpper(0x00E9), wchar_t(0x00C9));  // é -> É
    EXPECT_EQ(ChrLower(0x00C4), wchar_t(0x00E4));
    // The mapping is one character to one, done in place, so ß stays as it is while ä becomes Ä
    // and the length does not change.
    wchar_t text[] = L"straße ä";
    StrUpper(text);
    EXPECT_STREQ(text, L"STRAßE Ä");

    // The '[' row fixes the direction of folding: 'a' becomes 'A' (0x41), below 0x5B, which gives
    // 1; folding to lower case would compare with 0x61 and give -1. The accented pair stays
    // different because only a-z is folded.
    struct Case {
        const wchar_t *a, *b;
        int expected;
    } cases[] = {
        {L"abc", L"ABD", -1}, {L"ab", L"abc", -1},  {L"abc", L"ab", 1},  {L"HeLLo", L"hello", 0},
        {L"", L"", 0},        {L"\u00e9", L"\u00c9", 1}, {L"[", L"a", 1}, // '[' (0x5B) sorts after 'A' (0x41)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrCmpNoCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(StrEqualNoCase(c.a, c.b), c.expected == 0);
    }
    EXPECT_EQ(StrStartsNoCase(L"Scan0012.las", L"SCAN"), 1);
    EXPECT_EQ(StrStartsNoCase(L"Scan", L""), 1);
    EXPECT_EQ(StrStartsNoCase(L"Sc", L"Scan"), 0);
    EXPECT_EQ(StrStartsNoCase(L"\u00e9t\u00e9", L"\u00c9"), 0);
}

TEST(FormatTest, BoundedFormattingAndCopies) {
    wchar_t buffer[8];
    EXPECT_EQ(StrFormat(buffer, 8, L"%d-%ls", 42, L"ab"), 5);
    EXPECT_STREQ(buffer, L"42-ab");
    // Ten characters do not fit in 8, so the first 7 and the terminator remain and the result is
    // -1, not a length.
    EXPECT_EQ(StrFormat(buffer, 8, L"%ls", L"0123456789"), -1);
    EXPECT_STREQ(buffer, L"0123456");

    wchar_t dst[6];
    // Here n leaves out the terminator, so 5 characters need an array of 6; StrFormat's n includes
    // it.
    EXPECT_EQ(StrCopyN(dst, 5, L"abcdefgh"), 5);
    EXPECT_STREQ(dst, L"abcde");
    wchar_t bytes[4] = L"zzz";
    StrCopyBytes(bytes, int(sizeof bytes), L"abcdef");
    EXPECT_STREQ(bytes, L"abc");
    // A size too small for any character leaves the old text in place instead of emptying it.
    StrCopyBytes(bytes, 1, L"x");
    EXPECT_STREQ(bytes, L"abc");
    StrCopyOrDash(dst, L"");
    EXPECT_STREQ(dst, L"-");

    wchar_t text[32] = L"abef";
    EXPECT_EQ(StrInsert(text, 2, L"cd"), 1);
    EXPECT_STREQ(text, L"abcdef");
    // Both calls append, one through a negative position and one through a position past the end,
    // so the marks land in call order.
    StrInsert(text, -1, L"!");
    StrInsert(text, 99, L"?");
    EXPECT_STREQ(text, L"abcdef!?");
    wchar_t empty[8] = L"";
    StrInsert(empty, 0, L"x");
    EXPECT_STREQ(empty, L"x");

    wchar_t hex[3];
    HexByte(hex, 0xAF);
    EXPECT_STREQ(hex, L"AF");
}

TEST(FormatTest, FixedWidths) {
    // The three functions share one signature, so a pointer lets one table drive them all.
    // Centring "ab" in 5 leaves 3 spare places, 1 on the left and 2 on the right. A text that is
    // too long keeps its beginning even when fitted right: "abcdef" in 4 gives "abcd". A null
    // source counts as empty and yields padding only.
    struct Case {
        int (*fit)(wchar_t*, int, const wchar_t*, wchar_t);
        const wchar_t* src;
        int width;
        wchar_t pad;
        const wchar_t* expected;
    } cases[] = {
        {StrFitLeft, L"abc", 5, 0, L"abc  "},      {StrFitLeft, L"abcdef", 3, L'.', L"abc"},
        {StrFitLeft, nullptr, 3, L'*', L"***"},    {StrFitRight, L"abc", 5, L'0', L"00abc"},
        {StrFitRight, L"abcdef", 4, 0, L"abcd"},   {StrFitCentre, L"ab", 5, 0, L" ab  "},
        {StrFitCentre, L"abcdef", 4, 0, L"abcd"},  {StrFitCentre, L"", 3, L'-', L"---"},
    };
    for (const Case& c : cases) {
        wchar_t dst[16];
        EXPECT_EQ(c.fit(dst, c.width, c.src, c.pad), c.width);
        EXPECT_STREQ(dst, c.expected);
    }
    char narrow[16];
    StrFitRightA(narrow, 5, "abc", '0');
    EXPECT_STREQ(narrow, "00abc");
    StrFitCentreA(narrow, 5, "ab", 0);
    EXPECT_STREQ(narrow, " ab  ");
    StrFitLeftA(narrow, 4, "a", 0);
    EXPECT_STREQ(narrow, "a   ");
}

TEST(FormatTest, NarrowHelpers) {
    char dst[16];
    EXPECT_EQ(StrCopyNA(dst, 3, "abcdef"), 3);
    EXPECT_STREQ(dst, "abc");
    char trimmed[] = "path///";
    EXPECT_EQ(StrTrimCharA(trimmed, '/'), 4);
    // The returned pointer stands on the terminator, so the length is end - dst, here 4.
    char* end = StrRemoveSpacesA(dst, " a\tb\r\nc\v\fd ");
    EXPECT_STREQ(dst, "abcd");
    EXPECT_EQ(end, dst + 4);
    // Filled with 'x' so that a terminator written by mistake would show. The full field is then
    // read with an explicit length, because reading it as a C string would run past the array.
    char field[4] = {'x', 'x', 'x', 'x'};
    StrCopyFieldA(field, 4, "abcdef");
    EXPECT_EQ(std::string(field, 4), "abcd");  // a full field carries no terminator
    StrCopyFieldA(field, 4, "ab");
    EXPECT_STREQ(field, "ab");
    EXPECT_EQ(StrIsPlainA("d\\a_b-1.2,3+/x y", 16), 1);
    EXPECT_EQ(StrIsPlainA("C:\\a", 5), 0);
    EXPECT_EQ(StrIsPlainA("a;b", 3), 0);
}

TEST(TrimTest, TrimmingAndCleaning) {
    // Two spaces, a tab, a space and "text" make the 8 characters left after the right trim; the
    // left trim then works on that result.
    wchar_t a[] = L"  \t text \r\n";
    EXPECT_EQ(StrTrimRight(a), 8);
    EXPECT_STREQ(a, L"  \t text");
    EXPECT_EQ(StrTrimLeft(a), 4);
    EXPECT_STREQ(a, L"text");
    wchar_t b[] = L"folder\\\\";
    EXPECT_EQ(StrTrimChar(b, L'\\'), 6);
    // Carriage returns and line feeds are removed in any mix from the end, but the blank before
    // them stays: "line " has 5 characters.
    wchar_t c[] = L"line \r\n\r";
    EXPECT_EQ(StrTrimNewline(c), 5);
    wchar_t d[] = L"a-b-c";
    EXPECT_EQ(StrRemoveChar(d, L'-'), 3);
    EXPECT_STREQ(d, L"abc");
    wchar_t e[] = L"a.b.c";
    EXPECT_EQ(StrReplaceChar(e, L'.', L'_'), 2);
    EXPECT_STREQ(e, L"a_b_c");
    wchar_t out[16];
    // The result is 0 although three characters were copied, so it cannot serve as a length.
    EXPECT_EQ(StrRemoveBlanks(out, L" a b\tc "), 0);
    EXPECT_STREQ(out, L"abc");
    StrRemoveCharCopy(out, L"x1x2", L'x');
    EXPECT_STREQ(out, L"12");
    // Only the first comma changes; the second stays, and the result tells whether there was one.
    wchar_t f[] = L"3,75,1";
    EXPECT_EQ(StrCommaToDot(f), 1);
    EXPECT_STREQ(f, L"3.75,1");
    wchar_t g[] = L"375";
    EXPECT_EQ(StrCommaToDot(g), 0);
    EXPECT_STREQ(StrSkipChar(L"000120", L'0'), L"120");
    // The code 0 is not the digit '0', so nothing matches and the text comes back whole.
    EXPECT_STREQ(StrSkipChar(L"000", 0), L"000");
    EXPECT_EQ(StrLastChar(L"abc"), L'c');
    EXPECT_EQ(StrLastChar(L""), 0);
}

TEST(TrimTest, Predicates) {
    struct Case {
        const wchar_t* text;
        // The empty text passes all three class tests, so callers that need content must check for
        // it separately. "*.l?s" holds both wildcards and reports 1, since '*' takes precedence.
        // U+00FF and U+0100 stand on either side of the Latin-1 limit.
        int blank, digits, latin1, blanks, wildcard;
    } cases[] = {
        {L"", 1, 1, 1, 0, 0},           {L" \t\r\n", 1, 0, 1, 4, 0}, {L"0123", 0, 1, 1, 0, 0},
        {L"a b?", 0, 0, 1, 1, 2},       {L"*.l?s", 0, 0, 1, 0, 1},   {L"\u00ff", 0, 0, 1, 0, 0},
        {L"\u0100", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrIsBlank(c.text), c.blank);
        EXPECT_EQ(StrIsDigits(c.text), c.digits);
        EXPECT_EQ(StrIsLatin1(c.text), c.latin1);
        EXPECT_EQ(StrCountBlanks(c.text), c.blanks);
        EXPECT_EQ(StrWildcardKind(c.text), c.wildcard);
    }
}

TEST(MatchTest, HashFoldsCase) {
    // Sum of the upper-cased codes shifted by the position mod 8.
    EXPECT_EQ(StrHash(L"AB"), uint32_t(L'A') + (uint32_t(L'B') << 1));
    EXPECT_EQ(StrHash(L"aaaaaaaaa"), StrHash(L"AAAAAAAAA"));
    uint32_t expected = 0;
    const wchar_t* nine = L"ABCDEFGHI";
    // The ninth letter, at index 8, is shifted by 0 again, so nine letters are the shortest text
    // that exercises the wrap.
    for (int i = 0; i < 9; ++i) expected += uint32_t(nine[i]) << (i % 8);
    EXPECT_EQ(StrHash(L"abcdefghi"), expected);
    EXPECT_EQ(StrHash(L""), 0u);
    // Position counts: "AB" gives 65 + 132 = 197 and "BA" gives 66 + 130 = 196.
    EXPECT_NE(StrHash(L"AB"), StrHash(L"BA"));
}

TEST(MatchTest, KeywordsAndScores) {
    // Zero-filled, so the output stays terminated although the keyword replacement is written
    // without a terminator.
    wchar_t out[32] = {};
    wchar_t* o = out;
    const wchar_t* in = L"degrees 10";
    // The match needs no word boundary: "DEG" takes three characters of "degrees" and leaves
    // "rees". The output moves by the replacement's length, here 1.
    EXPECT_EQ(StrMatchKeyword(&o, &in, L"DEG", L"\u00b0"), 1);
    EXPECT_EQ(o, out + 1);
    EXPECT_STREQ(in, L"rees 10");
    EXPECT_EQ(StrMatchKeyword(&o, &in, L"DEG", L"x"), 0);
    EXPECT_STREQ(in, L"rees 10");
    // The text ends inside the keyword, so the comparison has to fail at the terminator.
    const wchar_t* shortText = L"DE";
    EXPECT_EQ(StrMatchKeyword(&o, &shortText, L"DEG", L"x"), 0);

    wchar_t words[15][40] = {L"BRICK", L"WA"};
    // BRICK equals a word (3) and WA begins WALL (2), which gives 5.
    EXPECT_EQ(StrMatchScore(L"RED BRICK WALL", words, 2), 5);
    EXPECT_EQ(StrMatchScore(L"red brick wall", words, 2), 5);
    wchar_t inner[15][40] = {L"RIC"};
    EXPECT_EQ(StrMatchScore(L"RED BRICK WALL", inner, 1), 1);
    wchar_t stone[15][40] = {L"STONE"};
    EXPECT_EQ(StrMatchScore(L"RED BRICK WALL", stone, 1), 0);
    EXPECT_EQ(StrMatchScore(L"   ", words, 2), 0);
}

TEST(TokenTest, CursorsAndTokens) {
    const wchar_t* cursor = L"  first second 12.5x";
    StrSkipBlanks(&cursor);
    EXPECT_STREQ(cursor, L"first second 12.5x");
    StrSkipWord(&cursor);
    StrSkipBlanks(&cursor);
    wchar_t word[16];
    StrTakeWord(word, 16, &cursor);
    EXPECT_STREQ(word, L"second");
    StrSkipBlanks(&cursor);
    // Room for three characters and the terminator: "12.5" is stored as "12.", yet the cursor
    // passes the whole number and stops at 'x'.
    wchar_t number[4];
    StrTakeNumber(number, 4, &cursor);
    EXPECT_STREQ(number, L"12.");
    EXPECT_STREQ(cursor, L"x");

    // A word longer than its buffer is cut to it, and the cursor still passes
    // the whole word.
    const wchar_t* longCursor = L"abcdefghijklmnopqrstuvwxyz rest";
    wchar_t cut[8 + 16];
    // Marks all 24 characters, so that a write beyond the 8 allowed would be seen in the check
    // below; index 7 holds the terminator.
    std::wmemset(cut, L'#', 24);
    StrTakeWord(cut, 8, &longCursor);
    EXPECT_STREQ(cut, L"abcdefg");
    for (int i = 8; i < 24; ++i) EXPECT_EQ(cut[i], L'#') << i;
    EXPECT_STREQ(longCursor, L" rest");

    wchar_t token[101];
    const wchar_t* next = StrNextToken(token, 100, L"\"quoted text\"   rest");
    EXPECT_STREQ(token, L"quoted text");
    EXPECT_STREQ(next, L"rest");
    next = StrNextToken(token, 100, next);
    EXPECT_STREQ(token, L"rest");
    // The last token returns a pointer to the empty rest, not null; null comes from the following
    // call, so a loop has to test the result after each call.
    EXPECT_STREQ(next, L"");
    EXPECT_EQ(StrNextToken(token, 100, next), nullptr);
    EXPECT_EQ(StrNextToken(token, 100, nullptr), nullptr);

    const std::wstring longToken(500, L'x');
    const std::wstring line = longToken + L" tail";
    next = StrNextToken(token, 100, line.c_str());
    EXPECT_EQ(std::wstring(token), std::wstring(100, L'x'));
    EXPECT_STREQ(next, L"tail");
}

TEST(TokenTest, PairsAndKeyValues) {
    const wchar_t* cursor = L"a=1/bb=two/c=";
    wchar_t name[16], value[16];
    ASSERT_EQ(StrNextPair(name, value, &cursor), 1);
    EXPECT_STREQ(name, L"a");
    EXPECT_STREQ(value, L"1");
    ASSERT_EQ(StrNextPair(name, value, &cursor), 1);
    EXPECT_STREQ(name, L"bb");
    EXPECT_STREQ(value, L"two");
    // A name with nothing after '=' is still a pair, with an empty value; 0 comes only when no
    // pair is left.
    ASSERT_EQ(StrNextPair(name, value, &cursor), 1);
    EXPECT_STREQ(value, L"");
    EXPECT_EQ(StrNextPair(name, value, &cursor), 0);
    const wchar_t* noPair = L"plain";
    EXPECT_EQ(StrNextPair(name, value, &noPair), 0);

    wchar_t key[101], val[64];
    ASSERT_EQ(StrSplitKeyValue(key, val, L"PointSize=  3 px"), 1);
    EXPECT_STREQ(key, L"POINTSIZE");
    EXPECT_STREQ(val, L"3 px");
    EXPECT_EQ(StrSplitKeyValue(key, val, L"no separator"), 0);
    // A key of 101 characters is refused, not cut, while one of 100 just fits the array of 101
    // with its terminator.
    const std::wstring longKey = std::wstring(101, L'k') + L"=v";
    EXPECT_EQ(StrSplitKeyValue(key, val, longKey.c_str()), 0);
    const std::wstring maxKey = std::wstring(100, L'k') + L"=v";
    EXPECT_EQ(StrSplitKeyValue(key, val, maxKey.c_str()), 1);
    EXPECT_STREQ(val, L"v");
}

TEST(SplitTest, SeparatorSplitters) {
    wchar_t t400[25][400];
    // Gives every row non-zero content, so the loop below proves that the splitter empties the
    // slots it did not use.
    std::memset(t400, 0x55, sizeof t400);
    // Two adjacent commas enclose an empty field, but a comma at the end starts no new one, hence
    // 3 and not 4.
    EXPECT_EQ(StrSplitComma(t400, L"a,,b,"), 3);
    EXPECT_EQ(fields(t400, 3), (std::vector<std::wstring>{L"a", L"", L"b"}));
    for (int i = 3; i < 25; ++i) EXPECT_EQ(t400[i][0], 0) << i;

    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L",x", {L"", L"x"}},
        {L"", {}},
        {L"one", {L"one"}},
        {L"a;b", {L"a;b"}},
    };
    for (const Case& c : cases) {
        wchar_t t40[15][40];
        const int n = StrSplitComma40(t40, c.line);
        EXPECT_EQ(fields(t40, n), c.expected) << c.line;
    }
    // The parameter type carries the row width but not the number of rows, so the caller must
    // supply as many as the splitter uses: 15 here, as the overfull line below shows.
    wchar_t t40[15][40];
    EXPECT_EQ(StrSplitTab40(t40, L"a\tb\t\tc"), 4);
    EXPECT_EQ(StrSplitSemicolon40(t40, L"x;y"), 2);
    wchar_t t50[60][50];
    EXPECT_EQ(StrSplitSemicolon50(t50, L"1;2;3"), 3);
    EXPECT_EQ(StrSplitTab50(t50, L"p\tq"), 2);
    EXPECT_EQ(StrSplitComma50(t50, L"p,q,r,s"), 4);
    EXPECT_EQ(StrSplitTab400(t400, L"p\tq"), 2);
    EXPECT_EQ(StrSplitSemicolon400(t400, L"p;q;"), 2);

    // A long field keeps its first 39 characters; the next starts after its separator.
    const std::wstring line = std::wstring(60, L'z') + L",next";
    EXPECT_EQ(StrSplitComma40(t40, line.c_str()), 2);
    EXPECT_EQ(std::wstring(t40[0]), std::wstring(39, L'z'));
    EXPECT_STREQ(t40[1], L"next");

    // More fields than slots: the rest of the line is ignored.
    std::wstring many;
    for (int i = 0; i < 20; ++i) many += L"f,";
    EXPECT_EQ(StrSplitComma40(t40, many.c_str()), 15);

    // Three slots of 4 characters in one flat array, so slot i starts at i * 4. The width includes
    // the terminator, which cuts "abcdef" to "abc", and the fourth field finds no slot.
    wchar_t custom[3 * 4];
    EXPECT_EQ(StrSplitTabN(custom, 3, 4, L"abcdef\tg\th\ti"), 3);
    EXPECT_STREQ(custom, L"abc");
    EXPECT_STREQ(custom + 4, L"g");
    EXPECT_STREQ(custom + 8, L"h");
}

TEST(SplitTest, BlankRunsQuotesAndFixedWidths) {
    wchar_t t40[15][40];
    // Unlike the comma splitters, a run of blanks counts as one separator, and blanks at either
    // end create no empty fields.
    EXPECT_EQ(StrSplitBlank40(t40, L"   two \t  words   "), 2);
    EXPECT_EQ(fields(t40, 2), (std::vector<std::wstring>{L"two", L"words"}));
    EXPECT_EQ(t40[2][0], 0);
    std::wstring twenty;
    for (int i = 0; i < 20; ++i) twenty += L" w" + std::to_wstring(i);
    EXPECT_EQ(StrSplitBlank40(t40, twenty.c_str()), 15);
    EXPECT_STREQ(t40[14], L"w14");

    // The dot is a separator too, so 12.5 falls into two fields; this splitter does not suit
    // decimal numbers.
    EXPECT_EQ(StrSplitSeparators40(t40, L"..12.5:7,'x' -y"), 5);
    EXPECT_EQ(fields(t40, 5), (std::vector<std::wstring>{L"12", L"5", L"7", L"x", L"y"}));

    wchar_t t50[60][50];
    EXPECT_EQ(StrSplitBlank50(t50, L" a  b "), 2);

    wchar_t t400[25][400];
    EXPECT_EQ(StrSplitQuoted400(t400, L"a \"b c\" d"), 3);
    EXPECT_EQ(fields(t400, 3), (std::vector<std::wstring>{L"a", L"b c", L"d"}));
    // Without a closing quote the field runs to the end of the line, blanks included.
    EXPECT_EQ(StrSplitQuoted400(t400, L"\"open ended"), 1);
    EXPECT_STREQ(t400[0], L"open ended");

    wchar_t fixed[15][40];
    fixed[2][0] = L'#';
    EXPECT_EQ(StrSplitFixed40(fixed, L"aaabbbc", 3), 3);
    EXPECT_EQ(fields(fixed, 3), (std::vector<std::wstring>{L"aaa", L"bbb", L"c"}));
    EXPECT_EQ(StrSplitFixed40(fixed, L"ab", 3), 1);
    EXPECT_EQ(fixed[2][0], L'c');  // slots without a field are not cleared
}

TEST(EncodingTest, Utf8Conversions) {
    char utf8[16];
    Utf8FromWide(utf8, 16, L"a\u00e4\u20ac");
    EXPECT_STREQ(utf8, "a\xC3\xA4\xE2\x82\xAC");
    Utf8FromWide(utf8, 16, nullptr);
    EXPECT_STREQ(utf8, "");
    // Too small: whole characters only, and the last byte is always 0.
    char small[4];
    // 'a' takes 1 byte and the euro sign 3, which fills all 4 and leaves no room for the
    // terminator, so the euro sign is dropped whole.
    Utf8FromWide(small, 4, L"a\u20ac");
    EXPECT_STREQ(small, "a");

    wchar_t wide[8];
    WideFromUtf8(wide, 8, "a\xC3\xA4");
    EXPECT_STREQ(wide, L"a\u00e4");
    WideFromUtf8(wide, 3, "abcdef");
    EXPECT_STREQ(wide, L"ab");
    WideFromUtf8(wide, 8, nullptr);
    EXPECT_STREQ(wide, L"");

    EXPECT_EQ(Utf8SizeOfWide(L"\u00e4", -1), 3);  // with its terminator
    // With an explicit count no terminator is included: ä alone takes 2 bytes.
    EXPECT_EQ(Utf8SizeOfWide(L"\u00e4x", 1), 2);
    EXPECT_EQ(WideSizeOfUtf8("\xC3\xA4", -1), 2);
    char raw[8];
    EXPECT_EQ(Utf8FromWideN(raw, 8, L"\u00e4bc", 2), 3);
    // The literal is split because 'b' is a hexadecimal digit and would otherwise join the \xA4
    // escape. The length is given because the counted conversion adds no terminator.
    EXPECT_EQ(std::string(raw, 3), "\xC3\xA4" "b");
    // The three characters need 4 bytes; with 2 the result is 0, not a partial length.
    EXPECT_EQ(Utf8FromWideN(raw, 2, L"\u00e4bc", 3), 0);
    wchar_t back[8];
    EXPECT_EQ(WideFromUtf8N(back, 8, "\xC3\xA4x", 3), 2);
    EXPECT_EQ(back[0], wchar_t(0xE4));
}

TEST(EncodingTest, AnsiAndLatin1) {
    char ansi[8];
    // Windows-1252 has the euro sign at 0x80, so each character takes one byte; the count leaves
    // out the terminator.
    EXPECT_EQ(AcpFromWide(ansi, 8, L"\u20ac\u00e4"), 2);
    EXPECT_STREQ(ansi, "\x80\xE4");
    EXPECT_EQ(AcpFromWide(ansi, 4, L"abcdef"), 3);
    EXPECT_STREQ(ansi, "abc");
    EXPECT_EQ(AcpFromWide(ansi, 4, nullptr), 0);
    EXPECT_STREQ(ansi, "");

    wchar_t wide[8];
    // The result is 7 for a text of two characters, so it is not the converted length.
    EXPECT_EQ(WideFromAcp(wide, 8, "\x80x"), 7);
    EXPECT_STREQ(wide, L"\u20acx");
    EXPECT_EQ(WideFromAcp(wide, 8, nullptr), 0);

    EXPECT_EQ(WideFromLatin1(wide, 8, "\xE4\x80"), 0);
    EXPECT_EQ(wide[0], wchar_t(0x00E4));
    EXPECT_EQ(wide[1], wchar_t(0x0080));  // Latin-1, not the ANSI code page
    WideFromLatin1(wide, 3, "abcdef");
    EXPECT_STREQ(wide, L"ab");
}

TEST(CounterTest, NumbersAndLettersInNames) {
    // A zero-led number keeps its width while the carry fits, as 0099 becomes 0100, whereas 99
    // grows to 100 and lengthens the text. A refused text stays unchanged.
    struct Case {
        const wchar_t* before;
        int result;
        const wchar_t* after;
    } cases[] = {
        {L"scan0099", 1, L"scan0100"}, {L"file9", 1, L"file10"},      {L"pic007", 1, L"pic008"},
        {L"a99", 1, L"a100"},          {L"name", 0, L"name"},         {L"x0999", 1, L"x1000"},
        {L"z0000000001", 0, L"z0000000001"},  // a zero-led run of 10 digits
        {L"z000000001", 1, L"z000000002"},
    };
    for (const Case& c : cases) {
        wchar_t text[32];
        std::wcscpy(text, c.before);
        EXPECT_EQ(StrIncrementNumber(text), c.result) << c.before;
        EXPECT_STREQ(text, c.after);
    }
    wchar_t text[64] = L"img0001";
    // The new value is padded to the width of the old run, so 42 over 0001 gives 0042; a longer
    // value widens it, as the next case shows.
    EXPECT_EQ(StrSetNumber(text, 42), 1);
    EXPECT_STREQ(text, L"img0042");
    std::wcscpy(text, L"img7");
    EXPECT_EQ(StrSetNumber(text, 123456), 1);
    EXPECT_STREQ(text, L"img123456");

    // Letters do not carry: 'Z' is refused and the text is left alone, as it is when the last
    // character is a digit.
    struct LetterCase {
        const wchar_t* before;
        int result;
        const wchar_t* after;
    } letters[] = {{L"partA", 1, L"partB"}, {L"party", 1, L"partz"}, {L"partZ", 0, L"partZ"}, {L"part1", 0, L"part1"}};
    for (const LetterCase& c : letters) {
        wchar_t t[16];
        std::wcscpy(t, c.before);
        EXPECT_EQ(StrIncrementLetter(t), c.result);
        EXPECT_STREQ(t, c.after);
    }
}
