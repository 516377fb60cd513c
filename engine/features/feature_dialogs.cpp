/*
 * Builds the dialog pieces for editing feature codes and their drawing rules: a colour control,
 * one-line rule descriptions for list cells, and the modal "Feature code" and "Feature options"
 * dialogs. Dialog items are bound to the addresses of variables, so the framework and these
 * functions share state through ColourPicker fields and file-level records. An edit starts in
 * gWorking, is copied to gCodeCopy for the first dialog and from there to gOptionsCopy for the
 * second. Each copy goes back one level only when its dialog is confirmed, so a cancel loses just
 * that level's changes. Since those records are single globals, one edit can run at a time, and
 * the caller must fill the working record first.
 */
#include "engine/features/feature_dialogs.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_messages.h"

namespace kxr {

namespace {

// Lies outside every value the colour combo offers (-3, -1 and 0 to 255), so a heading row cannot
// be taken for a colour.
constexpr int kSeparatorValue = 300;

// Table entries are packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
// 0x00FF8000 gives 255, 128, 0. The mask keeps the lookup within 256 entries, so an index of 256
// wraps to 0.
void tableRgb(int index, int32_t* r, int32_t* g, int32_t* b) {
    const uint32_t c = engine().symbologyColors[index & 0xFF];
    *r = int32_t((c >> 16) & 0xFF);
    *g = int32_t((c >> 8) & 0xFF);
    *b = int32_t(c & 0xFF);
}

// The result must fit 400 wide characters including the terminator. When it does not, vswprintf
// returns a negative number and the whole piece comes back empty rather than cut short.
std::wstring format(const wchar_t* fmt, ...) {
    wchar_t buffer[400];
    va_list args;
    va_start(args, fmt);
    const int n = std::vswprintf(buffer, 400, fmt, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, size_t(n));
}

std::wstring specText(const ColourSpec& c) { return colourSpecText(c); }

std::wstring numberText(int32_t number) {
    wchar_t text[40];
    return colourText(text, 40, number);
}

}  // namespace

// ---- the colour control ----------------------------------------------------

void addComboSeparator(DlgItem* combo, const wchar_t* text) {
    if (!DlgComboAddHeading(combo, text)) return;
    const LRESULT last = SendMessageW(combo->control, CB_GETCOUNT, 0, 0) - 1;
    // The heading was just appended, so its row is the count minus one. Its item data is
    // overwritten so that selecting it yields the separator value.
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(last), LPARAM(kSeparatorValue));
}

namespace {

// Fills the bound values without touching any dialog item, so it can run before the items exist.
// For a table mode the RGB comes from the colour table and the spec's own components are ignored;
// for -1 and -3 the spec's components are taken as they are.
void pickerValues(ColourPicker* p, const ColourSpec& colour) {
    p->value = colour.mode;
    if (colour.mode >= 0 && colour.mode <= 255) {
        tableRgb(colour.mode, &p->red, &p->green, &p->blue);
    } else {
        p->red = colour.red;
        p->green = colour.green;
        p->blue = colour.blue;
    }
    p->rgbSwatch[0] = uint8_t(p->red);
    p->rgbSwatch[1] = uint8_t(p->green);
    p->rgbSwatch[2] = uint8_t(p->blue);
}

}  // namespace

// Loads a new colour into an existing control. The values are set first because the refresh calls
// redraw from them. Which fields are visible is not changed here; showColourPicker derives that
// from the value.
void setColourPicker(ColourPicker* p, DialogRec* dialog, const ColourSpec& colour) {
    pickerValues(p, colour);
    if (p->combo) DlgRefreshItem(p->combo);
    DlgRefreshVar(dialog, &p->red);
    DlgRefreshVar(dialog, &p->green);
    DlgRefreshVar(dialog, &p->blue);
}

// Splits a single colour number into mode, index and RGB. -1 means by level and leaves the
// components zero, 0 to 255 is a table index, and any other number becomes an RGB spec with mode
// -3 and index -1.
ColourSpec colourSpecOfNumber(int32_t number) {
    ColourSpec c{};
    if (number == -1) {
        c.mode = -1;
        c.index = -1;
        return c;
    }
    c.mode = (number > 255 || number < -1) ? -3 : number;
    c.index = c.mode == -3 ? -1 : number;
    // The top byte decides where the components come from. With it clear, the low byte is looked
    // up in the table: 5 uses entry 5, and 0x1203 uses entry 3 although its mode is -3. With it
    // set, the low three bytes are the colour itself: 0x01FF8000 gives 255, 128, 0.
    if ((uint32_t(number) >> 24) == 0) {
        int32_t r, g, b;
        tableRgb(number & 0xFF, &r, &g, &b);
        c.red = uint8_t(r), c.green = uint8_t(g), c.blue = uint8_t(b);
    } else {
        c.red = uint8_t(number >> 16), c.green = uint8_t(number >> 8), c.blue = uint8_t(number);
    }
    return c;
}

// Binds the combo and the three number fields to members of p, so p must stay at the same address
// for as long as the dialog lives. namePrefix keeps item names distinct when a dialog holds
// several pickers; null counts as no prefix.
void addColourPicker(ColourPicker* p, DialogRec* dialog, double x, double y, const wchar_t* label,
                     const ColourSpec& colour, const wchar_t* namePrefix) {
    pickerValues(p, colour);
    const std::wstring prefix = namePrefix ? namePrefix : L"";
    p->combo = DlgAddComboNamed(dialog, x, y, 12, &p->value, 0x1004, label, (prefix + L"Color").c_str());
    if (p->combo) {
        DlgComboAddItem(p->combo, -1, L"By level");
        DlgComboAddItem(p->combo, -3, L"RGB");
        addComboSeparator(p->combo);
        for (int n = 0; n < 256; ++n) DlgComboAddItem(p->combo, n, std::to_wstring(n).c_str());
    }
    // The owner-drawn combo draws its swatches from the framework's palette.
    for (int n = 0; n < 256; ++n) {
        int32_t r, g, b;
        tableRgb(n, &r, &g, &b);
        p->swatches[n][0] = uint8_t(r);
        p->swatches[n][1] = uint8_t(g);
        p->swatches[n][2] = uint8_t(b);
        DlgPaletteSet(n, p->swatches[n]);
    }
    // The combo was created before the palette was filled, so it is refreshed once the swatch
    // colours are in place.
    if (p->combo) DlgRefreshItem(p->combo);
    // Static, so the pointers handed to the fields remain valid after this function returns.
    static const int32_t lo = 0, hi = 255;
    p->redField = DlgAddIntFieldNamed(dialog, x + 14, y, 4, &p->red, &lo, &hi, DlgItemFlagNotify, nullptr, nullptr,
                                      (prefix + L"Red").c_str());
    p->greenField =
        DlgAddIntFieldNamed(dialog, x + 19, y, 4, &p->green, &lo, &hi, DlgItemFlagNotify, nullptr, nullptr, (prefix + L"Green").c_str());
    p->blueField =
        DlgAddIntFieldNamed(dialog, x + 24, y, 4, &p->blue, &lo, &hi, DlgItemFlagNotify, nullptr, nullptr, (prefix + L"Blue").c_str());
}

void addColourPickerForNumber(ColourPicker* p, DialogRec* dialog, double y, int32_t number,
                              const wchar_t* namePrefix) {
    addColourPicker(p, dialog, 20, y, L"Color:", colourSpecOfNumber(number), namePrefix);
}

// Meant to be called from the dialog's change handling with the item that changed; items outside
// this picker and null are ignored. It keeps the two ways of stating a colour consistent: a table
// index picked in the combo overwrites the RGB fields, and an edited RGB field switches the combo
// to RGB.
void colourPickerChanged(ColourPicker* p, DialogRec* dialog, DlgItem* changed) {
    if (!changed) return;
    if (changed == p->combo) {
        // By level has no components to edit, so the fields are hidden. Choosing RGB shows them
        // with the numbers they last held, which gives the user a starting colour.
        const bool show = p->value != -1;
        DlgShowItem(p->redField, show);
        DlgShowItem(p->greenField, show);
        DlgShowItem(p->blueField, show);
        if (p->value >= 0 && p->value <= 255) {
            tableRgb(p->value, &p->red, &p->green, &p->blue);
            DlgRefreshVar(dialog, &p->red);
            DlgRefreshVar(dialog, &p->green);
            DlgRefreshVar(dialog, &p->blue);
        }
    } else if (changed == p->redField || changed == p->greenField || changed == p->blueField) {
        p->rgbSwatch[0] = uint8_t(p->red);
        p->rgbSwatch[1] = uint8_t(p->green);
        p->rgbSwatch[2] = uint8_t(p->blue);
        // An edited component no longer matches a table entry. If entry 5 was chosen and red is
        // then changed, the value goes from 5 to -3, so the old index is not kept beside the new
        // RGB.
        p->value = -3;
        DlgRefreshItem(p->combo);
    }
}

// Showing the control does not always show the number fields: they stay hidden while the value is
// -1, the same rule colourPickerChanged applies.
void showColourPicker(ColourPicker* p, bool show) {
    DlgShowItem(p->combo, show);
    const bool fields = show && p->value != -1;
    DlgShowItem(p->redField, fields);
    DlgShowItem(p->greenField, fields);
    DlgShowItem(p->blueField, fields);
}

void enableColourPicker(ColourPicker* p, bool enable) {
    DlgEnableItem(p->combo, enable);
    DlgEnableItem(p->redField, enable);
    DlgEnableItem(p->greenField, enable);
    DlgEnableItem(p->blueField, enable);
}

// ---- list cells and rule descriptions --------------------------------------

int drawFittedCellText(HDC dc, RECT* cursor, int width, const wchar_t* text, int textColour, int backColour) {
    // The right edge is set before anything is measured, so the cursor covers this column even
    // when measuring fails and 0 is returned without drawing.
    cursor->right = cursor->left + width;
    std::wstring fitted = text ? text : L"";
    int measured = DlgTextWidthOnDc(dc, fitted.c_str());
    if (measured < 0) return 0;
    // Drops characters from the end until the text leaves 10 units of the column free. In a column
    // of 100, text measuring 96 is over the limit of 90 and is shortened. The test for empty text
    // ends the loop when the column is narrower than 10 and the limit is negative.
    while (measured > width - 10 && !fitted.empty()) {
        fitted.pop_back();
        measured = DlgTextWidthOnDc(dc, fitted.c_str());
        if (measured < 0) return 0;
    }
    DlgDrawCellText(cursor, dc, fitted.c_str(), textColour, backColour, width);
    return measured;
}

// Composes the text in d and copies it out once at the end. elementType decides which member of
// the rule is read, so a new rule type needs its own case; a type without one gives an empty
// description.
void ruleDescription(const DrwRak& r, wchar_t* out, int capacity) {
    std::wstring d;
    switch (r.elementType) {
        case kRuleCell: {
            const CellRule& c = r.cell;
            d = c.cellName;
            // A size is shown just for modes 1 and 2; with any other mode the cell name stands
            // without one.
            if (c.sizeMode == 1 || c.sizeMode == 2) d += format(L" %.2f %ls", c.size, c.sizeMode == 1 ? L"m" : L"mm");
            if (c.overrideColour || c.overrideWeight || c.overrideStyle) {
                std::wstring parts;
                // Puts a comma between parts but not before the first, whichever overrides are on.
                // Weight 3 and style 2 without a colour give "wt=3,sty=2".
                auto add = [&](const std::wstring& part) { parts += (parts.empty() ? L"" : L",") + part; };
                if (c.overrideColour) add(L"co=" + specText(c.colour));
                if (c.overrideWeight) add(format(L"wt=%d", c.weight));
                if (c.overrideStyle) add(format(L"sty=%d", c.style));
                d += L" " + parts;
            }
            break;
        }
        case kRuleText: {
            const TextRule& t = r.text;
            // Kind 7 is free text and is shown in quotes; prefix and suffix are not used for it.
            if (t.writeKind == 7) {
                d = format(L"'%ls'", t.freeText);
            } else {
                // Indexed by writeKind, so the order matters. The empty entry at 7 keeps the later
                // names in position, as that kind is handled above.
                static const wchar_t* const names[] = {L"Index", L"X",  L"Y",      L"Z",     L"Dimension", L"Info",
                                                       L"Surface", L"", L"Dz", L"Length", L"Slope",     L"Area"};
                if (t.prefix[0]) d = format(L"'%ls'+", t.prefix);
                const bool known = t.writeKind >= 0 && t.writeKind <= 11 && t.writeKind != 7;
                d += known ? names[t.writeKind] : L"Index";
                // Kind 8 never shows its suffix. For the others the pieces are joined with plus
                // signs: prefix "H=", kind 3 and suffix "m" give 'H='+Z+'m'.
                if (t.suffix[0] && t.writeKind != 8) d += format(L"+'%ls'", t.suffix);
            }
            d += L"  co=" + specText(t.colour) + format(L",wt=%d,", t.weight);
            break;
        }
        case kRuleCircle: {
            const CircleRule& c = r.circle;
            const wchar_t* unit = c.sizeMode == 1 ? L"m" : c.sizeMode == 2 ? L"mm" : L"";
            d = format(L"%.2f %ls, co=", c.diameter, unit) + specText(c.colour) +
                format(L",wt=%d,sty=%d", c.weight, c.style);
            break;
        }
        case kRuleLinear: {
            const LinearRule& l = r.linear;
            switch (l.element) {
                case 0: d = L"Geometry chain"; break;
                case 3: d = L"Line"; break;
                case 4: d = L"Line string"; break;
                case 6: d = L"Shape"; break;
                case 11: d = L"Curve"; break;
                case 15: d = L"Ellipse"; break;
                case 16: d = L"Arc"; break;
                case 65530: d = L"B-spline"; break;
                default: d = L"Linear"; break;
            }
            // Ends with a comma because each of the three branches below adds exactly one closing
            // part: a style name, a pattern cell or a style number.
            d += L"  co=" + specText(l.colour) + format(L",wt=%d,", l.weight);
            if (l.styleMode == 1) d += format(L"sty=%ls", l.styleName);
            else if (l.styleMode == 2) d += format(L"pat=%ls", l.patternCell);
            else d += format(L"sty=%d", l.styleNumber);
            break;
        }
        case kRuleMultipointCell: {
            const MultipointCellRule& m = r.multipoint;
            d = m.cellKind == 1 ? L"3d cell" : m.cellKind == 2 ? L"Rotated 3d cell" : L"Rotated 2d cell";
            d += L"  ";
            d += m.cellName;
            break;
        }
        case kRuleSurfaceElement: {
            const SurfaceElementRule& s = r.surfaceElement;
            switch (s.kind) {
                case 0: d = std::wstring(L"Cell ") + s.cellName; break;
                case 1: d = std::wstring(L"Row of cells ") + s.cellName; break;
                case 2: d = format(L"Pile %d mm", s.spacing); break;
                case 3: d = L"Wall"; break;
                case 4: d = L"Draped line"; break;
                default: d = L"Cell"; break;
            }
            d += format(L", surf=%d", s.surface);
            break;
        }
        case kRuleStructure: {
            const StructureRule& s = r.structure;
            static const wchar_t* const kinds[] = {L"Window", L"Pillar", L"Beam", L"Culvert", L"Door"};
            // A kind outside 0 to 4 falls back to the first name, which also keeps the array
            // access in range.
            d = s.kind >= 0 && s.kind <= 4 ? kinds[s.kind] : kinds[0];
            // The colour of a structure rule is a plain number rather than a ColourSpec, hence the
            // different helper.
            d += L"  co=" + numberText(s.colour) + format(L",wt=%d,sty=%d", s.weight, s.style);
            break;
        }
        case kRuleZeroLengthLine:
            d = L"co=" + specText(r.zeroLength.colour) + format(L",wt=%d", r.zeroLength.weight);
            break;
        default:
            break;
    }
    copyText(out, capacity, d.c_str());
}

// ---- "Feature code" and "Feature options" ----------------------------------

namespace {

FeaRak gWorking;        // what the feature window's Add and Edit prepare
FeaRak gCodeCopy;       // the working copy of "Feature code"
FeaRak gOptionsCopy;    // the working copy of "Feature options"
// Text form of the record's surfaceMask. The dialog edits this text, and editFeatureCode converts
// between the two before and after.
wchar_t gSurfaceText[40];

// Changes the text in place, one character for one, so the length stays the same and no extra room
// is needed.
void upperCase(wchar_t* text) {
    for (; *text; ++text) *text = wchar_t(std::towupper(wint_t(*text)));
}

// Each value can be edited only while its switch is on. Switching off disables the item but leaves
// the stored value, so it is still there when the switch is turned on again.
void applyCodeEnabling(DialogRec* d) {
    DlgEnableVar(d, &gCodeCopy.pointType, gCodeCopy.pointTypeOnly != 0);
    DlgEnableVar(d, &gCodeCopy.surveySurface, gCodeCopy.surveySurfaceOnly != 0);
    DlgEnableVar(d, gSurfaceText, gCodeCopy.surfaceUse != 0);
}

void codeChanged(DialogRec* d, DlgItem* item) {
    // An empty master code is filled from the survey code, but one that is already set is left
    // alone. With master "KL1" filled in this way, changing the survey code to "KL2" later leaves
    // "KL1" in place. The item is recognised by the address it is bound to.
    if (item && item->boundVar == gCodeCopy.surveyCode && gCodeCopy.masterCode[0] == 0) {
        copyText(gCodeCopy.masterCode, 16, gCodeCopy.surveyCode);
        DlgRefreshVar(d, gCodeCopy.masterCode);
    }
    applyCodeEnabling(d);
}

// Modes 1 and 2 both generate a parallel chain and share most settings; the second offset code
// matters just for mode 2. The sectional settings depend on their own check box and not on the
// mode.
void applyOptionsEnabling(DialogRec* d) {
    const bool parallel = gOptionsCopy.parallelChains == 1 || gOptionsCopy.parallelChains == 2;
    DlgEnableVar(d, &gOptionsCopy.parallelMaxDistance, parallel);
    DlgEnableVar(d, gOptionsCopy.mainCode, parallel);
    DlgEnableVar(d, gOptionsCopy.offsetCode1, parallel);
    DlgEnableVar(d, &gOptionsCopy.useZOnly, parallel);
    DlgEnableVar(d, gOptionsCopy.offsetCode2, gOptionsCopy.parallelChains == 2);
    DlgEnableVar(d, gOptionsCopy.sectionalCodes, gOptionsCopy.sectionalMaster != 0);
    DlgEnableVar(d, &gOptionsCopy.repeatReverse, gOptionsCopy.sectionalMaster != 0);
}

void optionsChanged(DialogRec* d, DlgItem*) { applyOptionsEnabling(d); }

// OK of the two dialogs: what a feature-list file could not carry is refused
// here with the reason, and the dialog stays open.
int64_t refuseOrConfirm(DialogRec* d, const std::wstring& problem) {
    if (problem.empty()) return DlgResultOk(d);
    // The reason is passed as an argument and not as the format, so a percent sign inside it is
    // shown literally.
    showFeatureMessage(d->window, L"%s", problem.c_str());
    return 0;
}

int64_t confirmOptions(DialogRec* d) { return refuseOrConfirm(d, featureOptionsProblem(gOptionsCopy)); }

// Checks the codes in the form they will be stored, using a temporary copy so that the text in the
// open dialog keeps its case. editFeatureCode does the lasting conversion after OK; the two must
// apply the same changes, or something other than the checked record is kept. An empty survey code
// is refused before the general check runs.
int64_t confirmFeatureCode(DialogRec* d) {
    FeaRak stored = gCodeCopy;  // as it will be kept: codes in upper case
    upperCase(stored.surveyCode);
    upperCase(stored.masterCode);
    return refuseOrConfirm(d, stored.surveyCode[0] ? featureCodeProblem(stored) : kMsgNoSurveyCode);
}

// Button handler of "Feature code". It starts from that dialog's working copy, so edits not yet
// confirmed there are included.
int64_t runOptions(DialogRec* codeDialog) {
    gOptionsCopy = gCodeCopy;
    DialogRec* d = DlgCreate(L"Feature options", 51, 13.5, DlgKindModal, 0, codeDialog->window);
    if (!d) return 0;
    DlgSetMessageFilter(d, dialogTabFilter);
    DlgAddText(d, 1, 0, 50, L"Parallel string generation", 0, 1, 10);
    DlgItem* generate = DlgAddComboNamed(d, 20, 1, 24, &gOptionsCopy.parallelChains, DlgItemFlagNotify, L"Generate:",
                                         L"Generate");
    DlgComboAddItem(generate, 0, L"Only main chain");
    DlgComboAddItem(generate, 1, L"Main and one parallel chain");
    DlgComboAddItem(generate, 2, L"Main and two parallel chains");
    static const double lo = 0, hi = 99;
    DlgAddDoubleFieldNamed(d, kDlgEngineFieldColumn, 2, 12, &gOptionsCopy.parallelMaxDistance, 2, &lo, &hi, 0,
                           L"If distance <", L"m", L"MaxDistance");
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 3, 12, gOptionsCopy.mainCode, 15, 0, L"Main code:", nullptr,
                           L"MainCode");
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 4, 12, gOptionsCopy.offsetCode1, 15, 0, L"Offset code 1:",
                           nullptr, L"OffsetCode1");
    DlgAddCheckNamed(d, 33, 4, 12, &gOptionsCopy.useZOnly, 0, L"Use Z only", L"UseZOnly");
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 5, 12, gOptionsCopy.offsetCode2, 31, 0, L"Offset code 2:",
                           nullptr, L"OffsetCode2");
    DlgAddText(d, 1, 7, 30, L"Sectional master code", 0, 1, 10);
    DlgAddCheckNamed(d, 5, 8, 30, &gOptionsCopy.sectionalMaster, DlgItemFlagNotify, L"Use as sectional master",
                     L"SectionalMaster");
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 9, 24, gOptionsCopy.sectionalCodes, 119, 0, L"Codes:", nullptr,
                           L"Codes");
    DlgAddCheckNamed(d, 20, 10, 30, &gOptionsCopy.repeatReverse, 0, L"Repeat in reverse order", L"RepeatReverse");
    DlgAddButtonNamed(d, 1, 12, 16, 0, confirmOptions, L"OK", nullptr, 1, L"OK");
    DlgAddButtonNamed(d, 34, 12, 16, 0, DlgResultCancel, L"Cancel", nullptr, 0, L"Cancel");
    DlgSetChangeHook(d, optionsChanged);
    DlgSetFocusVar(d, &gOptionsCopy.parallelChains);
    // Confirmed options go to gCodeCopy and not to gWorking, so cancelling "Feature code"
    // afterwards still discards them. The whole record is copied, which relies on gCodeCopy not
    // changing while this modal dialog is open.
    if (DlgRunModal(d) > 0) gCodeCopy = gOptionsCopy;
    return 0;  // "Feature code" stays open
}

// Expects gCodeCopy and gSurfaceText to be filled already, as its items are bound to them. Returns
// 0 when the dialog cannot be created, which the caller treats like a cancel.
int runFeatureCodeDialog(HWND owner) {
    DialogRec* d = DlgCreate(L"Feature code", 51, 17.5, DlgKindModal, 0, owner);
    if (!d) return 0;
    DlgSetMessageFilter(d, dialogTabFilter);
    DlgAddText(d, 1, 0, 50, L"Feature code", 0, 1, 10);
    // The limit of 15 characters leaves room for the terminator in the 16 that codeChanged allows
    // when it copies this code to the master code.
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 1, 12, gCodeCopy.surveyCode, 15, DlgItemFlagNotify,
                           L"Survey code:", nullptr, L"SurveyCode");
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 2, 12, gCodeCopy.masterCode, 15, 0, L"Master code:", nullptr,
                           L"MasterCode");
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 3, 20, gCodeCopy.description, 31, 0, L"Description:", nullptr,
                           L"Description");
    DlgAddText(d, 1, 5, 30, L"Apply code only for", 0, 1, 10);
    DlgAddCheckNamed(d, 5, 6, 14, &gCodeCopy.pointTypeOnly, DlgItemFlagNotify, L"Point type", L"PointTypeOnly");
    DlgItem* type = DlgAddComboNamed(d, 20, 6, 20, &gCodeCopy.pointType, 0, nullptr, L"PointType");
    DlgComboAddItem(type, 1, L"Point");
    DlgComboAddItem(type, 2, L"String");
    DlgAddCheckNamed(d, 5, 7, 14, &gCodeCopy.surveySurfaceOnly, DlgItemFlagNotify, L"Survey surface",
                     L"SurveySurfaceOnly");
    static const int32_t lo = 0, hi = 255;
    DlgAddIntFieldNamed(d, 20, 7, 4, &gCodeCopy.surveySurface, &lo, &hi, 0, nullptr, nullptr, L"SurveySurface");
    DlgAddText(d, 1, 9, 30, L"Element creation", 0, 1, 10);
    DlgItem* create = DlgAddComboNamed(d, 20, 10, 20, &gCodeCopy.elementCreation, 0, L"Create:", L"Create");
    DlgComboAddItem(create, 0, L"Single elements");
    DlgComboAddItem(create, 1, L"Graphical group");
    DlgAddText(d, 1, 12, 30, L"Surface model creation", 0, 1, 10);
    DlgItem* use = DlgAddComboNamed(d, 20, 13, 30, &gCodeCopy.surfaceUse, DlgItemFlagNotify, L"Use points:",
                                    L"UsePoints");
    // Pairs the stored value with its label in display order. The numbers are not row positions:
    // the fourth row, "As hard breaklines", stores 5, while "As contours" below it stores 3. Rows
    // can be reordered freely, but changing a number changes what existing records mean.
    const std::pair<int, const wchar_t*> uses[] = {{0, L"No"},
                                                   {1, L"As random points"},
                                                   {2, L"As soft breaklines"},
                                                   {5, L"As hard breaklines"},
                                                   {3, L"As contours"},
                                                   {21, L"As 2d hole"},
                                                   {20, L"As 3d hole"}};
    for (const auto& [value, text] : uses) DlgComboAddItem(use, value, text);
    // 39 characters plus the terminator fill the 40 of gSurfaceText.
    DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 14, 20, gSurfaceText, 39, 0, L"For surfaces:", nullptr,
                           L"ForSurfaces");
    DlgAddButtonNamed(d, 1, 16, 16, 0, confirmFeatureCode, L"OK", nullptr, 1, L"OK");
    DlgAddButtonNamed(d, 17.5, 16, 16, 0, runOptions, L"Options...", nullptr, 0, L"Options");
    DlgAddButtonNamed(d, 34, 16, 16, 0, DlgResultCancel, L"Cancel", nullptr, 0, L"Cancel");
    DlgSetChangeHook(d, codeChanged);
    DlgSetFocusVar(d, gCodeCopy.surveyCode);
    return DlgRunModal(d);
}

}  // namespace

// Gives callers the record itself, not a copy: they fill it before editFeatureCode and read the
// result from it afterwards.
FeaRak& workingFeature() { return gWorking; }

// Returns 1 when the user confirmed and gWorking holds the new values. On cancel or failure it
// returns 0 and gWorking is exactly as before, because the dialog works on copies.
int editFeatureCode(void* owner) {
    gCodeCopy = gWorking;
    bitsToRangeText(gSurfaceText, 40, gWorking.surfaceMask);
    if (runFeatureCodeDialog(static_cast<HWND>(owner)) <= 0) return 0;
    gWorking = gCodeCopy;
    // Must follow the assignment above: gCodeCopy still carries the mask from before the edit and
    // would overwrite the one parsed from the text.
    gWorking.surfaceMask = rangeTextToBits(gSurfaceText);
    upperCase(gWorking.surveyCode);
    upperCase(gWorking.masterCode);
    return 1;
}

// Moves the focus on Tab in tool dialogs. Other dialog kinds and a null dialog get 1 at once, so
// it can be set on the modal dialogs here without changing how they behave.
int dialogTabFilter(DialogRec* dialog, DlgItem* item, UINT message, WPARAM wParam, LPARAM) {
    if (!dialog || dialog->kind != DlgKindTool) return 1;
    switch (message) {
        case WM_DESTROY:
            return 0;
        case WM_GETDLGCODE:
            // 4 is the Win32 value DLGC_WANTALLKEYS, with which a control asks to receive a key
            // itself. The WM_KEYDOWN case below depends on Tab arriving that way.
            return (wParam == VK_TAB && item) ? 4 : 1;
        case WM_KEYDOWN:
            if (wParam == VK_TAB && item) {
                // The field is read before the focus leaves it. A negative index means there is no
                // item to go to, and the focus then stays where it is.
                DlgReadItem(dialog, item);
                const int next = DlgNextTabItem(dialog, item);
                if (next >= 0) DlgSetFocus(DlgItemAt(dialog, next));
            }
            return 1;
        default:
            return 1;
    }
}

}  // namespace kxr
