/*
 * Checks the readers that take numbers and angles out of wide text, and the writers that group
 * digits and build a printf format. Most tests run a table of texts with expected results, and
 * SCOPED_TRACE or a streamed text names the row that failed. Shape tests such as AngleIsDms run
 * beside the parsers on the same texts, because a parser may accept a text that the shape test
 * refuses. The last test feeds texts of about a thousand characters to the same functions and
 * expects bounded results.
 */
#include "common/utils/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(NumberTestsTest, StartTests) {
    struct Case {
        const wchar_t* text;
        int start, startDot, startSign;
    } cases[] = {
        {L"12", 1, 1, 1},   {L" -+ 7", 1, 1, 0}, {L".5", 0, 1, 1},  {L"-.5", 0, 1, 1},
        {L"+-5", 1, 1, 0},  {L"abc", 0, 0, 0},   {L"", 0, 0, 0},    {L"..5", 0, 0, 0},
        {L" 5", 1, 1, 0},
    };
    // One text goes through all three tests because they differ in small ways: "-.5" fails the
    // plain test but passes the other two, while " 5" passes all but the sign test, which takes no
    // leading blank.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NumStartTest(c.text), c.start);
        EXPECT_EQ(NumStartTestDot(c.text), c.startDot);
        EXPECT_EQ(NumStartTestSign(c.text), c.startSign);
    }
    EXPECT_EQ(NumStartTest(nullptr), 0);
    EXPECT_EQ(NumStartTestA("-.5"), 1);
    EXPECT_EQ(NumStartTestA("x"), 0);
}

TEST(NumberTestsTest, IntegerShapesAndLengths) {
    // Blanks may stand before, between and after the digits. A sign counts only when the second
    // argument is 1, and then still needs a digit after it.
    EXPECT_EQ(NumIsInteger(L" 12 34 ", 0), 1);
    EXPECT_EQ(NumIsInteger(L"-12", 0), 0);
    EXPECT_EQ(NumIsInteger(L"-12", 1), 1);
    EXPECT_EQ(NumIsInteger(L"-", 1), 0);
    EXPECT_EQ(NumIsInteger(L"", 1), 0);
    EXPECT_EQ(NumIsInteger(L"1.5", 1), 0);
    // A text of 400 digits is refused although each character is a digit.
    EXPECT_EQ(NumIsInteger(std::wstring(400, L'1').c_str(), 0), 0);

    // The length includes leading blanks and the sign: two blanks, '-' and three digits make 6.
    EXPECT_EQ(NumIntLength(L"  -123abc"), 6);
    EXPECT_EQ(NumIntLength(L"x1"), 0);
    // Reading stops at the second point, so only "1.2" counts.
    EXPECT_EQ(NumLength(L"1.2.3"), 3);
    EXPECT_EQ(NumLength(L" -12.50 m"), 7);
    EXPECT_EQ(NumLength(L"abc"), 0);

    int32_t value = 0;
    EXPECT_EQ(NumFirstInt(&value, L"scan12_part345"), 1);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(NumLastInt(&value, L"scan12_part345"), 1);
    EXPECT_EQ(value, 345);
    EXPECT_EQ(NumFirstInt(&value, L"none"), 0);
    EXPECT_EQ(NumFirstInt(&value, nullptr), 0);
    // A number too large for 32 bits still counts as found and is held at INT32_MAX instead of
    // wrapping.
    EXPECT_EQ(NumLastInt(&value, L"n99999999999"), 1);
    EXPECT_EQ(value, INT32_MAX);
}

TEST(NumberParseTest, Integers) {
    struct Case {
        const wchar_t* text;
        int32_t expected;
    } cases[] = {{L"  42", 42}, {L"-0017", -17}, {L"+8x", 8}, {L"abc", 0}, {L"", 0}, {L"2147483647", 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(NumParseInt(c.text), c.expected) << c.text;
}

TEST(NumberParseTest, DoublesFastPathAndFallBack) {
    struct Case {
        const wchar_t* text;
        double expected;
    } cases[] = {
        {L"12.5", 12.5},          {L"-0.25", -0.25},         {L".5", 0.5},
        {L"1.23456789", 1.23456789}, {L"7.", 7.0},          {L"42", 42.0},
        {L"-3.125", -3.125},      {L"0.1234567", 0.1234567}, {L"+0.5", 0.5},
        {L"1.5e3", 1500.0},       {L" -1.5", -1.5},          {L"-12.0000001", -12.0000001},
    };
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, so readers that reach
    // a value by different arithmetic can both pass.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(NumParseDouble(c.text), c.expected) << c.text;
    EXPECT_DOUBLE_EQ(NumParseDoubleComma(L"3,75"), 3.75);
    EXPECT_DOUBLE_EQ(NumParseDoubleComma(L"-0,123456789"), -0.123456789);
    // The comma reader also has to take a point as the decimal sign.
    EXPECT_DOUBLE_EQ(NumParseDoubleComma(L"2.5"), 2.5);
    EXPECT_EQ(NumParseDouble(nullptr), 0.0);
}

TEST(AngleParseTest, DegreesMinutesSeconds) {
    struct Case {
        const wchar_t* text;
        double expected;
        // Expected from AngleIsDms, which is stricter than the parser: with one minute digit,
        // 60°5'30 still parses to about 60.0917, yet this is 0.
        int isDms;
    } cases[] = {
        {L"S60\u00b030'00", -60.5, 1},
        {L"-60\u00b030'00", -60.5, 1},
        {L"60\u00b05'30", 60 + 5 / 60.0 + 30 / 3600.0, 0},  // one minute digit
        {L"S60d12m30", -(60 + 12 / 60.0 + 30 / 3600.0), 1},
        {L"N60\u00b012'30.5", 60 + 12 / 60.0 + 30.5 / 3600.0, 1},
        {L"60\u00b012'3", 60 + 12 / 60.0 + 3 / 3600.0, 0},  // one second digit
        {L"6030'00", 0.0, 0},                                 // no degree sign
        {L"60\u00b0123'00", 0.0, 0},
        {L"60\u00b012'x", 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(AngleParseDms(c.text), c.expected, 1e-12);
        EXPECT_EQ(AngleIsDms(c.text), c.isDms);
    }
    // AngleParse takes both notations: degrees, minutes and seconds, or a plain decimal number.
    EXPECT_NEAR(AngleParse(L"60\u00b030'00"), 60.5, 1e-12);
    EXPECT_DOUBLE_EQ(AngleParse(L"12.25"), 12.25);
}

TEST(AngleParseTest, PackedAndMinutesSeconds) {
    // Packed digits are read from the right: 601230 is 60 degrees, 12 minutes and 30 seconds,
    // about 60.2083.
    const double packed = 60 + 12 / 60.0 + 30 / 3600.0;
    EXPECT_NEAR(AngleParsePacked(L"601230"), packed, 1e-12);
    EXPECT_NEAR(AngleParsePacked(L" -601230"), -packed, 1e-12);
    EXPECT_NEAR(AngleParsePacked(L"601230.5"), packed + 0.5 / 3600.0, 1e-12);
    EXPECT_EQ(AngleParsePacked(L"1230"), 0.0);  // too short
    EXPECT_EQ(AngleParsePacked(L"60x230"), 0.0);
    EXPECT_EQ(AngleIsPacked(L"601230"), 1);
    EXPECT_EQ(AngleIsPacked(L"601275"), 0);  // 75 seconds
    EXPECT_EQ(AngleIsPacked(L"607230"), 0);  // 72 minutes
    EXPECT_EQ(AngleIsPacked(L"1230"), 0);

    EXPECT_NEAR(AngleParseMinSec(L"12'30.5"), 12 / 60.0 + 30.5 / 3600.0, 1e-12);
    // A leading W makes the value negative, as S does for the degree texts above.
    EXPECT_NEAR(AngleParseMinSec(L"W12m30"), -(12 / 60.0 + 30 / 3600.0), 1e-12);
    EXPECT_EQ(AngleParseMinSec(L"12'3"), 0.0);
    EXPECT_EQ(AngleIsMinSec(L"-12'30"), 1);
    EXPECT_EQ(AngleIsMinSec(L"12.30"), 0);
}

TEST(AngleParseTest, ConsoleDegreeSign) {
    double degrees = 0;
    // Besides the degree sign, this reader must accept U+00BA and U+00F8 in its place.
    EXPECT_EQ(AngleParseConsole(&degrees, L"-60\u00ba30'00"), 1);
    EXPECT_NEAR(degrees, -60.5, 1e-12);
    EXPECT_EQ(AngleParseConsole(&degrees, L" 60\u00f815'36"), 1);
    // 60 + 15/60 + 36/3600 = 60.26.
    EXPECT_NEAR(degrees, 60.26, 1e-12);
    EXPECT_EQ(AngleParseConsole(&degrees, L"  12.5"), 1);
    EXPECT_DOUBLE_EQ(degrees, 12.5);
    EXPECT_EQ(AngleParseConsole(&degrees, L"12345\u00ba30'00"), 1);  // degree part too long
    // The text is then read as a plain number, which ends at the sign, so the minutes are dropped
    // and the call still reports success.
    EXPECT_DOUBLE_EQ(degrees, 12345.0);
    EXPECT_EQ(AngleParseConsole(&degrees, L"east"), 0);
    // The output may be null when only the answer whether the text parses is wanted.
    EXPECT_EQ(AngleParseConsole(nullptr, L"1"), 1);
}

TEST(NumberWriteTest, GroupsAndFormats) {
    struct Case {
        int64_t value;
        const wchar_t* expected;
    } cases[] = {{999, L"999"},           {-123456, L"-123 456"}, {1234567, L"1 234 567"},
                 {0, L"0"},               {-1000, L"-1 000"},     {INT32_MIN, L"-2 147 483 648"}};
    for (const Case& c : cases) {
        wchar_t out[28];
        NumGroup(out, int32_t(c.value));
        EXPECT_STREQ(out, c.expected);
    }
    // The longest result has a minus, 19 digits and 6 blanks, so it takes 27 characters with its
    // terminator. INT64_MIN is also the value whose magnitude does not fit its own type.
    wchar_t out[28];
    NumGroup64(out, INT64_MIN);
    EXPECT_STREQ(out, L"-9 223 372 036 854 775 808");

    wchar_t format[32];
    NumFormatSpec(format, 1, 12, 3);
    EXPECT_STREQ(format, L"%+12.3f");
    // A width of 0 leaves the width out of the format, and a first argument of 0 leaves out the
    // '+'.
    NumFormatSpec(format, 0, 0, 2);
    EXPECT_STREQ(format, L"%.2f");
}

TEST(NumberParseTest, LongTextsStayInBounds) {
    // Texts from files can be longer than any work buffer of the readers.
    const std::wstring digits(1000, L'7');
    const std::wstring fraction = L"1." + digits;
    EXPECT_NEAR(NumParseDouble(fraction.c_str()), 1.7777777777777777, 1e-15);
    EXPECT_NEAR(NumParseDoubleComma((L"1," + digits).c_str()), 1.7777777777777777, 1e-15);
    const std::wstring dms = digits + L"\u00b012'30";
    EXPECT_EQ(AngleIsDms(dms.c_str()), 1);
    // A thousand sevens are far beyond the largest double, about 1.8e308, so a plain conversion of
    // the degree part would give infinity.
    EXPECT_TRUE(std::isfinite(AngleParseDms(dms.c_str())));
    EXPECT_EQ(AngleIsPacked(digits.c_str()), 0);  // 77 seconds
    // The last four digits are a valid 12 minutes and 30 seconds, which leaves the thousand sevens
    // as degrees.
    const std::wstring packed = digits + L"1230";
    EXPECT_TRUE(std::isfinite(AngleParsePacked(packed.c_str())));
    const std::wstring minSec = L"12'" + digits;
    EXPECT_TRUE(std::isfinite(AngleParseMinSec(minSec.c_str())));
    EXPECT_EQ(NumIsInteger(digits.c_str(), 0), 0);
    int32_t value = 0;
    EXPECT_EQ(NumFirstInt(&value, digits.c_str()), 1);
    EXPECT_EQ(value, INT32_MAX);
}
