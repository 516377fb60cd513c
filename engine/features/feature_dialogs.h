// Pieces the feature windows share: colour texts and the colour control, the
// one-line description of a rule, texts fitted into list cells, the "Feature
// code" and "Feature options" dialogs, and the Tab filter of the modeless window.
//
// Drop-down separators ("---------") carry the value 300 (addComboSeparator): the
// framework's headings carry 0, which a bound value of 0 would select. Tests leave
// pictures of the window and the rule dialog in test-output/features/.
#pragma once

#include <cstdint>

#include "common/dialogs/dialogs.h"
#include "engine/features/kxreng_features.h"

namespace kxr {

// A line "---------" in a drop-down that cannot be chosen; its value is 300, so
// no bound value selects it.
void addComboSeparator(DlgItem* combo, const wchar_t* text = L"---------");

// A colour combo ("By level", "RGB", the table colours 0 to 255) with three
// RGB fields beside it.
struct ColourPicker {
    uint8_t swatches[256][3];
    uint8_t rgbSwatch[3];
    DlgItem* combo;
    DlgItem* redField;
    DlgItem* greenField;
    DlgItem* blueField;
    int32_t red, green, blue;
    int32_t value;  // -1 by level, -3 the RGB value, 0..255 a table colour
};

// Its fields are named for automation "<prefix>Color", "<prefix>Red", "<prefix>Green", "<prefix>Blue".
void addColourPicker(ColourPicker* picker, DialogRec* dialog, double x, double y, const wchar_t* label,
                     const ColourSpec& colour, const wchar_t* namePrefix = L"");
// The control for a colour number, at column 20 of the row, labelled "Color:".
void addColourPickerForNumber(ColourPicker* picker, DialogRec* dialog, double y, int32_t number,
                              const wchar_t* namePrefix = L"");
// Sets the control's value and RGB from a colour choice (ColourSpec) and refreshes it.
void setColourPicker(ColourPicker* picker, DialogRec* dialog, const ColourSpec& colour);
// A colour number as a colour choice: -1 by level (RGB 0), a number above 255
// the RGB mode, the RGB from the table (top byte 0) or from the number.
ColourSpec colourSpecOfNumber(int32_t number);
// Keeps the combo and the RGB fields consistent after one of them changed.
void colourPickerChanged(ColourPicker* picker, DialogRec* dialog, DlgItem* changed);
// Shows or hides the whole control, or enables it.
void showColourPicker(ColourPicker* picker, bool show);
void enableColourPicker(ColourPicker* picker, bool enable);

// Draws a text in a list cell of `width` pixels, cut at its end until it fits
// 10 pixels inside; the caller's text is left as it is. The last measurement
// (0 when measuring failed and nothing was drawn).
int drawFittedCellText(HDC dc, RECT* cursor, int width, const wchar_t* text, int textColour, int backColour);

// The one-line description of a rule shown in the rule list.
void ruleDescription(const DrwRak& rule, wchar_t* out, int capacity);

// The feature that the feature window's Add and Edit commands prepare.
FeaRak& workingFeature();
// Runs "Feature code" on the working feature: 1 confirmed (the feature then
// holds the edits, codes in upper case), 0 cancelled (untouched).
int editFeatureCode(void* owner);

// The message filter of the feature windows: Tab moves between the fields of
// the modeless window; other dialogs keep the usual behaviour.
int dialogTabFilter(DialogRec* dialog, DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kxr
