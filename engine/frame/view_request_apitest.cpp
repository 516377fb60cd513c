// A view request as a host makes it, on a converted one-point project: the point's
// pixel has its class colour and the full-point tag, every other pixel the tagged
// background.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/frame/kxreng.h"
#include "engine/base/view_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

void waitForJob() {
    kxr::test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error));
}

TEST(ViewRequestApi, OnePointProjectShowsItsPointOnTheBackground) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "one", {1});
    const kxr::testutil::LasTestPoint point = kxr::testutil::projectTestPoint(0, 0);
    kxrDllInit();
    kxrSetCpuMode(true);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(kHeight, kWidth, 256, false, folder), nullptr);
    const uint64_t classification = 1ull << 7;
    if (kxrConvertPelvadoProject(prj.c_str(), classification, nullptr, 0, false, false) == 1) waitForJob();
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), classification, nullptr, 0, false, false), 2);
    uint32_t classColours[256], colourIndex[256];
    for (uint32_t i = 0; i < 256; ++i) {
        classColours[i] = 0x00A0B0C0u + i;
        colourIndex[i] = i;
    }
    kxrSetColorTable(classColours, colourIndex);
    kxrSetProjectChannel(7, nullptr);
    waitForJob();

    ProjectionImageData view{};
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.channel = 7;
    view.viewFlags |= kViewParallel;
    view.renderFlags = 0x11;  // points carry the point tag, not their density byte
    kxr::testutil::lookFromAbove(view);  // x right, y up
    view.backgroundColour = 0x000000;
    view.tagBytes[0] = 0x11;
    view.tagBytes[1] = 0x22;
    // 100 m above the point, 50 m across.
    Point3Dd world{point.x * 0.01 + 1000, point.y * 0.01 + 2000, point.z * 0.01};
    view.cameraN = world.x + 3.3;
    view.cameraE = world.y - 2.1;
    view.cameraZ = world.z + 100;
    view.zoom = 0.04f;
    view.closestDepth = view.closeDepth = 1.0f;
    view.farDepth = 1000.0f;
    kxrSetMatrixAndPLD(&view);

    int column = -1, right = -1, row = -1;
    ASSERT_EQ(kxrCalculateProjection(&column, &right, &row, nullptr, nullptr, &world, &view), 1);
    // The first request hands the view to the block loader; the block streams in
    // and a later request draws it. Frame rows count from the bottom, as the
    // projection's rows do.
    const int pixel = row * kWidth + column;
    // The record came with the default frame (no offset); the very first request
    // already places its camera in the project's grid, as the block loader and
    // the workers see it.
    ASSERT_EQ(kxrSetView(&view), 1);
    EXPECT_EQ(view.summary.offsetX, 1000.0);
    EXPECT_EQ(view.summary.offsetY, 2000.0);
    EXPECT_EQ(view.cameraGrid[0], point.x + 330);
    EXPECT_EQ(view.cameraGrid[1], point.y - 210);
    EXPECT_EQ(view.cameraGrid[2], point.z + 10000);
    kxr::test::finishesWithin(60, [&] {
        for (;;) {
            if (view.frameSlice[pixel] != 0x11000000u) break;
            kxrReleasePageLockPri(0);
            plat::sleepMs(5);
            ASSERT_EQ(kxrSetView(&view), 1);
        }
    });
    EXPECT_EQ(view.rendered, 1);
    const uint32_t pointWord = view.frameSlice[pixel];
    EXPECT_EQ(pointWord >> 24, 0x22u);
    EXPECT_EQ(pointWord & 0xFFFFFFu, classColours[point.classification]);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        if (i == pixel) continue;
        ASSERT_EQ(view.frameSlice[i], 0x11000000u) << i;
    }
    kxrReleasePageLockPri(0);
    kxrFree();
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A view of the whole frame on page 0.
ProjectionImageData wholeFrameView() {
    ProjectionImageData view{};
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.pageIndex = 0;
    return view;
}

// Loads the project, converting it first when its store is not there.
void loadProject(const std::wstring& prj) {
    if (kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false) == 1) waitForJob();
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
}

// The engine in CPU mode, its frame kWidth x kHeight, with the project loaded.
void startEngine(const std::wstring& prj) {
    kxrDllInit();
    kxrSetCpuMode(true);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(kHeight, kWidth, 256, false, folder), nullptr);
    ASSERT_NO_FATAL_FAILURE(loadProject(prj));
}

// A host that holds page 0 (it drew a frame and never released it) and restarts
// the engine: the restart frees the frames the hold was for, so the next request
// on the page draws at once, without waiting for the hold to be given up, and the
// host can release and draw the page again as before.
TEST(ViewRequestApi, APageHeldAcrossARestartIsDrawnAgainAtOnce) {
    const struct {
        const char* name;
        std::function<bool()> restart;
    } cases[] = {
        {"kxrReInit", [] { return kxrReInit() != nullptr; }},
        {"kxrFree and kxrInit",
         [] {
             kxrFree();
             wchar_t folder[] = L"";
             return kxrInit(kHeight, kWidth, 256, false, folder) != nullptr;
         }},
    };
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "held", {100});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startEngine(prj));
        ProjectionImageData view = wholeFrameView();
        ASSERT_EQ(kxrSetView(&view), 1);  // page 0 stays held
        ASSERT_TRUE(c.restart());
        ASSERT_NO_FATAL_FAILURE(loadProject(prj));
        plat::test::StdoutCapture out;
        kxr::test::finishesWithin(120, [&] {
            for (int frame = 0; frame < 3; ++frame) {
                view = wholeFrameView();
                ASSERT_EQ(kxrSetView(&view), 1);
                EXPECT_EQ(view.rendered, 1);
                kxrReleasePageLockPri(0);
            }
        });
        const std::string log = out.text();
        out.restore();
        // The worker marks a wait for the host's page with "L" and a take-over with
        // "*"; "PRI_LOC:" gives the milliseconds waited.
        EXPECT_FALSE(contains(log, "PRI_LOC:")) << log;
        EXPECT_FALSE(contains(log, "*\n")) << log;
        kxrFree();
    }
}

// Keeps one processor busy while it lives: a thread that spins on the processor
// the calling thread is moved to (the threads the calling thread starts meanwhile
// run there too); the calling thread's processors come back at the end.
class BusyProcessor {
public:
    BusyProcessor() {
        held_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        if (!held_) return;
        int first = 0;
        while (!CPU_ISSET(first, &saved_)) ++first;
        CPU_ZERO(&one_);
        CPU_SET(first, &one_);
        held_ = sched_setaffinity(0, sizeof one_, &one_) == 0;
        if (held_) spinner_ = std::thread([this] {
            while (!stop_.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~BusyProcessor() {
        stop_ = true;
        if (spinner_.joinable()) spinner_.join();
        if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    bool held() const { return held_; }

private:
    cpu_set_t saved_{}, one_{};
    bool held_ = false;
    std::atomic<bool> stop_{false};
    std::thread spinner_;
};

// A host that never releases its page loses it to the next frame after a bounded
// time, however busy the processor is with another program.
TEST(ViewRequestApi, APageNeverReleasedIsTakenOverOnABusyProcessor) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "kept", {100});
    BusyProcessor busy;
    ASSERT_TRUE(busy.held());
    ASSERT_NO_FATAL_FAILURE(startEngine(prj));  // its workers share the busy processor
    ProjectionImageData view = wholeFrameView();
    plat::test::StdoutCapture out;
    kxr::test::finishesWithin(120, [&] {
        ASSERT_EQ(kxrSetView(&view), 1);
        view = wholeFrameView();
        ASSERT_EQ(kxrSetView(&view), 1);  // page 0 was never released
    });
    const std::string log = out.text();
    out.restore();
    EXPECT_TRUE(contains(log, "L*\n")) << log;
    kxrReleasePageLockPri(0);
    kxrFree();
}

}  // namespace
