// Menus of the headless window system: menu bars and popup menus, their items and
// states, the bar drawn in a window's frame, and scripted popup choices.
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <map>

namespace plat::win32::detail {

namespace {

// Either `popup` or `id` carries the item's identity: makeItem() fills the one that MF_POPUP
// selects and leaves the other at its default. The lookups below test `popup`, not the MF_POPUP
// bit, to tell submenus from commands.
struct MenuItem {
    UINT flags = 0;  // MF_ bits
    UINT id = 0;
    HMENU popup = nullptr;
    std::wstring text;
};

struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
};

struct Menus {
    std::recursive_mutex lock;
    std::map<uintptr_t, Menu> menus;
    // Handles grow by 4 and are not reused, so the handle of a destroyed menu finds nothing
    // instead of reaching a newer menu.
    uintptr_t next = 0x600000;
    std::deque<UINT> popupChoices;
};

Menus& menus() {
    // Allocated once and not freed, so the table can still be used while static objects are
    // destroyed at exit.
    static auto* m = new Menus;
    return *m;
}

// Takes no lock itself. The pointer survives the creation of other menus, because map nodes do not
// move, but not the destruction of this one.
Menu* menuOf(HMENU h) {
    auto& m = menus();
    auto it = m.menus.find(reinterpret_cast<uintptr_t>(h));
    return it == m.menus.end() ? nullptr : &it->second;
}

HMENU newMenu(bool popup) {
    auto& m = menus();
    std::lock_guard lock(m.lock);
    uintptr_t h = m.next;
    m.next += 4;
    m.menus[h].popup = popup;
    return reinterpret_cast<HMENU>(h);
}

// The item at a position, or the item with a command identifier (searched through
// popups); `owner` receives the menu that holds it.
MenuItem* locate(HMENU h, UINT item, UINT flags, Menu** owner = nullptr, size_t* index = nullptr) {
    Menu* menu = menuOf(h);
    if (!menu) return nullptr;
    // By position the search stays in this one menu. Indexes start at 0, so a menu of 3 items
    // rejects 3.
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size()) return nullptr;
        if (owner) *owner = menu;
        if (index) *index = item;
        return &menu->items[item];
    }
    for (size_t i = 0; i < menu->items.size(); ++i) {
        auto& it = menu->items[i];
        // Separators and popup items are passed over, so a search for identifier 0 does not stop
        // at a separator, whose `id` is usually 0.
        if (!it.popup && !(it.flags & MF_SEPARATOR) && it.id == item) {
            if (owner) *owner = menu;
            if (index) *index = i;
            return &it;
        }
        // Depth first, in item order: of duplicate identifiers the first one met wins, and `owner`
        // is then the nested menu, not `h`.
        if (it.popup)
            if (auto* found = locate(it.popup, item, flags, owner, index)) return found;
    }
    return nullptr;
}

MenuItem makeItem(UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    MenuItem item;
    // These bits tell a call how to find or change an item. They are not part of its state, so
    // they are not stored.
    item.flags = flags & ~(MF_BYPOSITION | MF_CHANGE | MF_APPEND | MF_DELETE | MF_REMOVE);
    if (flags & MF_POPUP)
        item.popup = reinterpret_cast<HMENU>(idOrPopup);
    else
        item.id = static_cast<UINT>(idOrPopup);
    // For the excluded kinds `text` need not point to a string (a bitmap item passes a handle
    // there), so it must not be read as one.
    if (text && !(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW))) item.text = text;
    return item;
}

void destroyMenu(HMENU h) {
    Menu* m = menuOf(h);
    if (!m) return;
    // The handles are copied first because the erase below frees the items. Erasing before the
    // recursion also means that a popup reached twice is simply not found the second time.
    std::vector<HMENU> popups;
    for (auto& it : m->items)
        if (it.popup) popups.push_back(it.popup);
    menus().menus.erase(reinterpret_cast<uintptr_t>(h));
    for (HMENU p : popups) destroyMenu(p);
}

}  // namespace

int menuBarHeight(HMENU menu) { return menuOf(menu) ? GetSystemMetrics(SM_CYMENU) : 0; }

void drawMenuBar(HMENU menu, HDC dc, const RECT& bar) {
    Menu* m = menuOf(menu);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_MENUBAR));
    if (!m) return;
    HGDIOBJ old = SelectObject(dc, defaultGuiFont());
    SetBkMode(dc, TRANSPARENT);
    int x = bar.left + 6;
    for (auto& it : m->items) {
        if (it.flags & MF_SEPARATOR) continue;
        SetTextColor(dc, GetSysColor((it.flags & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT : COLOR_MENUTEXT));
        RECT r{x, bar.top, x + 1000, bar.bottom};
        // DT_CALCRECT overwrites the rectangle it is given, so the width is measured on a copy and
        // `r` keeps the full height for centring.
        RECT measure = r;
        DrawTextW(dc, it.text.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        DrawTextW(dc, it.text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
        // With bar.left 0 the first text starts at 6; if it is 30 wide, the next starts at 6 + 30
        // + 14 = 50.
        x += (measure.right - measure.left) + 14;
    }
    SelectObject(dc, old);
}

// Finds an enabled command and leaves in `path` the popups to open on the way, outermost first. On
// failure `path` is as it was before the call, since each dead end is popped again.
bool findMenuCommand(HMENU menu, UINT id, std::vector<HMENU>* path) {
    Menu* m = menuOf(menu);
    if (!m) return false;
    for (auto& it : m->items) {
        if (it.popup) {
            path->push_back(it.popup);
            if (findMenuCommand(it.popup, id, path)) return true;
            path->pop_back();
        } else if (!(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && it.id == id) {
            return true;
        }
    }
    return false;
}

}  // namespace plat::win32::detail

using namespace plat::win32::detail;

HMENU CreateMenu() { return newMenu(false); }
HMENU CreatePopupMenu() { return newMenu(true); }

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard lock(menus().lock);
    if (!menuOf(menu)) return FALSE;
    destroyMenu(menu);
    // The menu field of a WS_CHILD window is not treated as a menu here, nor in GetMenu() and
    // SetMenu(), so such windows are left alone.
    for (auto& w : allWindows())
        if (w->menu == menu && !(w->style & WS_CHILD)) w->menu = nullptr;
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard lock(menus().lock);
    return menuOf(menu) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::lock_guard lock(menus().lock);
    Menu* m = menuOf(menu);
    if (!m) return FALSE;
    m->items.push_back(makeItem(flags, idOrPopup, text));
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::lock_guard lock(menus().lock);
    Menu* m = menuOf(menu);
    if (!m) return FALSE;
    size_t at = m->items.size();
    if (flags & MF_BYPOSITION) {
        // A position of -1 or past the end appends: 7 in a menu of 3 items becomes 3.
        if (position != static_cast<UINT>(-1)) at = std::min<size_t>(position, m->items.size());
    } else {
        Menu* owner = nullptr;
        size_t index = 0;
        // By command the new item goes before the one found, in whichever nested menu holds it; an
        // unknown identifier inserts nothing.
        if (!locate(menu, position, MF_BYCOMMAND, &owner, &index)) return FALSE;
        owner->items.insert(owner->items.begin() + static_cast<long>(index), makeItem(flags, idOrPopup, text));
        return TRUE;
    }
    m->items.insert(m->items.begin() + static_cast<long>(at), makeItem(flags, idOrPopup, text));
    return TRUE;
}

// Replaces the item as a whole: a check mark or a text that is not passed again is lost.
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::lock_guard lock(menus().lock);
    MenuItem* it = locate(menu, position, flags);
    if (!it) return FALSE;
    *it = makeItem(flags, idOrPopup, text);
    return TRUE;
}

namespace {
BOOL removeItem(HMENU menu, UINT position, UINT flags, bool destroyPopup) {
    std::lock_guard lock(menus().lock);
    Menu* owner = nullptr;
    size_t index = 0;
    MenuItem* it = locate(menu, position, flags, &owner, &index);
    if (!it) return FALSE;
    // Read before the erase, which leaves `it` dangling.
    HMENU popup = it->popup;
    owner->items.erase(owner->items.begin() + static_cast<long>(index));
    if (destroyPopup && popup) destroyMenu(popup);
    return TRUE;
}
}  // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return removeItem(menu, position, flags, true); }
// The popup of a removed item stays alive and keeps its handle, so the caller can attach it
// elsewhere or must destroy it.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return removeItem(menu, position, flags, false); }

int GetMenuItemCount(HMENU menu) {
    std::lock_guard lock(menus().lock);
    Menu* m = menuOf(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard lock(menus().lock);
    Menu* m = menuOf(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
    auto& it = m->items[static_cast<size_t>(position)];
    return it.popup ? static_cast<UINT>(-1) : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard lock(menus().lock);
    Menu* m = menuOf(menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<size_t>(position)].popup;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
    std::lock_guard lock(menus().lock);
    MenuItem* it = locate(menu, item, flags);
    if (!it) return 0;
    if (!buffer || size <= 0) return static_cast<int>(it->text.size());
    // `size` includes the terminator: "Open" with size 3 is stored as "Op" and returns 2. Without
    // a buffer the full length comes back instead.
    int n = std::min<int>(static_cast<int>(it->text.size()), size - 1);
    wmemcpy(buffer, it->text.c_str(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard lock(menus().lock);
    MenuItem* it = locate(menu, item, flags);
    if (!it) return static_cast<UINT>(-1);
    UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP | MF_HILITE | MF_DEFAULT);
    if (it->popup) {
        Menu* sub = menuOf(it->popup);
        // A popup reports its item count above the low byte: 3 items add 0x300 to the state bits.
        state |= static_cast<UINT>(sub ? sub->items.size() : 0) << 8;
    }
    return state;
}

// Returns the previous check state, or -1 when there is no such item. `check` carries both the new
// state and the way `item` is looked up.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    std::lock_guard lock(menus().lock);
    MenuItem* it = locate(menu, item, check);
    if (!it) return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    std::lock_guard lock(menus().lock);
    MenuItem* it = locate(menu, item, enable);
    if (!it) return -1;
    BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
    // Both bits are replaced together, so passing neither enables the item.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

BOOL SetMenu(HWND w, HMENU menu) {
    auto win = find(w);
    if (!win || (win->style & WS_CHILD)) return FALSE;
    if (menu && !IsMenu(menu)) return FALSE;
    // The previous menu is only detached, not destroyed; it still belongs to the caller.
    win->menu = menu;
    // The client area changes with the bar.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND w) {
    auto win = find(w);
    return win && !(win->style & WS_CHILD) ? win->menu : nullptr;
}

BOOL DrawMenuBar(HWND w) {
    auto win = find(w);
    if (!win || !win->menu) return FALSE;
    return TRUE;  // the bar is drawn with the frame (snapshot)
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND owner, const RECT*) {
    if (!IsMenu(menu)) return FALSE;
    if (owner && !(flags & TPM_NONOTIFY)) {
        SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
        // Sent before the choice is examined and without the lock held, so the owner can still
        // add, enable or disable items.
        SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    }
    UINT choice = 0;
    {
        auto& m = menus();
        std::lock_guard lock(m.lock);
        if (!m.popupChoices.empty()) {
            // One scripted choice is used up per call even if it turns out not to fit this menu.
            // An empty queue or a choice of 0 acts as a dismissed menu.
            choice = m.popupChoices.front();
            m.popupChoices.pop_front();
        }
        std::vector<HMENU> path;
        if (choice && !findMenuCommand(menu, choice, &path)) choice = 0;  // not in this menu, or disabled
    }
    if (owner && !(flags & TPM_NONOTIFY)) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
    // With TPM_RETURNCMD the identifier is the result and no WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
    if (choice && owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
    return choice ? TRUE : FALSE;
}

namespace plat::win32 {

// Acts as a user would: the window gets the initialisation messages of the bar and of each popup
// on the way, then the command is posted. False means that the command was absent or disabled,
// before or after those messages.
bool chooseMenuCommand(HWND w, UINT id) {
    HMENU bar = GetMenu(w);
    std::vector<HMENU> path;
    {
        // The lock ends with this block so that it is not held while window procedures run.
        std::lock_guard lock(menus().lock);
        if (!bar || !findMenuCommand(bar, id, &path)) return false;
    }
    SendMessageW(w, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    for (size_t i = 0; i < path.size(); ++i) {
        // The popup's position in its parent menu goes in the low word of lParam.
        HMENU parent = i == 0 ? bar : path[i - 1];
        // For a path of two popups, the first is looked up in the bar and the second in the first.
        int position = 0;
        for (int p = 0; p < GetMenuItemCount(parent); ++p)
            if (GetSubMenu(parent, p) == path[i]) position = p;
        SendMessageW(w, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(path[i]), MAKELPARAM(position, FALSE));
    }
    // The command may have been disabled by the popup's initialisation.
    {
        std::lock_guard lock(menus().lock);
        std::vector<HMENU> again;
        if (!findMenuCommand(bar, id, &again)) return false;
    }
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return true;
}

// Choices are used in the order they are queued, one for each later TrackPopupMenu() call.
void scriptPopupMenuChoice(UINT id) {
    auto& m = menus();
    std::lock_guard lock(m.lock);
    m.popupChoices.push_back(id);
}

}  // namespace plat::win32
