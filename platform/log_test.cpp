#include <gtest/gtest.h>

#include <memory>

#include "platform/log.h"

TEST(Log, NarrowAndWideReachOneSinkAsUtf8) {
    plat::LogCapture capture;
    plat::logPrintf("n=%d %s\n", 5, "caf\xC3\xA9");
    plat::logWprintf(L"w=%ls %lc %d\n", L"caf\u00e9", L'\u20ac', 7);
    EXPECT_EQ(capture.text(), "n=5 caf\xC3\xA9\nw=caf\xC3\xA9 \xE2\x82\xAC 7\n");
}

TEST(Log, LongWideTextIsNotCut) {
    plat::LogCapture capture;
    const std::wstring longText(5000, L'x');
    plat::logWprintf(L"%ls|", longText.c_str());
    EXPECT_EQ(capture.text(), std::string(5000, 'x') + "|");
}

TEST(Log, CapturesNest) {
    plat::LogCapture outer;
    plat::logPrintf("a");
    {
        plat::LogCapture inner;
        plat::logPrintf("b");
        EXPECT_EQ(inner.text(), "b");
    }
    plat::logPrintf("c");
    EXPECT_EQ(outer.text(), "ac");
}

// Captures that end out of order (a capture kept by another thread, say): the one
// that ends first is taken out of the chain, and nothing writes to it later.
TEST(Log, ACaptureMayEndBeforeTheOneItEnclosed) {
    auto outer = std::make_unique<plat::LogCapture>();
    auto inner = std::make_unique<plat::LogCapture>();
    outer.reset();
    plat::logPrintf("a");
    EXPECT_EQ(inner->text(), "a");
    inner.reset();
    plat::logPrintf("to standard output\n");
    plat::LogCapture last;
    plat::logPrintf("b");
    EXPECT_EQ(last.text(), "b");
}
