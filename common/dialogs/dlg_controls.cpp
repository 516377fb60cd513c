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

constexpr uint64_t kComboSelectable = uint64_t(1) << 32;

struct Geometry {
    int x, y, w, h;
};

// Reserves an item, creates its window and fills the common fields; null (and no
// item) when the window cannot be created or the table cannot grow.
DlgItem* createItem(DialogRec* dialog, uint32_t type, uint32_t flags, double x, double y, double width, double height,
                    double yShiftPx, const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle,
                    void* boundVar, const wchar_t* fieldName) {
    if (!dialog || !dialog->window) return nullptr;
    int px = DlgColsToPixels(x), py = DlgRowsToPixels(y) + RoundInt(yShiftPx);
    int pw = DlgColsToPixels(width), ph = DlgRowsToPixels(height);
    DlgDefaultItemSize(&px, &py, &pw, &ph, dialog, type, flags);
    const int index = DlgAddItemSlot(dialog);
    if (index < 0) return nullptr;
    DlgItem* item = DlgItemAt(dialog, index);
    item->control = CreateWindowExW(exStyle, className, text ? text : L"", WS_CHILD | style, px, py, pw, ph,
                                    dialog->window, reinterpret_cast<HMENU>(intptr_t(index)), DlgInstance, nullptr);
    if (!item->control) {
        --dialog->itemCount;
        return nullptr;
    }
    item->itemType = type;
    item->itemFlags = flags;
    item->xCells = x;
    item->yRows = y;
    item->widthCells = width;
    item->heightRows = height;
    item->xPx = px;
    item->yPx = py;
    item->widthPx = pw;
    item->heightPx = ph;
    item->boundVar = boundVar;
    if (fieldName) StrCopyN(item->fieldName, 79, fieldName);
    SendMessageW(item->control, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontNormal), 0);
    return item;
}

void subclassField(DlgItem* item) { SetWindowSubclass(item->control, DlgFieldProc, 1, reinterpret_cast<DWORD_PTR>(item)); }

void addLabels(DialogRec* dialog, DlgItem* item, const wchar_t* leftLabel, const wchar_t* unitLabel) {
    const int index = dialog->itemCount - 1;
    // Ids 10001 + index and 20001 + index: the item is already counted.
    (void)index;
    item->labelWnd = DlgCreateLeftLabel(dialog, item->xPx, item->yPx - DlgInnerMargin, leftLabel);
    item->unitWnd = DlgCreateUnitLabel(dialog, item->xPx, item->yPx - DlgInnerMargin, item->widthPx, unitLabel);
}

void changeHook(DialogRec* dialog, DlgItem* item) {
    if (dialog && dialog->onChange && (item->itemFlags & DlgItemFlagNotify)) dialog->onChange(dialog, item);
}

bool tabStop(const DlgItem* item) {
    return item->control && IsWindowEnabled(item->control) && IsWindowVisible(item->control) &&
           (GetWindowLongPtrW(item->control, GWL_STYLE) & WS_TABSTOP);
}

int indexOf(DialogRec* dialog, const DlgItem* item) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i)
        if (DlgItemAt(dialog, i) == item) return i;
    return -1;
}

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
    if (!display) subclassField(item);
    addLabels(dialog, item, leftLabel, unitLabel);
    return item;
}

}  // namespace

int DlgIsEditField(uint32_t t) { return t >= DlgItemString && t <= DlgItemDouble ? 1 : 0; }

DlgItem* DlgAddText(DialogRec* dialog, double x, double y, double width, const wchar_t* text, uint32_t flags,
                    int textColor, int backColor) {
    if (!dialog || !text) return nullptr;
    const DWORD align = (flags & 1) ? SS_RIGHT : (flags & 2) ? SS_CENTER : SS_LEFT;
    DlgItem* item = createItem(dialog, DlgItemText, flags, x, y, width < 0.5 ? 1 : width, 0, 0.1 * DlgRowHeight,
                               L"STATIC", text, align, 0, const_cast<wchar_t*>(text), nullptr);
    if (!item) return nullptr;
    item->textColor = textColor;
    item->backColor = backColor;
    StrCopyN(item->textBuf, 799, text);
    if (flags & 4) SendMessageW(item->control, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontBold), 0);
    if (width < 0.5) {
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
    const DWORD style = WS_VISIBLE | WS_TABSTOP | BS_NOTIFY | BS_AUTOCHECKBOX | ((flags & 1) ? BS_PUSHLIKE : 0);
    DlgItem* item = createItem(dialog, DlgItemCheck, flags, x, y, width, 0, DlgRowMargin, L"BUTTON", caption, style, 0,
                               variable, fieldName);
    if (!item) return nullptr;
    item->lastInt = *variable;
    subclassField(item);
    DlgRefreshItem(item);
    return item;
}

DlgItem* DlgAddCheck(DialogRec* dialog, double x, double y, double width, int* variable, uint32_t flags,
                     const wchar_t* caption) {
    return DlgAddCheckNamed(dialog, x, y, width, variable, flags, caption, nullptr);
}

DlgItem* DlgAddButtonNamed(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                           const wchar_t* caption, const wchar_t* tooltip, uint32_t flags, const wchar_t* fieldName) {
    if (!action) return nullptr;
    const bool isDefault = action == DlgResultOk || (flags & 1);
    const DWORD style = WS_TABSTOP | BS_CENTER | BS_VCENTER | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    DlgItem* item = createItem(dialog, DlgItemButton, flags, x, y, width, height <= 0 ? 0 : height, 0, L"BUTTON",
                               caption, style, 0, nullptr, fieldName);
    if (!item) return nullptr;
    item->action = action;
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
    DlgItem* item = addEditField(dialog, DlgItemString, x, y, width, buffer, flags, leftLabel, unitLabel, fieldName,
                                 buffer);
    if (!item) return nullptr;
    item->maxLength = maxLength > 3999 ? 3999 : maxLength;
    StrCopyN(item->textBuf, 799, buffer);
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
    const DWORD style =
        WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP;
    DlgItem* item = createItem(dialog, DlgItemCombo, flags, x, y, width, 0, DlgInnerMargin, L"COMBOBOX", nullptr,
                               style, 0, variable, fieldName);
    if (!item) return nullptr;
    item->lastInt = *variable;
    subclassField(item);
    addLabels(dialog, item, leftLabel, nullptr);
    return item;
}

DlgItem* DlgAddMultiLineEdit(DialogRec* dialog, double x, double y, double width, double height, const wchar_t* text) {
    return createItem(dialog, DlgItemMultiLine, 0, x, y, width, height, DlgInnerMargin, L"EDIT", text,
                      WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, nullptr, nullptr);
}

// ---- drop-down lists ---------------------------------------------------------------------

int DlgComboAddItem(DlgItem* combo, int value, const wchar_t* text) {
    if (!combo || !combo->control) return 0;
    const LRESULT index = SendMessageW(combo->control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : L""));
    if (index < 0) return 0;
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index),
                 LPARAM(kComboSelectable | uint64_t(uint32_t(value))));
    if (combo->boundVar && *static_cast<int32_t*>(combo->boundVar) == value) DlgComboRefresh(combo);
    return 1;
}

int DlgComboAddHeading(DlgItem* combo, const wchar_t* text) {
    if (!combo || !combo->control) return 0;
    const LRESULT index = SendMessageW(combo->control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : L""));
    if (index < 0) return 0;
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index), 0);
    return 1;
}

int DlgComboFindValue(DlgItem* item, int value) {
    if (!item || !item->control) return -1;
    const int count = int(SendMessageW(item->control, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const uint64_t data = uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(i), 0));
        if ((data & kComboSelectable) && int32_t(uint32_t(data)) == value) return i;
    }
    return -1;
}

int DlgComboSelectable(DlgItem* item) {
    if (!item || !item->control) return 0;
    const LRESULT index = SendMessageW(item->control, CB_GETCURSEL, 0, 0);
    if (index < 0) return 0;
    return (uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(index), 0)) & kComboSelectable) ? 1 : 0;
}

void DlgComboRefresh(DlgItem* combo) {
    if (!combo || !combo->control || !combo->boundVar) return;
    const int value = *static_cast<int32_t*>(combo->boundVar);
    combo->lastInt = value;
    SendMessageW(combo->control, CB_SETCURSEL, WPARAM(DlgComboFindValue(combo, value)), 0);
}

int DlgComboStep(DlgItem* item, int n) {
    if (!item || !item->control || n == 0 || !item->boundVar) return 0;
    const int count = int(SendMessageW(item->control, CB_GETCOUNT, 0, 0));
    if (count <= 0) return 0;
    const int current = int(SendMessageW(item->control, CB_GETCURSEL, 0, 0));
    int start = current >= 0 ? current + n : n;
    if (start < 0) start = 0;
    if (start > count - 1) start = count - 1;
    for (int i = start; i >= 0 && i < count; i += n > 0 ? 1 : -1) {
        const uint64_t data = uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(i), 0));
        if (!(data & kComboSelectable)) continue;
        if (i == current) return 0;
        *static_cast<int32_t*>(item->boundVar) = int32_t(uint32_t(data));
        DlgComboRefresh(item);
        return 1;
    }
    return 0;
}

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
    DlgComboRefresh(combo);
    return 1;
}

// ---- reading and refreshing ------------------------------------------------------------------

int DlgRefreshItem(DlgItem* item) {
    if (!item || !item->control) return 0;
    const void* var = item->boundVar;
    wchar_t text[800];
    switch (item->itemType) {
    case DlgItemText:
        if (var) SetWindowTextW(item->control, static_cast<const wchar_t*>(var));
        return 1;
    case DlgItemCheck:
        if (!var) return 0;
        SendMessageW(item->control, BM_SETCHECK, *static_cast<const int32_t*>(var) ? BST_CHECKED : BST_UNCHECKED, 0);
        return 1;
    case DlgItemCombo:
        DlgComboRefresh(item);
        return 1;
    default:
        if (!DlgIsEditField(item->itemType) || !var) return 0;
        if (item->itemType == DlgItemUInt)
            StrFormat(text, 800, L"%u", *static_cast<const uint32_t*>(var));
        else if (!DlgFormatItemValue(text, 800, item))
            return 0;
        SetWindowTextW(item->control, text);
        return 1;
    }
}

int DlgRefreshVar(DialogRec* dialog, const void* variable) {
    int done = 0;
    for (int i = 0; dialog && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->boundVar == variable && item->control) done |= DlgRefreshItem(item);
    }
    return done;
}

int DlgReadItem(DialogRec* dialog, DlgItem* item) {
    if (!item || !item->control || !item->boundVar || !DlgIsEditField(item->itemType)) return 0;
    if (item->itemFlags & DlgItemFlagDisplay) return 0;
    wchar_t text[4000];
    GetWindowTextW(item->control, text, 4000);
    void* var = item->boundVar;
    bool changed = false;
    switch (item->itemType) {
    case DlgItemString:
        changed = std::wcscmp(static_cast<wchar_t*>(var), text) != 0;
        StrCopyN(static_cast<wchar_t*>(var), item->maxLength, text);
        break;
    case DlgItemInt: {
        const int32_t v = NumParseInt(text);
        if (DlgInRangeInt(item, v)) {
            changed = *static_cast<int32_t*>(var) != v;
            *static_cast<int32_t*>(var) = v;
        }
        break;
    }
    case DlgItemUInt: {
        const uint32_t v = uint32_t(wcstoll(text, nullptr, 10));
        if (DlgInRangeUInt(item, v)) {
            changed = *static_cast<uint32_t*>(var) != v;
            *static_cast<uint32_t*>(var) = v;
        }
        break;
    }
    case DlgItemInt64: {
        const int64_t v = wcstoll(text, nullptr, 10);
        if (DlgInRangeInt64(item, v)) {
            changed = *static_cast<int64_t*>(var) != v;
            *static_cast<int64_t*>(var) = v;
        }
        break;
    }
    case DlgItemDouble: {
        const double v = NumParseDouble(text);
        if (DlgInRangeDouble(item, v)) {
            changed = *static_cast<double*>(var) != v;
            *static_cast<double*>(var) = v;
        }
        break;
    }
    default:
        break;
    }
    // The field shows the variable again in canonical form (also after a refused value).
    if (item->itemType != DlgItemString) DlgRefreshItem(item);
    if (changed) changeHook(dialog, item);
    return 1;
}

int DlgReadChoice(DialogRec* dialog, DlgItem* item) {
    if (!item || !item->control || !item->boundVar) return 0;
    if (item->itemType == DlgItemCombo) {
        const LRESULT index = SendMessageW(item->control, CB_GETCURSEL, 0, 0);
        if (index < 0) return 0;
        const uint64_t data = uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(index), 0));
        if (!(data & kComboSelectable)) return 0;
        *static_cast<int32_t*>(item->boundVar) = int32_t(uint32_t(data));
        return 1;
    }
    return 0;
}

// ---- item look-ups and tab order ---------------------------------------------------------------

DlgItem* DlgFindWindow(DialogRec* dialog, HWND control) {
    for (int i = 0; dialog && control && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->control == control) return item;
    }
    return nullptr;
}

DlgItem* DlgDefaultButton(DialogRec* dialog) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->itemType == DlgItemButton && item->control && (item->action == DlgResultOk || (item->itemFlags & 1)))
            return item;
    }
    return nullptr;
}

int DlgFirstTabItem(DialogRec* dialog) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i)
        if (tabStop(DlgItemAt(dialog, i))) return i;
    return -1;
}

int DlgNextTabItem(DialogRec* dialog, DlgItem* item) {
    const int from = indexOf(dialog, item);
    if (from < 0) return -1;
    for (int k = 1; k < dialog->itemCount; ++k) {
        const int i = (from + k) % dialog->itemCount;
        if (tabStop(DlgItemAt(dialog, i))) return i;
    }
    return -1;
}

int DlgHasOneTabItem(DialogRec* dialog) {
    int n = 0;
    for (int i = 0; dialog && i < dialog->itemCount; ++i) n += tabStop(DlgItemAt(dialog, i)) ? 1 : 0;
    return n <= 1 ? 1 : 0;
}

void DlgItemDestroyWindows(DlgItem* item) {
    if (!item) return;
    HWND windows[3] = {item->control, item->labelWnd, item->unitWnd};
    item->control = item->labelWnd = item->unitWnd = nullptr;
    // The window may outlive the item table (a dialog window being destroyed
    // destroys its children after the table is freed): it forgets the item first.
    if (HWND control = windows[0]) {
        RemoveWindowSubclass(control, DlgFieldProc, 1);
        RemoveWindowSubclass(control, DlgKeyProc, 1);
        if (item->itemType == DlgItemRowBox || item->itemType == DlgItemTable) DlgBoxOnDestroy(item);
        if (item->itemType == DlgItemCustom || item->itemType == DlgItemRowBox || item->itemType == DlgItemTable)
            SetWindowLongPtrW(control, 0, 0);
    }
    for (HWND w : windows)
        if (w) DestroyWindow(w);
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
    text[0] = 0;
    if (!item) return 0;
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
    if (dialog->window && GetMenu(dialog->window) == menu) SetMenu(dialog->window, nullptr);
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
    AppendMenuW(menu, MF_STRING, entry->commandId, text ? text : L"");
    return entry;
}

DlgMenuEntry* DlgMenuAddCommand(DialogRec* dialog, DlgMenuEntry* popup, DlgAction action, const wchar_t* text) {
    return DlgMenuAddCommandNamed(dialog, popup, action, text, nullptr);
}

DlgMenuEntry* DlgMenuAddSeparator(DialogRec* dialog, DlgMenuEntry* popup) {
    if (!dialog || !dialog->menu || !popup || !popup->entryMenu) return nullptr;
    HMENU menu = popup->entryMenu;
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
        if ((entry->entryKind == 0 || entry->entryKind == 3) && entry->entryMenu == menu) return entry;
    }
    return nullptr;
}
