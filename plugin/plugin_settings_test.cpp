/*
 * Takes the preferences through reading, change detection and saving, and checks the helpers for
 * colours, point sizes and the LAS width. Tables come from small files in a temporary folder, and
 * saved files are compared as text, which pins key names, order and number formats. The tests of
 * reading and writing share the process-wide record settings(), so each starts with readSettings,
 * which sets the defaults again and takes a new snapshot; without it an edit made by one test
 * would reach the next.
 */
#include "plugin/plugin_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/test_support.h"

namespace brsca {
namespace {

// A table of the given body lines under the plug-in's header, read from a file.
kxr::UpfTable tableOf(const plat::test::TempDir& dir, const std::string& body) {
    // The first line repeats kPreferencesHeader in narrow text, so the two have to change
    // together.
    plat::test::writeBytes(dir.file("brsca.upf"), "[Lumivex CAD Plugin]\r\n" + body);
    kxr::UpfTable table;
    // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which a function
    // returning a table cannot do.
    EXPECT_EQ(kxr::UpfTable::load(table, dir.wideFile("brsca.upf").c_str(), kPreferencesHeader), 1);
    return table;
}

TEST(PluginSettings, DefaultsWithoutAFile) {
    // A table without keys leaves each field at its default, so the values below are those of
    // setDefaultSettings.
    kxr::UpfTable empty;
    readSettings(empty);
    const PluginSettings& s = settings();
    EXPECT_EQ(s.depthIncrementMm, 20);
    EXPECT_EQ(s.crossInvColor, 0xFF000000u);
    EXPECT_EQ(s.crossColor, 0xFFFFFFFFu);
    EXPECT_EQ(s.passiveCrossColor, 0xFF808080u);
    EXPECT_EQ(s.pointSize, 0);
    EXPECT_EQ(s.pointSizeCross, 3000);
    EXPECT_EQ(s.renderingMode, 5);
    EXPECT_EQ(s.snapRadiusM, 0.1);
    EXPECT_EQ(s.followMask, 255);
    EXPECT_EQ(s.maxChannelWidth, 16);
    EXPECT_EQ(s.rgbInputBitWidthBits, 16);
    EXPECT_EQ(s.rgbInputBitWidthFixed, 0);
    EXPECT_EQ(lasColourWidth(s), 0u);
    EXPECT_EQ(s.screenHeightCm, 40);
    EXPECT_EQ(s.brightness[7], 0.5);
    EXPECT_EQ(s.classHueMix[0], 0);
    EXPECT_EQ(s.shadowBlockSizeMP, 1);
    EXPECT_EQ(s.lastSessionFile[0], 0);
    // Nothing changed since the snapshot, so no key is stored and the table stays empty; defaults
    // alone never fill it.
    EXPECT_EQ(writeSettingsIfChanged(&empty), 0);
    EXPECT_EQ(empty.used, 0);
}

TEST(PluginSettings, ReadsKeysAsTheTableGives) {
    plat::test::TempDir dir;
    // The body varies the spelling on purpose: a key in lower case, blanks and a plus sign before
    // a number, a colour with two of its four numbers, a number without a leading digit.
    kxr::UpfTable table = tableOf(dir,
                                  "pointsize=2\r\nMaxChannelWidth=  +12\r\nCrossColor=1;2\r\nbrightness_3=0.75\r\n"
                                  "SnapType=x12\r\nLastSessionFile=C:\\p\\a.prj\r\nPointMem_Gb=.5\r\n");
    readSettings(table);
    const PluginSettings& s = settings();
    EXPECT_EQ(s.pointSize, 2);
    EXPECT_EQ(s.maxChannelWidth, 12);
    // The two missing numbers count as 0, so "1;2" gives 0x01020000.
    EXPECT_EQ(s.crossColor, (1u << 24) + (2u << 16));
    EXPECT_EQ(s.brightness[3], 0.75);
    // Each index has a key of its own: brightness_3 moves one element and the other seven keep
    // 0.5.
    for (int v : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(s.brightness[v], 0.5) << v;
    EXPECT_EQ(s.snapType, 0);
    EXPECT_STREQ(s.lastSessionFile, L"C:\\p\\a.prj");
    EXPECT_EQ(s.pointMemGb, 0.5);
    table.release();

    // A 0 for SnapType=x12 could come from a failed conversion as well as from the default.
    // MaxChannelWidth, whose default is 16, tells them apart: text that is no number keeps the
    // default.
    kxr::UpfTable other = tableOf(dir, "MaxChannelWidth=x12\r\n");
    readSettings(other);
    EXPECT_EQ(settings().maxChannelWidth, 16);
    other.release();
}

TEST(PluginSettings, WritesEveryKeyOnceChanged) {
    plat::test::TempDir dir;
    kxr::UpfTable table = tableOf(dir, "PointSize=2\r\nOther=kept\r\n");
    readSettings(table);
    // The snapshot is taken after the table's values are applied, so the 2 read from the file is
    // no change.
    EXPECT_EQ(writeSettingsIfChanged(&table), 0);
    // settings() gives the record itself; the snapshot keeps the old values, and that difference
    // makes the next write store every key.
    settings().pointSize = 7.5;
    settings().crossColor = 0x01020304;
    settings().brightness[3] = 0.25;
    std::wcscpy(settings().lastSessionFile, L"D:\\x.prj");
    EXPECT_EQ(writeSettingsIfChanged(&table), 1);
    ASSERT_EQ(kxr::UpfTable::save(table, dir.wideFile("out.upf").c_str(), kPreferencesHeader), 1);
    // The search at position 0 below tests how the file begins, so the order of its first lines
    // counts as well.
    const std::string text = plat::test::readBytes(dir.file("out.upf"));
    // The key present is replaced in place, new keys follow in record order.
    EXPECT_EQ(text.rfind("[Lumivex CAD Plugin]\r\nPointSize=7.50\r\nOther=kept\r\nDepthIncrement_mm=20\r\n"
                         "CrossInvColor=255;0;0;0\r\nCrossColor=1;2;3;4\r\n",
                         0),
              0u)
        << text;
    // The decimals belong to the key: three for SnapRadius_m, one for ScreenHeight_cm, two for
    // PointMem_Gb. An empty text still gets its line, as DefaultPtcFile shows.
    for (const char* line : {"\r\nSnapRadius_m=0.100\r\n", "\r\nScreenHeight_cm=40.0\r\n", "\r\nPointMem_Gb=0.00\r\n",
                             "\r\nPassiveCrossColor=255;128;128;128\r\n", "\r\nclassHueMix_0=0.000\r\n",
                             "\r\nbrightness_3=0.250\r\n", "\r\nbrightness_7=0.500\r\n",
                             "\r\nLastSessionFile=D:\\x.prj\r\nshadowBlockSize_MP=1\r\n", "\r\nDefaultPtcFile=\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    table.release();
}

// The LAS colour width a settings file asks for: 16, the default every earlier
// build wrote, leaves each file the width its points show unless
// RgbInputBitWidthFixed is 1; 8 binds. A file written back stores the default as
// those builds did, so that each reads it as it meant it.
TEST(PluginSettings, LasColourWidth) {
    plat::test::TempDir dir;
    // The flag matters for 16 alone: 16 binds with it and gives 0 without it, 8 binds either way,
    // and 0 stays 0 even with it. A negative width gives 0 too, not a huge unsigned number.
    const struct {
        const char* body;
        unsigned width;
    } cases[] = {
        {"", 0},
        {"RgbInputBitWidth_bits=16\r\n", 0},
        {"RgbInputBitWidth_bits=0\r\n", 0},
        {"RgbInputBitWidth_bits=-3\r\n", 0},
        {"RgbInputBitWidth_bits=8\r\n", 8},
        {"RgbInputBitWidth_bits=8\r\nRgbInputBitWidthFixed=1\r\n", 8},
        {"RgbInputBitWidth_bits=16\r\nRgbInputBitWidthFixed=1\r\n", 16},
        {"RgbInputBitWidth_bits=16\r\nRgbInputBitWidthFixed=0\r\n", 0},
        {"RgbInputBitWidth_bits=0\r\nRgbInputBitWidthFixed=1\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        kxr::UpfTable table = tableOf(dir, std::string("PointSize=2\r\n") + c.body);
        readSettings(table);
        EXPECT_EQ(lasColourWidth(settings()), c.width);
        table.release();
    }
    kxr::UpfTable table = tableOf(dir, "PointSize=2\r\n");
    readSettings(table);
    // Some other field has to change, or nothing would be stored and the colour keys could not be
    // checked.
    settings().pointSize = 3;
    ASSERT_EQ(writeSettingsIfChanged(&table), 1);
    ASSERT_EQ(kxr::UpfTable::save(table, dir.wideFile("out.upf").c_str(), kPreferencesHeader), 1);
    const std::string text = plat::test::readBytes(dir.file("out.upf"));
    EXPECT_NE(text.find("\r\nRgbInputBitWidth_bits=16\r\nRgbInputBitWidthFixed=0\r\n"), std::string::npos) << text;
    table.release();
}

TEST(PluginSettings, ColourTexts) {
    // Numbers fill the colour from the top byte down; a fifth is ignored, and an empty text gives
    // 0.
    const struct {
        const wchar_t* text;
        uint32_t colour;
    } cases[] = {{L"255;0;0;0", 0xFF000000u}, {L"1;2", 0x01020000u}, {L"", 0}, {L"1;2;3;4;5", 0x01020304u}};
    for (const auto& c : cases) EXPECT_EQ(parseColour(c.text), c.colour) << c.text;
    wchar_t text[21];
    formatColour(text, 21, 0xFF808080u);
    EXPECT_STREQ(text, L"255;128;128;128");
}

TEST(PluginSettings, PointSizeByViewGroup) {
    // A local record, so settings() stays untouched. It has no initialisers, hence the defaults
    // before the first use.
    PluginSettings s;
    setDefaultSettings(s);
    setPointSizeOfView(s, 5, 12);
    EXPECT_EQ(s.pointSizeCross, 12);
    EXPECT_EQ(s.pointSize, 0);
    EXPECT_EQ(s.pointSizeParallel, 3000);
    setPointSizeOfView(s, 7, 4);
    // Set through view 0 and read back through view 3: both belong to the group 0 to 3 and share
    // pointSizeParallel.
    setPointSizeOfView(s, 0, 9);
    EXPECT_EQ(pointSizeOfView(s, 6), 4);
    EXPECT_EQ(pointSizeOfView(s, 3), 9);
    EXPECT_EQ(pointSizeOfView(s, 4), 12);
}

}  // namespace
}  // namespace brsca
