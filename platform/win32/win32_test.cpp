/*
 * Checks the headless window system by calling it as a Win32 program would and comparing the
 * messages, return values and pixels that come back. Windows of one recording class append what
 * they receive to a shared log, and a replaceable hook lets a test react from inside the window
 * procedure. Simulated input is only queued, so the usual order is to clear the log, queue input,
 * pump, and then read the log or ask the control for its state. The fixture empties log and hook
 * and makes a fresh, hidden top-level window for each of its tests. The drawing test works on a
 * memory device context and needs no window.
 */
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/base/watchdog_testutil.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

namespace {

namespace sim = plat::win32;

// Every message a window of the recording class gets, in order.
struct Record {
    // May name a window that has since been destroyed, so use it for comparison and not for calls.
    HWND window;
    UINT message;
    WPARAM wParam;
    // Kept as the bare number. Where it was a pointer to a structure, that structure may be gone
    // by the time the log is read, so read such structures inside the hook.
    LPARAM lParam;
};
// Shared by all windows of the recording class, so readers filter by window where it matters.
// Tests clear it right before the step they examine; otherwise the messages of creation, showing
// and focus changes are counted too.
std::vector<Record> gLog;
// What the recording procedure does besides logging.
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool*)> gHook;

// Logs first and asks the hook second, so a message the hook consumes is still recorded. A nested
// message, such as one sent while the hook destroys a window, lands behind the one that caused it.
LRESULT recordingProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    gLog.push_back(Record{w, msg, wParam, lParam});
    if (gHook) {
        // Starts false, so a hook that just watches can return 0 and the default processing still
        // runs. The hook's result counts only if it sets this to true.
        bool handled = false;
        LRESULT r = gHook(w, msg, wParam, lParam, &handled);
        if (handled) return r;
    }
    return DefWindowProcW(w, msg, wParam, lParam);
}

// The same name is used to register, create and unregister, so these must stay in step.
const wchar_t* kClass = L"RecordingWindow";

// A class background may be a system colour index plus one in place of a real brush; the one is
// added so that index 0 does not look like a null brush. The snapshot test relies on this default
// for its grey background.
void registerRecordingClass(HBRUSH background = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recordingProc;
    // Room for one 64-bit value at offset 0. WindowDataAndExtraBytes depends on offset 8 lying
    // just past the end.
    wc.cbWndExtra = 8;
    wc.lpszClassName = kClass;
    wc.hbrBackground = background;
    // A failing ASSERT leaves just this helper, which therefore has to return void; SetUp carries
    // on to its own check of the window.
    ASSERT_NE(RegisterClassExW(&wc), 0);
}

// Gives the matches in the order of the log, not of the wanted list, and keeps repeats. One call
// therefore serves both to check a sequence and, through size(), to count how often a message
// came.
std::vector<UINT> messagesOf(HWND w, const std::vector<UINT>& interesting) {
    std::vector<UINT> out;
    for (auto& r : gLog)
        if (r.window == w && std::find(interesting.begin(), interesting.end(), r.message) != interesting.end())
            out.push_back(r.message);
    return out;
}

// WM_COMMAND notifications the recording windows got: (control id, code).
std::vector<std::pair<int, int>> commands() {
    // The id is the low word of wParam and the code the high word. A menu command has code 0, the
    // same value as BN_CLICKED, so menu item 101 shows up as (101, 0). The sending window is not
    // kept, so ids must differ within a test.
    std::vector<std::pair<int, int>> out;
    for (auto& r : gLog)
        if (r.message == WM_COMMAND) out.emplace_back(LOWORD(r.wParam), HIWORD(r.wParam));
    return out;
}

// Looks for the pair anywhere in the log and says nothing about order or number; tests that care
// about those compare commands() itself.
bool hasCommand(int id, int code) {
    for (auto& c : commands())
        if (c.first == id && c.second == code) return true;
    return false;
}

// Owns the recording class and one top-level window for the length of a test. Children hang below
// that window and go with it, so tests need not destroy them.
class Win32Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Log and hook are reset before the window is created: the first test reads the creation
        // messages from the log, and a hook left from an earlier test would otherwise see them.
        gLog.clear();
        gHook = nullptr;
        registerRecordingClass();
        // Created without WS_VISIBLE, so a test that needs visible windows or clicks calls
        // ShowWindow first. The 400 x 300 is the whole window, and the client area is smaller by
        // caption and frame.
        top = CreateWindowExW(0, kClass, L"Test window", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 100, 100, 400, 300,
                              nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(top, nullptr);
    }
    // The class goes with the test's windows, so the next test registers it afresh.
    void TearDown() override {
        // Several tests destroy the window themselves, hence the question first. A test's hook is
        // still installed here although the test's local variables are gone, so hooks may touch
        // only the fixture and globals.
        if (IsWindow(top)) DestroyWindow(top);
        // A class cannot be unregistered while one of its windows exists, so this also reports a
        // recording window that outlived its parent.
        EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
    }
    // Makes a child of the top-level window. For child windows the menu parameter of
    // CreateWindowExW carries the control id, which is why the id is cast to HMENU. WS_VISIBLE is
    // set, yet the child counts as visible only once the parent is shown.
    HWND child(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, top,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    }
    HWND top = nullptr;
};

// Follows three generations of windows through their lives and checks the exact order of messages,
// then checks that the dead handles are refused.
TEST_F(Win32Test, CreateShowAndDestroySendTheirMessagesInOrder) {
    // Serves as the filter for the log; messages outside this list may come in between without
    // failing the test.
    const std::vector<UINT> life{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE,
                                 WM_SHOWWINDOW, WM_DESTROY, WM_NCDESTROY};
    // No WM_SHOWWINDOW is expected, because the fixture creates the window hidden.
    EXPECT_EQ(messagesOf(top, life),
              (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
    HWND kid = child(kClass, L"kid", 0, 7, 10, 10, 50, 20);
    // Has no WS_VISIBLE, so it stays invisible even when both its ancestors are shown.
    HWND grandchild = CreateWindowExW(0, kClass, L"", WS_CHILD, 0, 0, 5, 5, kid, nullptr, nullptr, nullptr);
    ASSERT_TRUE(kid && grandchild);
    // A child gets no WM_GETMINMAXINFO; created visible, it is shown.
    EXPECT_EQ(messagesOf(kid, life),
              (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW}));
    ShowWindow(top, SW_SHOW);
    // Visibility depends on the ancestors as well: the child had WS_VISIBLE from the start but
    // becomes visible only with the top-level window.
    EXPECT_TRUE(IsWindowVisible(kid));
    EXPECT_FALSE(IsWindowVisible(grandchild));
    EXPECT_EQ(GetActiveWindow(), top);

    // Destroying a window from its own WM_DESTROY is tolerated and changes nothing.
    gHook = [&](HWND w, UINT msg, WPARAM, LPARAM, bool*) -> LRESULT {
        if (msg == WM_DESTROY && w == top) {
            EXPECT_TRUE(DestroyWindow(top));
        }
        // The handled flag stays false, so DefWindowProcW still gets the message.
        return 0;
    };
    gLog.clear();
    ASSERT_TRUE(DestroyWindow(top));
    // Collected over all windows, since the order between parent and children is the point here;
    // messagesOf would give one window's share.
    std::vector<std::pair<HWND, UINT>> order;
    for (auto& r : gLog)
        if (r.message == WM_DESTROY || r.message == WM_NCDESTROY) order.emplace_back(r.window, r.message);
    // WM_DESTROY runs from the parent down and WM_NCDESTROY from the innermost child up, so a
    // parent can still reach its children in its WM_DESTROY. The nested DestroyWindow in the hook
    // must not add a second WM_DESTROY for the top window.
    EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{top, WM_DESTROY},
                                                          {kid, WM_DESTROY},
                                                          {grandchild, WM_DESTROY},
                                                          {grandchild, WM_NCDESTROY},
                                                          {kid, WM_NCDESTROY},
                                                          {top, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(kid));
    EXPECT_FALSE(DestroyWindow(top));
    // Sending to a dead handle returns 0 and does not reach the window procedure.
    EXPECT_EQ(SendMessageW(top, WM_USER, 0, 0), 0);
}

TEST_F(Win32Test, OwnedWindowsAreDestroyedWithTheirOwner) {
    // With WS_POPUP the parent argument names an owner. GetParent still answers the owner, while
    // IsChild says no, because ownership is not the parent and child relation.
    HWND owned = CreateWindowExW(0, kClass, L"owned", WS_POPUP, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(GetParent(owned), top);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_EQ(GetAncestor(owned, GA_ROOTOWNER), top);
    EXPECT_FALSE(IsChild(top, owned));
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(Win32Test, WindowSizesFollowTheFrameAndTheMenu) {
    // Client area = window minus caption and fixed frame, as AdjustWindowRect says.
    RECT wr, cr;
    GetWindowRect(top, &wr);
    GetClientRect(top, &cr);
    // AdjustWindowRect grows the rectangle outwards from the client area, so its left and top
    // become negative. The checks therefore compare widths and heights and not the corners.
    RECT adjusted{0, 0, cr.right, cr.bottom};
    AdjustWindowRect(&adjusted, static_cast<DWORD>(GetWindowLongPtrW(top, GWL_STYLE)), FALSE);
    EXPECT_EQ(adjusted.right - adjusted.left, wr.right - wr.left);
    EXPECT_EQ(adjusted.bottom - adjusted.top, wr.bottom - wr.top);
    // Client rectangles start at 0, so cr.bottom is the client height. The frame counts twice, at
    // top and bottom, and the caption once.
    EXPECT_EQ(wr.bottom - wr.top - cr.bottom,
              GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME));

    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 101, L"&Open");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    gLog.clear();
    ASSERT_TRUE(SetMenu(top, bar));
    RECT withMenu;
    GetClientRect(top, &withMenu);
    // The window keeps its size when the menu comes; the height of the bar is taken from the
    // client area.
    EXPECT_EQ(withMenu.bottom, cr.bottom - GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(messagesOf(top, {WM_SIZE}).size(), 1u);  // the client shrank
    RECT asked{0, 0, 200, 100};
    // A sizing frame is thicker than the fixed one: each side is the size frame plus the padded
    // border. TRUE adds one row of menu.
    AdjustWindowRect(&asked, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, TRUE);
    EXPECT_EQ(asked.bottom - asked.top, 100 + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) +
                                            2 * (GetSystemMetrics(SM_CYSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER)));

    // Maximising covers the work area with a SIZE_MAXIMIZED size message; restoring
    // gives the place back.
    RECT before;
    GetWindowRect(top, &before);
    gLog.clear();
    ShowWindow(top, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(top));
    RECT maxed;
    GetWindowRect(top, &maxed);
    // The height of the default work area, not the 1080 of the screen, so the test counts on
    // setScreen not having changed it.
    EXPECT_EQ(maxed.bottom - maxed.top, 1040);
    bool sawMaximized = false;
    // Other size messages may come along the way; one with SIZE_MAXIMIZED is enough.
    for (auto& r : gLog) sawMaximized |= r.window == top && r.message == WM_SIZE && r.wParam == SIZE_MAXIMIZED;
    EXPECT_TRUE(sawMaximized);
    ShowWindow(top, SW_RESTORE);
    RECT after;
    GetWindowRect(top, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    EXPECT_FALSE(IsZoomed(top));

    // Choosing a command initialises its popup, then queues the command.
    gLog.clear();
    ASSERT_TRUE(sim::chooseMenuCommand(top, 101));
    EXPECT_FALSE(sim::chooseMenuCommand(top, 999));
    sim::pumpMessages();
    // Exactly one pair is expected, so the refused command 999 must not have opened a popup or
    // queued anything.
    EXPECT_EQ(messagesOf(top, {WM_INITMENUPOPUP, WM_COMMAND}), (std::vector<UINT>{WM_INITMENUPOPUP, WM_COMMAND}));
    EXPECT_TRUE(hasCommand(101, 0));
    // The item sits in the File popup, yet the call names the bar: with MF_BYCOMMAND the search
    // goes down into submenus.
    EnableMenuItem(bar, 101, MF_BYCOMMAND | MF_GRAYED);
    EXPECT_FALSE(sim::chooseMenuCommand(top, 101));
}

// ---- Subclassing ----

std::vector<std::string> gChain;

// Leaves its reference data in the trace, so reference 7 gives "outer7" and the test can see that
// the value reached the procedure. Messages other than the probe WM_USER + 5 pass without a trace.
LRESULT outerSubclass(HWND w, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR ref) {
    if (msg == WM_USER + 5) gChain.push_back("outer" + std::to_string(ref));
    return DefSubclassProc(w, msg, wParam, lParam);
}

// Runs for one probe and then is gone, so a test has to install it again for a second use. With
// wParam 0 it passes the message on, and with wParam 1 it ends it with the answer 42.
LRESULT innerSubclass(HWND w, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    if (msg == WM_USER + 5) {
        gChain.push_back("inner");
        // Removing itself while it runs leaves the rest of the chain intact.
        RemoveWindowSubclass(w, innerSubclass, id);
        if (wParam == 1) return 42;  // consumed
    }
    return DefSubclassProc(w, msg, wParam, lParam);
}

// The procedure that replacementProc took the place of. It must be set before the next message
// reaches the window, since every message is forwarded through it.
WNDPROC gReplaced = nullptr;
LRESULT replacementProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 5) gChain.push_back("replacement");
    // Goes through CallWindowProcW because a value got from SetWindowLongPtrW is not guaranteed to
    // be a plain function pointer that can be called directly.
    return CallWindowProcW(gReplaced, w, msg, wParam, lParam);
}

// Mixes both ways of subclassing: a replaced window procedure at the bottom and two
// SetWindowSubclass entries above it. The trace of the probe message shows the order in which they
// run.
TEST_F(Win32Test, SubclassChainsRunNewestFirstDownToTheWindowProcedure) {
    gChain.clear();
    gReplaced = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(replacementProc)));
    EXPECT_EQ(gReplaced, recordingProc);
    ASSERT_TRUE(SetWindowSubclass(top, outerSubclass, 1, 7));
    ASSERT_TRUE(SetWindowSubclass(top, innerSubclass, 2, 0));
    gLog.clear();
    // wParam 0 lets the inner procedure pass the message on after it removed itself, so the rest
    // of the chain must still be found.
    SendMessageW(top, WM_USER + 5, 0, 0);
    EXPECT_EQ(gChain, (std::vector<std::string>{"inner", "outer7", "replacement"}));
    EXPECT_EQ(messagesOf(top, {WM_USER + 5}).size(), 1u);  // the window procedure came last

    gChain.clear();
    // With wParam 1 the inner procedure would have consumed the message; that the outer one sees
    // it proves the removal.
    SendMessageW(top, WM_USER + 5, 1, 0);  // inner is gone now
    EXPECT_EQ(gChain, (std::vector<std::string>{"outer7", "replacement"}));
    DWORD_PTR ref = 0;
    EXPECT_TRUE(GetWindowSubclass(top, outerSubclass, 1, &ref));
    EXPECT_EQ(ref, 7u);
    EXPECT_FALSE(GetWindowSubclass(top, innerSubclass, 2, nullptr));

    // A subclass that consumes a message stops it there.
    SetWindowSubclass(top, innerSubclass, 2, 0);
    gChain.clear();
    // Sent with 1, so 42 comes back through SendMessageW and neither the outer nor the replaced
    // procedure leaves a trace.
    EXPECT_EQ(SendMessageW(top, WM_USER + 5, 1, 0), 42);
    EXPECT_EQ(gChain, (std::vector<std::string>{"inner"}));
}

TEST_F(Win32Test, WindowDataAndExtraBytes) {
    // Needs more than 32 bits, so a store that kept just the low half would be noticed.
    SetWindowLongPtrW(top, 0, 0x1234567890LL);
    EXPECT_EQ(GetWindowLongPtrW(top, 0), 0x1234567890LL);
    EXPECT_EQ(GetWindowLongPtrW(top, 8), 0);  // beyond the class's 8 extra bytes
    SetWindowLongPtrW(top, GWLP_USERDATA, 99);
    EXPECT_EQ(GetWindowLongPtrW(top, GWLP_USERDATA), 99);
    HWND kid = child(kClass, L"", 0, 33, 0, 0, 10, 10);
    EXPECT_EQ(GetDlgCtrlID(kid), 33);
    EXPECT_EQ(GetDlgItem(top, 33), kid);
    EXPECT_EQ(GetParent(kid), top);
    EXPECT_TRUE(IsChild(top, kid));
    SetWindowTextW(top, L"A new title");
    // Room for seven characters and the terminator: of the eleven in "A new title", "A new t" is
    // left, and the count given back leaves out the terminator.
    wchar_t text[8];
    EXPECT_EQ(GetWindowTextW(top, text, 8), 7);
    EXPECT_STREQ(text, L"A new t");
    EXPECT_EQ(GetWindowTextLengthW(top), 11);
}

// ---- Focus and capture ----

TEST_F(Win32Test, FocusMovesWithKillAndSetFocusAndEditNotifications) {
    // The two spellings of the class name are deliberate: class names match regardless of case.
    HWND a = child(L"Edit", L"", WS_TABSTOP | WS_BORDER, 1, 10, 10, 100, 20);
    HWND b = child(L"EDIT", L"", WS_TABSTOP | WS_BORDER, 2, 10, 40, 100, 20);
    ShowWindow(top, SW_SHOW);
    SetFocus(a);
    gLog.clear();
    // The answer is the window that had the focus before. The notifications are sent within the
    // call, so the log can be read without pumping.
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(GetFocus(), b);
    EXPECT_TRUE(hasCommand(1, EN_KILLFOCUS));
    EXPECT_TRUE(hasCommand(2, EN_SETFOCUS));
    auto cmds = commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], (std::pair<int, int>{1, EN_KILLFOCUS}));  // the old one lets go first
    // A disabled window takes no focus; disabling the focus window drops it.
    EXPECT_FALSE(EnableWindow(a, FALSE));
    EXPECT_TRUE(EnableWindow(a, FALSE));  // was already disabled
    // Refusing the focus gives null and leaves it where it was, as the next check shows.
    EXPECT_EQ(SetFocus(a), nullptr);
    EXPECT_EQ(GetFocus(), b);
    EnableWindow(b, FALSE);
    EXPECT_EQ(GetFocus(), nullptr);
    // The result tells whether the window was disabled before the call, not whether the call
    // succeeded.
    EXPECT_TRUE(EnableWindow(b, TRUE));
    EXPECT_TRUE(IsWindowEnabled(b));
}

TEST_F(Win32Test, CaptureTakesTheMouseUntilReleased) {
    // The two children do not overlap: this one covers x from 0 to 99 and the other 200 to 299, so
    // the point (250, 50) lies in the second.
    HWND a = child(kClass, L"", 0, 1, 0, 0, 100, 100);
    HWND b = child(kClass, L"", 0, 2, 200, 0, 100, 100);
    ShowWindow(top, SW_SHOW);
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    gLog.clear();
    sim::mouseMove(top, 250, 50);  // over b, yet a has the mouse
    sim::pumpMessages();
    ASSERT_EQ(messagesOf(a, {WM_MOUSEMOVE}).size(), 1u);
    EXPECT_TRUE(messagesOf(b, {WM_MOUSEMOVE}).empty());
    for (auto& r : gLog)
        if (r.window == a && r.message == WM_MOUSEMOVE) {
            // Coordinates count from the client area of the window that gets the message. This
            // child starts at the parent's origin, so 250 stays 250, well outside its own width of
            // 100.
            EXPECT_EQ(GET_X_LPARAM(r.lParam), 250);
        }
    EXPECT_EQ(SetCapture(b), a);  // a hears that it lost the capture
    EXPECT_EQ(messagesOf(a, {WM_CAPTURECHANGED}).size(), 1u);
    ReleaseCapture();
    EXPECT_EQ(messagesOf(b, {WM_CAPTURECHANGED}).size(), 1u);
    EXPECT_EQ(GetCapture(), nullptr);
    gLog.clear();
    // The same point as before, now without capture, so the window under it gets the move.
    sim::mouseMove(top, 250, 50);
    sim::pumpMessages();
    EXPECT_EQ(messagesOf(b, {WM_MOUSEMOVE}).size(), 1u);
}

// ---- Timers and the message loop ----

std::vector<UINT_PTR> gFired;
// Timers set without a window have no ids of the caller's choosing, so the id passed here is what
// tells them apart.
void timerProc(HWND, UINT, UINT_PTR id, DWORD) { gFired.push_back(id); }

TEST_F(Win32Test, TimersFireFromTheMessageLoopByTheTestClock) {
    // Time now moves by advanceClock alone, which makes the edges at 99 and 100 milliseconds
    // exact.
    sim::useManualClock(1000);
    gFired.clear();
    // Without a window the id argument is not used; the system picks an id and returns it, and
    // KillTimer needs that one.
    UINT_PTR a = SetTimer(nullptr, 0, 100, timerProc);
    UINT_PTR b = SetTimer(nullptr, 0, 250, timerProc);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // With a window the given id 5 is kept, and without a callback the timer arrives as WM_TIMER
    // in the window's log.
    EXPECT_EQ(SetTimer(top, 5, 100, nullptr), 5u);
    sim::pumpMessages();
    EXPECT_TRUE(gFired.empty());
    // The clock is at 1099, one millisecond before the first timers are due at 1100.
    sim::advanceClock(99);
    sim::pumpMessages();
    EXPECT_TRUE(gFired.empty());
    gLog.clear();
    // At 1100 both 100 ms timers are due, while the 250 ms one waits until 1250.
    sim::advanceClock(1);
    sim::pumpMessages();
    EXPECT_EQ(gFired, (std::vector<UINT_PTR>{a}));
    EXPECT_EQ(messagesOf(top, {WM_TIMER}).size(), 1u);  // the window timer is due as well, once
    // A long pause fires each timer once, not once per period missed.
    gFired.clear();
    // The clock jumps to 2100. The 100 ms timer has missed many periods and the 250 ms one
    // several, yet two calls in all are expected, one for each.
    sim::advanceClock(1000);
    sim::pumpMessages();
    EXPECT_EQ(gFired.size(), 2u);
    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_FALSE(KillTimer(nullptr, a));
    gFired.clear();
    sim::advanceClock(1000);
    sim::pumpMessages();
    EXPECT_EQ(gFired, (std::vector<UINT_PTR>{b}));
    // Timers die with their window.
    DestroyWindow(top);
    // The window took its timer 5 along, so there is nothing left to kill.
    EXPECT_FALSE(KillTimer(top, 5));
}

TEST_F(Win32Test, AWaitingLoopRunsTheTestsIdleActions) {
    HWND ok = child(L"Button", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 10, 10, 80, 24);
    ShowWindow(top, SW_SHOW);
    // PostQuitMessage ends the loop below by way of WM_QUIT. It is called from the window
    // procedure, as a program would do on OK.
    gHook = [&](HWND w, UINT msg, WPARAM wParam, LPARAM, bool*) -> LRESULT {
        if (w == top && msg == WM_COMMAND && LOWORD(wParam) == IDOK) PostQuitMessage(7);
        return 0;
    };
    // Runs when GetMessageW has nothing left to deliver. The click then travels as button
    // messages, becomes WM_COMMAND with IDOK and ends in the hook, which asks the loop to quit
    // with 7.
    sim::queueIdleAction([&] { sim::clickCentre(ok); });
    int exitCode = -1;
    // Without WM_QUIT the loop would wait forever, so it runs under a time limit.
    kxr::test::finishesWithin(10, [&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) {
            // A true result means the message has been dealt with already; dispatching it again
            // would deliver it twice.
            if (!IsDialogMessageW(top, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
        // GetMessageW returned 0 for WM_QUIT, whose wParam holds the code given to
        // PostQuitMessage.
        exitCode = static_cast<int>(m.wParam);
    });
    EXPECT_EQ(exitCode, 7);
    EXPECT_EQ(sim::pendingIdleActions(), 0u);
}

TEST_F(Win32Test, AMessagePostedFromAnotherThreadWakesTheWaitingLoop) {
    gHook = [&](HWND w, UINT msg, WPARAM, LPARAM, bool*) -> LRESULT {
        if (w == top && msg == WM_APP) PostQuitMessage(3);
        return 0;
    };
    // A local copy of the handle, which the posting thread takes by value so that it does not read
    // the fixture.
    HWND target = top;
    int exitCode = -1;
    kxr::test::finishesWithin(10, [&] {
        std::thread poster([target] {
            // Gives the loop time to run dry and wait, so that the post has to wake it. If the
            // post came sooner the exit code would be the same.
            plat::sleepMs(50);
            // Posted and not sent: it joins the queue of the thread that owns the window, and the
            // poster does not wait for the answer.
            PostMessageW(target, WM_APP, 0, 0);
        });
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
        exitCode = static_cast<int>(m.wParam);
        // A std::thread that is destroyed without being joined terminates the program.
        poster.join();
    });
    EXPECT_EQ(exitCode, 3);
}

TEST_F(Win32Test, AWindowDestroyedByItsOwnClickLeavesNothingBehind) {
    HWND button = child(L"Button", L"Close", BS_PUSHBUTTON, 5, 10, 10, 80, 24);
    HWND edit = child(L"Edit", L"x", 0, 6, 10, 40, 80, 24);
    ShowWindow(top, SW_SHOW);
    SetFocus(edit);
    // Destroys the button's parent while the button is still handling its own mouse release, so
    // the control code has to cope with its window vanishing under it.
    gHook = [&](HWND w, UINT msg, WPARAM wParam, LPARAM, bool*) -> LRESULT {
        if (w == top && msg == WM_COMMAND && LOWORD(wParam) == 5) DestroyWindow(top);
        return 0;
    };
    sim::clickCentre(button);
    // These keys are queued for the edit behind the click. By the time they are pumped the edit is
    // gone, and they must be dropped.
    sim::typeText(L"late keys go nowhere");
    sim::pumpMessages();
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(button));
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
}

// ---- Keyboard navigation and controls ----

TEST_F(Win32Test, DialogKeysMoveFocusAndPressButtons) {
    HWND first = child(L"Edit", L"one", WS_TABSTOP, 10, 10, 10, 100, 20);
    // Lies between the two edits but has no WS_TABSTOP, so Tab has to pass over it.
    child(L"Static", L"label", 0, 11, 10, 35, 100, 20);
    HWND second = child(L"Edit", L"two", WS_TABSTOP, 12, 10, 60, 100, 20);
    HWND button = child(L"Button", L"Go", WS_TABSTOP, 13, 10, 90, 80, 24);
    ShowWindow(top, SW_SHOW);
    SetFocus(first);
    sim::pressKey(VK_TAB);
    // The window is given so that the keys go through IsDialogMessageW, which does the Tab, Enter
    // and Escape handling checked here. A plain pump would leave that step out.
    sim::pumpMessages(top);
    EXPECT_EQ(GetFocus(), second);
    DWORD a = 0, b = 0;
    // EM_GETSEL writes start and end through the two pointers; 0 and 3 span the whole of "two".
    SendMessageW(second, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(a, 0u);  // tabbing into an edit selects its text
    EXPECT_EQ(b, 3u);
    sim::setModifier(VK_SHIFT, true);
    sim::pressKey(VK_TAB);
    sim::pumpMessages(top);
    sim::setModifier(VK_SHIFT, false);
    EXPECT_EQ(GetFocus(), first);
    // Enter in an edit that does not want it asks for the default button (IDOK here);
    // Enter on a push button presses that button; Escape sends IDCANCEL.
    gLog.clear();
    sim::pressKey(VK_RETURN);
    sim::pumpMessages(top);
    // A direct call that takes effect at once, so the first Enter must be pumped before it;
    // otherwise the focus would have moved away from the edit before that key was handled.
    SetFocus(button);
    sim::pressKey(VK_RETURN);
    sim::pressKey(VK_ESCAPE);
    sim::pumpMessages(top);
    // The entry {10, EN_KILLFOCUS} comes from moving the focus from the edit to the button. The
    // button itself reports no focus change, since it lacks BS_NOTIFY.
    EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{IDOK, BN_CLICKED}, {10, EN_KILLFOCUS}, {13, BN_CLICKED},
                                                           {IDCANCEL, BN_CLICKED}}));
    // A window that does not answer DM_GETDEFID: its default push button takes Enter.
    child(L"Button", L"Default", BS_DEFPUSHBUTTON | WS_TABSTOP, 14, 100, 90, 80, 24);
    // Moves the focus before the log is cleared, so the focus notifications stay out of the checks
    // below.
    SetFocus(first);
    gLog.clear();
    sim::pressKey(VK_RETURN);
    sim::pumpMessages(top);
    EXPECT_TRUE(hasCommand(14, BN_CLICKED));
    EXPECT_FALSE(hasCommand(IDOK, BN_CLICKED));
}

TEST_F(Win32Test, ButtonsNotifyAndKeepTheirCheckState) {
    HWND push = child(L"BUTTON", L"Push", BS_PUSHBUTTON, 1, 10, 10, 80, 24);
    HWND check = child(L"Button", L"Check", BS_AUTOCHECKBOX, 2, 10, 40, 80, 20);
    // WS_GROUP opens a group that the next radio button, which lacks it, joins. That is why
    // checking the second unchecks the first.
    HWND r1 = child(L"Button", L"R1", BS_AUTORADIOBUTTON | WS_GROUP, 3, 10, 70, 80, 20);
    HWND r2 = child(L"Button", L"R2", BS_AUTORADIOBUTTON, 4, 10, 90, 80, 20);
    ShowWindow(top, SW_SHOW);
    sim::clickCentre(push);
    sim::clickCentre(check);
    sim::clickCentre(r1);
    sim::clickCentre(r2);
    sim::pumpMessages();
    EXPECT_TRUE(hasCommand(1, BN_CLICKED));
    EXPECT_EQ(IsDlgButtonChecked(top, 2), BST_CHECKED);
    EXPECT_EQ(SendMessageW(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(GetFocus(), r2);  // clicking a button gives it the focus
    // A press that leaves the button before the release is no click.
    gLog.clear();
    sim::mouseDown(push, 5, 5);
    // The button captured the mouse on the press, so it hears of this release although the point
    // is outside it. The window passed here just gives the coordinates their origin.
    sim::mouseUp(top, 300, 200);
    sim::pumpMessages();
    EXPECT_FALSE(hasCommand(1, BN_CLICKED));
    // A disabled button takes no clicks; BM_CLICK clicks by program.
    EnableWindow(check, FALSE);
    sim::clickCentre(check);
    sim::pumpMessages();
    EXPECT_EQ(IsDlgButtonChecked(top, 2), BST_CHECKED);
    EnableWindow(check, TRUE);
    // Sent directly, so it works without pumping, and it toggles the box back from checked to
    // unchecked.
    SendMessageW(check, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(top, 2), BST_UNCHECKED);
    EXPECT_EQ(GetDlgCtrlID(check), 2);
    EXPECT_EQ(SendMessageW(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
}

TEST_F(Win32Test, EditTypingChangesTextAndNotifies) {
    HWND edit = child(L"Edit", L"", WS_BORDER | ES_AUTOHSCROLL, 5, 10, 10, 150, 22);
    HWND readOnly = child(L"Edit", L"fixed", ES_READONLY, 6, 10, 40, 150, 22);
    HWND password = child(L"Edit", L"", ES_PASSWORD, 7, 10, 70, 150, 22);
    ShowWindow(top, SW_SHOW);
    SetFocus(edit);
    gLog.clear();
    // Typing and Backspace are queued together and handled in order: "12.5x" loses its last
    // character.
    sim::typeText(L"12.5x");
    sim::pressKey(VK_BACK);
    sim::pumpMessages();
    wchar_t text[64];
    GetWindowTextW(edit, text, 64);
    EXPECT_STREQ(text, L"12.5");
    int changes = 0;
    for (auto& c : commands()) changes += (c.first == 5 && c.second == EN_CHANGE) ? 1 : 0;
    EXPECT_EQ(changes, 6);  // five characters and the backspace
    // Replacing the selection, limits, and a program's text.
    SendMessageW(edit, EM_SETSEL, 0, 2);
    // The first two characters, "12", are selected, so the 7 replaces them and leaves ".5" behind
    // it.
    sim::typeText(L"7");
    sim::pumpMessages();
    GetWindowTextW(edit, text, 64);
    EXPECT_STREQ(text, L"7.5");
    SendMessageW(edit, EM_LIMITTEXT, 4, 0);
    // The caret still stands behind the 7. Without End the next digit would go in there and give
    // "79.5".
    sim::pressKey(VK_END);
    // The limit is 4 characters: the first 9 makes "7.59", and the second is refused and reported
    // with EN_MAXTEXT.
    sim::typeText(L"99");
    sim::pumpMessages();
    GetWindowTextW(edit, text, 64);
    EXPECT_STREQ(text, L"7.59");
    EXPECT_TRUE(hasCommand(5, EN_MAXTEXT));
    gLog.clear();
    SetWindowTextW(edit, L"set");
    EXPECT_TRUE(hasCommand(5, EN_CHANGE));  // single-line edits report text set by the program too

    // Ctrl+A selects everything; typing replaces it.
    sim::setModifier(VK_CONTROL, true);
    // Virtual key codes of letters equal their capital ASCII codes, so 'A' is the key and not the
    // typed character.
    sim::pressKey('A');
    // Released before anything is pumped, yet the queued A must still count as Ctrl+A: the
    // modifier belongs to the moment the key was queued.
    sim::setModifier(VK_CONTROL, false);
    sim::typeText(L"new");
    sim::pumpMessages();
    GetWindowTextW(edit, text, 64);
    EXPECT_STREQ(text, L"new");

    // A read-only edit can have the focus; it just refuses the characters.
    SetFocus(readOnly);
    sim::typeText(L"abc");
    sim::pumpMessages();
    GetWindowTextW(readOnly, text, 64);
    EXPECT_STREQ(text, L"fixed");

    SetFocus(password);
    sim::typeText(L"secret");
    sim::pumpMessages();
    // The mask affects drawing alone, so the program reads the real text.
    GetWindowTextW(password, text, 64);
    EXPECT_STREQ(text, L"secret");
    EXPECT_EQ(SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0), L'*');
}

TEST_F(Win32Test, MultiLineAndRichEditKeepLines) {
    HWND box = child(L"RICHEDIT50W", L"", ES_MULTILINE | ES_READONLY, 8, 10, 10, 200, 100);
    ASSERT_NE(LoadLibraryW(L"Msftedit.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(L"nothere.dll"), nullptr);
    SetWindowTextW(box, L"first\rsecond\rthird");
    EXPECT_EQ(SendMessageW(box, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(box, EM_LINEINDEX, 2, 0), 13);
    // EM_LINELENGTH takes a character position and not a line number; 13 lies in "third", which
    // has five characters.
    EXPECT_EQ(SendMessageW(box, EM_LINELENGTH, 13, 0), 5);
    // A report longer than the box: selecting its end scrolls it into view.
    HWND report = child(L"RICHEDIT50W", L"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 9, 10, 120, 200, 60);
    std::wstring lines;
    for (int i = 0; i < 20; ++i) lines += L"line " + std::to_wstring(i) + L"\r";
    SetWindowTextW(report, lines.c_str());
    EXPECT_EQ(SendMessageW(report, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageW(report, EM_SETSEL, 0, -1);  // all, then no selection: the caret stays at the end
    SendMessageW(report, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    int first = static_cast<int>(SendMessageW(report, EM_GETFIRSTVISIBLELINE, 0, 0));
    EXPECT_GT(first, 10);
    // The scroll position is counted in lines, so it equals the first visible line.
    EXPECT_EQ(GetScrollPos(report, SB_VERT), first);
    SendMessageW(report, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(SendMessageW(report, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

    // The end is exclusive: characters 6 to 11 are "second". The selection stays in place for both
    // the setting and the reading of the format below.
    CHARRANGE range{6, 12};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    // The mask names the fields that are valid; members outside it are ignored.
    cf.dwMask = CFM_BOLD | CFM_COLOR;
    cf.dwEffects = CFE_BOLD;
    cf.crTextColor = RGB(128, 0, 0);
    EXPECT_TRUE(SendMessageW(box, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)));
    CHARFORMAT2W read{};
    read.cbSize = sizeof read;
    // The mask that comes back names the attributes that are the same over the whole selection, so
    // bold and colour must both be in it.
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&read))) &
                  (CFM_BOLD | CFM_COLOR),
              CFM_BOLD | CFM_COLOR);
    EXPECT_EQ(read.crTextColor, RGB(128, 0, 0));
}

// Owner drawing of the combo box: heights asked once per part, entries drawn by the parent.
std::vector<UINT> gMeasured;
// Filled while the combo box paints, in drawing order, and cleared right before the snapshot so
// that earlier paints do not count.
std::vector<UINT> gDrawn;

TEST_F(Win32Test, DropDownListSelectsByKeysAndClicksAndDrawsByOwner) {
    // Plays the part of the owner. It sets the handled flag, as the control needs the answer TRUE
    // from here and not that of the default procedure.
    gHook = [&](HWND, UINT msg, WPARAM, LPARAM lParam, bool* handled) -> LRESULT {
        if (msg == WM_MEASUREITEM) {
            auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            gMeasured.push_back(m->itemID);
            // This height is what the numbers below rest on: the field becomes 26 high, 6 more
            // than an entry, and the entries of the list are 20 apart.
            m->itemHeight = 20;
            *handled = true;
            return TRUE;
        }
        if (msg == WM_DRAWITEM) {
            gDrawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemID);
            *handled = true;
            return TRUE;
        }
        return 0;
    };
    gMeasured.clear();
    // The heights are asked while the control is being created, so the hook must be in place
    // before this. CBS_HASSTRINGS keeps the texts in the control although the owner draws them.
    HWND combo = child(L"ComboBox", L"", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP,
                       9, 10, 10, 150, 300);
    ASSERT_NE(combo, nullptr);
    // Item -1 stands for the selection field, and 0 for the entries of the list, which share one
    // height.
    EXPECT_EQ(gMeasured, (std::vector<UINT>{static_cast<UINT>(-1), 0u}));
    RECT r;
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.bottom - r.top, 26);  // the closed box is as high as its field, not the 300 asked for
    for (const wchar_t* s : {L"zero", L"one", L"two"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessageW(combo, CB_SETITEMDATA, 1, static_cast<LPARAM>(0x123456789ALL));
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 0x123456789ALL);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 3);
    // There are three entries, so index 5 is out of range and gives CB_ERR.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 0, 0), 0);
    wchar_t text[16];
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_STREQ(text, L"two");
    ShowWindow(top, SW_SHOW);
    SetFocus(combo);
    gLog.clear();
    sim::pressKey(VK_DOWN);
    sim::pressKey(VK_DOWN);
    sim::pressKey(VK_DOWN);  // already at the last entry: no change
    sim::pumpMessages(top);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
    int changes = 0;
    for (auto& c : commands()) changes += c == std::pair<int, int>{9, CBN_SELCHANGE} ? 1 : 0;
    EXPECT_EQ(changes, 2);
    // Click to open, click an entry of the list to choose it.
    COMBOBOXINFO info{sizeof info};
    // The drop-down list is a window of its own, and its handle is needed to click in it.
    ASSERT_TRUE(GetComboBoxInfo(combo, &info));
    sim::clickCentre(combo);
    sim::pumpMessages(top);
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_TRUE(IsWindowVisible(info.hwndList));
    gLog.clear();
    sim::click(info.hwndList, 5, 25);  // the second entry (20 pixels each)
    sim::pumpMessages(top);
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    // The whole exchange for one chosen entry: selection changed, choice accepted, list closed.
    EXPECT_EQ(commands(), (std::vector<std::pair<int, int>>{{9, CBN_SELCHANGE}, {9, CBN_SELENDOK}, {9, CBN_CLOSEUP}}));
    gDrawn.clear();
    sim::Picture picture;
    // Taking the picture paints the windows anew within the call, so WM_DRAWITEM reaches the hook
    // without pumping.
    ASSERT_TRUE(sim::snapshot(top, picture));
    ASSERT_FALSE(gDrawn.empty());
    EXPECT_EQ(gDrawn.front(), 1u);  // the selection field shows the chosen entry
}

TEST_F(Win32Test, ListBoxScrollsAndNotifies) {
    // LBS_NOTIFY is needed for the selection and double-click notifications checked below.
    HWND list = child(L"ListBox", L"", LBS_NOTIFY | WS_VSCROLL, 12, 10, 10, 150, 90);
    EXPECT_FALSE(GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);  // nothing to scroll yet
    for (const wchar_t* s : {L"alpha", L"beta", L"gamma", L"delta", L"epsilon", L"zeta", L"eta"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);
    int rowHeight = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    ShowWindow(top, SW_SHOW);
    gLog.clear();
    // One and a half rows down is the middle of the second row, which has index 1.
    sim::click(list, 5, rowHeight + rowHeight / 2);
    sim::pumpMessages();
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_TRUE(hasCommand(12, LBN_SELCHANGE));
    sim::doubleClick(list, 5, rowHeight / 2);
    sim::pumpMessages();
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
    EXPECT_TRUE(hasCommand(12, LBN_DBLCLK));
    EXPECT_EQ(GetFocus(), list);
    // The scroll bar's lower arrow scrolls by one row.
    RECT client;
    GetClientRect(list, &client);
    // The client area leaves out the scroll bar, so 8 pixels right of it is on the bar, and 4
    // above the bottom is on its lower arrow.
    sim::click(list, client.right + 8, client.bottom - 4);
    sim::pumpMessages();
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 1);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 1);
    sim::mouseWheel(list, 5, 5, -WHEEL_DELTA);
    sim::pumpMessages();
    // The top row can go no further than the seven entries less the rows that fit whole. If five
    // fit, it stops at 2.
    EXPECT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 7 - client.bottom / rowHeight);  // as far as it goes
}

TEST_F(Win32Test, TrackbarMovesByKeysAndTellsItsParent) {
    HWND bar = child(TRACKBAR_CLASSW, L"", TBS_HORZ | WS_TABSTOP, 4, 10, 10, 200, 30);
    // The low word is the minimum and the high word the maximum.
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
    SendMessageW(bar, TBM_SETPOS, TRUE, 3);
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 3);
    // Beyond the range, so the position is held at the maximum of 10. The Left key below starts
    // from there and gives 9.
    SendMessageW(bar, TBM_SETPOS, TRUE, 50);
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 10);
    ShowWindow(top, SW_SHOW);
    SetFocus(bar);
    gLog.clear();
    sim::pressKey(VK_LEFT);
    sim::pumpMessages(top);
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 9);
    // A horizontal trackbar tells its parent through WM_HSCROLL with its own handle in lParam. The
    // key press gives TB_LINEUP and its release TB_ENDTRACK.
    std::vector<WORD> codes;
    for (auto& r : gLog)
        if (r.message == WM_HSCROLL && reinterpret_cast<HWND>(r.lParam) == bar) codes.push_back(LOWORD(r.wParam));
    EXPECT_EQ(codes, (std::vector<WORD>{TB_LINEUP, TB_ENDTRACK}));
}

TEST_F(Win32Test, TooltipsAndToolbarsKeepTheirEntries) {
    HWND button = child(L"Button", L"B", 0, 1, 10, 100, 50, 20);
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, L"", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 10, 10, 10,
                               10, top, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    wchar_t tipText[] = L"Presses B";
    // TTF_IDISHWND says that the id is a window handle, here the button's.
    TOOLINFOW ti{sizeof ti, TTF_IDISHWND | TTF_SUBCLASS, top, reinterpret_cast<UINT_PTR>(button)};
    ti.lpszText = tipText;
    EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    wchar_t read[32] = {};
    // The tool is found by owner and id alone, so no flags are needed.
    TOOLINFOW query{sizeof query, 0, top, reinterpret_cast<UINT_PTR>(button)};
    query.lpszText = read;
    EXPECT_TRUE(SendMessageW(tip, TTM_GETTEXTW, 32, reinterpret_cast<LPARAM>(&query)));
    EXPECT_STREQ(read, L"Presses B");

    // Two images of 16 x 15 side by side; the adding below gives the index of the first new image,
    // so 0 and then 2.
    sim::addBitmapResource(nullptr, 200, 32, 15, std::vector<uint32_t>(32 * 15, 0x000000));
    HWND bar = child(TOOLBARCLASSNAMEW, L"", TBSTYLE_FLAT, 50, 0, 0, 0, 0);
    TBADDBITMAP add{GetModuleHandleW(nullptr), 200};
    EXPECT_EQ(SendMessageW(bar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&add)), 0);
    EXPECT_EQ(SendMessageW(bar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&add)), 2);  // two 16-wide images each
    TBADDBITMAP missing{GetModuleHandleW(nullptr), 201};
    EXPECT_EQ(SendMessageW(bar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&missing)), -1);
    TBBUTTON buttons[2] = {{0, 300, TBSTATE_ENABLED, BTNS_BUTTON}, {1, 301, TBSTATE_ENABLED, BTNS_CHECK}};
    SendMessageW(bar, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons));
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 2);
    ShowWindow(top, SW_SHOW);
    RECT second;
    // Takes the position of the button, 1, whereas TB_ISBUTTONCHECKED below takes its command id,
    // 301.
    SendMessageW(bar, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    gLog.clear();
    // The middle of the button, worked out from its rectangle, so the test does not depend on the
    // toolbar's own sizes.
    sim::click(bar, (second.left + second.right) / 2, (second.top + second.bottom) / 2);
    sim::pumpMessages();
    EXPECT_TRUE(hasCommand(301, BN_CLICKED));
    EXPECT_TRUE(SendMessageW(bar, TB_ISBUTTONCHECKED, 301, 0));
}

// ---- Text and pictures ----

TEST_F(Win32Test, FontsComeFromTheDejaVuFilesWithRealMetrics) {
    ASSERT_FALSE(sim::fontFileFor(L"Calibri", FW_NORMAL, false).empty()) << "fonts-dejavu-core is missing";
    EXPECT_NE(sim::fontFileFor(L"Consolas", FW_NORMAL, false).find("DejaVuSansMono"), std::string::npos);
    EXPECT_NE(sim::fontFileFor(L"Calibri", FW_BOLD, false).find("DejaVuSans-Bold"), std::string::npos);
    HDC dc = GetDC(top);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    int height = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
    // 10 points at 96 dots per inch are 10 * 96 / 72 = 13.3, rounded to 13. The minus sign asks
    // for that size of the em and not of the whole cell.
    EXPECT_EQ(height, -13);
    HFONT normal = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH, L"Calibri");
    HFONT bold = CreateFontW(height, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH, L"Calibri");
    HFONT fixed = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FIXED_PITCH, L"Consolas");
    ASSERT_TRUE(normal && bold && fixed);
    TEXTMETRICW tm{};
    SelectObject(dc, normal);
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    // DejaVu Sans at 13 pixels per em: ascent 1901 and descent 483 of 2048 units.
    EXPECT_EQ(tm.tmAscent, 12);
    // 483 * 13 / 2048 is 3.07 and 1901 * 13 / 2048 is 12.07, so they round to 3 and 12 and add up
    // to the height of 15.
    EXPECT_EQ(tm.tmDescent, 3);
    EXPECT_EQ(tm.tmHeight, 15);
    // 1038 * 13 / 2048 is 6.59, which rounds up to 7.
    EXPECT_EQ(tm.tmAveCharWidth, 7);  // xAvgCharWidth 1038 units
    SIZE wide{}, narrow{}, normalText{}, boldText{};
    GetTextExtentPoint32W(dc, L"WWWW", 4, &wide);
    GetTextExtentPoint32W(dc, L"iiii", 4, &narrow);
    GetTextExtentPoint32W(dc, L"Label text", 10, &normalText);
    EXPECT_GT(wide.cx, 2 * narrow.cx);
    EXPECT_EQ(wide.cy, tm.tmHeight);
    SelectObject(dc, bold);
    GetTextExtentPoint32W(dc, L"Label text", 10, &boldText);
    EXPECT_GT(boldText.cx, normalText.cx);
    SelectObject(dc, fixed);
    GetTextExtentPoint32W(dc, L"WWWW", 4, &wide);
    GetTextExtentPoint32W(dc, L"iiii", 4, &narrow);
    EXPECT_EQ(wide.cx, narrow.cx);
    TEXTMETRICW fixedTm{};
    GetTextMetricsW(dc, &fixedTm);
    EXPECT_EQ(fixedTm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);  // the flag means variable pitch
    EXPECT_FALSE(DeleteObject(fixed));  // still selected
    // Selecting another font releases this one, and only then can it be deleted.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    EXPECT_TRUE(DeleteObject(fixed));
    ReleaseDC(top, dc);
    DeleteObject(normal);
    DeleteObject(bold);
}

TEST(Win32Gdi, DrawingCallsPaintTheirPixels) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 40, 30);
    // Kept so that the bitmap can be taken out of the device context at the end; a selected object
    // cannot be deleted.
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, 40, 30};
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FillRect(dc, &all, white);
    EXPECT_EQ(GetPixel(dc, 39, 29), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 40, 29), CLR_INVALID);

    // Rectangle: pen outline inside the right and bottom edges, brush inside.
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    SelectObject(dc, red);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    // The right and bottom edges are exclusive, so the outline runs from 2 to 7 and (8, 8) stays
    // white.
    Rectangle(dc, 2, 2, 8, 8);
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 7, 7), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 8, 8), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 4, 4), RGB(255, 0, 0));
    // Lines leave out their end point.
    MoveToEx(dc, 10, 1, nullptr);
    LineTo(dc, 15, 1);
    EXPECT_EQ(GetPixel(dc, 14, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 15, 1), RGB(255, 255, 255));

    // Clipping, saved and restored.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, 20, 0, 25, 30);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    // Asks for the whole bitmap, but the clip lets just columns 20 to 24 through; the white pixel
    // at column 30 confirms it.
    FillRect(dc, &all, blue);
    EXPECT_EQ(GetPixel(dc, 22, 10), RGB(0, 0, 255));
    RestoreDC(dc, saved);
    EXPECT_EQ(GetPixel(dc, 30, 10), RGB(255, 255, 255));
    SelectClipRgn(dc, nullptr);

    // A 24-bit top-down image 3 pixels wide: rows padded to 12 bytes, bytes blue, green, red.
    const uint8_t top3[2 * 12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9,  // red, green, blue, padding
                                  255, 255, 255, 0, 0, 0, 0, 0, 0, 9, 9, 9};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 3;
    // A negative height marks the rows as top-down.
    info.bmiHeader.biHeight = -2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // The result is the number of rows copied. The 9s of the padding must not turn up as pixels.
    EXPECT_EQ(SetDIBitsToDevice(dc, 30, 20, 3, 2, 0, 0, 0, 2, top3, &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(GetPixel(dc, 30, 20), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 31, 20), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 32, 20), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 30, 21), RGB(255, 255, 255));
    // The same rows bottom-up: the first row in memory is the picture's bottom row.
    info.bmiHeader.biHeight = 2;
    StretchDIBits(dc, 30, 25, 3, 2, 0, 0, 3, 2, top3, &info, DIB_RGB_COLORS, SRCCOPY);
    // The picture covers rows 25 and 26. The red row is first in memory, so bottom-up it ends in
    // row 26.
    EXPECT_EQ(GetPixel(dc, 30, 26), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(dc, 30, 25), RGB(255, 255, 255));

    // Text: right-aligned at x ends there; an opaque cell fills its background.
    HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Calibri");
    SelectObject(dc, font);
    // Wipes out the earlier drawing, so that the pixels just outside the text cell are known to be
    // white.
    FillRect(dc, &all, white);
    SetTextAlign(dc, TA_RIGHT | TA_TOP);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 255, 0));
    TextOutW(dc, 30, 0, L"ab", 2);
    SIZE size{};
    GetTextExtentPoint32W(dc, L"ab", 2, &size);
    // The cell ends at x 30, exclusive: it fills the columns from 30 less the text width up to 29,
    // and the neighbours on both sides stay white.
    EXPECT_EQ(GetPixel(dc, 30 - size.cx, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 29, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 30, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 30 - size.cx - 1, 0), RGB(255, 255, 255));

    // Puts other objects back into the device context, so that bitmap, font and brush are free to
    // be deleted.
    SelectObject(dc, oldBitmap);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(blue), static_cast<HGDIOBJ>(font),
                      static_cast<HGDIOBJ>(bitmap)})
        EXPECT_TRUE(DeleteObject(o));
    EXPECT_FALSE(DeleteObject(red));  // already gone
    DeleteDC(dc);
}

TEST_F(Win32Test, ASnapshotShowsTheTextWhereItIsDrawn) {
    gLog.clear();
    HWND label = child(L"Static", L"Depth", SS_LEFT, 1, 20, 20, 120, 20);
    HWND edit = child(L"Edit", L"2.5", WS_BORDER, 2, 20, 60, 120, 22);
    HWND empty = child(L"Static", L"", SS_LEFT, 3, 20, 100, 120, 20);
    HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, VARIABLE_PITCH, L"Calibri");
    for (HWND w : {label, edit, empty}) SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    ShowWindow(top, SW_SHOW);
    sim::Picture client;
    ASSERT_TRUE(sim::snapshotClient(top, client));
    RECT cr;
    GetClientRect(top, &cr);
    EXPECT_EQ(client.width, cr.right);
    EXPECT_EQ(client.height, cr.bottom);
    const uint32_t face = 0xF0F0F0;  // the class background, COLOR_BTNFACE
    EXPECT_EQ(client.at(5, 5), face);
    // The rectangle is the label's own place in the client area, 120 x 20 at (20, 20). The bound
    // is low, so the exact shape of the letters does not matter.
    EXPECT_GT(sim::countPixelsNot(client, RECT{20, 20, 140, 40}, face), 20);  // "Depth"
    EXPECT_EQ(sim::countPixelsNot(client, RECT{20, 100, 140, 120}, face), 0);  // no text
    // Starts right of the controls, which end at x 140, so text that ran out of its label would be
    // seen.
    EXPECT_EQ(sim::countPixelsNot(client, RECT{150, 20, 390, 40}, face), 0);
    // The edit: white inside its border, text at the left.
    EXPECT_EQ(client.at(130, 70), 0xFFFFFFu);
    // Keeps clear of the border, which would otherwise count as text.
    EXPECT_GT(sim::countPixelsNot(client, RECT{22, 62, 60, 80}, 0xFFFFFF), 10);
    // The controls asked their parent for colours while they painted.
    EXPECT_FALSE(messagesOf(top, {WM_CTLCOLORSTATIC}).empty());
    EXPECT_FALSE(messagesOf(top, {WM_CTLCOLOREDIT}).empty());

    // The whole window with its caption, as a PNG file.
    plat::test::TempDir dir;
    std::string error;
    ASSERT_TRUE(sim::saveSnapshotPng(top, dir.file("window.png"), &error)) << error;
    plat::RgbImage image;
    ASSERT_TRUE(plat::readPng(dir.file("window.png"), image, &error)) << error;
    RECT wr;
    GetWindowRect(top, &wr);
    EXPECT_EQ(image.width, wr.right - wr.left);
    EXPECT_EQ(image.height, wr.bottom - wr.top);
    // Row 10 at half the width lies in the caption. The mask drops the top byte, so just the
    // colour is compared.
    EXPECT_EQ(image.pixels[static_cast<size_t>(10) * image.width + image.width / 2] & 0xFFFFFF,
              static_cast<uint32_t>((153 << 16) | (180 << 8) | 209));  // the active caption
    DeleteObject(font);
}

TEST_F(Win32Test, ScriptedAnswersAndTheWorkArea) {
    sim::scriptMessageBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxW(top, L"Save changes?", L"App", MB_YESNO), IDNO);
    // The single scripted answer was used up by the box before, so this one gets its default, OK.
    EXPECT_EQ(MessageBoxW(top, L"Done", L"App", MB_OK), IDOK);
    ASSERT_EQ(sim::shownMessageBoxes().size(), 2u);
    EXPECT_EQ(sim::shownMessageBoxes()[0].text, L"Save changes?");

    // The work area is made much lower than the screen, so the checks can tell the two apart.
    sim::setScreen(1280, 720, RECT{0, 0, 1280, 600});
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.bottom, 600);
    MONITORINFO mi{sizeof mi};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(top, MONITOR_DEFAULTTONEAREST), &mi));
    EXPECT_EQ(mi.rcWork.bottom, 600);
    EXPECT_EQ(mi.rcMonitor.right, 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);

    OSVERSIONINFOEXW v{sizeof v, 10};
    // Asks whether the system's major version is at least the 10 given above: true for the
    // default, false once it is set to 6.
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    EXPECT_TRUE(VerifyVersionInfoW(&v, VER_MAJORVERSION, mask));
    sim::setSystemVersion(6, 1, 7601);
    EXPECT_FALSE(VerifyVersionInfoW(&v, VER_MAJORVERSION, mask));

    sim::scriptPopupMenuChoice(77);
    HMENU popup = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 77, L"Pick");
    // With TPM_RETURNCMD the chosen id is the result of the call.
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, top, nullptr), 77);
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, top, nullptr), 0);  // nothing scripted: dismissed
    DestroyMenu(popup);
}

TEST_F(Win32Test, ClipboardHoldsUnicodeText) {
    ASSERT_TRUE(OpenClipboard(top));
    EXPECT_FALSE(OpenClipboard(top));  // already open
    // Emptying must come before setting data: it discards the old contents and makes the window
    // that opened the clipboard its owner.
    EmptyClipboard();
    // Clipboard data has to be moveable memory, so the text is written through GlobalLock. Sixteen
    // characters hold "copied" and its terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16 * sizeof(wchar_t));
    wcscpy(static_cast<wchar_t*>(GlobalLock(block)), L"copied");
    GlobalUnlock(block);
    // On success the clipboard owns the block, so the test does not free it.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_STREQ(static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT))), L"copied");
    CloseClipboard();
}

}  // namespace
