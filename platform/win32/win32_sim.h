// Driving the headless window system from tests: the clock that fires timers, idle
// actions run by a waiting message loop, simulated mouse and keyboard input, scripted
// answers of message boxes and popup menus, the screen and work area, module
// resources, and pictures of windows.
//
// Input is queued as the hardware would queue it (on the thread of the window it
// goes to), so it reaches the program through its own message loop: a test either
// pumps the queue itself (pumpMessages) or queues idle actions that a modal loop
// running inside the code under test will call when it has nothing else to do.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat::win32 {

// ---- Clock -----------------------------------------------------------------
// By default timers follow the system's monotonic clock. A manual clock stands still
// until advanceClock moves it; timers then fire only when a message loop looks for
// messages after the move (each due timer once, as the real system coalesces them).
void useManualClock(uint64_t startMs = 0);
void advanceClock(uint32_t ms);
uint64_t clockMs();

// ---- Idle actions ----------------------------------------------------------
// GetMessageW (and WaitMessage) with nothing to deliver runs the oldest queued idle
// action of its thread and looks again; with none left it waits for a message from
// another thread (or a due timer of the system clock). Tests queue the steps that a
// user would take while a modal loop runs.
void queueIdleAction(std::function<void()> action);
size_t pendingIdleActions();
void clearIdleActions();

// Delivers every queued message of this thread (timers that are due and paints
// included) through PeekMessageW / TranslateMessage / DispatchMessageW, or through
// IsDialogMessageW of `dialog` when given. Gives the number of messages delivered;
// stops at WM_QUIT, which it leaves in the queue.
int pumpMessages(HWND dialog = nullptr);

// ---- Screen ---------------------------------------------------------------
// One monitor: 1920 x 1080 with a work area of 1920 x 1040 unless set.
void setScreen(int width, int height, const RECT& workArea);
// The version VerifyVersionInfoW compares with (10.0.19045 unless set).
void setSystemVersion(DWORD major, DWORD minor, DWORD build);

// ---- Input ----------------------------------------------------------------
// Coordinates are in the client area of `w`. The window under the point (the
// deepest visible child; over a disabled child its parent, as the system does) gets
// the messages, or the capture window when one is set; a disabled top-level window
// takes no clicks. Clicking activates the top-level window and every call moves the
// cursor. Each function queues:
void mouseMove(HWND w, int x, int y);                        // WM_MOUSEMOVE
void mouseDown(HWND w, int x, int y, bool right = false);    // WM_[LR]BUTTONDOWN
void mouseUp(HWND w, int x, int y, bool right = false);      // WM_[LR]BUTTONUP
void click(HWND w, int x, int y, bool right = false);        // move, down, up
void clickCentre(HWND w);                                    // click in the middle of w
// Two clicks in quick succession: the second press is WM_LBUTTONDBLCLK for windows
// whose class has CS_DBLCLKS, another WM_LBUTTONDOWN otherwise.
void doubleClick(HWND w, int x, int y);
void mouseWheel(HWND w, int x, int y, int delta);            // WM_MOUSEWHEEL to the focus window
// Key strokes go to the focus window (or the active window when nothing has the
// focus): WM_KEYDOWN and WM_KEYUP; a key that produces a character carries it for
// TranslateMessage (Enter 13, Escape 27, Tab 9, Backspace 8, Space, letters, digits).
void keyDown(UINT vk);
void keyUp(UINT vk);
void pressKey(UINT vk);
// Holds Shift or Control (GetKeyState) for the keys that follow, until released.
void setModifier(UINT vk, bool down);
// Types the text: one key press per character, carrying the character itself.
void typeText(const std::wstring& text);

// The user drags the window's frame to this window size, or its caption to this
// screen position: WM_ENTERSIZEMOVE, WM_GETMINMAXINFO (the size keeps to the
// minimum tracking size it answers), the move, WM_EXITSIZEMOVE. Sent at once, as
// the system's own sizing loop does.
void userResize(HWND w, int width, int height);
void userMove(HWND w, int x, int y);
// The user drags the thumb of the window's vertical scroll bar to a position: the
// track position (GetScrollInfo with SIF_TRACKPOS) is set and WM_VSCROLL is sent
// with SB_THUMBTRACK, SB_THUMBPOSITION and SB_ENDSCROLL.
void dragScrollThumb(HWND w, int position);
// The user clicks the close box: WM_SYSCOMMAND with SC_CLOSE is queued.
void clickCloseBox(HWND w);

// ---- Menus and message boxes -----------------------------------------------
// The user opens the menu-bar popup that holds command `id` of window `w` and picks
// the command: WM_INITMENUPOPUP for each popup on the way, then WM_COMMAND is posted.
// False when the window's menu has no enabled command `id`.
bool chooseMenuCommand(HWND w, UINT id);
// The next TrackPopupMenu calls pick these commands, one each (0 dismisses).
void scriptPopupMenuChoice(UINT id);
// The next MessageBoxW calls answer these (IDOK, IDYES, ...), one each.
void scriptMessageBoxAnswer(int answer);
struct ShownMessageBox {
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    int answer = 0;
};
const std::vector<ShownMessageBox>& shownMessageBoxes();

// ---- Resources --------------------------------------------------------------
// A bitmap resource of the module: 0x00RRGGBB words, top row first.
void addBitmapResource(HINSTANCE module, int id, int width, int height, const std::vector<uint32_t>& pixels);
// The same under a name (matched with a to z folded, as resource names are).
void addBitmapResource(HINSTANCE module, const wchar_t* name, int width, int height,
                       const std::vector<uint32_t>& pixels);

// ---- Pictures ---------------------------------------------------------------
// Paints the window's top-level window and all its visible descendants afresh (frame,
// caption and menu bar, then WM_ERASEBKGND / WM_PAINT per window, bottom of the
// z-order first) and gives the pixels of `w`'s window rectangle (0x00RRGGBB, top row
// first). False for a window that is gone.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool snapshot(HWND w, Picture& out);
// The same, with the client area only.
bool snapshotClient(HWND w, Picture& out);
// Pixels of `picture` inside `rect` (clamped) that differ from `background`.
int countPixelsNot(const Picture& picture, const RECT& rect, uint32_t background);

// The path of the font file a face and weight draw with (empty when none is found).
std::string fontFileFor(const std::wstring& face, int weight, bool fixedPitch);

}  // namespace plat::win32
