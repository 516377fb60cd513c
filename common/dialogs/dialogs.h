// The in-house dialog framework: functions named Dlg, Rbx (row box), Tbx (table)
// and TreeList; dialog results are 1 OK, -1 cancel, 2 yes or retry, -2 no or skip.
//
// A dialog is built by calls (create it, add one control per call, run it modally
// or show it modeless); positions and sizes are in cells of DlgCellWidth pixels and
// rows of DlgRowHeight pixels, and every input control is bound to a variable of
// the caller. All state is module-wide and belongs to the user-interface thread.
//
// Item and menu-entry tables grow in fixed blocks that never move
// (DialogRec::itemBlocks, menuBlocks; reached through DlgItemAt and DlgMenuEntryAt), so
// control windows and callers may hold an item's address for the dialog's life. A
// caller's message text is never a printf format: DlgSubstitute replaces its first %s
// by hand. The action log is appended per record; a record that cannot be written is
// lost and the file left as it was; fields with the password style are never logged.
//
// Each deliverable that links the library has its own copy of this state; DlgBuildKind
// says which build it is. Row box, table and tree list keep the caller's record in the
// item's boundVar, store no contents (one selection byte per row or cell) and paint
// through the caller's callbacks. Report texts write their log as 8-bit text through
// plat::TextWriter. Bitmap and icon names "#N" name resource number N of the
// application module; other names name bitmaps by name.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct DialogRec;
struct DlgItem;
struct DlgMenuEntry;
struct DlgPlacement;
struct ReportText;
namespace plat {
class TextWriter;
}

// ---- callbacks ----------------------------------------------------------------

using DlgAction = int64_t (*)(DialogRec* dialog);
using DlgDialogHook = void (*)(DialogRec* dialog);
using DlgChangeHook = void (*)(DialogRec* dialog, DlgItem* item);
using DlgLayoutCallback = int (*)(DlgPlacement* placements, int count, DialogRec* dialog, double widthCells,
                                  double heightCells);
using DlgMenuPopupHook = void (*)(DialogRec* dialog, DlgMenuEntry* entry);
using DlgMessageObserver = void (*)(DialogRec* dialog, UINT message, WPARAM wParam, LPARAM lParam);
using DlgMessageFilter = int (*)(DialogRec* dialog, DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam);
using DlgRowPainter = void (*)(HDC dc, RECT* row, int rowIndex);
using DlgRowClick = int (*)(int rowIndex, int zero);
using DlgItemHandler = void (*)(DlgItem* item);
using DlgKeyHandler = int (*)(DlgItem* item, int key, int phase);
using DlgMouseHandler = void (*)(DlgItem* item, int button, int x, int y, int control, int shift);
using DlgMouseMoveHandler = void (*)(DlgItem* item, int buttons, int x, int y);
using DlgMessageHook = int (*)(DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam);
using DlgValueSetter = int (*)(DlgItem* item, const wchar_t* text);
using DlgValueFormatter = void (*)(wchar_t* text, DlgItem* item);
using DlgTimerCallback = void (*)(int slot);
using DlgHook = void (*)();

// ---- records ----------------------------------------------------------------------

// Item types.
enum DlgItemType : uint32_t {
    DlgItemText = 0,
    DlgItemFrame = 1,
    DlgItemRect = 2,
    DlgItemCheck = 4,
    DlgItemButton = 5,
    DlgItemColor = 6,
    DlgItemString = 7,
    DlgItemInt = 8,
    DlgItemUInt = 9,
    DlgItemInt64 = 10,
    DlgItemDouble = 11,
    DlgItemCombo = 12,
    DlgItemList = 13,
    DlgItemTrackbar = 15,
    DlgItemSeparator = 16,
    DlgItemCustom = 17,
    DlgItemTextBox = 18,
    DlgItemBitmap = 19,
    DlgItemToolbar = 20,
    DlgItemRowBox = 21,
    DlgItemTable = 22,
    DlgItemMultiLine = 23,
};

// Item flags shared by the edit fields.
constexpr uint32_t DlgItemFlagNotify = 0x1000;   // change hook after a change
constexpr uint32_t DlgItemFlagDisplay = 0x2000;  // read-only, never read back
constexpr uint32_t DlgItemFlagLive = 0x8000;     // variable updated at every keystroke

// One control of a dialog, held by value in the dialog's item table; its index is
// its control identifier. Its address never changes while the dialog lives.
struct DlgItem {
    HWND control;
    HWND labelWnd;
    HWND unitWnd;
    DialogRec* owner;
    uint32_t itemType;
    uint32_t itemFlags;
    int32_t decimals;
    int32_t visible;
    int32_t textColor;
    int32_t backColor;
    int32_t mouseTracked;
    DlgAction action;
    DlgRowPainter rowPainter;
    DlgRowClick rowClick;
    uint64_t userData;
    DlgItemHandler paintHandler;
    DlgKeyHandler keyHandler;
    DlgMouseHandler mouseHandler;
    DlgMouseMoveHandler mouseMoveHandler;
    DlgMessageHook messageHook;
    DlgValueSetter valueSetter;
    DlgValueFormatter valueFormatter;
    double xCells, yRows, widthCells, heightRows;
    int32_t xPx, yPx, widthPx, heightPx;
    void* boundVar;
    void* customValue;
    int64_t lastInt;
    double lastDouble;
    wchar_t textBuf[800];
    wchar_t fieldName[80];
    uint8_t lastColor[3];
    HBITMAP bitmap;
    HICON icon;
    int32_t maxLength;
    uint32_t hasMin, hasMax;
    int32_t minInt, maxInt;
    double minDouble, maxDouble;
    int64_t minInt64, maxInt64;
};

// One entry of a dialog's menu: 0 popup on the bar, 1 command or separator, 3
// submenu inside a popup.
struct DlgMenuEntry {
    uint32_t entryKind;
    uint32_t commandId;
    HMENU entryMenu;
    wchar_t entryText[80];
    wchar_t entryName[80];
    DlgAction entryAction;
};

// Where the relayout callback puts one item, in cells and rows.
struct DlgPlacement {
    DlgItem* item;
    double x, y, width, height;
};

// Item and menu-entry tables grow in blocks that never move: the table keeps an
// array of block addresses, and only that array is reallocated.
constexpr int kDlgItemBlock = 200;
constexpr int kDlgMenuBlock = 400;

// Dialog kinds.
constexpr int DlgKindModeless = 0;
constexpr int DlgKindChild = 1;
constexpr int DlgKindModal = 2;
constexpr int DlgKindTool = 3;

// Creation flags.
constexpr uint32_t DlgFlagQuitOnDestroy = 1;
constexpr uint32_t DlgFlagMenu = 2;
constexpr uint32_t DlgFlagSizable = 4;
constexpr uint32_t DlgFlagMinMax = 8;
constexpr uint32_t DlgFlagCentred = 0x10;
constexpr uint32_t DlgFlagNoSysMenu = 0x20;
constexpr uint32_t DlgFlagSizableMark = 0x40;
constexpr uint32_t DlgFlagPopup = 0x80;

// One dialog. A table record is free while window is null.
struct DialogRec {
    wchar_t name[80];
    HWND window;
    HMENU menu;
    HWND tooltip;
    int32_t shown;
    int32_t kind;
    int32_t result;
    uint32_t flags;
    uint64_t hostHandle;
    HWND disabledBy;
    int32_t clientWidth, clientHeight;
    int32_t minTrackWidth, minTrackHeight;
    DlgDialogHook onClose;
    DlgDialogHook onMoved;
    DlgChangeHook onChange;
    DlgLayoutCallback onLayout;
    DlgDialogHook onAfterLayout;
    DlgMenuPopupHook onMenuPopup;
    DlgMessageObserver onMessage;
    DlgMessageFilter messageFilter;
    DlgItem** itemBlocks;  // blocks of kDlgItemBlock items ("DlgItb")
    int32_t itemCount, itemCapacity;
    DlgMenuEntry** menuBlocks;  // blocks of kDlgMenuBlock entries ("DlgMtb")
    int32_t menuEntryCount, menuEntryCapacity;
    int32_t nextMenuId;
    int32_t disabledByAll;
    int32_t order;
    int32_t lastCaret;
    void* lastCaretVar;
};

// ---- start-up, module state and the dialog table (dlg_init.cpp) ---------------------

constexpr int kDlgTableSlots = 50;

// Which deliverable carries the framework: the message box is sized by it.
enum class DlgBuild { Full, Plugin, Engine };

extern wchar_t DlgAppName[80];
extern HINSTANCE DlgInstance;
extern HFONT DlgFontNormal, DlgFontBold, DlgFontFixed;
extern int DlgAvgCharWidth, DlgTextHeight, DlgCellWidth, DlgRowMargin, DlgRowHeight, DlgInnerMargin;
extern int DlgComboItemHeight, DlgListRows, DlgRowBoxGap, DlgRowBoxRowHeight;
extern bool DlgIsWindows10;
extern DlgBuild DlgBuildKind;

// The row metrics of a font of that text height and average character width.
struct DlgMetrics {
    int cellWidth, rowMargin, rowHeight, innerMargin, comboItemHeight, rowBoxRowHeight;
};
DlgMetrics DlgComputeMetrics(int textHeight, int avgCharWidth);
// Visible rows of list controls for a work area of that height: 10 to 30.
int DlgListRowsFor(int workAreaHeight, int rowHeight);

int DlgInit(HINSTANCE instance, int topLevelClasses, int ignored, const wchar_t* appName, const wchar_t* iconName,
            HWND monitorWindow, int fontPoints);
// The engine library's start-up: the module alone; application name and list-row
// window from the caller, 10-point fonts, icon resource 101, no top-level classes.
int DlgInitEngine(HINSTANCE instance, const wchar_t* appName, HWND monitorWindow);
void DlgExit();
void DlgCloseAll();
void DlgSetCallbackHooks(DlgHook before, DlgHook after);
void DlgRunBeforeHook();
void DlgRunAfterHook();

// A cleared record: all zero, nextMenuId 20000.
void DialogRecClear(DialogRec* dialog);
DialogRec* DlgTableSlot(int index);  // slots 0 to 49, null outside
int DlgTableCount();                 // slots in use (highest ever used + 1)
// A free slot (cleared), or null when the table is full.
DialogRec* DlgAllocSlot();
DialogRec* DlgFromWindow(HWND window);
int DlgIsOpen(const DialogRec* dialog);
DialogRec* DlgLastSlot();
DialogRec* DlgFindOwned(HWND window);
void DlgClearOrder();
DialogRec* DlgReservedRecord1();
DialogRec* DlgReservedRecord2();
int DlgIsDialogMessage(MSG* message);

int DlgColsToPixels(double cells);
int DlgRowsToPixels(double rows);
double DlgPixelsToCols(int pixels);
double DlgPixelsToRows(int pixels);
int DlgScrollBarWidth();
int DlgScrollBarHeight();
int DlgGetTextHeight();
int DlgTextWidth(HWND window, const wchar_t* text, int bold);
int DlgTextWidthOnDc(HDC dc, const wchar_t* text);
int DlgFitText(wchar_t* text, HDC dc, int width, int mostCuts);
int DlgCompactPath(HDC dc, wchar_t* path, int width);
int DlgFormat(wchar_t* buffer, int size, const wchar_t* format, ...);
// Replaces the first "%s" (or "%ls") of a caller's text by the argument, by hand:
// the text is never used as a printf format. Other text is copied as it stands.
void DlgSubstitute(wchar_t* out, int size, const wchar_t* text, const wchar_t* argument);
// The brush of a colour index 0..17 (black for one without a brush) and its colour.
HBRUSH DlgBrush(int colorIndex);
COLORREF DlgColor(int colorIndex);
// The 256-entry palette of colour swatches (red, green, blue), zero at start.
void DlgPaletteSet(int index, const uint8_t rgb[3]);
const uint8_t (*DlgPalette())[3];
COLORREF DlgPaletteColor(int index);

// ---- dialog windows and layout (dlg_windows.cpp) ---------------------------------

DialogRec* DlgCreate(const wchar_t* title, double width, double height, int kind, uint32_t flags, HWND parent);
DialogRec* DlgCreateNamed(const wchar_t* title, double width, double height, int kind, uint32_t flags, HWND parent,
                          const wchar_t* name);
int DlgCreateWindow(DialogRec* dialog, const wchar_t* title, double width, double height, int kind, uint32_t flags,
                    HWND parent);
DialogRec* DlgCreateTopWindow(const wchar_t* title, double width, double height, int ignored, uint32_t flags);
DialogRec* DlgCreateChild(HWND host);
int DlgShow(DialogRec* dialog);
void DlgShowWindowFrom(DialogRec* dialog, int firstItem);
void DlgHideItemsFrom(DialogRec* dialog, int firstItem);
void DlgHide(DialogRec* dialog);
int DlgRedraw(DialogRec* dialog);
int DlgClose(DialogRec** dialog);
DialogRec* DlgDestroy(DialogRec* dialog);
int DlgCloseByName(const wchar_t* name);
int DlgRunCallbackAndClose(DlgAction callback, DialogRec* dialog);
int DlgResizeCells(DialogRec* dialog, double width, double height);
int DlgResizeClient(DialogRec* dialog, int width, int height);
void DlgSetMinSize(DialogRec* dialog, double width, double height);
int DlgGetClientCells(double* width, double* height, DialogRec* dialog);
void DlgMoveTo(DialogRec* dialog, int x, int y);
void DlgMoveRelative(DialogRec* dialog, DialogRec* other, int x, int y);
int DlgFitPosition(int* x, int* y, int width, int height, HWND area);
// DlgFitPosition on a given area rectangle.
int DlgFitPositionInRect(int* x, int* y, int width, int height, const RECT& area);
int DlgCentreRect(int* x, int* y, HWND window, int width, int height);
void DlgCentreOnOwner(HWND window);
int DlgCentreAndRaise(DialogRec* dialog);
int DlgBringToTop(DialogRec* dialog);
int DlgSetSizable(DialogRec* dialog, int on);
void DlgAdjustForFrame(RECT* rect, DialogRec* dialog);
void DlgSetTitle(DialogRec* dialog, const wchar_t* text);
void DlgGetTitle(wchar_t* buffer, int size, DialogRec* dialog);
void DlgSetFocusWindow(HWND window);
void DlgSetCloseHook(DialogRec* dialog, DlgDialogHook hook);
void DlgSetMovedHook(DialogRec* dialog, DlgDialogHook hook);
void DlgSetChangeHook(DialogRec* dialog, DlgChangeHook hook);
void DlgSetLayoutCallback(DialogRec* dialog, DlgLayoutCallback callback);
void DlgSetAfterLayoutHook(DialogRec* dialog, DlgDialogHook hook);
void DlgSetMenuPopupHook(DialogRec* dialog, DlgMenuPopupHook hook);
void DlgSetMessageObserver(DialogRec* dialog, DlgMessageObserver observer);
void DlgSetMessageFilter(DialogRec* dialog, DlgMessageFilter filter);
void DlgDefaultItemSize(int* x, int* y, int* width, int* height, DialogRec* dialog, uint32_t itemType,
                        uint32_t itemFlags);
int DlgClientSizeChanged(DialogRec* dialog);
void DlgRememberClientSize(DialogRec* dialog);
void DlgRelayout(DialogRec* dialog);
// The window style of a dialog window of that kind and flags.
DWORD DlgWindowStyle(int kind, uint32_t flags, bool popupAllowed);

// ---- modal loop and keyboard (dlg_modal.cpp) ----------------------------------------

constexpr int kDlgModalDepth = 20;

int DlgRunModal(DialogRec* dialog);
int64_t DlgResultOk(DialogRec* dialog);
int64_t DlgResultCancel(DialogRec* dialog);
int64_t DlgResultYes(DialogRec* dialog);
int64_t DlgResultNo(DialogRec* dialog);
HWND DlgTopModal();
int DlgModalDepth();
// The modal stack: a push stores the window when fewer than 20 are stored; a pop
// removes the window only when it is the innermost one.
void DlgModalPush(HWND window);
void DlgModalPop(HWND window);
int DlgAutoRunNext();
void DlgAutoRunReset();
int DlgAutoRunCount();
int DlgRestoreValues(DialogRec* dialog);
void DlgDisableForModal(HWND modal);
void DlgEnableAfterModal(HWND modal);
LRESULT CALLBACK DlgFieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                              DWORD_PTR item);
LRESULT CALLBACK DlgKeyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR item);
int DlgEnterKey(LRESULT* answer, DialogRec* dialog, DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam);

// ---- window procedures (dlg_procs.cpp) ---------------------------------------------

LRESULT CALLBACK DlgDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgTopWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgChildProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgCustomProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgRowBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgTableProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int64_t DlgRunAction(DialogRec* dialog, const wchar_t* name, DlgAction action);
int DlgReadFocused(DialogRec* dialog);
void DlgLiveRead(DialogRec* dialog, DlgItem* item);
HBRUSH DlgStaticColours(DialogRec* dialog, HDC dc, HWND control);
HBRUSH DlgEditColours(DialogRec* dialog, HDC dc, HWND control);
int DlgTakesWheel(uint32_t itemType);
void DlgChooseItemColor(DialogRec* dialog, DlgItem* item);
DlgItem* DlgPopupClickTarget(POINT* point, DialogRec* popup, DlgItem* firstItem, LPARAM click);
LRESULT CALLBACK DlgScrollSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Gives a window line, page, end and thumb scrolling of its vertical scroll bar.
void DlgAddScrolling(HWND window);

// ---- row box (dlg_rowbox.cpp) ------------------------------------------------------
// A virtual list: the control keeps a row count, one selection byte per row and its
// scrolling state, and asks the caller to paint each row in view. Row indexes are
// 64-bit. The caller owns the record; it must outlive the control.

struct RowBoxRec;
// Paints one row; `row` is a cell cursor (DlgDrawCellText): advance its left edge.
using RbxRowPainter = void (*)(int64_t row, RowBoxRec* record, HDC dc, RECT* rowRect, int textColor, int backColor);
// Asked first on a left click: 0 go on selecting, 2 ignore, other values repaint.
using RbxRowClick = int (*)(int64_t row, int x, RowBoxRec* record);
using RbxDestroyHook = void (*)(RowBoxRec* record);

struct RowBoxRec {
    DialogRec* dialog;  // null until the control exists
    DlgItem* item;
    RbxRowPainter paintRow;
    RbxRowClick clickRow;
    RbxDestroyHook onDestroy;
    uint8_t* selection;  // one flag per row ("RbxSel")
    int64_t selectionCapacity;
    int64_t selectionTime;  // TimerNow of the last selection change
    int32_t left, top, right, bottom;  // dialog client pixels, right less the scroll bar
    int32_t rowPitch, textHeight, charWidth;
    int32_t singleSelect, browseOnly;
    int32_t textMargin;
    int32_t visibleRows;
    int32_t focused;
    int64_t rowCount, topRow;
    int64_t currentRow, anchorRow, endRow;  // -1 = none
};

RowBoxRec* RbxInit(RowBoxRec* record);
// The window and item of a row box or table (visible, vertical scroll bar, tab
// stop), the record in boundVar; the item is not yet stored in the window. Drop
// removes a control made so whose record could not be set up.
DlgItem* DlgAddBoxControl(DialogRec* dialog, uint32_t type, const wchar_t* className, double x, double y,
                          double width, double heightRows, void* record);
void DlgDropBoxControl(DlgItem* item);
// The end of a row box's or table's window: the record's destroy hook, then its
// flags are freed (a table's record also forgets its dialog and item).
void DlgBoxOnDestroy(DlgItem* item);
// Helpers the row box and the table share. Selection flags: the first block holds
// max(n, 1024) zeroed bytes, later ones grow to max(n, capacity + 512), the new
// bytes zeroed; 0 with the flags untouched when memory runs out.
int DlgGrowFlags(uint8_t** flags, int64_t* capacity, int64_t n, const char* tag);
// Painting: the white client area, its sunken edge and, with the focus, the focus
// frame; `inside` is the area within the edge. Null when there is nothing to paint.
HDC DlgBoxBeginPaint(HWND window, PAINTSTRUCT* ps, int width, int height, int focused, RECT* inside,
                     HGDIOBJ* oldFont);
void DlgBoxEndPaint(HWND window, PAINTSTRUCT* ps, HGDIOBJ oldFont);
// The top row a vertical scroll-bar request asks for, before clamping (thumbTop for
// the thumb requests); false for requests that do not scroll.
bool DlgBoxScrollTarget(int request, int64_t top, int64_t visible, int64_t rows, int64_t thumbTop, int64_t* target);
int DlgBoxTrackPos(HWND control);
// The row box's or table's own steps for the messages both procedures answer alike
// (keys, wheel, scroll bar, focus, paint, left click).
struct DlgBoxHandlers {
    void* record;
    int32_t* focused;
    int (*onKey)(void* record, int key);
    void (*notify)(void* record);
    int (*onClick)(DlgItem* item, int x, int y, int ctrl, int shift);
    void (*scroll)(void* record, int step, HWND window);
    void (*onScroll)(void* record, int request);
    void (*paint)(DlgItem* item);
};
// True when the message was one of those and is answered (with 0).
bool DlgBoxSharedMessage(const DlgBoxHandlers& handlers, DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam);
// The end of a row box's or table's procedure: the owner's message filter, then
// the default procedure.
LRESULT DlgBoxPassOn(DlgItem* item, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A Shift selection from `anchor` to `to` whose former moving end was `end`: the
// stretch the new one leaves out is deselected, then anchor..to selected.
using DlgBoxSelect = void (*)(void* record, int64_t from, int64_t to, int value);
void DlgBoxExtend(void* record, int64_t anchor, int64_t end, int64_t to, DlgBoxSelect select);
// +1 (a row down) or -1 for a wheel message whose cursor lies over the window, else 0.
int DlgBoxWheelStep(HWND window, WPARAM wParam, LPARAM lParam);
// The control, `heightRows` high; the record's callbacks, flags and row count are set
// before. Null (nothing created) without dialog or record or when memory runs out.
DlgItem* DlgAddRowBox(DialogRec* dialog, double x, double y, double width, double heightRows, RowBoxRec* record);
int RbxGrowSelection(RowBoxRec* record, int64_t n);
void RbxFreeSelection(RowBoxRec* record);
int RbxSetRowCount(RowBoxRec* record, int64_t n, int repaint);
void RbxReset(RowBoxRec* record, int64_t n, int64_t row);
int RbxDeleteRow(RowBoxRec* record, int64_t row);
void RbxVisibleRange(int64_t* first, int64_t* last, const RowBoxRec* record);
int RbxClampTop(RowBoxRec* record);
void RbxSetTop(RowBoxRec* record, int64_t row, int repaint);
int RbxEnsureVisible(RowBoxRec* record, int64_t row, int repaint);
void RbxScroll(RowBoxRec* record, int64_t n, HWND window);
void RbxUpdateScrollBar(RowBoxRec* record);
void RbxRowRect(RECT* rect, const RowBoxRec* record, int64_t row);
int RbxScaledPos(int a, int b, int c);
int RbxIsSelected(const RowBoxRec* record, int64_t row);
int RbxFirstSelected(int64_t* row, const RowBoxRec* record);
int64_t RbxCountSelected(int64_t* first, const RowBoxRec* record);
void RbxSelectRange(RowBoxRec* record, int64_t from, int64_t to, int value, int repaint);
void RbxExtendTo(RowBoxRec* record, int64_t row);
void RbxRepaintRow(RowBoxRec* record, int64_t row);
void RbxNotify(RowBoxRec* record);
// 0 not the row box's key, 1 handled, -1 handled in browse-only mode.
int RbxOnKey(RowBoxRec* record, int key);
void RbxMoveBy(RowBoxRec* record, int64_t delta, int extend);
void RbxMoveTo(RowBoxRec* record, int64_t row, int extend);
int RbxOnClick(DlgItem* item, int x, int y, int ctrl, int shift);
void RbxOnScroll(RowBoxRec* record, int request);
void RbxPaint(DlgItem* item);
int RbxDrawCheck(RECT* cell, HDC dc, const RowBoxRec* record, int colorIndex, int ignored, int checked);
int RbxCheckWidth(const RowBoxRec* record);
int RbxDrawSwatch(RECT* cell, HDC dc, int width, const uint8_t rgb[3]);
// The focus frame of the row box and the table: two nested 1-pixel rectangles.
void RbxDrawFocusFrame(HDC dc, const RECT* outer);

// ---- table (dlg_tablebox.cpp) --------------------------------------------------------
// A grid of equal cells, `columns` to a row, scrolled by whole rows, one selection
// byte per cell; a callback paints each cell in view.

struct TableBoxRec;
using TbxCellPainter = void (*)(int cell, TableBoxRec* record, HDC dc, RECT* cellRect, int textColor, int backColor);
// Asked first on a left click, with the position inside the cell.
using TbxCellClick = int (*)(int cell, int x, int y, TableBoxRec* record);
using TbxDestroyHook = void (*)(TableBoxRec* record);

struct TableBoxRec {
    DialogRec* dialog;  // null until the control exists and after it is destroyed
    DlgItem* item;
    TbxCellPainter paintCell;
    TbxCellClick clickCell;
    TbxDestroyHook onDestroy;
    uint8_t* selection;  // one flag per cell ("TbxSel")
    int32_t selectionCapacity;
    int32_t left, top, right, bottom;
    int32_t cellHeight, cellWidth;
    int32_t rowGap, columnGap;
    int32_t rowPitch, columnPitch;
    int32_t headerHeight;
    int32_t singleSelect, browseOnly;
    int32_t focused;
    int32_t cellCount, rowCount, columns;
    int32_t topRow, visibleRows;
    int32_t currentCell, anchorCell, endCell;  // -1 = none
};

TableBoxRec* TbxInit(TableBoxRec* record);
// Null for a record whose cellHeight is not positive or rowGap is negative.
DlgItem* DlgAddTable(DialogRec* dialog, double x, double y, double width, double heightRows, TableBoxRec* record);
int TbxGrowSelection(TableBoxRec* record, int n);
void TbxFreeSelection(TableBoxRec* record);
int TbxSetCellCount(TableBoxRec* record, int n, int repaint);
int TbxClampTop(TableBoxRec* record);
void TbxSetTop(TableBoxRec* record, int row, int repaint);
int TbxEnsureVisible(TableBoxRec* record, int cell, int repaint);
void TbxVisibleRange(int* first, int* last, const TableBoxRec* record);
void TbxCellRect(RECT* rect, const TableBoxRec* record, int visibleRow, int column);
int TbxIsSelected(const TableBoxRec* record, int cell);
int TbxCountSelected(const TableBoxRec* record);
int TbxFirstSelected(int* cell, const TableBoxRec* record);
void TbxSelectRange(TableBoxRec* record, int from, int to, int value, int repaint);
void TbxExtendTo(TableBoxRec* record, int cell);
void TbxRepaintCell(TableBoxRec* record, int cell);
void TbxNotify(TableBoxRec* record);
void TbxScroll(TableBoxRec* record, int n, HWND window);
void TbxUpdateScrollBar(TableBoxRec* record);
void TbxOnScroll(TableBoxRec* record, int request);
int TbxOnKey(TableBoxRec* record, int key);
void TbxMoveBy(TableBoxRec* record, int delta, int extend);
void TbxMoveTo(TableBoxRec* record, int cell, int extend);
int TbxOnClick(DlgItem* item, int x, int y, int ctrl, int shift);
void TbxPaint(DlgItem* item);

// ---- tree list (dlg_treelist.cpp) ----------------------------------------------------
// A hierarchy of folders and documents shown in a row box, one row per visible node.

struct TreeItem {
    int32_t level;           // indentation in steps of 2 cells
    const wchar_t* parent;   // the parent's `name` pointer (identity), null at the top
    const wchar_t* name;
    int32_t state;           // 0 document, 1 closed folder, 2 open folder
    uint64_t userData[2];
};

struct TreeListRec {
    TreeItem* items;  // the caller's nodes; children follow their parent
    int64_t itemCount;
    int64_t* rowItems;  // node index of each row ("TbxInd")
    RowBoxRec rows;
};

void TreeListInit(TreeListRec* record);
int TreeListAllocRows(TreeListRec* record);
void TreeListFreeRows(TreeListRec* record);
int TreeListRebuild(TreeListRec* record);
void TreeListSort(TreeItem* items, int64_t count, int foldersFirst);
int TreeListDrawRow(int64_t row, TreeListRec* record, HDC dc, RECT* rowRect, int textColor, int backColor);
int TreeListToggle(int64_t row, int x, TreeListRec* record);
TreeItem* TreeListCurrent(int64_t* index, TreeListRec* record, int fallback);
int TreeGlyph(RECT* cell, HDC dc, int textColor, int backColor, int state, int size);
// The tree record that embeds a row box, and row-box callbacks that forward to
// TreeListDrawRow and TreeListToggle (set them as rows.paintRow and rows.clickRow).
TreeListRec* TreeListOfRows(RowBoxRec* rows);
void TreeListPaintRow(int64_t row, RowBoxRec* rows, HDC dc, RECT* rowRect, int textColor, int backColor);
int TreeListClickRow(int64_t row, int x, RowBoxRec* rows);

// ---- owner drawing and small drawing functions (dlg_draw.cpp) ----------------------

void DlgDrawCellText(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width);
void DlgDrawCellTextCentred(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width);
void DlgDrawCellTextRight(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width);
int DlgInsetRect(RECT* rect, int dx, int dy);
void DlgDrawComboEntry(DlgItem* item, const DRAWITEMSTRUCT* draw);
void DlgDrawLineStyle(HDC dc, int xFrom, int xTo, int y, int style);
void DlgDrawDash(HDC dc, int* x, int xEnd, int y, int length);
void DlgDrawListRow(DlgItem* item, const DRAWITEMSTRUCT* draw);
void DlgDrawColorButton(DlgItem* item, const DRAWITEMSTRUCT* draw);
int DlgComboSelectable(DlgItem* item);
int DlgComboFindValue(DlgItem* item, int value);
int DlgComboStep(DlgItem* item, int n);
HWND DlgComboListWindow(HWND combo);
void DlgAddTooltip(DialogRec* dialog, DlgItem* item, const wchar_t* text);
int DlgToolbarAddBitmap(DlgItem* toolbar);
int DlgCopyToClipboard(const wchar_t* text);
HWND DlgCreateLeftLabel(DialogRec* dialog, int x, int y, const wchar_t* text);
HWND DlgCreateUnitLabel(DialogRec* dialog, int x, int y, int width, const wchar_t* text);
int DlgIconSize(int width, int height);
int DlgScrollTextBoxesToEnd(DialogRec* dialog);
int DlgInRangeInt(DlgItem* item, int32_t value);
int DlgInRangeUInt(DlgItem* item, uint32_t value);
int DlgInRangeInt64(DlgItem* item, int64_t value);
int DlgInRangeDouble(DlgItem* item, double value);
int DlgDefaultCustomColors(COLORREF colors[16]);
int DlgCopyRgbToBgrRows(uint8_t* destination, int destinationRowBytes, const uint8_t* source, int width,
                        int height);
void DlgDrawRgb(HDC dc, int x, int y, const uint8_t* rgb, int width, int height);
int DlgScale(double a, double b, double c);
void DlgJoinWords(wchar_t* out, const wchar_t* first, const wchar_t* second);

// ---- item and menu tables, automation (dlg_items.cpp) ------------------------------

constexpr int kDlgPendingChars = 8000;

DlgItem* DlgItemAt(const DialogRec* dialog, int index);  // null outside 0..count-1
int DlgAddItemSlot(DialogRec* dialog);
void DlgFreeItems(DialogRec* dialog);
void DlgDeleteItems(DialogRec* dialog);
void DlgDeleteItemsFrom(DialogRec* dialog, int first);
DlgMenuEntry* DlgMenuEntryAt(const DialogRec* dialog, int index);
int DlgAddMenuSlot(DialogRec* dialog);
int DlgRemoveMenuEntry(DialogRec* dialog, int index);
void DlgFreeMenuEntries(DialogRec* dialog);
int DlgCountInputItems(DialogRec* dialog);
int DlgRefreshAll(DialogRec* dialog);
int DlgReadChoices(DialogRec* dialog);
DlgItem* DlgFindItemByName(DialogRec** dialog, const wchar_t* name);
DlgItem* DlgFindItemInDialog(DialogRec* dialog, const wchar_t* name);
DlgMenuEntry* DlgFindMenuEntryByName(DialogRec** dialog, const wchar_t* name);
int DlgRefreshAllBoundTo(const void* variable);
int DlgRefreshSiblings(DialogRec* dialog, DlgItem* item);
DlgItem* DlgApplyLine(const wchar_t* line, int queue);
DlgItem* DlgApplyToDialog(DialogRec* dialog, const wchar_t* upperName, const wchar_t* value);
int DlgParseIntoItem(DialogRec* dialog, DlgItem* item, const wchar_t* value);
// The value text converted by the item's type into its bound variable, without
// limit checks (a string cut to the item's maximum length); 0 for types without
// a text form.
int DlgStoreText(DlgItem* item, const wchar_t* value);
int DlgSetVarByName(const wchar_t* name, const void* value, int valueType);
int DlgSetToDialog(DialogRec* dialog, const wchar_t* name, const void* value, int valueType);
int DlgQueueLine(const wchar_t* line);
int DlgApplyPending(int empty);
const wchar_t* DlgPendingText();
void DlgEmptyPending();
void DlgSetValueSetter(DlgItem* item, DlgValueSetter setter);
void DlgSetValueFormatter(DlgItem* item, DlgValueFormatter formatter);

// ---- timers, action log and message boxes (dlg_log.cpp) ---------------------------

constexpr int kDlgTimerSlots = 10;

int DlgTimerStart(HWND ignored, int periodMs, DlgTimerCallback procedure);
void DlgTimerStop(HWND window, int slot);
void CALLBACK DlgTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
void DlgSetActionLog(const wchar_t* path);
void DlgLogActionName(const wchar_t* name, int ignored);
void DlgLogFailedLine(const wchar_t* line);
void DlgLogAction(DialogRec* dialog);
int DlgFormatItemValue(wchar_t* text, int size, DlgItem* item);
// Width in cells and text rows of a message box for a text of that length.
void DlgMessageBoxSize(int length, DlgBuild build, int* widthCells, int* textRows);
DialogRec* DlgMessageBox(const wchar_t* text, int kind, HWND parent);
void DlgDisableAll();
void DlgEnableAll();
// A framework message box with "OK" (the caller's text with one "%s").
void DlgMessage(HWND owner, const wchar_t* text, const wchar_t* argument);
void DlgError(HWND owner, const wchar_t* text, const wchar_t* argument);
int DlgAskYesNo(HWND owner, const wchar_t* text, const wchar_t* argument);
int DlgAskRetrySkipCancel(HWND owner, const wchar_t* text, const wchar_t* argument);

// ---- controls and item operations (dlg_controls.cpp) ---------------------------------

DlgItem* DlgAddText(DialogRec* dialog, double x, double y, double width, const wchar_t* text, uint32_t flags,
                    int textColor, int backColor);
DlgItem* DlgAddFrame(DialogRec* dialog, double x, double y, double width);
DlgItem* DlgAddCheck(DialogRec* dialog, double x, double y, double width, int* variable, uint32_t flags,
                     const wchar_t* caption);
DlgItem* DlgAddCheckNamed(DialogRec* dialog, double x, double y, double width, int* variable, uint32_t flags,
                          const wchar_t* caption, const wchar_t* fieldName);
DlgItem* DlgAddButton(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                      const wchar_t* caption, const wchar_t* tooltip, uint32_t flags);
DlgItem* DlgAddButtonNamed(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                           const wchar_t* caption, const wchar_t* tooltip, uint32_t flags, const wchar_t* fieldName);
DlgItem* DlgAddStringField(DialogRec* dialog, double x, double y, double width, wchar_t* buffer, int maxLength,
                           uint32_t flags, const wchar_t* leftLabel, const wchar_t* unitLabel);
DlgItem* DlgAddStringFieldNamed(DialogRec* dialog, double x, double y, double width, wchar_t* buffer,
                                int maxLength, uint32_t flags, const wchar_t* leftLabel, const wchar_t* unitLabel,
                                const wchar_t* fieldName);
DlgItem* DlgAddIntField(DialogRec* dialog, double x, double y, double width, int32_t* variable,
                        const int32_t* minimum, const int32_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                        const wchar_t* unitLabel);
DlgItem* DlgAddIntFieldNamed(DialogRec* dialog, double x, double y, double width, int32_t* variable,
                             const int32_t* minimum, const int32_t* maximum, uint32_t flags,
                             const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName);
DlgItem* DlgAddDoubleFieldNamed(DialogRec* dialog, double x, double y, double width, double* variable,
                                int decimals, const double* minimum, const double* maximum, uint32_t flags,
                                const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName);
DlgItem* DlgAddComboNamed(DialogRec* dialog, double x, double y, double width, int32_t* variable, uint32_t flags,
                          const wchar_t* leftLabel, const wchar_t* fieldName);
DlgItem* DlgAddMultiLineEdit(DialogRec* dialog, double x, double y, double width, double height,
                             const wchar_t* text);
int DlgComboAddItem(DlgItem* combo, int value, const wchar_t* text);
// An entry shown but not selectable (a heading or, starting with "-", a separator).
int DlgComboAddHeading(DlgItem* combo, const wchar_t* text);
void DlgComboRefresh(DlgItem* combo);
int DlgComboSkip(DlgItem* combo, int previousIndex);
int DlgReadItem(DialogRec* dialog, DlgItem* item);
int DlgReadChoice(DialogRec* dialog, DlgItem* item);
int DlgRefreshItem(DlgItem* item);
int DlgRefreshVar(DialogRec* dialog, const void* variable);
DlgItem* DlgFindWindow(DialogRec* dialog, HWND control);
DlgItem* DlgDefaultButton(DialogRec* dialog);
int DlgFirstTabItem(DialogRec* dialog);
int DlgNextTabItem(DialogRec* dialog, DlgItem* item);
int DlgHasOneTabItem(DialogRec* dialog);
// Where the caret stood when the edit field bound to the variable last lost the
// focus (the end of its selection); -1 when another field lost it last, or none.
int DlgGetCaret(DialogRec* dialog, const void* variable);
void DlgItemDestroyWindows(DlgItem* item);
int DlgGetLabel(wchar_t* text, int size, DlgItem* item);
int DlgIsEditField(uint32_t itemType);

// Menus.
int DlgMenuCreate(DialogRec* dialog);
void DlgMenuAttach(DialogRec* dialog);
void DlgMenuDestroy(DialogRec* dialog);
DlgMenuEntry* DlgMenuAddPopup(DialogRec* dialog, const wchar_t* text);
DlgMenuEntry* DlgMenuAddCommand(DialogRec* dialog, DlgMenuEntry* popup, DlgAction action, const wchar_t* text);
DlgMenuEntry* DlgMenuAddCommandNamed(DialogRec* dialog, DlgMenuEntry* popup, DlgAction action, const wchar_t* text,
                                     const wchar_t* fieldName);
DlgMenuEntry* DlgMenuAddSeparator(DialogRec* dialog, DlgMenuEntry* popup);
DlgMenuEntry* DlgMenuFindId(DialogRec* dialog, int id);
DlgMenuEntry* DlgMenuEntryOfPopup(DialogRec* dialog, HMENU menu);

// ---- the remaining constructors (dlg_controls.cpp) ------------------------------------
// Bitmap names "#N" name resource number N of the application module.

DlgItem* DlgAddRect(DialogRec* dialog, double x, double y, double height);
DlgItem* DlgAddColor(DialogRec* dialog, double x, double y, double width, uint8_t* color, uint32_t flags,
                     const wchar_t* leftLabel);
DlgItem* DlgAddColorNamed(DialogRec* dialog, double x, double y, double width, uint8_t* color, uint32_t flags,
                          const wchar_t* leftLabel, const wchar_t* fieldName);
DlgItem* DlgAddUIntField(DialogRec* dialog, double x, double y, double width, uint32_t* variable,
                         const int32_t* minimum, const int32_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                         const wchar_t* unitLabel);
DlgItem* DlgAddUIntFieldNamed(DialogRec* dialog, double x, double y, double width, uint32_t* variable,
                              const int32_t* minimum, const int32_t* maximum, uint32_t flags,
                              const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName);
DlgItem* DlgAddInt64Field(DialogRec* dialog, double x, double y, double width, int64_t* variable,
                          const int64_t* minimum, const int64_t* maximum, uint32_t flags, const wchar_t* leftLabel,
                          const wchar_t* unitLabel);
DlgItem* DlgAddInt64FieldNamed(DialogRec* dialog, double x, double y, double width, int64_t* variable,
                               const int64_t* minimum, const int64_t* maximum, uint32_t flags,
                               const wchar_t* leftLabel, const wchar_t* unitLabel, const wchar_t* fieldName);
DlgItem* DlgAddDoubleField(DialogRec* dialog, double x, double y, double width, double* variable, int decimals,
                           const double* minimum, const double* maximum, uint32_t flags, const wchar_t* leftLabel,
                           const wchar_t* unitLabel);
DlgItem* DlgAddCombo(DialogRec* dialog, double x, double y, double width, int32_t* variable, uint32_t flags,
                     const wchar_t* leftLabel);
DlgItem* DlgAddList(DialogRec* dialog, double x, double y, double width, double height, int64_t* rowVariable,
                    int rowCount, uint32_t flags, DlgRowPainter painter);
DlgItem* DlgAddTrackbar(DialogRec* dialog, double x, double y, double width, int32_t* variable, int minimum,
                        int maximum, int pageSize, uint32_t flags);
DlgItem* DlgAddTrackbarNamed(DialogRec* dialog, double x, double y, double width, int32_t* variable, int minimum,
                             int maximum, int pageSize, uint32_t flags, const wchar_t* fieldName);
DlgItem* DlgAddSeparator(DialogRec* dialog, double x, double y, double width, double height, int backColor);
DlgItem* DlgAddCustom(DialogRec* dialog, double x, double y, double width, double height, DWORD style);
DlgItem* DlgAddTextBox(DialogRec* dialog, double x, double y, double width, double height, const wchar_t* text,
                       uint32_t flags, ReportText* report);
DlgItem* DlgAddBitmap(DialogRec* dialog, double x, double y, double width, double height, const wchar_t* name,
                      uint32_t flags, int backColor);
DlgItem* DlgAddToolbar(DialogRec* dialog, double x, double y);

// The engine build's shorter forms: a button of 1.2 rows whatever the height; string
// and decimal fields at column 20 with their left label before them.
constexpr double kDlgEngineFieldColumn = 20;
DlgItem* DlgAddButton(DialogRec* dialog, double x, double y, double width, double height, DlgAction action,
                      const wchar_t* caption);
DlgItem* DlgAddStringField(DialogRec* dialog, double y, double width, wchar_t* buffer, int maxLength, uint32_t flags,
                           const wchar_t* leftLabel, const wchar_t* unitLabel);
DlgItem* DlgAddDoubleField(DialogRec* dialog, double y, double width, double* variable, int decimals,
                           const double* minimum, const double* maximum, uint32_t flags, const wchar_t* leftLabel,
                           const wchar_t* unitLabel);
// The entries "0" to "7" with the values 0 to 7.
int DlgComboAddDigits(DlgItem* combo);

// ---- item operations (dlg_item_ops.cpp) --------------------------------------------------
// Look-ups give the first match or null; those taking a variable, action or paint
// handler also null while the dialog has no window. Item operations give 0 for a
// null item or one without a control.

// The canonical text of a bound value (400 characters): "%d", "%u", "%lld", a
// double with its decimals (flag 1 always signed, else flag 2 exponent form).
int DlgValueText(wchar_t* text, DlgItem* item);
int DlgFormatDouble(wchar_t* text, DlgItem* item);
// Parses a value text into the bound variable; with checkLimits a value outside the
// item's limits is refused (0) and the variable kept.
int DlgParseValue(DlgItem* item, const wchar_t* text, int checkLimits);
int DlgShowInt(DlgItem* item);
int DlgShowUInt(DlgItem* item);
int DlgShowInt64(DlgItem* item);
int DlgShowDouble(DlgItem* item);

DlgItem* DlgFindVar(DialogRec* dialog, const void* variable, const uint32_t* type);
DlgItem* DlgFindAction(DialogRec* dialog, DlgAction action, const uint32_t* type);
DlgItem* DlgFindPaint(DialogRec* dialog, DlgItemHandler handler);
DlgItem* DlgFindNth(DialogRec* dialog, uint32_t type, int n);
DlgItem* DlgFindText(DialogRec* dialog, const wchar_t* text);
DlgItem* DlgFindBitmap(DialogRec* dialog, const wchar_t* name);

int DlgEnableItem(DlgItem* item, int enable);
int DlgEnableVar(DialogRec* dialog, const void* variable, int enable);
int DlgEnableButton(DialogRec* dialog, DlgAction action, int enable);
int DlgShowItem(DlgItem* item, int show);
int DlgShowVar(DialogRec* dialog, const void* variable, int show);
int DlgShowButton(DialogRec* dialog, DlgAction action, int show);
int DlgShowPaint(DialogRec* dialog, DlgItemHandler handler, int show);
int DlgShowVarOfType(DialogRec* dialog, const void* variable, uint32_t type, int show);
int DlgSetFocus(DlgItem* item);
int DlgSetFocusVar(DialogRec* dialog, const void* variable);
int DlgRefreshVarOfType(DialogRec* dialog, const void* variable, uint32_t type);
int DlgSetItemText(DlgItem* item, const wchar_t* text);
// A record whose first field is a window (an item, a dialog record).
int DlgSetWindowText(void* record, const wchar_t* text);
int DlgSetLabel(DlgItem* item, const wchar_t* text);
int DlgSetLabelVar(DialogRec* dialog, const void* variable, const wchar_t* text);
int DlgSetUnit(DlgItem* item, const wchar_t* text);
int DlgRepaintItem(DlgItem* item);
int DlgMoveItem(DialogRec* dialog, DlgItem* item, double x, double y, double width, double height);
int DlgMoveVar(DialogRec* dialog, const void* variable, double x, double y, double width, double height);
int DlgMoveButton(DialogRec* dialog, DlgAction action, double x, double y, double width, double height);
int DlgMovePaint(DialogRec* dialog, DlgItemHandler handler, double x, double y, double width, double height);
int DlgMoveItemPx(DlgItem* item, int x, int y, int width, int height);
int DlgMoveItemTo(DlgItem* item, double x, double y);
int DlgMoveVarTo(DialogRec* dialog, const void* variable, double x, double y);
int DlgMoveButtonTo(DialogRec* dialog, DlgAction action, double x, double y);
int DlgMovePaintTo(DialogRec* dialog, DlgItemHandler handler, double x, double y);
int DlgResizeItemPx(DlgItem* item, int width, int height);
void DlgSetUserData(DlgItem* item, uint64_t value);
void DlgSetPaintHandler(DlgItem* item, DlgItemHandler handler);
void DlgSetKeyHandler(DlgItem* item, DlgKeyHandler handler);
void DlgSetMouseHandler(DlgItem* item, DlgMouseHandler handler);
void DlgSetMouseMoveHandler(DlgItem* item, DlgMouseMoveHandler handler);
void DlgSetMessageHook(DlgItem* item, DlgMessageHook hook);
void DlgSetRowClick(DlgItem* item, DlgRowClick click);
void DlgItemClear(DlgItem* item);
int DlgPlace(DlgPlacement* placement, DlgItem* item, double x, double y, double width, double height);
int DlgPlaceVar(DlgPlacement* placement, DialogRec* dialog, const void* variable, double x, double y, double width,
                double height);
int DlgPlaceButton(DlgPlacement* placement, DialogRec* dialog, DlgAction action, double x, double y, double width,
                   double height);
int DlgPlacePaint(DlgPlacement* placement, DialogRec* dialog, DlgItemHandler handler, double x, double y,
                  double width, double height);
int DlgPlaceText(DlgPlacement* placement, DialogRec* dialog, const wchar_t* text, double x, double y, double width,
                 double height);

// Combo entries carry a datum: the value in the low 32 bits, bit 32 selectable.
uint64_t DlgComboData(int value, int selectable);
int DlgComboDataValue(int* selectable, uint64_t datum);
int DlgComboAddSeparator(DlgItem* combo, int value);  // "---------", not selectable
int DlgComboAddRange(DlgItem* combo, int first, int last);
int DlgComboClear(void* record);
int DlgComboSetSelectable(DlgItem* combo, int value, int selectable);
int DlgComboSetText(DlgItem* combo, int value, const wchar_t* text);
int DlgComboGetText(wchar_t* text, DlgItem* combo, int value);  // text of 400 characters
int DlgComboRead(DlgItem* combo);
int DlgComboSetDropWidth(void* record, double widthCells);

int DlgListAddString(DlgItem* item, const wchar_t* text);
int DlgListSetCount(void* record, int count, int repaint);
int DlgListSelect(DlgItem* item, int row);
int DlgListSelectRange(DlgItem* item, int first, int last, int select);
int DlgListGetCursor(int* row, void* record);
// The number of selected rows; with rows, a new array of them ("LstBsl", MemFree).
int DlgListGetSelection(int32_t** rows, void* record);
int DlgListScrollTo(DlgItem* item, int row);
int DlgListReadCursor(DlgItem* item);

int DlgTrackbarSetRange(void* record, int minimum, int maximum);
int DlgSetCheckWindow(void* record, int state);
int DlgCheckButton(DialogRec* dialog, DlgAction action, int state);
void DlgSetDialogGrey(uint8_t rgb[3]);

// ---- menus (dlg_menus.cpp) ------------------------------------------------------------------

DlgMenuEntry* DlgMenuAddSubmenu(DialogRec* dialog, DlgMenuEntry* popup, const wchar_t* text);
DlgMenuEntry* DlgMenuFindAction(DialogRec* dialog, DlgAction action);
DlgMenuEntry* DlgMenuFindText(DialogRec* dialog, const wchar_t* text);
int DlgMenuEnableEntry(DlgMenuEntry* entry, int enable);
int DlgMenuEnable(DialogRec* dialog, DlgAction action, int enable);
int DlgMenuCheckEntry(DlgMenuEntry* entry, int check);
int DlgMenuCheck(DialogRec* dialog, DlgAction action, int check);
// Changes the text shown; entryText keeps the text the entry was added with.
int DlgMenuSetText(DlgMenuEntry* entry, const wchar_t* text);
void DlgMenuEntryClear(DlgMenuEntry* entry);

// ---- standard windows (dlg_std_windows.cpp, message boxes in dlg_log.cpp) ---------------------

int DlgAskOkCancel(HWND owner, const wchar_t* text, const wchar_t* argument);
int DlgAskYesNoCancel(HWND owner, const wchar_t* text, const wchar_t* argument);
// path holds 400 characters; only the folder must exist, and replacing a file is
// confirmed by the user.
int DlgChooseSaveFile(wchar_t* path, HWND owner, const wchar_t* title, const wchar_t* filters,
                      const wchar_t* defaultExtension);
// A string list of full paths (each with its zero, then one more zero).
int DlgChooseOpenFiles(wchar_t* list, int capacity, HWND owner, const wchar_t* title, const wchar_t* filters,
                       const wchar_t* defaultExtension);
int DlgBrowseFolder(wchar_t* path, HWND owner, const wchar_t* title);
// The chooser offers 16 custom colours kept for the process.
int DlgChooseColor(uint8_t rgb[3], HWND owner);
DialogRec* DlgStatusOpen(const wchar_t* format, const wchar_t* argument, HWND owner, const wchar_t* title);
void DlgStatusSetText(DialogRec* dialog, const wchar_t* format, const wchar_t* argument);
void DlgStatusClose(DialogRec** dialog);
DialogRec* DlgProgressOpen(const wchar_t* line1, const wchar_t* line2, HWND owner, const wchar_t* title);
void DlgProgressSetText(DialogRec* dialog, int line, const wchar_t* format, const wchar_t* argument);
void DlgProgressClose(DialogRec** dialog);

// String lists: strings each with its zero, ended by one more zero.
int StrListLength(int* count, const wchar_t* list);
int StrListAppend(wchar_t* list, int capacity, const wchar_t* append);
const wchar_t* StrListNth(const wchar_t* list, int n);
int StrListRemove(wchar_t* list, int n);

// ---- report texts (dlg_report.cpp) ----------------------------------------------------------

// Line flags.
constexpr int RepLineBold = 1;
constexpr int RepLineDarkRed = 2;
constexpr int RepLineLarge = 4;  // 12 points instead of 10
constexpr int RepLineFixed = 8;  // "Consolas" instead of "Calibri"

// A report owned by the caller: lines go to the log file and to the text box.
struct ReportText {
    plat::TextWriter* logFile;  // 8-bit text file, or null
    DlgItem* textBox;           // set by the caller after DlgAddTextBox
    wchar_t* lineStore;         // "RepTxt"
    int32_t storeCapacity;
    int32_t storeLength;
    int32_t reportState;  // 0 closed, 1 open, 2 log file closed
    wchar_t currentLine[800];
};

int RepInit(ReportText* report, int capacity);
int RepReserve(ReportText* report, int needed);
int RepOpen(ReportText* report);
int RepOpenFile(ReportText* report, const wchar_t* path);
int RepAddLine(ReportText* report, const wchar_t* text, int flags);
int RepAddField(ReportText* report, const wchar_t* text, int width, int alignment);  // 2 right, 1 centred
int RepEndLine(ReportText* report, int flags);
int RepAddRule(ReportText* report, int count);
int RepReplaceLast(ReportText* report, const wchar_t* text, int flags);
int RepCloseFile(ReportText* report);
int RepScrollTop(ReportText* report);
int RepUpdate(ReportText* report);
// 1 saved, 0 cancelled, -1 not written, -2 no record or text box.
int RepSaveAs(DialogRec* dialog, ReportText* report);
int RepSaveText(const wchar_t* path, ReportText* report);
int RepFree(ReportText* report);

// ---- drawing routines (dlg_drawing.cpp) --------------------------------------------------------

struct DlgTextCursor {
    int32_t x, y, right;
};

void DlgDrawLine(HDC dc, int x1, int y1, int x2, int y2);  // the end pixel included
void DlgDrawPolyline(HDC dc, const POINT* points, int count);
void DlgDrawPolygon(HDC dc, const POINT* points, int count);  // the last point repeats the first
void DlgDrawRectOutline(HDC dc, int x1, int y1, int x2, int y2);
void DlgDrawRect(HDC dc, int left, int top, int right, int bottom);
void DlgDrawCircle(HDC dc, int x, int y, int radius);
void DlgDrawArc(HDC dc, int x, int y, int radius, double start, double sweep);  // radians, anticlockwise
void DlgFillGrey(HDC dc, int left, int top, int right, int bottom);
void DlgDrawTab(HDC dc, int left, int top, int right, int bottom);
void DlgDrawFrame(HDC dc, const RECT* rect, int thickness);
void DlgPaintArrow(void* record, int direction);  // 0 left, 1 right, 2 up, other down
int DlgDrawFieldText(HDC dc, DlgTextCursor* cursor, const wchar_t* text, int width, UINT alignment);
int DlgDrawCheckMark(HDC dc, RECT* cursor, int crossed);
int DlgInsetTextRect(RECT* rect);
void DlgBeginText(HDC dc, int bold);
void DlgEndText(HDC dc);
HGDIOBJ DlgSelectFont(HDC dc, int kind);  // 1 bold, 2 fixed, other normal
int DlgRestoreFont(HDC dc);
