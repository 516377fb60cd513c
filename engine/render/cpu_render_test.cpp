#include "engine/render/cpu_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/base/projection.h"
#include "engine/base/simd_testutil.h"
#include "engine/render/cpu_colour.h"
#include "engine/render/cpu_render_testutil.h"
#include "engine/store/oct_file.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::CpuFrame;

// Each point's group word is its tree-order index + 1, so the pixel's colour names
// the point drawn there.
void indexGroupWord(uint64_t i, uint8_t* value) {
    const uint32_t word = uint32_t(i + 1);
    std::memcpy(value, &word, 4);
}

// Holds every cell in, hidden or not, while it lives: for the tests that count the
// points the level of detail hands to the point routines.
struct EveryCellDrawn {
    bool before = allowHiddenCells(false);
    ~EveryCellDrawn() { allowHiddenCells(before); }
};

struct OneBlock {
    BlockSlot slot{};
    LoadedBlockEntry entry{0, 0, 1.0f};
    CpuBlockSet set;
    explicit OneBlock(OctGrid* block) {
        slot.flags = kSlotLoaded;
        slot.block = block;
        set = {&slot, 1, &entry, 1};
    }
};

// Worker count, whether they take runs of lists from a shared counter, and the
// channel shown: the groups channel filters the points by their group state, RGB
// draws every kept point.
class CpuRenderSceneTest : public testing::TestWithParam<std::tuple<int, bool, uint32_t>> {};

// Every pixel holds the nearest of the points projected there (same depth and, where
// the colour names it, same point), and every other pixel is background, with 1 and
// 3 workers, drawing every n-th list or runs from the shared counter.
TEST_P(CpuRenderSceneTest, MatchesBruteForceProjectionAtTheFinestLevel) {
    const uint32_t channel = std::get<2>(GetParam());
    const std::vector<Point3Di> points = testutil::scenePoints(6000, 7);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, channel, [&](uint64_t i, uint8_t* value) {
        if (channel == kChannelGroups) indexGroupWord(i, value);
        else std::memset(value, int(i & 0xFF), 3);
    }));
    ASSERT_TRUE(block);
    ProjectionImageData view = testutil::sceneView(160, 120);
    view.renderingQuality = 1e4f;  // every list at full detail
    view.channel = channel;
    view.backgroundColour = 0x102030;
    view.tagBytes[0] = 0x11;
    CpuFrame frame(view);
    OneBlock blocks(block.get());
    testutil::renderWithWorkers(frame, nullptr, blocks.set, std::get<0>(GetParam()), std::get<1>(GetParam()));

    const testutil::ReferenceFrame ref = testutil::bruteForce(*block, frame.view);
    size_t drawn = 0;
    for (size_t p = 0; p < ref.depth.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "pixel " << p);
        if (ref.index[p] < 0) {
            ASSERT_EQ(frame.colour[p], 0x11102030u);
            ASSERT_EQ(frame.depthAt(p), kCpuFarDepth);
            continue;
        }
        ++drawn;
        ASSERT_EQ(frame.depthAt(p), ref.depth[p]);
        if (channel == kChannelGroups && !ref.tie[p]) {
            ASSERT_EQ(frame.colour[p], 0xFF000000u | groupColour(uint32_t(ref.index[p] + 1)));
        }
    }
    EXPECT_GT(drawn, 1000u);  // the scene covers a good part of the frame
}

INSTANTIATE_TEST_SUITE_P(Workers, CpuRenderSceneTest,
                         testing::Combine(testing::Values(1, 3), testing::Bool(),
                                          testing::Values(kChannelGroups, kChannelRgb)));

// Point i's RGB value: neighbouring points differ in colour.
void distinctColour(uint64_t i, uint8_t* v) {
    v[0] = uint8_t(i * 37), v[1] = uint8_t(i * 11);
    v[2] = uint8_t(i >> 3);
}

// 30,000 RGB points of distinct colours, some beside the default view's frame and
// some behind its camera.
std::unique_ptr<OctGrid> wideRgbBlock() {
    return std::unique_ptr<OctGrid>(
        testutil::sceneBlock(testutil::scenePoints(30000, 11, 60), kChannelRgb, distinctColour));
}

// A frame of the block drawn with one of the renderer's switches off and on
// (allow(on) sets it and gives the setting before), thinned and at full detail,
// with one worker and three sharing runs: check(off, on, handed off, handed on).
struct SwitchedFrames {
    testutil::CpuFrame off, on;
    uint64_t handedOff, handedOn;
    int workers;
};
template <class Allow, class Check>
void drawBothWays(const CpuBlockSet& set, Allow&& allow, Check&& check) {
    for (const float quality : {0.5f, 4.0f, 1e4f})
        for (const int workers : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "quality " << quality << ", workers " << workers);
            ProjectionImageData view = testutil::sceneView(200, 150);
            view.renderingQuality = quality;
            view.channel = kChannelRgb;
            auto draw = [&](bool on, uint64_t* handed) {
                const bool before = allow(on);
                CpuFrame frame(view);
                *handed = testutil::renderWithWorkers(frame, nullptr, set, workers, workers > 1);
                allow(before);
                return frame;
            };
            uint64_t handedOff = 0, handedOn = 0;
            CpuFrame off = draw(false, &handedOff), on = draw(true, &handedOn);
            check(SwitchedFrames{std::move(off), std::move(on), handedOff, handedOn, workers});
        }
}

// Points projected, tested and coloured by the wide routines, on every vector target
// the processor runs and on the portable baseline, give the frame the scalar road
// gives: every depth and colour, points in front of the camera and behind it, and
// points beside the frame.
TEST(CpuRenderTest, WideBatchesDrawTheFrameNarrowOnesDraw) {
    std::unique_ptr<OctGrid> block = wideRgbBlock();
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    test::onEveryVectorTarget([&] {
        drawBothWays(blocks.set, allowWideBatches, [](const SwitchedFrames& f) {
            size_t drawn = 0;
            for (size_t p = 0; p < f.off.colour.size(); ++p) drawn += f.off.depthAt(p) < kCpuFarDepth ? 1 : 0;
            EXPECT_GT(drawn, 2000u);
            EXPECT_LT(drawn, f.off.colour.size());  // some points lie beside the frame or behind
            EXPECT_EQ(f.off.depth, f.on.depth);
            EXPECT_EQ(f.off.colour, f.on.colour);
        });
    });
}

// Cells whose points would all fail their depth tests are left out, and the frame
// is the one drawn with every cell: a near wall with a window in it before a far
// wall, and scattered points beside the frame and behind the camera (boxes that
// reach behind it are never taken as hidden), with one worker and three sharing
// runs, thinned and at full detail, on every vector target. Every target leaves out
// the same cells: one worker hands the point routines the same points on each.
TEST(CpuRenderTest, HiddenCellsLeftOutLeaveTheFrameAsItWas) {
    // The camera looks along -y from grid y 1,000,000; the walls stand 40 and 60 world
    // units in front of it, each a little uneven so that no two points share a depth.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> across(-1500, 1500), uneven(-40, 40);
    std::vector<Point3Di> points = testutil::scenePoints(20000, 11, 60);
    for (const int32_t wallY : {996000, 994000})
        for (int k = 0; k < 60000; ++k) {
            const Point3Di p{1000000 + across(rng), wallY + uneven(rng), 1000000 + across(rng) / 2};
            const bool window = std::abs(p.x - 1000300) < 300 && std::abs(p.z - 1000100) < 200;
            if (wallY == 996000 && window) continue;
            points.push_back(p);
        }
    // Leaves of at most 127 points: small cells.
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, kChannelRgb, distinctColour, 8));
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    std::vector<uint64_t> handed;  // with one worker, per target and quality
    test::onEveryVectorTarget([&] {
        size_t at = 0;
        drawBothWays(blocks.set, allowHiddenCells, [&](const SwitchedFrames& f) {
            size_t drawn = 0, farWall = 0;
            for (size_t p = 0; p < f.off.colour.size(); ++p) {
                drawn += f.off.depthAt(p) < kCpuFarDepth ? 1 : 0;
                farWall += f.off.depthAt(p) > 55.0f && f.off.depthAt(p) < 65.0f ? 1 : 0;
            }
            EXPECT_GT(farWall, 100u);  // seen through the window
            EXPECT_LT(drawn, f.off.colour.size());
            EXPECT_EQ(f.off.depth, f.on.depth);
            EXPECT_EQ(f.off.colour, f.on.colour);
            // Cells of the far wall are left out (which ones, when several workers draw,
            // depends on which lists each has drawn by then).
            if (f.workers == 1) {
                EXPECT_LT(f.handedOn, f.handedOff);
                if (handed.size() <= at) handed.push_back(f.handedOn);
                EXPECT_EQ(f.handedOn, handed[at]) << "the widest target left out other cells";
                ++at;
            }
        });
    });
}

// A point whose place lies between -1 and 0 is drawn in row (or column) 0, as
// truncation takes it: cells just above and just left of the frame are drawn, not
// taken as lying beside it (on every vector target).
TEST(CpuRenderTest, CellsJustBesideTheFrameStillLightItsFirstRowAndColumn) {
    ProjectionImageData view = testutil::sceneView(200, 150);
    view.renderingQuality = 1e4f;
    view.channel = kChannelRgb;
    // A grid position far in front of the camera whose place along the view's row
    // (axis 1) or column (axis 0) is -0.5: the grid axis across the view that the
    // place follows (x or z) is searched, the other kept at the frame's centre line.
    auto placed = [&](int axis) {
        const double* m = view.hostMatrix[axis];
        const int along = std::fabs(m[0]) > std::fabs(m[2]) ? 0 : 2;
        auto at = [&](double t) {
            double p[3] = {1000000.0, 900000.0, 1000000.0};
            p[along] = t;
            const double* r = view.hostMatrix[2];
            const double d = r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + r[3];
            const double v = (m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3]) * (view.halfWidth / d);
            return v + (axis == 0 ? view.centreColumnLeft : view.centreRow);
        };
        double lo = 0, hi = 2000000;  // the place runs one way across the range
        const bool rising = at(hi) > at(lo);
        for (int k = 0; k < 100; ++k) {
            const double mid = (lo + hi) / 2;
            ((at(mid) < -0.5) == rising ? lo : hi) = mid;
        }
        Point3Di p{1000000, 900000, 1000000};
        (along == 0 ? p.x : p.z) = int32_t(std::lround(lo));
        return p;
    };
    std::vector<Point3Di> points;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> jitter(-3, 3);
    for (const int axis : {0, 1}) {
        const Point3Di at = placed(axis);
        for (int k = 0; k < 400; ++k) points.push_back({at.x + jitter(rng), at.y + jitter(rng), at.z + jitter(rng)});
    }
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, kChannelRgb, [](uint64_t, uint8_t* v) { v[0] = 200; }, 8));
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    auto draw = [&](bool leaveOut) {
        const bool before = allowHiddenCells(leaveOut);
        CpuFrame frame(view);
        testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        allowHiddenCells(before);
        return frame;
    };
    test::onEveryVectorTarget([&] {
        const CpuFrame every = draw(false), shown = draw(true);
        size_t firstRow = 0, firstColumn = 0;
        for (int c = 0; c < view.width; ++c) firstRow += every.depthAt(size_t(c)) < kCpuFarDepth ? 1 : 0;
        for (int r = 0; r < view.height; ++r)
            firstColumn += every.depthAt(size_t(r) * view.width) < kCpuFarDepth ? 1 : 0;
        EXPECT_GT(firstRow, 0u);
        EXPECT_GT(firstColumn, 0u);
        EXPECT_EQ(every.depth, shown.depth);
        EXPECT_EQ(every.colour, shown.colour);
    });
}

TEST(CpuRenderTest, BandsSplitRowsAndTheLastWorkerTakesTheRest) {
    ProjectionImageData view{};
    view.workerStride = 2;
    const int expected[3][2] = {{0, 33}, {33, 33}, {66, 34}};
    for (int k = 0; k < 3; ++k) {
        view.workerIndex = int16_t(k);
        int first = -1, count = -1;
        workerBand(100, view, &first, &count);
        EXPECT_EQ(first, expected[k][0]);
        EXPECT_EQ(count, expected[k][1]);
    }
    view.workerStride = 0;
    view.workerIndex = 0;
    int first = -1, count = -1;
    workerBand(100, view, &first, &count);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 100);
}

// A single point: exactly at the near clip it is rejected; exactly at the far clip
// it is drawn.
TEST(CpuRenderTest, NearClipRejectsAndFarClipKeeps) {
    const std::vector<Point3Di> points = {{1000000, 995000, 1000000}};
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, 0, [](uint64_t, uint8_t*) {}));
    ASSERT_TRUE(block);
    ProjectionImageData view = testutil::sceneView(64, 64);
    const double* m = view.hostMatrix[2];
    const float d = float(m[0] * 1000000.0 + m[1] * 995000.0 + m[2] * 1000000.0 + m[3]);
    OneBlock blocks(block.get());
    for (const bool atNear : {true, false}) {
        SCOPED_TRACE(atNear ? "near" : "far");
        ProjectionImageData v = view;
        v.renderingQuality = 1e4f;
        if (atNear)
            v.clipFront = d;
        else
            v.clipFar = d;
        CpuFrame frame(v);
        testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        const size_t drawn = size_t(std::count_if(frame.depth.begin(), frame.depth.end(),
                                                  [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; }));
        EXPECT_EQ(drawn, atNear ? 0u : 1u);
    }
}

// The blocks-off flag leaves the blocks out; a view without a com tree then draws
// nothing.
TEST(CpuRenderTest, BlocksOffDrawsNoBlock) {
    const std::vector<Point3Di> points = testutil::scenePoints(500, 3);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, 0, [](uint64_t, uint8_t*) {}));
    ProjectionImageData view = testutil::sceneView(64, 64);
    view.unloadAllBlocks = 1;
    CpuFrame frame(view);
    OneBlock blocks(block.get());
    testutil::renderWithWorkers(frame, nullptr, blocks.set, 2);
    for (uint32_t w : frame.depth) ASSERT_EQ(std::bit_cast<float>(w), kCpuFarDepth);
}

// Group display mode 3 on the groups channel draws only state-1 points.
TEST(CpuRenderTest, GroupFocusModeDrawsOnlySelectedGroups) {
    const std::vector<Point3Di> points = testutil::scenePoints(3000, 11);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, kChannelGroups, [](uint64_t i, uint8_t* v) {
        const uint32_t word = uint32_t(i % 4) << 30 | 5u;  // states 0..3 in turn
        std::memcpy(v, &word, 4);
    }));
    ProjectionImageData view = testutil::sceneView(96, 96);
    view.renderingQuality = 1e4f;
    view.channel = kChannelGroups;
    view.groupDisplayMode = 3;
    CpuFrame frame(view);
    OneBlock blocks(block.get());
    testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
    // Every drawn pixel shows a state-1 point (all of group 5).
    const uint32_t expected = 0xFF000000u | groupColour(1u << 30 | 5u);
    size_t drawn = 0;
    for (size_t p = 0; p < frame.depth.size(); ++p)
        if (frame.depthAt(p) < kCpuFarDepth) {
            ++drawn;
            ASSERT_EQ(frame.colour[p], expected);
        }
    EXPECT_GT(drawn, 100u);
}

// A block file of no points, without its channel file, taken as the streamer takes
// a block (its default channel values, lists, list planes, the com tree read from
// the same file, its com-tree cells) and drawn in both projections: nothing is drawn.
TEST(CpuRenderTest, ABlockOfNoPointsIsLoadedAndDrawnAsNothing) {
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("empty.oct");
    {
        std::unique_ptr<OctGrid> built(buildOctGrid(nullptr, 0, PointCloudSummary{}, 5));
        built->createLists(2048, 4);
        ASSERT_TRUE(writeOct(*built, path.c_str(), true, true));
    }
    for (const uint32_t channel : {kChannelIntensity, kChannelClassification, kChannelRgb, kChannelGroups}) {
        SCOPED_TRACE(channel);
        std::unique_ptr<OctGrid> block(loadOct(path.c_str(), true, true, true, false));
        ASSERT_TRUE(block);
        ASSERT_EQ(block->pointCount, 0u);
        block->channels[0] = PointChannel::create(channel, block->pointCount, true).release();
        block->channels[1] = PointChannel::create(kChannelDensity, block->pointCount, false).release();
        if (block->listCount == 0) block->createLists(8192, 3);
        for (uint32_t a = 0; a < block->listCount; ++a) block->fitListNormal(a);
        std::unique_ptr<OctGrid> com(loadOct(path.c_str(), true, true, false, false));
        ASSERT_TRUE(com);
        OneBlock blocks(block.get());
        for (const uint32_t flags : {0u, uint32_t(kViewParallel)}) {
            ProjectionImageData view = testutil::sceneView(64, 48, flags);
            view.channel = int32_t(channel);
            CpuFrame frame(view);
            EXPECT_EQ(testutil::renderWithWorkers(frame, com.get(), blocks.set, 2), 0u);
            EXPECT_EQ(std::count_if(frame.depth.begin(), frame.depth.end(),
                                    [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; }),
                      0);
        }
    }
}

// The runs workers take from the frame's counter: 32 lists while many are left,
// shrinking to one at the end of the blocks' lists, never crossing into the com
// tree's, then the same over the com tree's; none once all are taken.
TEST(CpuRenderTest, FrameRunsShrinkTowardTheEndOfEachPart) {
    struct Case {
        uint64_t at, blockLists, total;
        int workers;
        uint32_t run;
    };
    const Case cases[] = {
        {0, 3557, 3600, 8, 32},  // 3557 left / (4 x 8 workers) = 111, more than a run
        {3557 - 1024, 3557, 3600, 8, 32},
        {3557 - 600, 3557, 3600, 8, 18},
        {3557 - 100, 3557, 3600, 8, 3},
        {3557 - 31, 3557, 3600, 8, 1},
        {3557 - 1, 3557, 3600, 8, 1},
        {3557 - 1000, 3557, 3600, 1, 32},  // a lone worker takes whole runs until the end
        {3557 - 20, 3557, 3600, 1, 5},
        {3557, 3557, 9000, 8, 32},  // the com tree's lists
        {8990, 3557, 9000, 8, 1},
        {9000, 3557, 9000, 8, 0},
        {9500, 3557, 9000, 8, 0},
        {0, 0, 40, 3, 3},  // blocks turned off: the com tree alone
        {0, 0, 0, 3, 0},
        {0, 10, 10, 0, 2},  // no workers counts as one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " of " << c.blockLists << "/" << c.total << ", " << c.workers);
        EXPECT_EQ(frameRunLength(c.at, c.blockLists, c.total, c.workers), c.run);
    }
    // Taken one after another, the runs cover every list once and none crosses
    // from the blocks' lists into the com tree's.
    for (const int workers : {1, 3, 12}) {
        uint64_t at = 0;
        uint32_t n;
        while ((n = frameRunLength(at, 3557, 3600, workers)) != 0) {
            EXPECT_TRUE(at + n <= 3557 || at >= 3557) << at << " + " << n;
            at += n;
        }
        EXPECT_EQ(at, 3600u);
    }
}

// Workers that take runs of lists from the shared counter draw every list of every
// loaded block exactly once, however many they are, and draw the com tree too.
TEST(CpuRenderTest, SharedRunsDrawEveryListOnce) {
    std::unique_ptr<OctGrid> a(testutil::buildPacked(testutil::scenePoints(20000, 4), 0, true));
    std::unique_ptr<OctGrid> b(testutil::buildPacked(testutil::scenePoints(7000, 5), 0, true));
    ASSERT_TRUE(a && b);
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*a);
    BlockSlot slots[3] = {};
    slots[0] = {.flags = kSlotLoaded, .block = a.get()};
    slots[2] = {.flags = kSlotLoaded, .block = b.get()};
    // An empty entry and an entry of a slot not loaded are passed over.
    const LoadedBlockEntry loaded[4] = {{0, 2, 1.0f}, {1, -1, 1.0f}, {2, 1, 1.0f}, {3, 0, 1.0f}};
    const CpuBlockSet set{slots, 3, loaded, 4};
    const EveryCellDrawn every;
    for (const int workers : {1, 2, 3, 5}) {
        SCOPED_TRACE(workers);
        ProjectionImageData view = testutil::sceneView(128, 128);
        view.renderingQuality = 1e4f;
        CpuFrame frame(view);
        EXPECT_EQ(testutil::renderWithWorkers(frame, com.get(), set, workers, true), a->pointCount + b->pointCount);
    }
    // Blocks turned off: the com tree alone is drawn, from the same counter.
    ProjectionImageData view = testutil::sceneView(128, 128);
    view.unloadAllBlocks = 1;
    CpuFrame frame(view);
    EXPECT_EQ(testutil::renderWithWorkers(frame, com.get(), set, 3, true), 0u);
    EXPECT_GT(std::count_if(frame.depth.begin(), frame.depth.end(),
                            [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; }),
              0);
}

// A mono frame drawn with frame words keeps each pixel's depth and point reference
// while it is drawn and is coloured afterwards. Without frame words, or when the
// loaded-block list is too long for the point indices to fit beside its numbers,
// the points are coloured while they are drawn. All give the same frame: block
// points (one block shaded by its density channel) and the overview's com-tree
// nodes.
TEST(CpuRenderTest, ColouringAfterDrawingGivesTheFrameColouringWhileDrawingGives) {
    std::unique_ptr<OctGrid> a(testutil::sceneBlock(testutil::scenePoints(20000, 4), kChannelGroups, indexGroupWord));
    std::unique_ptr<OctGrid> b(testutil::sceneBlock(testutil::scenePoints(7000, 5, 4), kChannelGroups,
                                                    [](uint64_t i, uint8_t* v) { indexGroupWord(i + 50000, v); }));
    ASSERT_TRUE(a && b);
    PointChannelPtr density = PointChannel::create(kChannelDensity, b->pointCount, false);
    for (uint64_t i = 0; i < b->pointCount; ++i) density->value(i)[0] = uint8_t(i * 7);
    b->channels[kDensityChannelSlot] = density.release();
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*a);
    BlockSlot slots[2] = {};
    slots[0] = {.flags = kSlotLoaded, .block = a.get()};
    slots[1] = {.flags = kSlotLoaded, .block = b.get()};
    // 2^20 entries leave 11 bits of a reference to the index: fewer than block a needs.
    std::vector<LoadedBlockEntry> loaded(size_t(1) << 20, LoadedBlockEntry{0, -1, 1.0f});
    loaded[0] = {0, 0, 1.0f};
    loaded[1] = {1, 1, 1.0f};
    CpuFrameWords words;
    const CpuBlockSet shortList{slots, 2, loaded.data(), 2};
    const CpuBlockSet longList{slots, 2, loaded.data(), int32_t(loaded.size()), nullptr, &words};
    for (const float quality : {0.3f, 4.0f}) {
        SCOPED_TRACE(quality);
        ProjectionImageData view = testutil::sceneView(128, 96);
        view.renderingQuality = quality;
        view.channel = kChannelGroups;
        view.renderFlags = 2;  // density shading
        CpuFrame after(view);
        testutil::renderWithWorkers(after, com.get(), shortList, 1);
        for (const CpuBlockSet* set : {&shortList, &longList}) {
            SCOPED_TRACE(set == &longList ? "long list" : "no frame words");
            // Coloured while drawing: nothing is left for a colour pass.
            CpuFrame during(view);
            clearViewDataCpu(during.view, com.get(), set);
            renderViewCpu(com.get(), during.view, *set);
            size_t drawn = 0;
            for (size_t p = 0; p < after.colour.size(); ++p) {
                SCOPED_TRACE(testing::Message() << "pixel " << p);
                ASSERT_EQ(after.depth[p], during.depth[p]);
                ASSERT_EQ(after.colour[p], during.colour[p]);
                drawn += after.depthAt(p) < kCpuFarDepth ? 1 : 0;
            }
            EXPECT_GT(drawn, 500u);
        }
    }
}

// Every worker of a frame gets the same frame words; a larger frame grows them,
// and a frame no memory can be had for gets none, however often its workers ask
// (they then colour while drawing), while smaller frames still get words.
TEST(CpuRenderTest, FrameWordsAreTheSameForEveryWorkerOfAFrame) {
    CpuFrameWords words;
    uint64_t* small = words.wordsFor(1000);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(words.wordsFor(1000), small);
    EXPECT_EQ(words.wordsFor(10), small);
    uint64_t* large = words.wordsFor(size_t(1) << 22);
    ASSERT_NE(large, nullptr);
    large[(size_t(1) << 22) - 1] = 7;  // all of it is there
    EXPECT_EQ(words.wordsFor(1000), large);
    const size_t impossible = SIZE_MAX / 4;
    EXPECT_EQ(words.wordsFor(impossible), nullptr);
    EXPECT_EQ(words.wordsFor(impossible), nullptr);
    EXPECT_EQ(words.wordsFor(size_t(1) << 22), large);
}

// Frames coloured while they are drawn (parallel and stereo frames) by workers that
// meet on the same pixels: each pixel keeps the colour of the point whose depth it
// keeps, as one worker alone draws it. (A worker that won a pixel's depth and then
// stored its colour after a nearer point's could leave the nearer depth with its
// own colour.)
TEST(CpuRenderTest, WorkersDrawingOnePixelLeaveTheNearestPointsColour) {
    std::unique_ptr<OctGrid> block = wideRgbBlock();
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    for (const uint32_t flags : {kViewParallel, kViewStereo}) {
        SCOPED_TRACE(flags == kViewParallel ? "parallel" : "stereo");
        // A few pixels: some hundred points each.
        ProjectionImageData view = testutil::sceneView(8, 6, flags);
        view.channel = kChannelRgb;
        view.renderingQuality = 1e4f;
        CpuFrame alone(view);
        testutil::renderWithWorkers(alone, nullptr, blocks.set, 1);
        size_t drawn = 0;
        for (size_t p = 0; p < alone.colour.size(); ++p) drawn += alone.depthAt(p) < kCpuFarDepth ? 1 : 0;
        ASSERT_GT(drawn, alone.colour.size() / 2);
        for (int round = 0; round < 1000; ++round) {
            CpuFrame shared(view);
            testutil::renderWithWorkers(shared, nullptr, blocks.set, 8, true);
            ASSERT_EQ(shared.depth, alone.depth) << "round " << round;
            ASSERT_EQ(shared.colour, alone.colour) << "round " << round;
        }
    }
}

// Frames drawn one after another with the same frame words each show their own
// points: the colour pass leaves the words clear for the next frame, which then
// needs no clearing of its own, while a frame larger than the last clears the rest.
TEST(CpuRenderTest, FramesDrawnOneAfterAnotherShowOnlyTheirOwnPoints) {
    std::unique_ptr<OctGrid> block = wideRgbBlock();
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    struct Case {
        int width, height;
        bool blocksOff;  // nothing drawn: every pixel left over would show
    };
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        CpuFrameWords kept;
        for (const Case c : {Case{200, 150, false}, Case{200, 150, true}, Case{200, 150, false},
                             Case{240, 180, false}, Case{100, 80, false}, Case{240, 180, true}}) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.blocksOff ? ", blocks off" : ""));
            ProjectionImageData view = testutil::sceneView(c.width, c.height);
            view.channel = kChannelRgb;
            view.unloadAllBlocks = c.blocksOff;
            CpuFrame again(view), fresh(view);
            testutil::renderWithWorkers(again, nullptr, blocks.set, workers, workers > 1, &kept);
            testutil::renderWithWorkers(fresh, nullptr, blocks.set, workers, workers > 1);
            size_t drawn = 0;
            for (size_t p = 0; p < fresh.colour.size(); ++p) drawn += fresh.depthAt(p) < kCpuFarDepth ? 1 : 0;
            EXPECT_EQ(drawn == 0, c.blocksOff);
            EXPECT_EQ(again.depth, fresh.depth);
            EXPECT_EQ(again.colour, fresh.colour);
        }
    }
}

// With a density channel, points whose density byte is below the view's clip are
// not drawn; a clip of 0 draws every point.
TEST(CpuRenderTest, DensityClipDropsThinPoints) {
    const std::vector<Point3Di> points = testutil::scenePoints(6000, 3);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, 0, [](uint64_t, uint8_t*) {}));
    ASSERT_TRUE(block);
    PointChannelPtr density = PointChannel::create(kChannelDensity, block->pointCount, false);
    ASSERT_TRUE(density);
    for (uint64_t i = 0; i < block->pointCount; ++i) density->value(i)[0] = uint8_t(i % 2 ? 200 : 10);
    block->channels[kDensityChannelSlot] = density.release();
    OneBlock blocks(block.get());
    for (const float clip : {0.0f, 100.0f}) {
        SCOPED_TRACE(clip);
        ProjectionImageData view = testutil::sceneView(160, 120);
        view.renderingQuality = 1e4f;
        view.densityClip = clip;
        CpuFrame frame(view);
        const uint64_t visited = testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        EXPECT_EQ(visited, block->pointCount);  // handed to the point routines either way
        const testutil::ReferenceFrame all = testutil::bruteForce(*block, frame.view);
        size_t drawn = 0, reference = 0;
        for (size_t p = 0; p < all.depth.size(); ++p) {
            drawn += frame.depthAt(p) < kCpuFarDepth ? 1 : 0;
            reference += all.index[p] >= 0 ? 1 : 0;
        }
        if (clip <= 0.0f)
            EXPECT_EQ(drawn, reference);
        else
            EXPECT_LT(drawn, reference);
    }
}

// At the default quality a block far denser than the frame's pixels is drawn with
// a fraction of its points, yet they light (nearly) every pixel full detail lights.
TEST(CpuRenderTest, DefaultQualityDrawsWhatThePixelsNeed) {
    const std::vector<Point3Di> points = testutil::scenePoints(200000, 6);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, 0, [](uint64_t, uint8_t*) {}));
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    const EveryCellDrawn every;
    auto draw = [&](float quality, uint64_t* visited) {
        ProjectionImageData view = testutil::sceneView(96, 96);
        view.renderingQuality = quality;
        CpuFrame frame(view);
        *visited = testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        return std::count_if(frame.depth.begin(), frame.depth.end(),
                             [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; });
    };
    uint64_t all = 0, some = 0;
    const auto full = draw(1e4f, &all), normal = draw(4.0f, &some);
    EXPECT_EQ(all, block->pointCount);
    EXPECT_LT(some * 4, all) << some;
    EXPECT_GT(full, 1000);
    EXPECT_GE(normal * 100, full * 97) << normal << " of " << full;
}

// A thinned leaf draws its first points. A stored block's leaves hold their points
// in an order whose prefixes are spread over the leaf, so a face-on wall scanned
// row by row lights the pixels full detail lights; left in scan order, each leaf
// would show only its first rows.
TEST(CpuRenderTest, ThinnedLeavesOfAStoredBlockShowTheirWholeArea) {
    // A wall facing the camera, points 0.06 units apart, scanned row by row.
    std::vector<Point3Di> wall;
    for (int32_t z = -1500; z < 1500; z += 6)
        for (int32_t x = -1500; x < 1500; x += 6) wall.push_back({1000000 + x, 995000, 1000000 + z});
    auto litAt = [&](bool spread, float quality, uint64_t* visited) {
        std::vector<Point3Di> work = wall;
        std::unique_ptr<OctGrid> block(buildOctGrid(work.data(), work.size(), testutil::summaryFor(wall), 0));
        plat::LogCapture quiet;
        block->createLists(2048, 4);
        if (spread) block->spreadLeafPoints();
        block->encodePoints();
        OneBlock blocks(block.get());
        ProjectionImageData view = testutil::sceneView(160, 160);
        view.renderingQuality = quality;
        CpuFrame frame(view);
        *visited = testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        return std::count_if(frame.depth.begin(), frame.depth.end(),
                             [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; });
    };
    uint64_t all = 0, spreadVisited = 0, scanVisited = 0;
    const auto full = litAt(true, 1e4f, &all);
    const auto spread = litAt(true, 4.0f, &spreadVisited), scan = litAt(false, 4.0f, &scanVisited);
    EXPECT_EQ(all, wall.size());
    EXPECT_GT(full, 5000);
    EXPECT_LT(spreadVisited * 4, all) << spreadVisited;
    EXPECT_EQ(spreadVisited, scanVisited);  // the same number of points either way
    // About 2.7 points a lit pixel: a random sample of that many lights some 93%.
    EXPECT_GE(spread * 100, full * 95) << spread << " of " << full;
    EXPECT_LT(scan * 100, full * 50) << scan << " of " << full;
}

// A leaf drawn with a small budget is thinned: about budget^2 / kListThinning of
// its points.
TEST(CpuRenderTest, SmallQualityThinsTheLists) {
    const std::vector<Point3Di> points = testutil::scenePoints(20000, 5);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, 0, [](uint64_t, uint8_t*) {}));
    OneBlock blocks(block.get());
    auto drawnAt = [&](float quality) {
        ProjectionImageData view = testutil::sceneView(200, 200);
        view.renderingQuality = quality;
        CpuFrame frame(view);
        testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        return std::count_if(frame.depth.begin(), frame.depth.end(),
                             [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; });
    };
    const auto coarse = drawnAt(0.05f), fine = drawnAt(1e4f);
    EXPECT_GT(coarse, 0);
    EXPECT_LT(coarse * 2, fine);
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

size_t drawnPixels(const testutil::CpuFrame& frame) {
    return size_t(std::count_if(frame.depth.begin(), frame.depth.end(),
                                [](uint32_t w) { return std::bit_cast<float>(w) < kCpuFarDepth; }));
}

// A com-tree node is drawn as one point from 21 points on; 20 draw nothing.
TEST(CpuRenderComTreeTest, NodesOfFewerThan21PointsDrawNothing) {
    for (const uint64_t n : {20u, 21u}) {
        SCOPED_TRACE(n);
        std::unique_ptr<OctGrid> block(
            testutil::buildPacked(testutil::identicalPoints(n, {1 << 20, 30 << 15, 1 << 20}), 0, true));
        ASSERT_TRUE(block);
        std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
        // A node is drawn at its cell's origin: the camera looks at it.
        ProjectionImageData view = testutil::sceneView(64, 64);
        view.cameraN = 10485.76;
        view.cameraE = 9830.4 + 50.0;
        view.cameraZ = 10485.76;
        setMatrixAndPld(view);
        testutil::CpuFrame frame(view);
        testutil::renderWithWorkers(frame, com.get(), CpuBlockSet{}, 1);
        EXPECT_EQ(drawnPixels(frame), n == 21 ? 1u : 0u);
    }
}

// A parallel view sees every cell along its viewing direction: a level surface
// seen from above keeps its lists' level of detail wherever the view's camera point
// lies along that direction (at the surface's own height it would see every list
// edge-on from a perspective camera). The same frame, the same points drawn.
// A level sheet of 200 x 200 points 1 m apart with its lists' planes fitted, and a
// parallel view looking down on it with the camera point at the given height.
std::unique_ptr<OctGrid> levelSheet(std::vector<Point3Di>* points) {
    for (int32_t i = 0; i < 200; ++i)
        for (int32_t j = 0; j < 200; ++j) points->push_back({990000 + 100 * i, 985000 + 100 * j, 1000000});
    std::unique_ptr<OctGrid> block(testutil::buildPacked(*points, 0, true));
    if (block)
        for (uint32_t l = 0; l < block->listCount; ++l) block->fitListNormal(l);
    return block;
}
ProjectionImageData viewFromAbove(double cameraHeight, float quality) {
    ProjectionImageData view = testutil::sceneView(200, 200, kViewParallel);
    const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // looking down
    std::memcpy(view.rotation, rows, sizeof rows);
    view.cameraN = 1e4;
    view.cameraE = 1e4 - 50;
    view.cameraZ = cameraHeight;
    view.renderingQuality = quality;
    setMatrixAndPld(view);
    const double at[3] = {view.cameraN, view.cameraE, view.cameraZ};
    for (int a = 0; a < 3; ++a) view.cameraGrid[a] = int32_t(at[a] / 0.01);
    return view;
}

TEST(CpuRenderTest, AParallelViewWeighsFlatListsByItsViewingDirection) {
    std::vector<Point3Di> points;
    std::unique_ptr<OctGrid> block = levelSheet(&points);
    ASSERT_TRUE(block);
    uint32_t flat = 0;
    for (uint32_t l = 0; l < block->listCount; ++l)
        flat += block->listHandles && (block->listHandles[l].flags & GridC32Handle::kFlat) ? 1 : 0;
    ASSERT_GT(flat, block->listCount / 2);
    OneBlock blocks(block.get());
    std::vector<uint32_t> frames[2];
    uint64_t visited[2] = {};
    const double heights[2] = {1e4 + 2000.0, 1e4};  // far above the surface; at its level
    for (int k = 0; k < 2; ++k) {
        testutil::CpuFrame frame(viewFromAbove(heights[k], 0.2f));
        visited[k] = testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        frames[k] = frame.colour;
    }
    EXPECT_GT(visited[0], 1000u);
    EXPECT_LT(visited[0], points.size());  // thinned at this quality
    EXPECT_EQ(visited[1], visited[0]);
    EXPECT_EQ(frames[1], frames[0]);
}

// The points a list keeps follow its budget without steps: a slightly higher
// quality never draws far more points (a whole stride turning from 2 to 1 doubled
// them, so lists of slightly different budgets showed as rectangles of twice each
// other's density), and never fewer.
TEST(CpuRenderTest, ThinningFollowsTheBudgetWithoutSteps) {
    std::vector<Point3Di> points;
    std::unique_ptr<OctGrid> block = levelSheet(&points);
    ASSERT_TRUE(block);
    OneBlock blocks(block.get());
    uint64_t previous = 0;
    for (float quality = 0.05f; quality < 0.6f; quality *= 1.03f) {
        SCOPED_TRACE(quality);
        testutil::CpuFrame frame(viewFromAbove(1e4 + 2000.0, quality));
        const uint64_t visited = testutil::renderWithWorkers(frame, nullptr, blocks.set, 1);
        EXPECT_GE(visited, previous);
        if (previous) {
            EXPECT_LE(double(visited), 1.15 * double(previous) + 16.0);
        }
        previous = visited;
    }
    EXPECT_GT(previous, 1000u);
    EXPECT_LT(previous, points.size());
}

// Each list's com-tree cell sits at the list's place and level, holds its points
// and counts the levels down to the finest cell below it.
TEST(CpuRenderComTreeTest, ListHandlesHoldTheCoveringComTreeCells) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(5000, 9), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    GridC32Handle* cells = block->buildListHandles(*com);
    ASSERT_NE(cells, nullptr);
    for (uint32_t i = 0; i < block->listCount; ++i) {
        SCOPED_TRACE(i);
        GridC32Handle list;
        block->cellFromList(&list, block->lists[i]);
        EXPECT_EQ(cells[i].x, list.x);
        EXPECT_EQ(cells[i].level(), list.level());
        EXPECT_EQ(cells[i].count(), list.count());
        EXPECT_TRUE(cells[i].flagA());
        uint32_t finest = 0;
        block->finestLevel(&finest, list);
        EXPECT_EQ(cells[i].height(), list.level() - finest);
    }
    std::free(cells);
}

// At a low quality every list is still drawn from its own points, thinned to a
// few (as the kernels draw it), not through its com-tree cell: the scene shows
// though the overview pass draws nothing.
TEST(CpuRenderComTreeTest, CoarseListsAreDrawnFromTheirOwnPoints) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(20000, 4), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    // Every com-tree node is covered by the loaded block: the overview pass alone
    // would draw nothing.
    com->walkNodes([&](uint64_t, uint32_t node, bool) {
        com->nodeAt(node)->word0 |= NodeWord::kFlagB;
        return 0u;
    });
    block->rebasedListHandles = block->buildListHandles(*com);
    OneBlock blocks(block.get());
    for (const float quality : {1e-6f, 1e4f}) {
        SCOPED_TRACE(quality);
        ProjectionImageData view = testutil::sceneView(128, 128);
        view.renderingQuality = quality;
        testutil::CpuFrame frame(view);
        frame.view.workerStride = 0;
        clearViewDataCpu(frame.view);
        const uint64_t visited = renderViewCpu(com.get(), frame.view, blocks.set);
        EXPECT_GT(drawnPixels(frame), 0u);
        if (quality < 1.0f) {
            EXPECT_GE(visited, block->listCount / 2);
            EXPECT_LT(visited, block->pointCount / 100);
        } else {
            EXPECT_EQ(visited, block->pointCount);
        }
    }
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

// Depth estimation runs the com-tree pass without drawing: the sample block gets
// the nearest and farthest depths around the scene and a histogram of its nodes.
TEST(CpuRenderDepthEstimationTest, FillsTheSampleFromTheComTree) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(20000, 6), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    testutil::CpuFrame frame(testutil::sceneView(128, 128));
    clearViewDataCpu(frame.view);
    DepthSampleBlock sample{};
    sample.histogramStart = 0.0f;
    sample.binWidth = 1.0f;
    sample.nearest = 123.0f;
    renderDepthEstimationCpu(&sample, frame.view, com.get(), 1.0f);
    // The scene lies 40 to 60 units in front of the camera.
    EXPECT_LT(sample.nearest, 45.0f);
    EXPECT_GT(sample.farthest, 55.0f);
    uint64_t counted = 0;
    for (uint32_t n : sample.bins) counted += n;
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(sample.total, 0u);
    for (uint32_t w : frame.depth) ASSERT_EQ(std::bit_cast<float>(w), kCpuFarDepth);  // nothing drawn
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

// Stereo and parallel views: the pixels drawn are those the engine's projection
// gives the scene's points (both eyes in stereo), up to points on pixel borders,
// where single and double precision may round apart.
TEST(CpuRenderProjectionTest, StereoAndParallelViewsDrawWhereTheProjectionPuts) {
    const std::vector<Point3Di> points = testutil::scenePoints(4000, 12);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(points, 0, [](uint64_t, uint8_t*) {}));
    OneBlock blocks(block.get());
    for (const uint32_t flags : {kViewStereo, kViewParallel}) {
        SCOPED_TRACE(flags);
        ProjectionImageData view = testutil::sceneView(120, 100, flags);
        view.renderingQuality = 1e4f;
        if (flags & kViewStereo) {
            view.stereoDistance = 0.05f;
            view.centreColumnRight = view.centreColumnLeft + 3.0f;
        }
        testutil::CpuFrame frame(view);
        testutil::renderWithWorkers(frame, nullptr, blocks.set, 2);
        std::vector<bool> expected(frame.depth.size(), false);
        for (const Point3Di& p : testutil::decodeAll(*block)) {
            float left, right, row, depth, size;
            if (!projectGridPoint(&left, &right, &row, &depth, &size, p, frame.view)) continue;
            const size_t base = size_t(row) * size_t(view.width);
            expected[base + size_t(left)] = true;
            if (flags & kViewStereo) expected[size_t(view.width * view.height) + base + size_t(right)] = true;
        }
        size_t wanted = 0, differing = 0;
        for (size_t p = 0; p < expected.size(); ++p) {
            wanted += expected[p];
            differing += expected[p] != (frame.depthAt(p) < kCpuFarDepth);
        }
        EXPECT_GT(wanted, 500u);
        EXPECT_LE(differing * 100, wanted);
    }
}

}  // namespace
}  // namespace kxr
