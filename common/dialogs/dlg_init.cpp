// Start-up of the dialog framework, its module-wide state (fonts, brushes, cell
// metrics), the table of 50 dialog records and the look-ups over it.
#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "common/utils/text_utils.h"
#include "geometry/numeric.h"

// The caption before start-up, and again after the framework is shut down.
constexpr const wchar_t* kCaptionBeforeStartUp = L"ZanthApp";
// Holds 79 characters and the closing null, which is why the copies into it pass 79.
wchar_t DlgAppName[80] = L"ZanthApp";
HINSTANCE DlgInstance = nullptr;
HFONT DlgFontNormal = nullptr, DlgFontBold = nullptr, DlgFontFixed = nullptr;
// All zero until DlgInit has measured the normal font; the conversions from pixels to cells and
// rows test for that.
int DlgAvgCharWidth = 0, DlgTextHeight = 0, DlgCellWidth = 0, DlgRowMargin = 0, DlgRowHeight = 0,
    DlgInnerMargin = 0;
int DlgComboItemHeight = 0, DlgListRows = 10, DlgRowBoxGap = 2, DlgRowBoxRowHeight = 0;
bool DlgIsWindows10 = false;
// DlgInit sets Full each time it runs; DlgInitEngine changes it afterwards.
DlgBuild DlgBuildKind = DlgBuild::Full;

namespace {

// A slot is free while its window is null. The records stay in place in this array, so a pointer
// to one remains valid while other dialogs come and go.
DialogRec gTable[kDlgTableSlots];
// The number of slots ever handed out, not the number of open dialogs: closing leaves a free slot
// below this mark, and the loops over the table have to skip it.
int gTableCount = 0;
// Two records outside the table. DlgFromWindow finds them, but DlgIsOpen answers 0 for them and
// DlgCloseAll does not touch them.
DialogRec gReserved[2];
DlgHook gBeforeHook = nullptr;
DlgHook gAfterHook = nullptr;

// Class name and registration result of each class DlgInit may register.
struct ClassEntry {
    const wchar_t* name;
    WNDPROC proc;
    // Such a class is registered only when DlgInit is called with topLevelClasses set.
    bool topLevel;
    UINT style;
    int extraBytes;
    // The class background is the dialog grey brush, so the brushes must exist before it is
    // registered.
    bool dialogBrush;
    // Zero while the class is not registered or when registering failed; DlgExit goes by this.
    ATOM atom;
};
ClassEntry gClasses[] = {
    {L"ZanthClassify", DlgTopWindowProc, true, 0, 0, false, 0},
    {L"ZanthChildDlg", DlgChildProc, true, 0, 0, false, 0},
    {L"ZanthDialog", DlgDialogProc, false, 0, 0, true, 0},
    {L"ZanthCustomCtrl", DlgCustomProc, false, CS_OWNDC, 8, false, 0},
    {L"ZanthRowBoxCtrl", DlgRowBoxProc, false, CS_OWNDC, 8, false, 0},
    {L"ZanthTableCtrl", DlgTableProc, false, CS_OWNDC, 8, false, 0},
};

// The framework's colours by colour index; -1 marks an index without a brush.
struct ColorEntry {
    uint8_t r, g, b;
    bool brush;
};
constexpr ColorEntry kColors[18] = {
    {255, 255, 255, true}, {0, 0, 0, true},       {255, 0, 0, true},     {0, 255, 0, true},
    {0, 0, 255, true},     {255, 255, 0, true},   {255, 0, 255, false},  {0, 255, 255, true},
    {80, 80, 80, true},    {128, 128, 128, true}, {232, 232, 232, true}, {224, 232, 224, true},
    {232, 224, 224, true}, {224, 224, 232, true}, {232, 232, 224, true}, {80, 0, 0, true},
    {0, 80, 0, true},      {0, 0, 80, true},
};
// The order in which the brushes are created (white, black, red, green, blue,
// cyan, yellow, grey, dark grey, dialog grey, the tints, the dark colours).
constexpr int kBrushOrder[17] = {0, 1, 2, 3, 4, 7, 5, 9, 8, 10, 12, 11, 13, 14, 15, 16, 17};
// Filled once, by the first DlgInit. Entry 1, black, doubles as the mark that this has been done
// and as the fallback of DlgBrush.
HBRUSH gBrushes[18] = {};

void registerClass(ClassEntry& entry, const wchar_t* iconName) {
    // Registering a name that this module already holds would fail, so an earlier registration is
    // removed first; if there is none, the call simply fails.
    UnregisterClassW(entry.name, DlgInstance);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = entry.style;
    wc.lpfnWndProc = entry.proc;
    wc.cbWndExtra = entry.extraBytes;
    wc.hInstance = DlgInstance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = iconName ? LoadIconW(DlgInstance, iconName) : nullptr;
    wc.hIconSm = iconName ? static_cast<HICON>(LoadImageW(DlgInstance, iconName, IMAGE_ICON,
                                                           GetSystemMetrics(SM_CXSMICON),
                                                           GetSystemMetrics(SM_CYSMICON), 0))
                          : nullptr;
    // Win32 takes a system colour as its index plus one in place of a brush handle, so that index
    // 0 is not mistaken for no brush.
    wc.hbrBackground = entry.dialogBrush ? DlgBrush(10) : reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = entry.name;
    entry.atom = RegisterClassExW(&wc);
}

HFONT createFont(HDC dc, int points, int weight, int pitch, const wchar_t* face) {
    // Turns points into pixels at the DC's resolution: 10 points at 96 dots per inch give 13. The
    // minus sign asks for that character height rather than the height of the whole cell.
    const int height = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, pitch, face);
}

}  // namespace

// Derives the layout sizes from the font alone, in whole pixels. With text height 16 and character
// width 7 the cell is 8 wide, the row margin 16 / 20 + 4 = 4, the row 24, the inner margin 2, and
// both the combo item and the row box row 20. The row margin grows by one for every 20 pixels of
// text height.
DlgMetrics DlgComputeMetrics(int textHeight, int avgCharWidth) {
    DlgMetrics m;
    m.cellWidth = avgCharWidth + 1;
    m.rowMargin = textHeight / 20 + 4;
    m.rowHeight = textHeight + 2 * m.rowMargin;
    m.innerMargin = (2 * m.rowMargin - 4) / 2;
    m.comboItemHeight = m.rowMargin + textHeight;
    m.rowBoxRowHeight = textHeight + 2 * 2;
    return m;
}

// Takes three quarters of the whole rows that fit, held between 10 and 30. A height of 600 with
// rows of 24 fits 25 rows, and 18.75 rounds to 19; 1040 fits 43 and would give 32, cut to 30. A
// row height of 0, as when no font could be measured, gives 10 instead of a division by zero.
int DlgListRowsFor(int workAreaHeight, int rowHeight) {
    if (rowHeight <= 0) return 10;
    int rows = RoundInt(0.75 * (workAreaHeight / rowHeight));
    if (rows >= 30) rows = 30;
    if (rows <= 10) rows = 10;
    return rows;
}

// An index out of range or without a brush gets black. Index 6 is such a case: DlgColor returns
// its magenta, but the brush is black. Before the first DlgInit the result is null.
HBRUSH DlgBrush(int colorIndex) {
    if (colorIndex >= 0 && colorIndex < 18 && gBrushes[colorIndex]) return gBrushes[colorIndex];
    return gBrushes[1];
}

COLORREF DlgColor(int colorIndex) {
    if (colorIndex < 0 || colorIndex >= 18) colorIndex = 1;
    return RGB(kColors[colorIndex].r, kColors[colorIndex].g, kColors[colorIndex].b);
}

// The order of the steps matters: the instance is set before the classes are registered with it,
// the fonts are measured before the metrics are computed, and the row height must be known before
// the list rows are.
int DlgInit(HINSTANCE instance, int topLevelClasses, int, const wchar_t* appName, const wchar_t* iconName,
            HWND monitorWindow, int fontPoints) {
    // Emptied first, so a null name leaves an empty caption instead of the earlier one.
    DlgAppName[0] = 0;
    if (appName) StrCopyN(DlgAppName, 79, appName);
    DlgInstance = instance;
    for (ClassEntry& entry : gClasses) {
        if (entry.topLevel && !topLevelClasses) continue;
        // Brushes are needed by the dialog class: create them before it.
        if (entry.dialogBrush && !gBrushes[1]) {
            for (int index : kBrushOrder)
                if (kColors[index].brush)
                    gBrushes[index] = CreateSolidBrush(RGB(kColors[index].r, kColors[index].g, kColors[index].b));
        }
        registerClass(entry, iconName);
    }

    // The screen's DC supplies the resolution for the font heights and serves to measure the
    // normal font.
    HDC dc = GetDC(nullptr);
    if (dc) {
        HFONT normal = createFont(dc, fontPoints, FW_NORMAL, VARIABLE_PITCH, L"Calibri");
        // When a font cannot be made, the previous handle and sizes stay as they were.
        if (normal) {
            DlgFontNormal = normal;
            HGDIOBJ old = SelectObject(dc, normal);
            TEXTMETRICW tm = {};
            if (GetTextMetricsW(dc, &tm)) {
                DlgAvgCharWidth = tm.tmAveCharWidth;
                DlgTextHeight = tm.tmHeight;
            }
            // The earlier font goes back in before the DC is released; the new one is kept for the
            // framework's use.
            SelectObject(dc, old);
            const DlgMetrics m = DlgComputeMetrics(DlgTextHeight, DlgAvgCharWidth);
            DlgCellWidth = m.cellWidth;
            DlgRowMargin = m.rowMargin;
            DlgRowHeight = m.rowHeight;
            DlgInnerMargin = m.innerMargin;
            DlgComboItemHeight = m.comboItemHeight;
            DlgRowBoxRowHeight = m.rowBoxRowHeight;
        }
        if (HFONT bold = createFont(dc, fontPoints, FW_BOLD, VARIABLE_PITCH, L"Calibri")) DlgFontBold = bold;
        if (HFONT fixed = createFont(dc, fontPoints, FW_NORMAL, FIXED_PITCH, L"Consolas")) DlgFontFixed = fixed;
        ReleaseDC(nullptr, dc);
    }

    // Used when no monitor information can be had.
    int workHeight = 1080;
    HMONITOR monitor = MonitorFromWindow(monitorWindow, monitorWindow ? MONITOR_DEFAULTTONEAREST
                                                                      : MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    // The work area leaves out the taskbar, so the lists are sized to the space that is really
    // free.
    if (monitor && GetMonitorInfoW(monitor, &info)) workHeight = info.rcWork.bottom - info.rcWork.top;
    DlgListRows = DlgListRowsFor(workHeight, DlgRowHeight);
    DlgRowBoxGap = 2;

    // Windows 10 or later: the stand-in reports its version as the system's.
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = 10;
    DlgIsWindows10 = VerifyVersionInfoW(&version, VER_MAJORVERSION,
                                        VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL)) != 0;

    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    // Loading this library registers the rich edit window class, which has to happen before such a
    // control can be created.
    LoadLibraryW(L"Msftedit.dll");
    DialogRecClear(&gReserved[0]);
    DialogRecClear(&gReserved[1]);
    DlgBuildKind = DlgBuild::Full;
    return 1;
}

// Starts the framework without the top-level classes, with icon resource 101 and 10-point fonts.
// The build kind is set after DlgInit, which would otherwise put it back to Full.
int DlgInitEngine(HINSTANCE instance, const wchar_t* appName, HWND monitorWindow) {
    DlgInit(instance, 0, 0, appName, MAKEINTRESOURCEW(101), monitorWindow, 10);
    DlgBuildKind = DlgBuild::Engine;
    return 1;
}

void DlgExit() {
    // Windows cannot unregister a class while a window of it exists, so the dialogs are closed
    // first.
    DlgCloseAll();
    for (ClassEntry& entry : gClasses) {
        if (entry.atom) UnregisterClassW(entry.name, DlgInstance);
        entry.atom = 0;
    }
    // A program that starts the framework again (a plug-in reloaded into its host)
    // starts as a program that never had it: no caption or hooks of the last start.
    StrCopyN(DlgAppName, 79, kCaptionBeforeStartUp);
    gBeforeHook = nullptr;
    gAfterHook = nullptr;
}

void DlgCloseAll() {
    // Runs from the last slot down. Slots are reused, so this is table order and not always the
    // reverse of the order of opening.
    for (int i = gTableCount - 1; i >= 0; --i) {
        DialogRec* dialog = &gTable[i];
        if (!dialog->window) continue;
        if (DlgDialogHook hook = dialog->onClose) {
            // Cleared before the call, so a hook that leads back to closing this dialog is not run
            // a second time.
            dialog->onClose = nullptr;
            hook(dialog);
        }
        DlgDestroy(dialog);
    }
}

// Either hook may be null; the two run functions then do nothing.
void DlgSetCallbackHooks(DlgHook before, DlgHook after) {
    gBeforeHook = before;
    gAfterHook = after;
}

void DlgRunBeforeHook() {
    if (gBeforeHook) gBeforeHook();
}

void DlgRunAfterHook() {
    if (gAfterHook) gAfterHook();
}

// Overwrites the whole record without freeing anything it points to, so it is meant for a record
// whose contents are finished with. Menu numbers start again at 20000.
void DialogRecClear(DialogRec* dialog) {
    std::memset(static_cast<void*>(dialog), 0, sizeof *dialog);
    dialog->nextMenuId = 20000;
}

DialogRec* DlgTableSlot(int index) { return index >= 0 && index < kDlgTableSlots ? &gTable[index] : nullptr; }

int DlgTableCount() { return gTableCount; }

// Takes the first free slot below the mark and extends the table only when there is none; null
// means that every slot has an open dialog. The slot counts as taken only once its window is set,
// so a second call before that returns the same record again.
DialogRec* DlgAllocSlot() {
    for (int i = 0; i < gTableCount; ++i) {
        if (!gTable[i].window) {
            DialogRecClear(&gTable[i]);
            return &gTable[i];
        }
    }
    if (gTableCount >= kDlgTableSlots) return nullptr;
    DialogRec* dialog = &gTable[gTableCount++];
    DialogRecClear(dialog);
    return dialog;
}

DialogRec* DlgFromWindow(HWND window) {
    // Free slots have a null window, so without this test a null handle would match one of them.
    if (!window) return nullptr;
    if (gReserved[0].window == window) return &gReserved[0];
    if (gReserved[1].window == window) return &gReserved[1];
    for (int i = 0; i < gTableCount; ++i)
        if (gTable[i].window == window) return &gTable[i];
    return nullptr;
}

// The pointer is checked against the table's bounds before it is read, so null or a record from
// elsewhere gives 0.
int DlgIsOpen(const DialogRec* dialog) {
    return dialog >= gTable && dialog < gTable + kDlgTableSlots && dialog->window ? 1 : 0;
}

// Returns the highest slot handed out only if it is free; null means that its dialog is still open
// or that no slot was ever used.
DialogRec* DlgLastSlot() {
    if (gTableCount == 0) return nullptr;
    DialogRec* last = &gTable[gTableCount - 1];
    return last->window ? nullptr : last;
}

// Of the open dialogs owned by the window, returns the one with the highest order. Those with
// order 0 are passed over, so after DlgClearOrder nothing is found until orders are given again.
DialogRec* DlgFindOwned(HWND window) {
    DialogRec* best = nullptr;
    for (int i = 0; i < gTableCount; ++i) {
        DialogRec* d = &gTable[i];
        if (!d->window || d->order <= 0 || GetWindow(d->window, GW_OWNER) != window) continue;
        if (!best || d->order > best->order) best = d;
    }
    return best;
}

void DlgClearOrder() {
    for (int i = 0; i < gTableCount; ++i) gTable[i].order = 0;
}

DialogRec* DlgReservedRecord1() { return &gReserved[0]; }
DialogRec* DlgReservedRecord2() { return &gReserved[1]; }

// IsDialogMessageW has already handled a message for which this returns 1, so the caller must not
// translate or dispatch it again.
int DlgIsDialogMessage(MSG* message) {
    for (int i = 0; i < gTableCount; ++i)
        if (gTable[i].window && IsDialogMessageW(gTable[i].window, message)) return 1;
    return 0;
}

// With a cell width of 8, 2.5 cells are 20 pixels.
int DlgColsToPixels(double cells) { return RoundInt(cells * DlgCellWidth); }
int DlgRowsToPixels(double rows) { return RoundInt(rows * DlgRowHeight); }
double DlgPixelsToCols(int pixels) { return DlgCellWidth ? double(pixels) / DlgCellWidth : 0.0; }
double DlgPixelsToRows(int pixels) { return DlgRowHeight ? double(pixels) / DlgRowHeight : 0.0; }
int DlgScrollBarWidth() { return GetSystemMetrics(SM_CXVSCROLL); }
int DlgScrollBarHeight() { return GetSystemMetrics(SM_CYHSCROLL); }
int DlgGetTextHeight() { return DlgTextHeight; }

int DlgTextWidthOnDc(HDC dc, const wchar_t* text) {
    SIZE size = {};
    if (!dc || !text || !GetTextExtentPoint32W(dc, text, int(wcslen(text)), &size)) return 0;
    return size.cx;
}

int DlgTextWidth(HWND window, const wchar_t* text, int bold) {
    if (!text) return 0;
    HDC dc = GetDC(window);
    // Without a DC the width is estimated at one cell for each character.
    if (!dc) return int(wcslen(text)) * DlgCellWidth;
    // A DC starts out with the system's default font, so the framework's own has to be selected or
    // the width would be that of another font.
    HGDIOBJ old = SelectObject(dc, bold ? DlgFontBold : DlgFontNormal);
    const int width = DlgTextWidthOnDc(dc, text);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return width;
}

// Shortens the text in place from its end until it is narrower than width or mostCuts characters
// are gone, and returns how many were removed. The width is measured with the font selected in the
// DC, so the caller selects it beforehand.
int DlgFitText(wchar_t* text, HDC dc, int width, int mostCuts) {
    if (!text) return 0;
    int length = int(wcslen(text));
    int cuts = 0;
    while (cuts < mostCuts && length > 0 && DlgTextWidthOnDc(dc, text) >= width) {
        text[--length] = 0;
        ++cuts;
    }
    // A number cut to its last allowed character loses one more, so it never
    // shows a misleading leading part ("12345" -> "12" rather than "123").
    if (cuts == mostCuts - 1 && length > 1) {
        const wchar_t* p = text;
        if (*p == L'+' || *p == L'-') ++p;
        if (*p == L'.') ++p;
        if (ChrIsDigit(*p)) {
            text[--length] = 0;
            ++cuts;
        }
    }
    return cuts;
}

int DlgFormat(wchar_t* buffer, int size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = StrFormatV(buffer, size, format, args);
    va_end(args);
    return n;
}

// Puts the argument in place of the first %s or %ls and copies the rest as it stands, later
// placeholders and other percent signs included. The result is cut to size - 1 characters and
// always closed: "Open %s?" with "a.txt" gives "Open a.txt?", but "Open a." when size is 8.
void DlgSubstitute(wchar_t* out, int size, const wchar_t* text, const wchar_t* argument) {
    if (!out || size <= 0) return;
    out[0] = 0;
    // The format alone or the argument alone is copied as it stands.
    if (!text || !argument) {
        StrCopyN(out, size - 1, text ? text : argument ? argument : L"");
        return;
    }
    int n = 0;
    bool replaced = false;
    for (const wchar_t* p = text; *p && n < size - 1;) {
        // p[2] is read only when p[1] is an l, so the test never looks beyond the closing null.
        if (!replaced && p[0] == L'%' && (p[1] == L's' || (p[1] == L'l' && p[2] == L's'))) {
            for (const wchar_t* a = argument ? argument : L""; *a && n < size - 1; ++a) out[n++] = *a;
            // Steps over two characters for %s and three for %ls.
            p += p[1] == L's' ? 2 : 3;
            replaced = true;
            continue;
        }
        out[n++] = *p++;
    }
    out[n] = 0;
}

namespace {
// Entries that have not been set are black.
uint8_t gPalette[256][3] = {};
}

void DlgPaletteSet(int index, const uint8_t rgb[3]) {
    if (index < 0 || index > 255 || !rgb) return;
    std::memcpy(gPalette[index], rgb, 3);
}

// Hands out the palette itself and not a copy, so later DlgPaletteSet calls show through the
// pointer.
const uint8_t (*DlgPalette())[3] { return gPalette; }

// An index outside 0 to 255 gives black, while DlgPaletteSet ignores such an index.
COLORREF DlgPaletteColor(int index) {
    if (index < 0 || index > 255) return RGB(0, 0, 0);
    return RGB(gPalette[index][0], gPalette[index][1], gPalette[index][2]);
}
