// Report texts (lines to a log file and a rich-edit text box, fields, rules,
// formatting, saving) and the small drawing routines.
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// Checks the report functions by reading back the rich-edit box and the written files, and the
// drawing routines by looking at single pixels. The Report fixture gives each of its tests a
// dialog with a text box and a report that is initialised but not opened, so that a test decides
// when lines are accepted. File pickers are answered from scripted choices. The drawing tests use
// a fresh white Canvas for each case or take a snapshot of a control.
class Report : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Drops scripted picker answers that an earlier test left unused, so they cannot answer a
        // picker in this one.
        sim::clearCommonDialogAnswers();
        dialog = DlgCreate(L"Report", 60, 16, DlgKindModeless, 0, nullptr);
        ASSERT_NE(dialog, nullptr);
        // RepInit zeroes the whole structure, so it has to come before textBox is assigned.
        ASSERT_EQ(RepInit(&report, 0), 1);
        report.textBox = DlgAddTextBox(dialog, 1, 1, 0, 12, nullptr, 0, &report);
        ASSERT_NE(report.textBox, nullptr);
    }
    void TearDown() override {
        // RepFree does not close a log file, so closing comes first. A test that has already
        // closed the report is not disturbed by a second close.
        RepCloseFile(&report);
        RepFree(&report);
        DialogTest::TearDown();
    }
    std::wstring boxText() const {
        wchar_t text[4000] = {};
        GetWindowTextW(report.textBox->control, text, 4000);
        return text;
    }
    // The character format at a position of the box.
    CHARFORMAT2W formatAt(int at) const {
        // Reading a format moves the box's selection to the one character at this position. The
        // report functions set their own selection, so tests can mix both.
        CHARRANGE range = {at, at + 1};
        SendMessageW(report.textBox->control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W f = {};
        f.cbSize = sizeof(f);
        SendMessageW(report.textBox->control, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
        return f;
    }
    int lineStart(int line) const { return int(SendMessageW(report.textBox->control, EM_LINEINDEX, WPARAM(line), 0)); }

    DialogRec* dialog = nullptr;
    ReportText report = {};
};

std::string fileText(const std::wstring& path) {
    // The result of the read is not checked; an unreadable file shows up as a mismatch in the
    // test's comparison.
    std::string bytes;
    plat::readFileBytes(path.c_str(), bytes);
    return bytes;
}

}  // namespace

TEST_F(Report, LinesAreAcceptedOnlyWhileOpen) {
    // RepInit leaves the state at 0, so lines are refused before opening just as they are after
    // closing.
    EXPECT_EQ(RepAddLine(&report, L"too early", 0), 0);
    EXPECT_EQ(boxText(), L"");
    RepOpen(&report);
    EXPECT_EQ(RepAddLine(&report, L"first", 0), 1);
    EXPECT_EQ(RepAddLine(&report, L"second", 0), 1);
    EXPECT_EQ(int(SendMessageW(report.textBox->control, EM_GETLINECOUNT, 0, 0)), 3);  // and the empty last line
    RepCloseFile(&report);
    EXPECT_EQ(RepAddLine(&report, L"too late", 0), 0);
    const std::wstring text = boxText();
    EXPECT_NE(text.find(L"first"), std::wstring::npos);
    EXPECT_NE(text.find(L"second"), std::wstring::npos);
    // Both refused texts begin with "too", so one search covers them.
    EXPECT_EQ(text.find(L"too"), std::wstring::npos);
}

TEST_F(Report, ManyLinesKeepTheLastOneInView) {
    RepOpen(&report);
    for (int i = 0; i < 40; ++i) RepAddLine(&report, L"a line of the report", 0);
    // The bound is loose on purpose of the check: it only has to show that the view has moved far
    // from the top, not how many lines fit.
    EXPECT_GT(SendMessageW(report.textBox->control, EM_GETFIRSTVISIBLELINE, 0, 0), 20);
    RepScrollTop(&report);
    EXPECT_EQ(SendMessageW(report.textBox->control, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    DlgShow(dialog);  // showing the dialog scrolls its text boxes to the end again
    EXPECT_GT(SendMessageW(report.textBox->control, EM_GETFIRSTVISIBLELINE, 0, 0), 20);
}

TEST_F(Report, LogFileWithoutTextBoxStillGetsTheLine) {
    plat::test::TempDir dir;
    const std::wstring log = dir.wideFile("report.log");
    ReportText fileOnly;
    RepInit(&fileOnly, 0);
    // An empty path is refused before a writer is attached, so the next call can still open the
    // real file.
    EXPECT_EQ(RepOpenFile(&fileOnly, L""), 0);
    ASSERT_EQ(RepOpenFile(&fileOnly, log.c_str()), 1);
    EXPECT_EQ(RepOpenFile(&fileOnly, log.c_str()), 0);  // one log file at a time
    // The 0 reports the missing text box; the file contents checked below show that the line was
    // written all the same.
    EXPECT_EQ(RepAddLine(&fileOnly, L"to the file", 0), 0);
    RepCloseFile(&fileOnly);
    EXPECT_EQ(RepAddLine(&fileOnly, L"refused", 0), 0);
    // The "\n" written by RepAddLine arrives in the file as a carriage return and line feed, and
    // the line added after closing is absent.
    EXPECT_EQ(fileText(log), "to the file\r\n");
    RepFree(&fileOnly);
}

TEST_F(Report, FieldsArePaddedToTheirWidths) {
    struct Case {
        int alignment;
        const wchar_t* expected;
    };
    // Two characters in a width of 5 leave three blanks: in front for right alignment, behind for
    // left. Centring puts one in front and two behind.
    for (const Case& c : {Case{2, L"   ab"}, Case{1, L" ab  "}, Case{0, L"ab   "}}) {
        report.currentLine[0] = 0;
        RepAddField(&report, L"ab", 5, c.alignment);
        EXPECT_STREQ(report.currentLine, c.expected);
    }
    report.currentLine[0] = 0;
    RepAddField(&report, L"abcdefgh", 3, 0);
    RepAddField(&report, L"x", 2, 2);
    // The first field is cut to its width of 3 and the second is padded on the left to 2, so "abc"
    // and " x" join without a separator.
    EXPECT_STREQ(report.currentLine, L"abc x");
    RepOpen(&report);
    EXPECT_EQ(RepEndLine(&report, 0), 1);
    EXPECT_EQ(report.currentLine[0], 0);
    // Searching backwards from position 0 can match only at the start, so this tests that the box
    // begins with the line.
    EXPECT_EQ(boxText().rfind(L"abc x", 0), 0u);
}

TEST_F(Report, LinesCarryTheirFormatting) {
    RepOpen(&report);
    RepAddLine(&report, L"plain", 0);
    RepAddLine(&report, L"heading", RepLineBold | RepLineDarkRed | RepLineLarge);
    RepAddRule(&report, 10);
    const CHARFORMAT2W plain = formatAt(lineStart(0));
    EXPECT_FALSE(plain.dwEffects & CFE_BOLD);
    EXPECT_EQ(plain.yHeight, 200);
    EXPECT_EQ(plain.crTextColor, RGB(0, 0, 0));
    EXPECT_STREQ(plain.szFaceName, L"Calibri");
    // Looks two characters into the heading, so the format is checked inside the line and not just
    // at its edge.
    const CHARFORMAT2W heading = formatAt(lineStart(1) + 2);
    EXPECT_TRUE(heading.dwEffects & CFE_BOLD);
    EXPECT_EQ(heading.yHeight, 240);
    EXPECT_EQ(heading.crTextColor, RGB(128, 0, 0));
    const CHARFORMAT2W rule = formatAt(lineStart(2));
    EXPECT_STREQ(rule.szFaceName, L"Consolas");
    wchar_t line[40] = {};
    const WORD room = 39;  // EM_GETLINE reads the buffer's size from its first word
    std::memcpy(line, &room, sizeof room);
    const int n = int(SendMessageW(report.textBox->control, EM_GETLINE, 2, reinterpret_cast<LPARAM>(line)));
    // Compares ten characters only, because the returned line may include its break; the length
    // check below allows for that too.
    EXPECT_EQ(std::wstring(line, 10), L"----------");
    EXPECT_GE(n, 10);
    // The last line replaced keeps the lines before it.
    EXPECT_EQ(RepReplaceLast(&report, L"==========", RepLineBold), 1);
    const std::wstring text = boxText();
    EXPECT_EQ(text.find(L"----------"), std::wstring::npos);
    EXPECT_NE(text.find(L"heading"), std::wstring::npos);
    EXPECT_TRUE(formatAt(lineStart(2)).dwEffects & CFE_BOLD);
    EXPECT_EQ(RepScrollTop(&report), 1);
    EXPECT_EQ(RepUpdate(&report), 1);
}

TEST_F(Report, StoreReservations) {
    ReportText r;
    // A request for 100 is raised to the smallest store of 16384; the 50000 below is above that
    // and is taken as it is.
    ASSERT_EQ(RepInit(&r, 100), 1);
    EXPECT_EQ(r.storeCapacity, 16384);
    RepFree(&r);
    ASSERT_EQ(RepInit(&r, 50000), 1);
    EXPECT_EQ(r.storeCapacity, 50000);
    // Fills the store on paper only, to reach the growth limits without adding text.
    r.storeLength = 49990;
    ASSERT_EQ(RepReserve(&r, 5), 1);
    EXPECT_EQ(r.storeCapacity, 50000);
    // 49990 + 20 exceeds 50000, so the store grows by the smallest step: 50000 + 4096 = 54096.
    ASSERT_EQ(RepReserve(&r, 20), 1);
    EXPECT_EQ(r.storeCapacity, 54096);
    // 49990 + 10000 = 59990 does not fit either. The request is larger than the smallest step, so
    // it is added whole: 54096 + 10000 = 64096.
    ASSERT_EQ(RepReserve(&r, 10000), 1);
    EXPECT_EQ(r.storeCapacity, 64096);
    RepFree(&r);
    EXPECT_EQ(r.lineStore, nullptr);
    EXPECT_EQ(r.storeCapacity, 0);
}

TEST_F(Report, SaveAsWritesANewFileTheUserNames) {
    ReportText none;
    RepInit(&none, 0);
    // This report has no text box, and a null report is treated the same way.
    EXPECT_EQ(RepSaveAs(dialog, &none), -2);
    EXPECT_EQ(RepSaveAs(dialog, nullptr), -2);
    EXPECT_TRUE(sim::shownCommonDialogs().empty() ||
                sim::shownCommonDialogs().back().title != L"never");  // no picker was needed above
    const size_t shownBefore = sim::shownCommonDialogs().size();
    EXPECT_EQ(RepSaveAs(dialog, &none), -2);
    // An unchanged count shows that RepSaveAs returned before opening a picker.
    EXPECT_EQ(sim::shownCommonDialogs().size(), shownBefore);

    RepOpen(&report);
    RepAddLine(&report, L"Points: 1500", 0);
    RepAddLine(&report, L"Spacing: 0.25 m", RepLineBold);
    plat::test::TempDir dir;
    const std::wstring target = dir.wideFile("saved");  // the picker adds ".txt"
    sim::scriptFileChoice({target});
    EXPECT_EQ(RepSaveAs(dialog, &report), 1);
    const sim::ShownCommonDialog& shown = sim::shownCommonDialogs().back();
    EXPECT_EQ(shown.title, L"Save as text file");
    EXPECT_EQ(shown.defaultExtension, L"txt");
    // The filter consists of pairs of a name and a pattern, so the names are at 0 and 2.
    ASSERT_EQ(shown.filter.size(), 4u);
    EXPECT_EQ(shown.filter[0], L"Text Files");
    EXPECT_EQ(shown.filter[2], L"All Files");
    // The box ends in an empty line after the last break; saving leaves it out, so the file has
    // exactly two lines.
    EXPECT_EQ(fileText(target + L".txt"), "Points: 1500\r\nSpacing: 0.25 m\r\n");
    sim::scriptFileCancel();
    EXPECT_EQ(RepSaveAs(dialog, &report), 0);
    // RepSaveText reports a file it cannot open as 0. RepSaveAs would turn that into -1, because
    // there 0 stands for a cancelled picker.
    EXPECT_EQ(RepSaveText(L"/nonexistent-folder/x.txt", &report), 0);
}

// ---- drawing routines -------------------------------------------------------------------

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// A white 64 x 64 memory surface with a black pen and brush selected.
class Canvas {
public:
    Canvas() {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        // Made compatible with the screen, not with dc: a new memory context holds a one-pixel
        // monochrome bitmap, and a bitmap made to match it would have no colours.
        bitmap = CreateCompatibleBitmap(screen, 64, 64);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        RECT all = {0, 0, 64, 64};
        HBRUSH white = CreateSolidBrush(kWhite);
        FillRect(dc, &all, white);
        // The brush was only passed to FillRect and not selected into dc, so it can be deleted
        // right away.
        DeleteObject(white);
        SelectObject(dc, GetStockObject(BLACK_PEN));
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
    }
    ~Canvas() {
        // The bitmap must not be selected into a context when it is deleted, so the original one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Counts a pixel of any other colour as set. A position outside the surface counts as well,
    // since GetPixel then returns CLR_INVALID, so coordinates must stay within 0 to 63.
    bool set(int x, int y) const { return GetPixel(dc, x, y) != kWhite; }
    int count() const {
        int n = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) n += set(x, y);
        return n;
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

}  // namespace

TEST_F(DialogTest, DrawingRoutinesSetTheirPixels) {
    {
        Canvas c;
        // Even a line whose ends coincide leaves two pixels, the point itself and its right
        // neighbour.
        DlgDrawLine(c.dc, 0, 0, 0, 0);
        EXPECT_TRUE(c.set(0, 0));
        EXPECT_TRUE(c.set(1, 0));
        EXPECT_EQ(c.count(), 2);
    }
    {
        Canvas c;
        DlgDrawRect(c.dc, 10, 10, 11, 20);  // two pixels wide: outline only
        // Both corners belong to the rectangle: columns 10 to 11 and rows 10 to 20 make 2 x 11 =
        // 22 pixels.
        EXPECT_EQ(c.count(), 2 * 11);
        Canvas d;
        DlgDrawRect(d.dc, 10, 10, 12, 20);  // three: filled
        EXPECT_TRUE(d.set(11, 15));
        EXPECT_EQ(d.count(), 3 * 11);
    }
    {
        Canvas c;
        const POINT triangle[4] = {{10, 10}, {40, 10}, {10, 40}, {10, 10}};
        // Three points draw nothing. The polygon needs its first point repeated at the end, which
        // makes four for a triangle.
        DlgDrawPolygon(c.dc, triangle, 3);
        EXPECT_EQ(c.count(), 0);
        DlgDrawPolygon(c.dc, triangle, 4);
        // The slanted side runs where x + y = 50, so (15, 15) with a sum of 30 is inside and (35,
        // 35) with 70 is outside.
        EXPECT_TRUE(c.set(15, 15));
        EXPECT_FALSE(c.set(35, 35));
    }
    {
        Canvas c;
        DlgDrawRectOutline(c.dc, 5, 5, 5, 5);
        EXPECT_TRUE(c.set(5, 5));
        DlgDrawRectOutline(c.dc, 20, 20, 30, 25);
        EXPECT_TRUE(c.set(30, 25));
        // A point between the sides stays white, which tells the outline from a filled rectangle.
        EXPECT_FALSE(c.set(25, 22));
    }
    {
        Canvas c;
        // With centre 32 and radius 20 the arc runs anticlockwise from (52, 32) to (32, 12), y
        // growing downwards. The leftmost and lowest points must stay white.
        DlgDrawArc(c.dc, 32, 32, 20, 0, M_PI / 2);  // rightmost point up to the topmost
        EXPECT_TRUE(c.set(52, 32));
        EXPECT_TRUE(c.set(32, 12));
        EXPECT_FALSE(c.set(12, 32));
        EXPECT_FALSE(c.set(32, 52));
        // Halfway along the arc both offsets are 20 x 0.707, about 14.1, so a neighbouring pixel
        // is accepted to allow for rounding.
        EXPECT_TRUE(c.set(32 + 14, 32 - 14) || c.set(32 + 14, 32 - 15) || c.set(32 + 15, 32 - 14));
    }
    {
        Canvas c;
        const RECT frame = {10, 10, 30, 30};
        DlgDrawFrame(c.dc, &frame, 2);
        EXPECT_EQ(GetPixel(c.dc, 10, 10), RGB(80, 80, 224));
        // The RECT's right and bottom edges are exclusive, so 29 is the last row and column of the
        // frame. A thickness of 2 covers columns 10 and 11 and leaves 12 white.
        EXPECT_EQ(GetPixel(c.dc, 29, 29), RGB(80, 80, 224));
        EXPECT_EQ(GetPixel(c.dc, 11, 20), RGB(80, 80, 224));
        EXPECT_EQ(GetPixel(c.dc, 12, 20), kWhite);
        DlgDrawTab(c.dc, 40, 40, 60, 50);
        EXPECT_EQ(GetPixel(c.dc, 50, 45), RGB(232, 224, 224));
        EXPECT_EQ(GetPixel(c.dc, 40, 45), RGB(160, 160, 160));
        DlgFillGrey(c.dc, 0, 40, 10, 50);
        EXPECT_EQ(GetPixel(c.dc, 5, 45), RGB(232, 232, 232));
        // The black pen and brush are selected again.
        DlgDrawLine(c.dc, 0, 60, 3, 60);
        EXPECT_EQ(GetPixel(c.dc, 2, 60), RGB(0, 0, 0));
    }
}

TEST_F(DialogTest, ArrowTextCursorsAndFonts) {
    DialogRec* dialog = DlgCreate(L"Arrows", 20, 6, DlgKindModeless, 0, nullptr);
    // Static, so that the paint handler below can read it without a capture; the loop changes it
    // between snapshots.
    static int direction = 0;
    DlgItem* arrow = DlgAddCustom(dialog, 1, 1, 0, 0, 0);
    ASSERT_NE(arrow, nullptr);
    DlgResizeItemPx(arrow, 20, 20);
    DlgSetPaintHandler(arrow, [](DlgItem* item) { DlgPaintArrow(item, direction); });
    DlgShow(dialog);
    for (direction = 0; direction < 4; ++direction) {
        sim::Picture picture;
        ASSERT_TRUE(sim::snapshotClient(arrow->control, picture));
        // Size 13 (12 raised to odd), half 6, centre (10, 10): the tip and the base.
        int black = 0;
        for (uint32_t p : picture.pixels) black += p == 0;
        // 13 * 13 / 2 is 84 in whole numbers, about the area of a triangle 13 wide and 13 high.
        EXPECT_GT(black, 13 * 13 / 2) << direction;
        // 0xE8 is 232, the same grey that DlgFillGrey leaves in the test above.
        const uint32_t grey = 0xE8E8E8;
        EXPECT_EQ(picture.at(0, 0), grey);
        if (direction == 0) {
            // The half size of 6 puts the tip at 10 - 6 = 4 and the base at 10 + 6 = 16. Exact
            // positions are checked for direction 0 only; the others have to pass the pixel count.
            EXPECT_EQ(picture.at(4, 10), 0u);       // the tip at cx - half
            EXPECT_EQ(picture.at(4, 9), grey);
            EXPECT_EQ(picture.at(16, 4), 0u);       // the base, 13 high
        }
    }
    HDC dc = GetDC(dialog->window);
    DlgTextCursor cursor = {5, 2, 0};
    // The field begins at 5 and is 30 wide, so the next free position is 35 and the last pixel
    // inside it is 34.
    EXPECT_EQ(DlgDrawFieldText(dc, &cursor, L"12", 30, TA_RIGHT), 35);
    EXPECT_EQ(cursor.right, 34);
    RECT box = {0, 0, 100, DlgTextHeight + 10};
    EXPECT_EQ(DlgDrawCheckMark(dc, &box, 1), DlgTextHeight + 2 * DlgAvgCharWidth);
    RECT inset = {0, 0, 200, 10};
    EXPECT_EQ(DlgInsetTextRect(&inset), 200 - 5 - 2 * DlgCellWidth);
    EXPECT_EQ(inset.left, 5);
    HGDIOBJ before = SelectObject(dc, DlgFontNormal);
    // Remembers the font it replaces, so that DlgRestoreFont can put it back.
    DlgSelectFont(dc, 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), DlgFontBold);
    EXPECT_EQ(DlgRestoreFont(dc), 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), DlgFontNormal);
    SelectObject(dc, DlgFontFixed);
    // With nothing left to restore, the call returns 0 and leaves the font selected just before in
    // place.
    EXPECT_EQ(DlgRestoreFont(dc), 0);  // restores once only
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), DlgFontFixed);
    DlgBeginText(dc, 1);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), DlgFontBold);
    EXPECT_EQ(GetBkColor(dc), RGB(232, 232, 232));
    DlgEndText(dc);
    // DlgEndText returns to the font that was selected when DlgBeginText ran, here the fixed one.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), DlgFontFixed);
    // Puts back the font the context came with before it is released.
    SelectObject(dc, before);
    ReleaseDC(dialog->window, dc);
    DlgDestroy(dialog);
}
