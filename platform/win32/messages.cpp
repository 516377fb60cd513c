// Messages of the headless window system: the queue of each thread, sending and
// posting, the message loop calls, keyboard navigation of dialogs, timers and the
// clock, invalid areas and WM_PAINT, and the default window procedure.
#include "platform/threads.h"
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace plat::win32::detail {

namespace {

// `lock` guards the two message queues, the quit state and the idle actions; `wake` is signalled
// after a post so that a waiting owner looks again. `lastTime` is touched by the owning thread
// alone, through myQueue().
struct Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<MSG> input;  // mouse and keyboard, after posted messages
    // Quit is a flag rather than a queued message, so messages already waiting are delivered
    // before WM_QUIT.
    bool quit = false;
    int quitCode = 0;
    std::deque<std::function<void()>> idle;
    DWORD lastTime = 0;
};

std::mutex gQueuesLock;
std::unordered_map<DWORD, std::shared_ptr<Queue>>& queues() {
    static auto* q = new std::unordered_map<DWORD, std::shared_ptr<Queue>>;
    return *q;
}

// Creates the queue on first use, whichever thread asks, so a message can be posted to a thread
// that has not yet looked for one.
std::shared_ptr<Queue> queueOf(DWORD thread) {
    std::lock_guard lock(gQueuesLock);
    auto& q = queues()[thread];
    if (!q) q = std::make_shared<Queue>();
    return q;
}

// The pointer is cached per thread, so gQueuesLock is needed only on a thread's first call.
Queue& myQueue() {
    thread_local std::shared_ptr<Queue> q = queueOf(currentThread());
    return *q;
}

// ---- Clock and timers ----
std::atomic<bool> gManualClock{false};
std::atomic<uint64_t> gManualMs{0};

// Timers, message times and GetTickCount() read this one clock, so switching to the manual clock
// moves them together.
uint64_t now() { return gManualClock ? gManualMs.load() : plat::tickCountMs(); }

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    // Absolute time on the now() clock, in milliseconds.
    uint64_t due;
    DWORD thread;
};
std::mutex gTimersLock;
std::vector<Timer> gTimers;
UINT_PTR gNextTimerId = 0x7FF0;

bool matches(const MSG& m, HWND w, UINT lo, UINT hi) {
    // A window of -1 asks for messages that belong to no window; a null window accepts any. A real
    // window also accepts messages of its descendants.
    if (w == reinterpret_cast<HWND>(-1)) {
        if (m.hwnd) return false;
    } else if (w && m.hwnd != w && !IsChild(w, m.hwnd)) {
        return false;
    }
    // A range of 0 to 0 means no filter; otherwise both ends are included.
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

bool takeFrom(std::deque<MSG>& q, MSG* out, HWND w, UINT lo, UINT hi, bool remove) {
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (!matches(*it, w, lo, hi)) continue;
        *out = *it;
        // The erase invalidates `it`, which is harmless only because the function returns at once.
        if (remove) q.erase(it);
        return true;
    }
    return false;
}

bool dueTimer(MSG* out, HWND w, UINT lo, UINT hi, bool remove) {
    MSG probe{};
    probe.message = WM_TIMER;
    std::lock_guard lock(gTimersLock);
    uint64_t t = now();
    for (auto& timer : gTimers) {
        // Timers are delivered on the thread that set them; other threads pass over them.
        if (timer.thread != currentThread() || timer.due > t) continue;
        probe.hwnd = timer.window;
        if (!matches(probe, w, lo, hi)) continue;
        *out = MSG{};
        out->hwnd = timer.window;
        out->message = WM_TIMER;
        out->wParam = timer.id;
        // The callback travels in lParam, where DispatchMessageW() looks for it.
        out->lParam = reinterpret_cast<LPARAM>(timer.proc);
        out->time = static_cast<DWORD>(t);
        // Counted from now, not from the missed due time, so late periods merge into one message:
        // a 10 ms timer due at 10 and fetched at 55 fires once and is next due at 65. A mere peek
        // leaves it due.
        if (remove) timer.due = t + std::max<UINT>(timer.elapse, 1);
        return true;
    }
    return false;
}

// UINT64_MAX means that this thread has no timer.
uint64_t nextTimerDue() {
    std::lock_guard lock(gTimersLock);
    uint64_t best = UINT64_MAX;
    for (auto& timer : gTimers)
        if (timer.thread == currentThread()) best = std::min(best, timer.due);
    return best;
}

// A window of this thread that waits for WM_PAINT: parents before their children.
HWND windowToPaint(HWND w, UINT lo, UINT hi) {
    MSG probe{};
    probe.message = WM_PAINT;
    for (auto& win : allWindows()) {
        if (!win->hasUpdate || win->thread != currentThread() || !IsWindowVisible(win->handle)) continue;
        bool ancestorWaits = false;
        // Walks the whole parent chain, so a grandchild also waits for a grandparent that has
        // still to paint.
        for (auto p = win->parent ? find(win->parent) : nullptr; p; p = p->parent ? find(p->parent) : nullptr)
            if (p->hasUpdate) ancestorWaits = true;
        if (ancestorWaits) continue;
        probe.hwnd = win->handle;
        if (matches(probe, w, lo, hi)) return win->handle;
    }
    return nullptr;
}

// One look at the queue, in the order the system keeps: posted, input, quit, paint,
// timers.
bool fetch(MSG* out, HWND w, UINT lo, UINT hi, bool remove) {
    Queue& q = myQueue();
    {
        std::lock_guard lock(q.lock);
        if (takeFrom(q.posted, out, w, lo, hi, remove)) return true;
        if (takeFrom(q.input, out, w, lo, hi, remove)) return true;
        // Quit is held back while the caller filters for a particular window or for a range
        // without WM_QUIT, such as the keyboard messages, and stays pending for a later unfiltered
        // call.
        if (q.quit && (w == nullptr || w == reinterpret_cast<HWND>(-1)) && ((lo == 0 && hi == 0) || (lo <= WM_QUIT && hi >= WM_QUIT))) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q.quitCode);
            if (remove) q.quit = false;
            return true;
        }
    }
    // WM_PAINT is made up from the window's state, so fetching it removes nothing. It comes back
    // until `hasUpdate` is cleared by validation or by the dispatch.
    if (HWND p = windowToPaint(w, lo, hi)) {
        *out = MSG{};
        out->hwnd = p;
        out->message = WM_PAINT;
        return true;
    }
    return dueTimer(out, w, lo, hi, remove);
}

bool runIdleAction() {
    Queue& q = myQueue();
    std::function<void()> action;
    {
        std::lock_guard lock(q.lock);
        if (q.idle.empty()) return false;
        action = std::move(q.idle.front());
        q.idle.pop_front();
    }
    // Run without the queue lock, because the action may post messages or queue further actions,
    // which take that same lock.
    action();
    return true;
}

void waitForMessage() {
    Queue& q = myQueue();
    std::unique_lock lock(q.lock);
    // Checked under the lock that post() takes to add a message, so one that arrives between the
    // fetch and this wait is not missed.
    if (!q.posted.empty() || !q.input.empty() || q.quit || !q.idle.empty()) return;
    // Takes gTimersLock while the queue lock is held. Code that holds gTimersLock must therefore
    // not take a queue lock, or the two could deadlock.
    uint64_t due = nextTimerDue();
    // The waits are bounded and may end for no reason; callers loop and fetch again. On the manual
    // clock real time says nothing about when a timer is due, so the clock is looked at again
    // every 50 ms at the latest.
    if (gManualClock || due == UINT64_MAX) {
        // Only another thread (or the test's clock moved by another thread) can wake us.
        q.wake.wait_for(lock, std::chrono::milliseconds(gManualClock ? 50 : 1000));
    } else {
        uint64_t t = now();
        // A timer that is already due skips the wait, which also keeps the unsigned subtraction
        // from wrapping.
        if (due > t) q.wake.wait_for(lock, std::chrono::milliseconds(due - t));
    }
}

void post(DWORD thread, const MSG& m, bool input) {
    auto q = queueOf(thread);
    {
        std::lock_guard lock(q->lock);
        (input ? q->input : q->posted).push_back(m);
    }
    // Signalled after the lock is released, so the woken thread does not block on it straight
    // away.
    q->wake.notify_all();
}

}  // namespace

void postInput(HWND w, UINT msg, WPARAM wParam, LPARAM lParam, wchar_t keyChar) {
    auto win = find(w);
    MSG m{};
    m.hwnd = w;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<DWORD>(now());
    GetCursorPos(&m.pt);
    m.keyChar = keyChar;
    // Goes to the thread that owns the window, or to the caller's own queue when the window is
    // unknown.
    post(win ? win->thread : currentThread(), m, true);
}

void killWindowTimers(const std::vector<HWND>& windows) {
    std::lock_guard lock(gTimersLock);
    gTimers.erase(std::remove_if(gTimers.begin(), gTimers.end(),
                                 [&](const Timer& t) {
                                     // Timers without a window are kept, whatever the list
                                     // contains.
                                     return t.window &&
                                            std::find(windows.begin(), windows.end(), t.window) != windows.end();
                                 }),
                  gTimers.end());
}

// Marks an area, in client coordinates, as needing paint; null means the whole client area. No
// message is queued: windowToPaint() finds the mark later.
void invalidate(Window& w, const RECT* rect, bool erase) {
    RECT client{0, 0, 0, 0};
    GetClientRect(w.handle, &client);
    RECT r = rect ? *rect : client;
    // Clipping comes first, so a rectangle outside the client area leaves no update pending.
    IntersectRect(&r, &r, &client);
    if (!IsRectEmpty(&r)) {
        // The update area is one bounding box: (0,0,10,10) joined with (90,90,100,100) becomes
        // (0,0,100,100).
        if (w.hasUpdate)
            UnionRect(&w.update, &w.update, &r);
        else
            w.update = r;
        w.hasUpdate = true;
        // An erase request sticks: a later call without `erase` does not withdraw it.
        w.eraseNeeded = w.eraseNeeded || erase;
    }
    // Painting the parent paints over its children: they draw again afterwards.
    for (HWND c : w.children) {
        auto cw = find(c);
        if (!cw || !cw->visibleStyle()) continue;
        RECT in;
        // With an explicit rectangle, children outside it are left alone; with null, every visible
        // child is marked. A child that is touched is redrawn whole, with its background.
        if (!IntersectRect(&in, &r, &cw->rect) && rect) continue;
        invalidate(*cw, nullptr, true);
    }
}

}  // namespace plat::win32::detail

using namespace plat::win32::detail;

// ---------------------------------------------------------------------------
// Sending and posting
// ---------------------------------------------------------------------------

LRESULT SendMessageW(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!find(w)) return 0;
    return deliver(w, msg, wParam, lParam);
}

BOOL PostMessageW(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    DWORD thread = currentThread();
    if (w) {
        auto win = find(w);
        if (!win) return FALSE;
        // The message goes to the window's own thread. Without a window it goes to the caller's
        // queue with a null `hwnd`.
        thread = win->thread;
    }
    MSG m{};
    m.hwnd = w;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<DWORD>(now());
    GetCursorPos(&m.pt);
    post(thread, m, false);
    return TRUE;
}

// Only marks the calling thread's queue; the loop ends once GetMessageW() reaches the flag.
void PostQuitMessage(int exitCode) {
    Queue& q = myQueue();
    {
        std::lock_guard lock(q.lock);
        q.quit = true;
        q.quitCode = exitCode;
    }
    q.wake.notify_all();
}

BOOL GetMessageW(MSG* msg, HWND w, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    for (;;) {
        if (fetch(msg, w, filterMin, filterMax, true)) {
            myQueue().lastTime = msg->time;
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        // Idle actions run one at a time, and only when nothing can be fetched. The queue is
        // looked at again after each, since an action may have posted something.
        if (runIdleAction()) continue;
        waitForMessage();
    }
}

BOOL PeekMessageW(MSG* msg, HWND w, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return FALSE;
    // Does not wait and does not run idle actions, unlike GetMessageW(). Without PM_REMOVE the
    // message stays for the next call.
    if (!fetch(msg, w, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) return FALSE;
    if (removeFlags & PM_REMOVE) myQueue().lastTime = msg->time;
    return TRUE;
}

// Returns as soon as something can be fetched, including messages that were already there, and
// leaves it in the queue.
BOOL WaitMessage() {
    MSG m;
    while (!fetch(&m, nullptr, 0, 0, false)) {
        if (runIdleAction()) continue;
        waitForMessage();
    }
    return TRUE;
}

DWORD GetMessageTime() { return myQueue().lastTime; }

BOOL TranslateMessage(const MSG* msg) {
    // `keyChar` holds the character that postInput() was given; a key without one, such as an
    // arrow, yields no character message.
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) || !msg->keyChar) return FALSE;
    // The character goes before the key's release, as the keyboard driver would put it.
    MSG c = *msg;
    c.message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    c.wParam = static_cast<WPARAM>(msg->keyChar);
    // Cleared so that the character message does not itself carry a character to translate.
    c.keyChar = 0;
    auto win = find(msg->hwnd);
    // Posted messages are fetched before input, which is what places the character ahead of a key
    // release already waiting in `input`.
    post(win ? win->thread : currentThread(), c, false);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    // A timer with a callback bypasses the window procedure, and is handled before the null window
    // test because such a timer may have no window.
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    if (msg->message == WM_PAINT) {
        auto win = find(msg->hwnd);
        LRESULT r = deliver(msg->hwnd, WM_PAINT, 0, 0);
        // A procedure that does not validate would be asked for ever.
        if (win) win->hasUpdate = false;
        return r;
    }
    return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {
// A window that does not answer DM_GETDEFID: its visible push button of the default
// style is the default one.
HWND defaultPushButton(HWND dialog) {
    auto d = find(dialog);
    if (!d) return nullptr;
    for (HWND c : d->children)
        if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
            if (IsWindowVisible(c)) return c;
    return nullptr;
}
}  // namespace

// TRUE means that the message is dealt with, including messages dispatched here on the caller's
// behalf, so the caller must not dispatch it again. FALSE means that it is not for this dialog.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
    if (!msg || !find(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The control that has the key is asked first. If it wants the key, the switch is left and
        // the message is dispatched like any other.
        LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        bool wantsAll = (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) != 0;
        switch (msg->wParam) {
            case VK_TAB:
                if (wantsAll || (code & DLGC_WANTTAB)) break;
                {
                    bool back = GetKeyState(VK_SHIFT) < 0;
                    HWND next = GetNextDlgTabItem(dialog, GetFocus(), back ? TRUE : FALSE);
                    if (next) {
                        SetFocus(next);
                        // An edit-like control gets its whole text selected when reached by Tab,
                        // so typing replaces it.
                        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
                            SendMessageW(next, EM_SETSEL, 0, -1);
                    }
                }
                return TRUE;
            case VK_RETURN:
                if (wantsAll) break;
                {
                    HWND focus = GetFocus();
                    LRESULT focusCode = focus ? SendMessageW(focus, WM_GETDLGCODE, 0, 0) : 0;
                    int id;
                    HWND control;
                    // Enter presses the focused push button if there is one. Otherwise it goes to
                    // the identifier the dialog reports, then to a visible default-style button,
                    // and finally to IDOK.
                    if (focus && (focusCode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && IsWindowEnabled(focus)) {
                        id = GetDlgCtrlID(focus);
                        control = focus;
                    } else {
                        LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                        // The answer packs two values: DC_HASDEFID in the high word says that the
                        // low word is a valid identifier.
                        if (HIWORD(static_cast<uintptr_t>(def)) == DC_HASDEFID) {
                            id = LOWORD(static_cast<uintptr_t>(def));
                            control = GetDlgItem(dialog, id);
                        } else if ((control = defaultPushButton(dialog)) != nullptr) {
                            id = GetDlgCtrlID(control);
                        } else {
                            id = IDOK;
                            control = GetDlgItem(dialog, IDOK);
                        }
                    }
                    // Enter on a disabled default button is swallowed without a command. A missing
                    // control does not stop it: the command is still sent, with a null handle.
                    if (control && !IsWindowEnabled(control)) return TRUE;
                    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
                }
                return TRUE;
            case VK_ESCAPE:
                if (wantsAll) break;
                SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                return TRUE;
            default: break;
        }
    }
    if (msg->message == WM_CHAR && (msg->wParam == L'\t' || msg->wParam == L'\r' || msg->wParam == 27)) {
        LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
        // Swallows Tab, Enter and Escape characters for a control that did not ask for characters,
        // so that they are not handled as typed text.
        if (!(code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTCHARS))) return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

UINT_PTR SetTimer(HWND w, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    if (w && !find(w)) return 0;
    elapseMs = std::max<UINT>(elapseMs, 10);  // the system's shortest period
    std::lock_guard lock(gTimersLock);
    if (w) {
        // Setting an existing timer again restarts it in place; no second entry is added, and it
        // stays with the thread that first set it.
        for (auto& t : gTimers)
            if (t.window == w && t.id == id) {
                t.elapse = elapseMs;
                t.proc = proc;
                t.due = now() + elapseMs;
                return id;
            }
    } else {
        // A timer of no window gets a fresh identifier (or keeps the one it has).
        bool known = false;
        for (auto& t : gTimers)
            if (!t.window && t.id == id && id != 0) {
                t.elapse = elapseMs;
                t.proc = proc;
                t.due = now() + elapseMs;
                known = true;
            }
        if (known) return id;
        // The requested identifier is dropped when no windowless timer has it; the caller must
        // keep the returned one for KillTimer().
        id = ++gNextTimerId;
    }
    gTimers.push_back(Timer{w, id, elapseMs, proc, now() + elapseMs, currentThread()});
    // 0 would mean failure, so a window timer set with identifier 0 reports 1.
    return w ? (id ? id : 1) : id;
}

// Windowless timers are found with a null `w`. A WM_TIMER that was already fetched is not
// recalled.
BOOL KillTimer(HWND w, UINT_PTR id) {
    std::lock_guard lock(gTimersLock);
    auto it = std::find_if(gTimers.begin(), gTimers.end(), [&](const Timer& t) { return t.window == w && t.id == id; });
    if (it == gTimers.end()) return FALSE;
    gTimers.erase(it);
    return TRUE;
}

// Cut to 32 bits, so it wraps after about 49.7 days; compare times by unsigned difference.
DWORD GetTickCount() { return static_cast<DWORD>(now()); }

// ---------------------------------------------------------------------------
// Invalid areas
// ---------------------------------------------------------------------------

BOOL InvalidateRect(HWND w, const RECT* rect, BOOL erase) {
    if (!w) {
        // Without a window everything is redrawn: marking the top-level windows is enough, since
        // invalidate() passes it on to their visible children.
        for (auto& win : allWindows())
            if (!win->parent) invalidate(*win, nullptr, erase != FALSE);
        return TRUE;
    }
    auto win = find(w);
    if (!win) return FALSE;
    invalidate(*win, rect, erase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND w, const RECT* rect) {
    auto win = find(w);
    if (!win) return FALSE;
    if (!rect) {
        win->hasUpdate = false;
        win->eraseNeeded = false;
        return TRUE;
    }
    // A partial validation keeps the bounding box of what is left (our update areas
    // are rectangles): it empties only when the rectangle covers the area.
    if (rect->left <= win->update.left && rect->top <= win->update.top && rect->right >= win->update.right &&
        rect->bottom >= win->update.bottom) {
        win->hasUpdate = false;
        win->eraseNeeded = false;
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND w, RECT* rect, BOOL erase) {
    auto win = find(w);
    if (!win) return FALSE;
    // With nothing pending the caller gets an empty rectangle, not the stale contents of `update`.
    if (rect) *rect = win->hasUpdate ? win->update : RECT{0, 0, 0, 0};
    return win->hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND w) {
    auto win = find(w);
    if (!win) return FALSE;
    // Paints at once, past the queue and its parent-first order; a window that is hidden keeps its
    // update area for later.
    if (win->hasUpdate && IsWindowVisible(w)) {
        deliver(w, WM_PAINT, 0, 0);
        // Cleared even if the procedure did not validate, as in DispatchMessageW(), so that the
        // same area is not painted again from the queue.
        win->hasUpdate = false;
    }
    return TRUE;
}

namespace {
void updateTree(HWND w) {
    UpdateWindow(w);
    auto win = find(w);
    if (!win) return;
    // A copy, because painting runs window procedures that may create or destroy children during
    // the walk.
    std::vector<HWND> kids(win->children.rbegin(), win->children.rend());
    for (HWND c : kids) updateTree(c);
}
}  // namespace

BOOL RedrawWindow(HWND w, const RECT* rect, HRGN, UINT flags) {
    auto win = find(w);
    if (!win) return FALSE;
    // The steps run in this order so that one call can both mark an area and paint it before
    // returning.
    if (flags & RDW_INVALIDATE) invalidate(*win, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_VALIDATE) ValidateRect(w, rect);
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
        if (flags & RDW_NOCHILDREN)
            UpdateWindow(w);
        else
            updateTree(w);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// The default window procedure
// ---------------------------------------------------------------------------

namespace {

LRESULT defaultColours(HDC dc, UINT msg) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    // Edit and list boxes sit on the window colour, other controls on the dialog face. The text
    // background and the returned brush use the same colour, so no box shows behind the text.
    int back = (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) ? COLOR_WINDOW : COLOR_3DFACE;
    SetBkColor(dc, GetSysColor(back));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(back));
}

}  // namespace

LRESULT DefWindowProcW(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto win = find(w);
    if (!win) return 0;
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // The name may be a small resource number instead of a pointer, which must not be read
            // as a string.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) win->text = cs->lpszName;
            if (win->style & (WS_HSCROLL | WS_VSCROLL)) {
                win->hscroll.shown = (win->style & WS_HSCROLL) != 0;
                win->vscroll.shown = (win->style & WS_VSCROLL) != 0;
            }
            return TRUE;
        }
        case WM_SETTEXT:
            win->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
            // A top-level window's text is its title, so the window is redrawn; a child has to
            // invalidate itself if it shows its text.
            if (!win->parent) invalidate(*win, nullptr, false);
            return TRUE;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            if (!buffer || wParam == 0) return 0;
            // wParam counts the terminator: "Hello" with wParam 4 copies 3 characters and returns
            // 3. The test for 0 above keeps the subtraction from wrapping.
            size_t n = std::min(win->text.size(), static_cast<size_t>(wParam) - 1);
            wmemcpy(buffer, win->text.c_str(), n);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(win->text.size());
        case WM_CLOSE: DestroyWindow(w); return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam for itself, so they are masked off:
            // SC_CLOSE + 3 still closes.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE: SendMessageW(w, WM_CLOSE, 0, 0); return 0;
                case SC_MINIMIZE: ShowWindow(w, SW_MINIMIZE); return 0;
                case SC_MAXIMIZE: ShowWindow(w, SW_MAXIMIZE); return 0;
                case SC_RESTORE: ShowWindow(w, SW_RESTORE); return 0;
                default: return 0;
            }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(w, &ps);
            EndPaint(w, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = win->cls->background;
            // Returning 0 tells the caller that the background was not erased.
            if (!brush) return 0;
            RECT r;
            GetClientRect(w, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
            return 1;
        }
        case WM_WINDOWPOSCHANGED: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            RECT c = clientRectInWindow(*win);
            // WM_MOVE and WM_SIZE arise here, so a procedure that handles WM_WINDOWPOSCHANGED
            // without passing it on receives neither. WM_MOVE carries the client area's origin,
            // not the window's corner.
            if (pos && !(pos->flags & SWP_NOMOVE))
                deliver(w, WM_MOVE, 0, MAKELPARAM(win->rect.left + c.left, win->rect.top + c.top));
            if (pos && !(pos->flags & SWP_NOSIZE))
                deliver(w, WM_SIZE, win->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
                        MAKELPARAM(c.right - c.left, c.bottom - c.top));
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && !win->minimized) SetFocus(w);
            return 0;
        case WM_NCACTIVATE: return TRUE;
        case WM_MOUSEACTIVATE: return MA_ACTIVATE;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: return defaultColours(reinterpret_cast<HDC>(wParam), msg);
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
        case WM_CONTEXTMENU:
            // Children hand these on to their parent.
            if (win->isChild()) return SendMessageW(win->parent, msg, wParam, lParam);
            return 0;
        case WM_NCHITTEST: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            RECT r;
            GetWindowRect(w, &r);
            if (!PtInRect(&r, pt)) return HTNOWHERE;
            // From here on the point is relative to the client area, so the frame above it has
            // negative y and scroll bars lie at or beyond its right and bottom edges.
            ScreenToClient(w, &pt);
            RECT c;
            GetClientRect(w, &c);
            if (PtInRect(&c, pt)) return HTCLIENT;
            if ((win->style & WS_VSCROLL) && pt.x >= c.right && pt.y >= 0 && pt.y < c.bottom) return HTVSCROLL;
            if ((win->style & WS_HSCROLL) && pt.y >= c.bottom && pt.x >= 0 && pt.x < c.right) return HTHSCROLL;
            // The menu bar is the strip directly above the client area: with a bar 20 high, y = -5
            // is the menu and y = -25 the caption. Without a menu it is all caption.
            if (pt.y < 0 && !(win->style & WS_CHILD)) return win->menu && pt.y >= -menuBarHeight(win->menu) ? HTMENU : HTCAPTION;
            return HTBORDER;
        }
        case WM_GETMINMAXINFO:
        case WM_GETDLGCODE:
        case WM_SETFONT:
        case WM_GETFONT:
        case WM_NCCALCSIZE:
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Test driving: clock, idle actions, pumping
// ---------------------------------------------------------------------------

namespace plat::win32 {

void useManualClock(uint64_t startMs) {
    // Set before the flag, so that no thread switches to the manual clock and still reads the old
    // time.
    gManualMs = startMs;
    gManualClock = true;
}

// Runs no timers itself: it moves the time and wakes the waiting threads, which find their due
// timers on the next fetch.
void advanceClock(uint32_t ms) {
    gManualMs += ms;
    std::lock_guard lock(gQueuesLock);
    for (auto& [t, q] : queues()) q->wake.notify_all();
}

uint64_t clockMs() { return now(); }

// Actions belong to the calling thread's queue and run there, once GetMessageW() or WaitMessage()
// finds nothing to deliver.
void queueIdleAction(std::function<void()> action) {
    Queue& q = myQueue();
    std::lock_guard lock(q.lock);
    q.idle.push_back(std::move(action));
}

size_t pendingIdleActions() {
    Queue& q = myQueue();
    std::lock_guard lock(q.lock);
    return q.idle.size();
}

void clearIdleActions() {
    Queue& q = myQueue();
    std::lock_guard lock(q.lock);
    q.idle.clear();
}

// Handles what can be fetched now and returns the number of messages, without waiting and without
// running idle actions. Messages posted by the handlers are handled in the same call.
int pumpMessages(HWND dialog) {
    int count = 0;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
        // Seen by a peek that does not remove it, so WM_QUIT remains for the loop that is meant to
        // end; it is not counted.
        if (m.message == WM_QUIT) break;
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        ++count;
        // Checked for each message, because handling an earlier one may have destroyed the dialog.
        if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return count;
}

}  // namespace plat::win32
