// The "Define features" window driven headlessly: one instance, selection and
// the exports, feature and rule commands, the menus, and a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_dialogs.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_startup.h"
#include "engine/features/feature_testutil.h"
#include "engine/features/feature_window.h"
#include "engine/features/rule_dialog.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

namespace {

using namespace kxr;
using kxr::test::feature;
using kxr::test::rule;
namespace sim = plat::win32;

class FeatureWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::setTestColourTable();
        clearFeatureList();
        FeaRak kerb = feature(1, L"KERB", L"Kerb stone");
        kerb.surfaceUse = 2;
        kerb.surfaceMask = 0x7;
        FeaRak tree = feature(2, L"TREE", L"A tree");
        tree.pointTypeOnly = 1;
        tree.surveySurfaceOnly = 1;
        tree.surveySurface = 3;
        for (const FeaRak& f : {feature(3, L"BM", L"Bench mark"), kerb, tree}) ASSERT_TRUE(appendFeature(f));
        DrwRak cell = rule(2, kRuleCell, 4);
        copyText(cell.cell.cellName, 80, L"TREE");
        DrwRak text = rule(2, kRuleText, 5);
        DrwRak circle = rule(2, kRuleCircle, 6);
        for (const DrwRak& r : {rule(1, kRuleLinear, 2), circle, cell, text, rule(3, kRuleZeroLengthLine, 7)})
            ASSERT_TRUE(appendRule(r));
        sortFeatureList();  // BM, KERB, TREE
        featureList().changed = false;
    }
    void TearDown() override { sim::clearIdleActions(); }

    DialogRec* open() {
        kxrOpenFeatureDlg();
        sim::pumpMessages();
        return featureWindowDialog();
    }
    void clickRow(RowBoxRec* rows, int row) {
        sim::click(rows->item->control, 40, row * rows->rowPitch + rows->rowPitch / 2);
        sim::pumpMessages();
    }
    void press(const wchar_t* name) {
        DlgItem* button = DlgFindItemInDialog(featureWindowDialog(), name);
        ASSERT_NE(button, nullptr);
        sim::clickCentre(button->control);
        sim::pumpMessages();
    }
    void menu(const wchar_t* name) {
        DialogRec* d = featureWindowDialog();
        DlgMenuEntry* entry = DlgFindMenuEntryByName(&d, name);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(sim::chooseMenuCommand(featureWindowDialog()->window, entry->commandId));
        sim::pumpMessages();
    }

    test::EngineDialogs dialogs;
};

int windowsTitled(const wchar_t* title) {
    int n = 0;
    for (int i = 0; i < DlgTableCount(); ++i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d || !d->window) continue;
        wchar_t text[200] = {};
        GetWindowTextW(d->window, text, 200);
        if (std::wstring(text) == title) ++n;
    }
    return n;
}

TEST_F(FeatureWindowTest, OneWindowAndTheSelection) {
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    DialogRec* d = open();
    ASSERT_NE(d, nullptr);
    kxrOpenFeatureDlg();
    EXPECT_EQ(windowsTitled(L"Define features"), 1);
    EXPECT_EQ(featureWindowFeatureRows()->rowCount, 3);
    // No row selected yet: the row differs from the last one handed out, yet nothing to tell.
    EXPECT_EQ(featureWindowSelectedRow(), -1);
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    // Selecting row 2 (TREE): the rule list shows its three rules, the host hears of it once.
    clickRow(featureWindowFeatureRows(), 2);
    EXPECT_EQ(featureWindowSelectedRow(), 2);
    int first = -1, count = 0;
    featureWindowRuleRun(&first, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(featureWindowRuleRows()->rowCount, 3);
    EXPECT_TRUE(kxrSelectedFeatureChanged());
    EXPECT_TRUE(kxrSelectedFeatureChanged());  // until fetched
    FeaRak f;
    DrwRak* rules = nullptr;
    EXPECT_EQ(kxrGetSelectedFeature(&f, &rules), 3);
    EXPECT_STREQ(f.surveyCode, L"TREE");
    EXPECT_EQ(rules[0].elementType, kRuleCircle);
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    // Editing the feature's codes alone says nothing; a rule change does.
    sim::queueIdleAction([] {
        DialogRec* edit = DlgFromWindow(DlgTopModal());
        DlgApplyLine(L"Description=Oak tree", 0);
        sim::clickCentre(test::buttonOf(edit, L"OK")->control);
    });
    press(L"FeatureEdit");
    EXPECT_STREQ(featureList().features[2].description, L"Oak tree");
    EXPECT_TRUE(featureList().changed);
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    press(L"RuleDelete");  // no current rule row: nothing happens
    EXPECT_EQ(featureList().ruleCount, 5);
    clickRow(featureWindowRuleRows(), 1);
    press(L"RuleDelete");
    EXPECT_EQ(featureList().ruleCount, 4);
    EXPECT_TRUE(featureList().changed);
    EXPECT_TRUE(kxrSelectedFeatureChanged());
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    // Closing: the host hears nothing; the exports use row 0.
    sim::clickCloseBox(d->window);
    sim::pumpMessages();
    EXPECT_EQ(featureWindowDialog(), nullptr);
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    EXPECT_EQ(kxrGetSelectedFeature(&f, nullptr), 1);
    EXPECT_STREQ(f.surveyCode, L"BM");
    EXPECT_NE(open(), nullptr);  // a new window after closing
}

TEST_F(FeatureWindowTest, CopyAndDeleteFeatures) {
    open();
    clickRow(featureWindowFeatureRows(), 2);  // TREE, three rules
    press(L"FeatureCopy");
    FeatureList& list = featureList();
    ASSERT_EQ(list.featureCount, 4);
    EXPECT_TRUE(list.changed);
    int copyRow = -1;
    for (int i = 0; i < list.featureCount; ++i)
        if (list.features[i].id == 4) copyRow = i;
    ASSERT_GE(copyRow, 0);
    EXPECT_STREQ(list.features[copyRow].surveyCode, L"TREE");
    int first = -1, count = 0;
    featureRuleRun(4, &first, &count);
    EXPECT_EQ(count, 3);
    for (int k = 0; k + 1 < count; ++k) EXPECT_LE(ruleOrder(list.rules[first + k], list.rules[first + k + 1]), 0);
    // Delete KERB (row 1) with its rule; the other rules keep their order.
    clickRow(featureWindowFeatureRows(), 1);
    std::wstring asked;
    test::answerWith(L"Yes", &asked);
    press(L"FeatureDelete");
    EXPECT_EQ(asked, L"Delete feature code KERB?");
    ASSERT_EQ(list.featureCount, 3);
    for (int i = 0; i < list.ruleCount; ++i) EXPECT_NE(list.rules[i].featureId, 1);
    EXPECT_EQ(list.ruleCount, 7);
    EXPECT_EQ(list.rules[0].featureId, 2);
    // "No" keeps it.
    clickRow(featureWindowFeatureRows(), 0);
    test::answerWith(L"No");
    press(L"FeatureDelete");
    EXPECT_EQ(list.featureCount, 3);
}

TEST_F(FeatureWindowTest, AddFeatureAndRule) {
    open();
    sim::queueIdleAction([] {
        DialogRec* d = DlgFromWindow(DlgTopModal());
        DlgApplyLine(L"SurveyCode=ab", 0);
        DlgApplyLine(L"Description=Alpha", 0);
        sim::clickCentre(test::buttonOf(d, L"OK")->control);
    });
    press(L"FeatureAdd");
    FeatureList& list = featureList();
    ASSERT_EQ(list.featureCount, 4);
    EXPECT_STREQ(list.features[0].surveyCode, L"AB");  // placed in code order
    EXPECT_EQ(list.features[0].id, 4);
    EXPECT_EQ(featureWindowFeatureRows()->rowCount, 4);
    // A feature without rules shows none; an added rule shows at once.
    clickRow(featureWindowFeatureRows(), 0);
    EXPECT_EQ(featureWindowRuleRows()->rowCount, 0);
    sim::queueIdleAction([] {
        DialogRec* d = DlgFromWindow(DlgTopModal());
        wchar_t title[80] = {};
        GetWindowTextW(d->window, title, 80);
        EXPECT_STREQ(title, L"Select custom style");
        sim::clickCentre(test::buttonOf(d, L"OK")->control);
    });
    press(L"RuleAdd");
    EXPECT_EQ(featureWindowRuleRows()->rowCount, 1);
    int first = -1, count = 0;
    featureRuleRun(4, &first, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list.rules[first].elementType, kRuleCell);
    EXPECT_EQ(list.rules[first].level, 1);
    // With a rule of the feature current, the next rule takes its level.
    clickRow(featureWindowFeatureRows(), 3);  // TREE
    clickRow(featureWindowRuleRows(), 2);     // its text rule on level 5
    sim::queueIdleAction([] {
        DialogRec* d = DlgFromWindow(DlgTopModal());
        DlgApplyLine(L"Draw=7", 0);
        if (d->onChange) d->onChange(d, DlgFindItemInDialog(d, L"Draw"));
        sim::clickCentre(test::buttonOf(d, L"OK")->control);
    });
    press(L"RuleAdd");
    featureRuleRun(2, &first, &count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(list.rules[first].elementType, kRuleZeroLengthLine);
    EXPECT_EQ(list.rules[first].level, 5);
    // Cancel in the rule dialog adds nothing.
    sim::queueIdleAction([] { sim::clickCentre(test::buttonOf(DlgFromWindow(DlgTopModal()), L"Cancel")->control); });
    press(L"RuleAdd");
    EXPECT_EQ(list.ruleCount, 7);
}

TEST_F(FeatureWindowTest, MenusSortNewAndOpen) {
    DialogRec* d = open();
    menu(L"SortByDescription");
    EXPECT_STREQ(featureList().features[0].surveyCode, L"TREE");  // "A tree"
    menu(L"SortByCode");
    EXPECT_STREQ(featureList().features[0].surveyCode, L"BM");
    // New asks about changes first; Cancel keeps the list.
    featureList().changed = true;
    test::answerWith(L"Cancel");
    menu(L"New");
    EXPECT_EQ(featureList().featureCount, 3);
    test::answerWith(L"No");
    menu(L"New");
    EXPECT_EQ(featureList().featureCount, 0);
    EXPECT_EQ(featureWindowFeatureRows()->rowCount, 0);
    FeaRak blank;
    EXPECT_EQ(kxrGetSelectedFeature(&blank, nullptr), 0);
    EXPECT_EQ(blank.id, 1);
    EXPECT_STREQ(blank.surveyCode, L"");
    EXPECT_EQ(blank.surfaceMask, 1u);
    wchar_t title[200] = {};
    GetWindowTextW(d->window, title, 200);
    EXPECT_STREQ(title, L"Feature list");
    // Open shows every feature of the file, even one with fewer rules than features.
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("three.fea"), "A\tD\t-\t-\t-\t-\n*\tCell\t1\tX\tLIB\t-\t-\t-\t-\t0\n"
                                                  "B\tD\t-\t-\t-\t-\nC\tD\t-\t-\t-\t-\n");
    sim::scriptFileChoice({dir.wideFile("three.fea")});
    featureList().featureChanged = false;
    menu(L"Open");
    EXPECT_EQ(featureWindowFeatureRows()->rowCount, 3);
    EXPECT_TRUE(featureList().featureChanged);
    GetWindowTextW(d->window, title, 200);
    EXPECT_EQ(std::wstring(title), L"Feature list - " + dir.wideFile("three.fea"));
}

// Every list the window can build is saved and read back by Open and by the
// engine's start: one feature without rules, and no feature at all.
TEST_F(FeatureWindowTest, ListsOfOneFeatureOrNoneSaveAndReadBack) {
    open();
    plat::test::TempDir dir;
    std::wstring shown;  // the text of any message box, answered with OK
    auto noticeBoxes = [&] {
        sim::queueIdleAction([&] {
            if (!DlgTopModal()) return;
            shown += test::topModalText();
            if (DlgItem* ok = test::buttonOf(DlgFromWindow(DlgTopModal()), L"OK")) sim::clickCentre(ok->control);
        });
    };
    menu(L"New");
    const std::wstring none = dir.wideFile("none.fea");
    sim::scriptFileChoice({none});
    menu(L"SaveAs");
    sim::queueIdleAction([] {
        DlgApplyLine(L"SurveyCode=pole", 0);
        sim::clickCentre(test::buttonOf(DlgFromWindow(DlgTopModal()), L"OK")->control);
    });
    press(L"FeatureAdd");
    ASSERT_EQ(featureList().featureCount, 1);
    const std::wstring one = dir.wideFile("one.fea");
    sim::scriptFileChoice({one});
    menu(L"SaveAs");
    EXPECT_FALSE(featureList().changed);

    struct Case {
        std::wstring path;
        int features;
    };
    for (const Case& c : {Case{one, 1}, Case{none, 0}}) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(checkFeatureListFile(c.path.c_str(), nullptr), 1);
        sim::scriptFileChoice({c.path});
        noticeBoxes();
        menu(L"Open");
        sim::clearIdleActions();
        EXPECT_EQ(shown, L"");
        EXPECT_EQ(std::wstring(featureList().currentPath), c.path);
        ASSERT_EQ(featureList().featureCount, c.features);
        EXPECT_EQ(featureWindowFeatureRows()->rowCount, c.features);
        if (c.features) { EXPECT_STREQ(featureList().features[0].surveyCode, L"POLE"); }
        // The next start loads the list opened last, not the default list.
        EXPECT_EQ(initFeatureList(), 1);
        EXPECT_EQ(std::wstring(featureList().currentPath), c.path);
        ASSERT_EQ(featureList().featureCount, c.features);
        EXPECT_EQ(featureList().ruleCount, 0);
        if (c.features) { EXPECT_STREQ(featureList().features[0].surveyCode, L"POLE"); }
    }
}

// Tab in an edit field of the modeless window stores the value and moves on.
TEST_F(FeatureWindowTest, TabFilterOfTheModelessWindow) {
    DialogRec* d = open();
    int32_t value = 5;
    static const int32_t lo = 0, hi = 9;
    DlgItem* field = DlgAddIntFieldNamed(d, 103, 20, 5, &value, &lo, &hi, 0, nullptr, nullptr, L"Probe");
    ASSERT_NE(field, nullptr);
    SetWindowTextW(field->control, L"7");
    EXPECT_EQ(dialogTabFilter(d, field, WM_GETDLGCODE, VK_TAB, 0), 4);
    EXPECT_EQ(dialogTabFilter(d, field, WM_KEYDOWN, VK_TAB, 0), 1);
    EXPECT_EQ(value, 7);
    EXPECT_NE(GetFocus(), field->control);
    SetWindowTextW(field->control, L"70");  // outside the limits: not stored
    dialogTabFilter(d, field, WM_KEYDOWN, VK_TAB, 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(dialogTabFilter(d, nullptr, WM_DESTROY, 0, 0), 0);
    // The same through the keyboard: a typed value is stored on Tab and the focus moves on.
    SetFocus(field->control);
    SetWindowTextW(field->control, L"3");
    sim::pressKey(VK_TAB);
    sim::pumpMessages();
    EXPECT_EQ(value, 3);
    EXPECT_NE(GetFocus(), field->control);
    // other dialogs keep the dialog manager's Tab
    DialogRec* modal = DlgCreate(L"Modal", 20, 4, DlgKindModal, 0, nullptr);
    EXPECT_EQ(dialogTabFilter(modal, field, WM_GETDLGCODE, VK_TAB, 0), 1);
}

// Pictures of the window over a list loaded from a file, and of the rule
// dialog's page of every element type.
TEST_F(FeatureWindowTest, PicturesOfTheWindowAndTheRuleDialog) {
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("survey.fea"),
                           "BM/BRIDGE\tBench mark\tR:0,2-4\tP\t3\tG\t1.50:M1,M2,M3:1\t1\r\n1:A,B,C\r\n"
                           "*\tCell\t3\tBM\t1.0000m\t-\t by level\t2\t-\tF45.0\r\n"
                           "*\tText\t3\tE3\t-\t2.00\tLC\t0\t255/0/0\t1\t0\t0\tE=\r\n\r\n"
                           "KERB\tKerb stone\tB3:1\tC\t-\tG\t0.50:K1,K2\t0\r\n"
                           "*\tLinear\t12\t4\t100\t by level\t2\t1\tDashes\t250.0000\r\n"
                           "*\tZero length line\t12\t7\t0\r\n\r\n"
                           "TREE\tA tree with a description too long for its column\t-\tP\t2\t-\t-\t0\r\n"
                           "*\tCircle\t6\tPTS3\t7\t1\t2\t3\r\n*\tCell\t4\tOAK\tLIB\t-\t-\t-\t-\t0\r\n"
                           "*\tSurface element\t5\t3\t1\t255/128/000\t0\t0\t0.500\t-0.250\t2\r\n"
                           "*\tStructure\t5\t4\t1.000\t by level\t0\t0\t1\r\n\r\n"
                           "[Index Maps]\r\n[FontMap]\t0\r\n[LevelMap]\t0\r\n");
    ASSERT_EQ(loadFeatureListFile(dir.wideFile("survey.fea").c_str(), false, nullptr), 1);
    DialogRec* d = open();
    refreshFeatureWindowTitle();
    clickRow(featureWindowFeatureRows(), 2);  // TREE and its four rules
    EXPECT_EQ(featureWindowRuleRows()->rowCount, 4);
    const std::filesystem::path folder = test::keptPictureFolder() / "features";
    std::filesystem::create_directories(folder);
    std::string error;
    ASSERT_TRUE(sim::saveSnapshotPng(d->window, (folder / "define_features.png").string(), &error)) << error;
    sim::Picture picture;
    ASSERT_TRUE(sim::snapshotClient(featureWindowRuleRows()->item->control, picture));
    RECT all = {0, 0, picture.width, picture.height};
    EXPECT_GT(sim::countPixelsNot(picture, all, 0xFFFFFF), 200);  // the rule rows are drawn
    // The rule dialog on the feature's surface element, then on the page of every type.
    clickRow(featureWindowRuleRows(), 2);
    int shots = 0;
    sim::queueIdleAction([&] {
        DialogRec* r = DlgFromWindow(DlgTopModal());
        for (int type = 0; type < 8; ++type) {
            if (type > 0) {
                DlgApplyLine((L"Draw=" + std::to_wstring(type)).c_str(), 0);
                if (r->onChange) r->onChange(r, DlgFindItemInDialog(r, L"Draw"));
            }
            std::string e;
            const std::string name = type == 0 ? "rule_dialog_edit.png" : "rule_dialog_page" + std::to_string(type) + ".png";
            if (sim::saveSnapshotPng(r->window, (folder / name).string(), &e)) ++shots;
        }
        sim::clickCentre(test::buttonOf(r, L"Cancel")->control);
    });
    const int before = featureList().ruleCount;
    press(L"RuleEdit");
    EXPECT_EQ(shots, 8);
    EXPECT_EQ(featureList().ruleCount, before);
    EXPECT_FALSE(featureList().changed);  // cancelled
}

}  // namespace
