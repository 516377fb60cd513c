// The feature windows' building blocks and the "Feature code" and "Feature
// options" dialogs, driven headlessly.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "engine/features/fea_file.h"
#include "engine/features/feature_dialogs.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_testutil.h"
#include "platform/win32/win32_sim.h"

namespace {

using namespace kxr;
using kxr::test::rule;
namespace sim = plat::win32;

// Takes the innermost modal dialog at the moment of the call. With "Feature options" open over
// "Feature code" it gives the former, and once that closes the latter, so queued actions must call
// it afresh and not keep the result of an earlier step.
DialogRec* topDialog() { return DlgFromWindow(DlgTopModal()); }

DlgItem* named(DialogRec* d, const wchar_t* name) { return DlgFindItemInDialog(d, name); }

std::wstring topTitle() {
    wchar_t title[80] = {};
    GetWindowTextW(topDialog()->window, title, 80);
    return title;
}

// ASSERT_NE returns from this helper only, not from the action that called it. After a missing
// button the caller carries on, with the failure already recorded.
void clickButton(DialogRec* d, const wchar_t* caption) {
    DlgItem* button = test::buttonOf(d, caption);
    ASSERT_NE(button, nullptr) << "no button";
    sim::clickCentre(button->control);
}

// Types a value into a field and leaves it, as a user does.
void typeInto(DialogRec* d, const wchar_t* name, const wchar_t* value) {
    // Setting the window text changes only what the control shows. Reading the item back then
    // takes the text in, with its limit checks and the dialog's reaction: the colour picker test
    // sees the combo switch to "RGB" after this helper alone.
    DlgItem* item = named(d, name);
    ASSERT_NE(item, nullptr);
    SetWindowTextW(item->control, value);
    DlgReadItem(d, item);
}

TEST(RuleDescriptions, Table) {
    test::setTestColourTable();
    DrwRak cell = rule(1, kRuleCell);
    copyText(cell.cell.cellName, 80, L"TREE");
    // The variants start as copies of a finished rule, so the difference between two expected
    // texts comes only from the fields set here.
    DrwRak cellWeight = cell;
    cellWeight.cell.overrideWeight = 1;
    cellWeight.cell.weight = 2;
    DrwRak cellAll = cell;
    // The size mode changes the unit after the same number: "1.00 m" becomes "1.00 mm".
    cellAll.cell.sizeMode = 2;
    cellAll.cell.overrideColour = 1;
    cellAll.cell.colour = ColourSpec{-1, -1, 0, 0, 0};
    cellAll.cell.overrideStyle = 1;
    cellAll.cell.style = 3;
    DrwRak text = rule(1, kRuleText);
    copyText(text.text.prefix, 16, L"H=");
    copyText(text.text.suffix, 16, L"m");
    // The copy still holds the suffix "m", but with this kind of text the description ends at
    // "+Dz" and leaves the suffix out.
    DrwRak dz = text;
    dz.text.writeKind = 8;
    DrwRak free = rule(1, kRuleText);
    free.text.writeKind = 7;
    copyText(free.text.freeText, 32, L"x");
    // Mode -3 takes the colour from the last three numbers, printed as 255/000/000. The 200 in
    // second place does not show in the text.
    free.text.colour = ColourSpec{-3, 200, 255, 0, 0};
    free.text.weight = 1;
    DrwRak circle = rule(1, kRuleCircle);
    DrwRak linear = rule(1, kRuleLinear);
    linear.linear.styleMode = 2;
    copyText(linear.linear.patternCell, 8, L"PAT");
    DrwRak multi = rule(1, kRuleMultipointCell);
    multi.multipoint.cellKind = 2;
    copyText(multi.multipoint.cellName, 80, L"ARROW");
    DrwRak pile = rule(1, kRuleSurfaceElement);
    pile.surfaceElement.kind = 2;
    pile.surfaceElement.surface = 3;
    DrwRak door = rule(1, kRuleStructure);
    door.structure.kind = 4;
    // A colour held as one number: the top byte 01 lifts it above the table range of 0 to 255, and
    // the rest gives FF = 255, 80 = 128 and 00 = 0, printed as "255/128/000".
    door.structure.colour = int32_t(0x01FF8000);
    DrwRak zero = rule(1, kRuleZeroLengthLine);
    zero.zeroLength.colour.mode = -1;
    const std::pair<DrwRak, const wchar_t*> cases[] = {
        {cell, L"TREE 1.00 m"},
        {cellWeight, L"TREE 1.00 m wt=2"},
        {cellAll, L"TREE 1.00 mm co= by level,sty=3"},
        {text, L"'H='+Z+'m'  co=000/000/000,wt=0,"},
        {dz, L"'H='+Dz  co=000/000/000,wt=0,"},
        {free, L"'x'  co=255/000/000,wt=1,"},
        {circle, L"0.10 m, co=000/000/000,wt=0,sty=0"},
        {linear, L"Line string  co=000/000/000,wt=0,pat=PAT"},
        {multi, L"Rotated 3d cell  ARROW"},
        {pile, L"Pile 150 mm, surf=3"},
        {door, L"Door  co=255/128/000,wt=0,sty=0"},
        {zero, L"co= by level,wt=0"},
    };
    for (const auto& [r, expected] : cases) {
        wchar_t out[200];
        ruleDescription(r, out, 200);
        EXPECT_STREQ(out, expected);
    }
    // The capacity counts the terminating null, so six places keep five characters of "TREE 1.00
    // m", the space after TREE being the last.
    wchar_t small[6];
    ruleDescription(cell, small, 6);
    EXPECT_STREQ(small, L"TREE ");
}

class FeatureDialogTest : public ::testing::Test {
protected:
    void SetUp() override { test::setTestColourTable(); }
    // Queued actions capture the test's local variables by reference. One left over from a test
    // that stopped early would otherwise run in a later test, when those variables are gone.
    void TearDown() override { sim::clearIdleActions(); }
    test::EngineDialogs dialogs;
};

// The cell text is cut to fit 10 pixels inside its column; the caller's text stays whole.
TEST_F(FeatureDialogTest, FittedCellTextCutsACopy) {
    DialogRec* d = DlgCreate(L"Cells", 40, 4, DlgKindModeless, 0, nullptr);
    ASSERT_NE(d, nullptr);
    HDC dc = GetDC(d->window);
    const wchar_t name[] = L"A very long cell name that does not fit";
    RECT cursor = {0, 0, 0, 20};
    const int width = 80;
    const int measured = drawFittedCellText(dc, &cursor, width, name, 0, 0xFFFFFF);
    EXPECT_GT(measured, 0);
    // The limit is 80 - 10 = 70 pixels, and the result is the width of the shortened copy, not of
    // the whole name.
    EXPECT_LE(measured, width - 10);
    EXPECT_STREQ(name, L"A very long cell name that does not fit");
    EXPECT_EQ(cursor.left, width);  // moved on by the width
    // A second rectangle, because the first call moved the other one on. An empty text measures 0,
    // and one that fits is not cut, so its result equals its plain width.
    RECT other = {0, 0, 0, 20};
    EXPECT_EQ(drawFittedCellText(dc, &other, width, L"", 0, 0xFFFFFF), 0);
    EXPECT_EQ(drawFittedCellText(dc, &other, width, L"Hi", 0, 0xFFFFFF), DlgTextWidthOnDc(dc, L"Hi"));
    ReleaseDC(d->window, dc);
}

TEST_F(FeatureDialogTest, ColourPickerKeepsComboAndFieldsTogether) {
    // Static, so that the hook lambda below can use the picker without capturing anything.
    static ColourPicker picker;
    DialogRec* d = DlgCreate(L"Colour", 50, 4, DlgKindModeless, 0, nullptr);
    ASSERT_NE(d, nullptr);
    addColourPicker(&picker, d, 10, 1, L"Color:", ColourSpec{-3, 0, 10, 20, 30});
    DlgSetChangeHook(d, [](DialogRec* dialog, DlgItem* item) { colourPickerChanged(&picker, dialog, item); });
    DlgShow(d);
    sim::pumpMessages();
    EXPECT_EQ(picker.value, -3);
    EXPECT_EQ(picker.red, 10);
    EXPECT_TRUE(IsWindowVisible(picker.redField->control));
    // "By level" hides the RGB fields.
    DlgApplyLine(L"Color=-1", 0);
    // The change is reported by hand after DlgApplyLine, so the checks do not depend on whether
    // applying a line reaches the hook.
    colourPickerChanged(&picker, d, picker.combo);
    EXPECT_FALSE(IsWindowVisible(picker.redField->control));
    EXPECT_FALSE(IsWindowVisible(picker.blueField->control));
    // Table colour 200 fills the fields with its colour.
    DlgApplyLine(L"Color=200", 0);
    colourPickerChanged(&picker, d, picker.combo);
    EXPECT_TRUE(IsWindowVisible(picker.redField->control));
    // The fields take the table's colour for 200, red 255 and green 0. The RGB value 10, 20, 30
    // from the start is gone.
    EXPECT_EQ(picker.red, 255);
    EXPECT_EQ(picker.green, 0);
    // Typing a red value switches the combo to "RGB" with that colour.
    typeInto(d, L"Red", L"128");
    EXPECT_EQ(picker.value, -3);
    EXPECT_EQ(picker.red, 128);
    EXPECT_EQ(picker.rgbSwatch[0], 128);
    // Outside 0 to 255 a value is refused.
    typeInto(d, L"Green", L"300");
    // Green keeps the 0 it got from table colour 200, since the refused 300 does not reach the
    // bound number.
    EXPECT_EQ(picker.green, 0);
}

TEST_F(FeatureDialogTest, ColourNumbersBecomeSpecifications) {
    const ColourSpec byLevel = colourSpecOfNumber(-1);
    EXPECT_EQ(byLevel.mode, -1);
    const ColourSpec table = colourSpecOfNumber(200);
    EXPECT_EQ(table.mode, 200);
    EXPECT_EQ(table.red, 255);
    // The top byte 01 makes the number larger than 255, which selects the RGB mode. The remaining
    // bytes are red 0x10, green 0x20 and blue 0x30.
    const ColourSpec direct = colourSpecOfNumber(int32_t(0x01102030));
    EXPECT_EQ(direct.mode, -3);
    EXPECT_EQ(direct.green, 0x20);
}

// A lower-case code is stored in upper case; the master code follows the
// survey code when it was empty; the limits refuse 256.
TEST_F(FeatureDialogTest, FeatureCodeDialogStoresUpperCase) {
    // A reference to the one feature the dialogs work on, so the results can be read through it
    // afterwards. It outlives each test, hence the reset to a blank feature before use.
    FeaRak& w = workingFeature();
    w = blankFeature();
    w.id = 4;
    w.surfaceMask = 0x5;
    std::wstring title;
    // Queued before the dialog opens because editFeatureCode does not return until the dialog
    // closes; the action runs from inside that call. The captured references therefore stay valid
    // while it runs.
    sim::queueIdleAction([&] {
        DialogRec* d = topDialog();
        ASSERT_NE(d, nullptr);
        wchar_t text[80] = {};
        GetWindowTextW(d->window, text, 80);
        title = text;
        // enabling at start: nothing restricted, no surface use
        EXPECT_FALSE(IsWindowEnabled(named(d, L"PointType")->control));
        EXPECT_FALSE(IsWindowEnabled(named(d, L"SurveySurface")->control));
        EXPECT_FALSE(IsWindowEnabled(named(d, L"ForSurfaces")->control));
        typeInto(d, L"SurveyCode", L"kerb");
        DlgApplyLine(L"Description=Kerb line", 0);
        DlgApplyLine(L"PointTypeOnly=1", 0);
        DlgApplyLine(L"PointType=2", 0);
        DlgApplyLine(L"SurveySurfaceOnly=1", 0);
        typeInto(d, L"SurveySurface", L"256");  // refused
        typeInto(d, L"SurveySurface", L"12");
        DlgApplyLine(L"UsePoints=0", 0);
        typeInto(d, L"ForSurfaces", L"1-3");
        clickButton(d, L"OK");
    });
    EXPECT_EQ(editFeatureCode(nullptr), 1);
    EXPECT_EQ(title, L"Feature code");
    EXPECT_STREQ(w.surveyCode, L"KERB");
    EXPECT_STREQ(w.masterCode, L"KERB");
    EXPECT_STREQ(w.description, L"Kerb line");
    EXPECT_EQ(w.pointTypeOnly, 1);
    EXPECT_EQ(w.pointType, 2);
    EXPECT_EQ(w.surveySurface, 12);
    // with "No" the field is disabled but still read back
    EXPECT_EQ(w.surfaceMask, 0xEu);
    EXPECT_EQ(w.id, 4);
}

TEST_F(FeatureDialogTest, MasterCodeAlreadySetStays) {
    FeaRak& w = workingFeature();
    w = blankFeature();
    // Filled before the dialog opens, so the survey code typed later finds a master code in place
    // and does not overwrite it.
    copyText(w.masterCode, 16, L"MAIN");
    sim::queueIdleAction([&] {
        DialogRec* d = topDialog();
        typeInto(d, L"SurveyCode", L"x");
        clickButton(d, L"OK");
    });
    EXPECT_EQ(editFeatureCode(nullptr), 1);
    EXPECT_STREQ(w.surveyCode, L"X");
    EXPECT_STREQ(w.masterCode, L"MAIN");
}

TEST_F(FeatureDialogTest, CancelLeavesTheFeatureUntouched) {
    FeaRak& w = workingFeature();
    w = blankFeature();
    copyText(w.surveyCode, 16, L"OLD");
    w.surfaceMask = 0x9;
    // A full copy, compared byte by byte at the end, so a change to a field that the test does not
    // name would show as well. Typing surface 7, for instance, would turn the mask 0x9 into 0x80.
    const FeaRak before = w;
    sim::queueIdleAction([&] {
        DialogRec* d = topDialog();
        typeInto(d, L"SurveyCode", L"new");
        typeInto(d, L"ForSurfaces", L"7");
        clickButton(d, L"Cancel");
    });
    EXPECT_EQ(editFeatureCode(nullptr), 0);
    EXPECT_EQ(std::memcmp(&w, &before, sizeof w), 0);
}

// Codes that a feature-list file could not carry back are refused at OK with the
// reason, and the dialog stays open until the user gives a code it can.
TEST_F(FeatureDialogTest, CodesAFileCannotCarryAreRefusedAtOk) {
    struct Case {
        const wchar_t *survey, *master, *reason;
    } cases[] = {
        {L"[X", L"", L"cannot start with"},  {L"*s", L"", L"cannot start with"},
        {L"/P", L"", L"cannot start with"},  {L";C", L"", L"cannot start with"},
        {L"'Q", L"", L"cannot start with"},  {L"\\B", L"", L"cannot start with"},
        {L"", L"M", L"Enter a survey code."}, {L"N/O", L"", L"cannot hold \"/\""},
        {L"N", L"N/O", L"cannot hold \"/\""}, {L"A\tB", L"", L"tabs or line breaks"},
    };
    // Each row runs three steps in queue order: give the bad codes and press OK, answer the
    // message, then correct the codes. The reason is only a part of the message, searched for in
    // the text that was seen.
    for (const Case& c : cases) {
        FeaRak& w = workingFeature();
        w = blankFeature();
        std::wstring seen;
        sim::queueIdleAction([&] {
            DialogRec* d = topDialog();
            // The master code goes in first, because an empty one is filled from the survey code.
            // A row with its own master code, such as "N/O", thus keeps it when the survey code
            // follows.
            typeInto(d, L"MasterCode", c.master);
            typeInto(d, L"SurveyCode", c.survey);
            clickButton(d, L"OK");
        });
        test::answerWith(L"OK", &seen);  // the message over the dialog
        sim::queueIdleAction([&] {
            EXPECT_EQ(topTitle(), L"Feature code");  // still open
            DialogRec* d = topDialog();
            // Emptying the master code lets it follow the new survey code. If "N/O" stayed there,
            // the second OK would be refused too.
            typeInto(d, L"MasterCode", L"");
            typeInto(d, L"SurveyCode", L"ok");
            clickButton(d, L"OK");
        });
        EXPECT_EQ(editFeatureCode(nullptr), 1) << c.survey;
        EXPECT_NE(seen.find(c.reason), std::wstring::npos) << c.survey << ": " << seen;
        EXPECT_STREQ(w.surveyCode, L"OK");
    }
}

// Parallel-string codes holding the marks of their field, or too long for it,
// are refused in "Feature options" the same way.
TEST_F(FeatureDialogTest, ParallelCodesAFileCannotCarryAreRefusedAtOk) {
    struct Case {
        const wchar_t *generate, *main, *offset1, *offset2, *reason;
    } cases[] = {
        {L"Generate=1", L"M,1", L"", L"", L"cannot hold \",\" or \":\""},
        {L"Generate=2", L"M", L"O:1", L"", L"cannot hold \",\" or \":\""},
        {L"Generate=2", L"MMMMMMMMMMMMMMM", L"OOOOOOOOOOOOOOO", L"TTTTTTTTTTTTTTT", L"more than 39 characters"},
    };
    // In the last row each code has 15 characters and none holds a mark, but together they make
    // 45, over the limit of 39 even before any separators.
    for (const Case& c : cases) {
        FeaRak& w = workingFeature();
        w = blankFeature();
        // Without a survey code the final OK in "Feature code" would be refused with "Enter a
        // survey code."
        copyText(w.surveyCode, 16, L"P");
        std::wstring seen;
        // Starts as false, so the test also fails if the step that sets it never runs.
        bool stayedOpen = false;
        sim::queueIdleAction([&] { clickButton(topDialog(), L"Options..."); });
        sim::queueIdleAction([&] {
            DialogRec* d = topDialog();
            DlgApplyLine(c.generate, 0);
            // Reading the item makes the dialog take in the new choice before the codes are typed.
            DlgReadItem(d, named(d, L"Generate"));
            typeInto(d, L"MainCode", c.main);
            typeInto(d, L"OffsetCode1", c.offset1);
            typeInto(d, L"OffsetCode2", c.offset2);
            clickButton(d, L"OK");
        });
        test::answerWith(L"OK", &seen);
        sim::queueIdleAction([&] {
            stayedOpen = topTitle() == L"Feature options";
            DialogRec* d = topDialog();
            typeInto(d, L"MainCode", L"M");
            typeInto(d, L"OffsetCode1", L"O");
            typeInto(d, L"OffsetCode2", L"T");
            clickButton(d, L"OK");
        });
        // "Feature options" has closed by now, so this OK belongs to "Feature code" and lets
        // editFeatureCode return.
        sim::queueIdleAction([&] { clickButton(topDialog(), L"OK"); });
        EXPECT_EQ(editFeatureCode(nullptr), 1) << c.main;
        EXPECT_TRUE(stayedOpen) << c.main;
        EXPECT_NE(seen.find(c.reason), std::wstring::npos) << c.main << ": " << seen;
        EXPECT_STREQ(w.offsetCode1, L"O");
    }
}

// "Options..." keeps "Feature code" open; Cancel there drops its edits, OK keeps them.
TEST_F(FeatureDialogTest, OptionsDialog) {
    FeaRak& w = workingFeature();
    w = blankFeature();
    copyText(w.surveyCode, 16, L"P");
    // Both start as the opposite of what is expected at the end, so a step that never ran cannot
    // pass unnoticed.
    bool distanceEnabledAtStart = true, codesEnabled = false;
    sim::queueIdleAction([&] { clickButton(topDialog(), L"Options..."); });
    sim::queueIdleAction([&] {
        DialogRec* d = topDialog();
        wchar_t text[80] = {};
        GetWindowTextW(d->window, text, 80);
        EXPECT_STREQ(text, L"Feature options");
        distanceEnabledAtStart = IsWindowEnabled(named(d, L"MaxDistance")->control);
        DlgApplyLine(L"Generate=2", 0);
        clickButton(d, L"Cancel");
    });
    sim::queueIdleAction([&] { clickButton(topDialog(), L"Options..."); });
    sim::queueIdleAction([&] {
        DialogRec* d = topDialog();
        DlgItem* generate = named(d, L"Generate");
        DlgApplyLine(L"Generate=1", 0);
        DlgReadItem(d, generate);
        typeInto(d, L"MaxDistance", L"100");  // refused
        typeInto(d, L"MaxDistance", L"2.5");
        typeInto(d, L"MainCode", L"M");
        DlgApplyLine(L"SectionalMaster=1", 0);
        DlgItem* master = named(d, L"SectionalMaster");
        DlgReadItem(d, master);
        // The change hook is called directly, so the "Codes" field has its new state before the
        // next line records it.
        if (d->onChange) d->onChange(d, master);
        codesEnabled = IsWindowEnabled(named(d, L"Codes")->control);
        typeInto(d, L"Codes", L"A B C");
        clickButton(d, L"OK");
    });
    sim::queueIdleAction([&] {
        DialogRec* d = topDialog();
        wchar_t text[80] = {};
        GetWindowTextW(d->window, text, 80);
        EXPECT_STREQ(text, L"Feature code");
        clickButton(d, L"OK");
    });
    // This one call works through all five queued steps: open and cancel the options, open and
    // confirm them, then confirm the feature itself.
    EXPECT_EQ(editFeatureCode(nullptr), 1);
    EXPECT_FALSE(distanceEnabledAtStart);
    EXPECT_TRUE(codesEnabled);
    EXPECT_EQ(w.parallelChains, 1);
    EXPECT_DOUBLE_EQ(w.parallelMaxDistance, 2.5);
    EXPECT_STREQ(w.mainCode, L"M");
    EXPECT_EQ(w.sectionalMaster, 1);
    EXPECT_STREQ(w.sectionalCodes, L"A B C");
}

}  // namespace
