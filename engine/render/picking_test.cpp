// Picking: the pieces as tables (mouse depth, group rule, ray-box test) and whole
// picks on rendered CPU frames of a converted project, with 1 and 3 render workers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/base/render_stats.h"
#include "engine/frame/kxreng.h"
#include "engine/frame/pick_frames.h"
#include "engine/render/picking.h"
#include "engine/base/projection.h"
#include "engine/render/project_load_testutil.h"

namespace kxr {
namespace {

// ---- pieces ---------------------------------------------------------------------

ProjectionImageData depthView(std::vector<uint32_t>& depth) {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.width = view.height = 40;
    view.viewFlags = kViewParallel;
    view.renderFlags = 2;  // a finished frame: z words
    kxrSetMatrixAndPLD(&view);
    depth.assign(40 * 40, 0xFFFFFFFFu);
    view.depthSlice = depth.data();
    return view;
}

TEST(PickPieces, MouseDepthTakesTheNearestPixelOfTheWindow) {
    struct Pixel {
        int column, row;
        uint32_t word;
    };
    struct Case {
        const char* name;
        std::vector<Pixel> pixels;
        bool found;
        uint32_t winner;  // the word whose depth is taken
    };
    const Case cases[] = {
        {"background", {}, false, 0},
        {"outside the 20 x 20 window", {{20 + 10, 20, 0x40000000u}, {20, 20 - 11, 0x40000000u}}, false, 0},
        {"the window's near edge counts", {{20 - 10, 20 - 10, 0x40000000u}}, true, 0x40000000u},
        {"closer on screen wins", {{22, 20, 0x20000000u}, {21, 20, 0x60000000u}}, true, 0x60000000u},
        {"equal screen distance: the smaller depth", {{21, 20, 0x60000000u}, {19, 20, 0x20000000u}}, true, 0x20000000u},
        {"a zero word carries no point", {{20, 20, 0u}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> depth;
        ProjectionImageData view = depthView(depth);
        for (const Pixel& p : c.pixels) depth[size_t(p.row) * 40 + size_t(p.column)] = p.word;
        SnapMouse mouse{};
        mouse.x = 20;
        mouse.y = 19;  // 19 rows below the top: frame row 40 - 1 - 19 = 20
        preparePick(view, mouse, nullptr, 0, {});
        engine().pickDepth = 1234;
        readMouseDepth(view, mouse);
        if (!c.found) {
            EXPECT_EQ(engine().pickDepth, view.noDepth);
            continue;
        }
        const double e = float(c.winner) * float(1.0 / 4294967296.0);
        EXPECT_FLOAT_EQ(engine().pickDepth, float(depthWordDistance(e, view)));
        const Point3Di end = screenToGrid(20, 20, depthWordDistance(e, view), view);
        EXPECT_EQ(pickState().rayEndGrid.x, end.x);
        EXPECT_EQ(pickState().rayEndGrid.z, end.z);
    }
}

TEST(PickPieces, CoarseDepthGridMeansEachCellsDistances) {
    // 80 x 40: cells of 2 x 2 pixels from row and column 1; the renderer's float
    // distances (an unfinished frame), 9e25 where no point was drawn.
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.width = 80;
    view.height = 40;
    view.renderFlags = 0;
    std::vector<uint32_t> depth(80 * 40, std::bit_cast<uint32_t>(9e25f));
    auto put = [&](int x, int y, float d) { depth[size_t(y) * 80 + size_t(x)] = std::bit_cast<uint32_t>(d); };
    put(1, 1, 5.0f);
    put(2, 2, 7.0f);   // the same cell: mean 6
    put(0, 0, 100.0f);  // before the first cell: not counted
    put(78, 38, -3.0f);
    view.depthSlice = depth.data();
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        for (int w = 0; w < workers; ++w) refreshCoarseDepthRows(view, w, workers);
        finishCoarseDepthGrid();
        const CoarseDepthGrid& grid = coarseDepthGrid();
        EXPECT_FLOAT_EQ(grid.cells[0][0], 6.0f);
        EXPECT_FLOAT_EQ(grid.cells[18][38], -3.0f);  // rows 37-38, columns 77-78
        EXPECT_FLOAT_EQ(grid.cells[5][5], -1.0f);
        EXPECT_FLOAT_EQ(grid.minimum, -3.0f);
    }
}

TEST(PickPieces, GroupRuleAsATable) {
    struct Case {
        uint16_t mode;
        uint32_t primary, focus;
        int16_t focusOff;
        uint32_t state, id;
        bool passes;
    };
    const Case cases[] = {
        // No focus: the states each mode accepts; state 3 never.
        {0, 0, 0, 0, 0, 5, true}, {0, 0, 0, 0, 1, 5, true}, {0, 0, 0, 0, 2, 5, true}, {0, 0, 0, 0, 3, 5, false},
        {2, 9, 0, 0, 0, 5, true}, {2, 9, 0, 0, 1, 5, false}, {2, 9, 0, 0, 2, 5, true},
        {3, 9, 0, 0, 0, 5, false}, {3, 9, 0, 0, 1, 5, true}, {3, 9, 0, 0, 2, 5, true},
        // Focus: only the target (and in mode 1 the primary id), whatever the state.
        {1, 9, 7, 0, 3, 7, true}, {1, 9, 7, 0, 0, 9, true}, {1, 9, 7, 0, 0, 5, false},
        {2, 9, 7, 0, 0, 9, true}, {2, 9, 7, 0, 0, 7, false},
        {3, 9, 7, 0, 1, 7, true}, {3, 9, 7, 0, 0, 9, false},
        // Focus switched off: the state rule again.
        {3, 9, 7, 1, 0, 7, false}, {3, 9, 7, 1, 1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " focus " << c.focus << " off " << c.focusOff
                                        << " state " << c.state << " id " << c.id);
        ProjectionImageData view{};
        view.groupDisplayMode = c.mode;
        view.groupIdPrimary = c.primary;
        view.groupIdFocus = c.focus;
        view.groupFocusOff = c.focusOff;
        EXPECT_EQ(passesGroupRule(c.state << 30 | c.id, view), c.passes);
    }
}

TEST(PickPieces, RayBoxTestWithAxisParallelRays) {
    const double inf = std::numeric_limits<double>::infinity();
    const Point3Di lo{0, 0, 0}, hi{10, 10, 10};
    struct Case {
        Point3Di start;
        double inverse[3];
        bool hit;
    };
    const Case cases[] = {
        {{5, 5, 100}, {inf, inf, -1}, true},    // straight down through the box
        {{5, 11, 100}, {inf, inf, -1}, false},  // beside it
        {{0, 10, -5}, {inf, inf, 1}, true},     // along an edge
        {{-5, 5, 5}, {1, inf, inf}, true},      // along x
        {{-5, 5, 5}, {1, 1, inf}, true},        // diagonal in x and y
        {{-5, 20, 5}, {1, 1, inf}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.x << " " << c.start.y << " " << c.start.z);
        EXPECT_EQ(rayHitsBox(lo, hi, c.start, c.inverse), c.hit);
    }
}

// ---- picks on a converted project ---------------------------------------------------

class Picking : public testutil::ProjectFixture {
protected:
    // Block 0: a plane of 41 x 41 points half a world unit apart at z = 0 (world
    // 1000..1020, 2000..2020). Block 1: two isolated points at x = 1060, y = 2000
    // and 2020, z = 0.
    void loadScene() {
        loadBlocks({testutil::latticeLasBlock(0, 0, 0, 41, 41, 1, 50), testutil::latticeLasBlock(6000, 0, 0, 1, 2, 1, 2000)});
    }
    // Converts and loads the blocks, all of them streamed in.
    void loadBlocks(std::vector<testutil::LasTestFile> blocks) {
        blocks_ = std::move(blocks);
        convertAndLoad(testutil::writeLatticeProject(dir_, "pick", blocks_));
        ProjectionImageData view = testutil::fittedView(true);
        streamer().setView(&view);
        testutil::waitForLoadedBlocks(streamer(), int(blocks_.size()));
        kxrSetBlockLoaderEnable(false);
    }

    // The fitted top view, rendered; the page lock is given back as a host does.
    // A parallel top view of the scene, 80 world units across, centred on (1030, 2010).
    // renderFlags 2: a finished frame (z words in the depth map).
    ProjectionImageData renderedView(uint32_t renderFlags = 0) {
        ProjectionImageData view = testutil::topView(true);
        view.renderFlags |= renderFlags;
        view.cameraN = 1030;
        view.cameraE = 2010;
        view.cameraZ = 100;
        view.zoom = 1.0f / 40;
        kxrGetDepthEstimation(&view);  // the depth planes hold the scene
        kxrSetMatrixAndPLD(&view);
        EXPECT_EQ(kxrSetView(&view), 1);
        kxrReleasePageLockPri(view.pageIndex);
        return view;
    }

    // The request at the pixel of a world point: the host's mouse row counts from
    // the top, frame rows from the bottom.
    static SnapMouse mouseAt(const ProjectionImageData& view, double x, double y, double z) {
        double left = 0, right = 0, row = 0, depth = 0, size = 0;
        EXPECT_EQ(projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(x, y, z), view), 1);
        SnapMouse mouse{};
        mouse.x = int16_t(left);
        mouse.y = int16_t(view.height - 1 - int(row));
        return mouse;
    }

    static bool apiLockFree() {
        bool taken = false;
        std::thread other([&] {
            taken = apiLock();
            if (taken) apiUnlock();
        });
        other.join();
        return taken;
    }

    std::vector<testutil::LasTestFile> blocks_;
};

TEST_P(Picking, IsolatedPointIsFoundWithItsBlock) {
    loadScene();
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ProjectionImageData view = renderedView(k < 2 ? 0 : 2);
        if (k >= 2) {
            ASSERT_TRUE(view.renderFlags & 2);
        }
        const double y = 2000 + 20 * (k % 2);
        SnapMouse mouse = mouseAt(view, 1060, y, 0);
        ASSERT_TRUE(kxrFindPoint(&view, &mouse));
        EXPECT_EQ(mouse.state, kSnapPoint);
        EXPECT_NEAR(mouse.world[0], 1060, 0.011);
        EXPECT_NEAR(mouse.world[1], y, 0.011);
        EXPECT_NEAR(mouse.world[2], 0, 0.011);
        EXPECT_EQ(mouse.blockNumber, 1);
        EXPECT_GE(mouse.hitIndex, 0);
        EXPECT_TRUE(apiLockFree());
    }
    // A point of the plane: the one under the mouse, within a pixel.
    ProjectionImageData view = renderedView();
    SnapMouse mouse = mouseAt(view, 1010, 2010, 0);
    ASSERT_TRUE(kxrFindPoint(&view, &mouse));
    EXPECT_EQ(mouse.blockNumber, 0);
    EXPECT_NEAR(mouse.world[0], 1010, 1.5);
    EXPECT_NEAR(mouse.world[1], 2010, 1.5);
}

TEST_P(Picking, BackgroundRefusalsAndAHeldPage) {
    loadScene();
    ProjectionImageData view = renderedView();
    SnapMouse mouse = mouseAt(view, 1040, 2010, 0);  // 20 units from anything drawn
    EXPECT_FALSE(kxrFindPoint(&view, &mouse));
    EXPECT_EQ(mouse.state, kSnapNothing);
    EXPECT_EQ(mouse.hitIndex, -1);

    mouse = mouseAt(view, 1060, 2000, 0);
    mouse.y = -1;
    EXPECT_FALSE(kxrFindPoint(&view, &mouse));
    EXPECT_EQ(mouse.state, kSnapRefused);
    EXPECT_EQ(mouse.depth, 9e25f);
    EXPECT_EQ(mouse.hitIndex, -1);
    EXPECT_TRUE(apiLockFree());

    ProjectionImageData unrendered = view;
    unrendered.rendered = 0;
    mouse = mouseAt(view, 1060, 2000, 0);
    EXPECT_FALSE(kxrFindPoint(&unrendered, &mouse));
    EXPECT_EQ(mouse.state, kSnapRefused);
    EXPECT_TRUE(apiLockFree());

    // A new frame whose page the host still holds: the request is left alone.
    ASSERT_EQ(kxrSetView(&view), 1);
    mouse = mouseAt(view, 1060, 2000, 0);
    mouse.state = 77;
    EXPECT_FALSE(kxrFindPoint(&view, &mouse));
    EXPECT_EQ(mouse.state, 77);
    kxrReleasePageLockPri(view.pageIndex);
    EXPECT_TRUE(kxrFindPoint(&view, &mouse));
    EXPECT_EQ(mouse.state, kSnapPoint);
}

TEST_P(Picking, GroundBelowTheCameraIsThePlaneHeight) {
    loadScene();
    ProjectionImageData view = renderedView();
    view.cameraN = 1010;
    view.cameraE = 2010;
    view.cameraZ = 2;
    kxrSetMatrixAndPLD(&view);
    SnapMouse mouse{};
    ASSERT_TRUE(kxrFindPointBelow(&view, &mouse));
    EXPECT_NEAR(mouse.world[1], 0, 0.02);
    EXPECT_TRUE(apiLockFree());
    // Beside the plane there is no ground.
    view.cameraN = 1040;
    kxrSetMatrixAndPLD(&view);
    mouse = SnapMouse{};
    EXPECT_FALSE(kxrFindPointBelow(&view, &mouse));
    EXPECT_EQ(mouse.hitIndex, -1);
}

// Points one pixel apart in both directions: a pick at the pixel the projection
// export gives for a point finds that point, not its neighbour a row away.
TEST_P(Picking, APickAtAPointsOwnPixelFindsThatPoint) {
    // 6 x 24 points 1.25 world units apart from (1000, 2000); the view below is 80
    // units across 64 pixels, so neighbours lie one pixel apart.
    loadBlocks({testutil::latticeLasBlock(0, 0, 0, 6, 24, 1, 125)});
    ProjectionImageData view = testutil::topView(true);
    view.cameraN = 1003.1;
    view.cameraE = 2014.4;
    view.cameraZ = 100;
    view.zoom = 1.0f / 40;
    view.renderingQuality = 10000.0f;  // every point drawn
    kxrGetDepthEstimation(&view);
    kxrSetMatrixAndPLD(&view);
    ASSERT_EQ(kxrSetView(&view), 1);
    kxrReleasePageLockPri(view.pageIndex);
    int wrong = 0;
    for (const testutil::LasTestPoint& p : blocks_[0].points) {
        Point3Dd world{p.x * 0.01 + 1000, p.y * 0.01 + 2000, p.z * 0.01};
        int left = 0, right = 0, row = 0;
        ASSERT_EQ(kxrCalculateProjection(&left, &right, &row, nullptr, nullptr, &world, &view), 1);
        SnapMouse mouse{};
        mouse.x = int16_t(left);
        mouse.y = int16_t(view.height - 1 - row);
        ASSERT_TRUE(kxrFindPoint(&view, &mouse)) << world.x << " " << world.y;
        if (std::fabs(mouse.world[0] - world.x) > 0.011 || std::fabs(mouse.world[1] - world.y) > 0.011) {
            ADD_FAILURE() << "pick at (" << world.x << ", " << world.y << ") found (" << mouse.world[0] << ", "
                          << mouse.world[1] << ")";
            if (++wrong == 5) break;
        }
    }
}

// The first pick after a frame reads that frame's depth map, drawing nothing, and
// answers as a pick that draws its view again: at every place of the frame, in
// parallel and perspective views, plain and finished (discs, z words).
TEST_P(Picking, TheFirstPickAfterAFrameReadsItsDepthMap) {
    loadScene();
    struct Case {
        const char* name;
        bool parallel;
        uint32_t renderFlags;
    };
    const Case cases[] = {{"parallel", true, 0}, {"parallel, finished", true, 5},
                          {"perspective", false, 0}, {"perspective, finished", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionImageData view = c.parallel ? renderedView(c.renderFlags) : testutil::fittedView(false);
        if (!c.parallel) {
            view.renderFlags = c.renderFlags;
            kxrGetDepthEstimation(&view);
            kxrSetMatrixAndPLD(&view);
        }
        auto frame = [&] {
            ASSERT_EQ(kxrSetView(&view), 1);
            kxrReleasePageLockPri(view.pageIndex);
        };
        // Two picks (the second at the mirrored place) after a frame: their answers,
        // and the coarse depth grid the picks leave.
        struct Picks {
            SnapMouse mouse[2];
            bool found[2];
            CoarseDepthGrid grid;
        };
        auto pick = [&](int x, int y) {
            Picks p{};
            for (int i = 0; i < 2; ++i) {
                p.mouse[i].x = int16_t(i ? 63 - x : x);
                p.mouse[i].y = int16_t(i ? 63 - y : y);
                p.found[i] = kxrFindPoint(&view, &p.mouse[i]);
            }
            p.grid = coarseDepthGrid();
            return p;
        };
        int hits = 0;
        for (int k = 0; k < 64; ++k) {
            const int x = 4 + 8 * (k % 8), y = 4 + 8 * (k / 8);
            SCOPED_TRACE(testing::Message() << "mouse " << x << " " << y);
            frame();
            const uint64_t before = cpuPointsDrawn().load();
            const Picks reused = pick(x, y);
            EXPECT_EQ(cpuPointsDrawn().load(), before) << "the picks drew the view again";
            // The same picks after the same frame, with the view drawn again for them.
            frame();
            forgetFramesForPicks();
            const Picks drawn = pick(x, y);
            for (int i = 0; i < 2; ++i) {
                const SnapMouse &r = reused.mouse[i], &d = drawn.mouse[i];
                EXPECT_EQ(reused.found[i], drawn.found[i]);
                EXPECT_EQ(r.state, d.state);
                EXPECT_EQ(r.hitIndex, d.hitIndex);
                EXPECT_EQ(r.blockNumber, d.blockNumber);
                EXPECT_EQ(r.depth, d.depth);
                EXPECT_EQ(r.score, d.score);
                for (int a = 0; a < 3; ++a) EXPECT_EQ(r.world[a], d.world[a]);
                hits += r.state == kSnapPoint;
            }
            EXPECT_EQ(std::memcmp(&reused.grid, &drawn.grid, sizeof reused.grid), 0) << "coarse depth grid";
        }
        EXPECT_GT(hits, 16);  // the grid meets the plane's points
    }
}

// A pick whose view is not the last frame's, or whose blocks have changed since the
// frame, draws its view again, as every pick did.
TEST_P(Picking, APickAfterTheViewOrItsBlocksChangedDrawsTheViewAgain) {
    loadScene();
    ProjectionImageData view = renderedView();
    ProjectionImageData moved = view;  // moved without a frame
    moved.cameraN += 20;
    kxrSetMatrixAndPLD(&moved);
    SnapMouse mouse = mouseAt(moved, 1060, 2000, 0);
    uint64_t before = cpuPointsDrawn().load();
    ASSERT_TRUE(kxrFindPoint(&moved, &mouse));
    EXPECT_GT(cpuPointsDrawn().load(), before);
    EXPECT_EQ(mouse.blockNumber, 1);
    EXPECT_NEAR(mouse.world[0], 1060, 0.011);
    EXPECT_NEAR(mouse.world[1], 2000, 0.011);

    // Block 1 given up after the frame: its points are no longer drawn or found.
    view = renderedView();
    mouse = mouseAt(view, 1060, 2020, 0);
    streamer().unloadBlock(1, true);
    before = cpuPointsDrawn().load();
    EXPECT_FALSE(kxrFindPoint(&view, &mouse));
    EXPECT_GT(cpuPointsDrawn().load(), before);
    EXPECT_EQ(mouse.state, kSnapNothing);
}

INSTANTIATE_TEST_SUITE_P(Workers, Picking, testing::Values(1, 3));

}  // namespace
}  // namespace kxr
