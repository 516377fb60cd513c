/*
 * Shows the feature list in a tool window with two row lists, features above and the selected
 * feature's rules below, and carries out the edit and file commands on it. The window holds no
 * copy of the data: painting reads featureList() directly, and gRuleFirst and gRuleCount mark
 * which part of the rule array belongs to the selected feature. Commands edit a working record in
 * a dialog, write it back, move it to its sorted place, and then repaint through listChanged or
 * rulesChanged. These also refresh the rule range, which any insertion or deletion can make stale.
 */
#include "engine/features/feature_window.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_dialogs.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_messages.h"
#include "engine/features/feature_startup.h"
#include "engine/features/rule_dialog.h"

namespace kxr {

namespace {

// Null while the window is closed. windowClosed resets it, and openFeatureWindow uses it to keep
// to a single window.
DialogRec* gWindow = nullptr;
// Both records are static because the dialog is given their addresses and paints from them after
// openFeatureWindow has returned.
RowBoxRec gFeatureRows;
RowBoxRec gRuleRows;
// Index into the shared rule array, -1 without a run. Valid only until the list changes;
// updateRuleWindow looks it up again.
int gRuleFirst = -1;  // the selected feature's run of rules
int gRuleCount = 0;
// Kept between commands, so Add starts from the rule that was added or edited last.
DrwRak gWorkingRule;
bool gWorkingRuleSet = false;

// Widths, headings and the cells built in paintFeatureRow go together by position; changing a
// column means changing all three.
const double kFeatureWidths[7] = {10, 10, 20, 10, 30, 10, 10};  // the last: the rest of 100
const wchar_t* const kFeatureHeads[7] = {L"Code", L"Master", L"Description", L"Model", L"Levels", L"Type", L"Surf"};
const double kRuleWidths[3] = {20, 30, 50};
const wchar_t* const kRuleHeads[3] = {L"Draw", L"Level", L"Settings"};

// A value without a name gives an empty text. Zero is handled by the caller, which shows "-" for
// it.
const wchar_t* surfaceUseName(int use) {
    switch (use) {
        case 1: return L"Random";
        case 2: return L"Break";
        case 3: return L"Contour";
        case 5: return L"Hard";
        case 10: return L"3d bound";
        case 11: return L"2d bound";
        case 20: return L"3d hole";
        case 21: return L"2d hole";
        default: return L"";
    }
}

bool featureRowValid(int64_t row) { return row >= 0 && row < featureList().featureCount; }

// Maps every row outside the list, including "no selection" and a row left over after deletions,
// to -1, the one value the commands test for.
int currentFeatureRow() {
    const int64_t row = gFeatureRows.currentRow;
    return featureRowValid(row) ? int(row) : -1;
}

// The selected feature's run of rules, and the rule list's rows with it.
void updateRuleWindow() {
    const int row = currentFeatureRow();
    // Reset before the lookup, so that without a selected feature the rule list is empty instead
    // of showing the previous rules.
    gRuleFirst = -1;
    gRuleCount = 0;
    if (row >= 0) featureRuleRun(featureList().features[row].id, &gRuleFirst, &gRuleCount);
    if (gWindow) {
        RbxSetRowCount(&gRuleRows, gRuleCount, 1);
        if (gRuleRows.item) InvalidateRect(gRuleRows.item->control, nullptr, TRUE);
    }
}

void paintFeatureRow(int64_t row, RowBoxRec*, HDC dc, RECT* cell, int text, int back) {
    // A row can be asked for after the list has shrunk; it is then left unpainted instead of read
    // past the end.
    if (!featureRowValid(row)) return;
    const FeaRak& f = featureList().features[row];
    wchar_t set[40];
    bitsToRangeText(set, 40, f.surfaceMask);
    // Use 2 with a mask whose range text is "1" shows as "Break 1"; use 0 shows "-" whatever the
    // mask holds.
    const std::wstring model = f.surfaceUse == 0 ? L"-" : std::wstring(surfaceUseName(f.surfaceUse)) + L" " + set;
    const std::wstring type = !f.pointTypeOnly ? L"-" : f.pointType == 1 ? L"Point" : L"String";
    const std::wstring surf = !f.surveySurfaceOnly ? L"-" : std::to_wstring(f.surveySurface);
    const std::wstring cells[7] = {f.surveyCode, f.masterCode, f.description, model, L"", type, surf};
    for (int k = 0; k < 7; ++k) drawFittedCellText(dc, cell, DlgColsToPixels(kFeatureWidths[k]), cells[k].c_str(), text, back);
    // Painting the selected row also brings the rule list up to date, which covers selections that
    // arrive without a change event. It invalidates the rule list's control and not this one, so
    // painting does not trigger itself.
    if (row == gFeatureRows.currentRow) updateRuleWindow();
}

void paintRuleRow(int64_t row, RowBoxRec*, HDC dc, RECT* cell, int text, int back) {
    if (row < 0 || row >= gRuleCount || gRuleFirst < 0) return;
    const int index = gRuleFirst + int(row);
    // The run may be older than the list: a run of three from index 4 would reach index 6 in a
    // list that now holds five rules.
    if (index >= featureList().ruleCount) return;
    const DrwRak& r = featureList().rules[index];
    wchar_t level[40], shown[48], settings[400];
    std::swprintf(level, 40, L"Level %d", r.level);
    // Level 3 appears as "(Level 3)". Both buffers have room for the longest int with its sign.
    std::swprintf(shown, 48, L"(%ls)", level);
    ruleDescription(r, settings, 400);
    const std::wstring cells[3] = {elementTypeName(r.elementType), shown, settings};
    for (int k = 0; k < 3; ++k) drawFittedCellText(dc, cell, DlgColsToPixels(kRuleWidths[k]), cells[k].c_str(), text, back);
}

// The new row count is set before the repaint, so that no rows beyond the list are drawn. The rule
// list follows last, since its run depends on the feature rows.
void repaintFeatures() {
    RbxSetRowCount(&gFeatureRows, featureList().featureCount, 1);
    if (gFeatureRows.item) InvalidateRect(gFeatureRows.item->control, nullptr, TRUE);
    updateRuleWindow();
}

void listChanged() {
    featureList().changed = true;
    repaintFeatures();
}

// Sets featureChanged on top of what listChanged does; used where the rules themselves were added,
// edited or deleted.
void rulesChanged() {
    featureList().changed = true;
    featureList().featureChanged = true;
    repaintFeatures();
}

// ---- feature commands ------------------------------------------------------

int64_t addFeature(DialogRec* d) {
    // Room is made before the dialog opens, so the user does not fill in a feature that cannot be
    // stored.
    if (!growFeatureArray()) return 0;
    // A reference to the shared working record: editFeatureCode takes only the window and edits
    // this record, so it must be filled before that call.
    FeaRak& w = workingFeature();
    w = blankFeature();
    w.id = nextFeatureId();
    if (!editFeatureCode(d->window)) return 0;
    if (!appendFeature(w)) return 0;
    // appendFeature puts the record last; from there it moves to its place in the current sort
    // order.
    placeFeature(featureList().featureCount - 1);
    listChanged();
    return 0;
}

int64_t editFeature(DialogRec* d) {
    const int row = currentFeatureRow();
    if (row < 0 || featureList().features[row].id == 0) return 0;
    // The dialog works on a copy, so leaving it without success keeps the list as it was.
    workingFeature() = featureList().features[row];
    if (!editFeatureCode(d->window)) return 0;
    featureList().features[row] = workingFeature();
    placeFeature(row);
    listChanged();
    return 0;
}

int64_t deleteFeature(DialogRec* d) {
    const int row = currentFeatureRow();
    FeatureList& list = featureList();
    if (row < 0 || list.features[row].id == 0) return 0;
    if (!DlgAskYesNo(d->window, kMsgDeleteFeature, list.features[row].surveyCode)) return 0;
    // Read before the arrays are shifted, since the feature's slot is overwritten below.
    const int id = list.features[row].id;
    // Closes the gaps in one pass while keeping the order: rules of features 1, 2, 2, 3 become 1,
    // 3 when feature 2 goes. Rules are removed with their feature, so none is left with an id that
    // no feature has.
    int kept = 0;
    for (int i = 0; i < list.ruleCount; ++i)
        if (list.rules[i].featureId != id) list.rules[kept++] = list.rules[i];
    list.ruleCount = kept;
    for (int i = row + 1; i < list.featureCount; ++i) list.features[i - 1] = list.features[i];
    --list.featureCount;
    listChanged();
    return 0;
}

int64_t copyFeature(DialogRec*) {
    const int row = currentFeatureRow();
    FeatureList& list = featureList();
    if (row < 0 || list.features[row].id == 0) return 0;
    FeaRak copy = list.features[row];
    // The source is known by id from here on, because placing the copy may shift the source to
    // another row.
    const int sourceId = copy.id;
    copy.id = nextFeatureId();
    if (!appendFeature(copy)) return 0;
    placeFeature(list.featureCount - 1);
    int first = -1, count = 0;
    featureRuleRun(sourceId, &first, &count);
    // Copies are appended behind the source run, whose indexes therefore stay put.
    for (int k = 0; k < count; ++k) {
        if (!growRuleArray()) break;
        DrwRak r = list.rules[first + k];
        // Ties the rule to the new feature; with the old id it would join the source's rules.
        r.featureId = copy.id;
        list.rules[list.ruleCount++] = r;
        placeEditedRule(list.ruleCount - 1);
    }
    listChanged();
    return 0;
}

// ---- rule commands -----------------------------------------------------------

int currentRuleIndex() {
    // Translates a row of the rule list into an index of the whole rule array: with a run starting
    // at 4, row 2 is rule 6. Returns -1 when no rule is selected or the run is empty.
    const int64_t row = gRuleRows.currentRow;
    if (gRuleFirst < 0 || row < 0 || row >= gRuleCount) return -1;
    return gRuleFirst + int(row);
}

int64_t addRule(DialogRec* d) {
    if (!growRuleArray()) return 0;
    // Only the first Add without an earlier Edit gets here; later ones keep the previous values as
    // a starting point.
    if (!gWorkingRuleSet) {
        std::memset(&gWorkingRule, 0, sizeof gWorkingRule);
        gWorkingRule.level = 1;
        ruleDefaults(gWorkingRule);
        gWorkingRuleSet = true;
    }
    const int row = currentFeatureRow();
    if (row < 0 || featureList().features[row].id <= 0) return 0;
    const int current = currentRuleIndex();
    // A selected rule lends its level to the new one, which suits adding several rules for the
    // same level.
    if (current >= 0) gWorkingRule.level = featureList().rules[current].level;
    // Must be set on every Add, since the working rule may still carry the id of another feature.
    gWorkingRule.featureId = featureList().features[row].id;
    if (!editDrawingRule(gWorkingRule, d->window)) return 0;
    if (!appendRule(gWorkingRule)) return 0;
    placeEditedRule(featureList().ruleCount - 1);
    rulesChanged();
    return 0;
}

int64_t editRule(DialogRec* d) {
    const int row = currentFeatureRow();
    const int index = currentRuleIndex();
    if (row < 0 || featureList().features[row].id <= 0 || index < 0) return 0;
    // Also becomes the starting point of the next Add, even when this dialog is cancelled.
    gWorkingRule = featureList().rules[index];
    gWorkingRuleSet = true;
    if (!editDrawingRule(gWorkingRule, d->window)) return 0;
    featureList().rules[index] = gWorkingRule;
    placeEditedRule(index);
    rulesChanged();
    return 0;
}

// Deletes without a question, unlike deleteFeature. The later rules move up by one, which keeps
// their order.
int64_t deleteRule(DialogRec*) {
    const int row = currentFeatureRow();
    const int index = currentRuleIndex();
    FeatureList& list = featureList();
    if (row < 0 || list.features[row].id <= 0 || index < 0) return 0;
    for (int i = index + 1; i < list.ruleCount; ++i) list.rules[i - 1] = list.rules[i];
    --list.ruleCount;
    rulesChanged();
    return 0;
}

// ---- menu commands -------------------------------------------------------------

int64_t newList(DialogRec*) {
    // Comes before any change: a 0 means the user wants to keep the list, path included.
    if (!confirmSaveFeatureList()) return 0;
    FeatureList& list = featureList();
    // Without a path the next Save asks for a name, so the new list cannot overwrite the file of
    // the old one.
    list.currentPath[0] = 0;
    clearFeatureList();
    list.featureChanged = true;
    refreshFeatureWindowTitle();
    repaintFeatures();
    return 0;
}

int64_t openList(DialogRec* d) {
    bool loaded = false;
    // Two tests are needed, because the call returns 1 for a chosen file that failed to load; the
    // old list is then still in place.
    if (!openFeatureListFile(d, &loaded) || !loaded) return 0;
    featureList().featureChanged = true;
    refreshFeatureWindowTitle();
    repaintFeatures();
    return 0;
}

int64_t saveList(DialogRec*) { return saveFeatureListCommand() ? 0 : 0; }
int64_t saveListAs(DialogRec*) { return saveFeatureListAs() ? 0 : 0; }
// setFeatureSortOrder reorders the records but does not redraw, so each sort command repaints.
// `changed` is left alone, as the order is kept as a user setting.
int64_t sortByCode(DialogRec*) {
    setFeatureSortOrder(0);
    repaintFeatures();
    return 0;
}
int64_t sortByDescription(DialogRec*) {
    setFeatureSortOrder(1);
    repaintFeatures();
    return 0;
}
int64_t sortBySurface(DialogRec*) {
    setFeatureSortOrder(2);
    repaintFeatures();
    return 0;
}
int64_t noAction(DialogRec*) { return 0; }

void windowClosed(DialogRec*) {
    gWindow = nullptr;
    gRuleFirst = -1;
    gRuleCount = 0;
}

// A click or key in either list: the rule list follows the selected feature.
void selectionChanged(DialogRec*, DlgItem* item) {
    // The null test matters: before the row box is attached its item may be null too, and an event
    // without an item would then match.
    if (item && item == gFeatureRows.item) {
        // The old rule selection is dropped, because the same row number would point at an
        // unrelated rule of the new feature.
        RbxReset(&gRuleRows, gRuleRows.rowCount, -1);
        gRuleRows.currentRow = -1;
        updateRuleWindow();
    }
}

void addHeadings(DialogRec* d, double y, const double* widths, const wchar_t* const* heads, int n) {
    // Starts at column 1 like the row boxes, so that each heading stands above its column.
    double x = 1;
    for (int k = 0; k < n; ++k) {
        DlgAddText(d, x, y, widths[k], heads[k], 4, 1, 10);
        x += widths[k];
    }
}

}  // namespace

void openFeatureWindow() {
    if (gWindow) return;
    DialogRec* d = DlgCreateNamed(L"Define features", 120, 21, DlgKindTool, DlgFlagMenu,
                                  static_cast<HWND>(engine().hostDialogParent), L"Define features");
    if (!d) return;
    // Set before the rows are added, since updateRuleWindow leaves the rule list alone while this
    // is null.
    gWindow = d;
    DlgSetMessageFilter(d, dialogTabFilter);
    DlgSetCloseHook(d, windowClosed);
    DlgSetChangeHook(d, selectionChanged);

    DlgMenuCreate(d);
    DlgMenuEntry* file = DlgMenuAddPopup(d, L"File");
    DlgMenuAddCommandNamed(d, file, newList, L"New", L"New");
    DlgMenuAddCommandNamed(d, file, openList, L"Open...", L"Open");
    DlgMenuAddSeparator(d, file);
    DlgMenuAddCommandNamed(d, file, saveList, L"Save", L"Save");
    DlgMenuAddCommandNamed(d, file, saveListAs, L"Save As...", L"SaveAs");
    DlgMenuEntry* view = DlgMenuAddPopup(d, L"View");
    DlgMenuAddCommandNamed(d, view, sortByCode, L"Sort by code", L"SortByCode");
    DlgMenuAddCommandNamed(d, view, sortByDescription, L"Sort by description", L"SortByDescription");
    DlgMenuAddCommandNamed(d, view, sortBySurface, L"Sort by surface", L"SortBySurface");
    DlgMenuEntry* redraw = DlgMenuAddPopup(d, L"Redraw");
    DlgMenuAddCommandNamed(d, redraw, noAction, L"Selected feature", L"RedrawSelected");
    DlgMenuAddCommandNamed(d, redraw, noAction, L"All survey points", L"RedrawAll");

    addHeadings(d, 0, kFeatureWidths, kFeatureHeads, 7);
    // Initialise first and then set the fields, so that the paint function and the row count are
    // not lost.
    RbxInit(&gFeatureRows);
    gFeatureRows.paintRow = paintFeatureRow;
    gFeatureRows.singleSelect = 1;
    gFeatureRows.rowCount = featureList().featureCount;
    DlgAddRowBox(d, 1, 1, 100, 11, &gFeatureRows);
    addHeadings(d, 12, kRuleWidths, kRuleHeads, 3);
    RbxInit(&gRuleRows);
    gRuleRows.paintRow = paintRuleRow;
    gRuleRows.singleSelect = 1;
    // Starts empty; updateRuleWindow sets the real count once a feature is selected.
    gRuleRows.rowCount = 0;
    // Vertical layout: headings at 0, features from 1 to 12, headings at 12, rules from 13 to
    // 19.5, inside a height of 21.
    DlgAddRowBox(d, 1, 13, 100, 6.5, &gRuleRows);

    // Captions repeat between the two button groups, so the last argument gives each button a name
    // of its own, such as FeatureAdd and RuleAdd.
    DlgAddButtonNamed(d, 103, 1, 15, 0, addFeature, L"Add...", nullptr, 0, L"FeatureAdd");
    DlgAddButtonNamed(d, 103, 3, 15, 0, editFeature, L"Edit...", nullptr, 0, L"FeatureEdit");
    DlgAddButtonNamed(d, 103, 5, 15, 0, deleteFeature, L"Delete", nullptr, 0, L"FeatureDelete");
    DlgAddButtonNamed(d, 103, 10, 15, 0, copyFeature, L"Copy", nullptr, 0, L"FeatureCopy");
    DlgAddButtonNamed(d, 103, 14, 15, 0, addRule, L"Add...", nullptr, 0, L"RuleAdd");
    DlgAddButtonNamed(d, 103, 16, 15, 0, editRule, L"Edit...", nullptr, 0, L"RuleEdit");
    DlgAddButtonNamed(d, 103, 18, 15, 0, deleteRule, L"Delete", nullptr, 0, L"RuleDelete");
    DlgShow(d);
}

DialogRec* featureWindowDialog() { return gWindow; }

// Returns the row as the list holds it, without checking it against the feature count as
// currentFeatureRow does.
int featureWindowSelectedRow() {
    if (!gWindow || !gFeatureRows.item) return -1;
    return int(gFeatureRows.currentRow);
}

void refreshFeatureWindowTitle() {
    if (!gWindow) return;
    const FeatureList& list = featureList();
    std::wstring title = L"Feature list";
    // A list without a file shows the plain title, as after New or with the default list.
    if (list.currentPath[0]) title += std::wstring(L" - ") + list.currentPath;
    DlgSetTitle(gWindow, title.c_str());
}

// Does nothing while the window is closed, so start-up code can call it in either state.
void refreshFeatureWindowRows() {
    if (gWindow) repaintFeatures();
}

RowBoxRec* featureWindowFeatureRows() { return &gFeatureRows; }
RowBoxRec* featureWindowRuleRows() { return &gRuleRows; }

// Either pointer may be null. The values are those of the last updateRuleWindow: -1 and 0 when no
// feature is selected.
void featureWindowRuleRun(int* first, int* count) {
    if (first) *first = gRuleFirst;
    if (count) *count = gRuleCount;
}

// Hands out the record itself, so a change made through the reference shows up in the next Add.
DrwRak& workingRule() { return gWorkingRule; }

}  // namespace kxr
