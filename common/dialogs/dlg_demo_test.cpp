// A small dialog built, driven by simulated clicks and typing, and photographed:
// the snapshot must show the labels and the values where they lie. A copy of the
// picture is kept under the build folder's test-output for a person to look at.
#include <filesystem>
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// All three channels are equal, so a comparison with a picture's pixels does not depend on the
// order of red and blue.
constexpr uint32_t kDialogGrey = 0xE8E8E8;  // 232, 232, 232
constexpr uint32_t kWhite = 0xFFFFFF;

// The dialog's fields are bound to these variables by address, so a Demo must stay in place until
// the dialog has ended. Each starting value differs from the one the test expects at the end, so a
// step without effect shows up as a failure.
struct Demo {
    DialogRec* dialog = nullptr;
    wchar_t project[60] = L"survey";
    int points = 250;
    double spacing = 0.05;
    int mode = 2;
    int keep = 1;
    DlgItem* title = nullptr;
    DlgItem* projectField = nullptr;
    DlgItem* pointsField = nullptr;
    DlgItem* spacingField = nullptr;
    DlgItem* modeCombo = nullptr;
    DlgItem* keepCheck = nullptr;
    DlgItem* ok = nullptr;
    DlgItem* cancel = nullptr;
    DlgMenuEntry* reset = nullptr;
};

// The field is looked up by the name build() gave it, and the cast to int* holds because that
// field is bound to Demo::points.
int64_t resetPoints(DialogRec* dialog) {
    DialogRec* where = nullptr;
    if (DlgItem* item = DlgFindItemByName(&where, L"points")) {
        *static_cast<int*>(item->boundVar) = 1000;
        // The variable is set first and the field refreshed from it; otherwise the control would
        // go on showing the count typed earlier.
        DlgRefreshItem(item);
    }
    return 0;  // the dialog stays open
}

// Fills a Demo by reference because the ASSERT_ macros can only be used in a function returning
// void.
void build(Demo& d) {
    d.dialog = DlgCreateNamed(L"Export points", 46, 9.6, DlgKindModal, DlgFlagMenu, nullptr, L"export");
    ASSERT_NE(d.dialog, nullptr);
    ASSERT_EQ(DlgMenuCreate(d.dialog), 1);
    DlgMenuEntry* edit = DlgMenuAddPopup(d.dialog, L"&Edit");
    d.reset = DlgMenuAddCommandNamed(d.dialog, edit, resetPoints, L"&Reset count", L"reset");
    DlgMenuAddSeparator(d.dialog, edit);
    DlgMenuAddPopup(d.dialog, L"&Help");
    d.title = DlgAddText(d.dialog, 1, 0.2, 0, L"Export the loaded points", 4, 1, 10);
    const int minimum = 1, maximum = 100000;
    const double minSpacing = 0.001;
    // The limit of 59 is one less than the 60 elements of project, which leaves room for the
    // terminator.
    d.projectField = DlgAddStringFieldNamed(d.dialog, 14, 1.4, 20, d.project, 59, 0, L"Project:", nullptr, L"project");
    d.pointsField =
        DlgAddIntFieldNamed(d.dialog, 14, 2.6, 10, &d.points, &minimum, &maximum, 0, L"Points:", L"k", L"points");
    d.spacingField = DlgAddDoubleFieldNamed(d.dialog, 14, 3.8, 10, &d.spacing, 3, &minSpacing, nullptr, 0,
                                            L"Spacing:", L"m", L"spacing");
    // mode holds the number given with an entry, not its position in the list: the initial 2
    // stands for Elevation, which is the second entry.
    d.modeCombo = DlgAddComboNamed(d.dialog, 14, 5.0, 14, &d.mode, 0, L"Colour by:", L"mode");
    DlgComboAddItem(d.modeCombo, 1, L"Intensity");
    DlgComboAddItem(d.modeCombo, 2, L"Elevation");
    DlgComboAddItem(d.modeCombo, 3, L"Class");
    d.keepCheck = DlgAddCheckNamed(d.dialog, 14, 6.2, 20, &d.keep, 0, L"Keep the source files", L"keep");
    DlgAddFrame(d.dialog, 0, 7.4, 0);
    d.ok = DlgAddButtonNamed(d.dialog, 8, 7.9, 12, 0, DlgResultOk, L"Export", nullptr, 0, L"export");
    d.cancel = DlgAddButton(d.dialog, 26, 7.9, 12, 0, DlgResultCancel, L"Cancel", nullptr, 0);
}

// The rectangle of a child window in the dialog's window picture.
RECT inPicture(HWND dialog, HWND child) {
    // Both rectangles are in screen coordinates, so subtracting the window's top left corner gives
    // positions in a picture of the whole window. With the window at 300 and a child from 340 to
    // 440, the result runs from 40 to 140.
    RECT frame = {}, r = {};
    GetWindowRect(dialog, &frame);
    GetWindowRect(child, &r);
    return {r.left - frame.left, r.top - frame.top, r.right - frame.left, r.bottom - frame.top};
}

}  // namespace

// DlgRunModal blocks until the dialog closes, so every step is queued beforehand. The steps
// capture locals by reference, which works because the dialog runs inside this function.
TEST_F(DialogTest, DemoDialogDrivenAndPhotographed) {
    Demo d;
    build(d);
    plat::test::TempDir dir;
    const std::string png = dir.file("export_dialog.png");
    bool saved = false;
    int pointsWhenShown = 0;
    // Selecting everything first makes the typed text replace "survey" instead of being inserted
    // into it.
    sim::queueIdleAction([&] { SetFocus(d.projectField->control); SendMessageW(d.projectField->control, EM_SETSEL, 0, -1); sim::typeText(L"harbour_2026"); });
    sim::queueIdleAction([&] { sim::clickCentre(d.pointsField->control); });
    sim::queueIdleAction([&] { SendMessageW(d.pointsField->control, EM_SETSEL, 0, -1); sim::typeText(L"1500"); });
    sim::queueIdleAction([&] { sim::pressKey(VK_TAB); });  // reads the points, moves to the spacing
    sim::queueIdleAction([&] { SendMessageW(d.spacingField->control, EM_SETSEL, 0, -1); sim::typeText(L"0.25"); });
    // One click turns the check from its initial 1 to 0.
    sim::queueIdleAction([&] { sim::clickCentre(d.keepCheck->control); });
    sim::queueIdleAction([&] {
        SetFocus(d.modeCombo->control);
        sim::pressKey(VK_DOWN);  // Elevation -> Class
    });
    sim::queueIdleAction([&] {
        // Read before the reset command runs, this shows that leaving the field stored 1500 in the
        // variable.
        pointsWhenShown = d.points;
        std::string error;
        saved = sim::saveSnapshotPng(d.dialog->window, png, &error);
        EXPECT_TRUE(saved) << error;
        sim::Picture picture;
        // A failed ASSERT here leaves only this lambda; the later steps still run, so the dialog
        // is still closed.
        ASSERT_TRUE(sim::snapshot(d.dialog->window, picture));
        // Text lies on the labels, the typed values, the title and the buttons.
        const RECT title = inPicture(d.dialog->window, d.title->control);
        EXPECT_GT(sim::countPixelsNot(picture, title, kDialogGrey), 40);
        for (DlgItem* field : {d.projectField, d.pointsField, d.spacingField}) {
            EXPECT_GT(sim::countPixelsNot(picture, inPicture(d.dialog->window, field->labelWnd), kDialogGrey), 15);
            RECT inside = inPicture(d.dialog->window, field->control);
            // Two pixels are taken off each side so that the field's border is not counted as
            // text.
            inside.left += 2, inside.top += 2, inside.right -= 2, inside.bottom -= 2;
            EXPECT_GT(sim::countPixelsNot(picture, inside, kWhite), 15);
        }
        // The unit is a single letter, hence the much lower threshold.
        EXPECT_GT(sim::countPixelsNot(picture, inPicture(d.dialog->window, d.pointsField->unitWnd), kDialogGrey), 3);
        EXPECT_GT(sim::countPixelsNot(picture, inPicture(d.dialog->window, d.modeCombo->labelWnd), kDialogGrey), 15);
        // An empty stretch of the dialog below the title stays background.
        RECT client = {};
        GetClientRect(d.dialog->window, &client);
        RECT frame = {};
        GetWindowRect(d.dialog->window, &frame);
        POINT origin = {0, 0};
        ClientToScreen(d.dialog->window, &origin);
        // Moves the client area's right edge into picture coordinates. With the frame at 100, the
        // client origin at 108 and a client width of 400, it lies at 408.
        const int clientRight = origin.x - frame.left + client.right;
        // The strip lies beside the title, in the same rows, from 10 pixels after the label to 2
        // pixels before the client edge.
        const RECT empty = {title.right + 10, title.top, clientRight - 2, title.bottom};
        EXPECT_EQ(sim::countPixelsNot(picture, empty, kDialogGrey), 0);
        // Chosen only after the picture is taken, because it replaces the 1500 that the picture
        // should show.
        EXPECT_TRUE(sim::chooseMenuCommand(d.dialog->window, d.reset->commandId));
    });
    // This has to be the last step, since it ends the modal loop that runs the others.
    sim::queueIdleAction([&] { sim::clickCentre(d.ok->control); });
    int result = 0;
    kxr::test::finishesWithin(30, [&] { result = DlgRunModal(d.dialog); });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(d.project, L"harbour_2026");
    EXPECT_EQ(pointsWhenShown, 1500);
    EXPECT_EQ(d.points, 1000);  // the menu command reset it
    EXPECT_DOUBLE_EQ(d.spacing, 0.25);
    EXPECT_EQ(d.keep, 0);
    EXPECT_EQ(d.mode, 3);

    ASSERT_TRUE(saved);
    plat::RgbImage image;
    std::string error;
    ASSERT_TRUE(plat::readPng(png, image, &error)) << error;
    // The picture includes the window's frame, so it must be strictly larger than the 46 columns
    // and 9.6 rows requested.
    EXPECT_GT(image.width, DlgColsToPixels(46));
    EXPECT_GT(image.height, DlgRowsToPixels(9.6));
    const std::filesystem::path keep = kxr::test::keptPictureFolder();
    std::error_code ec;
    // Errors go into ec and are not checked, so failing to keep a copy does not fail the test.
    std::filesystem::create_directories(keep, ec);
    std::filesystem::copy_file(png, keep / "export_dialog.png", std::filesystem::copy_options::overwrite_existing, ec);
}
