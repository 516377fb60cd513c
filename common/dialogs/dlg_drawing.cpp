// Small drawing routines shared by owner-drawn controls and paint handlers: lines
// that include their end pixel, rectangles, polygons, circles and arcs, grey
// surfaces, tabs, frames, arrow buttons, field texts and font selection.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "geometry/numeric.h"

namespace {

constexpr COLORREF kGrey = RGB(232, 232, 232);
constexpr COLORREF kTabFace = RGB(232, 224, 224);
constexpr COLORREF kTabEdge = RGB(160, 160, 160);
constexpr COLORREF kFrame = RGB(80, 80, 224);

// Holds the font that was selected before DlgBeginText; null means no text drawing is open. There
// is one slot, so a second DlgBeginText before DlgEndText would overwrite the first saved font.
HGDIOBJ savedTextFont = nullptr;    // DlgBeginText / DlgEndText
HGDIOBJ savedSelectFont = nullptr;  // DlgSelectFont / DlgRestoreFont

// A pen (and a brush) selected for one drawing; the previous ones come back and
// the new ones are deleted when it ends.
class DrawingTools {
public:
    DrawingTools(HDC dc, COLORREF pen) : dc_(dc), pen_(CreatePen(PS_SOLID, 1, pen)) { oldPen_ = SelectObject(dc_, pen_); }
    // The pen constructor runs first and leaves brush_ null, which is how the destructor tells a
    // pen-only object from one that also has a brush to put back.
    DrawingTools(HDC dc, COLORREF pen, COLORREF brush) : DrawingTools(dc, pen) {
        brush_ = CreateSolidBrush(brush);
        oldBrush_ = SelectObject(dc_, brush_);
    }
    // The old objects go back into the DC before the new ones are deleted, because GDI does not
    // free a pen or brush that is still selected.
    ~DrawingTools() {
        SelectObject(dc_, oldPen_);
        DeleteObject(pen_);
        if (brush_) {
            SelectObject(dc_, oldBrush_);
            DeleteObject(brush_);
        }
    }
    // A copy would select and delete the same pen twice, so copying is ruled out.
    DrawingTools(const DrawingTools&) = delete;
    DrawingTools& operator=(const DrawingTools&) = delete;

private:
    HDC dc_;
    HPEN pen_;
    HBRUSH brush_ = nullptr;
    HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr;
};

}  // namespace

void DlgDrawLine(HDC dc, int x1, int y1, int x2, int y2) {
    // A line leaves out its last pixel: the short stroke after it sets the end
    // pixel and the one right of it, so even a line of no length shows.
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
    // For a line from (2,4) to (6,4) the first stroke paints x 2 to 5 and this one paints 6 and 7.
    LineTo(dc, x2 + 2, y2);
}

void DlgDrawPolyline(HDC dc, const POINT* points, int count) {
    if (!points || count <= 0) return;
    MoveToEx(dc, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < count; ++i) LineTo(dc, points[i].x, points[i].y);
    // LineTo leaves out its end point, so one step to the right paints the last point; with a
    // count of 1 this is the only stroke and sets a single pixel.
    LineTo(dc, points[count - 1].x + 1, points[count - 1].y);
}

// Polygon joins the last corner to the first by itself, so the final point of the array is left
// off; callers end the array with the first point repeated. Four entries are therefore the least
// that give a triangle.
void DlgDrawPolygon(HDC dc, const POINT* points, int count) {
    if (!points || count < 4) return;
    Polygon(dc, points, count - 1);
}

void DlgDrawRectOutline(HDC dc, int x1, int y1, int x2, int y2) {
    // A closed path of no length would paint nothing, so a single point goes through DlgDrawLine.
    if (x1 == x2 && y1 == y2) {
        DlgDrawLine(dc, x1, y1, x1, y1);
        return;
    }
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y1);
    LineTo(dc, x2, y2);
    LineTo(dc, x1, y2);
    LineTo(dc, x1, y1);
}

// All four edges are inclusive, while Rectangle leaves out its right and bottom, hence the + 1.
// Only a shape at least 3 pixels each way has an inside to fill: 10 to 12 uses Rectangle and the
// current brush, 10 to 11 gets just the outline.
void DlgDrawRect(HDC dc, int left, int top, int right, int bottom) {
    if (std::abs(right - left) + 1 > 2 && std::abs(bottom - top) + 1 > 2)
        Rectangle(dc, left, top, right + 1, bottom + 1);
    else
        DlgDrawRectOutline(dc, left, top, right, bottom);
}

void DlgDrawCircle(HDC dc, int x, int y, int radius) { Ellipse(dc, x - radius, y - radius, x + radius, y + radius); }

void DlgDrawArc(HDC dc, int x, int y, int radius, double start, double sweep) {
    // Screen y grows downwards: an anticlockwise angle on the screen subtracts sin.
    const int steps = std::max(2, int(std::ceil(std::fabs(sweep) * std::max(radius, 1))));
    std::vector<POINT> points;
    points.reserve(size_t(steps) + 1);
    for (int i = 0; i <= steps; ++i) {
        // Each angle is worked out from the start rather than added up, so rounding errors do not
        // build up along the arc.
        const double a = start + sweep * i / steps;
        points.push_back({RoundInt(x + radius * std::cos(a)), RoundInt(y - radius * std::sin(a))});
    }
    Polyline(dc, points.data(), int(points.size()));
    MoveToEx(dc, points.back().x, points.back().y, nullptr);  // the end pixel too
    LineTo(dc, points.back().x + 1, points.back().y);
}

void DlgFillGrey(HDC dc, int left, int top, int right, int bottom) {
    DrawingTools tools(dc, kGrey, kGrey);
    Rectangle(dc, left, top, right, bottom);
}

void DlgDrawTab(HDC dc, int left, int top, int right, int bottom) {
    {
        // The inner block puts the first pen and brush back before the edge pen is selected; the
        // edge must come second or the face would cover it.
        DrawingTools tools(dc, kTabFace, kTabFace);
        Rectangle(dc, left, top, right, bottom);
    }
    DrawingTools pen(dc, kTabEdge);
    // The path goes up the left side, along the top and down the right side, leaving the bottom
    // open.
    MoveToEx(dc, left, bottom - 1, nullptr);
    LineTo(dc, left, top);
    LineTo(dc, right - 1, top);
    LineTo(dc, right - 1, bottom);
}

void DlgDrawFrame(HDC dc, const RECT* rect, int thickness) {
    if (!rect) return;
    DrawingTools pen(dc, kFrame);
    // The rectangle excludes its right and bottom edges, as client rectangles do, hence the - 1.
    // For 0,0,100,50 and thickness 2 the outlines run 0,0 to 99,49 and 1,1 to 98,48.
    for (int i = 0; i < thickness; ++i) DlgDrawRectOutline(dc, rect->left + i, rect->top + i, rect->right - 1 - i, rect->bottom - 1 - i);
}

void DlgPaintArrow(void* record, int direction) {
    // The record is read through its first field, so it must begin with the window handle.
    HWND window = record ? *static_cast<HWND*>(record) : nullptr;
    if (!window) return;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return;
    const RECT r = ps.rcPaint;
    HBRUSH grey = CreateSolidBrush(kGrey);
    FillRect(dc, &r, grey);
    DeleteObject(grey);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    int size = (r.right - r.left) * 3 / 5;
    // An odd size gives the arrow a middle line: 30 pixels wide gives 18, made 19, with half 9.
    if (size % 2 == 0) ++size;
    const int half = size / 2;
    {
        DrawingTools pen(dc, RGB(0, 0, 0));
        // Stroke i reaches i pixels to both sides of the centre, so the tip lies where i is 0: 0
        // points left, 1 right, 2 up and other values down.
        for (int i = 0; i < size; ++i) {
            switch (direction) {
            case 0: DlgDrawLine(dc, cx - half + i, cy - i, cx - half + i, cy + i); break;
            case 1: DlgDrawLine(dc, cx + half - i, cy - i, cx + half - i, cy + i); break;
            case 2: DlgDrawLine(dc, cx - i, cy - half + i, cx + i, cy - half + i); break;
            default: DlgDrawLine(dc, cx - i, cy + half - i, cx + i, cy + half - i); break;
            }
        }
    }
    EndPaint(window, &ps);
}

int DlgDrawFieldText(HDC dc, DlgTextCursor* cursor, const wchar_t* text, int width, UINT alignment) {
    if (!cursor) return 0;
    SetTextAlign(dc, alignment);
    cursor->right = cursor->x + width - 1;
    // TA_CENTER contains the TA_RIGHT bit, so the alignment is masked with TA_CENTER and compared
    // whole; testing the bit alone would take centred text for right-aligned.
    const bool right = (alignment & TA_CENTER) == TA_RIGHT;
    if (text) TextOutW(dc, right ? cursor->right : cursor->x, cursor->y, text, int(std::wcslen(text)));
    // The cursor moves on by exactly the width even for null text, so the next field keeps its
    // column.
    cursor->x = cursor->right + 1;
    return cursor->x;
}

int DlgDrawCheckMark(HDC dc, RECT* cursor, int crossed) {
    if (!cursor) return 0;
    const int side = DlgTextHeight;
    const int left = cursor->left + DlgAvgCharWidth;
    const int top = cursor->top + (cursor->bottom - cursor->top - side) / 2;
    DlgDrawRectOutline(dc, left, top, left + side, top + side);
    if (crossed) {
        DlgDrawLine(dc, left, top, left + side, top + side);
        DlgDrawLine(dc, left, top + side, left + side, top);
    }
    // One character width is left on each side of the box: with left 10, text height 16 and
    // character width 7, the box starts at 17 and the cursor ends at 40.
    cursor->left += side + 2 * DlgAvgCharWidth;
    return cursor->left;
}

int DlgInsetTextRect(RECT* rect) {
    if (!rect) return 0;
    rect->left += 5;
    rect->right -= 5 + 2 * DlgCellWidth;
    return rect->right;
}

// Only the font is saved; the text and background colours set here stay in the DC after
// DlgEndText.
void DlgBeginText(HDC dc, int bold) {
    savedTextFont = SelectObject(dc, bold ? DlgFontBold : DlgFontNormal);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkColor(dc, kGrey);
}

void DlgEndText(HDC dc) {
    if (!savedTextFont) return;
    SelectObject(dc, savedTextFont);
    savedTextFont = nullptr;
}

// Kind 1 is bold, 2 fixed pitch and other values normal. The saved font has a slot of its own, so
// this pair can be used between DlgBeginText and DlgEndText.
HGDIOBJ DlgSelectFont(HDC dc, int kind) {
    HFONT font = kind == 1 ? DlgFontBold : kind == 2 ? DlgFontFixed : DlgFontNormal;
    savedSelectFont = SelectObject(dc, font);
    return savedSelectFont;
}

// Returns 1 when a font was put back and 0 when none was saved, so a second call does nothing.
int DlgRestoreFont(HDC dc) {
    if (!savedSelectFont) return 0;
    SelectObject(dc, savedSelectFont);
    savedSelectFont = nullptr;
    return 1;
}
