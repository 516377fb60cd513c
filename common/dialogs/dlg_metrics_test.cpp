// Arithmetic of the framework that needs no window: row metrics, list rows,
// positions, message-box sizes, text substitution and small helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "common/dialogs/dialogs.h"

TEST(DlgMetrics, RowMetricsFollowTheTextHeight) {
    const DlgMetrics m = DlgComputeMetrics(16, 7);
    EXPECT_EQ(m.cellWidth, 8);
    EXPECT_EQ(m.rowMargin, 4);
    EXPECT_EQ(m.rowHeight, 24);
    EXPECT_EQ(m.innerMargin, 2);
    EXPECT_EQ(m.comboItemHeight, 20);
    EXPECT_EQ(m.rowBoxRowHeight, 20);
    // A taller font: 40 / 20 + 4 = 6.
    const DlgMetrics tall = DlgComputeMetrics(40, 17);
    EXPECT_EQ(tall.rowMargin, 6);
    EXPECT_EQ(tall.rowHeight, 52);
    EXPECT_EQ(tall.innerMargin, 4);
}

TEST(DlgMetrics, ListRowsByWorkArea) {
    struct Case {
        int workHeight, rows;
    };
    // 600 / 24 = 25 -> 18.75 -> 19; 200 -> 6 raised to 10; 1400 -> 58 -> 43.5 -> 30.
    for (const Case c : {Case{600, 19}, Case{200, 10}, Case{1400, 30}, Case{320, 10}, Case{1080, 30}, Case{900, 28}})
        EXPECT_EQ(DlgListRowsFor(c.workHeight, 24), c.rows) << c.workHeight;
}

TEST(DlgMetrics, CellsAndPixelsRoundHalfAwayFromZero) {
    DlgCellWidth = 8;
    DlgRowHeight = 24;
    EXPECT_EQ(DlgColsToPixels(78), 624);
    EXPECT_EQ(DlgRowsToPixels(14.7), 353);  // 352.8
    EXPECT_EQ(DlgRowsToPixels(1.2), 29);    // 28.8
    EXPECT_EQ(DlgColsToPixels(-0.5625), -5);  // -4.5
    EXPECT_DOUBLE_EQ(DlgPixelsToCols(20), 2.5);
    EXPECT_DOUBLE_EQ(DlgPixelsToRows(36), 1.5);
}

TEST(DlgMetrics, FitPositionKeepsOrCentres) {
    const RECT area = {0, 0, 1000, 800};
    struct Case {
        int x, y;
        int changed;
        int ex, ey;
    };
    const Case cases[] = {
        {920, 100, 1, 300, 250},  // 80 pixels inside, below a quarter of 400
        {880, 100, 0, 880, 100},  // 120 inside: kept
        {100, -10, 1, 300, 250},  // above the area
        {100, 650, 0, 100, 650},  // 150 of 300 rows inside: more than a third
        {-320, 100, 1, 300, 250}, // 80 inside on the left
        {-300, 100, 0, -300, 100},
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        EXPECT_EQ(DlgFitPositionInRect(&x, &y, 400, 300, area), c.changed) << c.x << "," << c.y;
        if (c.changed) {
            EXPECT_EQ(x, c.ex);
            EXPECT_EQ(y, c.ey);
        }
    }
    // Only 90 of 300 rows inside at the bottom: less than a third.
    int x = 100, y = 710;
    EXPECT_EQ(DlgFitPositionInRect(&x, &y, 400, 300, area), 1);
    // A window larger than the area is placed at its corner, not left of or above it.
    x = 50, y = -5;
    EXPECT_EQ(DlgFitPositionInRect(&x, &y, 1200, 900, area), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // An area of one pixel changes nothing.
    x = 5000, y = 5000;
    EXPECT_EQ(DlgFitPositionInRect(&x, &y, 400, 300, RECT{0, 0, 1, 800}), 0);
    EXPECT_EQ(x, 5000);
}

TEST(DlgMetrics, MessageBoxSizeByTextLength) {
    struct Case {
        int length;
        DlgBuild build;
        int width, rows;
    };
    const Case cases[] = {
        {44, DlgBuild::Full, 40, 1},   {45, DlgBuild::Full, 60, 1},   {50, DlgBuild::Full, 60, 2},
        {120, DlgBuild::Full, 60, 3},  {249, DlgBuild::Full, 60, 5},  {250, DlgBuild::Full, 60, 6},
        {900, DlgBuild::Full, 60, 6},  {44, DlgBuild::Engine, 40, 2}, {120, DlgBuild::Engine, 60, 4},
        {300, DlgBuild::Plugin, 60, 7}, {54, DlgBuild::Plugin, 40, 2}, {60, DlgBuild::Plugin, 60, 3},
    };
    for (const Case& c : cases) {
        int w = 0, r = 0;
        DlgMessageBoxSize(c.length, c.build, &w, &r);
        EXPECT_EQ(w, c.width) << c.length;
        EXPECT_EQ(r, c.rows) << c.length;
    }
}

TEST(DlgMetrics, CallerTextIsNeverAFormat) {
    struct Case {
        const wchar_t* text;
        const wchar_t* argument;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"Cannot open %s.", L"a.las", L"Cannot open a.las."},
        {L"Cannot open %ls.", L"b", L"Cannot open b."},
        {L"100%d %n %x", L"x", L"100%d %n %x"},          // no %s: copied as it stands
        {L"%s and %s", L"one", L"one and %s"},           // only the first is replaced
        {L"value %s", nullptr, L"value %s"},             // a lone format is copied verbatim
        {nullptr, L"only %s", L"only %s"},               // so is a lone argument
        {L"%s", L"%s%n%d", L"%s%n%d"},                   // the argument is not scanned either
    };
    for (const Case& c : cases) {
        wchar_t out[100];
        DlgSubstitute(out, 100, c.text, c.argument);
        EXPECT_STREQ(out, c.expected);
    }
    wchar_t small[6];
    DlgSubstitute(small, 6, L"abc %s", L"defgh");
    EXPECT_STREQ(small, L"abc d");
}

TEST(DlgMetrics, RgbRowsAreSwappedAndPadded) {
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // one row, three pixels
    uint8_t bgr[12] = {};
    ASSERT_EQ(DlgCopyRgbToBgrRows(bgr, 12, rgb, 3, 1), 1);
    const uint8_t expected[12] = {3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bgr, expected, 12));
    EXPECT_EQ(DlgCopyRgbToBgrRows(bgr, 8, rgb, 3, 1), 0);  // rows too short
    EXPECT_EQ(DlgCopyRgbToBgrRows(bgr, 12, rgb, 0, 1), 0);
    EXPECT_EQ(DlgCopyRgbToBgrRows(nullptr, 12, rgb, 3, 1), 0);
}

TEST(DlgMetrics, SmallHelpers) {
    EXPECT_EQ(DlgIconSize(40, 30), 32);
    EXPECT_EQ(DlgIconSize(66, 20), 64);
    EXPECT_EQ(DlgIconSize(65, 20), 48);
    EXPECT_EQ(DlgIconSize(20, 33), 24);
    EXPECT_EQ(DlgScale(5, 2, 100), 50);  // b below 10 counts as 10
    EXPECT_EQ(DlgScale(5, 20, 100), 25);
    COLORREF colors[16];
    EXPECT_EQ(DlgDefaultCustomColors(colors), 60);
    EXPECT_EQ(colors[0], RGB(255, 192, 0));
    EXPECT_EQ(colors[15], RGB(224, 255, 224));
}

TEST(DlgMetrics, ModalStackKeepsItsLevels) {
    // 21 nested modal windows: the 21st is not recorded and its end leaves the 20th.
    HWND windows[22];
    for (int i = 0; i < 22; ++i) windows[i] = reinterpret_cast<HWND>(intptr_t(0x1000 + i));
    for (int i = 0; i < 21; ++i) DlgModalPush(windows[i]);
    EXPECT_EQ(DlgTopModal(), windows[19]);
    DlgModalPop(windows[20]);
    EXPECT_EQ(DlgTopModal(), windows[19]);
    // Ending a window that is not innermost leaves the stack alone.
    DlgModalPop(windows[3]);
    EXPECT_EQ(DlgTopModal(), windows[19]);
    EXPECT_EQ(DlgModalDepth(), 20);
    DlgModalPop(windows[19]);
    EXPECT_EQ(DlgTopModal(), windows[18]);
    for (int i = 18; i >= 0; --i) DlgModalPop(windows[i]);
    EXPECT_EQ(DlgTopModal(), nullptr);
    DlgModalPop(windows[0]);  // popping an empty stack does nothing
    EXPECT_EQ(DlgModalDepth(), 0);
}
