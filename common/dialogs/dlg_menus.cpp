// The menu operations beyond building a bar: submenus, look-ups, greying, check
// marks and texts of entries.
#include <cstring>
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "common/utils/text_utils.h"

namespace {

template <typename Match>
DlgMenuEntry* findEntry(DialogRec* dialog, Match match) {
    for (int i = 0; dialog && i < dialog->menuEntryCount; ++i) {
        DlgMenuEntry* entry = DlgMenuEntryAt(dialog, i);
        if (match(entry)) return entry;
    }
    return nullptr;
}

}  // namespace

DlgMenuEntry* DlgMenuAddSubmenu(DialogRec* dialog, DlgMenuEntry* popup, const wchar_t* text) {
    if (!dialog || !dialog->menu || !popup || !popup->entryMenu) return nullptr;
    HMENU submenu = CreatePopupMenu();
    if (!submenu) return nullptr;
    const int index = DlgAddMenuSlot(dialog);
    if (index < 0) {
        DestroyMenu(submenu);
        return nullptr;
    }
    DlgMenuEntry* entry = DlgMenuEntryAt(dialog, index);
    entry->entryKind = 3;
    entry->commandId = uint32_t(dialog->nextMenuId);
    entry->entryMenu = submenu;
    if (text) StrCopyN(entry->entryText, 79, text);
    AppendMenuW(popup->entryMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), text ? text : L"");
    return entry;
}

DlgMenuEntry* DlgMenuFindAction(DialogRec* dialog, DlgAction action) {
    if (!action) return nullptr;
    return findEntry(dialog, [&](DlgMenuEntry* e) { return e->entryAction == action; });
}

DlgMenuEntry* DlgMenuFindText(DialogRec* dialog, const wchar_t* text) {
    if (!text) return nullptr;
    return findEntry(dialog, [&](DlgMenuEntry* e) { return std::wcscmp(e->entryText, text) == 0; });
}

int DlgMenuEnableEntry(DlgMenuEntry* entry, int enable) {
    if (!entry || !entry->entryMenu) return 0;
    return EnableMenuItem(entry->entryMenu, entry->commandId, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED)) >= 0;
}

int DlgMenuEnable(DialogRec* dialog, DlgAction action, int enable) {
    return DlgMenuEnableEntry(DlgMenuFindAction(dialog, action), enable);
}

int DlgMenuCheckEntry(DlgMenuEntry* entry, int check) {
    if (!entry || !entry->entryMenu) return 0;
    return CheckMenuItem(entry->entryMenu, entry->commandId, MF_BYCOMMAND | (check ? MF_CHECKED : MF_UNCHECKED)) != DWORD(-1);
}

int DlgMenuCheck(DialogRec* dialog, DlgAction action, int check) {
    return DlgMenuCheckEntry(DlgMenuFindAction(dialog, action), check);
}

int DlgMenuSetText(DlgMenuEntry* entry, const wchar_t* text) {
    if (!entry || !entry->entryMenu) return 0;
    return ModifyMenuW(entry->entryMenu, entry->commandId, MF_BYCOMMAND | MF_STRING, entry->commandId,
                       text ? text : L"")
               ? 1
               : 0;
}

void DlgMenuEntryClear(DlgMenuEntry* entry) {
    if (entry) std::memset(static_cast<void*>(entry), 0, sizeof(DlgMenuEntry));
}
