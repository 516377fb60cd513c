/*
 * Lets the user edit one drawing rule in a modal dialog. editDrawingRule copies the rule into a
 * RuleDialogState on its stack, points gState at it and runs the page builders, which bind dialog
 * items to that state and register conditions for showing and enabling them. While the dialog
 * runs, ruleChanged resets a newly chosen page and applyVisibility evaluates the conditions again.
 * On OK, okStep moves the picked colour into the page's record, and editDrawingRule then adjusts
 * the names and writes the result back. The helpers work through gState, so it must be set before
 * the first of them runs.
 */
#include "engine/features/rule_dialog.h"

#include <cstring>
#include <deque>
#include <cwctype>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/text_utils.h"
#include "engine/features/feature_list.h"

namespace kxr {

namespace {

using Entries = std::vector<std::pair<int, const wchar_t*>>;
using Condition = std::function<bool()>;

// The dialog's state: one record per page (each page edits its own, so a page
// never sees another type's fields), the common values, and what shows when.
struct RuleDialogState {
    // Indexed by element type. The items are given addresses inside these records, so the state
    // object must stay where it is while the dialog lives. resetPage fills the records before a
    // builder binds to them.
    DrwRak pages[8];
    // Bound to the Draw list and used as the index of the current page, so it must stay within 0
    // to 7.
    int32_t type = 0;
    // One value for the whole dialog, bound to the Level list. The level inside a page's record is
    // only a copy made by resetPage, and editDrawingRule overwrites it from here at the end.
    int32_t level = 1;
    DialogRec* dialog = nullptr;
    DlgItem* drawCombo = nullptr;
    // Page t owns the dialog items from pageFirst[t] up to, but not including, pageEnd[t]. Items
    // outside these ranges, such as the Draw list and the buttons, are left alone by
    // applyVisibility.
    int pageFirst[8] = {};
    int pageEnd[8] = {};
    // An entry is filled only when its page adds a picker. Check hasPicker before reading one,
    // because the multipoint cell page has none.
    ColourPicker pickers[8];
    bool hasPicker[8] = {};
    std::map<DlgItem*, Condition> shown;
    std::map<DlgItem*, Condition> enabled;
    std::deque<std::pair<double, double>> doubleLimits;  // the fields' limits (addresses stay put)
    std::deque<std::pair<int32_t, int32_t>> intLimits;
};
// The state of the innermost open dialog, or null when none is open. It points at a local of
// editDrawingRule, so nothing may keep it after that call returns.
RuleDialogState* gState = nullptr;

DrwRak& page(int t) { return gState->pages[t]; }

// Puts page t back to the defaults of its type. The record is cleared first so that nothing of the
// earlier content survives, and type and level are set before ruleDefaults so that they are in
// place when it runs. gState->level must already hold the wanted level.
void resetPage(int t) {
    DrwRak& r = page(t);
    std::memset(&r, 0, sizeof r);
    r.elementType = t;
    r.level = gState->level;
    ruleDefaults(r);
}

// Adds a drop-down bound to the variable and fills it in the order of the entries. A text that
// begins with '-' becomes a separator and its number is ignored, so {300, L"---------"} does not
// offer 300 as a choice. Texts must not be null, since their first character is read.
// DlgItemFlagNotify is set here for the sake of the conditions that depend on a list's value.
DlgItem* combo(double x, double y, double width, int32_t* variable, const wchar_t* label, const wchar_t* name,
               const Entries& entries) {
    DlgItem* item = DlgAddComboNamed(gState->dialog, x, y, width, variable, DlgItemFlagNotify, label, name);
    for (const auto& [value, text] : entries) {
        if (text[0] == L'-') addComboSeparator(item, text);
        else DlgComboAddItem(item, value, text);
    }
    return item;
}

// Serves weights and also line styles, which is why it offers 0 to 7 for both. The value -2 stands
// for by level here, while the colour controls use -1 for the same choice.
const Entries kWeightEntries = {{-2, L"By level"}, {300, L"---------"}, {0, L"0"}, {1, L"1"}, {2, L"2"},
                                {3, L"3"},         {4, L"4"},           {5, L"5"}, {6, L"6"}, {7, L"7"}};

DlgItem* weightList(double x, double y, int32_t* variable, const wchar_t* label, const wchar_t* name) {
    return combo(x, y, 12, variable, label, name, kWeightEntries);
}

DlgItem* decimal(double y, double width, double* variable, int decimals, double lo, double hi, const wchar_t* label,
                 const wchar_t* unit, const wchar_t* name) {
    // The field is given the addresses of both limits, so they need a home that outlives this
    // call. Appending to a deque leaves references to its existing elements valid, whereas a
    // growing vector would move them and leave earlier fields with dangling pointers.
    const auto& limits = gState->doubleLimits.emplace_back(lo, hi);
    return DlgAddDoubleFieldNamed(gState->dialog, kDlgEngineFieldColumn, y, width, variable, decimals, &limits.first,
                                  &limits.second, 0, label, unit, name);
}

DlgItem* integer(double y, double width, int32_t* variable, int32_t lo, int32_t hi, const wchar_t* label,
                 const wchar_t* unit, const wchar_t* name) {
    // Kept in the deque for the same reason as the limits of decimal fields: the addresses handed
    // over must survive later additions.
    const auto& limits = gState->intLimits.emplace_back(lo, hi);
    return DlgAddIntFieldNamed(gState->dialog, 20, y, width, variable, &limits.first, &limits.second, 0, label, unit,
                               name);
}

DlgItem* text(double y, const wchar_t* caption) { return DlgAddText(gState->dialog, 1, y, 50, caption, 4, 1, 10); }

// Binds a text field directly to a character buffer of the record. The cell name passes 79 and the
// pattern cell 7, one less than the sizes 80 and 8 that the tests use for these buffers, which
// leaves room for the terminating zero.
DlgItem* string(double y, double width, wchar_t* buffer, int maxLength, const wchar_t* label, const wchar_t* name) {
    return DlgAddStringFieldNamed(gState->dialog, kDlgEngineFieldColumn, y, width, buffer, maxLength, 0, label,
                                  nullptr, name);
}

// Registers when an item of the current page is visible. An item without an entry, or with an
// empty condition, shows whenever its page does. A second call for the same item replaces the
// first, and a null item is ignored.
void when(DlgItem* item, Condition condition) {
    if (item) gState->shown[item] = std::move(condition);
}
// Registers when an item accepts input. Unlike a condition given to when, this one must not be
// empty, because applyVisibility calls it without testing it.
void enabledWhen(DlgItem* item, Condition condition) {
    if (item) gState->enabled[item] = std::move(condition);
}

// Indexed by element type, in the same order as the builders in editDrawingRule. The prefix keeps
// the pickers' field names apart, for example LinearRed and SurfaceRed.
const wchar_t* const kPagePrefixes[8] = {L"Cell",    L"Text",    L"Circle",    L"Linear",
                                         L"Multi",   L"Surface", L"Structure", L"Zero"};

// Creates page t's picker for a colour held as a ColourSpec. The picker keeps its own copy of the
// choice: it reaches the record only in okStep, and a reset record reaches the picker only through
// ruleChanged.
void addPicker(int t, double x, double y, const wchar_t* label, const ColourSpec& colour, Condition condition = {}) {
    ColourPicker* p = &gState->pickers[t];
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    addColourPicker(p, gState->dialog, x, y, label, colour, kPagePrefixes[t]);
    gState->hasPicker[t] = true;
    // The list follows the caller's condition alone, while the red, green and blue fields also
    // disappear when the choice is by level (-1), which has no RGB to edit. The lambdas copy the
    // condition and the pointer, because they run long after this call has ended.
    when(p->combo, condition);
    for (DlgItem* field : {p->redField, p->greenField, p->blueField})
        when(field, [p, condition] { return p->value != -1 && (!condition || condition()); });
}

// The counterpart of addPicker for rules that store their colour as a single number, namely
// surface elements and structures. The visibility rules are the same; only the starting value and
// the form written back by okStep differ.
void addNumberPicker(int t, double y, int32_t number, Condition condition = {}) {
    ColourPicker* p = &gState->pickers[t];
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    addColourPickerForNumber(p, gState->dialog, y, number, kPagePrefixes[t]);
    gState->hasPicker[t] = true;
    when(p->combo, condition);
    for (DlgItem* field : {p->redField, p->greenField, p->blueField})
        when(field, [p, condition] { return p->value != -1 && (!condition || condition()); });
}

const Entries kRotations = {{0, L"Normal"},        {1, L"Along string"}, {2, L"Perpendicular to string"},
                            {3, L"Random"},        {4, L"Surveyed angle"}, {5, L"Fixed angle"}};

void buildCellPage() {
    // This reference leads into gState->pages, not to a local object. The conditions below capture
    // it and therefore still read the live record after the builder has returned. The other
    // builders rely on the same arrangement.
    CellRule& c = page(kRuleCell).cell;
    text(3, L"Draw");
    string(4, 20, c.cellName, 79, L"Cell:", L"CellName");
    combo(20, 5, 20, &c.sizeMode, L"Size as:", L"CellSizeAs",
          {{0, L"Library size"}, {1, L"True size"}, {2, L"Paper size"}, {3, L"Scale by diameter"}});
    // The metre and millimetre fields share one place and one variable, and differ in unit and
    // name. Their conditions exclude each other, so at most one shows: size mode 2 gives the mm
    // field, and size mode 0 gives neither.
    when(decimal(6, 10, &c.size, 4, 0, 9999, L"Size:", L"m", L"CellSizeM"), [&c] { return c.sizeMode == 1; });
    when(decimal(6, 10, &c.size, 4, 0, 9999, L"Size:", L"mm", L"CellSizeMm"), [&c] { return c.sizeMode == 2; });
    when(decimal(6, 10, &c.diameterPercent, 1, 0, 100, L"Diameter:", L"% of cell size", L"CellDiameter"),
         [&c] { return c.sizeMode == 3; });
    text(8, L"Placement");
    combo(20, 9, 20, &c.rotationMode, L"Rotation:", L"CellRotation", kRotations);
    when(decimal(10, 10, &c.angle, 1, -360, 360, L"Angle:", nullptr, L"CellAngle"), [&c] { return c.rotationMode == 5; });
    combo(20, 11, 20, &c.offsetMode, L"Offset:", L"CellOffset", {{0, L"None"}, {1, L"True distance"}, {2, L"Paper distance"}});
    for (int mode : {1, 2}) {
        const wchar_t* unit = mode == 1 ? L"m" : L"mm";
        // The mode is captured by value because the loop variable is gone by the time the
        // condition runs. With offset mode 2 the pair in mm shows, and with 0 both pairs are
        // hidden.
        when(decimal(12, 10, &c.offsetX, 4, -9999, 9999, L"Dx:", unit, mode == 1 ? L"CellDxM" : L"CellDxMm"),
             [&c, mode] { return c.offsetMode == mode; });
        when(decimal(13, 10, &c.offsetY, 4, -9999, 9999, L"Dy:", unit, mode == 1 ? L"CellDyM" : L"CellDyMm"),
             [&c, mode] { return c.offsetMode == mode; });
    }
    text(15, L"Override library symbology");
    DlgAddCheckNamed(gState->dialog, 9, 16, 8, &c.overrideColour, DlgItemFlagNotify, L"Color", L"CellOverrideColor");
    addPicker(kRuleCell, 18, 16, nullptr, c.colour);
    ColourPicker* p = &gState->pickers[kRuleCell];
    // These rules can be added only after addPicker has created the items. They gray out the
    // colour controls until the override is ticked, independently of the visibility rules that
    // addPicker has already registered.
    for (DlgItem* item : {p->combo, p->redField, p->greenField, p->blueField})
        enabledWhen(item, [&c] { return c.overrideColour != 0; });
    DlgAddCheckNamed(gState->dialog, 9, 17, 8, &c.overrideWeight, DlgItemFlagNotify, L"Weight", L"CellOverrideWeight");
    enabledWhen(weightList(18, 17, &c.weight, nullptr, L"CellWeight"), [&c] { return c.overrideWeight != 0; });
    DlgAddCheckNamed(gState->dialog, 9, 18, 8, &c.overrideStyle, DlgItemFlagNotify, L"Style", L"CellOverrideStyle");
    enabledWhen(weightList(18, 18, &c.style, nullptr, L"CellStyle"), [&c] { return c.overrideStyle != 0; });
}

void buildTextPage() {
    TextRule& t = page(kRuleText).text;
    text(3, L"Text");
    combo(20, 4, 20, &t.writeKind, L"Write:", L"TextWrite",
          {{0, L"Index"},         {1, L"Easting"},       {2, L"Northing"},      {3, L"Elevation"},
           {4, L"Dimension"},     {5, L"Info"},          {6, L"Survey surface"}, {7, L"Free text"},
           {8, L"Dz to surface"}, {300, L"---------"},   {9, L"Segment length"}, {10, L"Segment slope"},
           {11, L"Shape area"}});
    // The five lists at this spot are alternatives chosen by the kind of text. Writing an easting
    // (1) or northing (2) brings up this one, a segment length (9) the one for lengths, and an
    // elevation (3) none of them.
    when(combo(41, 4, 12, &t.coordinateDecimals, nullptr, L"TextDecimals", {{0, L"0"}, {1, L"0.1"}, {2, L"0.12"}, {3, L"0.123"}}),
         [&t] { return t.writeKind == 1 || t.writeKind == 2; });
    when(combo(41, 4, 12, &t.dimensionUnit, nullptr, L"TextUnit", {{1, L"mm"}, {2, L"cm"}, {3, L"m"}, {11, L"in"}, {12, L"ft"}}),
         [&t] { return t.writeKind == 4; });
    when(combo(41, 4, 12, &t.lengthDecimals, nullptr, L"TextLength", {{0, L"0 m"}, {1, L"0.1 m"}, {2, L"0.12 m"}, {3, L"0.123 m"}}),
         [&t] { return t.writeKind == 9; });
    when(combo(41, 4, 12, &t.slopeDecimals, nullptr, L"TextSlope", {{0, L"0 %"}, {1, L"0.1 %"}, {2, L"0.12 %"}}),
         [&t] { return t.writeKind == 10; });
    when(combo(41, 4, 12, &t.areaFormat, nullptr, L"TextArea",
               {{0, L"0 m2"}, {1, L"0.1 m2"}, {2, L"0.12 m2"}, {100, L"0 ha"}, {101, L"0.1 ha"}, {1000, L"0 km2"}}),
         [&t] { return t.writeKind == 11; });
    // Prefix and free text share row 5, and suffix and surface share row 6. Kind 7 swaps the
    // prefix for the format and hides the suffix; kind 8 keeps the prefix but puts the surface
    // list in the suffix's place.
    when(string(5, 20, t.prefix, 15, L"Prefix:", L"TextPrefix"), [&t] { return t.writeKind != 7; });
    when(string(5, 30, t.freeText, 31, L"Format:", L"TextFormat"), [&t] { return t.writeKind == 7; });
    when(string(6, 20, t.suffix, 15, L"Suffix:", L"TextSuffix"), [&t] { return t.writeKind != 7 && t.writeKind != 8; });
    Entries surfaces;
    static const wchar_t* const kSurfaceNames[12] = {L"Surface 0", L"Surface 1", L"Surface 2", L"Surface 3",
                                                     L"Surface 4", L"Surface 5", L"Surface 6", L"Surface 7",
                                                     L"Surface 8", L"Surface 9", L"Surface 10", L"Surface 11"};
    for (int n = 0; n < 12; ++n) surfaces.emplace_back(n, kSurfaceNames[n]);
    when(combo(20, 6, 20, &t.dzSurface, L"Surface:", L"TextDzSurface", surfaces), [&t] { return t.writeKind == 8; });
    text(8, L"Placement");
    combo(20, 9, 22, &t.noteLine, L"Write:", L"TextNoteLine", {{0, L"As normal text"}, {1, L"With note line"}});
    when(combo(20, 10, 22, &t.rotationMode, L"Rotation:", L"TextRotation",
               {{0, L"Normal"}, {1, L"Along string"}, {2, L"Perpendicular to string"}, {4, L"Surveyed angle"}, {5, L"Fixed angle"}}),
         [&t] { return t.noteLine == 0; });
    // Edits the same variable as the Justify list below, with its own reading of the values: 0 is
    // above the line for a note line and left top for normal text. noteLine decides which of the
    // two lists shows.
    when(combo(20, 10, 22, &t.justification, L"Position:", L"TextPosition",
               {{0, L"Above line"}, {1, L"Extending from line"}, {2, L"Below line"}}),
         [&t] { return t.noteLine == 1; });
    when(decimal(11, 10, &t.angle, 1, -360, 360, L"Angle:", nullptr, L"TextAngle"),
         [&t] { return t.noteLine == 0 && t.rotationMode == 5; });
    when(combo(20, 12, 22, &t.justification, L"Justify:", L"TextJustify",
               {{0, L"Left top"}, {1, L"Left center"}, {2, L"Left bottom"}, {6, L"Center top"}, {7, L"Center center"},
                {8, L"Center bottom"}, {12, L"Right top"}, {13, L"Right center"}, {14, L"Right bottom"}, {99, L"Decimal point"}}),
         [&t] { return t.noteLine == 0; });
    // Decimal point alignment (99) takes no offset. The list is then grayed but keeps its value,
    // so the fields below must test the justification as well as the mode to disappear.
    enabledWhen(combo(20, 13, 22, &t.offsetMode, L"Offset:", L"TextOffset",
                      {{0, L"None"}, {1, L"True distance"}, {2, L"Paper distance"}, {3, L"Input offset"}}),
                [&t] { return t.justification != 99; });
    for (int mode : {1, 2}) {
        const wchar_t* unit = mode == 1 ? L"m" : L"mm";
        when(decimal(14, 10, &t.offsetX, 4, -9999, 9999, L"Dx:", unit, mode == 1 ? L"TextDxM" : L"TextDxMm"),
             [&t, mode] { return t.justification != 99 && t.offsetMode == mode; });
        when(decimal(15, 10, &t.offsetY, 4, -9999, 9999, L"Dy:", unit, mode == 1 ? L"TextDyM" : L"TextDyMm"),
             [&t, mode] { return t.justification != 99 && t.offsetMode == mode; });
    }
    text(17, L"Symbology");
    integer(18, 8, &t.font, 0, 65535, L"Font:", nullptr, L"TextFont");
    decimal(19, 8, &t.size, 1, 0, 9999, L"Size:", L"mm", L"TextSize");
    addPicker(kRuleText, 20, 20, L"Color:", t.colour);
    weightList(20, 21, &t.weight, L"Weight:", L"TextWeight");
}

void buildCirclePage() {
    CircleRule& c = page(kRuleCircle).circle;
    text(3, L"Placement");
    combo(20, 4, 20, &c.placeBy, L"Place by:", L"CirclePlaceBy", {{1, L"Center and diameter"}, {2, L"Two points"}, {3, L"Three points"}});
    // Row 5 belongs to the diameter and its unit when placing by center, and to the elevation
    // choice when placing by two or three points.
    when(decimal(5, 12, &c.diameter, 4, 0, 9999, L"Diameter:", nullptr, L"CircleDiameter"), [&c] { return c.placeBy == 1; });
    when(combo(34, 5, 20, &c.sizeMode, nullptr, L"CircleSizeMode", {{1, L"True size (m)"}, {2, L"Paper size (mm)"}}),
         [&c] { return c.placeBy == 1; });
    when(combo(20, 5, 20, &c.elevationFrom, L"Elevation:", L"CircleElevation",
               {{0, L"First"}, {1, L"Average"}, {2, L"Highest"}, {3, L"Lowest"}}),
         [&c] { return c.placeBy == 2 || c.placeBy == 3; });
    text(7, L"Symbology");
    addPicker(kRuleCircle, 20, 8, L"Color:", c.colour);
    weightList(20, 9, &c.weight, L"Weight:", L"CircleWeight");
    weightList(20, 10, &c.style, L"Style:", L"CircleStyle");
}

void buildLinearPage() {
    LinearRule& l = page(kRuleLinear).linear;
    DialogRec* d = gState->dialog;
    text(3, L"Draw");
    combo(20, 4, 20, &l.element, L"Element:", L"LinearElement",
          {{0, L"Geometry chain"}, {3, L"Line"}, {4, L"Line string"}, {6, L"Shape"}, {11, L"Curve"}, {16, L"Arc"}});
    // The two checks share a spot: a shape (6) offers the orthogonal adjustment, any other element
    // the complex chains. No condition reads the checks of this page, so they are added without
    // DlgItemFlagNotify.
    when(DlgAddCheckNamed(d, 20, 5, 20, &l.buildComplexChains, 0, L"Build complex chains", L"LinearComplex"),
         [&l] { return l.element != 6; });
    when(DlgAddCheckNamed(d, 20, 5, 20, &l.adjustToOrthogonal, 0, L"Adjust to orthogonal", L"LinearOrthogonal"),
         [&l] { return l.element == 6; });
    DlgAddCheckNamed(d, 20, 6, 20, &l.drawAtZeroElevation, 0, L"Draw at zero elevation", L"LinearZero");
    DlgAddCheckNamed(d, 20, 7, 20, &l.constructionElement, 0, L"Construction element", L"LinearConstruction");
    text(9, L"Symbology");
    addPicker(kRuleLinear, 20, 10, L"Color:", l.colour);
    weightList(20, 11, &l.weight, L"Weight:", L"LinearWeight");
    combo(20, 12, 12, &l.styleMode, L"Style:", L"LinearStyleKind", {{0, L"Standard"}, {1, L"Custom"}, {2, L"Patterned"}});
    // Row 13 changes with the style mode: a number list for standard, a name with its button for
    // custom, a pattern cell with its cycle for patterned. The scale in row 14 serves the last
    // two.
    when(weightList(20, 13, &l.styleNumber, nullptr, L"LinearStyle"), [&l] { return l.styleMode == 0; });
    when(string(13, 20, l.styleName, 35, L"Style name:", L"LinearStyleName"), [&l] { return l.styleMode == 1; });
    when(DlgAddButtonNamed(d, 41, 13, 16, 0, [](DialogRec*) -> int64_t { return 0; }, L"Select...", nullptr, 0,
                           L"LinearSelect"),
         [&l] { return l.styleMode == 1; });
    when(DlgAddStringFieldNamed(d, kDlgEngineFieldColumn, 13, 16, l.patternCell, 7, 0, L"Pattern cell:", nullptr,
                                L"LinearPattern"),
         [&l] { return l.styleMode == 2; });
    when(combo(37, 13, 20, &l.patternCycle, nullptr, L"LinearCycle",
               {{0, L"Truncated cycle"}, {1, L"Untruncated cycle"}, {2, L"Single cycle"}, {3, L"Multiple cycle"}}),
         [&l] { return l.styleMode == 2; });
    when(decimal(14, 12, &l.libraryScale, 4, 0, 9999, L"Library scale 1:", nullptr, L"LinearScale"),
         [&l] { return l.styleMode == 1 || l.styleMode == 2; });
}

void buildMultipointPage() {
    MultipointCellRule& m = page(kRuleMultipointCell).multipoint;
    combo(20, 3, 20, &m.cellKind, L"Type:", L"MultiType", {{0, L"Rotated 2D cell"}, {1, L"3D cell"}, {2, L"Rotated 3D cell"}});
    string(4, 30, m.cellName, 79, L"Cell:", L"MultiCell");
    when(combo(20, 5, 20, &m.secondPoint, L"Second point:", L"MultiSecond",
               {{0, L"Size and direction"}, {1, L"Size only"}, {2, L"Direction only"}}),
         [&m] { return m.cellKind != 1; });
    // Size fields make sense only when the second point gives the direction alone. The lambda is a
    // local, so the conditions below copy it instead of referring to it.
    auto sizeAsShown = [&m] { return m.cellKind != 1 && m.secondPoint == 2; };
    when(combo(20, 6, 20, &m.sizeMode, L"Size as:", L"MultiSizeAs", {{0, L"Library size"}, {1, L"True size"}, {2, L"Paper size"}}),
         sizeAsShown);
    when(decimal(7, 12, &m.size, 4, 0, 9999, L"Size:", L"m", L"MultiSizeM"), [&m, sizeAsShown] { return sizeAsShown() && m.sizeMode == 1; });
    when(decimal(7, 12, &m.size, 4, 0, 9999, L"Size:", L"mm", L"MultiSizeMm"), [&m, sizeAsShown] { return sizeAsShown() && m.sizeMode == 2; });
}

void buildSurfacePage() {
    SurfaceElementRule& s = page(kRuleSurfaceElement).surfaceElement;
    combo(20, 3, 20, &s.kind, L"Type:", L"SurfaceType", {{0, L"Cell"}, {1, L"Row of cells"}, {2, L"Pile"}, {3, L"Wall"}, {4, L"Draped line"}});
    combo(20, 4, 20, &s.surface, L"Surface:", L"SurfaceNumber", {{0, L"Surface 0"}, {1, L"Surface 1"}, {2, L"Surface 2"}, {3, L"Surface 3"}});
    when(string(5, 20, s.cellName, 79, L"Cell:", L"SurfaceCell"), [&s] { return s.kind == 0 || s.kind == 1; });
    when(combo(20, 5, 20, &s.pileShape, L"Shape:", L"SurfaceShape", {{0, L"Rectangular"}, {1, L"Circular"}}),
         [&s] { return s.kind == 2; });
    when(combo(20, 5, 20, &s.drapeTo, L"Drape to:", L"SurfaceDrape",
               {{1, L"Highest elevation"}, {0, L"Follow surface"}, {2, L"Lowest elevation"}}),
         [&s] { return s.kind == 3; });
    // One variable with two meanings: a percentage between cells for a row of cells, and a width
    // in millimetres for a pile. Changing the kind within the page keeps the number and only
    // changes how it is labelled.
    when(integer(6, 8, &s.spacing, 0, 65535, L"Spacing:", L"%", L"SurfaceSpacing"), [&s] { return s.kind == 1; });
    when(integer(6, 12, &s.spacing, 0, 65535, L"Width:", L"mm", L"SurfaceWidth"), [&s] { return s.kind == 2; });
    auto wallOrLine = [&s] { return s.kind == 3 || s.kind == 4; };
    when(decimal(6, 12, &s.dz, 3, -9999, 9999, L"Dz:", L"m", L"SurfaceDz"), wallOrLine);
    when(decimal(7, 12, &s.shrinkBy, 3, -9999, 9999, L"Shrink by:", L"m", L"SurfaceShrink"), wallOrLine);
    // Piles, walls and draped lines carry a symbology of their own. For the two cell kinds,
    // colour, weight and style are all hidden, although okStep still stores the picker's value.
    auto drawn = [&s] { return s.kind == 2 || s.kind == 3 || s.kind == 4; };
    addNumberPicker(kRuleSurfaceElement, 8, s.colour, drawn);
    when(weightList(20, 9, &s.weight, L"Weight:", L"SurfaceWeight"), drawn);
    when(weightList(20, 10, &s.style, L"Style:", L"SurfaceStyle"), drawn);
}

void buildStructurePage() {
    StructureRule& s = page(kRuleStructure).structure;
    combo(20, 3, 20, &s.kind, L"Type:", L"StructureType", {{0, L"Window"}, {4, L"Door"}, {1, L"Pillar"}, {2, L"Beam"}, {3, L"Culvert"}});
    when(decimal(4, 12, &s.defaultSize, 3, 0, 9999, L"Default size:", L"m", L"StructureSize"), [&s] { return s.kind != 1; });
    when(combo(20, 5, 20, &s.handle, L"Handle:", L"StructureHandle", {{0, L"On the left side"}, {1, L"On the right side"}}),
         [&s] { return s.kind == 4; });
    when(combo(20, 5, 20, &s.surveyAt, L"Survey at:", L"StructureSurveyAt", {{0, L"Top"}, {1, L"Center"}, {2, L"Bottom"}}),
         [&s] { return s.kind == 3; });
    addNumberPicker(kRuleStructure, 6, s.colour);
    weightList(20, 7, &s.weight, L"Weight:", L"StructureWeight");
    weightList(20, 8, &s.style, L"Style:", L"StructureStyle");
}

void buildZeroLengthPage() {
    ZeroLengthLineRule& z = page(kRuleZeroLengthLine).zeroLength;
    text(3, L"Symbology");
    addPicker(kRuleZeroLengthLine, 20, 4, L"Color:", z.colour);
    weightList(20, 5, &z.weight, L"Weight:", L"ZeroWeight");
}

// Shows the current page with its conditions applied, hides the others, and
// applies the enabling rules.
void applyVisibility() {
    DialogRec* d = gState->dialog;
    for (int t = 0; t < 8; ++t) {
        for (int i = gState->pageFirst[t]; i < gState->pageEnd[t]; ++i) {
            DlgItem* item = DlgItemAt(d, i);
            if (!item || !item->control) continue;
            bool show = t == gState->type;
            if (show) {
                auto it = gState->shown.find(item);
                if (it != gState->shown.end() && it->second) show = it->second();
            }
            // Must be read before DlgShowItem changes it. Several fields can edit one variable, so
            // a field that has just appeared is refreshed to show what its twin may have stored
            // meanwhile. Fields that were already visible are not refreshed here, which leaves
            // text being typed alone.
            const bool wasShown = IsWindowVisible(item->control) != 0;
            DlgShowItem(item, show);
            if (show && !wasShown && DlgIsEditField(item->itemType)) DlgRefreshItem(item);
            auto e = gState->enabled.find(item);
            if (e != gState->enabled.end()) DlgEnableItem(item, e->second());
        }
    }
}

void refreshPage(int t) {
    for (int i = gState->pageFirst[t]; i < gState->pageEnd[t]; ++i) DlgRefreshItem(DlgItemAt(gState->dialog, i));
}

// The change hook. An item may be null, in which case only the visibility is brought up to date.
void ruleChanged(DialogRec* d, DlgItem* item) {
    if (!gState) return;
    if (item && item == gState->drawCombo) {
        const int t = gState->type;
        // The Draw list has already stored the new type, so this resets the page being entered,
        // not the one being left. Going from Cell to Text and back therefore gives a fresh cell
        // page, and the earlier cell edits are lost.
        resetPage(t);
        if (gState->hasPicker[t]) {
            // the control follows the page's fresh colour
            const DrwRak& r = page(t);
            const ColourSpec c = t == kRuleSurfaceElement ? colourSpecOfNumber(r.surfaceElement.colour)
                                 : t == kRuleStructure    ? colourSpecOfNumber(r.structure.colour)
                                 : t == kRuleCell         ? r.cell.colour
                                 : t == kRuleText         ? r.text.colour
                                 : t == kRuleCircle       ? r.circle.colour
                                 : t == kRuleLinear       ? r.linear.colour
                                                          : r.zeroLength.colour;
            setColourPicker(&gState->pickers[t], d, c);
        }
        refreshPage(t);
    }
    // The picker sees each changed item of a page that has one. This must come before
    // applyVisibility, whose conditions read the picker's value to decide on the RGB fields.
    if (item && gState->hasPicker[gState->type]) colourPickerChanged(&gState->pickers[gState->type], d, item);
    applyVisibility();
}

// The picker's choice into a ColourSpec: the mode, the RGB, and the table colour
// to use (-1 by level, the chosen table colour, the nearest one for RGB).
ColourSpec pickedColour(const ColourPicker& p) {
    ColourSpec c{};
    c.mode = p.value;
    c.red = uint8_t(p.red), c.green = uint8_t(p.green), c.blue = uint8_t(p.blue);
    const uint8_t rgb[3] = {c.red, c.green, c.blue};
    // A table colour such as 200 is used as it is. An RGB choice has the value -3, which is
    // neither -1 nor in 0 to 255, so the nearest table colour is looked up; the exact RGB stays in
    // the other fields.
    c.index = p.value == -1 ? -1 : (p.value >= 0 && p.value <= 255) ? p.value : nearestTableColour(rgb);
    return c;
}

// The picker's choice as a colour number: -1 by level, the table colour, or the
// RGB value itself with 01 in its top byte.
int32_t pickedNumber(const ColourPicker& p) {
    if (p.value == -1) return -1;
    if (p.value >= 0 && p.value <= 255) return p.value;
    // Red 18 with green and blue 0 gives 0x01120000. The top byte keeps RGB values apart from
    // table colours: even black becomes 0x01000000 and cannot be mistaken for colour 0. The masks
    // stop a channel from spilling into its neighbour.
    return int32_t(0x01000000u | (uint32_t(p.red & 0xFF) << 16) | (uint32_t(p.green & 0xFF) << 8) | uint32_t(p.blue & 0xFF));
}

// Works in place, one character at a time, so the length never changes and the buffer always
// suffices. The mapping follows the current C locale.
void upperCase(wchar_t* text) {
    for (; *text; ++text) *text = wchar_t(std::towupper(wint_t(*text)));
}

// Runs for the OK button while the state is still in place. Other fields are bound to the record
// directly, but the picker's choice has to be copied by hand, in the form the type stores.
// Multipoint cells have no picker and fall to the default.
int64_t okStep(DialogRec*) {
    const int t = gState->type;
    DrwRak& r = page(t);
    const ColourPicker& p = gState->pickers[t];
    switch (t) {
        case kRuleCell: r.cell.colour = pickedColour(p); break;
        case kRuleText: r.text.colour = pickedColour(p); break;
        case kRuleCircle: r.circle.colour = pickedColour(p); break;
        case kRuleLinear: r.linear.colour = pickedColour(p); break;
        case kRuleZeroLengthLine: r.zeroLength.colour = pickedColour(p); break;
        case kRuleSurfaceElement: r.surfaceElement.colour = pickedNumber(p); break;
        case kRuleStructure: r.structure.colour = pickedNumber(p); break;
        default: break;
    }
    return 1;
}

}  // namespace

// Null when no dialog is open, for a type outside 0 to 7, and for a page without a picker. The
// pointer leads into the open dialog's state and must not be kept after it closes.
ColourPicker* ruleDialogPicker(int elementType) {
    if (!gState || elementType < 0 || elementType > 7 || !gState->hasPicker[elementType]) return nullptr;
    return &gState->pickers[elementType];
}

int editDrawingRule(DrwRak& rule, void* owner) {
    RuleDialogState state;
    // The previous state is remembered and put back on both ways out, so a dialog opened while
    // another is running does not leave the outer one without its state.
    RuleDialogState* outer = gState;
    gState = &state;
    // A type outside 0 to 7 would index past the pages, so it is edited as a cell.
    const int type = rule.elementType >= 0 && rule.elementType <= 7 ? rule.elementType : 0;
    state.type = type;
    state.level = rule.level;
    // Needs gState and state.level, both set above. The caller's rule is copied in afterwards,
    // since the reset would otherwise wipe it.
    for (int t = 0; t < 8; ++t) resetPage(t);
    page(type) = rule;
    page(type).elementType = type;

    DialogRec* d = DlgCreate(L"Select custom style", 60.5, 24, DlgKindModal, 0, static_cast<HWND>(owner));
    if (!d) {
        gState = outer;
        return 0;
    }
    state.dialog = d;
    DlgSetMessageFilter(d, dialogTabFilter);
    // The order of the entries is only the order on screen. The numbers choose the page, which
    // lets 7 stand between 2 and 3.
    state.drawCombo = combo(10, 0.5, 25, &state.type, L"Draw:", L"Draw",
                            {{0, L"Cell"}, {1, L"Text"}, {2, L"Circle"}, {7, L"Zero length line"}, {3, L"Linear"},
                             {4, L"Multipoint cell"}, {5, L"Surface element"}, {6, L"Structure"}});
    // Levels 1 to 63, and the rule's own when it is another.
    Entries levels;
    // The entries hold only pointers, so each name needs a buffer of its own. Element 0 stays
    // unused, which lets the level be the index.
    static wchar_t levelNames[64][16];
    for (int n = 1; n < 64; ++n) {
        std::swprintf(levelNames[n], 16, L"Level %d", n);
        levels.emplace_back(n, levelNames[n]);
    }
    static wchar_t ownLevel[24];
    // Without this entry the list would have no line for the rule's present level. A level of 100,
    // for example, adds "Level 100" after the regular ones. The buffer has room for the longest
    // case, a negative number of ten digits.
    if (state.level < 1 || state.level > 63) {
        std::swprintf(ownLevel, 24, L"Level %d", state.level);
        levels.emplace_back(state.level, ownLevel);
    }
    combo(10, 1.5, 48, &state.level, L"Level:", L"Level", levels);
    // Indexed by element type, so the order must match the numbers in the Draw list and the name
    // prefixes.
    void (*const builders[8])() = {buildCellPage,      buildTextPage,    buildCirclePage,    buildLinearPage,
                                   buildMultipointPage, buildSurfacePage, buildStructurePage, buildZeroLengthPage};
    for (int t = 0; t < 8; ++t) {
        // Relies on new items being appended: whatever the builder adds falls between the two
        // counts. An item of a page that is added outside its builder would not be shown or hidden
        // with it.
        state.pageFirst[t] = d->itemCount;
        builders[t]();
        state.pageEnd[t] = d->itemCount;
    }
    DlgAddButtonNamed(d, 1, 22.5, 16, 0, okStep, L"OK", nullptr, 0, L"OK");
    DlgAddButtonNamed(d, 44, 22.5, 16, 0, DlgResultCancel, L"Cancel", nullptr, 0, L"Cancel");
    // Installed once the pages are built, because ruleChanged walks the item ranges recorded
    // above.
    DlgSetChangeHook(d, ruleChanged);
    DlgSetFocus(state.drawCombo);
    const int result = DlgRunModal(d);
    gState = outer;
    if (result <= 0) return 0;
    // The user may have changed the type, so the record comes from the page now selected. That
    // page may have been cleared by a reset, which is why the feature id is taken from the
    // caller's rule again.
    DrwRak edited = state.pages[state.type];
    edited.featureId = rule.featureId;
    edited.elementType = state.type;
    edited.level = state.level;
    switch (edited.elementType) {
        case kRuleCell: upperCase(edited.cell.cellName); break;
        case kRuleLinear:
            // The name is changed only where the style mode uses it. A pattern cell left over
            // under a standard style keeps its spelling.
            if (edited.linear.styleMode == 2) upperCase(edited.linear.patternCell);
            break;
        case kRuleMultipointCell: upperCase(edited.multipoint.cellName); break;
        case kRuleSurfaceElement:
            if (edited.surfaceElement.kind == 0 || edited.surfaceElement.kind == 1) upperCase(edited.surfaceElement.cellName);
            break;
        default: break;
    }
    rule = edited;
    return 1;
}

}  // namespace kxr
