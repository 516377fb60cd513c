/*
 * Checks the window searches on small hand-made vote patterns in a 128 x 64 histogram, comparing
 * the returned centre and the reported bounds. The column cases cover wrapping, the choice of the
 * narrowest window and the trace output; the row cases cover a single row and an even spread, and
 * a last test fixes the results without votes.
 */
#include "engine/analysis/peak_search.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"

namespace kxr {
namespace {

struct Histogram {
    CircularHistogram h;
    Histogram() { h.init(128, 64); }
    ~Histogram() { h.free(); }
    void votes(int row, int column, float n) {
        h.bin(row, column) += n;
        // The searches derive their target from total, so it has to grow along with the bin.
        h.total += n;
    }
};

}  // namespace

TEST(CircularPeak, OneColumnGivesItsCentreAndColumnZeroIsReportedPastTheEnd) {
    struct Case {
        int column, start, end;
        // Column 0 is found twice, first as 0 to 1 and then as 64 to 65; the later window of equal
        // width replaces the first.
        float centre;
    } cases[] = {{5, 5, 6, 5.5f}, {63, 63, 64, 63.5f}, {0, 64, 65, 0.5f}};
    for (const Case& c : cases) {
        for (bool cached : {false, true}) {
            Histogram t;
            t.votes(40, c.column, 7);
            if (cached) t.h.buildMarginals();
            int32_t start = -1, end = -1;
            EXPECT_FLOAT_EQ(t.h.findCircularPeak(&start, &end, 0.75f), c.centre) << c.column;
            EXPECT_EQ(start, c.start) << c.column;
            EXPECT_EQ(end, c.end) << c.column;
        }
    }
}

TEST(CircularPeak, AWindowWrapsPastTheLastColumn) {
    // The target is 7.5 of 10 votes, so neither column suffices alone. The first window spans all
    // 64 columns and shrinks to two as its start moves to 63.
    Histogram t;
    t.votes(10, 63, 5);
    t.votes(10, 0, 5);
    int32_t start, end;
    EXPECT_FLOAT_EQ(t.h.findCircularPeak(&start, &end, 0.75f), 0.0f);
    EXPECT_EQ(start, 63);
    EXPECT_EQ(end, 65);
}

TEST(CircularPeak, TheNarrowestWindowThatReachesTheTargetWins) {
    // The target is 6.75 of 9 votes: the first window is 10 to 32, and dropping the single vote in
    // column 10 still leaves 8.
    Histogram t;
    t.votes(0, 10, 1);
    t.votes(0, 30, 4);
    t.votes(0, 31, 4);
    int32_t start, end;
    EXPECT_FLOAT_EQ(t.h.findCircularPeak(&start, &end, 0.75f), 31.0f);
    EXPECT_EQ(start, 30);
    EXPECT_EQ(end, 32);
}

TEST(CircularPeak, TraceLinesAreWrittenOnlyWhenAskedFor) {
    Histogram t;
    t.votes(0, 3, 1);
    {
        plat::LogCapture log;
        t.h.findCircularPeak(nullptr, nullptr, 0.75f);
        EXPECT_EQ(log.text(), "");
    }
    t.h.trace = true;
    plat::LogCapture log;
    t.h.findCircularPeak(nullptr, nullptr, 0.75f);
    // rfind with position 0 matches at the beginning alone, so this is a prefix check.
    EXPECT_EQ(log.text().rfind(" 3/ 4:Start peak (1.000000) minWidth:1\n", 0), 0u) << log.text();
    EXPECT_NE(log.text().find("End of alpha cyclic - return 3.500000\n\n"), std::string::npos);
}

TEST(RowPeak, OneRowAndAnEvenSpreadFromRowZero) {
    {
        Histogram t;
        t.votes(74, 3, 4);
        int32_t start, end;
        EXPECT_FLOAT_EQ(t.h.findRowPeak(&start, &end, 0.75f), 74.5f);
        EXPECT_EQ(start, 74);
        EXPECT_EQ(end, 75);
    }
    {
        // The initial window from row 0 stays: later windows are bounded by its
        // weight sum, which is smaller than its width.
        Histogram t;
        // The target is 96 votes, while the weights of rows 0 to 95 add up to about 88.8, so a
        // later window gets at most 89 rows.
        for (int r = 0; r < 128; ++r) t.votes(r, 0, 1);
        int32_t start, end;
        const float centre = t.h.findRowPeak(&start, &end, 0.75f);
        EXPECT_EQ(start, 0);
        EXPECT_EQ(end, 96);
        EXPECT_FLOAT_EQ(centre, 48.0f);
    }
}

TEST(Peaks, AnEmptyHistogramGivesTheFixedResults) {
    Histogram t;
    int32_t start, end;
    // The first search for a filled column runs to 64, and that centre wraps to 0; the row centre
    // 128 is not wrapped.
    EXPECT_FLOAT_EQ(t.h.findCircularPeak(&start, &end, 0.75f), 0.0f);
    EXPECT_EQ(start, 64);
    EXPECT_EQ(end, 64);
    EXPECT_FLOAT_EQ(t.h.findRowPeak(&start, &end, 0.75f), 128.0f);
    EXPECT_EQ(start, 128);
    EXPECT_EQ(end, 128);
}

}  // namespace kxr
