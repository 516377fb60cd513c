// The controls a dialog is built from (texts, rules, check boxes, buttons, edit
// fields, drop-down lists, the multi-line text of message boxes), reading and
// refreshing their bound variables, tab order, and the menu bar.
#include <cstring>
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "common/utils/numbers.h"
#include "common/utils/text_utils.h"
#include "geometry/numeric.h"

namespace {

// Turns dialog descriptions into system controls and moves values between those controls and the
// caller's variables. The control constructors go through createItem, which takes a table slot and
// creates the child window; they then add limits, labels, images or a subclass procedure as the
// type needs. DlgRefreshItem carries a variable to its control, while DlgReadItem and
// DlgReadChoice carry input back. Items keep pointers to the bound variables, so these must
// outlive the items. A list entry's 64-bit item data holds the value in the low 32 bits and this
// flag above them, which tells values from headings.
constexpr uint64_t kComboSelectable = uint64_t(1) << 32;

// A resource name of the application module: "#123" names resource number 123, as
// the resource functions of the system read it.
LPCWSTR resourceName(const wchar_t* name) {
    // At least one digit must follow "#". "#12" becomes resource number 12, while "#abc", plain
    // names and null pass through unchanged. The number has to fit 16 bits, as MAKEINTRESOURCEW
    // keeps no more.
    if (name && name[0] == L'#' && name[1] >= L'0' && name[1] <= L'9')
        return MAKEINTRESOURCEW(uintptr_t(std::wcstoul(name + 1, nullptr, 10)));
    return name;
}


struct Geometry {
    int x, y, w, h;
};

// Reserves an item, creates its window and fills the common fields; null (and no
// item) when the window cannot be created or the table cannot grow.
DlgItem* createItem(DialogRec* dialog, uint32_t type, uint32_t flags, double x, double y, double width, double height,
                    double yShiftPx, const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle,
                    void* boundVar, const wchar_t* fieldName) {
    if (!dialog || !dialog->window) return nullptr;
    // The shift is in pixels and is added after the row conversion, so margins do not depend on
    // the row the item stands in.
    int px = DlgColsToPixels(x), py = DlgRowsToPixels(y) + RoundInt(yShiftPx);
    int pw = DlgColsToPixels(width), ph = DlgRowsToPixels(height);
    DlgDefaultItemSize(&px, &py, &pw, &ph, dialog, type, flags);
    // The slot is taken before the window is created because its index becomes the control id,
    // passed in the menu argument as usual for child windows.
    const int index = DlgAddItemSlot(dialog);
    if (index < 0) return nullptr;
    DlgItem* item = DlgItemAt(dialog, index);
    item->control = CreateWindowExW(exStyle, className, text ? text : L"", WS_CHILD | style, px, py, pw, ph,
                                    dialog->window, reinterpret_cast<HMENU>(intptr_t(index)), DlgInstance, nullptr);
    if (!item->control) {
        // The failed item is the last one in the table, so lowering the count gives its slot back.
        --dialog->itemCount;
        return nullptr;
    }
    item->itemType = type;
    item->itemFlags = flags;
    item->xCells = x;
    item->yRows = y;
    item->widthCells = width;
    item->heightRows = height;
    // The stored pixels are those left by DlgDefaultItemSize, the same ones the window was created
    // with; a caller that moves the control later must update both.
    item->xPx = px;
    item->yPx = py;
    item->widthPx = pw;
    item->heightPx = ph;
    item->boundVar = boundVar;
    if (fieldName) StrCopyN(item->fieldName, 79, fieldName);
    SendMessageW(item->control, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontNormal), 0);
    return item;
}

// The window procedure receives the item's address, so the item must stay at that address while
// the control lives. DlgItemDestroyWindows removes the subclass by the same procedure and id 1.
void subclassField(DlgItem* item) { SetWindowSubclass(item->control, DlgFieldProc, 1, reinterpret_cast<DWORD_PTR>(item)); }

void addLabels(DialogRec* dialog, DlgItem* item, const wchar_t* leftLabel, const wchar_t* unitLabel) {
    const int index = dialog->itemCount - 1;
    // Ids 10001 + index and 20001 + index: the item is already counted.
    (void)index;
    // Both labels sit DlgRowMargin below the top of the item's row; the left one
    // ends 4 pixels left of x.
    const int rowTop = DlgRowsToPixels(item->yRows);
    const int x = DlgColsToPixels(item->xCells);
    item->labelWnd = DlgCreateLeftLabel(dialog, x, rowTop, leftLabel);
    // The unit label is placed from the pixel position and width, so these must be final before
    // the call. The left label uses the cell position and is not affected by a display field's
    // inset.
    item->unitWnd = DlgCreateUnitLabel(dialog, item->xPx, rowTop, item->widthPx, unitLabel);
}

// The hook needs both a dialog that has one and an item flagged for notification.
void changeHook(DialogRec* dialog, DlgItem* item) {
    if (dialog && dialog->onChange && (item->itemFlags & DlgItemFlagNotify)) dialog->onChange(dialog, item);
}

// IsWindowVisible also looks at the parents, so while the dialog itself is hidden none of its
// items counts as a tab stop.
bool tabStop(const DlgItem* item) {
    return item->control && IsWindowEnabled(item->control) && IsWindowVisible(item->control) &&
           (GetWindowLongPtrW(item->control, GWL_STYLE) & WS_TABSTOP);
}

// Finds the item by address. A null dialog or an item of another dialog gives -1.
int indexOf(DialogRec* dialog, const DlgItem* item) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i)
        if (DlgItemAt(dialog, i) == item) return i;
    return -1;
}

// Shared start of the string and number fields. The display flag gives a plain STATIC with no tab
// stop and no subclass, otherwise an EDIT is made. A null variable is refused here, which lets the
// callers read *variable once they have an item.
DlgItem* addEditField(DialogRec* dialog, uint32_t type, double x, double y, double width, void* variable,
                      uint32_t flags, const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName,
                      const wchar_t* initialText) {
    if (!variable) return nullptr;
    const bool display = (flags & DlgItemFlagDisplay) != 0;
    DlgItem* item = display ? createItem(dialog, type, flags, x, y, width, 0, DlgRowMargin, L"STATIC", initialText,
                                         WS_VISIBLE | SS_NOPREFIX, 0, variable, fieldName)
                            : createItem(dialog, type, flags, x, y, width, 0, DlgInnerMargin, L"EDIT", initialText,
                                         WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, 0, variable, fieldName);
    if (!item) return nullptr;
    if (display) {
        // The read-only text stands 3 pixels inside the field's place on each side.
        item->xPx += 3;
        item->widthPx -= 6;
        item->heightPx = type == DlgItemString ? DlgTextHeight : DlgTextHeight + 4;
        // The window was created at the full size, so the inset must be applied to it as well. A
        // field at 100 with width 80 ends up at 103 with width 74.
        MoveWindow(item->control, item->xPx, item->yPx, item->widthPx, item->heightPx, FALSE);
    } else {
        subclassField(item);
    }
    // Comes after the inset, since the unit label is placed from widthPx: in the example above the
    // field's right edge is then 177, not 180.
    addLabels(dialog, item, leftLabel, unitLabel);
    return item;
}

}  // namespace

// A range test on the type numbers: the edit types must stay together between DlgItemString and
// DlgItemDouble, and a type inserted among them would count as an edit field.
int DlgIsEditField(uint32_t t) { return t >= DlgItemString && t <= DlgItemDouble ? 1 : 0; }

// A width under 0.5 asks for a width fitted to the text. The text pointer itself becomes the bound
// variable, so the caller's string must stay valid: DlgRefreshItem reads it again.
DlgItem* DlgAddText(DialogRec* dialog, double x, double y, double width, const wchar_t* text, uint32_t flags,
                    int textColor, int backColor) {
    if (!dialog || !text) return nullptr;
    // Bit 1 wins over bit 2 when both are set. The style lacks WS_VISIBLE, so the text stays
    // hidden until it is shown explicitly.
    const DWORD align = (flags & 1) ? SS_RIGHT : (flags & 2) ? SS_CENTER : SS_LEFT;
    DlgItem* item = createItem(dialog, DlgItemText, flags, x, y, width < 0.5 ? 1 : width, 0, 0.1 * DlgRowHeight,
                               L"STATIC", text, align, 0, const_cast<wchar_t*>(text), nullptr);
    if (!item) return nullptr;
    item->textColor = textColor;
    item->backColor = backColor;
    StrCopyN(item->textBuf, 799, text);
    if (flags & 4) SendMessageW(item->control, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontBold), 0);
    if (width < 0.5) {
        // The item was created one cell wide as a placeholder. The measurement is told about the
        // bold font, because bold text is wider and would be cut at the normal width.
        item->widthPx = DlgTextWidth(dialog->window, text, (flags & 4) ? 1 : 0);
        SetWindowPos(item->control, nullptr, 0, 0, item->widthPx, item->heightPx, SWP_NOMOVE | SWP_NOZORDER);
    }
    return item;
}

DlgItem* DlgAddFrame(DialogRec* dialog, double x, double y, double width) {
    return createItem(dialog, DlgItemFrame, 0, x, y, width, 0, 0, L"STATIC", L"", SS_BLACKRECT, 0, nullptr, nullptr);
}

DlgItem* DlgAddCheckNamed(DialogRec* dialog, double x, double y, double width, int* variable, uint32_t flags,
                          const wchar_t* caption, const wchar_t* fieldName) {
    if (!variable) return nullptr;
    // BS_NOTIFY makes the button report focus changes to its parent; without it only clicks
    // arrive. Flag 1 gives a check box that looks like a push button and stays down.
    const DWORD style = WS_VISIBLE | WS_TABSTOP | BS_NOTIFY | BS_AUTOCHECKBOX | ((flags & 1) ? BS_PUSHLIKE : 0);
    DlgItem* item = createItem(dialog, DlgItemCheck, flags, x, y, width, 0, DlgRowMargin, L"BUTTON", caption, style, 0,
                               variable, fieldName);
    if (!item) return nullptr;
    item->lastInt = *variable;
    subclassField(item);
    // The control starts unchecked, so the variable's state is put into it here.
    DlgRefreshItem(item);
    return item;
}

DlgItem* DlgAddCheck(DialogRec* dialog, double x, double y, double width, int* variable, uint32_t flags,
                     const wchar_t* caption) {
    // The form without a name passes null, and createItem then stores no field name.
    return DlgAddCheckNamed(dialog, x, y, width, variable, flags, caption, nullptr);
}

// A null action is refused. With flag 4 or 8 the caption is not shown but names the picture to
// load.
DlgItem* DlgAddButtonNamed(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                           const wchar_t* caption, const wchar_t* tooltip, uint32_t flags, const wchar_t* fieldName) {
    if (!action) return nullptr;
    // DlgDefaultButton uses the same test to find the button again, so the two conditions must
    // change together.
    const bool isDefault = action == DlgResultOk || (flags & 1);
    DWORD style = WS_TABSTOP | BS_CENTER | BS_VCENTER | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // Flag 0x10 replaces the whole style, including a default-button look chosen above. Flag 0x20
    // marks the first button of a radio group, which is how the system knows which buttons to
    // release.
    if (flags & 0x10) style = WS_TABSTOP | BS_CENTER | BS_VCENTER | BS_AUTORADIOBUTTON | BS_PUSHLIKE |
                              ((flags & 0x20) ? WS_GROUP : 0);
    const bool picture = (flags & (4 | 8)) != 0;  // the caption names a bitmap or icon resource
    if (flags & 4) style |= BS_BITMAP;
    if (flags & 8) style |= BS_ICON;
    DlgItem* item = createItem(dialog, DlgItemButton, flags, x, y, width, height <= 0 ? 0 : height, 0, L"BUTTON",
                               picture ? L"" : caption, style, 0, nullptr, fieldName);
    if (!item) return nullptr;
    item->action = action;
    // If both picture flags are set, the bitmap is the one loaded. A picture that cannot be loaded
    // leaves a blank button, and the item is still returned.
    if (flags & 4) {
        // The control does not take over the bitmap. The item owns it, and DlgItemDestroyWindows
        // deletes it.
        item->bitmap = LoadBitmapW(DlgInstance, resourceName(caption));
        if (item->bitmap) SendMessageW(item->control, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(item->bitmap));
    } else if (flags & 8) {
        // The icon is loaded at a size worked out from the final pixel size, which createItem has
        // already stored.
        const int side = DlgIconSize(item->widthPx, item->heightPx);
        item->icon = static_cast<HICON>(LoadImageW(DlgInstance, resourceName(caption), IMAGE_ICON, side, side, 0));
        if (item->icon) SendMessageW(item->control, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(item->icon));
    }
    subclassField(item);
    if (tooltip) DlgAddTooltip(dialog, item, tooltip);
    return item;
}

DlgItem* DlgAddButton(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                      const wchar_t* caption, const wchar_t* tooltip, uint32_t flags) {
    return DlgAddButtonNamed(dialog, x, y, width, height, action, caption, tooltip, flags, nullptr);
}

DlgItem* DlgAddStringFieldNamed(DialogRec* dialog, double x, double y, double width, wchar_t* buffer, int maxLength,
                                uint32_t flags, const wchar_t* leftLabel, const wchar_t* unitLabel,
                                const wchar_t* fieldName) {
    // The buffer serves both as the bound variable and as the first text, so no refresh is needed
    // afterwards.
    DlgItem* item = addEditField(dialog, DlgItemString, x, y, width, buffer, flags, leftLabel, unitLabel, fieldName,
                                 buffer);
    if (!item) return nullptr;
    // DlgReadItem reads into 4000 characters including the terminator, so 3999 is the longest text
    // it can take back.
    item->maxLength = maxLength > 3999 ? 3999 : maxLength;
    StrCopyN(item->textBuf, 799, buffer);
    // This limits what the user can type or paste; text set by the program is not cut by it.
    SendMessageW(item->control, EM_LIMITTEXT, WPARAM(item->maxLength), 0);
    return item;
}

DlgItem* DlgAddStringField(DialogRec* dialog, double x, double y, double width, wchar_t* buffer, int maxLength,
                           uint32_t flags, const wchar_t* leftLabel, const wchar_t* unitLabel) {
    return DlgAddStringFieldNamed(dialog, x, y, width, buffer, maxLength, flags, leftLabel, unitLabel, nullptr);
}

DlgItem* DlgAddIntFieldNamed(DialogRec* dialog, double x, double y, double width, int32_t* variable,
                             const int32_t* minimum, const int32_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                             const wchar_t* unitLabel, const wchar_t* fieldName) {
    DlgItem* item =
        addEditField(dialog, DlgItemInt, x, y, width, variable, flags, leftLabel, unitLabel, fieldName, nullptr);
    if (!item) return nullptr;
    item->lastInt = *variable;
    // The limits are copied, so a later change to the caller's minimum or maximum does not reach
    // the field.
    if (minimum) item->hasMin = 1, item->minInt = *minimum;
    if (maximum) item->hasMax = 1, item->maxInt = *maximum;
    DlgRefreshItem(item);
    return item;
}

DlgItem* DlgAddIntField(DialogRec* dialog, double x, double y, double width, int32_t* variable,
                        const int32_t* minimum, const int32_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                        const wchar_t* unitLabel) {
    return DlgAddIntFieldNamed(dialog, x, y, width, variable, minimum, maximum, flags, leftLabel, unitLabel, nullptr);
}

DlgItem* DlgAddDoubleFieldNamed(DialogRec* dialog, double x, double y, double width, double* variable, int decimals,
                                const double* minimum, const double* maximum, uint32_t flags,
                                const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName) {
    DlgItem* item =
        addEditField(dialog, DlgItemDouble, x, y, width, variable, flags, leftLabel, unitLabel, fieldName, nullptr);
    if (!item) return nullptr;
    // The decimals have to be stored before the refresh below, which formats the text from the
    // item.
    item->decimals = decimals;
    item->lastDouble = *variable;
    if (minimum) item->hasMin = 1, item->minDouble = *minimum;
    if (maximum) item->hasMax = 1, item->maxDouble = *maximum;
    DlgRefreshItem(item);
    return item;
}

DlgItem* DlgAddComboNamed(DialogRec* dialog, double x, double y, double width, int32_t* variable, uint32_t flags,
                          const wchar_t* leftLabel, const wchar_t* fieldName) {
    if (!variable) return nullptr;
    // The list is drawn by the program, but CBS_HASSTRINGS makes the control keep the texts.
    // Without CBS_SORT entries stay in the order they were added, which stepping through them
    // relies on.
    const DWORD style =
        WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP;
    DlgItem* item = createItem(dialog, DlgItemCombo, flags, x, y, width, 0, DlgInnerMargin, L"COMBOBOX", nullptr,
                               style, 0, variable, fieldName);
    if (!item) return nullptr;
    item->lastInt = *variable;
    subclassField(item);
    addLabels(dialog, item, leftLabel, nullptr);
    // No refresh here: the list is still empty, and DlgComboAddItem selects the entry once the one
    // with the variable's value is added.
    return item;
}

// Read-only text with no bound variable, no subclass and no tab stop.
DlgItem* DlgAddMultiLineEdit(DialogRec* dialog, double x, double y, double width, double height, const wchar_t* text) {
    return createItem(dialog, DlgItemMultiLine, 0, x, y, width, height, DlgInnerMargin, L"EDIT", text,
                      WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, nullptr, nullptr);
}

// ---- drop-down lists ---------------------------------------------------------------------

int DlgComboAddItem(DlgItem* combo, int value, const wchar_t* text) {
    if (!combo || !combo->control) return 0;
    const LRESULT index = SendMessageW(combo->control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : L""));
    // The control's errors, for failure and for lack of space, are both negative.
    if (index < 0) return 0;
    // Value 5 is stored as 0x100000005 and -1 as 0x1FFFFFFFF. The step through uint32_t stops a
    // negative value from spreading its sign over the upper half.
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index),
                 LPARAM(kComboSelectable | uint64_t(uint32_t(value))));
    // Selects the new entry if it is the current value, so filling the list is enough to show the
    // right choice.
    if (combo->boundVar && *static_cast<int32_t*>(combo->boundVar) == value) DlgComboRefresh(combo);
    return 1;
}

int DlgComboAddHeading(DlgItem* combo, const wchar_t* text) {
    if (!combo || !combo->control) return 0;
    const LRESULT index = SendMessageW(combo->control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : L""));
    if (index < 0) return 0;
    // Data 0 lacks the selectable flag, and that alone makes the entry a heading.
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index), 0);
    return 1;
}

int DlgComboFindValue(DlgItem* item, int value) {
    if (!item || !item->control) return -1;
    const int count = int(SendMessageW(item->control, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const uint64_t data = uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(i), 0));
        // The cast drops the flag and brings the sign back, so 0x1FFFFFFFF compares as -1. Of
        // several entries with the same value the first is returned.
        if (int32_t(uint32_t(data)) == value) return i;
    }
    return -1;
}

int DlgComboSelectable(DlgItem* item) {
    if (!item || !item->control) return 0;
    const LRESULT index = SendMessageW(item->control, CB_GETCURSEL, 0, 0);
    // No selection counts as not selectable.
    if (index < 0) return 0;
    return (uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(index), 0)) & kComboSelectable) ? 1 : 0;
}

void DlgComboRefresh(DlgItem* combo) {
    if (!combo || !combo->control || !combo->boundVar) return;
    const int value = *static_cast<int32_t*>(combo->boundVar);
    combo->lastInt = value;
    // A value that is not in the list gives -1, which clears the selection. Setting it this way
    // sends no selection-change message, so no change handler runs because of it.
    SendMessageW(combo->control, CB_SETCURSEL, WPARAM(DlgComboFindValue(combo, value)), 0);
}

// Moves the choice by n entries, then further the same way past headings, and writes the new value
// to the variable. The result is 1 only if the choice changed.
int DlgComboStep(DlgItem* item, int n) {
    if (!item || !item->control || n == 0 || !item->boundVar) return 0;
    const int count = int(SendMessageW(item->control, CB_GETCOUNT, 0, 0));
    if (count <= 0) return 0;
    const int current = int(SendMessageW(item->control, CB_GETCURSEL, 0, 0));
    int start = current >= 0 ? current + n : n;
    if (start < 0) start = 0;
    // A jump past an end stops at that end: in 5 entries, index 1 with n = 10 starts at 4. If
    // entry 4 is a heading, the search runs off the list and nothing changes.
    if (start > count - 1) start = count - 1;
    for (int i = start; i >= 0 && i < count; i += n > 0 ? 1 : -1) {
        const uint64_t data = uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(i), 0));
        if (!(data & kComboSelectable)) continue;
        // At the last entry a step down is clamped back to the current one, which is reported as
        // no change.
        if (i == current) return 0;
        *static_cast<int32_t*>(item->boundVar) = int32_t(uint32_t(data));
        DlgComboRefresh(item);
        return 1;
    }
    return 0;
}

// Called with the index chosen before, for when the user lands on a heading. From index 2 onto a
// heading at 3 it tries 4, 5 and so on. The bound variable cannot be null for items made by
// DlgAddComboNamed.
int DlgComboSkip(DlgItem* combo, int previousIndex) {
    if (!combo || !combo->control) return 0;
    const int chosen = int(SendMessageW(combo->control, CB_GETCURSEL, 0, 0));
    // Move on from the unselectable entry in the direction the user moved.
    const int step = chosen < previousIndex ? -1 : 1;
    const int count = int(SendMessageW(combo->control, CB_GETCOUNT, 0, 0));
    for (int i = chosen + step; i >= 0 && i < count; i += step) {
        const uint64_t data = uint64_t(SendMessageW(combo->control, CB_GETITEMDATA, WPARAM(i), 0));
        if (data & kComboSelectable) {
            *static_cast<int32_t*>(combo->boundVar) = int32_t(uint32_t(data));
            break;
        }
    }
    // If no selectable entry lies that way, the variable was not written, and this puts the
    // selection back on its old value.
    DlgComboRefresh(combo);
    return 1;
}

// ---- reading and refreshing ------------------------------------------------------------------

int DlgRefreshItem(DlgItem* item) {
    if (!item || !item->control) return 0;
    void* var = item->boundVar;
    switch (item->itemType) {
    case DlgItemText:
        // An unbound text keeps what it shows. The erase on repaint removes the remains of a
        // longer old text.
        if (var) {
            SetWindowTextW(item->control, static_cast<const wchar_t*>(var));
            InvalidateRect(item->control, nullptr, TRUE);
        }
        return 1;
    case DlgItemCheck:
        if (!var) return 0;
        // Any nonzero value shows as checked.
        SendMessageW(item->control, BM_SETCHECK, *static_cast<const int32_t*>(var) ? BST_CHECKED : BST_UNCHECKED, 0);
        return 1;
    case DlgItemCombo:
        DlgComboRefresh(item);
        return 1;
    case DlgItemTrackbar:
        // The slider moves, yet the result is 0, so DlgRefreshVar does not report it.
        if (var) SendMessageW(item->control, TBM_SETPOS, TRUE, *static_cast<const int32_t*>(var));
        return 0;
    case DlgItemList:
        // Flag 2 is the multiple selection of DlgAddList, for which one row number cannot describe
        // the state. The row variable is 64 bits wide, unlike those of the other choices.
        if (!var || (item->itemFlags & 2)) return 0;
        DlgListScrollTo(item, int(*static_cast<const int64_t*>(var)));
        DlgListSelect(item, int(*static_cast<const int64_t*>(var)));
        return 1;
    case DlgItemColor:
        DlgRepaintItem(item);
        return 0;
    case DlgItemString:
        if (!var) return 0;
        SetWindowTextW(item->control, static_cast<const wchar_t*>(var));
        return 1;
    default: {
        // The number fields arrive here; types with no value text end with 0.
        if (!DlgIsEditField(item->itemType) || !var) return 0;
        wchar_t text[400];
        if (!DlgValueText(text, item)) return 0;
        SetWindowTextW(item->control, text);
        return 1;
    }
    }
}

// Several items may be bound to one variable, so the search goes on after a match. The result is 1
// if at least one refresh reported success.
int DlgRefreshVar(DialogRec* dialog, const void* variable) {
    int done = 0;
    for (int i = 0; dialog && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->boundVar == variable && item->control) done |= DlgRefreshItem(item);
    }
    return done;
}

// Takes the text of an edit field into its variable. The result 1 means the field was read, not
// that it changed; display fields are never read back.
int DlgReadItem(DialogRec* dialog, DlgItem* item) {
    if (!item || !item->control || !item->boundVar || !DlgIsEditField(item->itemType)) return 0;
    if (item->itemFlags & DlgItemFlagDisplay) return 0;
    wchar_t text[4000];
    GetWindowTextW(item->control, text, 4000);
    void* var = item->boundVar;
    bool differed;
    if (item->itemType == DlgItemString) {
        // Cuts the text first, so the comparison sees what would really be stored. The bounds keep
        // the terminator inside the local buffer.
        if (item->maxLength >= 0 && item->maxLength < 4000) text[item->maxLength] = 0;
        differed = std::wcscmp(static_cast<wchar_t*>(var), text) != 0;
        if (differed) StrCopyN(static_cast<wchar_t*>(var), item->maxLength, text);
    } else {
        // A text other than the canonical one is parsed; a value outside the
        // limits keeps the old one. Either way the field shows the canonical text.
        wchar_t canonical[400];
        DlgValueText(canonical, item);
        // Comparing with the shown form protects hidden digits: a double of 2.756 shown as 2.76
        // with 2 decimals keeps 2.756 if the user leaves the text alone, as nothing is parsed.
        differed = std::wcscmp(canonical, text) != 0;
        if (differed) DlgParseValue(item, text, 1);
        DlgRefreshItem(item);
    }
    // Runs last, so the hook sees the final variable and text. It follows the text, not the value:
    // "2.5" typed over "2.50" also calls it.
    if (differed) changeHook(dialog, item);
    return 1;
}

int DlgReadChoice(DialogRec*, DlgItem* item) {
    if (!item || !item->control) return 0;
    if (item->itemType == DlgItemCombo) {
        // An unselectable entry never becomes the value.
        if (!DlgComboSelectable(item)) return 1;
        DlgComboRead(item);
        return 1;
    }
    if (item->itemType == DlgItemList) {
        DlgListReadCursor(item);
        return 1;
    }
    return 0;
}

// ---- item look-ups and tab order ---------------------------------------------------------------

DlgItem* DlgFindWindow(DialogRec* dialog, HWND control) {
    for (int i = 0; dialog && control && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        // Only the main control is compared, so the window of a label finds no item.
        if (item->control == control) return item;
    }
    return nullptr;
}

// Returns the first match in table order, which is the order of creation, when several buttons
// qualify.
DlgItem* DlgDefaultButton(DialogRec* dialog) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->itemType == DlgItemButton && item->control && (item->action == DlgResultOk || (item->itemFlags & 1)))
            return item;
    }
    return nullptr;
}

// Tab order is the order of the item table, so the order of the constructor calls decides it.
int DlgFirstTabItem(DialogRec* dialog) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i)
        if (tabStop(DlgItemAt(dialog, i))) return i;
    return -1;
}

int DlgNextTabItem(DialogRec* dialog, DlgItem* item) {
    const int from = indexOf(dialog, item);
    if (from < 0) return -1;
    // Starts behind the item and wraps round: with 5 items, from 3 it tries 4, 0, 1 and 2. The
    // item itself is not tried, so a lone tab stop gives -1.
    for (int k = 1; k < dialog->itemCount; ++k) {
        const int i = (from + k) % dialog->itemCount;
        if (tabStop(DlgItemAt(dialog, i))) return i;
    }
    return -1;
}

int DlgHasOneTabItem(DialogRec* dialog) {
    int n = 0;
    for (int i = 0; dialog && i < dialog->itemCount; ++i) n += tabStop(DlgItemAt(dialog, i)) ? 1 : 0;
    // A dialog with no tab stop at all also answers 1.
    return n <= 1 ? 1 : 0;
}

// The dialog remembers one caret, together with the variable it belonged to; asking for another
// variable gives -1.
int DlgGetCaret(DialogRec* dialog, const void* variable) {
    if (!dialog || !variable || dialog->lastCaretVar != variable) return -1;
    return dialog->lastCaret;
}

void DlgItemDestroyWindows(DlgItem* item) {
    if (!item) return;
    HWND windows[3] = {item->control, item->labelWnd, item->unitWnd};
    // The handles are cleared before anything is destroyed, so code reached by messages during
    // destruction finds an item without a control and returns early. A second call has nothing
    // left to do.
    item->control = item->labelWnd = item->unitWnd = nullptr;
    // The window may outlive the item table (a dialog window being destroyed
    // destroys its children after the table is freed): it forgets the item first.
    if (HWND control = windows[0]) {
        // Edit fields use one procedure and trackbars the other. Removing one that was not
        // installed simply fails, so the type need not be checked.
        RemoveWindowSubclass(control, DlgFieldProc, 1);
        RemoveWindowSubclass(control, DlgKeyProc, 1);
        if (item->itemType == DlgItemRowBox || item->itemType == DlgItemTable) DlgBoxOnDestroy(item);
        if (item->itemType == DlgItemCustom || item->itemType == DlgItemRowBox || item->itemType == DlgItemTable)
            SetWindowLongPtrW(control, 0, 0);
    }
    for (HWND w : windows)
        if (w) DestroyWindow(w);
    // The pictures are released after the windows that display them are gone.
    if (HBITMAP bitmap = item->bitmap) {
        item->bitmap = nullptr;
        DeleteObject(bitmap);
    }
    if (HICON icon = item->icon) {
        item->icon = nullptr;
        DestroyIcon(icon);
    }
}

int DlgGetLabel(wchar_t* text, int size, DlgItem* item) {
    if (!text || size <= 0) return 0;
    // Emptied first, so the caller holds a valid string even when the result is 0.
    text[0] = 0;
    if (!item) return 0;
    // A check box carries its caption itself; other items have it in the separate left label.
    HWND source = item->itemType == DlgItemCheck ? item->control : item->labelWnd;
    if (!source) return 0;
    GetWindowTextW(source, text, size);
    return 1;
}

// ---- menus -------------------------------------------------------------------------------------

int DlgMenuCreate(DialogRec* dialog) {
    if (!dialog) return 0;
    dialog->menu = CreateMenu();
    return dialog->menu ? 1 : 0;
}

void DlgMenuAttach(DialogRec* dialog) {
    if (dialog && dialog->menu && dialog->window) SetMenu(dialog->window, dialog->menu);
}

void DlgMenuDestroy(DialogRec* dialog) {
    if (!dialog || !dialog->menu) return;
    DlgFreeMenuEntries(dialog);
    HMENU menu = dialog->menu;
    dialog->menu = nullptr;
    // A window destroys its attached menu along with itself. Detaching it first leaves DestroyMenu
    // as the only one to free it.
    if (dialog->window && GetMenu(dialog->window) == menu) SetMenu(dialog->window, nullptr);
    // This also destroys the popups that were appended to the bar.
    DestroyMenu(menu);
}

namespace {

DlgMenuEntry* newEntry(DialogRec* dialog, uint32_t kind, HMENU menu, const wchar_t* text, const wchar_t* name,
                       DlgAction action) {
    const int index = DlgAddMenuSlot(dialog);
    if (index < 0) return nullptr;
    DlgMenuEntry* entry = DlgMenuEntryAt(dialog, index);
    entry->entryKind = kind;
    entry->commandId = uint32_t(dialog->nextMenuId);
    // For a popup entry this is the popup's own handle, for a command or separator the popup that
    // contains it. DlgMenuEntryOfPopup depends on the difference.
    entry->entryMenu = menu;
    if (text) StrCopyN(entry->entryText, 79, text);
    if (name) StrCopyN(entry->entryName, 79, name);
    entry->entryAction = action;
    return entry;
}

}  // namespace

DlgMenuEntry* DlgMenuAddPopup(DialogRec* dialog, const wchar_t* text) {
    if (!dialog || !dialog->menu) return nullptr;
    HMENU popup = CreatePopupMenu();
    if (!popup) return nullptr;
    DlgMenuEntry* entry = newEntry(dialog, 0, popup, text, nullptr, nullptr);
    if (!entry) {
        // The popup is not yet part of the bar, so nothing else would destroy it.
        DestroyMenu(popup);
        return nullptr;
    }
    AppendMenuW(dialog->menu, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text ? text : L"");
    return entry;
}

DlgMenuEntry* DlgMenuAddCommandNamed(DialogRec* dialog, DlgMenuEntry* popup, DlgAction action, const wchar_t* text,
                                     const wchar_t* fieldName) {
    if (!dialog || !dialog->menu || !popup || !popup->entryMenu) return nullptr;
    HMENU menu = popup->entryMenu;
    DlgMenuEntry* entry = newEntry(dialog, 1, menu, text, fieldName, action);
    if (!entry) return nullptr;
    // The entry's id goes into the menu, so DlgMenuFindId can lead from a chosen command back to
    // its entry and action.
    AppendMenuW(menu, MF_STRING, entry->commandId, text ? text : L"");
    return entry;
}

DlgMenuEntry* DlgMenuAddCommand(DialogRec* dialog, DlgMenuEntry* popup, DlgAction action, const wchar_t* text) {
    return DlgMenuAddCommandNamed(dialog, popup, action, text, nullptr);
}

DlgMenuEntry* DlgMenuAddSeparator(DialogRec* dialog, DlgMenuEntry* popup) {
    if (!dialog || !dialog->menu || !popup || !popup->entryMenu) return nullptr;
    HMENU menu = popup->entryMenu;
    // A separator uses a table slot too, although it stands in the menu with id 0. The caller gets
    // the popup back, not the new entry.
    if (!newEntry(dialog, 1, menu, nullptr, nullptr, nullptr)) return nullptr;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    return popup;
}

DlgMenuEntry* DlgMenuFindId(DialogRec* dialog, int id) {
    for (int i = 0; dialog && i < dialog->menuEntryCount; ++i) {
        DlgMenuEntry* entry = DlgMenuEntryAt(dialog, i);
        if (int(entry->commandId) == id) return entry;
    }
    return nullptr;
}

DlgMenuEntry* DlgMenuEntryOfPopup(DialogRec* dialog, HMENU menu) {
    for (int i = 0; dialog && menu && i < dialog->menuEntryCount; ++i) {
        DlgMenuEntry* entry = DlgMenuEntryAt(dialog, i);
        // Without the test of the kind, a command could be returned for its popup, because it
        // stores the same menu handle.
        if ((entry->entryKind == 0 || entry->entryKind == 3) && entry->entryMenu == menu) return entry;
    }
    return nullptr;
}

// ---- the remaining constructors ------------------------------------------------------------

namespace {

// A missing limit leaves its flag and value untouched. One type T covers input and storage, so a
// limit cannot be narrowed silently on the way.
template <typename T>
void copyLimits(const T* minimum, const T* maximum, uint32_t* hasMin, uint32_t* hasMax, T* minOut, T* maxOut) {
    if (minimum) *hasMin = 1, *minOut = *minimum;
    if (maximum) *hasMax = 1, *maxOut = *maximum;
}

}  // namespace

DlgItem* DlgAddRect(DialogRec* dialog, double x, double y, double height) {
    return createItem(dialog, DlgItemRect, 0, x, y, 0, height, 0, L"STATIC", L"", SS_BLACKRECT, 0, nullptr, nullptr);
}

DlgItem* DlgAddColorNamed(DialogRec* dialog, double x, double y, double width, uint8_t* color, uint32_t flags,
                          const wchar_t* leftLabel, const wchar_t* fieldName) {
    if (!color) return nullptr;
    // The button is drawn by the program and is left without tab stop and subclass. The variable
    // is three bytes, as the copy below shows.
    DlgItem* item = createItem(dialog, DlgItemColor, flags, x, y, width, 0, DlgInnerMargin, L"BUTTON", L"",
                               WS_VISIBLE | BS_OWNERDRAW, 0, color, fieldName);
    if (!item) return nullptr;
    std::memcpy(item->lastColor, color, 3);
    addLabels(dialog, item, leftLabel, nullptr);
    return item;
}

DlgItem* DlgAddColor(DialogRec* dialog, double x, double y, double width, uint8_t* color, uint32_t flags,
                     const wchar_t* leftLabel) {
    return DlgAddColorNamed(dialog, x, y, width, color, flags, leftLabel, nullptr);
}

// The value is unsigned but its limits are signed 32-bit numbers, so no limit above 2147483647 can
// be given.
DlgItem* DlgAddUIntFieldNamed(DialogRec* dialog, double x, double y, double width, uint32_t* variable,
                              const int32_t* minimum, const int32_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                              const wchar_t* unitLabel, const wchar_t* fieldName) {
    DlgItem* item =
        addEditField(dialog, DlgItemUInt, x, y, width, variable, flags, leftLabel, unitLabel, fieldName, nullptr);
    if (!item) return nullptr;
    item->lastInt = *variable;
    copyLimits(minimum, maximum, &item->hasMin, &item->hasMax, &item->minInt, &item->maxInt);
    DlgRefreshItem(item);
    return item;
}

DlgItem* DlgAddUIntField(DialogRec* dialog, double x, double y, double width, uint32_t* variable,
                         const int32_t* minimum, const int32_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                         const wchar_t* unitLabel) {
    return DlgAddUIntFieldNamed(dialog, x, y, width, variable, minimum, maximum, flags, leftLabel, unitLabel, nullptr);
}

DlgItem* DlgAddInt64FieldNamed(DialogRec* dialog, double x, double y, double width, int64_t* variable,
                               const int64_t* minimum, const int64_t* maximum, uint32_t flags,
                               const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName) {
    DlgItem* item =
        addEditField(dialog, DlgItemInt64, x, y, width, variable, flags, leftLabel, unitLabel, fieldName, nullptr);
    if (!item) return nullptr;
    item->lastInt = *variable;
    // 64-bit fields have their own pair of limits; the minInt and maxInt of the smaller types are
    // not set.
    copyLimits(minimum, maximum, &item->hasMin, &item->hasMax, &item->minInt64, &item->maxInt64);
    DlgRefreshItem(item);
    return item;
}

DlgItem* DlgAddInt64Field(DialogRec* dialog, double x, double y, double width, int64_t* variable,
                          const int64_t* minimum, const int64_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                          const wchar_t* unitLabel) {
    return DlgAddInt64FieldNamed(dialog, x, y, width, variable, minimum, maximum, flags, leftLabel, unitLabel,
                                 nullptr);
}

DlgItem* DlgAddDoubleField(DialogRec* dialog, double x, double y, double width, double* variable, int decimals,
                           const double* minimum, const double* maximum, uint32_t flags, const wchar_t* leftLabel,
                           const wchar_t* unitLabel) {
    return DlgAddDoubleFieldNamed(dialog, x, y, width, variable, decimals, minimum, maximum, flags, leftLabel,
                                  unitLabel, nullptr);
}

DlgItem* DlgAddCombo(DialogRec* dialog, double x, double y, double width, int32_t* variable, uint32_t flags,
                     const wchar_t* leftLabel) {
    return DlgAddComboNamed(dialog, x, y, width, variable, flags, leftLabel, nullptr);
}

DlgItem* DlgAddList(DialogRec* dialog, double x, double y, double width, double height, int64_t* rowVariable,
                    int rowCount, uint32_t flags, DlgRowPainter painter) {
    // Flag 1 makes a list without selection, flag 2 one with multiple selection.
    // LBS_DISABLENOSCROLL keeps the scroll bar in place, greyed, when the rows fit.
    const DWORD style = LBS_OWNERDRAWFIXED | LBS_NOTIFY | LBS_DISABLENOSCROLL | WS_VSCROLL | WS_BORDER |
                        WS_TABSTOP | ((flags & 1) ? LBS_NOSEL : 0) |
                        ((flags & 2) ? (LBS_EXTENDEDSEL | LBS_MULTIPLESEL) : 0);
    DlgItem* item = createItem(dialog, DlgItemList, flags, x, y, width, height, 0, L"LISTBOX", nullptr, style,
                               WS_EX_CLIENTEDGE, rowVariable, nullptr);
    if (!item) return nullptr;
    // Set before the rows are added, so that a request to draw one finds its painter.
    item->rowPainter = painter;
    // The row variable may be null here, unlike the variables of the edit fields and combos.
    if (rowVariable) item->lastInt = *rowVariable;
    DlgListSetCount(item, rowCount, 0);
    subclassField(item);
    return item;
}

DlgItem* DlgAddTrackbarNamed(DialogRec* dialog, double x, double y, double width, int32_t* variable, int minimum,
                             int maximum, int pageSize, uint32_t flags, const wchar_t* fieldName) {
    if (!variable) return nullptr;
    DlgItem* item = createItem(dialog, DlgItemTrackbar, flags, x, y, width, 0, DlgInnerMargin, L"msctls_trackbar32",
                               nullptr, WS_VISIBLE | WS_TABSTOP, 0, variable, fieldName);
    if (!item) return nullptr;
    item->lastInt = *variable;
    item->hasMin = item->hasMax = 1;
    item->minInt = minimum;
    item->maxInt = maximum;
    // The range must come before the position, which the control clamps: with its default range of
    // 0 to 100 a value of 250 would stop at 100. Both limits share one parameter and must fit 16
    // bits each.
    SendMessageW(item->control, TBM_SETRANGE, FALSE, MAKELPARAM(minimum, maximum));
    SendMessageW(item->control, TBM_SETPAGESIZE, 0, pageSize);
    SendMessageW(item->control, TBM_SETPOS, TRUE, *variable);
    // Trackbars take DlgKeyProc instead of the field procedure, under the same id 1 that
    // DlgItemDestroyWindows removes.
    SetWindowSubclass(item->control, DlgKeyProc, 1, reinterpret_cast<DWORD_PTR>(item));
    return item;
}

DlgItem* DlgAddTrackbar(DialogRec* dialog, double x, double y, double width, int32_t* variable, int minimum,
                        int maximum, int pageSize, uint32_t flags) {
    return DlgAddTrackbarNamed(dialog, x, y, width, variable, minimum, maximum, pageSize, flags, nullptr);
}

DlgItem* DlgAddSeparator(DialogRec* dialog, double x, double y, double width, double height, int backColor) {
    DlgItem* item = createItem(dialog, DlgItemSeparator, 0, x, y, width, height, 0, L"STATIC", L"", 0,
                               WS_EX_STATICEDGE | WS_EX_TRANSPARENT, nullptr, nullptr);
    if (item) item->backColor = backColor;
    return item;
}

DlgItem* DlgAddCustom(DialogRec* dialog, double x, double y, double width, double height, DWORD style) {
    DlgItem* item = createItem(dialog, DlgItemCustom, 0, x, y, width, height, 0, L"ZanthCustomCtrl", nullptr,
                               WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, nullptr, nullptr);
    // Messages sent while the window is being created arrive before this line, so the class's
    // procedure must cope with a zero here.
    if (item) SetWindowLongPtrW(item->control, 0, reinterpret_cast<LONG_PTR>(item));
    return item;
}

DlgItem* DlgAddTextBox(DialogRec* dialog, double x, double y, double width, double height, const wchar_t* text,
                       uint32_t flags, ReportText* report) {
    const DWORD style = WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_READONLY;
    // The rich edit class exists only once its library is loaded; before that the creation fails
    // and the result is null. The report is kept as the bound variable.
    DlgItem* item = createItem(dialog, DlgItemTextBox, flags, x, y, width, height, 0, MSFTEDIT_CLASS, text, style,
                               WS_EX_CLIENTEDGE, report, nullptr);
    if (!item) return nullptr;
    subclassField(item);
    return item;
}

DlgItem* DlgAddBitmap(DialogRec* dialog, double x, double y, double width, double height, const wchar_t* name,
                      uint32_t flags, int backColor) {
    if (!name) return nullptr;
    DlgItem* item = createItem(dialog, DlgItemBitmap, flags, x, y, width, height, 0, L"STATIC", nullptr,
                               SS_BITMAP | WS_CLIPSIBLINGS, 0, nullptr, nullptr);
    if (!item) return nullptr;
    item->backColor = backColor;
    StrCopyN(item->textBuf, 799, name);
    item->bitmap = LoadBitmapW(DlgInstance, resourceName(name));
    // If the bitmap is not found, the item remains, empty and at the requested size.
    if (item->bitmap) {
        SendMessageW(item->control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(item->bitmap));
        // The picture is shown at its own size.
        BITMAP info = {};
        // Replaces the size from the arguments by the bitmap's own pixels.
        if (GetObjectW(item->bitmap, sizeof(info), &info)) DlgResizeItemPx(item, info.bmWidth, info.bmHeight);
    }
    return item;
}

DlgItem* DlgAddToolbar(DialogRec* dialog, double x, double y) {
    DlgItem* item = createItem(dialog, DlgItemToolbar, 0, x, y, 0, 0, 0, TOOLBARCLASSNAMEW, nullptr,
                               TBSTYLE_TOOLTIPS | TBSTYLE_WRAPABLE, 0, nullptr, nullptr);
    if (!item) return nullptr;
    // The toolbar must know the size of TBBUTTON before buttons are added; 32 bytes is its size in
    // a 64-bit build.
    SendMessageW(item->control, TB_BUTTONSTRUCTSIZE, 32, 0);
    static const wchar_t* const kImages[2] = {L"DISPLAY_MODE", L"ZOOM_IN"};
    for (int i = 0; i < 2; ++i) {
        // TB_ADDBITMAP takes a module only with a resource number: a named bitmap
        // is loaded here and handed over itself.
        HBITMAP bitmap = LoadBitmapW(DlgInstance, resourceName(kImages[i]));
        // With a null module the second field is read as a bitmap handle instead of a resource
        // number.
        TBADDBITMAP add = {nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
        const int image = int(SendMessageW(item->control, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&add)));
        TBBUTTON button = {};
        // TB_ADDBITMAP returns the index of the image just added, which ties each button to its
        // own picture.
        button.iBitmap = image;
        button.fsState = TBSTATE_ENABLED;
        button.fsStyle = BTNS_BUTTON;
        SendMessageW(item->control, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
    }
    // Sent after the buttons are in, because the bar's size is computed from them.
    SendMessageW(item->control, TB_AUTOSIZE, 0, 0);
    return item;
}

// ---- the engine build's shorter forms ---------------------------------------------------------

DlgItem* DlgAddButton(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                      const wchar_t* caption) {
    (void)height;  // buttons of this form are 1.2 rows high
    return DlgAddButtonNamed(dialog, x, y, width, 0, action, caption, nullptr, 0, nullptr);
}

DlgItem* DlgAddStringField(DialogRec* dialog, double y, double width, wchar_t* buffer, int maxLength, uint32_t flags,
                           const wchar_t* leftLabel, const wchar_t* unitLabel) {
    // This form takes no x: the field stands in the fixed column kDlgEngineFieldColumn.
    return DlgAddStringFieldNamed(dialog, kDlgEngineFieldColumn, y, width, buffer, maxLength, flags, leftLabel,
                                  unitLabel, nullptr);
}

DlgItem* DlgAddDoubleField(DialogRec* dialog, double y, double width, double* variable, int decimals,
                           const double* minimum, const double* maximum, uint32_t flags, const wchar_t* leftLabel,
                           const wchar_t* unitLabel) {
    return DlgAddDoubleFieldNamed(dialog, kDlgEngineFieldColumn, y, width, variable, decimals, minimum, maximum, flags,
                                  leftLabel, unitLabel, nullptr);
}

int DlgComboAddDigits(DlgItem* combo) { return DlgComboAddRange(combo, 0, 7); }
