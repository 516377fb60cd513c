// One small dialog for every kind of control, each photographed into the build
// folder's test-output/controls for a person to look at; each picture must show
// something drawn where its control lies.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/dialogs/dlg_testutil.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// Climbs from the current folder until it meets the one holding CMakeCache.txt, so the pictures
// land in the build folder wherever below it the test is started. The root itself is not looked
// at; it ends the climb, since its parent is itself. Without a match the current folder is used.
std::filesystem::path galleryFolder() {
    std::filesystem::path here = std::filesystem::current_path();
    for (std::filesystem::path p = here; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (std::filesystem::exists(p / "CMakeCache.txt")) return p / "test-output" / "controls";
    return here / "test-output" / "controls";
}

// Both rectangles are in screen coordinates, so subtracting the dialog's corner gives a position
// counted from the outer window frame, title bar included, which is where the snapshots are
// measured from.
RECT inPicture(HWND dialog, HWND child) {
    RECT frame = {}, r = {};
    GetWindowRect(dialog, &frame);
    GetWindowRect(child, &r);
    return {r.left - frame.left, r.top - frame.top, r.right - frame.left, r.bottom - frame.top};
}

void paintRow(HDC dc, RECT* row, int index) {
    wchar_t text[40];
    swprintf(text, 40, L"Row %d of the list", index);
    TextOutW(dc, row->left + 4, row->top, text, int(wcslen(text)));
}

void paintCustom(DlgItem* item) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(item->control, &ps);
    RECT r;
    GetClientRect(item->control, &r);
    // The grey ground goes first because the later shapes are drawn over it.
    DlgFillGrey(dc, r.left, r.top, r.right, r.bottom);
    DlgDrawFrame(dc, &r, 2);
    // The frame routine has put the earlier pen back by now, so the circle needs a pen of its own.
    // A stock pen does not have to be deleted.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DlgDrawCircle(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2, 12);
    DlgDrawTab(dc, 6, 6, 46, 20);
    EndPaint(item->control, &ps);
}

int64_t nothing(DialogRec*) { return 0; }

// A square bitmap of one colour.
std::vector<uint32_t> plainBitmap(int side, uint32_t colour) { return std::vector<uint32_t>(size_t(side) * side, colour); }

// Pixels of the rectangle close to a colour (each channel within 40).
int countNear(const sim::Picture& picture, const RECT& r, uint32_t colour) {
    // Channels are returned as int so that their differences can be negative before abs is taken.
    const auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    int count = 0;
    // The rectangle is clipped to the picture, so no pixel outside it is read; a rectangle that
    // lies wholly outside counts 0.
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, picture.height); ++y)
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, picture.width); ++x) {
            const uint32_t c = picture.at(x, y);
            bool near = true;
            for (int shift : {0, 8, 16}) near = near && std::abs(channel(c, shift) - channel(colour, shift)) <= 40;
            count += near;
        }
    return count;
}

// The report lines of the gallery's text box, with their formats or all plain.
void addReportLines(ReportText* report, bool formatted) {
    RepAddLine(report, L"Report", formatted ? RepLineBold | RepLineLarge : 0);
    RepAddLine(report, L"Points loaded: 1500", 0);
    RepAddLine(report, L"Warning: 3 files skipped", formatted ? RepLineDarkRed : 0);
}

// The variables the controls are bound to. Their addresses are handed to the controls, so the
// object has to outlive each dialog; the test keeps one for its whole run.
struct Values {
    wchar_t name[40] = L"harbour";
    int32_t count = 1500;
    // Above 2147483647, so it would show as negative if the field treated it as signed.
    uint32_t unsignedCount = 4000000000u;
    // This is 2 to the power 33, which does not fit into 32 bits.
    int64_t big = 8589934592;
    double spacing = 0.25;
    int32_t check = 1;
    int32_t mode = 2;
    int32_t level = 6;
    int64_t row = 3;
    uint8_t colour[3] = {30, 144, 255};
    ReportText report = {};
};

}  // namespace

TEST_F(DialogTest, OneDialogOfEveryControlKindIsPhotographed) {
    Values v;
    std::vector<uint32_t> swatch(48 * 32);
    // Draws a chequerboard of 8-pixel squares: at (0,0) the sum is 0 and gives 0xF0C040, at (8,0)
    // it is 1 and gives 0x2060C0, at (8,8) it is 2 and gives the first colour again.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) swatch[size_t(y) * 48 + x] = (x / 8 + y / 8) % 2 ? 0x2060C0 : 0xF0C040;
    // Number 501 is the one the bitmap entry below asks for as "#501", the Win32 way to write a
    // numeric resource as text. The resources are added before the loop creates the controls that
    // use them.
    sim::addBitmapResource(GetModuleHandleW(nullptr), 501, 48, 32, swatch);
    // The toolbar's two button images, each of its own colour.
    constexpr uint32_t kDisplayModeColour = 0x00B000, kZoomInColour = 0xB000B0;
    sim::addBitmapResource(GetModuleHandleW(nullptr), L"DISPLAY_MODE", 16, 16, plainBitmap(16, kDisplayModeColour));
    sim::addBitmapResource(GetModuleHandleW(nullptr), L"ZOOM_IN", 16, 16, plainBitmap(16, kZoomInColour));

    // One entry of the gallery: the file name of its picture, a function that puts the control
    // into a fresh dialog and returns its item, and an optional extra check.
    struct Kind {
        const char* file;
        std::function<DlgItem*(DialogRec*)> add;
        // What the picture of the control must show besides something drawn.
        std::function<void(const sim::Picture&, const RECT&)> check = nullptr;
    };
    // Many of these functions capture the local variables by reference, so the list is only usable
    // inside this test.
    const std::vector<Kind> kinds = {
        {"text", [](DialogRec* d) { return DlgAddText(d, 1, 1, 0, L"A static text, bold", 4, 15, 10); }},
        {"frame", [](DialogRec* d) { return DlgAddFrame(d, 1, 1.5, 0); }},
        {"rect", [](DialogRec* d) { return DlgAddRect(d, 15, 0.2, 0); }},
        {"check", [&](DialogRec* d) { return DlgAddCheck(d, 2, 1, 20, &v.check, 0, L"Keep the source files"); }},
        {"button", [](DialogRec* d) { return DlgAddButton(d, 8, 1, 14, 0, DlgResultOk, L"Export", L"Export now", 0); }},
        {"colour", [&](DialogRec* d) { return DlgAddColor(d, 12, 1, 8, v.colour, 0, L"Colour:"); }},
        {"string", [&](DialogRec* d) { return DlgAddStringField(d, 12, 1, 16, v.name, 39, 0, L"Project:", nullptr); }},
        {"int", [&](DialogRec* d) { return DlgAddIntField(d, 12, 1, 10, &v.count, nullptr, nullptr, 0, L"Points:", L"k"); }},
        {"uint", [&](DialogRec* d) {
             return DlgAddUIntField(d, 12, 1, 14, &v.unsignedCount, nullptr, nullptr, 0, L"Bytes:", nullptr);
         }},
        {"int64", [&](DialogRec* d) { return DlgAddInt64Field(d, 12, 1, 14, &v.big, nullptr, nullptr, 0, L"Offset:", nullptr); }},
        {"double", [&](DialogRec* d) {
             return DlgAddDoubleField(d, 12, 1, 10, &v.spacing, 3, nullptr, nullptr, 0, L"Spacing:", L"m");
         }},
        {"display", [&](DialogRec* d) {
             return DlgAddDoubleField(d, 12, 1, 10, &v.spacing, 2, nullptr, nullptr, DlgItemFlagDisplay, L"Shown:", L"m");
         }},
        {"combo", [&](DialogRec* d) {
             // v.mode is 2, the number given to the Elevation entry. The entries are all added
             // before the one refresh.
             DlgItem* c = DlgAddCombo(d, 12, 1, 14, &v.mode, 0, L"Colour by:");
             DlgComboAddItem(c, 1, L"Intensity");
             DlgComboAddItem(c, 2, L"Elevation");
             DlgComboAddSeparator(c, 0);
             DlgComboAddItem(c, 3, L"Class");
             DlgComboRefresh(c);
             return c;
         }},
        {"list", [&](DialogRec* d) { return DlgAddList(d, 1, 0.5, 24, 5, &v.row, 12, 0, paintRow); }},
        {"trackbar", [&](DialogRec* d) { return DlgAddTrackbar(d, 1, 1, 24, &v.level, 0, 10, 2, 0); }},
        {"separator", [](DialogRec* d) { return DlgAddSeparator(d, 1, 0.5, 24, 2, 13); }},
        {"custom", [](DialogRec* d) {
             DlgItem* c = DlgAddCustom(d, 1, 0.3, 24, 3, 0);
             // Set while the dialog is still hidden, so its first painting already goes through
             // paintCustom.
             DlgSetPaintHandler(c, paintCustom);
             return c;
         }},
        {"textbox", [&](DialogRec* d) {
             RepInit(&v.report, 0);
             RepOpen(&v.report);
             // The report is tied to its text box before the lines go in. The plain copy in the
             // check keeps the same order, so the two differ in their line formats alone.
             v.report.textBox = DlgAddTextBox(d, 1, 0.3, 0, 5, nullptr, 0, &v.report);
             addReportLines(&v.report, true);
             RepAddRule(&v.report, 20);
             return v.report.textBox;
         },
         [](const sim::Picture& picture, const RECT& where) {
             // The warning is dark red, and the bold, larger heading is drawn
             // differently from the same lines all plain.
             EXPECT_GT(countNear(picture, where, 0x800000), 10);
             ReportText plain = {};
             RepInit(&plain, 0);
             RepOpen(&plain);
             // Same size, control position and lines as the first dialog, so one rectangle fits
             // both pictures and a differing pixel points to the formats.
             DialogRec* other = DlgCreate(L"Control", 30, 6, DlgKindModeless, 0, nullptr);
             ASSERT_NE(other, nullptr);
             plain.textBox = DlgAddTextBox(other, 1, 0.3, 0, 5, nullptr, 0, &plain);
             addReportLines(&plain, false);
             RepAddRule(&plain, 20);
             DlgShow(other);
             sim::pumpMessages();
             sim::Picture plainPicture;
             ASSERT_TRUE(sim::snapshot(other->window, plainPicture));
             int differing = 0;
             // Only the top quarter of the box is compared, the part where the heading stands; the
             // warning's colour further down is tested separately above.
             const int bandBottom = where.top + (where.bottom - where.top) / 4;
             for (int y = where.top; y < bandBottom; ++y)
                 for (int x = where.left; x < where.right; ++x) differing += picture.at(x, y) != plainPicture.at(x, y);
             EXPECT_GT(differing, 20);
             // The link to the control is cleared first, so the report is freed without its text
             // box, which goes with the dialog destroyed after it.
             plain.textBox = nullptr;
             RepFree(&plain);
             DlgDestroy(other);
         }},
        {"bitmap", [](DialogRec* d) { return DlgAddBitmap(d, 1, 0.3, 0, 0, L"#501", 0, 10); }},
        {"toolbar", [](DialogRec* d) { return DlgAddToolbar(d, 0, 0); },
         [&](const sim::Picture& picture, const RECT& where) {
             // Both buttons show their images: an empty strip has neither colour.
             EXPECT_GT(countNear(picture, where, kDisplayModeColour), 50);
             EXPECT_GT(countNear(picture, where, kZoomInColour), 50);
         }},
        {"multiline", [](DialogRec* d) {
             return DlgAddMultiLineEdit(d, 1, 0.3, 24, 3, L"A read-only text\r\nof two lines");
         }},
        {"button_radio", [](DialogRec* d) { return DlgAddButton(d, 2, 1, 12, 0, nothing, L"Mode A", nullptr, 0x30); }},
    };
    const std::filesystem::path folder = galleryFolder();
    std::error_code ec;
    // This form reports a failure through ec instead of throwing.
    std::filesystem::create_directories(folder, ec);
    // Each kind gets a dialog of its own, destroyed before the next one is made, so a picture
    // shows one control and nothing left over from another.
    for (const Kind& kind : kinds) {
        // Adds the kind's name to each failure message inside the loop, as the same checks run for
        // all kinds.
        SCOPED_TRACE(kind.file);
        DialogRec* dialog = DlgCreate(L"Control", 30, 6, DlgKindModeless, 0, nullptr);
        ASSERT_NE(dialog, nullptr);
        DlgItem* item = kind.add(dialog);
        // An assertion that ends the test, because the item is dereferenced below; the EXPECT
        // checks let the remaining kinds still be photographed.
        ASSERT_NE(item, nullptr);
        DlgShow(dialog);
        // Painting happens while messages are handled, so the snapshot has to wait until they have
        // been pumped.
        sim::pumpMessages();
        std::string error;
        const std::string png = (folder / (std::string(kind.file) + ".png")).string();
        EXPECT_TRUE(sim::saveSnapshotPng(dialog->window, png, &error)) << error;
        sim::Picture picture;
        ASSERT_TRUE(sim::snapshot(dialog->window, picture));
        const RECT where = inPicture(dialog->window, item->control);
        // 0xE8E8E8 is 232 in each channel, the dialog grey, so this counts the pixels that stand
        // out from an empty dialog.
        EXPECT_GT(sim::countPixelsNot(picture, where, 0xE8E8E8), 10);
        if (kind.check) kind.check(picture, where);
        // Comparing with a std::string compares the characters, not the two pointers. Only this
        // entry has opened v.report, so only here is it freed, again with its control link cleared
        // first.
        if (kind.file == std::string("textbox")) {
            v.report.textBox = nullptr;
            RepFree(&v.report);
        }
        DlgDestroy(dialog);
    }
}
