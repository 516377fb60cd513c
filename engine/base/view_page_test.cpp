/*
 * Checks how a view page sizes its buffers, flips between its two halves and hands its lock
 * between threads. The sizing cases use local pages; the later tests each take a different slot of
 * the engine's shared viewPages, so no state carries over from one to another. Those tests call
 * init first and closeMutex last, and run waits that could block under a watchdog that ends the
 * whole program.
 */
#include "engine/base/view_page.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/base/engine_state.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/log.h"

namespace {

using kxr::ViewPage;

// Value-initialisation zeroes every other field, so the slice pointers are null and the flag words
// hold only the bits chosen here.
ProjectionImageData viewOf(int width, int height, bool stereo, bool supersampled) {
    ProjectionImageData view{};
    view.width = width;
    view.height = height;
    if (stereo) view.viewFlags |= kViewStereo;
    if (supersampled) view.renderFlags |= 8u;
    return view;
}

TEST(ViewPage, SizesFollowStereoAndSupersampling) {
    struct Case {
        bool stereo, supersampled;
        uint32_t words;
        int32_t pixels;
    };
    // 400 x 300 is 120000 pixels. Supersampling multiplies both columns by four, while stereo
    // doubles only the words: 120000 x 4 x 2 = 960000 words, but 480000 pixels.
    const Case cases[] = {
        {true, true, 960000, 480000},
        {false, true, 480000, 480000},
        {true, false, 240000, 120000},
        {false, false, 120000, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stereo " << c.stereo << " supersampled " << c.supersampled);
        ViewPage page;
        // Starts at the wrong half so that the final check proves init resets it.
        page.frontIndex = 1;
        const ProjectionImageData view = viewOf(400, 300, c.stereo, c.supersampled);
        EXPECT_EQ(ViewPage::init(page, &view), c.words * 4);
        EXPECT_EQ(page.wordsPerHalf, c.words);
        EXPECT_EQ(page.bytesPerHalf, c.words * 4);
        EXPECT_EQ(page.framePixelCount, c.pixels);
        EXPECT_EQ(page.frontIndex, 0);
    }
}

TEST(ViewPage, SwapTwiceReturnsAndSlicesFollowTheFront) {
    uint32_t frame[200] = {};
    float depth[200] = {};
    ProjectionImageData view = viewOf(10, 5, true, false);
    view.frameSlice = frame;
    view.depthSlice = reinterpret_cast<uint32_t*>(depth);
    ViewPage& page = kxr::engine().viewPages[2];
    ViewPage::init(page, &view);
    ASSERT_NE(page.mutex, nullptr);
    ProjectionImageData out{};
    page.setViewSlices(out);
    EXPECT_EQ(out.frameSlice, frame);
    page.swap();
    page.setViewSlices(out);
    EXPECT_EQ(page.frontIndex, 1);
    EXPECT_EQ(out.frameSlice, frame + 100);  // one half: 10 x 5 x 2 eyes
    EXPECT_EQ(out.depthSlice, reinterpret_cast<uint32_t*>(depth) + 100);
    page.swap();
    EXPECT_EQ(page.frontIndex, 0);
    // This third swap leaves half 1 in front; without it, reset's return to 0 would go unnoticed.
    page.swap();
    page.primaryLock = 1;
    page.secondaryLock = 1;
    page.reset();
    EXPECT_EQ(page.frontIndex, 0);
    EXPECT_EQ(page.primaryLock.load(), 0);
    EXPECT_EQ(page.secondaryLock.load(), 0);
    ViewPage::closeMutex(page);
}

TEST(ViewPage, AcquireWaitsForTheHostsRelease) {
    ProjectionImageData view = viewOf(4, 4, false, false);
    ViewPage& page = kxr::engine().viewPages[3];
    ViewPage::init(page, &view);
    page.acquire();
    std::atomic<bool> taken{false};
    kxr::test::finishesWithin(20, [&] {
        std::thread second([&] {
            page.acquire();
            taken = true;
        });
        // Gives the second thread time to block. If it starts late, taken is still false, so a
        // slow machine cannot fail the check.
        plat::sleepMs(30);
        EXPECT_FALSE(taken.load());
        page.releasePrimary();
        second.join();
    });
    EXPECT_TRUE(taken.load());
    // The lock is held again, now by the second thread's acquire; the release below comes from
    // this thread, after that one has ended.
    EXPECT_EQ(page.primaryLock.load(), 1);
    page.releasePrimary();
    ViewPage::closeMutex(page);
}

TEST(ViewPage, WaitRenderedTakesOverANeverReleasedPage) {
    ProjectionImageData view = viewOf(4, 4, false, false);
    ViewPage& page = kxr::engine().viewPages[4];
    ViewPage::init(page, &view);
    page.acquire();
    plat::LogCapture log;
    // Nobody releases the page, so the call returns only by taking it over, which also clears
    // primaryLock.
    kxr::test::finishesWithin(120, [&] { page.waitRendered(); });
    EXPECT_EQ(log.text(), "LL*\n");
    EXPECT_EQ(page.primaryLock.load(), 0);
    // A free page is not waited for and prints nothing.
    plat::LogCapture quiet;
    EXPECT_EQ(page.waitRendered(), 0u);
    EXPECT_EQ(quiet.text(), "");
    ViewPage::closeMutex(page);
}

// The wait for the host sleeps on the lock word: the host's release ends it, long
// before a take-over would.
TEST(ViewPage, WaitRenderedEndsAtTheHostsRelease) {
    ProjectionImageData view = viewOf(4, 4, false, false);
    ViewPage& page = kxr::engine().viewPages[5];
    ViewPage::init(page, &view);
    page.acquire();
    plat::LogCapture log;
    kxr::test::finishesWithin(60, [&] {
        std::thread host([&] {
            plat::sleepMs(30);
            page.releasePrimary();
        });
        // A missed wake-up would show as extra log text or as the watchdog's exit after 60 s.
        page.waitRendered(600000);
        host.join();
    });
    EXPECT_EQ(log.text(), "L") << "no take-over";
    EXPECT_EQ(page.primaryLock.load(), 0);
    ViewPage::closeMutex(page);
}

}  // namespace
