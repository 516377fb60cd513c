// The drawing-rule dialog "Select custom style" driven headlessly: pages,
// what shows when, colours into rules, upper-cased names and Cancel.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/features/feature_list.h"
#include "engine/features/feature_testutil.h"
#include "engine/features/rule_dialog.h"
#include "platform/win32/win32_sim.h"

namespace {

using namespace kxr;
using kxr::test::rule;
namespace sim = plat::win32;

// Runs the real dialog against the simulated window system. The colour table is set before each
// test because nearest-colour results depend on it, and queued actions are cleared afterwards so
// that a leftover one cannot act in the next test.
class RuleDialogTest : public ::testing::Test {
protected:
    void SetUp() override { test::setTestColourTable(); }
    void TearDown() override { sim::clearIdleActions(); }

    // Runs the dialog on the rule; `steps` acts inside it, then the button of that caption ends it.
    int run(DrwRak& r, const std::function<void(DialogRec*)>& steps, const wchar_t* end = L"OK") {
        // editDrawingRule does not return until the dialog ends, so the steps must be queued
        // beforehand and run from inside it. The captures are copies, since the action runs later
        // than this statement.
        sim::queueIdleAction([steps, end] {
            DialogRec* d = DlgFromWindow(DlgTopModal());
            ASSERT_NE(d, nullptr);
            steps(d);
            // Ends the dialog through its button, so that OK passes through okStep just as it does
            // for a user. Without this click the modal loop would go on.
            sim::clickCentre(test::buttonOf(d, end)->control);
        });
        return editDrawingRule(r, nullptr);
    }
    test::EngineDialogs dialogs;
};

// Reports a missing name with EXPECT, because ASSERT cannot be used in a function that returns a
// value.
DlgItem* item(DialogRec* d, const wchar_t* name) {
    DlgItem* found = DlgFindItemInDialog(d, name);
    EXPECT_NE(found, nullptr) << "no field";
    return found;
}

// A choice in a drop-down or check box, as the user makes it.
void choose(DialogRec* d, const wchar_t* name, const wchar_t* value) {
    // The value is the entry's number, not its caption: choosing "Draw" and "1" applies the line
    // "Draw=1". The hook is then called by hand so that resets and visibility follow the choice.
    DlgApplyLine((std::wstring(name) + L"=" + value).c_str(), 0);
    if (d->onChange) d->onChange(d, item(d, name));
}

// Sets the window text and then reads the field, which is the step that checks the limits and
// stores the value in the bound variable.
void typeInto(DialogRec* d, const wchar_t* name, const wchar_t* value) {
    DlgItem* field = item(d, name);
    SetWindowTextW(field->control, value);
    DlgReadItem(d, field);
}

bool shown(DialogRec* d, const wchar_t* name) { return IsWindowVisible(item(d, name)->control) != 0; }
bool enabled(DialogRec* d, const wchar_t* name) { return IsWindowEnabled(item(d, name)->control) != 0; }

TEST_F(RuleDialogTest, SwitchingTypesGivesDefaults) {
    DrwRak r = rule(9, kRuleCell, 12);
    // A name in the caller's rule shows that the reset also discards what the dialog was opened
    // with, not only what was typed into it.
    copyText(r.cell.cellName, 80, L"OLD");
    ASSERT_EQ(run(r, [](DialogRec* d) {
                  wchar_t title[80] = {};
                  GetWindowTextW(d->window, title, 80);
                  EXPECT_STREQ(title, L"Select custom style");
                  EXPECT_TRUE(shown(d, L"CellName"));
                  EXPECT_FALSE(shown(d, L"TextWrite"));
                  typeInto(d, L"CellName", L"edited");
                  choose(d, L"Draw", L"1");
                  EXPECT_TRUE(shown(d, L"TextWrite"));
                  EXPECT_FALSE(shown(d, L"CellName"));
                  // Going back resets the cell page, which is the page being entered, so both
                  // "OLD" and "edited" are gone.
                  choose(d, L"Draw", L"0");
              }),
              1);
    EXPECT_EQ(r.elementType, kRuleCell);
    EXPECT_STREQ(r.cell.cellName, L"");  // the edit was lost with the switch
    EXPECT_DOUBLE_EQ(r.cell.size, 1.0);
    // The reset cleared the record's id as well; it is right again because the caller's id is
    // copied back after OK.
    EXPECT_EQ(r.featureId, 9);
    EXPECT_EQ(r.level, 12);  // the dialog leaves the level alone
}

TEST_F(RuleDialogTest, CancelLeavesTheRule) {
    DrwRak r = rule(2, kRuleLinear, 3);
    r.linear.weight = 5;
    const DrwRak before = r;
    // The type is switched before Cancel, so the dialog's own state has really changed by then and
    // only the missing write-back can keep the rule as it was.
    EXPECT_EQ(run(r, [](DialogRec* d) { choose(d, L"Draw", L"6"); }, L"Cancel"), 0);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST_F(RuleDialogTest, TextPage) {
    DrwRak r = rule(1, kRuleText);
    ASSERT_EQ(run(r, [](DialogRec* d) {
                  EXPECT_FALSE(shown(d, L"TextLength"));
                  // Kind 9 is the segment length, whose list takes the place that the coordinate
                  // decimals have for kinds 1 and 2.
                  choose(d, L"TextWrite", L"9");
                  EXPECT_TRUE(shown(d, L"TextLength"));
                  EXPECT_FALSE(shown(d, L"TextDecimals"));
                  choose(d, L"TextLength", L"3");
                  choose(d, L"TextOffset", L"2");
                  EXPECT_TRUE(shown(d, L"TextDxMm"));
                  EXPECT_FALSE(shown(d, L"TextDxM"));
                  // The offset mode is still 2 here. The Dx and Dy fields vanish because of the
                  // decimal point alignment alone, while the offset list stays visible but grayed.
                  choose(d, L"TextJustify", L"99");
                  EXPECT_FALSE(enabled(d, L"TextOffset"));
                  EXPECT_FALSE(shown(d, L"TextDxMm"));
                  EXPECT_FALSE(shown(d, L"TextDyMm"));
                  // Above the font field's upper limit of 65535, so the value must not reach the
                  // rule.
                  typeInto(d, L"TextFont", L"70000");  // refused
                  typeInto(d, L"TextFont", L"12");
              }),
              1);
    EXPECT_EQ(r.text.writeKind, 9);
    EXPECT_EQ(r.text.lengthDecimals, 3);
    // No step touched this list, so it keeps its starting value although it was hidden while the
    // length decimals were edited.
    EXPECT_EQ(r.text.coordinateDecimals, 2);
    EXPECT_EQ(r.text.justification, 99);
    EXPECT_EQ(r.text.font, 12);
}

TEST_F(RuleDialogTest, SurfaceElementPageAndColourNumbers) {
    DrwRak r = rule(1, kRuleSurfaceElement);
    ASSERT_EQ(run(r, [](DialogRec* d) {
                  // The rule starts as a cell kind, which has no symbology of its own, so weight
                  // and colour are hidden until the wall is chosen.
                  EXPECT_FALSE(shown(d, L"SurfaceWeight"));
                  EXPECT_FALSE(IsWindowVisible(ruleDialogPicker(kRuleSurfaceElement)->combo->control));
                  choose(d, L"SurfaceType", L"3");
                  EXPECT_TRUE(shown(d, L"SurfaceDrape"));
                  EXPECT_TRUE(shown(d, L"SurfaceDz"));
                  EXPECT_TRUE(shown(d, L"SurfaceShrink"));
                  EXPECT_TRUE(shown(d, L"SurfaceWeight"));
                  EXPECT_FALSE(shown(d, L"SurfaceCell"));
                  ColourPicker* p = ruleDialogPicker(kRuleSurfaceElement);
                  DlgApplyLine(L"SurfaceColor=-1", 0);
                  // The hook gets the picker's own list as the changed item, which lets the picker
                  // take over the new choice.
                  d->onChange(d, p->combo);
              }),
              1);
    EXPECT_EQ(r.surfaceElement.kind, 3);
    EXPECT_EQ(r.surfaceElement.colour, -1);  // by level stays -1, never a table index

    // Opens the dialog again on the stored -1. Typing a red value moves the picker from by level
    // to RGB, without any choice in the colour list.
    ASSERT_EQ(run(r, [](DialogRec* d) {
                  ColourPicker* p = ruleDialogPicker(kRuleSurfaceElement);
                  typeInto(d, L"SurfaceRed", L"18");  // an RGB value of its own
                  EXPECT_EQ(p->value, -3);
              }),
              1);
    // 18 is 0x12 and lands in the red byte, green and blue are 0, and the top byte 01 marks an RGB
    // value.
    EXPECT_EQ(r.surfaceElement.colour, int32_t(0x01120000));
    DrwRak s = rule(1, kRuleStructure);
    // Red 0xFF, green 0x80 and blue 0x00 under the RGB mark. The picker must therefore open in
    // mode -3 with green at 128.
    s.structure.colour = int32_t(0x01FF8000);
    ASSERT_EQ(run(s, [](DialogRec* d) {
                  EXPECT_EQ(ruleDialogPicker(kRuleStructure)->value, -3);
                  EXPECT_EQ(ruleDialogPicker(kRuleStructure)->green, 128);
                  choose(d, L"StructureType", L"4");
                  EXPECT_TRUE(shown(d, L"StructureHandle"));
                  EXPECT_FALSE(shown(d, L"StructureSurveyAt"));
                  DlgApplyLine(L"StructureColor=200", 0);
                  d->onChange(d, ruleDialogPicker(kRuleStructure)->combo);
              }),
              1);
    EXPECT_EQ(s.structure.kind, 4);
    // A table colour is stored as the plain number, without the mark in the top byte.
    EXPECT_EQ(s.structure.colour, 200);
}

TEST_F(RuleDialogTest, ColourSpecificationsAndUpperCaseNames) {
    DrwRak r = rule(1, kRuleLinear);
    ASSERT_EQ(run(r, [](DialogRec* d) {
                  choose(d, L"LinearStyleKind", L"2");
                  EXPECT_TRUE(shown(d, L"LinearPattern"));
                  EXPECT_TRUE(shown(d, L"LinearScale"));
                  EXPECT_FALSE(shown(d, L"LinearStyle"));
                  typeInto(d, L"LinearPattern", L"dash");
                  typeInto(d, L"LinearRed", L"255");  // pure red: table colour 200 is nearest
              }),
              1);
    EXPECT_STREQ(r.linear.patternCell, L"DASH");
    EXPECT_EQ(r.linear.colour.mode, -3);
    EXPECT_EQ(r.linear.colour.red, 255);
    EXPECT_EQ(r.linear.colour.index, 200);
    DrwRak standard = rule(1, kRuleLinear);
    // With the standard style the pattern cell is not in use, so OK must leave its lower case
    // alone. This run also shows that OK without edits keeps the colour as it was.
    copyText(standard.linear.patternCell, 8, L"low");
    ASSERT_EQ(run(standard, [](DialogRec*) {}), 1);
    EXPECT_STREQ(standard.linear.patternCell, L"low");
    EXPECT_EQ(standard.linear.colour.mode, 0);
    EXPECT_EQ(standard.linear.colour.index, 0);

    DrwRak cell = rule(1, kRuleCell);
    ASSERT_EQ(run(cell, [](DialogRec* d) {
                  // The weight list is visible but grayed until its override is ticked.
                  EXPECT_FALSE(enabled(d, L"CellWeight"));
                  choose(d, L"CellOverrideWeight", L"1");
                  EXPECT_TRUE(enabled(d, L"CellWeight"));
                  choose(d, L"CellWeight", L"-2");
                  typeInto(d, L"CellName", L"oak");
                  DlgApplyLine(L"CellColor=-1", 0);
                  d->onChange(d, ruleDialogPicker(kRuleCell)->combo);
              }),
              1);
    EXPECT_STREQ(cell.cell.cellName, L"OAK");
    EXPECT_EQ(cell.cell.overrideWeight, 1);
    EXPECT_EQ(cell.cell.weight, -2);
    // By level puts -1 in both the mode and the index, with no search for a nearest table colour.
    EXPECT_EQ(cell.cell.colour.mode, -1);
    EXPECT_EQ(cell.cell.colour.index, -1);
}

TEST_F(RuleDialogTest, MultipointCellPage) {
    DrwRak r = rule(1, kRuleMultipointCell);
    ASSERT_EQ(run(r, [](DialogRec* d) {
                  EXPECT_TRUE(shown(d, L"MultiSecond"));
                  EXPECT_FALSE(shown(d, L"MultiSizeAs"));
                  choose(d, L"MultiSecond", L"2");
                  EXPECT_TRUE(shown(d, L"MultiSizeAs"));
                  // The metre field appears together with the list because the size mode is
                  // already 1 in the starting rule.
                  EXPECT_TRUE(shown(d, L"MultiSizeM"));
                  choose(d, L"MultiSizeAs", L"2");
                  EXPECT_TRUE(shown(d, L"MultiSizeMm"));
                  EXPECT_FALSE(shown(d, L"MultiSizeM"));
                  typeInto(d, L"MultiSizeMm", L"2.5");
                  // A 3D cell hides the second point and with it the size fields. Switching back
                  // is a change within the page, not a reset, so the values checked at the end
                  // must have survived being hidden.
                  choose(d, L"MultiType", L"1");
                  EXPECT_FALSE(shown(d, L"MultiSecond"));
                  EXPECT_FALSE(shown(d, L"MultiSizeMm"));
                  choose(d, L"MultiType", L"0");
                  typeInto(d, L"MultiCell", L"arrow");
              }),
              1);
    EXPECT_STREQ(r.multipoint.cellName, L"ARROW");
    EXPECT_EQ(r.multipoint.secondPoint, 2);
    EXPECT_EQ(r.multipoint.sizeMode, 2);
    EXPECT_DOUBLE_EQ(r.multipoint.size, 2.5);
}

}  // namespace
