// The start-up list, the file commands with their question about changes, and
// the feature order.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/upf_table.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_startup.h"
#include "engine/features/feature_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_dialogs.h"

namespace {

using namespace kxr;
using kxr::test::feature;
using kxr::test::rule;
namespace sim = plat::win32;

// B stands before A in the file, so a load that failed to sort would show up as "B" in the first
// place.
const char kTwoFeatures[] =
    "B\tBee\t-\t-\t-\t-\n*\tCell\t1\tX\tLIB\t-\t-\t-\t-\t0\n\n"
    "A\tAy\t-\t-\t-\t-\n*\tZero length line\t4\t by level\t0\n";

// Creates the parent folders too, which lets a test ask for "wendra/wendra.fea" in an empty
// directory. Returns the wide path that the engine functions take.
std::wstring writeList(plat::test::TempDir& dir, const std::string& name, const std::string& text = kTwoFeatures) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    plat::test::writeBytes(dir.file(name), text);
    return dir.wideFile(name);
}

// Writes to the engine's settings directly, so tests can set up values without going through the
// code under test.
void setPreference(const wchar_t* key, const std::wstring& value) {
    UpfTable::setString(&engine().userSettings, key, value.c_str());
}

std::wstring preference(const wchar_t* key) {
    // Zeroed, so a key that getString does not fill reads as an empty string.
    wchar_t value[1025] = {};
    UpfTable::getString(value, engine().userSettings, key, 1024);
    return value;
}

// Covers the path used when no preference is set, with both forms of the engine folder.
TEST(FeatureStartup, LoadsWendraFeaOfTheEngineFolder) {
    plat::test::TempDir dir;
    writeList(dir, "wendra/wendra.fea");
    engine().installRoot = dir.widePath() + L"/";
    EXPECT_EQ(initFeatureList(), 1);
    const FeatureList& list = featureList();
    ASSERT_EQ(list.featureCount, 2);
    EXPECT_STREQ(list.features[0].surveyCode, L"A");  // sorted by code
    // The folder's own "/" is accepted as a separator and kept, so the expected path mixes both
    // kinds.
    EXPECT_EQ(std::wstring(list.currentPath), dir.widePath() + L"/wendra\\wendra.fea");
    EXPECT_FALSE(list.changed);
    // A folder without its separator gets one.
    engine().installRoot = dir.widePath();
    wchar_t path[400];
    startupFeatureListPath(path, 400);
    EXPECT_EQ(std::wstring(path), dir.widePath() + L"\\wendra\\wendra.fea");
}

// An empty folder makes the load fail, which returns 0 even though a usable list is built.
TEST(FeatureStartup, DefaultListWithoutAFile) {
    plat::test::TempDir dir;
    engine().installRoot = dir.widePath() + L"/";
    EXPECT_EQ(initFeatureList(), 0);
    const FeatureList& list = featureList();
    ASSERT_EQ(list.featureCount, 1);
    ASSERT_EQ(list.ruleCount, 1);
    const FeaRak& f = list.features[0];
    EXPECT_EQ(f.id, 1);
    EXPECT_STREQ(f.surveyCode, L"1");
    EXPECT_STREQ(f.masterCode, L"1");
    EXPECT_STREQ(f.description, L"default");
    // Comes from blankFeature; the default list does not set a mask itself.
    EXPECT_EQ(f.surfaceMask, 1u);
    const DrwRak& r = list.rules[0];
    EXPECT_EQ(r.featureId, 1);
    EXPECT_EQ(r.elementType, kRuleLinear);
    EXPECT_EQ(r.level, 1);
    // Filled in by ruleDefaults, while the colour and weight checked below are set after that
    // call.
    EXPECT_EQ(r.linear.element, 4);
    EXPECT_EQ(r.linear.colour.mode, -1);
    EXPECT_EQ(r.linear.colour.index, -1);
    EXPECT_EQ(r.linear.colour.red, 50);
    EXPECT_EQ(r.linear.colour.green, 255);
    EXPECT_EQ(r.linear.colour.blue, 50);
    EXPECT_EQ(r.linear.weight, 2);
    EXPECT_STREQ(list.currentPath, L"");
}

// The engine folder is left unset here: the preference alone must lead to the file.
TEST(FeatureStartup, PreferenceNamesTheStartUpList) {
    plat::test::TempDir dir;
    const std::wstring path = writeList(dir, "mine.fea");
    setPreference(L"FeatureListFile", path);
    EXPECT_EQ(initFeatureList(), 1);
    EXPECT_EQ(std::wstring(featureList().currentPath), path);
}

// A re-initialisation asks before it replaces a changed list: Cancel keeps it,
// No replaces it.
TEST(FeatureStartup, ReInitDoesNotDropUnsavedChanges) {
    // The question is a real modal dialog, so the dialog framework has to be running.
    test::EngineDialogs dialogs;
    plat::test::TempDir dir;
    const std::wstring path = writeList(dir, "mine.fea");
    setPreference(L"FeatureListFile", path);
    // An edited list in memory competes with the file on disk: "EDITED" or "A" in the first place
    // tells which one survived.
    clearFeatureList();
    ASSERT_TRUE(appendFeature(feature(1, L"EDITED")));
    featureList().changed = true;
    std::wstring seen;
    // Queued before the call, because the box runs inside initFeatureList and the call does not
    // return until it is answered.
    test::answerWith(L"Cancel", &seen);
    EXPECT_EQ(initFeatureList(), 0);
    EXPECT_EQ(seen, L"Feature list has been changed. Save feature list?");
    EXPECT_STREQ(featureList().features[0].surveyCode, L"EDITED");
    EXPECT_TRUE(featureList().changed);
    test::answerWith(L"No");
    EXPECT_EQ(initFeatureList(), 1);
    EXPECT_STREQ(featureList().features[0].surveyCode, L"A");
    EXPECT_FALSE(featureList().changed);
    // Both queued answers were used up, so each of the two calls did put its question.
    EXPECT_EQ(sim::pendingIdleActions(), 0u);
}

// Each case is checked in both directions, so a comparison that ignored its arguments or returned
// 0 for a tie would fail.
TEST(FeatureOrder, SortTable) {
    struct Case {
        const char* what;
        const wchar_t* sortBy;
        FeaRak a, b;  // a comes first
    };
    // Id 9 and code "Z" would both put this feature last; only the surface restriction can bring
    // it ahead of feature 1 with code "A".
    FeaRak restricted = feature(9, L"Z");
    restricted.surveySurfaceOnly = 1;
    restricted.surveySurface = 5;
    FeaRak surface2 = feature(8, L"Y");
    surface2.surveySurfaceOnly = 1;
    surface2.surveySurface = 2;
    // Shares its code with the feature it is compared to and has the larger id, so the point type
    // restriction alone decides.
    FeaRak pointOnly = feature(3, L"P");
    pointOnly.pointTypeOnly = 1;
    const Case cases[] = {
        {"numbers", L"0", feature(5, L"2"), feature(1, L"10")},
        {"text after numbers", L"0", feature(1, L"10"), feature(2, L"1A")},
        {"letters without case", L"0", feature(3, L"abc"), feature(1, L"ABD")},
        {"point type restriction first", L"0", pointOnly, feature(1, L"P")},
        {"equal codes by id", L"0", feature(1, L"A"), feature(2, L"A")},
        {"by description", L"1", feature(9, L"Z", L"apple"), feature(1, L"A", L"Banana")},
        {"description case: by code", L"1", feature(9, L"A", L"same"), feature(1, L"B", L"SAME")},
        {"description and code equal: by id", L"1", feature(1, L"A", L"x"), feature(2, L"A", L"X")},
        {"restricted surfaces first", L"2", restricted, feature(1, L"A")},
        {"smaller surface first", L"2", surface2, restricted},
        {"not a number: by code", L"two", feature(9, L"A", L"z"), feature(1, L"B", L"a")},
        {"blank and sign before the number", L" +1", feature(9, L"Z", L"a"), feature(1, L"A", L"b")},
    };
    for (const Case& c : cases) {
        // featureOrder reads the setting on each call, so the next case takes effect without a
        // sort in between. L"two" yields -1 and falls back to the code, while L" +1" is read as 1.
        setPreference(L"FeaSortBy", c.sortBy);
        EXPECT_EQ(featureOrder(c.a, c.b), -1) << c.what;
        EXPECT_EQ(featureOrder(c.b, c.a), 1) << c.what;
    }
}

// Code and description run in opposite directions: "B" has description "a" and "A" has "b", so the
// first row reveals which key was used.
TEST(FeatureOrder, SortCommandsStoreTheOrder) {
    clearFeatureList();
    ASSERT_TRUE(appendFeature(feature(1, L"B", L"a")));
    ASSERT_TRUE(appendFeature(feature(2, L"A", L"b")));
    setFeatureSortOrder(1);
    EXPECT_EQ(preference(L"FeaSortBy"), L"1");
    EXPECT_STREQ(featureList().features[0].surveyCode, L"B");
    setFeatureSortOrder(0);
    EXPECT_EQ(preference(L"FeaSortBy"), L"0");
    EXPECT_STREQ(featureList().features[0].surveyCode, L"A");
}

// Starts each test with a changed list of one feature and one rule and no current file: the state
// in which Open must ask and Save must become Save As.
class FeatureFileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests count the dialogs shown, so those of earlier tests must not be in the record.
        sim::clearShownCommonDialogs();
        clearFeatureList();
        ASSERT_TRUE(appendFeature(feature(1, L"OLD")));
        ASSERT_TRUE(appendRule(rule(1, kRuleCell)));
        featureList().changed = true;
        copyText(featureList().currentPath, kFeaturePathChars, L"");
    }
    test::EngineDialogs dialogs;
    plat::test::TempDir dir;
};

// No file choice is scripted; the empty record of dialogs proves that Cancel returns before the
// picker.
TEST_F(FeatureFileCommands, CancelBeforeOpenKeepsEverything) {
    test::answerWith(L"Cancel");
    EXPECT_EQ(openFeatureListFile(nullptr), 0);
    EXPECT_TRUE(sim::shownCommonDialogs().empty());
    EXPECT_STREQ(featureList().features[0].surveyCode, L"OLD");
    EXPECT_TRUE(featureList().changed);
}

TEST_F(FeatureFileCommands, NoBeforeOpenLoadsTheNewFile) {
    const std::wstring path = writeList(dir, "new.fea");
    // The "\.\" in the middle is there to be collapsed: the picker has to open with
    // "C:\lists\old.fea".
    setPreference(L"FeatureListFile", L"C:\\lists\\.\\old.fea");
    // "No" drops the edits without writing, so the one file dialog recorded below is the Open
    // picker.
    test::answerWith(L"No");
    sim::scriptFileChoice({path});
    EXPECT_EQ(openFeatureListFile(nullptr), 1);
    ASSERT_EQ(sim::shownCommonDialogs().size(), 1u);
    const sim::ShownCommonDialog& shown = sim::shownCommonDialogs()[0];
    EXPECT_EQ(shown.kind, L"open");
    EXPECT_EQ(shown.title, L"Open feature list");
    // The filter string is split at its embedded nulls into a label and a pattern.
    EXPECT_EQ(shown.filter, (std::vector<std::wstring>{L"Feature Lists (*.fea)", L"*.fea"}));
    EXPECT_EQ(shown.initialPath, L"C:\\lists\\old.fea");
    EXPECT_TRUE(shown.flags & OFN_FILEMUSTEXIST);
    EXPECT_EQ(preference(L"FeatureListFile"), path);
    EXPECT_EQ(featureList().featureCount, 2);
    EXPECT_FALSE(featureList().changed);
    EXPECT_EQ(std::wstring(featureList().currentPath), path);
}

// Choosing a file and loading it are separate results: the command returns 1 although nothing was
// loaded.
TEST_F(FeatureFileCommands, OpenOfABadFileKeepsTheList) {
    // With no unsaved changes the question is skipped, so the queued "OK" goes to the error box.
    featureList().changed = false;
    const std::wstring path = writeList(dir, "bad.fea", "just text\n");
    std::wstring seen;
    test::answerWith(L"OK", &seen);
    sim::scriptFileChoice({path});
    EXPECT_EQ(openFeatureListFile(nullptr), 1);
    EXPECT_EQ(seen, L"Not a valid feature list file.");
    EXPECT_STREQ(featureList().features[0].surveyCode, L"OLD");
    EXPECT_EQ(preference(L"FeatureListFile"), path);  // already holds the new path
}

// Follows the path through both kinds of Save: the first must ask for a name, the second must
// reuse it.
TEST_F(FeatureFileCommands, SaveWithoutAPathIsSaveAs) {
    const std::wstring path = dir.wideFile("saved.fea");
    sim::scriptFileChoice({path});
    EXPECT_EQ(saveFeatureListCommand(), 1);
    ASSERT_EQ(sim::shownCommonDialogs().size(), 1u);
    EXPECT_EQ(sim::shownCommonDialogs()[0].title, L"Save feature list");
    EXPECT_EQ(sim::shownCommonDialogs()[0].filter, (std::vector<std::wstring>{L"All files", L"*.*"}));
    EXPECT_FALSE(featureList().changed);
    EXPECT_EQ(std::wstring(featureList().currentPath), path);
    EXPECT_EQ(preference(L"FeaListFile"), path);
    // Reads the written file back through the format check, so an empty or broken file would not
    // pass.
    EXPECT_EQ(checkFeatureListFile(path.c_str(), nullptr), 1);
    // Save again goes to the current path without asking.
    featureList().changed = true;
    EXPECT_EQ(saveFeatureListCommand(), 1);
    // Still one: the second Save showed no picker.
    EXPECT_EQ(sim::shownCommonDialogs().size(), 1u);
    EXPECT_FALSE(featureList().changed);
}

// In both halves `changed` must stay set, or the edits could later be dropped without a question.
TEST_F(FeatureFileCommands, SaveAsCancelledOrFailing) {
    sim::scriptFileCancel();
    EXPECT_EQ(saveFeatureListAs(), 0);
    EXPECT_TRUE(featureList().changed);
    // A folder where the file should go cannot be written as one.
    std::filesystem::create_directories(dir.file("taken.fea"));
    sim::scriptFileChoice({dir.wideFile("taken.fea")});
    std::wstring seen;
    test::answerWith(L"OK", &seen);
    EXPECT_EQ(saveFeatureListAs(), 0);
    // The message names the full path, which shows that the write was tried after the picker had
    // closed.
    EXPECT_EQ(seen, L"Cannot save file " + dir.wideFile("taken.fea") + L"!");
    EXPECT_TRUE(featureList().changed);
}

// "Yes" with a current path writes straight to it, so no file choice is scripted. The second
// question at the end has no queued answer either: it must return 1 without showing a box.
TEST_F(FeatureFileCommands, YesSavesToTheCurrentFile) {
    const std::wstring path = dir.wideFile("current.fea");
    copyText(featureList().currentPath, kFeaturePathChars, path.c_str());
    test::answerWith(L"Yes");
    EXPECT_EQ(confirmSaveFeatureList(), 1);
    EXPECT_FALSE(featureList().changed);
    EXPECT_EQ(checkFeatureListFile(path.c_str(), nullptr), 1);
    // Unchanged or empty lists are not asked about.
    EXPECT_EQ(confirmSaveFeatureList(), 1);
}

}  // namespace
