// Timer slots, the action log and the message box.
#include <cwchar>
#include <string>

#include "common/dialogs/dialogs.h"
#include "common/utils/numbers.h"
#include "common/utils/text_utils.h"
#include "platform/files.h"

namespace {

struct TimerSlot {
    DlgTimerCallback procedure;
    UINT_PTR id;  // 0 = free
};
TimerSlot gTimers[kDlgTimerSlots] = {};

wchar_t gLogPath[400] = {};

// Appends text to the action log. The file is opened for appending (created when
// missing) for each record and closed again; when it cannot be opened the record
// is lost and the file is left as it was.
void appendToLog(const wchar_t* text) {
    if (!gLogPath[0]) return;
    plat::TextWriter writer;
    if (!writer.open(gLogPath, plat::TextEncoding::Ansi, true)) return;
    writer.write(text);
    writer.close();
}

bool loggedType(uint32_t t) {
    switch (t) {
    case DlgItemText:
    case DlgItemFrame:
    case DlgItemRect:
    case DlgItemList:
    case 14:
    case DlgItemSeparator:
    case DlgItemTextBox:
    case DlgItemBitmap:
    case DlgItemToolbar:
    case DlgItemRowBox:
    case DlgItemTable:
    case DlgItemMultiLine:
        return false;
    default:
        return true;
    }
}

const wchar_t* typeRecord(const DlgItem* item) {
    if (item->customValue && item->valueFormatter) return L" custom";
    switch (item->itemType) {
    case DlgItemInt:
    case DlgItemCheck:
    case DlgItemCombo:
        return L" int";
    case DlgItemUInt:
        return L" unsigned int";
    case DlgItemInt64:
        return L" _int64";
    case DlgItemDouble:
        return L" double";
    case DlgItemString:
        return L" string";
    case DlgItemColor:
        return L" color";
    default:
        return L"";
    }
}

}  // namespace

// ---- timers ---------------------------------------------------------------------

int DlgTimerStart(HWND, int periodMs, DlgTimerCallback procedure) {
    for (int i = 0; i < kDlgTimerSlots; ++i) {
        if (gTimers[i].id) continue;
        const UINT_PTR id = SetTimer(nullptr, 0, UINT(periodMs), DlgTimerProc);
        if (!id) return 0;
        gTimers[i] = {procedure, id};
        return i + 1;
    }
    return 0;
}

void DlgTimerStop(HWND window, int slot) {
    if (slot < 1 || slot > kDlgTimerSlots || !gTimers[slot - 1].id) return;
    KillTimer(window, gTimers[slot - 1].id);
    gTimers[slot - 1] = {};
}

void CALLBACK DlgTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    for (int i = 0; i < kDlgTimerSlots; ++i) {
        if (gTimers[i].id == id && id) {
            if (gTimers[i].procedure) gTimers[i].procedure(i + 1);
            return;
        }
    }
}

// ---- action log -------------------------------------------------------------------

void DlgSetActionLog(const wchar_t* path) {
    gLogPath[0] = 0;
    if (path) StrCopyN(gLogPath, 399, path);
}

void DlgLogActionName(const wchar_t* name, int) {
    if (!name || !name[0]) return;
    std::wstring text = L"Action ";
    text += name;
    text += L"\n\n";
    appendToLog(text.c_str());
}

void DlgLogFailedLine(const wchar_t* line) {
    std::wstring text = L"!!!!!!!! Failed to set variable ";
    text += line ? line : L"";
    text += L"\n";
    appendToLog(text.c_str());
}

int DlgFormatItemValue(wchar_t* text, int size, DlgItem* item) {
    if (!text || size <= 0 || !item) return 0;
    text[0] = 0;
    if (size > 399) size = 399;
    if (item->valueFormatter && item->customValue) {
        wchar_t formatted[800] = {};
        item->valueFormatter(formatted, item);
        StrCopyN(text, size - 1, formatted);
        return 1;
    }
    const void* var = item->boundVar;
    if (!var) return 0;
    switch (item->itemType) {
    case DlgItemCheck:
    case DlgItemInt:
    case DlgItemCombo:
    case DlgItemTrackbar:
    case DlgItemUInt:  // logged as a signed 32-bit number
        StrFormat(text, size, L"%d", *static_cast<const int32_t*>(var));
        return 1;
    case DlgItemInt64:
        StrFormat(text, size, L"%lld", static_cast<long long>(*static_cast<const int64_t*>(var)));
        return 1;
    case DlgItemDouble: {
        wchar_t spec[40];
        NumFormatSpec(spec, 0, 0, item->decimals);
        StrFormat(text, size, spec, *static_cast<const double*>(var));
        return 1;
    }
    case DlgItemString:
        StrCopyN(text, size - 1, static_cast<const wchar_t*>(var));
        return 1;
    case DlgItemColor: {
        const uint8_t* rgb = static_cast<const uint8_t*>(var);
        StrFormat(text, size, L"%d,%d,%d", rgb[0], rgb[1], rgb[2]);
        return 1;
    }
    default:
        return 0;
    }
}

void DlgLogAction(DialogRec* dialog) {
    if (!gLogPath[0] || !dialog) return;
    std::wstring text;
    wchar_t title[400];
    if (dialog->name[0])
        StrCopyN(title, 398, dialog->name);
    else
        DlgGetTitle(title, 399, dialog);
    text += title;
    text += L"\n===============================================\n";
    for (int i = 0; i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (!item->boundVar || !item->visible || !loggedType(item->itemType)) continue;
        if ((item->itemFlags & DlgItemFlagDisplay) || !item->fieldName[0]) continue;
        // Masked (password) fields never reach the log.
        if (item->control && (GetWindowLongPtrW(item->control, GWL_STYLE) & ES_PASSWORD) &&
            item->itemType == DlgItemString)
            continue;
        wchar_t value[400];
        DlgFormatItemValue(value, 399, item);
        text += item->fieldName;
        text += L"=";
        text += value;
        wchar_t label[400];
        if (DlgGetLabel(label, 400, item) && label[0]) {
            StrRemoveChar(label, L'&');
            StrTrimChar(label, L':');
            text += L" (";
            text += label;
            text += L")";
        }
        text += typeRecord(item);
        text += L"\n";
    }
    text += L"\n";
    appendToLog(text.c_str());
}

// ---- message boxes ------------------------------------------------------------------

void DlgMessageBoxSize(int n, DlgBuild build, int* widthCells, int* textRows) {
    int w, r;
    if (build == DlgBuild::Full) {
        w = n < 45 ? 40 : 60;
        r = n < 50 ? 1 : 2;
        for (int from = 100; from <= 250; from += 50)
            if (n >= from) ++r;
    } else {
        w = n < 55 ? 40 : 60;
        r = n < 60 ? 2 : 3;
        for (int from = 120; from <= 300; from += 60)
            if (n >= from) ++r;
    }
    *widthCells = w;
    *textRows = r;
}

DialogRec* DlgMessageBox(const wchar_t* text, int kind, HWND parent) {
    if (!text) return nullptr;
    int w, r;
    DlgMessageBoxSize(int(std::wcslen(text)), DlgBuildKind, &w, &r);
    DialogRec* dialog = DlgCreate(DlgAppName, w, 2.6 + r, DlgKindModal, 0, parent);
    if (!dialog) return nullptr;
    if (DlgBuildKind == DlgBuild::Engine) {
        DlgAddMultiLineEdit(dialog, 0, 0, w - 2, r, text);
        if (kind != 3 && kind != 4) kind = 1;
    } else {
        DlgAddMultiLineEdit(dialog, 1, 0.4, w - 2, r, text);
    }
    const double y = 1 + r;
    auto button = [&](const wchar_t* caption, DlgAction action, double x, double width) {
        DlgAddButton(dialog, x, y, width, 0, action, caption, nullptr, 0);
    };
    switch (kind) {
    case 2:
        button(L"OK", DlgResultOk, 1, 16);
        button(L"Cancel", DlgResultCancel, w - 17, 16);
        break;
    case 3:
        button(L"Yes", DlgResultYes, 1, 16);
        button(L"No", DlgResultNo, w - 17, 16);
        break;
    case 4:
        button(L"Yes", DlgResultYes, 1, 12);
        button(L"No", DlgResultNo, w / 2 - 6, 12);
        button(L"Cancel", DlgResultCancel, w - 13, 12);
        break;
    case 5:
        button(L"Retry", DlgResultYes, 1, 12);
        button(L"Skip", DlgResultNo, w / 2 - 6, 12);
        button(L"Cancel", DlgResultCancel, w - 13, 12);
        break;
    default:
        button(L"OK", DlgResultOk, (w - 16) / 2, 16);
        break;
    }
    return dialog;
}

void DlgDisableAll() {
    for (int i = DlgTableCount() - 1; i >= 0; --i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d->window) continue;
        d->disabledByAll = IsWindowEnabled(d->window) ? 1 : 0;
        EnableWindow(d->window, FALSE);
    }
}

void DlgEnableAll() {
    for (int i = 0; i < DlgTableCount(); ++i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d->window || !d->disabledByAll) continue;
        EnableWindow(d->window, TRUE);
        d->disabledByAll = 0;
    }
}

namespace {

// Runs a message box over the text with its "%s" replaced, all dialogs disabled
// meanwhile; the text is at most 800 characters after the replacement.
int runMessage(HWND owner, const wchar_t* text, const wchar_t* argument, int kind) {
    wchar_t message[801];
    DlgSubstitute(message, 801, text, argument);
    DlgDisableAll();
    DialogRec* box = DlgMessageBox(message, kind, owner);
    const int result = box ? DlgRunModal(box) : 0;
    DlgEnableAll();
    return result;
}

}  // namespace

void DlgMessage(HWND owner, const wchar_t* text, const wchar_t* argument) { runMessage(owner, text, argument, 1); }
void DlgError(HWND owner, const wchar_t* text, const wchar_t* argument) { runMessage(owner, text, argument, 1); }

int DlgAskYesNo(HWND owner, const wchar_t* text, const wchar_t* argument) {
    return runMessage(owner, text, argument, 3) == 2 ? 1 : 0;
}

int DlgAskRetrySkipCancel(HWND owner, const wchar_t* text, const wchar_t* argument) {
    const int r = runMessage(owner, text, argument, 5);
    return r == 2 ? 1 : r == -2 ? 0 : -1;
}

int DlgAskOkCancel(HWND owner, const wchar_t* text, const wchar_t* argument) {
    return runMessage(owner, text, argument, 2) == 1 ? 1 : 0;
}

int DlgAskYesNoCancel(HWND owner, const wchar_t* text, const wchar_t* argument) {
    const int r = runMessage(owner, text, argument, 4);
    return r == 2 ? 1 : r == -2 ? 0 : -1;
}
