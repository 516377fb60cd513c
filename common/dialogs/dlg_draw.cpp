// Owner-drawn entries of drop-down lists, rows of list controls and colour buttons,
// text drawn cell by cell, labels beside fields, RGB images, and small helpers.
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "common/utils/text_utils.h"
#include "geometry/numeric.h"

namespace {

// Dash and gap lengths of the eight line styles, repeated; 0 ends a pattern.
constexpr int kLineStyles[8][7] = {
    {0}, {4, 1, 0}, {7, 3, 0}, {16, 4, 0}, {11, 3, 3, 3, 0}, {6, 4, 0}, {8, 2, 3, 2, 3, 2, 0}, {10, 2, 6, 2, 0},
};

enum class Align { Left, Centre, Right };

// Draws one cell and moves the cursor on, so that successive calls fill a row from left to right.
// The cell spans width pixels from cursor->left; cursor->right is not read. A null text draws
// nothing but still advances the cursor.
void drawCellText(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width, Align align) {
    if (!cursor || !dc) return;
    // The clip region, colours and text alignment set below are all undone by RestoreDC, so one
    // cell's clipping cannot cut off the next.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, cursor->left, cursor->top, cursor->left + width, cursor->bottom);
    SetTextColor(dc, DlgColor(textColor));
    SetBkColor(dc, DlgColor(backColor));
    SetBkMode(dc, TRANSPARENT);
    const int length = text ? int(std::wcslen(text)) : 0;
    int x = cursor->left;
    UINT alignment = TA_LEFT;
    if (align == Align::Centre) {
        x = cursor->left + width / 2;
        alignment = TA_CENTER;
    } else if (align == Align::Right) {
        x = cursor->left + width - 1;
        alignment = TA_RIGHT;
    }
    SetTextAlign(dc, alignment | TA_TOP);
    if (length) TextOutW(dc, x, cursor->top, text, length);
    // Each alignment moves left on by width. With left 10 and width 50, right-aligned text ends at
    // x = 59 and left becomes 60; this branch also sets right to 59.
    if (align == Align::Right) {
        cursor->right = x;
        cursor->left = x + 1;
    } else {
        cursor->left += width;
    }
    RestoreDC(dc, saved);
}

// x1 and y + rows are exclusive, as in FillRect, so callers with an inclusive end pass one more.
// An empty or reversed span draws nothing.
void fillRows(HDC dc, int x0, int x1, int y, int rows, COLORREF color) {
    if (x1 <= x0 || rows <= 0) return;
    HBRUSH brush = CreateSolidBrush(color);
    RECT r = {x0, y, x1, y + rows};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

}  // namespace

void DlgDrawCellText(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width) {
    drawCellText(cursor, dc, text, textColor, backColor, width, Align::Left);
}
void DlgDrawCellTextCentred(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width) {
    drawCellText(cursor, dc, text, textColor, backColor, width, Align::Centre);
}
void DlgDrawCellTextRight(RECT* cursor, HDC dc, const wchar_t* text, int textColor, int backColor, int width) {
    drawCellText(cursor, dc, text, textColor, backColor, width, Align::Right);
}

// Changes the rectangle in place and returns its new bottom. Negative amounts enlarge it.
int DlgInsetRect(RECT* rect, int dx, int dy) {
    rect->left += dx;
    rect->right -= dx;
    rect->top += dy;
    rect->bottom -= dy;
    return rect->bottom;
}

// xEnd is the last pixel that may be drawn, so the dash is cut at xEnd + 1. x is left just behind
// the dash, where the caller adds the gap. The colour is the text colour of the device context.
void DlgDrawDash(HDC dc, int* x, int xEnd, int y, int length) {
    const int end = *x + length < xEnd + 1 ? *x + length : xEnd + 1;
    fillRows(dc, *x, end, y, 2, GetTextColor(dc));
    *x = end;
}

// Both ends are inclusive and the line is two pixels high. Style 0 has an empty pattern and is
// drawn solid; a style outside 0 to 7 draws nothing.
void DlgDrawLineStyle(HDC dc, int xFrom, int xTo, int y, int style) {
    if (style < 0 || style > 7) return;
    const int* pattern = kLineStyles[style];
    if (pattern[0] == 0) {
        fillRows(dc, xFrom, xTo + 1, y, 2, GetTextColor(dc));
        return;
    }
    int x = xFrom;
    // k steps over pairs of dash and gap and returns to 0 when the next dash length is 0. Style 4
    // gives dash 11, gap 3, dash 3, gap 3, then starts again. Style 1 from 0 to 10 fills pixels 0
    // to 3, 5 to 8, and 10.
    for (int k = 0; x <= xTo; k = pattern[k + 2] ? k + 2 : 0) {
        DlgDrawDash(dc, &x, xTo, y, pattern[k]);
        x += pattern[k + 1];
    }
}

// An itemID of -1 means that there is no entry to draw, as in an empty list. Otherwise the row is
// drawn in the order background and text, sample, focus rectangle.
void DlgDrawComboEntry(DlgItem* item, const DRAWITEMSTRUCT* draw) {
    if (!item || !draw || int(draw->itemID) < 0) return;
    HDC dc = draw->hDC;
    const RECT rc = draw->rcItem;
    const uint64_t data = uint64_t(draw->itemData);
    // The item data packs two things: the low 32 bits are the entry's signed value, and bit 32
    // tells whether it can be selected. 0x100000003 is a selectable entry with value 3.
    const int value = int32_t(uint32_t(data));
    const bool selectable = (data >> 32) & 1;
    const bool selected = (draw->itemState & ODS_SELECTED) != 0;
    COLORREF text = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
    COLORREF back = selected ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_WINDOW);
    // An entry that cannot be selected keeps the plain background even while the list marks it as
    // selected.
    if (!selectable) {
        text = GetSysColor(COLOR_GRAYTEXT);
        back = GetSysColor(COLOR_WINDOW);
    }
    const COLORREF oldText = SetTextColor(dc, text);
    const COLORREF oldBack = SetBkColor(dc, back);
    const int middle = (rc.top + rc.bottom) / 2;
    const int textTop = middle - DlgTextHeight / 2;
    const int textX = LOWORD(GetDialogBaseUnits()) / 2;
    wchar_t entry[800] = {};
    const LRESULT length = SendMessageW(draw->hwndItem, CB_GETLBTEXTLEN, draw->itemID, 0);
    // The length excludes the terminator, so 799 characters just fit the buffer. CB_ERR is
    // negative and is rejected as well.
    if (length >= 0 && length < 800) {
        SendMessageW(draw->hwndItem, CB_GETLBTEXT, draw->itemID, reinterpret_cast<LPARAM>(entry));
        // A leading '-' turns an entry into a separator line only if it cannot be selected; a
        // selectable one is drawn as text.
        if (!selectable && entry[0] == L'-') {
            fillRows(dc, rc.left, rc.right, middle, 2, RGB(192, 192, 192));
        } else {
            // ETO_OPAQUE fills the whole row with the background colour, so the samples below have
            // to be drawn after it.
            ExtTextOutW(dc, rc.left + textX, textTop, ETO_CLIPPED | ETO_OPAQUE, &rc, entry, UINT(std::wcslen(entry)),
                        nullptr);
            const int x0 = rc.left + RoundInt(2.5 * DlgAvgCharWidth);
            const int x1 = x0 + 7 * DlgAvgCharWidth;
            // The first flag whose value range fits decides the sample, and a value outside the
            // range leaves just the text. For a line width, value 4 gives 5 rows from middle - 2
            // to middle + 2, and value 0 gives a single row.
            if ((item->itemFlags & 1) && value >= 0 && value <= 15) {
                fillRows(dc, x0, x1, middle - (value + 1) / 2, value + 1, text);
            } else if ((item->itemFlags & 2) && value >= 0 && value <= 7) {
                // The line takes its colour from the text colour selected above, so it stays
                // visible on a highlighted row.
                DlgDrawLineStyle(dc, x0, x1, middle, value);
            } else if ((item->itemFlags & 4) && value >= 0 && value <= 255) {
                RECT swatch = {rc.left + 5 * DlgAvgCharWidth, textTop + 1, rc.left + 8 * DlgAvgCharWidth,
                               textTop + DlgTextHeight - 1};
                FrameRect(dc, &swatch, DlgBrush(1));
                // The frame is one pixel wide; shrinking the swatch by one keeps the fill from
                // covering it.
                DlgInsetRect(&swatch, 1, 1);
                HBRUSH fill = CreateSolidBrush(DlgPaletteColor(value));
                FillRect(dc, &swatch, fill);
                DeleteObject(fill);
            }
        }
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    if (draw->itemState & ODS_FOCUS) DrawFocusRect(dc, &rc);
}

// A change of focus alone is ignored, since this draws no focus rectangle. The row painter
// receives a device context with font, pen and colours already set, and need not restore them.
void DlgDrawListRow(DlgItem* item, const DRAWITEMSTRUCT* draw) {
    if (!item || !draw || !(draw->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
    HDC dc = draw->hDC;
    const int saved = SaveDC(dc);
    SelectObject(dc, DlgFontNormal);
    RECT rc = draw->rcItem;
    rc.left += 2;
    rc.top += DlgRowMargin;
    const bool selected = (draw->itemState & ODS_SELECTED) != 0;
    const COLORREF text = selected ? RGB(255, 255, 255) : RGB(0, 0, 0);
    SetTextColor(dc, text);
    SetBkColor(dc, selected ? RGB(0, 0, 0) : RGB(255, 255, 255));
    HPEN pen = CreatePen(PS_SOLID, 1, text);
    SelectObject(dc, pen);
    SetTextAlign(dc, TA_LEFT);
    // With a character count of 0 this only fills the full row with the background colour,
    // including the margins that are kept from the row painter.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &draw->rcItem, L"", 0, nullptr);
    rc.left += DlgCellWidth / 2;
    rc.right -= DlgCellWidth / 2;
    if (item->rowPainter) item->rowPainter(dc, &rc, int(draw->itemID));
    RestoreDC(dc, saved);
    // The pen can be deleted only once RestoreDC has selected the previous one back into the
    // device context.
    DeleteObject(pen);
}

void DlgDrawColorButton(DlgItem* item, const DRAWITEMSTRUCT* draw) {
    if (!item || !draw || int(draw->itemID) < 0) return;
    RECT rc = draw->rcItem;
    // BF_ADJUST shrinks rc to the area inside the edge, so the colour fill and the focus rectangle
    // leave the raised border intact.
    DrawEdge(draw->hDC, &rc, EDGE_RAISED, BF_RECT | BF_ADJUST);
    // The bound variable is read as three bytes in the order red, green, blue; without one, only
    // the edge is drawn.
    if (const uint8_t* rgb = static_cast<const uint8_t*>(item->boundVar)) {
        HBRUSH fill = CreateSolidBrush(RGB(rgb[0], rgb[1], rgb[2]));
        FillRect(draw->hDC, &rc, fill);
        DeleteObject(fill);
    }
    if (draw->itemState & ODS_FOCUS) DrawFocusRect(draw->hDC, &rc);
}

// x is the left edge of the field, and the label ends 4 pixels before it: for x = 100 and a text
// 40 wide it covers 56 to 96. It is created without WS_VISIBLE and so stays hidden until it is
// shown. An empty text gives no label and returns null.
HWND DlgCreateLeftLabel(DialogRec* dialog, int x, int y, const wchar_t* text) {
    if (!dialog || !dialog->window || !text || !text[0]) return nullptr;
    const int width = DlgTextWidth(dialog->window, text, 0);
    HWND label = CreateWindowExW(0, L"STATIC", text, WS_CHILD | SS_RIGHT, x - width - 4, y + DlgRowMargin, width,
                                 RoundInt(1.2 * DlgTextHeight), dialog->window,
                                 reinterpret_cast<HMENU>(intptr_t(10000 + dialog->itemCount)), DlgInstance, nullptr);
    if (label) SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontNormal), 0);
    return label;
}

HWND DlgCreateUnitLabel(DialogRec* dialog, int x, int y, int width, const wchar_t* text) {
    if (!dialog || !dialog->window || !text || !text[0]) return nullptr;
    const int textWidth = DlgTextWidth(dialog->window, text, 0);
    // Placed one column to the right of a field that starts at x and is width wide. Ids start at
    // 20000 here and at 10000 for left labels, so the two labels of one item do not share an id.
    HWND label = CreateWindowExW(0, L"STATIC", text, WS_CHILD | SS_LEFT, x + width + DlgColsToPixels(1),
                                 y + DlgRowMargin, textWidth, RoundInt(1.2 * DlgTextHeight), dialog->window,
                                 reinterpret_cast<HMENU>(intptr_t(20000 + dialog->itemCount)), DlgInstance, nullptr);
    if (label) SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontNormal), 0);
    return label;
}

// Picks the largest size that leaves at least 2 pixels over: 66 gives 64, 65 gives 48, 49 gives
// 32. Anything below 34 gives 24, however small it is.
int DlgIconSize(int width, int height) {
    const int larger = width > height ? width : height;
    if (larger > 65) return 64;
    if (larger >= 50) return 48;
    if (larger < 34) return 24;
    return 32;
}

// Puts an empty selection behind the last character, then scrolls it into view. The result is the
// number of items in the dialog, not of text boxes scrolled.
int DlgScrollTextBoxesToEnd(DialogRec* dialog) {
    if (!dialog) return 0;
    for (int i = 0; i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->itemType != DlgItemTextBox || !item->control) continue;
        const int end = int(SendMessageW(item->control, WM_GETTEXTLENGTH, 0, 0));
        CHARRANGE caret = {end, end};
        SendMessageW(item->control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
        SendMessageW(item->control, EM_SCROLLCARET, 0, 0);
    }
    return dialog->itemCount;
}

// Both limits are inclusive, and one whose has-flag is unset is not applied. Without an item the
// answer is 0, out of range.
int DlgInRangeInt(DlgItem* item, int32_t value) {
    if (!item) return 0;
    return !((item->hasMin && value < item->minInt) || (item->hasMax && value > item->maxInt));
}

int DlgInRangeUInt(DlgItem* item, uint32_t value) {
    if (!item) return 0;
    // Widening to 64 bits keeps a negative limit negative. In a 32-bit unsigned comparison a
    // minimum of -1 would become 4294967295 and reject nearly every value.
    const int64_t v = value;
    return !((item->hasMin && v < int64_t(item->minInt)) || (item->hasMax && v > int64_t(item->maxInt)));
}

int DlgInRangeInt64(DlgItem* item, int64_t value) {
    if (!item) return 0;
    return !((item->hasMin && value < item->minInt64) || (item->hasMax && value > item->maxInt64));
}

int DlgInRangeDouble(DlgItem* item, double value) {
    if (!item) return 0;
    return !((item->hasMin && value < item->minDouble) || (item->hasMax && value > item->maxDouble));
}

// The caller's array must hold 16 entries, all of which are overwritten. RGB puts red in the low
// byte, so the first colour, 255, 192, 0, is stored as 0x0000C0FF.
int DlgDefaultCustomColors(COLORREF colors[16]) {
    static constexpr uint8_t kCustom[16][3] = {
        {255, 192, 0},   {192, 255, 0},   {0, 255, 192},   {0, 192, 255},   {192, 255, 255}, {192, 192, 255},
        {255, 192, 255}, {255, 192, 192}, {255, 255, 192}, {192, 255, 192}, {224, 255, 255}, {224, 224, 255},
        {255, 224, 255}, {255, 224, 224}, {255, 255, 224}, {224, 255, 224},
    };
    for (int i = 0; i < 16; ++i) colors[i] = RGB(kCustom[i][0], kCustom[i][1], kCustom[i][2]);
    return 60;
}

// Source rows are packed without gaps, while destination rows start destinationRowBytes apart;
// padding bytes at the end of a row are not written. Returns 0 without copying if a row would not
// fit.
int DlgCopyRgbToBgrRows(uint8_t* destination, int destinationRowBytes, const uint8_t* source, int width,
                        int height) {
    if (!destination || !source || width <= 0 || height <= 0 || destinationRowBytes < width * 3) return 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = source + size_t(y) * size_t(width) * 3;
        uint8_t* d = destination + size_t(y) * size_t(destinationRowBytes);
        for (int x = 0; x < width; ++x) {
            // The buffers must not be the same: this write would overwrite the red value that is
            // still to be read two lines further down.
            d[3 * x] = s[3 * x + 2];
            d[3 * x + 1] = s[3 * x + 1];
            d[3 * x + 2] = s[3 * x];
        }
    }
    return 1;
}

void DlgDrawRgb(HDC dc, int x, int y, const uint8_t* rgb, int width, int height) {
    if (!dc || !rgb || width <= 0 || height <= 0) return;
    // Rows of a device-independent bitmap are padded to a multiple of 4 bytes: 5 pixels take 15
    // bytes, rounded up to 16, while 4 pixels take exactly 12.
    const int rowBytes = (width * 3 + 3) & ~3;
    std::vector<uint8_t> bgr(size_t(rowBytes) * size_t(height));
    if (!DlgCopyRgbToBgrRows(bgr.data(), rowBytes, rgb, width, height)) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), bgr.data(), &info,
                      DIB_RGB_COLORS);
}

// Computes a / b * c with b raised to at least 10, which also rules out division by zero. For a =
// 50 and c = 200, b = 100 gives 100, while b = 5 counts as 10 and gives 1000.
int DlgScale(double a, double b, double c) { return RoundInt(a / (b > 10 ? b : 10) * c); }

// The caller provides room for both words, the space and the terminator. The space is written even
// when a word is null, and second must not point into out, which is overwritten first.
void DlgJoinWords(wchar_t* out, const wchar_t* first, const wchar_t* second) {
    if (!out) return;
    std::wcscpy(out, first ? first : L"");
    std::wcscat(out, L" ");
    std::wcscat(out, second ? second : L"");
}

// Shortens the path in place, measured with the font selected in dc. A negative width counts as 0,
// because the conversion to UINT would turn it into a huge one.
int DlgCompactPath(HDC dc, wchar_t* path, int width) {
    return path ? PathCompactPathW(dc, path, UINT(width < 0 ? 0 : width)) : 0;
}

HWND DlgComboListWindow(HWND combo) {
    COMBOBOXINFO info = {};
    // GetComboBoxInfo requires the structure size to be set before the call.
    info.cbSize = sizeof info;
    return combo && GetComboBoxInfo(combo, &info) ? info.hwndList : nullptr;
}

// All items of a dialog share one tooltip window, created when the first tip is added. The item's
// control must already exist, because its handle identifies the tip.
void DlgAddTooltip(DialogRec* dialog, DlgItem* item, const wchar_t* text) {
    if (!dialog || !dialog->window || !item || !item->control || !text) return;
    if (!dialog->tooltip) {
        dialog->tooltip = CreateWindowExW(WS_EX_TOPMOST, L"tooltips_class32", L"",
                                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 10, 10, 10, 10, dialog->window,
                                          nullptr, DlgInstance, nullptr);
        if (!dialog->tooltip) return;
        SetWindowPos(dialog->tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    TOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch that
    // window's mouse messages itself, so the dialog need not relay them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog->window;
    tool.uId = reinterpret_cast<UINT_PTR>(item->control);
    tool.lpszText = const_cast<wchar_t*>(text);  // used in place: it outlives the dialog
    SendMessageW(dialog->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

int DlgToolbarAddBitmap(DlgItem* toolbar) {
    if (!toolbar || !toolbar->control || !toolbar->owner) return 0;
    COLORMAP map = {RGB(0, 0, 0), GetSysColor(COLOR_BTNFACE)};
    // For a toolbar, mouseTracked serves as the resource id of the next bitmap, so successive
    // calls load successive ids. The map replaces black pixels with the button face colour.
    HBITMAP bitmap = CreateMappedBitmap(DlgInstance, toolbar->mouseTracked, 0, &map, 1);
    ++toolbar->mouseTracked;
    TBADDBITMAP add = {nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
    SendMessageW(toolbar->control, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&add));
    return 1;
}

// A null text is copied as an empty one. The block is filled before EmptyClipboard, so a failed
// allocation leaves the previous clipboard contents in place.
int DlgCopyToClipboard(const wchar_t* text) {
    if (!text) text = L"";
    if (!OpenClipboard(nullptr)) return 0;
    const size_t length = std::wcslen(text);
    // The clipboard needs a movable block. Only the characters are copied below, and the zeroed
    // spare elements supply the terminator: 5 characters get 21 elements.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (length + 16) * sizeof(wchar_t));
    wchar_t* copy = block ? static_cast<wchar_t*>(GlobalLock(block)) : nullptr;
    if (!copy) {
        if (block) GlobalFree(block);
        CloseClipboard();
        return 0;
    }
    std::wmemcpy(copy, text, length);
    GlobalUnlock(block);
    EmptyClipboard();
    // Once this succeeds the system owns the block, so it must not be freed here.
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    return 1;
}
