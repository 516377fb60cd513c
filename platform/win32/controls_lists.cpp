// Built-in list controls of the headless window system: the list box and the combo
// box, whose drop-down list is a list box in a popup window. Owner-drawn lists ask
// their parent for entry heights (WM_MEASUREITEM) and drawing (WM_DRAWITEM).
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cwctype>

namespace plat::win32::detail {

namespace {

// One row. With LBS_HASSTRINGS, or in a list that is not owner-drawn, the string lands in text and
// data starts at 0. In an owner-drawn list without strings, text stays empty and data holds the
// caller's value. The selected flag belongs to LB_SETSEL and is separate from ListState::current.
struct Entry {
    std::wstring text;
    ULONG_PTR data = 0;
    bool selected = false;
};

// State of a list window, whether it stands alone or drops down from a combo box. The combo box
// code reads and changes this state directly through listOf, so a change to what these fields mean
// must be carried into both window procedures.
struct ListState : ControlBase {
    std::vector<Entry> entries;
    // Index of the selected entry, which is also the caret, or -1 for none. Inserting and deleting
    // entries shift it so that it keeps pointing at the same entry.
    int current = -1;
    // Index of the first entry drawn, counted in rows and not in pixels.
    int top = 0;
    int itemHeight = 0;  // 0: from the font
    bool focused = false;
    bool scrolls = false;  // created with a vertical scroll bar
    HWND combo = nullptr;  // the combo box this list drops down from
};

// State of the combo box itself. The entries and the selection are not kept here but in the
// ListState of the list window, so what the closed box shows comes from there.
struct ComboState : ControlBase {
    HWND list = nullptr;
    // True from the opening of the list to its closing. showDropDown is the one place that changes
    // it, together with the mouse capture.
    bool dropped = false;
    bool focused = false;
    int fieldHeight = 0;    // 0: from the font
    // Reported by CB_GETDROPPEDCONTROLRECT. The popup itself is sized from its rows in
    // showDropDown.
    int droppedHeight = 0;  // the height asked for at creation
    // Upper limit on the rows shown when the list opens, and the basis for the Page Up and Page
    // Down step.
    int minVisible = 30;
    // A lower limit: the list is never narrower than the combo box, so 0 means the box's own
    // width.
    int droppedWidth = 0;
};

// Orders by the first differing lower-cased character. When one string is the start of the other,
// the shorter comes first, so "ab" sorts before "ABC".
int compareNoCase(const std::wstring& a, const std::wstring& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wint_t x = std::towlower(a[i]), y = std::towlower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool sameNoCase(const std::wstring& a, const wchar_t* b, bool prefix) {
    size_t n = wcslen(b);
    // This length test also keeps the loop below from reading past the end of a.
    if (prefix ? a.size() < n : a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

DWORD styleOf(HWND w) { return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)); }

int fontHeight(HWND w) { return controlTextMetrics(w).tmHeight; }

// Two pixels are added to the font height, so a 16 pixel font gives rows of 18.
int entryHeight(HWND w, ListState& s) { return s.itemHeight > 0 ? s.itemHeight : fontHeight(w) + 2; }

// A drop-down list is created with plain popup styles, so the owner-draw choice has to be read
// from the combo box, where it is expressed in CBS_ bits instead of LBS_ bits.
bool ownerDrawn(HWND w, const ListState& s) {
    DWORD style = s.combo ? styleOf(s.combo) : styleOf(w);
    return (style & (s.combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE) : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE))) != 0;
}

// Decides whether an entry's lParam is a string pointer or a bare value. Insertion, lookup and
// text retrieval must all agree on this answer, as the pointer would otherwise be read as a number
// or the reverse.
bool hasStrings(HWND w, const ListState& s) {
    DWORD style = s.combo ? styleOf(s.combo) : styleOf(w);
    if (!ownerDrawn(w, s)) return true;
    return (style & (s.combo ? CBS_HASSTRINGS : LBS_HASSTRINGS)) != 0;
}

bool sorted(HWND w, const ListState& s) {
    return s.combo ? (styleOf(s.combo) & CBS_SORT) != 0 : (styleOf(w) & LBS_SORT) != 0;
}

// Counts whole rows: a client height of 100 with rows of 18 gives 5, and the cut-off sixth is left
// out. The result is at least 1 even for an empty client area, so paging and scrolling arithmetic
// has a usable number.
int visibleRows(HWND w, ListState& s) {
    RECT r;
    GetClientRect(w, &r);
    return std::max(1, static_cast<int>(r.bottom - r.top) / std::max(1, entryHeight(w, s)));
}

// Must be called after a change to the entries, the row height or top, since the scroll bar keeps
// its own copy of these numbers.
void updateScroll(HWND w, ListState& s) {
    if (!s.scrolls) return;
    UINT mask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (!s.combo && (styleOf(w) & LBS_DISABLENOSCROLL)) mask |= SIF_DISABLENOSCROLL;
    // The range ends at the last index, and the page takes care of the rest. With 20 entries and 5
    // rows the range is 0 to 19 with a page of 5, so the thumb stops at 15, which is also the
    // largest top that fills the window.
    SCROLLINFO si{sizeof si, mask, 0, std::max(0, static_cast<int>(s.entries.size()) - 1),
                  static_cast<UINT>(visibleRows(w, s)), s.top, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
}

// Scrolls by the least amount that shows the entry. With top 0 and 5 rows, index 7 moves top to 3,
// which shows entries 3 to 7. A negative index, meaning no selection, leaves the position alone.
void ensureVisible(HWND w, ListState& s, int index) {
    if (index < 0) return;
    int rows = visibleRows(w, s);
    if (index < s.top) s.top = index;
    if (index >= s.top + rows) s.top = index - rows + 1;
    // Pulls top back when fewer entries remain below it than the window has rows, so no blank
    // space is left under the last entry.
    s.top = std::clamp(s.top, 0, std::max(0, static_cast<int>(s.entries.size()) - rows));
    updateScroll(w, s);
}

// The window that owner-draw requests and notifications go to, and the identity the
// list shows there (the combo box for a drop-down list).
HWND notifyTarget(HWND w, const ListState& s) { return s.combo ? GetParent(s.combo) : GetParent(w); }

// Draws one row, either by asking the parent or with the standard colours. An index outside the
// entries reaches an owner-drawing parent as item -1, and otherwise draws nothing.
void drawEntry(HWND w, ListState& s, HDC dc, int index, const RECT& r) {
    bool enabled = IsWindowEnabled(s.combo ? s.combo : w);
    const Entry* e = (index >= 0 && index < static_cast<int>(s.entries.size())) ? &s.entries[static_cast<size_t>(index)] : nullptr;
    // In a drop-down list just the current entry is highlighted, while a list box also honours the
    // flags set through LB_SETSEL.
    bool selected = e && (s.combo ? index == s.current : (e->selected || index == s.current));
    if (ownerDrawn(w, s)) {
        HWND self = s.combo ? s.combo : w;
        // The parent knows the combo box and not its popup, so a drop-down row is reported with
        // the combo box's type, control ID and window handle.
        DRAWITEMSTRUCT dis{s.combo ? ODT_COMBOBOX : ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(self)),
                           static_cast<UINT>(e ? index : -1), ODA_DRAWENTIRE, 0, self, dc, r, e ? e->data : 0};
        if (selected) dis.itemState |= ODS_SELECTED;
        if (!enabled) dis.itemState |= ODS_DISABLED;
        if (s.focused && index == s.current) dis.itemState |= ODS_FOCUS;
        SendMessageW(notifyTarget(w, s), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    if (!e) return;
    COLORREF oldText = GetTextColor(dc);
    // A row that is enabled and not selected keeps the text colour already set in dc.
    if (selected) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else if (!enabled) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    int oldMode = SetBkMode(dc, TRANSPARENT);
    RECT t{r.left + 2, r.top, r.right - 2, r.bottom};
    DrawTextW(dc, e->text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The same dc serves the following rows, so a highlighted row must not leave its colour or
    // mode behind.
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldText);
}

void notifyList(HWND w, const ListState& s, WORD code) {
    if (s.combo) return;  // the combo box speaks for its list
    // List boxes created without LBS_NOTIFY stay silent.
    if (styleOf(w) & LBS_NOTIFY) notifyParent(w, code);
}

// Returns the index at which the entry ended up. An index outside 0 to the entry count, such as
// the -1 of LB_ADDSTRING, means the end of the list, or the sorted place if the list is sorted and
// has strings.
int insertEntry(HWND w, ListState& s, int index, LPARAM lParam) {
    Entry e;
    if (hasStrings(w, s))
        e.text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
    else
        e.data = static_cast<ULONG_PTR>(lParam);
    if (index < 0 || index > static_cast<int>(s.entries.size())) {
        index = static_cast<int>(s.entries.size());
        // Walks past entries that compare less or equal, so a new entry goes after its equals.
        // Adding "apple" to "Apple", "pear" passes "Apple", stops at "pear" and yields index 1.
        // This relies on the entries being in order already.
        if (sorted(w, s) && hasStrings(w, s)) {
            index = 0;
            while (index < static_cast<int>(s.entries.size()) &&
                   compareNoCase(s.entries[static_cast<size_t>(index)].text, e.text) <= 0)
                ++index;
        }
    }
    // The search above reads e.text, so the entry may be moved from only after the index is
    // settled.
    s.entries.insert(s.entries.begin() + index, std::move(e));
    // Keeps the selection on the same entry: with entry 2 selected, inserting at 2 makes it 3.
    // With no selection, -1 is below any index and stays.
    if (s.current >= index) ++s.current;
    updateScroll(w, s);
    InvalidateRect(w, nullptr, TRUE);
    if (s.combo) InvalidateRect(s.combo, nullptr, TRUE);
    return index;
}

}  // namespace

// Window procedure of both kinds of list. WM_NCCREATE attaches the ListState that every other case
// needs. A drop-down list sends no notifications of its own and hands clicks to its combo box.
LRESULT listBoxProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* s = makeControl<ListState>(w);
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // The class name may be an atom instead of a string pointer, so IS_INTRESOURCE has to be
        // tested before the name is compared. For a drop-down list the creation parameter is the
        // combo box's window handle, passed by comboBoxProc in WM_CREATE.
        if (cs && cs->lpCreateParams && cs->lpszClass && !IS_INTRESOURCE(cs->lpszClass) &&
            sameNoCase(L"ComboLBox", cs->lpszClass, false))
            s->combo = static_cast<HWND>(cs->lpCreateParams);
        s->scrolls = cs && (static_cast<DWORD>(cs->style) & WS_VSCROLL);
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    auto* s = controlOf<ListState>(w);
    // A window without attached state gets default handling, so the cases below can use s without
    // testing it.
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    // Taken before the message is handled. A case that adds or removes entries must read the size
    // again, as LB_DELETESTRING does for its result.
    int count = static_cast<int>(s->entries.size());
    auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < count; };
    switch (msg) {
        case WM_CREATE:
            // The parent is asked once, and the height applies to all rows. A drop-down list is
            // skipped because its combo box asks on its behalf and passes the answer on with
            // LB_SETITEMHEIGHT.
            if (ownerDrawn(w, *s) && !s->combo) {
                // The font-based height is filled in beforehand, so it stands if the parent leaves
                // the structure untouched.
                MEASUREITEMSTRUCT mis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(w)), 0, 0,
                                      static_cast<UINT>(fontHeight(w) + 2), 0};
                SendMessageW(GetParent(w), WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
                s->itemHeight = static_cast<int>(mis.itemHeight);
            }
            updateScroll(w, *s);
            return 0;
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        // WM_PAINT fills the whole client area itself, so erasing first would just add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LB_ADDSTRING: return insertEntry(w, *s, -1, lParam);
        // An index of -1 is turned into the count before the call, because insertEntry would take
        // -1 as a request for the sorted place. LB_INSERTSTRING thus appends even to a sorted
        // list.
        case LB_INSERTSTRING: return insertEntry(w, *s, static_cast<int>(wParam) == -1 ? count : static_cast<int>(wParam), lParam);
        case LB_DELETESTRING:
            if (!valid(wParam)) return LB_ERR;
            s->entries.erase(s->entries.begin() + static_cast<long>(wParam));
            // Removing the selected entry clears the selection. Removing an earlier one shifts it
            // down: with 4 selected, deleting 2 leaves 3.
            if (s->current == static_cast<int>(wParam)) s->current = -1;
            else if (s->current > static_cast<int>(wParam)) --s->current;
            updateScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return static_cast<LRESULT>(s->entries.size());
        case LB_RESETCONTENT:
            s->entries.clear();
            s->current = -1;
            s->top = 0;
            updateScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case LB_GETCOUNT: return count;
        case LB_SETCURSEL:
            // Passing -1 is the way to clear the selection, and it returns LB_ERR although the
            // request is carried out. No notification is sent for either outcome, as the change
            // comes from the program and not the user.
            if (static_cast<int>(wParam) == -1 || !valid(wParam)) {
                s->current = -1;
                InvalidateRect(w, nullptr, TRUE);
                return LB_ERR;
            }
            s->current = static_cast<int>(wParam);
            ensureVisible(w, *s, s->current);
            InvalidateRect(w, nullptr, TRUE);
            return s->current;
        case LB_GETCURSEL: return s->current;
        case LB_SETSEL: {
            // The index is in lParam and the new state in wParam, with -1 addressing all entries
            // at once.
            int index = static_cast<int>(static_cast<intptr_t>(lParam));
            for (int i = 0; i < count; ++i)
                if (index == -1 || i == index) s->entries[static_cast<size_t>(i)].selected = wParam != 0;
            InvalidateRect(w, nullptr, TRUE);
            return index == -1 || (index >= 0 && index < count) ? 0 : LB_ERR;
        }
        case LB_GETSEL:
            if (!valid(wParam)) return LB_ERR;
            // The current entry counts as selected even if its own flag is not set, which is how a
            // single-selection list answers.
            return s->entries[wParam].selected || static_cast<int>(wParam) == s->current ? 1 : 0;
        case LB_GETSELCOUNT: {
            int n = 0;
            for (auto& e : s->entries) n += e.selected ? 1 : 0;
            return n;
        }
        case LB_GETTEXT: {
            // The caller's buffer must have room for the text and its terminator. LB_GETTEXTLEN
            // gives the length without the terminator.
            if (!valid(wParam) || !lParam) return LB_ERR;
            auto& e = s->entries[wParam];
            if (!hasStrings(w, *s)) {
                *reinterpret_cast<ULONG_PTR*>(lParam) = e.data;
                // Without strings the caller receives the entry's value in the buffer, and the
                // length returned is the size of that value.
                return sizeof(ULONG_PTR);
            }
            wcscpy(reinterpret_cast<wchar_t*>(lParam), e.text.c_str());
            return static_cast<LRESULT>(e.text.size());
        }
        case LB_GETTEXTLEN:
            if (!valid(wParam)) return LB_ERR;
            return hasStrings(w, *s) ? static_cast<LRESULT>(s->entries[wParam].text.size()) : sizeof(ULONG_PTR);
        case LB_GETITEMDATA: return valid(wParam) ? static_cast<LRESULT>(s->entries[wParam].data) : LB_ERR;
        case LB_SETITEMDATA:
            if (!valid(wParam)) return LB_ERR;
            s->entries[wParam].data = static_cast<ULONG_PTR>(lParam);
            return TRUE;
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
        // The three searches share one loop. They differ in whether the whole text must match and
        // in whether the hit is selected.
        case LB_SELECTSTRING: {
            if (!lParam) return LB_ERR;
            auto* text = reinterpret_cast<LPCWSTR>(lParam);
            int start = static_cast<int>(static_cast<intptr_t>(wParam));
            for (int k = 1; k <= count; ++k) {
                // The search begins after start and wraps round, testing start itself last. With 5
                // entries and start 3 the order is 4, 0, 1, 2, 3.
                int i = (start + k + count) % count;
                // A negative start means the search runs from the first entry to the last.
                if (start < 0) i = k - 1;
                auto& e = s->entries[static_cast<size_t>(i)];
                // LB_FINDSTRING and LB_SELECTSTRING accept an entry that begins with the text,
                // LB_FINDSTRINGEXACT wants equal length, and all ignore case. Without strings the
                // entry's value is compared with lParam itself.
                bool match = hasStrings(w, *s) ? sameNoCase(e.text, text, msg != LB_FINDSTRINGEXACT)
                                               : e.data == static_cast<ULONG_PTR>(lParam);
                if (!match) continue;
                if (msg == LB_SELECTSTRING) {
                    s->current = i;
                    ensureVisible(w, *s, i);
                    InvalidateRect(w, nullptr, TRUE);
                }
                return i;
            }
            return LB_ERR;
        }
        case LB_SETTOPINDEX:
            if (!valid(wParam)) return LB_ERR;
            s->top = static_cast<int>(wParam);
            updateScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case LB_GETTOPINDEX: return s->top;
        case LB_SETITEMHEIGHT:
            // The accepted range is 1 to 255, and a refused height leaves the former one in force.
            // The index in wParam is not used, since all rows share one height.
            if (lParam <= 0 || lParam > 255) return LB_ERR;
            s->itemHeight = static_cast<int>(lParam);
            updateScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case LB_GETITEMHEIGHT: return entryHeight(w, *s);
        case LB_GETITEMRECT: {
            if (!valid(wParam) || !lParam) return LB_ERR;
            RECT r;
            GetClientRect(w, &r);
            int h = entryHeight(w, *s);
            // Relative to the scroll position, so rows above the window get negative coordinates:
            // with top 3 and rows of 18, entry 1 starts at -36.
            int y = (static_cast<int>(wParam) - s->top) * h;
            *reinterpret_cast<RECT*>(lParam) = RECT{r.left, y, r.right, y + h};
            return 0;
        }
        case LB_ITEMFROMPOINT: {
            int y = GET_Y_LPARAM(lParam);
            // With top 2 and rows of 18, a point at y 40 lies in entry 2 + 2 = 4. If there are
            // just 3 entries, the result is the nearest one, 2, with the high word set to 1 for
            // outside.
            int index = s->top + y / std::max(1, entryHeight(w, *s));
            bool outside = index < 0 || index >= count;
            return MAKELRESULT(std::clamp(index, 0, std::max(0, count - 1)), outside ? 1 : 0);
        }
        case LB_SETCARETINDEX:
            if (!valid(wParam)) return LB_ERR;
            s->current = static_cast<int>(wParam);
            return 0;
        case LB_GETCARETINDEX: return s->current;
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(w, nullptr, TRUE);
            notifyList(w, *s, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            InvalidateRect(w, nullptr, TRUE);
            notifyList(w, *s, LBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // A drop-down list must not take the focus, because the combo box closes it on
            // WM_KILLFOCUS and the click would be lost.
            if (!s->combo && GetFocus() != w) SetFocus(w);
            int index = s->top + GET_Y_LPARAM(lParam) / std::max(1, entryHeight(w, *s));
            // A click in the blank space below the last entry changes nothing and notifies nobody.
            if (index < 0 || index >= count) return 0;
            if (s->combo) {
                // A pick in the drop-down list: the combo box takes it and closes.
                SendMessageW(s->combo, WM_USER + 0x7F0, static_cast<WPARAM>(index), 0);
                return 0;
            }
            if (styleOf(w) & LBS_NOSEL) return 0;
            s->current = index;
            InvalidateRect(w, nullptr, TRUE);
            notifyList(w, *s, msg == WM_LBUTTONDBLCLK ? LBN_DBLCLK : LBN_SELCHANGE);
            return 0;
        }
        case WM_KEYDOWN: {
            // With no selection, current is -1, and both Up and Down arrive at entry 0.
            int next = s->current;
            switch (wParam) {
                case VK_UP: next = std::max(0, s->current - 1); break;
                case VK_DOWN: next = std::min(count - 1, s->current + 1); break;
                case VK_HOME: next = 0; break;
                case VK_END: next = count - 1; break;
                // A page is one row less than the window shows, so one row stays in view as a
                // link. With 5 rows, Page Up goes from entry 10 to 6.
                case VK_PRIOR: next = std::max(0, s->current - visibleRows(w, *s) + 1); break;
                case VK_NEXT: next = std::min(count - 1, s->current + visibleRows(w, *s) - 1); break;
                default: return 0;
            }
            // An empty list must be left before next is stored, since End would give -1 and Home
            // 0. A key that does not move the selection sends no LBN_SELCHANGE.
            if (count == 0 || next == s->current || (styleOf(w) & LBS_NOSEL)) return 0;
            s->current = next;
            ensureVisible(w, *s, next);
            InvalidateRect(w, nullptr, TRUE);
            notifyList(w, *s, LBN_SELCHANGE);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            // One wheel notch scrolls three rows: a delta of 120 gives -3, which is towards the
            // start. The division comes first, so a delta smaller than a notch gives 0. The
            // selection does not move.
            int lines = -GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3;
            s->top = std::clamp(s->top + lines, 0, std::max(0, count - visibleRows(w, *s)));
            updateScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        }
        case WM_VSCROLL: {
            int rows = visibleRows(w, *s);
            int top = s->top;
            switch (LOWORD(wParam)) {
                case SB_LINEUP: --top; break;
                case SB_LINEDOWN: ++top; break;
                case SB_PAGEUP: top -= rows; break;
                case SB_PAGEDOWN: top += rows; break;
                case SB_TOP: top = 0; break;
                // Deliberately past the end, as the clamp below brings it back to the last full
                // page.
                case SB_BOTTOM: top = count; break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: top = HIWORD(wParam); break;
                default: return 0;
            }
            s->top = std::clamp(top, 0, std::max(0, count - rows));
            updateScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                RECT r;
                GetClientRect(w, &r);
                HGDIOBJ oldFont = SelectObject(dc, s->combo ? reinterpret_cast<HGDIOBJ>(SendMessageW(s->combo, WM_GETFONT, 0, 0))
                                                            : static_cast<HGDIOBJ>(s->font));
                // SelectObject returns null if the handle could not be selected, as when no font
                // was set. The control's default font is then chosen, and its return value is what
                // gets restored at the end.
                if (!oldFont) oldFont = selectControlFont(w, dc);
                HBRUSH brush = controlColours(s->combo ? s->combo : w, WM_CTLCOLORLISTBOX, dc);
                FillRect(dc, &r, brush);
                int h = entryHeight(w, *s);
                // Goes on until a row starts below the client area, so a partly visible last row
                // is drawn too, unlike in visibleRows.
                for (int i = s->top; i < count && (i - s->top) * h < r.bottom; ++i) {
                    RECT e{r.left, (i - s->top) * h, r.right, (i - s->top + 1) * h};
                    drawEntry(w, *s, dc, i, e);
                }
                // Owner-drawn rows are told about the focus through ODS_FOCUS instead. With no
                // selection, current is -1 and below top, so no rectangle is drawn.
                if (s->focused && !ownerDrawn(w, *s) && s->current >= s->top) {
                    RECT f{r.left, (s->current - s->top) * h, r.right, (s->current - s->top + 1) * h};
                    DrawFocusRect(dc, &f);
                }
                SelectObject(dc, oldFont);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Combo box
// ---------------------------------------------------------------------------

namespace {

// listBoxProc sends this message with the number written out, so both places must change together.
// The entry index travels in wParam.
constexpr UINT kListPicked = WM_USER + 0x7F0;  // from the drop-down list: an entry was clicked

int fieldHeightOf(HWND w, ComboState& s) { return s.fieldHeight > 0 ? s.fieldHeight : fontHeight(w) + 2; }

// The closed combo box is as high as its selection field; the height it was given
// is kept as the height of the dropped list.
void fitHeight(HWND w, ComboState& s) {
    // Writes the window's rectangle directly, without a resize request. The extra 6 pixels are 3
    // above and 3 below the field, for the edge and a gap, so a field of 18 makes a box of 24.
    // WM_WINDOWPOSCHANGING uses the same sum.
    auto win = find(w);
    if (!win) return;
    int wanted = fieldHeightOf(w, s) + 6;
    if (win->rect.bottom - win->rect.top != wanted) win->rect.bottom = win->rect.top + wanted;
}

// Gives the combo box code direct access to the entries and the selection. Callers test the result
// for null before using it.
ListState* listOf(ComboState& s) { return controlOf<ListState>(s.list); }

// Opens or closes the list. A call that asks for the present state returns at once, so
// CBN_DROPDOWN and CBN_CLOSEUP are sent once per actual change.
void showDropDown(HWND w, ComboState& s, bool show) {
    if (show == s.dropped || !s.list) return;
    if (show) {
        // Sent before the entries are counted, so a parent that fills the list in response gets a
        // popup of the right size.
        notifyParent(w, CBN_DROPDOWN);
        RECT r;
        GetWindowRect(w, &r);
        auto* ls = listOf(s);
        int count = ls ? static_cast<int>(ls->entries.size()) : 0;
        // An empty list still shows one blank row. With 100 entries and a limit of 30, rows of 18
        // give a height of 30 * 18 + 2 = 542, where the 2 is for the border.
        int rows = std::max(1, std::min(count, s.minVisible));
        int h = rows * (ls ? entryHeight(s.list, *ls) : 16) + 2;
        int width = std::max<int>(r.right - r.left, s.droppedWidth);
        // SWP_NOACTIVATE leaves the focus with the combo box, whose WM_KILLFOCUS would otherwise
        // close the list again.
        SetWindowPos(s.list, HWND_TOPMOST, r.left, r.bottom, width, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
        // Must follow the resizing, because the number of visible rows is taken from the list's
        // client area.
        if (ls) ensureVisible(s.list, *ls, ls->current);
        s.dropped = true;
        // With the capture, clicks anywhere come to the combo box, which passes them to the list
        // or closes it.
        SetCapture(w);
    } else {
        // Cleared before the notification, so a parent that asks for closing again from
        // CBN_CLOSEUP finds nothing left to do.
        s.dropped = false;
        ShowWindow(s.list, SW_HIDE);
        if (GetCapture() == w) ReleaseCapture();
        notifyParent(w, CBN_CLOSEUP);
    }
    InvalidateRect(w, nullptr, TRUE);
}

// Moves the selection for keyboard, wheel and clicks. The index is clamped, so callers may pass
// current - 1 or current + page without checking the ends, but it cannot be used to clear the
// selection.
void select(HWND w, ComboState& s, int index, bool notify) {
    auto* ls = listOf(s);
    if (!ls) return;
    int count = static_cast<int>(ls->entries.size());
    if (count == 0) return;
    index = std::clamp(index, 0, count - 1);
    // At either end of the list a further key press lands here and sends no CBN_SELCHANGE.
    if (index == ls->current) return;
    ls->current = index;
    ensureVisible(s.list, *ls, index);
    InvalidateRect(s.list, nullptr, TRUE);
    InvalidateRect(w, nullptr, TRUE);
    if (notify) notifyParent(w, CBN_SELCHANGE);
}

// Paints the closed box: background, sunken edge, arrow button, then the selected entry in what
// remains. The entry comes from the list's state, and an owner-drawn field is left to the parent.
void paintCombo(HWND w, HDC dc, ComboState& s) {
    RECT r;
    GetClientRect(w, &r);
    HGDIOBJ oldFont = selectControlFont(w, dc);
    bool enabled = IsWindowEnabled(w);
    FillRect(dc, &r, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
    RECT frame = r;
    // BF_ADJUST shrinks frame to the area inside the edge, and the button and field are laid out
    // from that.
    DrawEdge(dc, &frame, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    int button = GetSystemMetrics(SM_CXVSCROLL);
    RECT arrow{frame.right - button, frame.top, frame.right, frame.bottom};
    FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
    RECT arrowEdge = arrow;
    DrawEdge(dc, &arrowEdge, s.dropped ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // The arrow: a small triangle pointing down.
    int cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2 - 1;
    // Four rows, each one pixel narrower on both sides, with widths of 7, 5, 3 and 1.
    for (int i = 0; i < 4; ++i) {
        RECT row{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1};
        FillRect(dc, &row, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    }
    RECT field{frame.left + 1, frame.top + 1, arrow.left - 1, frame.bottom - 1};
    auto* ls = listOf(s);
    int current = ls ? ls->current : -1;
    DWORD style = styleOf(w);
    if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
        // ODS_COMBOBOXEDIT lets the parent tell the selection field from a row of the list. With
        // no selection the item ID is -1 and the data 0.
        DRAWITEMSTRUCT dis{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(w)), static_cast<UINT>(current), ODA_DRAWENTIRE,
                           ODS_COMBOBOXEDIT, w, dc, field, 0};
        if (ls && current >= 0) dis.itemData = ls->entries[static_cast<size_t>(current)].data;
        if (s.focused && !s.dropped) dis.itemState |= ODS_SELECTED | ODS_FOCUS;
        if (!enabled) dis.itemState |= ODS_DISABLED;
        SendMessageW(GetParent(w), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    } else if (ls && current >= 0) {
        // While the list is open it shows the highlight itself, so the field is marked only when
        // closed.
        bool highlight = s.focused && !s.dropped;
        if (highlight) FillRect(dc, &field, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : highlight ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT t{field.left + 2, field.top, field.right, field.bottom};
        DrawTextW(dc, ls->entries[static_cast<size_t>(current)].text.c_str(), -1, &t,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (highlight) DrawFocusRect(dc, &field);
    }
    SelectObject(dc, oldFont);
}

// Combo box messages that its list answers.
UINT listMessageFor(UINT msg) {
    switch (msg) {
        case CB_ADDSTRING: return LB_ADDSTRING;
        case CB_INSERTSTRING: return LB_INSERTSTRING;
        case CB_DELETESTRING: return LB_DELETESTRING;
        case CB_RESETCONTENT: return LB_RESETCONTENT;
        case CB_GETCOUNT: return LB_GETCOUNT;
        case CB_GETCURSEL: return LB_GETCURSEL;
        case CB_SETCURSEL: return LB_SETCURSEL;
        case CB_GETLBTEXT: return LB_GETTEXT;
        case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
        case CB_GETITEMDATA: return LB_GETITEMDATA;
        case CB_SETITEMDATA: return LB_SETITEMDATA;
        case CB_FINDSTRING: return LB_FINDSTRING;
        case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
        case CB_SELECTSTRING: return LB_SELECTSTRING;
        case CB_GETTOPINDEX: return LB_GETTOPINDEX;
        case CB_SETTOPINDEX: return LB_SETTOPINDEX;
        // Tells comboBoxProc that the message is its own to handle.
        default: return 0;
    }
}

}  // namespace

// Window procedure of the combo box. Messages about entries are passed to the list, while focus,
// keys, mouse and the closed box are handled here. The list window exists from WM_CREATE until
// WM_NCDESTROY.
LRESULT comboBoxProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        makeControl<ComboState>(w);
        // The scroll bar styles are for the drop-down list, not the box itself.
        if (auto win = find(w)) win->style &= ~(WS_VSCROLL | WS_HSCROLL);
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    auto* s = controlOf<ComboState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    if (UINT lm = listMessageFor(msg)) {
        // Covers entry messages that arrive before WM_CREATE has made the list.
        if (!s->list) return CB_ERR;
        // The parameters have the same meaning for both controls, and CB_ERR and LB_ERR are the
        // same value, so the result can be returned as it is.
        LRESULT r = SendMessageW(s->list, lm, wParam, lParam);
        if (msg == CB_SETCURSEL || msg == CB_RESETCONTENT || msg == CB_DELETESTRING || msg == CB_SELECTSTRING ||
            msg == CB_ADDSTRING || msg == CB_INSERTSTRING)
            InvalidateRect(w, nullptr, TRUE);
        return r;
    }
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // Has to be noted before fitHeight shrinks the window to its closed height.
            s->droppedHeight = cs ? cs->cy : 0;
            // The combo box is passed twice: as the owner of the popup, and as the creation
            // parameter from which listBoxProc learns whom it serves. The size is provisional,
            // since showDropDown sets it at each opening.
            s->list = CreateWindowExW(WS_EX_TOOLWINDOW, L"ComboLBox", L"", WS_POPUP | WS_BORDER | WS_VSCROLL, 0, 0,
                                      10, 10, w, nullptr, nullptr, w);
            // Returning -1 from WM_CREATE makes the creation of the combo box fail.
            if (!s->list) return -1;
            DWORD style = styleOf(w);
            if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
                // The selection field first, then the entries of the list.
                int base = fontHeight(w) + 2;
                // Item -1 stands for the selection field, while the second request below uses item
                // 0 for the rows. The parent may answer with different heights.
                MEASUREITEMSTRUCT field{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(w)), static_cast<UINT>(-1), 0,
                                        static_cast<UINT>(base), 0};
                SendMessageW(GetParent(w), WM_MEASUREITEM, field.CtlID, reinterpret_cast<LPARAM>(&field));
                s->fieldHeight = static_cast<int>(field.itemHeight);
                MEASUREITEMSTRUCT entry{ODT_COMBOBOX, field.CtlID, 0, 0, static_cast<UINT>(base), 0};
                SendMessageW(GetParent(w), WM_MEASUREITEM, entry.CtlID, reinterpret_cast<LPARAM>(&entry));
                // The list refuses a height outside 1 to 255 and then keeps the one derived from
                // its font.
                SendMessageW(s->list, LB_SETITEMHEIGHT, 0, static_cast<LPARAM>(entry.itemHeight));
            }
            // Comes last because the parent's answer for the field decides the height.
            fitHeight(w, *s);
            return 0;
        }
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (pos && !(pos->flags & SWP_NOSIZE)) {
                int wanted = fieldHeightOf(w, *s) + 6;
                // A resize changes the dropped height, not the box: a request for 200 with a
                // closed height of 24 stores 200 and lets the window have 24.
                if (pos->cy != wanted) {
                    s->droppedHeight = pos->cy;
                    pos->cy = wanted;
                }
            }
            return 0;
        }
        case WM_NCDESTROY:
            if (s->list) DestroyWindow(s->list);
            // Any entry message that still arrives now gets CB_ERR instead of going to a destroyed
            // window.
            s->list = nullptr;
            return DefWindowProcW(w, msg, wParam, lParam);
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (s->list) SendMessageW(s->list, WM_SETFONT, wParam, 0);
            // Unless a field height was set, it follows the font, so the box may have to grow or
            // shrink.
            fitHeight(w, *s);
            if (lParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            auto* m = reinterpret_cast<MSG*>(lParam);
            // Enter and Escape are claimed just while the list is open, to close it. Otherwise the
            // dialog keeps them for its default and cancel buttons.
            if (s->dropped && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case CB_SHOWDROPDOWN: showDropDown(w, *s, wParam != 0); return TRUE;
        case CB_GETDROPPEDSTATE: return s->dropped ? TRUE : FALSE;
        case CB_SETITEMHEIGHT:
            if (lParam <= 0 || lParam > 255) return CB_ERR;
            // An index of -1 means the selection field, which also changes the height of the box.
            // Any other index sets the height of all the list's rows.
            if (static_cast<int>(static_cast<intptr_t>(wParam)) == -1) {
                s->fieldHeight = static_cast<int>(lParam);
                fitHeight(w, *s);
            } else if (s->list) {
                SendMessageW(s->list, LB_SETITEMHEIGHT, 0, lParam);
            }
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case CB_GETITEMHEIGHT:
            if (static_cast<int>(static_cast<intptr_t>(wParam)) == -1) return fieldHeightOf(w, *s);
            return s->list ? SendMessageW(s->list, LB_GETITEMHEIGHT, 0, 0) : CB_ERR;
        case CB_SETMINVISIBLE:
            if (wParam < 1) return FALSE;
            s->minVisible = static_cast<int>(wParam);
            return TRUE;
        case CB_GETMINVISIBLE: return s->minVisible;
        case CB_SETDROPPEDWIDTH: s->droppedWidth = static_cast<int>(wParam); return s->droppedWidth;
        case CB_GETDROPPEDWIDTH: {
            RECT r;
            GetWindowRect(w, &r);
            return std::max<int>(s->droppedWidth, r.right - r.left);
        }
        case CB_GETDROPPEDCONTROLRECT: {
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (!out) return FALSE;
            GetWindowRect(w, out);
            out->bottom = out->top + std::max<int>(s->droppedHeight, out->bottom - out->top);
            return TRUE;
        }
        case CB_LIMITTEXT: return TRUE;
        case CB_GETCOMBOBOXINFO: return GetComboBoxInfo(w, reinterpret_cast<COMBOBOXINFO*>(lParam));
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(w, nullptr, TRUE);
            notifyParent(w, CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            // Closing comes before CBN_KILLFOCUS, so the parent sees CBN_CLOSEUP first. If the
            // list is closed already, this does nothing.
            showDropDown(w, *s, false);
            InvalidateRect(w, nullptr, TRUE);
            notifyParent(w, CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != w) SetFocus(w);
            RECT r;
            GetClientRect(w, &r);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // With the capture held, the point can lie outside the box, and its coordinates may
            // then be negative or beyond the client area.
            if (s->dropped && !PtInRect(&r, pt)) {
                // A click outside while the list is open (the combo box has the capture).
                POINT screen = pt;
                ClientToScreen(w, &screen);
                RECT lr;
                GetWindowRect(s->list, &lr);
                if (PtInRect(&lr, screen)) {
                    POINT in = screen;
                    ScreenToClient(s->list, &in);
                    // The point goes through screen coordinates into those of the list, which
                    // works out the row and answers with kListPicked. A click below the last entry
                    // gets no answer and leaves the list open.
                    SendMessageW(s->list, WM_LBUTTONDOWN, wParam, MAKELPARAM(in.x, in.y));
                } else {
                    notifyParent(w, CBN_SELENDCANCEL);
                    showDropDown(w, *s, false);
                }
                return 0;
            }
            showDropDown(w, *s, !s->dropped);
            return 0;
        }
        case kListPicked: {
            // select is told not to notify, so the old value is needed to send CBN_SELCHANGE for a
            // real change. The parent then gets CBN_SELCHANGE if it applies, CBN_SELENDOK and
            // CBN_CLOSEUP, in that order.
            int before = listOf(*s) ? listOf(*s)->current : -1;
            select(w, *s, static_cast<int>(wParam), false);
            if (listOf(*s) && listOf(*s)->current != before) notifyParent(w, CBN_SELCHANGE);
            notifyParent(w, CBN_SELENDOK);
            showDropDown(w, *s, false);
            return 0;
        }
        case WM_KEYDOWN: {
            auto* ls = listOf(*s);
            if (!ls) return 0;
            int count = static_cast<int>(ls->entries.size());
            // One row less than the list shows when open: 100 entries with a limit of 30 give a
            // step of 29. For very short lists the step is still 1.
            int page = std::max(1, std::min(count, s->minVisible) - 1);
            switch (wParam) {
                case VK_F4: showDropDown(w, *s, !s->dropped); return 0;
                case VK_RETURN:
                    if (s->dropped) {
                        notifyParent(w, CBN_SELENDOK);
                        showDropDown(w, *s, false);
                    }
                    return 0;
                case VK_ESCAPE:
                    if (s->dropped) {
                        notifyParent(w, CBN_SELENDCANCEL);
                        showDropDown(w, *s, false);
                    }
                    return 0;
                case VK_UP:
                // With nothing selected, Up picks the first entry. At entry 0 the index becomes
                // -1, which select clamps back to 0 and ignores.
                case VK_LEFT: select(w, *s, ls->current < 0 ? 0 : ls->current - 1, true); return 0;
                case VK_DOWN:
                case VK_RIGHT:
                    // GetKeyState is negative while the key is held, so Alt with Down or Right
                    // opens the list instead of moving the selection.
                    if (GetKeyState(VK_MENU) < 0) {
                        showDropDown(w, *s, true);
                        return 0;
                    }
                    select(w, *s, ls->current + 1, true);
                    return 0;
                case VK_HOME: select(w, *s, 0, true); return 0;
                case VK_END: select(w, *s, count - 1, true); return 0;
                case VK_PRIOR: select(w, *s, ls->current - page, true); return 0;
                case VK_NEXT: select(w, *s, ls->current + page, true); return 0;
                default: return 0;
            }
        }
        case WM_CHAR: {
            // A typed character selects the next entry that starts with it.
            auto* ls = listOf(*s);
            // Codes below 32 are control characters such as Enter, Tab and Escape, which do not
            // search.
            if (!ls || wParam < 32) return 0;
            int count = static_cast<int>(ls->entries.size());
            wchar_t c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wParam)));
            for (int k = 1; k <= count; ++k) {
                // Starts after the current entry and wraps, so typing the same letter again steps
                // through the entries that begin with it. With no selection and 5 entries, the
                // first index is (-1 + 1 + 5) % 5 = 0.
                int i = (ls->current + k + count) % count;
                auto& text = ls->entries[static_cast<size_t>(i)].text;
                if (!text.empty() && static_cast<wchar_t>(std::towlower(text[0])) == c) {
                    select(w, *s, i, true);
                    break;
                }
            }
            return 0;
        }
        case WM_MOUSEWHEEL: {
            auto* ls = listOf(*s);
            if (!ls || s->dropped) return 0;
            int steps = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            // A delta below one notch gives 0 steps and must be skipped: with nothing selected,
            // select would clamp -1 to 0 and pick the first entry. Turning the wheel up gives
            // positive steps and moves towards the start.
            if (steps) select(w, *s, ls->current - steps, true);
            return 0;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                paintCombo(w, dc, *s);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

}  // namespace plat::win32::detail

using namespace plat::win32::detail;

// Also serves CB_GETCOMBOBOXINFO. It fails if the window has no combo box state or info is null,
// and leaves info untouched then.
BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info) {
    auto* s = controlOf<ComboState>(combo);
    if (!s || !info) return FALSE;
    RECT r;
    GetClientRect(combo, &r);
    int button = GetSystemMetrics(SM_CXVSCROLL);
    // The margins allow for the 2 pixel edge that paintCombo draws. In a box 120 wide with a 17
    // pixel button, the item spans 3 to 101 and the button 101 to 118.
    info->rcItem = RECT{r.left + 3, r.top + 3, r.right - button - 2, r.bottom - 3};
    info->rcButton = RECT{r.right - button - 2, r.top + 2, r.right - 2, r.bottom - 2};
    info->stateButton = s->dropped ? 0x8 : 0;
    info->hwndCombo = combo;
    // There is no separate edit window, as the combo box draws the selection field itself, so it
    // names itself here.
    info->hwndItem = combo;
    info->hwndList = s->list;
    return TRUE;
}
