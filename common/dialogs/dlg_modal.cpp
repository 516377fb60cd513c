// The modal loop, the stack of running modal dialogs, automatic runs, and the
// keyboard conventions added to controls by subclassing (Enter, Tab, Escape).
#include <cstring>

#include "common/dialogs/dialogs.h"
#include "common/utils/text_utils.h"

namespace {

HWND gModalStack[kDlgModalDepth] = {};
int gModalCount = 0;
// Pushes beyond the stack's depth, so that their pops leave the stack alone.
int gModalOverflow = 0;
// Automatic runs still to come. DlgRunModal lowers it for ordinary runs too, so it can fall below
// zero; a value above zero makes the next run automatic.
int gAutoRun = 0;

bool isKeyDown(UINT message, WPARAM wParam, WPARAM key) { return message == WM_KEYDOWN && wParam == key; }

// Posts a dialog the command of its default button, so the button is pressed.
void pressButton(DialogRec* dialog, DlgItem* button) {
    // The position in the item list is the command id in the low word. The message is posted, not
    // sent, so the key handler returns before the button's action runs.
    int index = -1;
    for (int i = 0; i < dialog->itemCount; ++i)
        if (DlgItemAt(dialog, i) == button) index = i;
    PostMessageW(dialog->window, WM_COMMAND, MAKEWPARAM(index, BN_CLICKED), reinterpret_cast<LPARAM>(button->control));
}

}  // namespace

// Button actions: the value becomes the result of the run. Zero would keep the dialog open, and a
// negative value from a button makes the bound variables go back to their earlier values.
int64_t DlgResultOk(DialogRec*) { return 1; }
int64_t DlgResultCancel(DialogRec*) { return -1; }
int64_t DlgResultYes(DialogRec*) { return 2; }
int64_t DlgResultNo(DialogRec*) { return -2; }

HWND DlgTopModal() { return gModalCount ? gModalStack[gModalCount - 1] : nullptr; }
int DlgModalDepth() { return gModalCount + gModalOverflow; }

// After one overflow, later pushes are only counted too. With a depth of 20 and 21 pushes the top
// stays the 20th window and DlgModalDepth answers 21.
void DlgModalPush(HWND window) {
    if (gModalCount < kDlgModalDepth && !gModalOverflow)
        gModalStack[gModalCount++] = window;
    else
        ++gModalOverflow;
}

void DlgModalPop(HWND window) {
    // A window stored innermost is removed; a level beyond the depth was never
    // stored and only lowers the overflow count; any other window changes nothing.
    if (gModalCount && gModalStack[gModalCount - 1] == window && !gModalOverflow)
        gModalStack[--gModalCount] = nullptr;
    else if (gModalOverflow)
        --gModalOverflow;
}

int DlgAutoRunNext() {
    // Ordinary runs may have left the count at -1 or lower; without this, the next request would
    // only bring it back to 0 and no run would be automatic.
    if (gAutoRun < 0) gAutoRun = 0;
    return ++gAutoRun;
}

void DlgAutoRunReset() {
    gAutoRun = 0;
    DlgEmptyPending();
}

int DlgAutoRunCount() { return gAutoRun; }

// Writes the remembered values back into the callers' variables without touching the controls.
// Answers the item count, not the number of values written, and 0 for a null dialog.
int DlgRestoreValues(DialogRec* dialog) {
    if (!dialog) return 0;
    for (int i = 0; i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        void* var = item->boundVar;
        if (!var) continue;
        // The type decides how many bytes go through the untyped pointer. The 32-bit kinds share
        // lastInt and take its low 32 bits.
        switch (item->itemType) {
        case DlgItemCheck:
        case DlgItemInt:
        case DlgItemCombo:
        case DlgItemUInt:
            *static_cast<uint32_t*>(var) = uint32_t(item->lastInt);
            break;
        case DlgItemInt64:
            *static_cast<int64_t*>(var) = item->lastInt;
            break;
        case DlgItemDouble:
            *static_cast<double*>(var) = item->lastDouble;
            break;
        case DlgItemString:
            StrCopyN(static_cast<wchar_t*>(var), item->maxLength, item->textBuf);
            break;
        case DlgItemColor:
            std::memcpy(var, item->lastColor, 3);
            break;
        default:
            break;
        }
    }
    return dialog->itemCount;
}

void DlgDisableForModal(HWND modal) {
    DialogRec* reserved[2] = {DlgReservedRecord2(), DlgReservedRecord1()};
    for (DialogRec* r : reserved) {
        if (!r->window || r->disabledBy) continue;
        // EnableWindow answers whether the window was disabled before.
        if (!EnableWindow(r->window, FALSE)) r->disabledBy = modal;
    }
    for (int i = DlgTableCount() - 1; i >= 0; --i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d->window || d->kind != DlgKindTool || d->disabledBy) continue;
        EnableWindow(d->window, FALSE);
        d->disabledBy = modal;
    }
}

// Undoes only what the same modal window disabled. If A disabled a tool and B ran inside A, the
// tool still carries A's handle, so B's end passes over it and A's end enables it.
void DlgEnableAfterModal(HWND modal) {
    auto enable = [modal](DialogRec* d) {
        if (!d->window || d->disabledBy != modal) return;
        EnableWindow(d->window, TRUE);
        d->disabledBy = nullptr;
    };
    for (int i = 0; i < DlgTableCount(); ++i)
        if (DlgTableSlot(i)->kind == DlgKindTool) enable(DlgTableSlot(i));
    enable(DlgReservedRecord1());
    enable(DlgReservedRecord2());
}

// Runs the dialog to its end and destroys its window. Answers 1 for an automatic run, otherwise
// the dialog's result, and 0 when there is no window or the run is refused.
int DlgRunModal(DialogRec* dialog) {
    if (!dialog) return 0;
    const bool automatic = gAutoRun > 0;
    --gAutoRun;
    HWND window = dialog->window;
    if (!window) return 0;
    HWND parent = GetParent(window);
    if (!parent) parent = GetWindow(window, GW_OWNER);
    // Only a dialog whose parent is the innermost running one may start. Any other is destroyed
    // here, and the innermost one is enabled so that it keeps getting input.
    if (HWND top = DlgTopModal(); top && top != parent) {
        DlgMenuDestroy(dialog);
        DlgDestroy(dialog);
        EnableWindow(top, TRUE);
        return 0;
    }
    HWND focus = GetFocus();
    DlgMenuAttach(dialog);
    if (dialog->tooltip) SendMessageW(dialog->tooltip, TTM_ACTIVATE, TRUE, 0);
    if (parent) {
        EnableWindow(parent, FALSE);
        DlgDisableForModal(window);
    }
    SendMessageW(window, WM_INITDIALOG, 0, 0);
    if (!automatic) DlgShowWindowFrom(dialog, 0);
    DlgScrollTextBoxesToEnd(dialog);
    if (dialog->onChange) dialog->onChange(dialog, nullptr);
    // The count is already lowered here: with two runs requested the first passes false and the
    // second true, which lets the pending lines go after the last automatic run.
    DlgApplyPending(gAutoRun <= 0);

    int result = 1;
    if (!automatic) {
        DlgModalPush(window);
        const int first = DlgFirstTabItem(dialog);
        if (DlgItem* item = DlgItemAt(dialog, first)) {
            SetFocus(item->control);
            if (DlgIsEditField(item->itemType)) PostMessageW(item->control, EM_SETSEL, 0, -1);
        }
        if (dialog->flags & DlgFlagPopup) SetCapture(window);
        // Cleared after the setup calls, so a result that they stored does not end the loop before
        // the first message.
        dialog->result = 0;
        MSG msg;
        while (dialog->result == 0) {
            if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
            if (msg.message == WM_USER + 1) continue;
            // Escape is caught before IsDialogMessageW, which would turn it into an IDCANCEL
            // command; the dialog window gets it as a character instead.
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE && dialog->window &&
                IsChild(dialog->window, msg.hwnd)) {
                SendMessageW(dialog->window, WM_CHAR, 27, 0);
                continue;
            }
            // The window pointer can become null while messages are handled, hence the test. A
            // message that IsDialogMessageW has taken must not be dispatched a second time.
            if (dialog->window && IsDialogMessageW(dialog->window, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (dialog->flags & DlgFlagPopup) ReleaseCapture();
        DlgModalPop(window);
        result = dialog->result;
    }
    DlgMenuDestroy(dialog);
    // The parent is enabled before the dialog's window goes; with a disabled parent Windows would
    // activate some other window.
    if (parent) {
        EnableWindow(parent, TRUE);
        DlgEnableAfterModal(window);
    }
    DlgDestroy(dialog);
    if (focus && IsWindow(focus)) SetFocus(focus);
    return result;
}

// ---- subclass procedures -----------------------------------------------------------

int DlgEnterKey(LRESULT* answer, DialogRec* dialog, DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam) {
    // IsDialogMessageW asks with WM_GETDLGCODE first; claiming Enter here is what lets the
    // key-down reach this control.
    if (message == WM_GETDLGCODE && wParam == VK_RETURN) {
        *answer = DLGC_WANTALLKEYS;
        return 1;
    }
    if (message == WM_CHAR && wParam == VK_RETURN) {
        *answer = 0;
        return 1;
    }
    if (isKeyDown(message, wParam, VK_RETURN) && dialog) {
        if (DlgItem* button = DlgDefaultButton(dialog)) {
            DlgReadItem(dialog, item);
            pressButton(dialog, button);
            *answer = 0;
            return 1;
        }
        // Without a default button Enter acts as Tab: the posted key comes back through the modal
        // loop, where IsDialogMessageW moves the focus.
        if (DlgNextTabItem(dialog, item) >= 0) {
            PostMessageW(item->control, WM_KEYDOWN, VK_TAB, 0);
            *answer = 0;
            return 1;
        }
    }
    return 0;
}

LRESULT CALLBACK DlgFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                              DWORD_PTR data) {
    DlgItem* item = reinterpret_cast<DlgItem*>(data);
    DialogRec* dialog = item ? item->owner : nullptr;
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, DlgFieldProc, id);
        return DefSubclassProc(window, message, wParam, lParam);
    }
    if (!item || !dialog) return DefSubclassProc(window, message, wParam, lParam);
    if (dialog->messageFilter) dialog->messageFilter(dialog, item, message, wParam, lParam);
    const uint32_t type = item->itemType;
    const bool popup = (dialog->flags & DlgFlagPopup) != 0;

    if (type == DlgItemButton && item->keyHandler) {
        if (message == WM_GETDLGCODE) return DLGC_WANTARROWS;
        if (message == WM_KEYDOWN && (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN) &&
            item->keyHandler(item, int(wParam), 1))
            return 0;
    } else if (DlgIsEditField(type)) {
        const bool queryKey = message == WM_GETDLGCODE;
        if (queryKey && wParam == VK_RETURN) return DLGC_WANTALLKEYS;
        if (message == WM_CHAR && wParam == VK_RETURN) return 0;
        if (isKeyDown(message, wParam, VK_RETURN)) {
            if (DlgItem* button = DlgDefaultButton(dialog)) {
                DlgReadItem(dialog, item);
                pressButton(dialog, button);
            } else if (popup) {
                DlgReadItem(dialog, item);
                PostMessageW(dialog->window, WM_CLOSE, 0, 0);
                // With no default button to press, the result is set directly; it stops the loop
                // as soon as this message has been handled.
                dialog->result = 1;
            } else if (DlgNextTabItem(dialog, item) >= 0) {
                PostMessageW(window, WM_KEYDOWN, VK_TAB, 0);
            }
            return 0;
        }
        if (popup) {
            if (queryKey && wParam == VK_TAB) return DLGC_WANTALLKEYS;
            if (isKeyDown(message, wParam, VK_TAB)) {
                DlgReadItem(dialog, item);
                PostMessageW(dialog->window, WM_CLOSE, 0, 0);
                dialog->result = 1;
                return 0;
            }
        } else if (DlgHasOneTabItem(dialog)) {
            // With a single tab stop the focus cannot move on, so Tab is claimed and the value is
            // read in place.
            if (queryKey && wParam == VK_TAB) return DLGC_WANTALLKEYS;
            if (isKeyDown(message, wParam, VK_TAB)) {
                if (DlgNextTabItem(dialog, item) < 0) DlgReadItem(dialog, item);
                return 0;
            }
        }
        if (message == WM_KILLFOCUS) {
            // Only the end of the selection is kept, with the variable it belongs to; the next
            // edit field to lose the focus overwrites both. The message still goes on to the
            // control.
            DWORD start = 0, end = 0;
            SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            dialog->lastCaretVar = item->boundVar;
            dialog->lastCaret = int(end);
        }
    } else if (type == DlgItemCheck || type == DlgItemCombo) {
        LRESULT answer = 0;
        if (DlgEnterKey(&answer, dialog, item, message, wParam, lParam)) return answer;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK DlgKeyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
    DlgItem* item = reinterpret_cast<DlgItem*>(data);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, DlgKeyProc, id);
        return DefSubclassProc(window, message, wParam, lParam);
    }
    if (item && item->owner && item->owner->messageFilter)
        item->owner->messageFilter(item->owner, item, message, wParam, lParam);
    if (item && item->keyHandler) {
        // The handler is called with 0 to ask whether it wants the key and with 1 to act on it. A
        // key it declines goes on to the control.
        if (message == WM_GETDLGCODE && item->keyHandler(item, int(wParam), 0)) return DLGC_WANTALLKEYS;
        if (message == WM_KEYDOWN && item->keyHandler(item, int(wParam), 1)) return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}
