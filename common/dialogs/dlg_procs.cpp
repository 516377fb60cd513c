// Window procedures of the framework's classes: the dialog window, the top-level
// window, the child dialog and the three framework controls.
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "common/utils/numbers.h"
#include "common/utils/text_utils.h"

namespace {

// Turns window messages for dialogs, top-level windows, child dialogs and custom controls into
// reads of bound variables, actions, hooks and drawing. DlgDialogProc and DlgTopWindowProc look up
// the window's DialogRec, offer the message to its onMessage hook and then share the helpers above
// them for commands, item sizes, owner drawing, resizing and colours. DlgCustomProc finds its
// DlgItem in the window's extra bytes at offset 0 and calls that item's own handlers. An action
// that returns nonzero supplies the dialog's result. Actions and hooks may close the window, so
// the order of steps after such a call matters.
DlgItem* itemOfControl(HWND window) { return reinterpret_cast<DlgItem*>(GetWindowLongPtrW(window, 0)); }

// Needs a valid dialog but accepts a null item. An item takes part only when it carries the notify
// flag; without it the variable still changes, just without a call.
void changeHook(DialogRec* dialog, DlgItem* item) {
    if (dialog->onChange && item && (item->itemFlags & DlgItemFlagNotify)) dialog->onChange(dialog, item);
}

// The command of a menu entry or a control: the action's value, 0 when none ran.
int64_t runCommand(DialogRec* dialog, WPARAM wParam, LPARAM lParam, bool readFocused) {
    const int id = LOWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    if (!control) {
        // A command without a control window comes from a menu or an accelerator. Ids under 20000
        // are not looked up among the menu entries, so an id of 2, for example, yields 0 and
        // leaves the dialog as it is.
        if (id < 20000) return 0;
        DlgMenuEntry* entry = DlgMenuFindId(dialog, id);
        if (!entry || !entry->entryAction) return 0;
        // Choosing from a menu does not move the keyboard focus, so the field being edited has had
        // no EN_KILLFOCUS yet. Reading it first lets the action see the typed value.
        if (readFocused) DlgReadFocused(dialog);
        return DlgRunAction(dialog, entry->entryName, entry->entryAction);
    }
    DlgItem* item = DlgFindWindow(dialog, control);
    if (!item) return 0;
    // A colour button opens the picker and reports 0, so choosing a colour does not end the
    // dialog. An action set on such an item is not reached.
    if (item->itemType == DlgItemColor) {
        DlgChooseItemColor(dialog, item);
        return 0;
    }
    if (item->action) return DlgRunAction(dialog, item->fieldName, item->action);
    return 0;
}

// Steps of the dialog procedure for control notifications other than actions.
void handleNotification(DialogRec* dialog, WPARAM wParam, LPARAM lParam) {
    HWND control = reinterpret_cast<HWND>(lParam);
    if (!control) return;
    DlgItem* item = DlgFindWindow(dialog, control);
    if (!item) return;
    const int code = HIWORD(wParam);
    switch (item->itemType) {
    case DlgItemCheck:
        // The variable is an int32_t holding 1 or 0; a button state other than BST_CHECKED, such
        // as indeterminate, is stored as 0.
        if (code == BN_CLICKED && item->boundVar) {
            *static_cast<int32_t*>(item->boundVar) =
                SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
            changeHook(dialog, item);
        }
        break;
    case DlgItemCombo:
        if (code == CBN_SELCHANGE && item->boundVar) {
            int32_t* var = static_cast<int32_t*>(item->boundVar);
            // *var still holds the earlier choice here, which is why the else branch can use it to
            // find the entry that was selected before. In that branch the change hook runs without
            // comparing values.
            if (DlgComboSelectable(item)) {
                const LRESULT index = SendMessageW(control, CB_GETCURSEL, 0, 0);
                // Going through uint32_t keeps the low 32 bits, so an entry value of -1 comes back
                // as -1 whether the item data was widened with zeros or with the sign.
                const int32_t value = int32_t(uint32_t(SendMessageW(control, CB_GETITEMDATA, WPARAM(index), 0)));
                // CBN_SELCHANGE can name the entry that is already stored; comparing first keeps
                // the hook from running without a change.
                if (*var != value) {
                    *var = value;
                    changeHook(dialog, item);
                }
            } else {
                DlgComboSkip(item, DlgComboFindValue(item, *var));
                changeHook(dialog, item);
            }
        }
        break;
    default:
        if (DlgIsEditField(item->itemType)) {
            // Live fields are stored on each edit, while leaving a field goes through DlgReadItem
            // whether or not it is live.
            if (code == EN_CHANGE) DlgLiveRead(dialog, item);
            if (code == EN_KILLFOCUS) DlgReadItem(dialog, item);
        } else if (item->itemType == DlgItemMultiLine && code == EN_SETFOCUS) {
            // A multi-line item hands the focus on as soon as it receives it, so tabbing does not
            // stop there. If no next item exists, the focus stays.
            if (DlgItem* next = DlgItemAt(dialog, DlgNextTabItem(dialog, item))) SetFocus(next->control);
        }
        break;
    }
}

// Records the outcome of an action as the dialog's result, cut to 32 bits. Callers pass nonzero
// values only, because WM_CLOSE reads a result of 0 as "not answered yet".
LRESULT endDialog(DialogRec* dialog, int64_t value) {
    DlgLogAction(dialog);
    dialog->result = int32_t(value);
    // A negative value means cancel. The restore comes after the logging, so the bound variables
    // still hold the entered values while the action is logged.
    if (value < 0) DlgRestoreValues(dialog);
    return 1;
}

// Entry sizes of owner-drawn lists (and, in dialogs, drop-down lists).
void measureItem(DialogRec* dialog, WPARAM wParam, LPARAM lParam, bool comboMinimum) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    // The control id that arrives in wParam is used directly as the item's index, so ids and item
    // positions have to stay in step.
    DlgItem* item = DlgItemAt(dialog, int(wParam));
    if (!measure || !item) return;
    if (item->itemType == DlgItemList) {
        RECT r = {};
        GetWindowRect(item->control, &r);
        measure->itemWidth = UINT(r.right - r.left + 1);
        measure->itemHeight = UINT(DlgTextHeight + 2 * DlgRowMargin);
    } else if (comboMinimum && item->itemType == DlgItemCombo && int(measure->itemHeight) < DlgComboItemHeight) {
        measure->itemHeight = UINT(DlgComboItemHeight);
    }
}

// Owner drawing of list rows, drop-down entries and colour buttons; false when
// the control is no item of the dialog.
bool drawItem(DialogRec* dialog, LPARAM lParam) {
    auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    DlgItem* item = draw ? DlgFindWindow(dialog, draw->hwndItem) : nullptr;
    if (!item) return false;
    // A list without a row painter draws nothing, yet the message still counts as handled, so
    // DefWindowProcW does not see it.
    if (item->itemType == DlgItemList && item->rowPainter) DlgDrawListRow(item, draw);
    if (item->itemType == DlgItemCombo) DlgDrawComboEntry(item, draw);
    if (item->itemType == DlgItemColor) DlgDrawColorButton(item, draw);
    return true;
}

// The end of a move or size and size messages: the moved hook and the relayout.
void sizeOrMove(DialogRec* dialog, UINT message, WPARAM wParam) {
    // Windows sends this message once when a drag ends, after a plain move as well as after a
    // resize. The moved hook runs for both; the relayout follows only when the client size differs
    // from the remembered one.
    if (message == WM_EXITSIZEMOVE) {
        if (dialog->onMoved) dialog->onMoved(dialog);
        if (!dialog->onLayout || !DlgClientSizeChanged(dialog)) return;
    } else if (!dialog->onLayout || wParam > SIZE_MAXIMIZED) {
        return;
    }
    DlgRelayout(dialog);
    // Remembered after the relayout, so that the WM_EXITSIZEMOVE that ends a drag finds no
    // difference when WM_SIZE has already done the work.
    DlgRememberClientSize(dialog);
}

// The brush goes back to Windows as the message result and paints the control's background.
// Read-only and disabled edit controls send WM_CTLCOLORSTATIC, so they get their colours from
// DlgStaticColours.
LRESULT colours(DialogRec* dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    return reinterpret_cast<LRESULT>(message == WM_CTLCOLORSTATIC ? DlgStaticColours(dialog, dc, control)
                                                                  : DlgEditColours(dialog, dc, control));
}

}  // namespace

// Decides which controls DlgDialogProc forwards the wheel to. Over other item types, such as
// single-line fields and buttons, the dialog swallows the wheel without effect.
int DlgTakesWheel(uint32_t t) {
    switch (t) {
    case DlgItemCombo:
    case DlgItemList:
    case DlgItemTrackbar:
    case DlgItemCustom:
    case DlgItemTextBox:
    case DlgItemToolbar:
    case DlgItemRowBox:
    case DlgItemTable:
    case DlgItemMultiLine:
        return 1;
    default:
        return 0;
    }
}

// The before and after hooks run as a pair even when action is null, in which case the value is 0.
// The action may close the dialog, so nothing here touches dialog afterwards and callers must
// check its window before going on.
int64_t DlgRunAction(DialogRec* dialog, const wchar_t* name, DlgAction action) {
    if (name && name[0]) DlgLogActionName(name, 0);
    DlgRunBeforeHook();
    const int64_t value = action ? action(dialog) : 0;
    DlgRunAfterHook();
    return value;
}

// Returns 1 when the focused window is itself the control of one of the dialog's items, and 0
// otherwise, for instance when the focus is in another window.
int DlgReadFocused(DialogRec* dialog) {
    HWND focus = GetFocus();
    DlgItem* item = DlgFindWindow(dialog, focus);
    if (!item) return 0;
    DlgReadItem(dialog, item);
    return 1;
}

// Called on each EN_CHANGE. It acts only on edit fields with the live flag and a bound variable,
// and it then runs the change hook without comparing old and new values.
void DlgLiveRead(DialogRec* dialog, DlgItem* item) {
    if (!item || !DlgIsEditField(item->itemType) || !(item->itemFlags & DlgItemFlagLive) || !item->boundVar) return;
    // At most 800 characters of the control's text, converted without limits.
    wchar_t text[801];
    GetWindowTextW(item->control, text, 801);
    DlgStoreText(item, text);
    changeHook(dialog, item);
}

// Sets the text colours in dc and returns the brush for the rest of the control. The two have to
// match, or the text would stand in a box of another colour.
HBRUSH DlgStaticColours(DialogRec* dialog, HDC dc, HWND control) {
    DlgItem* item = DlgFindWindow(dialog, control);
    if (item && (item->itemType == DlgItemText || item->itemType == DlgItemSeparator || item->itemType == DlgItemBitmap)) {
        SetTextColor(dc, DlgColor(item->textColor));
        SetBkColor(dc, DlgColor(item->backColor));
        return DlgBrush(item->backColor);
    }
    // Trackbars get a white background: brush 0 is paired with white here, as in DlgEditColours.
    if (item && item->itemType == DlgItemTrackbar) {
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        return DlgBrush(0);
    }
    // Remaining controls, including ones that are no item of the dialog, use colour 10.
    // DlgDialogProc fills the dialog's background with the same brush, so they blend in.
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, DlgColor(10));
    return DlgBrush(10);
}

HBRUSH DlgEditColours(DialogRec* dialog, HDC dc, HWND control) {
    DlgItem* item = DlgFindWindow(dialog, control);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    // White marks a field the user can type in; display-only fields and other controls take the
    // dialog's own background instead.
    if (item && DlgIsEditField(item->itemType) && !(item->itemFlags & DlgItemFlagDisplay)) {
        SetBkColor(dc, RGB(255, 255, 255));
        return DlgBrush(0);
    }
    SetBkColor(dc, DlgColor(10));
    return DlgBrush(10);
}

// The bound variable is a run of colour bytes that the picker edits in place. When the picker
// reports no change, neither the repaint nor the hook happens.
void DlgChooseItemColor(DialogRec* dialog, DlgItem* item) {
    if (!item || !item->boundVar) return;
    if (DlgChooseColor(static_cast<uint8_t*>(item->boundVar), dialog ? dialog->window : nullptr)) {
        DlgRepaintItem(item);
        // changeHook is not used here because it dereferences its dialog, and this function
        // accepts a null one.
        if (dialog && dialog->onChange && (item->itemFlags & DlgItemFlagNotify)) dialog->onChange(dialog, item);
    }
}

// Finds which control of the parent lies under a click in the popup, so the click can be passed
// on. The returned item belongs to the parent's dialog, and point receives the position relative
// to that item's control. On a null result point is left untouched.
DlgItem* DlgPopupClickTarget(POINT* point, DialogRec* popup, DlgItem* firstItem, LPARAM click) {
    if (!popup || !popup->window) return nullptr;
    HWND parent = GetParent(popup->window);
    DialogRec* parentDialog = DlgFromWindow(parent);
    if (!parentDialog) return nullptr;
    // The click is relative to the popup's first item when one is given, else to
    // the popup's client area; find the parent's control under it.
    POINT p = {GET_X_LPARAM(click), GET_Y_LPARAM(click)};
    // Popup and parent have different origins, so the position goes through screen coordinates.
    // With the popup's client area at (300, 200), a click at (5, -20) is (305, 180) on the screen;
    // with the parent's at (100, 100) that becomes (205, 80).
    ClientToScreen(firstItem && firstItem->control ? firstItem->control : popup->window, &p);
    POINT inParent = p;
    ScreenToClient(parent, &inParent);
    HWND child = ChildWindowFromPoint(parent, inParent);
    // ChildWindowFromPoint gives null for a point outside the parent, and the parent itself for a
    // point inside it that no child covers.
    if (!child || child == parent) return nullptr;
    DlgItem* target = DlgFindWindow(parentDialog, child);
    if (!target) return nullptr;
    ScreenToClient(child, &p);
    if (point) *point = p;
    return target;
}

namespace {
// One saved procedure serves all windows passed to DlgAddScrolling, so they must have shared the
// same procedure beforehand; the value stored last applies to them all.
WNDPROC gScrollReplaced = nullptr;
}

void DlgAddScrolling(HWND window) {
    if (!window) return;
    const WNDPROC old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DlgScrollSubclassProc)));
    // For a window that is already subclassed, the call returns DlgScrollSubclassProc itself.
    // Saving that would make the procedure call itself without end.
    if (old != DlgScrollSubclassProc) gScrollReplaced = old;
}

// Handles vertical scrolling itself and passes other messages to the replaced procedure. Only the
// scroll bar's position changes here; the window is then repainted whole, so its painting has to
// take the position from the scroll bar.
LRESULT CALLBACK DlgScrollSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_VSCROLL)
        return gScrollReplaced ? CallWindowProcW(gScrollReplaced, window, message, wParam, lParam)
                               : DefWindowProcW(window, message, wParam, lParam);
    SCROLLINFO info = {};
    info.cbSize = sizeof info;
    // SIF_ALL includes the tracking position, which the thumb requests below need: nTrackPos has
    // 32 bits, while the message carries only 16.
    info.fMask = SIF_ALL;
    GetScrollInfo(window, SB_VERT, &info);
    const int old = info.nPos;
    int pos = old;
    switch (LOWORD(wParam)) {
    case SB_TOP:
        pos = info.nMin;
        break;
    case SB_BOTTOM:
        pos = info.nMax;
        break;
    case SB_LINEUP:
        pos = old - 1;
        break;
    case SB_LINEDOWN:
        pos = old + 1;
        break;
    case SB_PAGEUP:
        pos = old - int(info.nPage);
        break;
    case SB_PAGEDOWN:
        pos = old + int(info.nPage);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        pos = info.nTrackPos;
        break;
    default:
        break;
    }
    // Limiting the mask to the position leaves range and page size as they are.
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(window, SB_VERT, &info, TRUE);
    // pos is not limited above because SetScrollInfo does that, so the real position is read back.
    // With a range of 0 to 99 and a page of 10 the highest position is 90: paging down from 85
    // asks for 95 and gets 90, and a further page down changes nothing and skips the repaint.
    if (GetScrollPos(window, SB_VERT) != old) {
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
    }
    return 0;
}

// The background and colour messages at the top need no record, so they are answered even while
// none is attached to the window. Cases below that break out of the switch still go to
// DefWindowProcW; those that return are finished.
LRESULT CALLBACK DlgDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) {
        RECT r = {};
        GetClientRect(window, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, DlgBrush(10));
        return 1;
    }
    if (message == WM_CTLCOLORDLG) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, DlgColor(10));
        return reinterpret_cast<LRESULT>(DlgBrush(10));
    }
    if (message == WM_CTLCOLORBTN) {
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    DialogRec* dialog = DlgFromWindow(window);
    if (!dialog) return DefWindowProcW(window, message, wParam, lParam);
    if (dialog->onMessage) dialog->onMessage(dialog, message, wParam, lParam);
    if (dialog->messageFilter && !dialog->messageFilter(dialog, nullptr, message, wParam, lParam) && wParam == 0x112)
        return 0;

    switch (message) {
    case WM_CLOSE:
    case WM_DESTROY:
        // A result of 0 means nothing has ended the dialog yet. Other paths set a result before
        // closing, so their outcome is not logged a second time here.
        if (dialog->result == 0) DlgLogAction(dialog);
        if (DlgDialogHook hook = dialog->onClose) {
            // Cleared before the call, so a close started inside the hook, or the WM_DESTROY that
            // follows a WM_CLOSE, does not run it again.
            dialog->onClose = nullptr;
            hook(dialog);
        }
        // Set only after the hook, which can therefore still see an unanswered 0 or supply a
        // result of its own. Closing without an answer counts as cancel.
        if (dialog->result == 0) dialog->result = -1;
        DlgDestroy(dialog);
        return 0;
    case WM_CHAR:
        // 27 is the Escape character; it has the same outcome as an action returning a negative
        // value.
        if (wParam == 27) {
            dialog->result = -1;
            DlgLogAction(dialog);
            DlgRestoreValues(dialog);
        }
        break;
    // Windows sends the wheel to the focused window, from where it travels up to the dialog. It is
    // redirected to the control under the pointer, and returning 0 stops it from travelling
    // further up.
    case WM_MOUSEWHEEL: {
        POINT p;
        GetCursorPos(&p);
        HWND under = WindowFromPoint(p);
        DlgItem* item = DlgFindWindow(dialog, under);
        if (item && DlgTakesWheel(item->itemType)) SendMessageW(under, message, wParam, lParam);
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (dialog->flags & DlgFlagPopup) {
            DlgItem* first = DlgItemAt(dialog, 0);
            if (first) DlgReadItem(dialog, first);
            // Posted rather than sent, so the record is still there for the result and the search
            // for the target below.
            PostMessageW(window, WM_CLOSE, 0, 0);
            // Has to be set before the posted WM_CLOSE is handled, which would otherwise turn a
            // result of 0 into -1.
            dialog->result = 1;
            POINT at = {};
            // A click that lands on a control of the parent is repeated there, so one click both
            // closes the popup and reaches the control. It is posted after the WM_CLOSE and so
            // comes behind it in the queue.
            if (DlgItem* target = DlgPopupClickTarget(&at, dialog, nullptr, lParam))
                PostMessageW(target->control, WM_LBUTTONDOWN, wParam, MAKELPARAM(at.x, at.y));
            return 0;
        }
        break;
    case WM_COMMAND: {
        const int64_t value = runCommand(dialog, wParam, lParam, true);
        // The action may have closed the dialog.
        if (!dialog->window) return 1;
        // Comes before endDialog, so a checkbox or list that also has an action stores its new
        // value before the outcome is logged or undone.
        handleNotification(dialog, wParam, lParam);
        if (value != 0) return endDialog(dialog, value);
        break;
    }
    case WM_HSCROLL: {
        DlgItem* item = DlgFindWindow(dialog, reinterpret_cast<HWND>(lParam));
        if (item && item->itemType == DlgItemTrackbar && item->boundVar) {
            // Thumb requests carry the position in the high word, read as signed: 0xFFFB is -5.
            // Other requests carry none, so the control is asked.
            const int request = LOWORD(wParam);
            *static_cast<int32_t*>(item->boundVar) =
                (request == TB_THUMBTRACK || request == TB_THUMBPOSITION)
                    ? int16_t(HIWORD(wParam))
                    : int32_t(SendMessageW(item->control, TBM_GETPOS, 0, 0));
            changeHook(dialog, item);
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return colours(dialog, message, wParam, lParam);
    case WM_MEASUREITEM:
        measureItem(dialog, wParam, lParam, true);
        return 1;
    case WM_DRAWITEM:
        if (drawItem(dialog, lParam)) return 1;
        break;
    case WM_GETMINMAXINFO:
        // One nonzero limit is enough to set both. They apply to the whole window including its
        // frame, not to the client area.
        if (dialog->minTrackWidth || dialog->minTrackHeight) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize.x = dialog->minTrackWidth;
            info->ptMinTrackSize.y = dialog->minTrackHeight;
            return 0;
        }
        break;
    case WM_EXITSIZEMOVE:
    case WM_SIZE:
        sizeOrMove(dialog, message, wParam);
        break;
    case WM_INITMENUPOPUP:
        // Windows sends this before the popup menu appears, so the hook can still adjust its
        // entries.
        if (dialog->menu && dialog->onMenuPopup)
            if (DlgMenuEntry* entry = DlgMenuEntryOfPopup(dialog, reinterpret_cast<HMENU>(wParam)))
                dialog->onMenuPopup(dialog, entry);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Differs from DlgDialogProc mainly in its commands: the focused field is not read first, control
// notifications are not stored in bound variables, and a nonzero action value closes the window at
// once.
LRESULT CALLBACK DlgTopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogRec* dialog = DlgFromWindow(window);
    if (!dialog) return DefWindowProcW(window, message, wParam, lParam);
    if (dialog->onMessage) dialog->onMessage(dialog, message, wParam, lParam);
    switch (message) {
    case WM_INITDIALOG:
        // A null item marks this first call, so onChange hooks must not assume that they get an
        // item.
        if (dialog->onChange) dialog->onChange(dialog, nullptr);
        break;
    case WM_COMMAND:
        if (const int64_t value = runCommand(dialog, wParam, lParam, false)) {
            dialog->result = int32_t(value);
            // DlgClose receives the address of the local pointer; the record must not be used
            // after it, hence the immediate return.
            DlgClose(&dialog);
            return 0;
        }
        break;
    case WM_MEASUREITEM:
        measureItem(dialog, wParam, lParam, false);
        return 1;
    case WM_DRAWITEM:
        if (drawItem(dialog, lParam)) return 1;
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        return colours(dialog, message, wParam, lParam);
    case WM_EXITSIZEMOVE:
    case WM_SIZE:
        sizeOrMove(dialog, message, wParam);
        break;
    case WM_CLOSE:
        if (DlgDialogHook hook = dialog->onClose) {
            dialog->onClose = nullptr;
            hook(dialog);
        }
        DlgDestroy(dialog);
        return 1;
    case WM_DESTROY:
        // Ends the thread's message loop, so the flag belongs on a window whose closing should end
        // the program.
        if (dialog->flags & DlgFlagQuitOnDestroy) PostQuitMessage(0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Works without a DialogRec and gives the child and its static texts the system's window colour.
// Text background and brush use the same colour so that the labels do not stand out.
LRESULT CALLBACK DlgChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CTLCOLORDLG) return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    if (message == WM_CTLCOLORSTATIC) {
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message passes through the item's messageHook, the switch, the owner's messageFilter and
// DefWindowProcW, in that order, and a return on the way hides it from the later ones. Without an
// item in the window's extra bytes only the default handling applies.
LRESULT CALLBACK DlgCustomProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DlgItem* item = itemOfControl(window);
    if (!item) return DefWindowProcW(window, message, wParam, lParam);
    if (item->messageHook && item->messageHook(item, message, wParam, lParam)) return 0;
    switch (message) {
    case WM_GETDLGCODE:
        // The last argument 0 only asks whether the item wants the key; WM_KEYDOWN passes 1 to
        // have it handled. Claiming the key keeps the dialog's keyboard handling from taking Tab
        // or the arrows for itself.
        if (item->keyHandler && item->keyHandler(item, int(wParam), 0)) return DLGC_WANTALLKEYS;
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (item->mouseHandler)
            item->mouseHandler(item, message == WM_LBUTTONDOWN ? 1 : 2, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam),
                               (wParam & MK_CONTROL) ? 1 : 0, (wParam & MK_SHIFT) ? 1 : 0);
        return 0;
    case WM_MOUSEMOVE:
        if (item->mouseMoveHandler) {
            // A request for WM_MOUSELEAVE serves for one departure only. The flag avoids asking
            // again on each move and is cleared when the pointer leaves.
            if (!item->mouseTracked) {
                TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window, 0};
                TrackMouseEvent(&track);
                item->mouseTracked = 1;
            }
            MSG next;
            // With a newer move already waiting, this one is dropped, so a slow handler does not
            // fall behind the pointer. PM_NOREMOVE leaves the newer one in the queue.
            if (PeekMessageW(&next, window, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE)) return 0;
            // With both buttons held, the right one wins and the handler gets 2.
            const int buttons = (wParam & MK_RBUTTON) ? 2 : (wParam & MK_LBUTTON) ? 1 : 0;
            item->mouseMoveHandler(item, buttons, LOWORD(lParam), HIWORD(lParam));
            return 0;
        }
        break;
    case WM_MOUSELEAVE:
        if (item->mouseMoveHandler) {
            item->mouseTracked = 0;
            // Three values of -1 tell the handler that the pointer has left.
            item->mouseMoveHandler(item, -1, -1, -1);
        }
        break;
    // DefWindowProcW would pass the wheel to the parent, and DlgDialogProc would send it straight
    // back to the control under the pointer. The background is not erased either, so a paint
    // handler has to cover its whole area.
    case WM_MOUSEWHEEL:
    case WM_ERASEBKGND:
        return 0;
    case WM_PAINT:
        if (item->paintHandler) {
            // The handler has to validate the window, as BeginPaint does. DefWindowProcW is not
            // reached, and Windows repeats WM_PAINT while an area stays invalid.
            item->paintHandler(item);
            return 0;
        }
        break;
    case WM_MOVE:
        item->xPx = GET_X_LPARAM(lParam);
        item->yPx = GET_Y_LPARAM(lParam);
        break;
    case WM_SIZE:
        item->widthPx = LOWORD(lParam);
        item->heightPx = HIWORD(lParam);
        // WM_SIZE reports the client area, which leaves out the scroll bar. Adding it back makes
        // heightPx cover both: a client height of 200 with a bar of 17 gives 217.
        if (GetWindowLongPtrW(window, GWL_STYLE) & WS_HSCROLL) item->heightPx += DlgScrollBarHeight();
        break;
    case WM_KEYDOWN:
        if (item->keyHandler && item->keyHandler(item, int(wParam), 1)) return 0;
        break;
    default:
        break;
    }
    // The filter's result is not used here. It sees only messages that no case above has finished,
    // and it gets the item, whereas DlgDialogProc passes null in its place.
    if (item->owner && item->owner->messageFilter) item->owner->messageFilter(item->owner, item, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The row box and table procedures live with their controls (dlg_rowbox.cpp,
// dlg_tablebox.cpp).
