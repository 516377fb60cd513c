// The .fea reader and writer: the field grammar, the file check, round trips
// and files that are not what they should be.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/text_utils.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_startup.h"
#include "engine/features/feature_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace {

using namespace kxr;
using kxr::test::feature;
using kxr::test::rule;

// Splits one line at its tabs and hands the fields with their count to featureFromFields. No file
// is involved, so these tests see the field grammar alone, without the file check, the numbering
// of features or the sectional line that may follow. The line is given without its line end.
FeaRak featureFromLine(const wchar_t* line) {
    SplitFields fields;
    const int n = splitTabFields(fields, line);
    return featureFromFields(fields, n);
}

// The element type comes from the second field, since the first holds the "*" of a rule line.
// ruleFromFields expects a known type, so a line given here needs a name that elementTypeFromName
// finds; for another name it returns -1.
DrwRak ruleFromLine(const wchar_t* line) {
    SplitFields fields;
    const int n = splitTabFields(fields, line);
    return ruleFromFields(fields, n, elementTypeFromName(fields[1]));
}

// The bytes go to the file exactly as given, so a test decides on line ends, byte-order marks and
// encoding itself. A name used again, as "cut.fea" is in a loop below, replaces the earlier
// contents. The returned path points into dir, so the file is to be used while dir exists.
std::wstring fileWith(plat::test::TempDir& dir, const std::string& name, const std::string& bytes) {
    plat::test::writeBytes(dir.file(name), bytes);
    return dir.wideFile(name);
}

TEST(FeaFields, BenchMarkLineReadsEveryField) {
    // Eight fields, the most a feature line has. The surface field joins a letter and a range
    // list, and the parallel field packs a distance, three codes and a flag into one text: "1.50",
    // then "M1", "M2" and "M3", then ":1".
    const FeaRak f = featureFromLine(L"BM/BRIDGE\tBench mark\tR:0,2-4\tP\t3\tG\t1.50:M1,M2,M3:1\t1");
    EXPECT_STREQ(f.surveyCode, L"BM");
    EXPECT_STREQ(f.masterCode, L"BRIDGE");
    EXPECT_STREQ(f.description, L"Bench mark");
    EXPECT_EQ(f.surfaceUse, 1);
    // One bit per surface number: 1 + 4 + 8 + 16 = 29 = 0x1D.
    EXPECT_EQ(f.surfaceMask, 0x1Du);  // 0, 2, 3, 4
    EXPECT_EQ(f.pointTypeOnly, 1);
    EXPECT_EQ(f.pointType, 1);
    EXPECT_EQ(f.surveySurfaceOnly, 1);
    EXPECT_EQ(f.surveySurface, 3);
    EXPECT_EQ(f.elementCreation, 1);
    // The line has no field for the number of chains; it follows from the offset codes given, here
    // M2 and M3. With one offset code it is 1, as ParallelTexts shows.
    EXPECT_EQ(f.parallelChains, 2);
    EXPECT_DOUBLE_EQ(f.parallelMaxDistance, 1.5);
    EXPECT_STREQ(f.mainCode, L"M1");
    EXPECT_STREQ(f.offsetCode1, L"M2");
    EXPECT_STREQ(f.offsetCode2, L"M3");
    EXPECT_EQ(f.useZOnly, 1);
    EXPECT_EQ(f.sectionalMaster, 1);
}

// Fields 7 and 8 may be missing: the line then has no parallel chains and is no sectional master.
// A "-" leaves the default value in place and the flag beside it at 0, so the flag and not the
// value tells whether there is a restriction.
TEST(FeaFields, SixFieldLineHasNoRestrictions) {
    const FeaRak f = featureFromLine(L"X\tLabel\t-\t-\t-\t-");
    EXPECT_STREQ(f.surveyCode, L"X");
    EXPECT_STREQ(f.masterCode, L"X");
    EXPECT_EQ(f.surfaceUse, 0);
    // Surface 0 stands in the mask even though surfaceUse is 0. Code that asks for a restriction
    // has to look at surfaceUse, as the mask is not empty without one.
    EXPECT_EQ(f.surfaceMask, 1u);
    EXPECT_EQ(f.pointTypeOnly, 0);
    EXPECT_EQ(f.pointType, 1);
    EXPECT_EQ(f.surveySurfaceOnly, 0);
    EXPECT_EQ(f.elementCreation, 0);
    EXPECT_EQ(f.parallelChains, 0);
    EXPECT_EQ(f.sectionalMaster, 0);
}

// The letter and a digit right after it choose surfaceUse: "B" gives 2 but "B3" gives 10, and "H"
// gives 21 but "H3" gives 20. "B3" and "O3" share the value 10, so the letter cannot be told from
// the number afterwards. The range after the separator becomes the mask.
TEST(FeaFields, FeatureFieldTable) {
    struct Case {
        const wchar_t* field3;
        int use;
        uint32_t mask;
    } cases[] = {
        {L"B3:1", 10, 0x2}, {L"B:1", 2, 0x2},  {L"O2:0", 11, 0x1}, {L"O3:5", 10, 0x20}, {L"H:0", 21, 0x1},
        {L"H3:0", 20, 0x1}, {L"A:1-2", 5, 0x6}, {L"c 3", 3, 0x8},  {L"r", 1, 0x1},     {L"Q:4", 0, 0x10},
    };
    // The table also holds the loose forms: a small letter with a blank for the colon ("c 3"), a
    // letter without a range, which keeps surface 0 ("r"), and an unknown letter, which gives use
    // 0 while its range is still read ("Q:4" sets bit 4, 0x10).
    for (const Case& c : cases) {
        const std::wstring line = std::wstring(L"K\tD\t") + c.field3 + L"\t-\t-\t-";
        const FeaRak f = featureFromLine(line.c_str());
        EXPECT_EQ(f.surfaceUse, c.use) << c.field3;
        EXPECT_EQ(f.surfaceMask, c.mask) << c.field3;
    }
    // Codes: the master after "/", a copy without one, both empty without a survey code.
    EXPECT_STREQ(featureFromLine(L"AB\tD\t-\t-\t-\t-").masterCode, L"AB");
    // Without a survey code the master is dropped as well, so "M" does not survive here.
    EXPECT_STREQ(featureFromLine(L"/M\tD\t-\t-\t-\t-").masterCode, L"");
    // 17 letters stand before the "/" and a code keeps 15, the 16 places of its buffer less the
    // terminator. The master then comes out as the shortened survey code and not as "M".
    EXPECT_STREQ(featureFromLine(L"ABCDEFGHIJKLMNOPQ/M\tD\t-\t-\t-\t-").surveyCode, L"ABCDEFGHIJKLMNO");
    EXPECT_STREQ(featureFromLine(L"ABCDEFGHIJKLMNOPQ/M\tD\t-\t-\t-\t-").masterCode, L"ABCDEFGHIJKLMNO");
    // Point type letters are case-sensitive; creation letters are not.
    EXPECT_EQ(featureFromLine(L"K\tD\t-\tC\t-\tc").pointType, 2);
    // A small "p" sets no point-type restriction, whereas the small "c" in the last field still
    // gives creation kind 2. The two fields must not share one case-insensitive comparison.
    EXPECT_EQ(featureFromLine(L"K\tD\t-\tp\t-\tc").pointTypeOnly, 0);
    EXPECT_EQ(featureFromLine(L"K\tD\t-\tp\t-\tc").elementCreation, 2);
}

TEST(FeaFields, ParallelTexts) {
    // One feature goes through every call, so values of an earlier text are still in it when the
    // next is read. The "-" further down has to bring the count back from 2 to 0.
    FeaRak f = blankFeature();
    parseParallelText(f, L"2.5:MC,O1");
    EXPECT_EQ(f.parallelChains, 1);
    EXPECT_STREQ(f.offsetCode1, L"O1");
    parseParallelText(f, L"2.5:MC:1");  // ":" after the main code: two chains, offset 1 the main code
    EXPECT_EQ(f.parallelChains, 2);
    EXPECT_STREQ(f.offsetCode1, L"MC");
    // With no "," after the main code, the "1" behind the colon is taken as the second offset code
    // and not as the flag that ends "1.50:M1,M2,M3:1".
    EXPECT_STREQ(f.offsetCode2, L"1");
    parseParallelText(f, L"-");
    EXPECT_EQ(f.parallelChains, 0);
    // The text does not start with a distance, so it gives no chains, although a code follows the
    // colon.
    parseParallelText(f, L"abc:X");
    EXPECT_EQ(f.parallelChains, 0);
}

TEST(FeaFields, RangeTexts) {
    // Surface 0 and surfaces 2 to 5: 1 + 4 + 8 + 16 + 32 = 61 = 0x3D.
    EXPECT_EQ(rangeTextToBits(L"0,2-5"), 0x3Du);
    EXPECT_EQ(rangeTextToBits(L" 1 , 3"), 0xAu);
    // A range that runs backwards and one without an end set no bit at all; the first number is
    // not taken as a single surface.
    EXPECT_EQ(rangeTextToBits(L"5-3"), 0u);
    EXPECT_EQ(rangeTextToBits(L"7-"), 0u);
    // Numbers past 31 wrap around within the 32 bits: 33 - 32 = 1, which is bit 1.
    EXPECT_EQ(rangeTextToBits(L"33"), 0x2u);
    // A part that is no number is passed over and does not count as surface 0; the list goes on
    // with the 4.
    EXPECT_EQ(rangeTextToBits(L"x,4"), 0x10u);
    // Numbers far too long for an integer must not break the range: with the same number at both
    // ends it sets the same bit as the number alone. Which bit that is stays open here.
    EXPECT_EQ(rangeTextToBits(L"99999999999999999999999-99999999999999999999999"), rangeTextToBits(L"99999999999999999999999"));
    wchar_t text[40];
    bitsToRangeText(text, 40, 0x3Du);
    EXPECT_STREQ(text, L"0,2-5");
    // Every even surface, so no two neighbours can be joined into a range. The five one-digit
    // numbers with their commas take 10 characters and "10" to "22" take 20, which makes 30;
    // surfaces 24 to 30 are left out of the text. A full mask stays short because it is a single
    // range.
    bitsToRangeText(text, 40, 0x55555555u);  // stops once 30 characters are reached
    EXPECT_STREQ(text, L"0,2,4,6,8,10,12,14,16,18,20,22");
    bitsToRangeText(text, 40, 0xFFFFFFFFu);
    EXPECT_STREQ(text, L"0-31");
    bitsToRangeText(text, 40, 0);
    EXPECT_STREQ(text, L"");
}

TEST(FeaFields, Colours) {
    // The table is shared state that the colour functions look things up in, so it is set before
    // the first call. The checks below rely on its entry 200 being 255/0/0 and on entry 12 and
    // entry 7 being table numbers.
    test::setTestColourTable();
    ColourSpec c{};
    parseColour(c, L"255/0/0");
    // Mode -3 marks a colour given by its parts. The index is looked up from the table beside it,
    // and the parts are kept as they were read.
    EXPECT_EQ(c.mode, -3);
    EXPECT_EQ(c.index, 200);
    EXPECT_EQ(c.red, 255);
    parseColour(c, L"7");
    // A plain number is a table colour: mode and index both hold it, and red, green and blue are
    // filled in from the table.
    EXPECT_EQ(c.mode, 7);
    EXPECT_EQ(c.index, 7);
    EXPECT_EQ(c.green, 7);
    parseColour(c, L" by level");
    EXPECT_EQ(c.mode, -1);
    EXPECT_EQ(c.index, -1);
    EXPECT_EQ(colourSpecText(c), L" by level");
    // The index 0 in this value plays no part in the text: mode -3 is written from the three
    // parts, each padded to three digits.
    c = ColourSpec{-3, 0, 1, 22, 255};
    EXPECT_EQ(colourSpecText(c), L"001/022/255");
    // Colour numbers keep an exact table colour, else the colour itself.
    EXPECT_EQ(parseColourNumber(L"255/000/000"), 200);
    // 255, 128 and 0 are FF, 80 and 00, and the top byte 1 sets the result apart from a table
    // number. Without it, a colour such as 0/0/200 could not be told from entry 200.
    EXPECT_EQ(parseColourNumber(L"255/128/000"), int32_t(0x01FF8000));
    EXPECT_EQ(parseColourNumber(L" by level"), -1);
    EXPECT_EQ(parseColourNumber(L"12"), 12);
}

TEST(FeaFields, ColourText) {
    test::setTestColourTable();
    wchar_t text[20];
    EXPECT_STREQ(colourText(text, 20, -1), L" by level");
    EXPECT_STREQ(colourText(text, 20, 0x00AB1200), L"000/000/000");  // top byte 0: table entry of the low byte
    EXPECT_STREQ(colourText(text, 20, 0x01FF8000), L"255/128/000");
    EXPECT_STREQ(colourText(text, 20, 200), L"255/000/000");
    // "255/000/000" needs 12 places with its terminator. A cut text such as "255/" would look like
    // a colour field, so a buffer that is too small gets an empty text.
    EXPECT_STREQ(colourText(text, 5, 200), L"");  // does not fit: empty, never cut short
}

// The mode tells which number counts. Mode 3 carries its value in percent and leaves size at 1.0;
// modes 1 and 2 carry it in size and leave percent at 100. "mm" has to be told from "m", and a
// number with no unit or an unknown one ("3x") is read as mode 2.
TEST(FeaFields, SizeOffsetRotationTexts) {
    struct SizeCase {
        const wchar_t* text;
        int mode;
        double size, percent;
    } sizes[] = {{L"DIAM50.0", 3, 1.0, 50.0}, {L"diam7", 3, 1.0, 7.0},   {L"LIB", 0, 1.0, 100.0},
                 {L"lib", 0, 1.0, 100.0},     {L"2.5m", 1, 2.5, 100.0},  {L"2.5mm", 2, 2.5, 100.0},
                 {L"2.5", 2, 2.5, 100.0},     {L"3x", 2, 3.0, 100.0}};
    for (const SizeCase& c : sizes) {
        // No case expects -9, so a mode that parseSizeText leaves unset shows up as a failure
        // instead of passing with an old value.
        int32_t mode = -9;
        double size = 0, percent = 0;
        parseSizeText(c.text, &mode, &size, &percent);
        EXPECT_EQ(mode, c.mode) << c.text;
        EXPECT_DOUBLE_EQ(size, c.size) << c.text;
        EXPECT_DOUBLE_EQ(percent, c.percent) << c.text;
    }
    EXPECT_EQ(sizeText(1, 2.5, 0), L"2.5000m");
    EXPECT_EQ(sizeText(2, 2.5, 0), L"2.5000mm");
    // The size 2.5 is passed but does not appear: mode 3 writes the percentage, with one decimal,
    // and mode 0 writes neither number.
    EXPECT_EQ(sizeText(3, 2.5, 40), L"DIAM40.0");
    EXPECT_EQ(sizeText(0, 2.5, 40), L"LIB");
    // Written out in full, 1e300 would have over 300 digits, far more than the 39 characters a
    // field keeps. Held at 1e12, the text has 19 characters, so its unit letter survives the
    // reading.
    EXPECT_EQ(sizeText(1, 1e300, 0), L"1000000000000.0000m");  // held inside the field

    int32_t mode;
    double x, y;
    // One unit at the end covers both numbers and chooses the mode: 1 for "m", 2 for "mm". "I" and
    // "-" carry no numbers, so the mode alone is checked for them.
    parseOffsetText(L"1.5,-2.0m", &mode, &x, &y);
    EXPECT_EQ(mode, 1);
    EXPECT_DOUBLE_EQ(x, 1.5);
    EXPECT_DOUBLE_EQ(y, -2.0);
    parseOffsetText(L"1,2mm", &mode, &x, &y);
    EXPECT_EQ(mode, 2);
    parseOffsetText(L"I", &mode, &x, &y);
    EXPECT_EQ(mode, 3);
    parseOffsetText(L"-", &mode, &x, &y);
    EXPECT_EQ(mode, 0);
    double angle;
    // "F" with an angle gives mode 5, a bare digit is the mode itself, and a text that is neither
    // gives mode 0.
    parseRotationText(L"F45.5", &mode, &angle);
    EXPECT_EQ(mode, 5);
    EXPECT_DOUBLE_EQ(angle, 45.5);
    parseRotationText(L"2", &mode, &angle);
    EXPECT_EQ(mode, 2);
    parseRotationText(L"x", &mode, &angle);
    EXPECT_EQ(mode, 0);
    // The length counts from the start of the text, so the leading blank and the sign are part of
    // it: blank, "-", "1" and "2" make 4. A result of 0 means that no number stands there.
    EXPECT_EQ(integerLength(L" -12x"), 4);
    EXPECT_EQ(integerLength(L"x"), 0);
    // The number ends before a second decimal point: "1.5" is 3 characters long.
    EXPECT_EQ(numberLength(L"1.5.3"), 3);
    EXPECT_EQ(numberLength(L"m"), 0);
}

// Each row lists the kind and the values that kind may set; values it does not set stay at 2
// decimals, unit 2 and zeros. "E3" is kind 1 with 3 decimals, while "e3" is free text, kind 7, so
// the coordinate letter is case-sensitive. "ind", "surface" and "Dz" show words that are accepted
// in other cases too.
TEST(FeaFields, WriteKinds) {
    struct Case {
        const wchar_t* field;
        int kind, coordinateDecimals, unit, area, length, slope;
    } cases[] = {
        {L"IND", 0, 2, 2, 0, 0, 0},     {L"ind", 0, 2, 2, 0, 0, 0},     {L"E3", 1, 3, 2, 0, 0, 0},
        {L"e3", 7, 2, 2, 0, 0, 0},      {L"N0", 2, 0, 2, 0, 0, 0},      {L"Z", 3, 2, 2, 0, 0, 0},
        {L"DIAMft", 4, 2, 12, 0, 0, 0}, {L"DIAMmm", 4, 2, 1, 0, 0, 0},  {L"DIAM", 4, 2, 2, 0, 0, 0},
        {L"INFO", 5, 2, 2, 0, 0, 0},    {L"surface", 6, 2, 2, 0, 0, 0}, {L"Dz", 8, 2, 2, 0, 0, 0},
        {L"LENGTH3", 9, 2, 2, 0, 3, 0}, {L"SLOPE1", 10, 2, 2, 0, 0, 1}, {L"AREA101", 11, 2, 2, 101, 0, 0},
        {L"Hello", 7, 2, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new rule for each row keeps the decimals and units of one row from showing up in the
        // next.
        TextRule t{};
        parseWriteKind(t, c.field);
        EXPECT_EQ(t.writeKind, c.kind) << c.field;
        EXPECT_EQ(t.coordinateDecimals, c.coordinateDecimals) << c.field;
        EXPECT_EQ(t.dimensionUnit, c.unit) << c.field;
        EXPECT_EQ(t.areaFormat, c.area) << c.field;
        EXPECT_EQ(t.lengthDecimals, c.length) << c.field;
        EXPECT_EQ(t.slopeDecimals, c.slope) << c.field;
        // Kind 4 and kind 7 take no part in the way back. The free words of kind 7 live in a later
        // field of the rule line, as TextWriteField shows. For the other kinds the comparison
        // covers the kind, not the decimals.
        if (c.kind != 7 && c.kind != 4) {
            // what is written reads back the same
            TextRule back{};
            parseWriteKind(back, writeKindText(t).c_str());
            EXPECT_EQ(back.writeKind, t.writeKind) << c.field;
        }
    }
}

// " by level" and "-" are different answers in the colour field. The first overrides the cell's
// colour with mode -1; the second means no override and leaves mode 0. Weight and style follow
// with the same "-", each with a flag of its own, so "2" turns on the weight while the style stays
// off.
TEST(FeaRules, CellColourOverride) {
    const DrwRak byLevel = ruleFromLine(L"*\tCell\t3\tabc\t1.0000m\t-\t by level\t-\t-\t0");
    EXPECT_EQ(byLevel.elementType, kRuleCell);
    EXPECT_EQ(byLevel.level, 3);
    // The cell name is turned to capitals on reading, so a name in small letters does not come
    // back as it was typed.
    EXPECT_STREQ(byLevel.cell.cellName, L"ABC");
    EXPECT_EQ(byLevel.cell.overrideColour, 1);
    EXPECT_EQ(byLevel.cell.colour.mode, -1);
    const DrwRak none = ruleFromLine(L"*\tcell\t3\tabc\tLIB\t-\t-\t2\t-\tF30.0");
    EXPECT_EQ(none.cell.overrideColour, 0);
    EXPECT_EQ(none.cell.colour.mode, 0);
    EXPECT_EQ(none.cell.overrideWeight, 1);
    EXPECT_EQ(none.cell.weight, 2);
    EXPECT_EQ(none.cell.overrideStyle, 0);
    EXPECT_EQ(none.cell.rotationMode, 5);
    EXPECT_DOUBLE_EQ(none.cell.angle, 30.0);
}

// The write field decides what the last two fields mean. For "E3" they are prefix and suffix; for
// free text the first of them holds the words; for "DZ" the second is a surface number. A change
// to the order of reading must therefore keep the kind known before these fields are used.
TEST(FeaRules, TextWriteField) {
    const DrwRak e3 = ruleFromLine(L"*\tText\t1\tE3\t-\t2.00\tLC\t0\t7\t0\t0\t0\tP\tS");
    EXPECT_EQ(e3.text.writeKind, 1);
    EXPECT_EQ(e3.text.coordinateDecimals, 3);
    EXPECT_STREQ(e3.text.prefix, L"P");
    EXPECT_STREQ(e3.text.suffix, L"S");
    const DrwRak lower = ruleFromLine(L"*\tText\t1\te3\t-\t2.00\tdp\t0\t7\t0\t0\t0\tfree words");
    EXPECT_EQ(lower.text.writeKind, 7);
    // The small "dp" is recognised and gives 99, while "XY" further down gives 1.
    EXPECT_EQ(lower.text.justification, 99);
    EXPECT_STREQ(lower.text.freeText, L"free words");
    const DrwRak dz = ruleFromLine(L"*\tText\t1\tDZ\t-\t2.00\tXY\t0\t7\t0\t0\t0\tP\t4");
    EXPECT_EQ(dz.text.dzSurface, 4);
    EXPECT_EQ(dz.text.justification, 1);
}

TEST(FeaRules, DoorStructureAndRoundTrips) {
    // The last field of a structure line depends on the kind. Here, with kind 4, its 1 goes to the
    // handle and surveyAt stays 0; with kind 3, in SaveAndReloadRoundTrip, the same place carries
    // surveyAt.
    const DrwRak door = ruleFromLine(L"*\tStructure\t1\t4\t1.500\t by level\t0\t0\t1");
    EXPECT_EQ(door.structure.kind, 4);
    EXPECT_EQ(door.structure.handle, 1);
    EXPECT_EQ(door.structure.surveyAt, 0);
    EXPECT_EQ(door.structure.colour, -1);

    // Each rule below is turned into its line and read again, so writer and reader must agree on
    // the order of the fields. Values are set away from zero, because a field that is lost or
    // swapped would otherwise go unnoticed.
    DrwRak linear = rule(1, kRuleLinear, 5);
    linear.linear.element = 6;
    linear.linear.styleMode = 1;
    copyText(linear.linear.styleName, 36, L"Dashes");
    linear.linear.libraryScale = 250;
    linear.linear.adjustToOrthogonal = 1;
    linear.linear.drawAtZeroElevation = 1;
    const DrwRak back = ruleFromLine(ruleLineText(linear).c_str());
    EXPECT_STREQ(back.linear.styleName, L"Dashes");
    EXPECT_DOUBLE_EQ(back.linear.libraryScale, 250);
    EXPECT_EQ(back.linear.adjustToOrthogonal, 1);
    EXPECT_EQ(back.linear.drawAtZeroElevation, 1);
    // This flag was not set. Its 0 beside the two flags that are 1 shows that the three are not
    // mixed up in the line.
    EXPECT_EQ(back.linear.buildComplexChains, 0);
    EXPECT_EQ(back.level, 5);

    DrwRak pattern = rule(1, kRuleLinear);
    // Style mode 2 uses the pattern cell and its cycle in place of the style name and scale of
    // mode 1. Like a cell name, the pattern cell comes back in capitals.
    pattern.linear.styleMode = 2;
    copyText(pattern.linear.patternCell, 8, L"pat");
    pattern.linear.patternCycle = 3;
    const DrwRak patternBack = ruleFromLine(ruleLineText(pattern).c_str());
    EXPECT_STREQ(patternBack.linear.patternCell, L"PAT");
    EXPECT_EQ(patternBack.linear.patternCycle, 3);

    DrwRak wall = rule(1, kRuleSurfaceElement);
    wall.surfaceElement.kind = 3;
    // The colour's own RGB, 12, 34 and 56 in hexadecimal, is 18, 52 and 86 in the colour field. It
    // returns in this form as long as the table has no entry of exactly that colour; otherwise the
    // reader would give the entry's number.
    wall.surfaceElement.colour = int32_t(0x01123456);
    wall.surfaceElement.dz = -0.25;
    wall.surfaceElement.drapeTo = 2;
    const DrwRak wallBack = ruleFromLine(ruleLineText(wall).c_str());
    EXPECT_EQ(wallBack.surfaceElement.colour, int32_t(0x01123456));
    EXPECT_DOUBLE_EQ(wallBack.surfaceElement.dz, -0.25);
    EXPECT_EQ(wallBack.surfaceElement.drapeTo, 2);

    DrwRak circle = rule(1, kRuleCircle);
    circle.circle.placeBy = 3;
    circle.circle.elevationFrom = 2;
    const DrwRak circleBack = ruleFromLine(ruleLineText(circle).c_str());
    EXPECT_EQ(circleBack.circle.placeBy, 3);
    EXPECT_EQ(circleBack.circle.elevationFrom, 2);

    DrwRak multi = rule(1, kRuleMultipointCell);
    multi.multipoint.secondPoint = 2;
    multi.multipoint.sizeMode = 2;
    multi.multipoint.size = 3;
    const DrwRak multiBack = ruleFromLine(ruleLineText(multi).c_str());
    EXPECT_EQ(multiBack.multipoint.sizeMode, 2);
    EXPECT_DOUBLE_EQ(multiBack.multipoint.size, 3);
}

// ---- files ---------------------------------------------------------------

const char kSmallList[] =
    "; a comment\r\n"
    "BM/BRIDGE\tBench mark\tR:0,2-4\tP\t3\tG\t1.50:M1,M2,M3:1\t1\r\n"
    "1:A B C\r\n"
    "*\tCell\t3\tbm\t1.0000m\t-\t-\t-\t-\t0\r\n"
    "*\tText\t3\tZ\t-\t2.00\tLC\t0\t255/0/0\t0\t0\t0\t\t\r\n"
    "\r\n"
    "10\tTen\t-\t-\t-\t-\t-\t0\r\n"
    "*\tLinear\t134217730\t4\t100\t by level\t2\t0\t0\r\n"
    "\r\n"
    "[Index Maps]\r\n"
    "[FontMap]\t2\r\n"
    "0\tA\r\n"
    "1\tB\r\n"
    "[LevelMap]\t0\r\n";

// The list starts with a comment line, which gives no feature. Rules belong to the feature line
// above them, and the features are numbered 1 and 2 in the order of the file. loadFeatureList
// keeps that order: "BM" stays ahead of "10", while loadFeatureListFile sorts by code.
TEST(FeaFile, LoadsAListAndClearsLevelBit27) {
    plat::test::TempDir dir;
    const std::wstring path = fileWith(dir, "small.fea", kSmallList);
    ASSERT_EQ(checkFeatureListFile(path.c_str(), nullptr), 1);
    ASSERT_EQ(loadFeatureList(path.c_str(), false, nullptr), 1);
    const FeatureList& list = featureList();
    ASSERT_EQ(list.featureCount, 2);
    EXPECT_EQ(list.features[0].id, 1);
    // The line "1:A B C" after the feature line holds both values: the digit before the colon is
    // repeatReverse, the rest the sectional codes.
    EXPECT_STREQ(list.features[0].sectionalCodes, L"A B C");
    EXPECT_EQ(list.features[0].repeatReverse, 1);
    EXPECT_EQ(list.features[1].id, 2);
    ASSERT_EQ(list.ruleCount, 3);
    EXPECT_EQ(list.rules[0].featureId, 1);
    EXPECT_EQ(list.rules[1].featureId, 1);
    EXPECT_EQ(list.rules[2].featureId, 2);
    // The file says 134217730, which is 2^27 + 2. With bit 27 cleared, level 2 is left.
    EXPECT_EQ(list.rules[2].level, 2);
}

TEST(FeaFile, CheckNeedsTwoUsableLines) {
    plat::test::TempDir dir;
    wchar_t message[kFeaMessageChars];
    // One feature line is a single usable line, and a section start without the map headers does
    // not make up for the second. The pair below passes with a feature line and one rule line.
    const std::wstring single = fileWith(dir, "single.fea", "X\tLabel\t-\t-\t-\t-\r\n\r\n[Index Maps]\r\n");
    EXPECT_EQ(checkFeatureListFile(single.c_str(), message), 0);
    EXPECT_STREQ(message, L"Not a valid feature list file.");
    const std::wstring pair =
        fileWith(dir, "pair.fea", "X\tLabel\t-\t-\t-\t-\r\n*\tZero length line\t1\t by level\t0\r\n");
    EXPECT_EQ(checkFeatureListFile(pair.c_str(), message), 1);
    EXPECT_EQ(checkFeatureListFile(dir.wideFile("missing.fea").c_str(), message), 0);
    EXPECT_EQ(std::wstring(message), L"Cannot find file " + dir.wideFile("missing.fea") + L"!");
    // Two rule lines and no feature: a valid file that loads as an empty list.
    const std::wstring rules = fileWith(dir, "rules.fea",
                                        "*\tCell\t1\tA\tLIB\t-\t-\t-\t-\t0\r\n*\tCell\t1\tB\tLIB\t-\t-\t-\t-\t0\r\n");
    // The count is set to 0 directly, so the two rules checked next come from the load, which also
    // has to put them in from the first place on.
    featureList().featureCount = 0;
    ASSERT_EQ(loadFeatureList(rules.c_str(), false, nullptr), 1);
    EXPECT_EQ(featureList().featureCount, 0);
    // A rule with no feature line above it is kept and gets the feature number 0.
    EXPECT_EQ(featureList().rules[0].featureId, 0);
    // An unusable line ends the run of its feature's rules.
    const std::wstring broken = fileWith(dir, "broken.fea",
                                         "A\tD\t-\t-\t-\t-\r\n*\tCell\t1\tA\tLIB\t-\t-\t-\t-\t0\r\n"
                                         "*\tBlob\t1\t2\t3\r\n*\tCell\t1\tB\tLIB\t-\t-\t-\t-\t0\r\n");
    ASSERT_EQ(loadFeatureList(broken.c_str(), false, nullptr), 1);
    // The "Blob" line has no known element type. The rule before it belongs to feature 1; the one
    // after it gets 0, although no other feature line lies between.
    EXPECT_EQ(featureList().rules[0].featureId, 1);
    EXPECT_EQ(featureList().rules[1].featureId, 0);
}

// Saved and loaded again: the same list, and written again the same bytes.
TEST(FeaFile, SaveAndReloadRoundTrip) {
    test::setTestColourTable();
    FeatureList& list = featureList();
    clearFeatureList();
    // The numbers 7 and 3 are neither in order nor without gaps, so the renumbering by the load
    // can be seen: 7 becomes 1 and 3 becomes 2, and the rules have to move along with their
    // features.
    FeaRak a = feature(7, L"BM", L"Bench mark");
    a.surfaceUse = 10;
    a.surfaceMask = 0x1D;
    a.pointTypeOnly = 1;
    a.pointType = 2;
    a.surveySurfaceOnly = 1;
    a.surveySurface = 4;
    a.elementCreation = 2;
    a.parallelChains = 2;
    a.parallelMaxDistance = 1.25;
    copyText(a.mainCode, 18, L"M1");
    copyText(a.offsetCode1, 16, L"M2");
    copyText(a.offsetCode2, 32, L"M3");
    a.useZOnly = 1;
    a.sectionalMaster = 1;
    // 119 characters and the terminator fill the 120 places exactly. The text is also far longer
    // than the 39 characters of a field, which shows that the sectional line is not cut like one.
    std::wstring codes(119, L'S');
    copyText(a.sectionalCodes, 120, codes.c_str());
    ASSERT_TRUE(appendFeature(a));
    ASSERT_TRUE(appendFeature(feature(3, L"2", L"Two")));
    int types[] = {kRuleCell, kRuleText, kRuleCircle, kRuleLinear, kRuleMultipointCell, kRuleSurfaceElement,
                   kRuleStructure, kRuleZeroLengthLine};
    for (int type : types) {
        // Each type gets a level of its own, so the rules can be told apart in the written text:
        // the cell rule appears there at level 2 and the structure rule at level 8.
        DrwRak r = rule(7, type, 2 + type);
        if (type == kRuleCell) {
            copyText(r.cell.cellName, 80, L"TREE");
            r.cell.overrideColour = 1;
            r.cell.colour = ColourSpec{-3, 200, 255, 0, 0};
            r.cell.offsetMode = 2;
            r.cell.offsetX = 1.5;
        }
        if (type == kRuleStructure) {
            r.structure.kind = 3;
            r.structure.surveyAt = 2;
            // The table number 200 is written as 255/000/000. Reading it back as 200 needs an
            // exact match in the table, which is why the test table is set at the start.
            r.structure.colour = 200;
        }
        ASSERT_TRUE(appendRule(r));
    }
    ASSERT_TRUE(appendRule(rule(3, kRuleZeroLengthLine)));
    plat::test::TempDir dir;
    const std::wstring first = dir.wideFile("first.fea");
    plat::LogCapture log;
    ASSERT_EQ(writeFeatureList(first.c_str()), 1);
    EXPECT_NE(log.text().find("Feature list saved."), std::string::npos);

    // This call does more than loadFeatureList: afterwards the features are sorted by code and
    // currentPath holds the file's path.
    ASSERT_EQ(loadFeatureListFile(first.c_str(), false, nullptr), 1);
    ASSERT_EQ(list.featureCount, 2);
    // renumbered in file order, then sorted by code: "2" before "BM"
    EXPECT_STREQ(list.features[0].surveyCode, L"2");
    // After sorting, a feature's number is no longer its place in the list: number 2 stands first.
    // Rules are tied to features by number, not by place.
    EXPECT_EQ(list.features[0].id, 2);
    const FeaRak& bm = list.features[1];
    EXPECT_EQ(bm.id, 1);
    EXPECT_EQ(bm.surfaceUse, 10);
    EXPECT_EQ(bm.surfaceMask, 0x1Du);
    EXPECT_EQ(bm.pointType, 2);
    EXPECT_EQ(bm.surveySurface, 4);
    EXPECT_EQ(bm.elementCreation, 2);
    EXPECT_EQ(bm.useZOnly, 1);
    EXPECT_EQ(std::wstring(bm.sectionalCodes), codes);
    EXPECT_EQ(list.ruleCount, 9);
    EXPECT_STREQ(list.currentPath, first.c_str());

    const std::wstring second = dir.wideFile("second.fea");
    ASSERT_EQ(writeFeatureList(second.c_str()), 1);
    // The second file lists the features in their new order; written once more
    // from its own load it is byte for byte the same.
    ASSERT_EQ(loadFeatureListFile(second.c_str(), false, nullptr), 1);
    const std::wstring third = dir.wideFile("third.fea");
    ASSERT_EQ(writeFeatureList(third.c_str()), 1);
    EXPECT_EQ(plat::test::readBytes(dir.file("second.fea")), plat::test::readBytes(dir.file("third.fea")));
    const std::string bytes = plat::test::readBytes(dir.file("second.fea"));
    // The code is written with its master even when both are the same, and "-" stands for each
    // option that is not set. An empty line closes the feature's rules.
    EXPECT_NE(bytes.find("2/2\tTwo\t-\t-\t-\t-\t-\t0\r\n*\tZero length line\t1\t000/000/000\t0\r\n\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("BM/BM\tBench mark\tB3:0,2-4\tC\t4\tC\t1.25:M1,M2,M3:1\t1\r\n0:SSS"), std::string::npos);
    EXPECT_NE(bytes.find("*\tCell\t2\tTREE\t1.0000m\t1.5000,0.0000mm\t255/000/000\t-\t-\t0\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("*\tStructure\t8\t3\t1.000\t255/000/000\t0\t0\t2\r\n"), std::string::npos);
    // The empty line belongs to the last feature; the index-map section follows with a count of 0
    // for each map, and the file ends right after its last line end.
    const std::string end = "\r\n\r\n[Index Maps]\r\n[FontMap]\t0\r\n[LevelMap]\t0\r\n";
    EXPECT_EQ(bytes.substr(bytes.size() - end.size()), end);
}

// Lists of one feature without rules, or of none, have a single feature line or
// none: the index-map section the writer ends every file with lets them pass
// the check and read back.
TEST(FeaFile, ListsWithoutRulesReadBack) {
    FeaRak sectional = feature(1, L"S");
    sectional.sectionalMaster = 1;
    copyText(sectional.sectionalCodes, 120, L"A B");
    struct Case {
        const char* what;
        std::vector<FeaRak> features;
    };
    const Case cases[] = {{"one feature", {feature(1, L"A", L"Alpha")}},
                          {"a sectional master", {sectional}},
                          {"no feature", {}}};
    plat::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearFeatureList();
        for (const FeaRak& f : c.features) ASSERT_TRUE(appendFeature(f));
        const std::wstring path = dir.wideFile("list.fea");
        ASSERT_EQ(writeFeatureList(path.c_str()), 1);
        wchar_t message[kFeaMessageChars] = L"";
        EXPECT_EQ(checkFeatureListFile(path.c_str(), message), 1) << std::wstring(message);
        // This extra feature must be gone after the load. In the case without features it matters
        // most: the list was empty before, so a load that did nothing would otherwise pass.
        ASSERT_TRUE(appendFeature(feature(9, L"OTHER")));  // replaced by the load
        ASSERT_EQ(loadFeatureList(path.c_str(), false, nullptr), 1);
        const FeatureList& list = featureList();
        ASSERT_EQ(list.featureCount, int(c.features.size()));
        EXPECT_EQ(list.ruleCount, 0);
        for (int i = 0; i < list.featureCount; ++i) {
            EXPECT_STREQ(list.features[i].surveyCode, c.features[i].surveyCode);
            EXPECT_STREQ(list.features[i].description, c.features[i].description);
            EXPECT_STREQ(list.features[i].sectionalCodes, c.features[i].sectionalCodes);
        }
    }
}

// Without both index-map headers among its first ten lines, a file of a single
// feature line is still not a feature list.
TEST(FeaFile, CutIndexMapsDoNotMakeAList) {
    const std::string feature = "X\tLabel\t-\t-\t-\t-\r\n";
    std::string farHeaders = feature;
    for (int i = 0; i < 9; ++i) farHeaders += "unusable line\r\n";
    farHeaders += "[Index Maps]\r\n[FontMap]\t0\r\n[LevelMap]\t0\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"no section", feature},
        {"section start only", feature + "[Index Maps]\r\n"},
        {"headers without counts", feature + "[Index Maps]\r\n[FontMap]\r\n[LevelMap]\r\n"},
        {"the font map as the section's start", feature + "[FontMap]\t0\r\n"},
        {"headers past the tenth line", farHeaders},
        {"headers alone, no section start", "[FontMap]\t0\r\n[LevelMap]\t0\r\n"},
    };
    plat::test::TempDir dir;
    // Each case is one step short of what lets a single feature line pass: the section start, then
    // both headers, each with its count. A lone [FontMap] line does not serve as the section
    // start, and two good headers without that start are not enough either.
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        wchar_t message[kFeaMessageChars];
        EXPECT_EQ(checkFeatureListFile(fileWith(dir, "cut.fea", bytes).c_str(), message), 0);
        EXPECT_STREQ(message, L"Not a valid feature list file.");
    }
}

TEST(FeaFile, EncodingsAreDetected) {
    plat::test::TempDir dir;
    // The lines end in a bare LF here, which the reader takes as well as CR LF.
    const std::string body = "\xC3\x84RT\tD\xC3\xBC\t-\t-\t-\t-\n*\tZero length line\t1\t by level\t0\n";
    const std::wstring utf8 = fileWith(dir, "utf8.fea", "\xEF\xBB\xBF" + body);
    ASSERT_EQ(loadFeatureList(utf8.c_str(), false, nullptr), 1);
    EXPECT_STREQ(featureList().features[0].surveyCode, L"\u00C4RT");
    // FF FE is the little-endian mark, so the loop puts the low byte of each character first:
    // U+00C4 becomes C4 00. One unit per character is enough, as no character here lies above
    // U+FFFF.
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : std::wstring(L"\u00C4\tD\t-\t-\t-\t-\n*\tCell\t1\tX\tLIB\t-\t-\t-\t-\t0\n")) {
        utf16 += char(c & 0xFF);
        utf16 += char(c >> 8);
    }
    ASSERT_EQ(loadFeatureList(fileWith(dir, "utf16.fea", utf16).c_str(), false, nullptr), 1);
    EXPECT_STREQ(featureList().features[0].surveyCode, L"\u00C4");
    // With no mark at the start, the byte C4 is read as an 8-bit code, giving the same letter that
    // the UTF-8 file spells with two bytes.
    const std::wstring ansi = fileWith(dir, "ansi.fea", "\xC4\tD\t-\t-\t-\t-\n*\tCell\t1\tX\tLIB\t-\t-\t-\t-\t0\n");
    ASSERT_EQ(loadFeatureList(ansi.c_str(), false, nullptr), 1);
    EXPECT_STREQ(featureList().features[0].surveyCode, L"\u00C4");
}

// A first code whose 8-bit bytes would open the file like a byte-order mark is
// saved as UTF-8 with its mark, and so reads back as it was.
TEST(FeaFile, CodesThatLookLikeAMarkReadBack) {
    plat::test::TempDir dir;
    // All three codes could be written as 8-bit text; what matters is their place at the very
    // start of the file. The first would begin with the bytes FF FE 41 and be taken for UTF-16,
    // the second with FE FF, which the reader refuses, and the third with EF BB BF.
    for (const wchar_t* code : {L"\u00FF\u00FEA", L"\u00FE\u00FFA", L"\u00EF\u00BB\u00BFA"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(code)));
        clearFeatureList();
        ASSERT_TRUE(appendFeature(feature(1, code, L"First")));
        ASSERT_TRUE(appendFeature(feature(2, L"Z", L"Second")));
        const std::wstring path = dir.wideFile("mark.fea");
        ASSERT_EQ(writeFeatureList(path.c_str()), 1);
        EXPECT_EQ(plat::test::readBytes(dir.file("mark.fea")).rfind("\xEF\xBB\xBF", 0), 0u);
        ASSERT_EQ(loadFeatureList(path.c_str(), false, nullptr), 1);
        ASSERT_EQ(featureList().featureCount, 2);
        EXPECT_STREQ(featureList().features[0].surveyCode, code);
        EXPECT_STREQ(featureList().features[1].surveyCode, L"Z");
    }
}

// Files that are not what they claim: a clear message, the list untouched.
TEST(FeaFile, DamagedFilesGetAClearMessage) {
    plat::test::TempDir dir;
    clearFeatureList();
    // This feature is there before the bad files are tried. It must still be there after each
    // failed load, which shows that the list is not touched until the whole file has been read.
    ASSERT_TRUE(appendFeature(feature(1, L"KEEP")));
    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* expected;
    } cases[] = {
        {"big.fea", std::string("\xFE\xFF\0A", 4), L"UTF-16 big-endian text is not supported."},
        {"long.fea", "A\tD\t-\t-\t-\t-\n*\tCell\t1\t" + std::string(1300, 'x') + "\n", L"(line 2): the line is longer than 1222 characters."},
        {"bad.fea", "\xEF\xBB\xBF" "A\tD\t-\t-\t-\t-\n*\tCell\t1\t\xFF\xFE\n", L"(line 2): the line is not valid text."},
    };
    for (const Case& c : cases) {
        const std::wstring path = fileWith(dir, c.name, c.bytes);
        wchar_t message[kFeaMessageChars];
        EXPECT_EQ(checkFeatureListFile(path.c_str(), message), 0) << c.name;
        EXPECT_NE(std::wstring(message).find(c.expected), std::wstring::npos) << c.name;
        // Position 0: the message starts with the file's path, and the reason follows.
        EXPECT_EQ(std::wstring(message).find(L"Cannot read file " + path), 0u) << c.name;
        EXPECT_EQ(loadFeatureList(path.c_str(), false, nullptr), 0);
        EXPECT_STREQ(featureList().features[0].surveyCode, L"KEEP");
    }
    // A line of exactly 1222 characters is still read.
    const std::string longest = "*\tCell\t1\tX\tLIB\t-\t-\t-\t-\t0" + std::string(1222 - 24, ' ');
    ASSERT_EQ(longest.size(), 1222u);
    EXPECT_EQ(checkFeatureListFile(fileWith(dir, "edge.fea", "A\tD\t-\t-\t-\t-\n" + longest + "\n").c_str(), nullptr), 1);
}

// Long fields are cut to 39 characters and bad numbers read as 0 (or the
// nearest value); each is named on the console with its line.
TEST(FeaFile, LongFieldsAndBadNumbersAreReported) {
    plat::test::TempDir dir;
    const std::string text = std::string("A\t") + std::string(60, 'd') +
                             "\t-\t-\t99999999999\t-\n*\tText\tlevel\tZ\t-\tbig\tLC\t0\t7\t1e999\t0\t0\n";
    const std::wstring path = fileWith(dir, "numbers.fea", text);
    plat::LogCapture log;
    ASSERT_EQ(loadFeatureList(path.c_str(), false, nullptr), 1);
    const FeatureList& list = featureList();
    // The description is cut twice: from 60 characters to the 39 a field keeps, then to the 31
    // that fit the feature.
    EXPECT_EQ(std::wcslen(list.features[0].description), 31u);
    // 99999999999 is beyond 32 bits, so the nearest value, 2^31 - 1, is stored. A text that is no
    // number at all, such as "level", gives 0 instead.
    EXPECT_EQ(list.features[0].surveySurface, 2147483647);
    EXPECT_EQ(list.rules[0].level, 0);
    EXPECT_DOUBLE_EQ(list.rules[0].text.size, 0.0);
    EXPECT_EQ(list.rules[0].text.weight, 1);  // "1e999" read as its leading integer
    const std::string out = log.text();
    // Fields are counted from 0 in these messages and lines from 1: the description is the second
    // field of the first line.
    EXPECT_NE(out.find("line 1: field 1 is longer than 39 characters"), std::string::npos) << out;
    EXPECT_NE(out.find("line 1: is out of range, the nearest value is used: \"99999999999\""), std::string::npos) << out;
    EXPECT_NE(out.find("line 2: is not a number, 0 is used: \"level\""), std::string::npos) << out;
    EXPECT_NE(out.find("line 2: is not a number, 0 is used: \"big\""), std::string::npos) << out;
}

// Nine features whose codes and texts hold the marks of other line kinds
// anywhere but where they would change the line, text beyond the 8-bit code
// page, and a feature without codes (a file may hold one): saved and loaded
// again, every feature keeps its codes and its rules.
TEST(FeaFile, TrickyCodesAndTextsSurviveSaveAndReload) {
    test::setTestColourTable();
    clearFeatureList();
    // The columns are survey code, master code and description. "C2" with an empty master is the
    // delicate row: a code without "/" takes itself as master when read, so the "/" has to be
    // written even with nothing behind it.
    const wchar_t* codes[9][3] = {
        {L"A", L"A", L"Plain"},
        {L"X[", L"M*", L"Marks inside"},
        {L" [X", L" [X", L"Blank before a mark"},
        {L"S;'\\", L"S", L"Comment marks after"},
        {L"\u03A9MEGA", L"\u03A9", L"\u03A9mega \u041F\u0440\u0438\u0432\u0435\u0442"},
        {L"", L"", L"No codes"},
        {L"C2", L"", L"Empty master"},
        {L"\u00C4RT", L"\u00C4", L"Caf\u00E9 \u20AC"},
        {L"LAST", L"LAST", L"\uFFFD replaced"},
    };
    for (int i = 0; i < 9; ++i) {
        FeaRak f = feature(i + 1, codes[i][0], codes[i][2]);
        // The master is set by hand after feature() has built the record, as it differs from the
        // survey code in several rows. 16 is the size of the buffer with its terminator.
        copyText(f.masterCode, 16, codes[i][1]);
        ASSERT_TRUE(appendFeature(f));
        ASSERT_TRUE(appendRule(rule(i + 1, kRuleZeroLengthLine, 10 + i)));
    }
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("tricky.fea");
    ASSERT_EQ(writeFeatureList(path.c_str()), 1);
    // Text outside the 8-bit code page: UTF-8 with its mark.
    EXPECT_EQ(plat::test::readBytes(dir.file("tricky.fea")).rfind("\xEF\xBB\xBF", 0), 0u);
    ASSERT_EQ(loadFeatureList(path.c_str(), false, nullptr), 1);
    const FeatureList& list = featureList();
    ASSERT_EQ(list.featureCount, 9);
    ASSERT_EQ(list.ruleCount, 9);
    // loadFeatureList keeps the order of the file, so row i of the table, feature i and rule i
    // belong together without a search.
    for (int i = 0; i < 9; ++i) {
        const FeaRak& f = list.features[i];
        EXPECT_STREQ(f.surveyCode, codes[i][0]) << i;
        EXPECT_STREQ(f.masterCode, codes[i][1]) << i;
        EXPECT_STREQ(f.description, codes[i][2]) << i;
        // Its rule follows it: the level tells which one it was.
        EXPECT_EQ(list.rules[i].featureId, f.id) << i;
        EXPECT_EQ(list.rules[i].level, 10 + i) << i;
    }
}

// A list whose text all has 8-bit codes is written as 8-bit text without a mark,
// as before.
TEST(FeaFile, EightBitListsStayEightBit) {
    clearFeatureList();
    ASSERT_TRUE(appendFeature(feature(1, L"\u00C4", L"Caf\u00E9")));
    ASSERT_TRUE(appendRule(rule(1, kRuleZeroLengthLine)));
    plat::test::TempDir dir;
    ASSERT_EQ(writeFeatureList(dir.wideFile("ansi.fea").c_str()), 1);
    // Found at position 0, so nothing stands before the first code. Each accented letter takes one
    // byte, C4 and E9, where UTF-8 would need two.
    EXPECT_EQ(plat::test::readBytes(dir.file("ansi.fea")).rfind("\xC4/\xC4\tCaf\xE9\t", 0), 0u);
}

// A list holding a feature or rule that would not read back as it is is not
// saved: the message says why, and the file keeps what it held.
TEST(FeaFile, ListsThatWouldNotReadBackAreNotSaved) {
    test::EngineDialogs dialogs;
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("kept.fea");
    // These bytes need not be a feature list; they are there to be compared after each refused
    // save.
    plat::test::writeBytes(dir.file("kept.fea"), "old contents");
    struct Case {
        const wchar_t *code, *master;
        int parallelChains;
        const wchar_t* cellName;
        const wchar_t* reason;
    } cases[] = {
        {L"[X", L"[X", 0, L"T", L"cannot start with"},
        {L"*S", L"*S", 0, L"T", L"cannot start with"},
        {L"N", L"N/O", 0, L"T", L"cannot hold \"/\""},
        {L"", L"M", 0, L"T", L"Enter a survey code."},
        {L"P", L"P", 1, L"T", L"cannot hold \",\" or \":\""},
        {L"R", L"R", 0, L"T\tREE", L"A drawing rule of feature R"},
    };
    for (const Case& c : cases) {
        clearFeatureList();
        // A good feature comes first, so the refusal must come from looking through the whole list
        // and not just its first entry.
        ASSERT_TRUE(appendFeature(feature(1, L"A")));
        FeaRak f = feature(2, c.code);
        copyText(f.masterCode, 16, c.master);
        f.parallelChains = c.parallelChains;
        // The ":" in this code is set in every case but matters in one: without parallel chains
        // the code is not written, so the other cases have to report their own reason.
        copyText(f.mainCode, 18, L"M:1");
        ASSERT_TRUE(appendFeature(f));
        DrwRak r = rule(2, kRuleCell);
        copyText(r.cell.cellName, 80, c.cellName);
        ASSERT_TRUE(appendRule(r));
        // The text is new for each case, so a save that shows no message fails the checks below
        // instead of passing with the message of the case before.
        std::wstring seen;
        test::answerWith(L"OK", &seen);
        plat::LogCapture log;
        EXPECT_EQ(writeFeatureList(path.c_str()), 0) << c.code;
        EXPECT_EQ(log.text().find("Feature list saved."), std::string::npos) << c.code;
        EXPECT_EQ(seen.rfind(L"Cannot save file " + path + L"!", 0), 0u) << seen;
        EXPECT_NE(seen.find(c.reason), std::wstring::npos) << c.code << ": " << seen;
        EXPECT_EQ(plat::test::readBytes(dir.file("kept.fea")), "old contents") << c.code;
    }
}

// Whatever a load gives can be saved again: a lone CR in a text, "," in the
// second offset code, a parallel-string field that grows past 39 characters when
// its distance is written out.
TEST(FeaFile, EveryLoadedListCanBeSaved) {
    plat::test::TempDir dir;
    const std::string text =
        "A\tD\rE\t-\t-\t-\t-\t1e30:AAAAAAAAAAAAAAA,BBBBBBBBBBBBBBB\t0\n"
        "B\tD\t-\t-\t-\t-\t1.5:M,O,T,U:1\t0\n*\tZero length line\t1\t by level\t0\n"
        "C\tS\t-\t-\t-\t-\t-\t1\n1:X\tY Z\n";  // a sectional line is one text to its end, tabs and all
    // The parallel field of the first feature has 36 characters and is read whole. Written out,
    // 1e30 alone has 31 digits, so the field passes 39 characters on saving. That is accepted,
    // since the reader keeps what fits; the check after the second load looks at this feature's
    // description.
    ASSERT_EQ(loadFeatureList(fileWith(dir, "loaded.fea", text).c_str(), false, nullptr), 1);
    // The first two commas split off M and O; what follows up to the ":" is one code. So "," is
    // allowed in the second offset code, whereas the save refuses it in the codes before.
    EXPECT_STREQ(featureList().features[1].offsetCode2, L"T,U");
    EXPECT_STREQ(featureList().features[2].sectionalCodes, L"X\tY Z");
    ASSERT_EQ(writeFeatureList(dir.wideFile("again.fea").c_str()), 1);
    ASSERT_EQ(loadFeatureList(dir.wideFile("again.fea").c_str(), false, nullptr), 1);
    // A CR without LF is no line end for the reader. It stays inside the description through both
    // loads.
    EXPECT_STREQ(featureList().features[0].description, L"D\rE");
    EXPECT_STREQ(featureList().features[1].offsetCode2, L"T,U");
    EXPECT_STREQ(featureList().features[2].sectionalCodes, L"X\tY Z");
}

// A save that fails part-way (here the file size limit) leaves the old file
// whole and no file aside.
TEST(FeaFile, AFailedSaveKeepsTheOldFile) {
    test::EngineDialogs dialogs;
    clearFeatureList();
    for (int i = 1; i <= 60; ++i) {
        ASSERT_TRUE(appendFeature(feature(i, (L"CODE" + std::to_wstring(i)).c_str(), L"A long enough description")));
        ASSERT_TRUE(appendRule(rule(i, kRuleZeroLengthLine)));
    }
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("big.fea");
    const std::string old = "A\tOld\t-\t-\t-\t-\r\n*\tZero length line\t1\t by level\t0\r\n";
    // The old file has to be written before the limit is lowered, and it is read again after the
    // limit is back.
    plat::test::writeBytes(dir.file("big.fea"), old);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the save can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // The soft limit alone is lowered. The hard limit stays as it was, so the process may raise
    // the soft one again afterwards.
    small.rlim_cur = 2000;  // the list takes several times that
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::wstring seen;
    test::answerWith(L"OK", &seen);
    const int written = writeFeatureList(path.c_str());
    // Limit and signal are put back before the checks, so that neither the test's own output nor
    // later tests run under them.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(written, 0);
    // The list itself is fine, so the message has no reason after the path, unlike the refusals in
    // ListsThatWouldNotReadBackAreNotSaved.
    EXPECT_EQ(seen, L"Cannot save file " + path + L"!");
    EXPECT_EQ(plat::test::readBytes(dir.file("big.fea")), old);
    // The new contents go to a file with ".new" added to the name before they take the old file's
    // place. After a failure that file must be gone too.
    EXPECT_FALSE(plat::fileExists((path + L".new").c_str()));
}

// U+FFFD written in a file is text like any other; only text that does not
// decode is refused.
TEST(FeaFile, AReplacementCharacterInTheFileIsText) {
    plat::test::TempDir dir;
    // EF BF BD is the proper UTF-8 form of U+FFFD. Decoders also put this character in place of
    // bytes they cannot read, so finding it in the decoded text is no proof of damage.
    const std::string body = "R\tD\xEF\xBF\xBD\t-\t-\t-\t-\n*\tZero length line\t1\t by level\t0\n";
    const std::wstring path = fileWith(dir, "fffd.fea", "\xEF\xBB\xBF" + body);
    wchar_t message[kFeaMessageChars];
    EXPECT_EQ(checkFeatureListFile(path.c_str(), message), 1) << message;
    ASSERT_EQ(loadFeatureList(path.c_str(), false, nullptr), 1);
    EXPECT_STREQ(featureList().features[0].description, L"D\uFFFD");
}

TEST(FeaFile, WriteFailureShowsTheMessage) {
    test::EngineDialogs dialogs;
    clearFeatureList();
    ASSERT_TRUE(appendFeature(feature(1, L"A")));
    std::wstring seen;
    test::answerWith(L"OK", &seen);
    // The folder does not exist, so the save fails before a byte is written. The user still gets
    // the message, and the caller gets 0.
    EXPECT_EQ(writeFeatureList(L"/nonexistent-folder/x.fea"), 0);
    EXPECT_EQ(seen, L"Cannot save file /nonexistent-folder/x.fea!");
}

}  // namespace
