// A converted project as a host sees it through kxreng.h: loaded state and counts,
// a view fitted to it (which starts the streaming), and a search in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/render/look_rotation_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

class ProjectApi : public testing::Test {
protected:
    void SetUp() override {
        kxrDllInit();
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(64, 64, 256, false, folder), nullptr);
    }
    void TearDown() override { kxrFree(); }

    // Converts and loads a one-block project of the given points, with the channels
    // of the given bits.
    void loadProject(uint32_t points, uint64_t channels = 0) {
        ASSERT_NO_FATAL_FAILURE(loadProject(kxr::testutil::writeLasProject(dir_, "one", {points}), channels));
    }
    void loadProject(const std::wstring& prj, uint64_t channels = 0) {
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false), 1);
        kxr::test::finishesWithin(300, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
        });
        kxr::test::finishesWithin(60, [&] {
            while (kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false) != 2) plat::sleepMs(10);
        });
        ASSERT_TRUE(kxrIsProjectLoaded());
    }

    // Shows the channel (Set Channel runs on its own thread) and waits until it is shown.
    void setChannel(int channel) {
        kxrSetProjectChannel(channel, nullptr);
        kxr::test::finishesWithin(60, [] {
            while (kxrCalculateGetProgressStatus() < 100 || !kxrIsProjectLoaded()) plat::sleepMs(2);
        });
        wchar_t error[1024] = L"";
        ASSERT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
    }

    // The default view fitted to the project (which starts the streaming), once the
    // project's first block is loaded.
    static ProjectionImageData fittedViewWithTheBlockLoaded() {
        ProjectionImageData view;
        kxrSetDefaultView(&view);
        kxrSetMatrixAndPLD(&view);
        kxrFitView(&view);
        kxr::test::finishesWithin(60, [] {
            uint32_t loaded = 0;
            while (kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &loaded, nullptr) && loaded < 1)
                plat::sleepMs(5);
        });
        return view;
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

TEST_F(ProjectApi, AFittedViewStreamsTheBlockAndTheSearchFindsItsPoints) {
    EXPECT_FALSE(kxrIsProjectLoaded());
    uint32_t blocks = 7;
    EXPECT_FALSE(kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, &blocks, nullptr, nullptr));
    EXPECT_EQ(blocks, 7u) << "no streamer: the counts are left alone";

    ASSERT_NO_FATAL_FAILURE(loadProject(2000));

    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.viewFlags |= 1;  // parallel
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    uint64_t total = 0, loaded = 0;
    uint32_t loadedBlocks = 0;
    kxr::test::finishesWithin(60, [&] {
        do {
            plat::sleepMs(5);
            ASSERT_TRUE(kxrGetProjectInfo(nullptr, &total, &loaded, nullptr, &blocks, &loadedBlocks, nullptr));
        } while (loadedBlocks < 1);
    });
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(total, 2000u);
    EXPECT_EQ(loaded, 2000u);

    // Every point lies within a large radius of the first test point.
    const kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, 2000);
    Point3Dd centre{file.points[0].x * 0.01 + 1000, file.points[0].y * 0.01 + 2000, file.points[0].z * 0.01};
    std::vector<Point3Dd> out(2000);
    std::vector<uint32_t> values(2000);
    EXPECT_EQ(kxrSearchProject(out.data(), values.data(), 2000, &centre, 1.0e5f, nullptr, &view), 2000u);
    EXPECT_EQ(kxrSearchProject(out.data(), values.data(), 100, &centre, 1.0e5f, nullptr, &view), 100u);
    const uint32_t near = kxrSearchProject(out.data(), nullptr, 2000, &centre, 0.001f, nullptr, &view);
    ASSERT_GE(near, 1u);
    EXPECT_NEAR(out[0].x, centre.x, 0.011);
    EXPECT_NEAR(out[0].y, centre.y, 0.011);
    EXPECT_GT(kxrGetVolume(0), 0.0);
}

// The same points report the same spacing and density whatever the unit of their
// file's grid: a flat roof of 200,000 points over 30 m (or 120 m) above a sparse
// ground, written at 1 cm down to 0.01 mm. The density is that of the cells the
// spacing measures, the roof's points a square metre (it took the size of the
// smallest cells one level up: a quarter of the roof's, and off by 6 % between
// units).
TEST_F(ProjectApi, SpacingAndDensityDoNotFollowTheFilesGridUnit) {
    const struct {
        const char* name;
        double side;
    } surfaces[] = {{"dense", 30}, {"sparse", 120}};
    const double scales[] = {0.01, 0.001, 1e-4, 1e-5};  // the reference first
    for (const auto& s : surfaces) {
        SCOPED_TRACE(s.name);
        const double expected = 200000 / (s.side * s.side);
        double spacing0 = 0, density0 = 0;
        for (const double scale : scales) {
            SCOPED_TRACE(scale);
            const std::string stem = std::string(s.name) + std::to_string(int(std::lround(-std::log10(scale))));
            ASSERT_NO_FATAL_FAILURE(loadProject(kxr::testutil::writeLasFileProject(
                dir_, stem, kxr::testutil::roofOverGroundFile(scale, 20000, 200000, s.side))));
            const double spacing = kxrGetVolume(0), density = kxrGetPointDensityStatistics(0);
            if (spacing0 == 0) spacing0 = spacing, density0 = density;
            EXPECT_NEAR(spacing, spacing0, 0.03 * spacing0);
            EXPECT_NEAR(density, density0, 0.05 * density0) << density << " points a square unit against "
                                                            << density0 << " at " << scales[0];
            EXPECT_NEAR(density, expected, 0.15 * expected);
        }
    }
}

// A host's numbers are outside input: a view with a negative side, or a hires
// factor that is no number, is refused by both requests, whatever its product
// with the other side would make of the frame budget; a fit of a view without
// a side leaves the host's record as it was.
TEST_F(ProjectApi, AViewWithANegativeSideOrAHiresFactorOutOfRangeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
    ProjectionImageData fitted;
    kxrSetDefaultView(&fitted);
    fitted.viewFlags |= 1;  // parallel
    fitted.width = 20;
    fitted.height = 20;
    kxrSetMatrixAndPLD(&fitted);
    kxrFitView(&fitted);
    ASSERT_TRUE(std::isfinite(fitted.cameraN) && std::isfinite(fitted.zoom));

    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int width, height;
        float hiresFactor;
        bool drawn;
    } cases[] = {
        {20, 20, 1.0f, true},  // the frame the others are measured against
        {-1, 20, 1.2e17f, false},
        {20, -1, 1e9f, false},
        {-1, 20, inf, false},
        {-1, -1, 1.0f, false},
        {-20, 20, 1.0f, false},
        {20, 20, inf, false},
        {20, 20, std::numeric_limits<float>::quiet_NaN(), false},
        {20, 20, -inf, false},
        {20, 20, 5000.0f, false},  // 100,000 pixels a side
        {70000, 1, 1e-3f, false},  // wider than 16 bits, and "fits" the budget at that factor
        {2147274287, 1057816576, 2.3e-41f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at hires factor " << c.hiresFactor);
        for (const bool async : {false, true}) {
            SCOPED_TRACE(async ? "kxrSetViewAsync" : "kxrSetView");
            ProjectionImageData view = fitted;
            view.width = c.width;
            view.height = c.height;
            view.hiresFactor = c.hiresFactor;
            int drawn = async ? kxrSetViewAsync(&view) : kxrSetView(&view);
            if (async && drawn == 1) drawn = kxrSetViewWaitIdle(&view);
            EXPECT_EQ(drawn, c.drawn ? 1 : 0);
            EXPECT_EQ(view.rendered, c.drawn ? 1 : 0);
            if (drawn == 1) {
                EXPECT_EQ(view.width, c.width) << "the host's sides come back";
                kxrReleasePageLockPri(view.pageIndex);
            }
        }
    }

    // The depth estimate draws the view too: a frame it cannot draw gives none.
    for (const auto& [width, height] : {std::pair{-1364283730, 20}, std::pair{20, -1}, std::pair{0, 20},
                                        std::pair{70000, 1}}) {
        SCOPED_TRACE(testing::Message() << "depth estimate of " << width << " x " << height);
        ProjectionImageData view = fitted;
        view.width = width;
        view.height = height;
        const ProjectionImageData before = view;
        EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f);
        EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    }

    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 10}, std::pair{10, 0}}) {
        SCOPED_TRACE(testing::Message() << "fit of " << width << " x " << height);
        ProjectionImageData view = fitted;
        view.width = width;
        view.height = height;
        view.cameraN += 5;
        view.zoom *= 2;
        const ProjectionImageData before = view;
        kxrFitView(&view);
        EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0) << "camera " << view.cameraN << " " << view.cameraE
                                                               << " " << view.cameraZ << ", zoom " << view.zoom;
    }
}

// A record without a summary (x scale 0) takes the loaded project's, and a record
// not yet handed a frame takes the channel the project shows.
TEST_F(ProjectApi, ARecordWithoutSummaryOrFrameTakesTheLoadedProjects) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
    ASSERT_NO_FATAL_FAILURE(setChannel(1));

    ProjectionImageData fitted;
    kxrSetDefaultView(&fitted);
    kxrSetMatrixAndPLD(&fitted);
    kxrFitView(&fitted);

    ProjectionImageData bare = fitted;
    bare.summary.scaleX = bare.summary.scaleY = bare.summary.scaleZ = 0;
    bare.summary.offsetX = bare.summary.offsetY = bare.summary.offsetZ = 0;
    bare.frameSlice = nullptr;
    bare.channel = 5;
    kxrSetMatrixAndPLD(&bare);
    // The test project's grid: offsets (1000, 2000), scale 0.01.
    EXPECT_EQ(bare.summary.scaleX, 0.01);
    EXPECT_EQ(bare.summary.offsetX, 1000.0);
    EXPECT_EQ(bare.summary.offsetY, 2000.0);
    EXPECT_EQ(bare.offsetGrid[0], int32_t(std::trunc((1000.0 - bare.cameraN) / 0.01)));
    EXPECT_EQ(bare.offsetGrid[1], int32_t(std::trunc((2000.0 - bare.cameraE) / 0.01)));
    EXPECT_EQ(bare.channel, 1);

    ProjectionImageData framed = fitted;
    uint32_t pixel = 0;
    framed.frameSlice = &pixel;
    framed.channel = 5;
    kxrSetMatrixAndPLD(&framed);
    EXPECT_EQ(framed.channel, 5) << "a record with a frame keeps its channel";
}

// A host computes its views while a Set Channel replaces the shown channel on the
// workers: a record without a frame takes the channel shown before or after, never
// what the replaced channel's memory holds once it is freed (the channel is read
// from what the workers publish, not through the tree).
TEST_F(ProjectApi, ViewsComputedDuringASetChannelTakeAShownChannel) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
    ASSERT_NO_FATAL_FAILURE(setChannel(1));
    std::atomic<bool> done{false};
    std::atomic<int> strange{-1};
    std::thread host([&] {
        ProjectionImageData bare;
        kxrSetDefaultView(&bare);
        while (!done.load()) {
            bare.frameSlice = nullptr;
            bare.channel = 1;
            kxrSetMatrixAndPLD(&bare);
            if (bare.channel != 1 && bare.channel != 5) strange = bare.channel;
        }
    });
    for (int round = 0; round < 200 && strange.load() < 0; ++round)
        ASSERT_NO_FATAL_FAILURE(setChannel(round % 2 ? 1 : 5));
    done = true;
    host.join();
    EXPECT_EQ(strange.load(), -1) << "a view took channel " << strange.load();
}

// Whether the points have colours is judged on every point when the store's RGB
// channel is made: black points with a few white ones among them have colours,
// though the overview's colours (node means that leave black out) are all white
// (the answer was 0, and kxrhost drew their intensity where the plug-in's hosts
// drew the colours); all black or all white points have none. A store without
// those statistics (made before they were kept), or with a damaged file of them,
// is judged from its overview as before.
TEST_F(ProjectApi, WhetherThePointsHaveColoursIsJudgedOnEveryPoint) {
    const struct {
        const char* name;
        uint16_t (*component)(uint64_t i);
        int colours;
    } cases[] = {
        {"black with white points", [](uint64_t i) { return uint16_t(i % 50 == 7 ? 65535 : 0); }, 1},
        {"black", [](uint64_t) { return uint16_t(0); }, 0},
        {"white", [](uint64_t) { return uint16_t(65535); }, 0},
        {"coloured", [](uint64_t i) { return uint16_t(i * 997 % 65536); }, 1},
    };
    int stem = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, 3000);
        for (uint64_t i = 0; i < file.points.size(); ++i)
            file.points[i].red = file.points[i].green = file.points[i].blue = c.component(i);
        const std::string name = "colours" + std::to_string(stem++);
        ASSERT_NO_FATAL_FAILURE(loadProject(kxr::testutil::writeLasFileProject(dir_, name, file), 1u << 1 | 1u << 5));
        ASSERT_NO_FATAL_FAILURE(setChannel(1));
        EXPECT_EQ(kxrGetProjectColours(), c.colours);
    }
    // The last project's statistics gone, then damaged: its overview's colours answer.
    const std::string statistics = dir_.file("octree/colours3_STATS.c01");
    ASSERT_TRUE(std::filesystem::exists(statistics));
    for (const char* bytes : {"", "2 x\r\n"}) {
        if (*bytes)
            plat::test::writeBytes(statistics, bytes);
        else
            std::remove(statistics.c_str());
        ASSERT_NO_FATAL_FAILURE(setChannel(5));
        ASSERT_NO_FATAL_FAILURE(setChannel(1));
        EXPECT_EQ(kxrGetProjectColours(), 1) << "statistics \"" << bytes << "\"";
    }
}

// A store whose project channels were counted for the tree as the conversion had
// just merged it (its last node's end, as stores made before counted them) beside
// channels added to the loaded tree (its last node's start) is shown in the channels
// assembled from both: RGB with intensity (30) was refused as a corrupt channel
// file, and on the device RGB with density, whose com-tree nodes then had no colour
// and were drawn white.
TEST_F(ProjectApi, ProjectChannelsCountedForTheMergedTreeAreAssembledWithTheOthers) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000, 1u << 1 | 1u << 5));
    ASSERT_NO_FATAL_FAILURE(setChannel(30));
    const std::string rgb = dir_.file("octree/one.c01");
    std::string bytes = plat::test::readBytes(rgb);
    ASSERT_GT(bytes.size(), 52u);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 12, 4);
    for (const int more : {2, -1}) {
        SCOPED_TRACE(more);
        std::string counted = bytes.substr(0, 52 + size_t(int64_t(count) + more) * 3);
        if (more > 0) counted.append(size_t(more) * 3, '\0');
        const uint32_t written = uint32_t(int64_t(count) + more);
        std::memcpy(counted.data() + 12, &written, 4);
        plat::test::writeBytes(rgb, counted);
        ASSERT_NO_FATAL_FAILURE(setChannel(5));
        EXPECT_NO_FATAL_FAILURE(setChannel(30));
    }
}

// A host asking whether the points have colours while another of its threads
// switches the shown channel between RGB and intensity: every answer is the one for
// RGB or "not RGB shown" (-1), and none reads a channel the switch let go.
TEST_F(ProjectApi, TheColoursQueryDuringASetChannelReadsNoChannelLetGo) {
    kxrSetRgbInputWidth(16);  // the test points' colours fill 16 bits
    ASSERT_NO_FATAL_FAILURE(loadProject(2000, 1u << 1 | 1u << 5));  // RGB and intensity
    ASSERT_NO_FATAL_FAILURE(setChannel(1));
    const int colours = kxrGetProjectColours();
    ASSERT_EQ(colours, 1) << "the test points are coloured";
    ASSERT_NO_FATAL_FAILURE(setChannel(5));
    EXPECT_EQ(kxrGetProjectColours(), -1) << "intensity shown";

    std::atomic<bool> done{false};
    std::atomic<int> strange{-2};
    std::atomic<uint64_t> asked{0};
    std::thread host([&] {
        while (!done.load()) {
            const int answer = kxrGetProjectColours();
            if (answer != -1 && answer != colours) strange = answer;
            asked.fetch_add(1);
        }
    });
    for (int round = 0; round < 100 && strange.load() == -2; ++round)
        ASSERT_NO_FATAL_FAILURE(setChannel(round % 2 ? 5 : 1));
    done = true;
    host.join();
    EXPECT_EQ(strange.load(), -2) << "an answer of " << strange.load();
    EXPECT_GT(asked.load(), 0u);
    ASSERT_NO_FATAL_FAILURE(setChannel(1));
    EXPECT_EQ(kxrGetProjectColours(), colours);
}

// The channel queries a host makes while another of its threads switches the shown
// channel between RGB and intensity, on the (simulated) GPU where the reflect query
// looks at the shown channel: every answer is the one for either channel (or "not
// loaded" while the switch runs), and none reads a channel the switch let go.
TEST_F(ProjectApi, ChannelQueriesDuringASetChannelReadNoChannelLetGo) {
    kxrFree();
    setenv("KXR_SIMULATED_GPU", "memory_mb=2000", 1);
    struct CpuAgain {
        ~CpuAgain() { unsetenv("KXR_SIMULATED_GPU"); }
    } cpuAgain;
    kxrDllInit();
    kxrSetCpuMode(false);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(64, 64, 256, false, folder), nullptr);
    ASSERT_FALSE(kxrGetCpuMode());
    kxrSetRgbInputWidth(16);
    ASSERT_NO_FATAL_FAILURE(loadProject(2000, 1u << 1 | 1u << 5));  // RGB and intensity
    ASSERT_NO_FATAL_FAILURE(setChannel(1));
    uint64_t available = 0;
    kxrGetAvailableChannels(&available);
    ASSERT_EQ(available & (1u << 1 | 1u << 5), 1u << 1 | 1u << 5);
    int rgbBase = -1, rgbDisplay = -1;
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&rgbBase, &rgbDisplay, 1));
    ASSERT_EQ(rgbBase, 1);
    EXPECT_EQ(kxrChannelReflect(), 0u) << "RGB holds no groups";

    std::atomic<bool> done{false};
    std::atomic<int> strange{0};  // 1: reflect, 2: available, 3: channel mask
    std::atomic<uint64_t> asked{0};
    std::thread host([&] {
        while (!done.load()) {
            if (kxrChannelReflect() != 0u) strange = 1;
            uint64_t bits = 0;
            kxrGetAvailableChannels(&bits);
            if (bits != available) strange = 2;
            int base = -1, display = -1;
            if (kxrGetChannelFromChannelMask(&base, &display, 1) && (base != rgbBase || display != rgbDisplay))
                strange = 3;
            asked.fetch_add(1);
        }
    });
    for (int round = 0; round < 100 && strange.load() == 0 && !HasFatalFailure(); ++round)
        setChannel(round % 2 ? 5 : 1);
    done = true;
    host.join();
    EXPECT_EQ(strange.load(), 0) << "a wrong answer from query " << strange.load();
    EXPECT_GT(asked.load(), 0u);
}

// The edit exports a host calls while another of its threads switches the shown
// channel between groups and intensity: each first asks whether the groups are
// shown, which it learns from what worker 0 published, never through a channel the
// switch let go. Nothing is selected, so no answer counts a point.
TEST_F(ProjectApi, EditExportsDuringASetChannelReadNoChannelLetGo) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000, 1ull << 31 | 1u << 5));  // groups and intensity
    ASSERT_NO_FATAL_FAILURE(setChannel(31));
    ASSERT_TRUE(kxrSplitGroupByClipping(nullptr, nullptr)) << "groups shown";
    ASSERT_NO_FATAL_FAILURE(setChannel(5));
    ASSERT_FALSE(kxrSplitGroupByClipping(nullptr, nullptr)) << "intensity shown";

    std::atomic<bool> done{false};
    std::atomic<uint32_t> counted{0};
    std::atomic<uint64_t> asked{0};
    std::thread host([&] {
        while (!done.load()) {
            kxrSplitGroupByClipping(nullptr, nullptr);
            if (const uint32_t n = kxrGetSelectedPointCnt()) counted = n;
            asked.fetch_add(1);
        }
    });
    for (int round = 0; round < 100 && counted.load() == 0 && !HasFatalFailure(); ++round)
        setChannel(round % 2 ? 5 : 31);
    done = true;
    host.join();
    EXPECT_EQ(counted.load(), 0u) << "selected points counted";
    EXPECT_GT(asked.load(), 0u);
    ASSERT_NO_FATAL_FAILURE(setChannel(31));
    EXPECT_TRUE(kxrSplitGroupByClipping(nullptr, nullptr));
}

// The density queries a host makes while another of its threads switches the shown
// channel and opens another project, which the engine converts on its own thread
// (its derived channels with it) and then loads in place of the shown one: every
// answer is the one for either project or the one without a project (1), and none
// reads a tree or a project record the conversion or the load writes or lets go.
TEST_F(ProjectApi, DensityQueriesDuringASetChannelOrAConversionReadNoTreeLetGo) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000, 1u << 1 | 1u << 5));  // RGB and intensity
    const std::pair<double, double> first{kxrGetVolume(0), kxrGetPointDensityStatistics(0)};
    ASSERT_GT(first.first, 0.0);
    ASSERT_GT(first.second, 0.0);
    const std::wstring other = kxr::testutil::writeLasProject(dir_, "other", {3000});

    std::atomic<bool> done{false};
    std::mutex answersMutex;
    std::set<std::pair<double, double>> answers;
    std::thread host([&] {
        while (!done.load()) {
            const std::pair<double, double> answer{kxrGetVolume(0), kxrGetPointDensityStatistics(0)};
            std::lock_guard<std::mutex> lock(answersMutex);
            answers.insert(answer);
        }
    });
    for (int round = 0; round < 6 && !HasFatalFailure(); ++round) setChannel(round % 2 ? 5 : 1);
    if (!HasFatalFailure()) loadProject(other, 1u << 5 | 1ull << 28);  // intensity and density
    for (int round = 0; round < 6 && !HasFatalFailure(); ++round) setChannel(round % 2 ? 28 : 5);
    done = true;
    host.join();
    const std::pair<double, double> second{kxrGetVolume(0), kxrGetPointDensityStatistics(0)};
    EXPECT_NE(second, first) << "the other project's points answer";
    EXPECT_FALSE(answers.empty());
    // The two calls may fall either side of a load: each answer is judged alone.
    for (const auto& [spacing, density] : answers) {
        EXPECT_TRUE(spacing == first.first || spacing == second.first || spacing == 1.0) << "spacing " << spacing;
        EXPECT_TRUE(density == first.second || density == second.second || density == 1.0) << "density " << density;
    }
}

// A host computes its views while another of its threads converts and loads another
// project and switches its channels: each view takes the spacing of the project
// loaded before or after, or is left alone while none is loaded, and none reads a
// project record the conversion let go.
TEST_F(ProjectApi, ViewMatricesSetDuringASetChannelOrAConversionReadNoProjectLetGo) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000, 1u << 1 | 1u << 5));  // RGB and intensity
    const float first = float(kxrGetVolume(0));
    // The same points a hundred times closer together: spaced otherwise.
    kxr::testutil::LasTestFile closer = kxr::testutil::projectLasBlock(0, 2000);
    for (double& scale : closer.scale) scale /= 100.0;
    kxr::testutil::boundLasFile(closer);
    const std::wstring other = kxr::testutil::writeLasFileProject(dir_, "other", closer);
    constexpr float kUntouched = -1.0f;

    std::atomic<bool> done{false};
    std::mutex spacingsMutex;
    std::set<float> spacings;
    std::thread host([&] {
        ProjectionImageData view;
        kxrSetDefaultView(&view);
        while (!done.load()) {
            view.projectSpacing = kUntouched;
            kxrSetMatrixAndPLD(&view);
            std::lock_guard<std::mutex> lock(spacingsMutex);
            spacings.insert(view.projectSpacing);
        }
    });
    for (int round = 0; round < 6 && !HasFatalFailure(); ++round) setChannel(round % 2 ? 5 : 1);
    if (!HasFatalFailure()) loadProject(other, 1u << 5 | 1ull << 28);  // intensity and density
    for (int round = 0; round < 6 && !HasFatalFailure(); ++round) setChannel(round % 2 ? 28 : 5);
    done = true;
    host.join();
    const float second = float(kxrGetVolume(0));
    ASSERT_NE(second, first) << "the other project's points are spaced otherwise";
    EXPECT_FALSE(spacings.empty());
    for (const float spacing : spacings)
        EXPECT_TRUE(spacing == first || spacing == second || spacing == kUntouched) << "spacing " << spacing;
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    kxrSetMatrixAndPLD(&view);
    EXPECT_EQ(view.projectSpacing, second);
}

// An error a job raised stays pending, and every job reports 100 at once, until
// the host takes it with kxrGetError (as kxreng_core.h tells hosts); then the next
// job runs.
TEST_F(ProjectApi, AnErrorLeftUnreadEndsTheNextJobUntilItIsTaken) {
    const std::wstring missing = plat::widePath(dir_.file("missing_project.prj"));
    EXPECT_EQ(kxrConvertPelvadoProject(missing.c_str(), 0, nullptr, 0, false, false), 0);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100) << "reading the progress does not take the error";
    wchar_t error[1024] = L"";
    ASSERT_TRUE(kxrGetError(error));
    EXPECT_FALSE(kxrGetError(error));
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
}

// A fitted view shows the whole project whatever its shape: tall and wide,
// perspective and parallel, from above and obliquely. Every point projects into the
// frame, and the camera stays within a few project sizes of the points.
TEST_F(ProjectApi, AFittedViewOfAnyShapeShowsEveryPoint) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
    const kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, 2000);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    std::vector<glm::detail::tvec3<double>> points;
    for (const kxr::testutil::LasTestPoint& p : file.points) {
        points.emplace_back(p.x * 0.01 + 1000, p.y * 0.01 + 2000, p.z * 0.01);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], points.back()[a]);
            hi[a] = std::max(hi[a], points.back()[a]);
        }
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const struct {
        int width, height;
        bool parallel, oblique;
    } cases[] = {
        {64, 64, false, false}, {32, 64, false, false}, {16, 64, false, false},  {16, 64, false, true},
        {1, 65, false, false},  {65, 1, false, false},  {240, 720, false, true}, {720, 240, false, true},
        {16, 64, true, false},  {64, 16, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.parallel ? " parallel" : " perspective")
                                        << (c.oblique ? " oblique" : " from above"));
        ProjectionImageData view;
        kxrSetDefaultView(&view);
        view.width = c.width;
        view.height = c.height;
        view.viewFlags = c.parallel ? 1u : 0u;
        if (c.oblique)  // looking 35 degrees down towards the north-east
            kxr::testutil::setLookRotation(view, M_PI / 4, 35 * M_PI / 180);
        else  // from above
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) view.rotation[r][k] = r == k ? 1.0f : 0.0f;
        kxrSetMatrixAndPLD(&view);
        kxrFitView(&view);
        kxrSetMatrixAndPLD(&view);  // as a host does before it draws
        const double centre[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
        const double camera[3] = {view.cameraN, view.cameraE, view.cameraZ};
        double distance = 0;
        for (int a = 0; a < 3; ++a) distance += (camera[a] - centre[a]) * (camera[a] - centre[a]);
        EXPECT_LT(std::sqrt(distance), 200 * extent) << view.cameraN << ", " << view.cameraE << ", " << view.cameraZ;
        size_t outside = 0;
        for (glm::detail::tvec3<double>& p : points) {
            double left = 0, right = 0, row = 0, depth = 0, size = 0;
            if (kxrCalculateProjection(&left, &right, &row, &depth, &size, &p, &view) != 1) ++outside;
        }
        EXPECT_EQ(outside, 0u) << "of " << points.size() << " points";
    }
}

// A channel job holds the workers while it runs. A search asked meanwhile cannot
// hand them its record and the caller's arrays to run when the job ends: it is
// refused, and nothing reaches the arrays afterwards.
TEST_F(ProjectApi, ASearchDuringAChannelJobNeverWritesAfterItReturned) {
    ASSERT_NO_FATAL_FAILURE(loadProject(20000));
    ASSERT_NO_FATAL_FAILURE(setChannel(1));
    wchar_t error[1024] = L"";
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = view.height = 64;
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    kxr::test::finishesWithin(60, [&] {
        uint32_t loaded = 0;
        while (kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &loaded, nullptr) && loaded < 1) {
            kxrSetView(&view);
            kxrReleasePageLockPri(view.pageIndex);
            plat::sleepMs(5);
        }
    });
    const kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, 20000);
    Point3Dd centre{file.points[0].x * 0.01 + 1000, file.points[0].y * 0.01 + 2000, file.points[0].z * 0.01};
    constexpr uint32_t kMax = 64;
    std::vector<Point3Dd> out(kMax, Point3Dd{-7, -7, -7});
    std::vector<uint32_t> values(kMax, 0xDEADBEEFu);

    ASSERT_EQ(kxrUpdateChannel(5), 1);
    EXPECT_EQ(kxrSearchProject(out.data(), values.data(), kMax, &centre, 1.0e5f, nullptr, &view), 0u)
        << "the job holds the workers: the search is refused";
    kxr::test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
    });
    kxrGetError(error);
    kxrFitView(&view);  // waits until the workers are idle: anything they had left has run
    for (uint32_t i = 0; i < kMax; ++i) {
        ASSERT_EQ(out[i].x, -7.0) << "point " << i << " was written after the search returned";
        ASSERT_EQ(values[i], 0xDEADBEEFu) << i;
    }
    // The job has ended: a search now runs and finds the points.
    EXPECT_EQ(kxrSearchProject(out.data(), values.data(), kMax, &centre, 1.0e5f, nullptr, &view), kMax);
}

// A project is not replaced under a running job that reads it (a channel job, or a
// conversion): a project asked for meanwhile is refused, and kxrGetError says why,
// so that a host does not take the project loaded for the one it asked for. The
// job goes on to its end unharmed, and the project then loads.
TEST_F(ProjectApi, AProjectAskedForWhileAJobRunsIsRefusedWithTheReason) {
    const std::wstring prj = kxr::testutil::writeLasProject(dir_, "one", {20000});
    const std::wstring other = kxr::testutil::writeLasProject(dir_, "two", {20000});
    const auto jobEnds = [] {
        kxr::test::finishesWithin(120, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
        });
    };
    const struct {
        const char* job;
        int (*start)(const std::wstring& other);
        const char* reason;
        bool converts;  // the other project, which then loads
    } cases[] = {
        {"a channel job", [](const std::wstring&) { return kxrUpdateChannel(5); }, "A channel job is running", false},
        {"a conversion",
         [](const std::wstring& other) { return kxrConvertPelvadoProject(other.c_str(), 0, nullptr, 0, false, false); },
         "A project conversion is running", true},
    };
    ASSERT_NO_FATAL_FAILURE(loadProject(prj));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        ASSERT_NO_FATAL_FAILURE(setChannel(1));
        ASSERT_EQ(c.start(other), 1);
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 0);
        wchar_t error[1024] = L"";
        ASSERT_TRUE(kxrGetError(error)) << "the refusal says why";
        const std::string said = plat::utf8FromWide(error);
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_NE(said.find(plat::utf8FromWide(prj)), std::string::npos) << said;
        ASSERT_NO_FATAL_FAILURE(jobEnds());
        EXPECT_FALSE(kxrGetError(error)) << "the job ran to its end: " << plat::utf8FromWide(error);
        if (c.converts) { EXPECT_EQ(kxrConvertPelvadoProject(other.c_str(), 0, nullptr, 0, false, false), 2); }
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
        EXPECT_TRUE(kxrIsProjectLoaded());
    }
}

// Jobs do not overlap: a channel job asked while a Set Channel runs is refused,
// and so is a Set Channel while a channel job holds the workers. Each job that
// ran ends with the progress at 100 and the project loaded.
TEST_F(ProjectApi, AJobAskedWhileAnotherRunsIsRefused) {
    ASSERT_NO_FATAL_FAILURE(loadProject(20000));
    const auto jobsEnd = [] {
        kxr::test::finishesWithin(30, [] {
            while (kxrCalculateGetProgressStatus() < 100 || !kxrIsProjectLoaded()) plat::sleepMs(2);
        });
        wchar_t error[1024] = L"";
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
    };
    // Whether the second job comes while the first still runs depends on how fast
    // the first is: either it is refused, or it runs after the first; never both at once.
    kxrSetProjectChannel(1, nullptr);
    if (kxrUpdateChannel(5) == 1) { ASSERT_NO_FATAL_FAILURE(jobsEnd()); }
    ASSERT_NO_FATAL_FAILURE(jobsEnd());

    ASSERT_EQ(kxrUpdateChannel(5), 1);
    kxrSetProjectChannel(2, nullptr);  // refused while the job holds the workers
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    for (int i = 0; i < 20; ++i) kxrSetMatrixAndPLD(&view);  // reads the shown channel meanwhile
    ASSERT_NO_FATAL_FAILURE(jobsEnd());
    ProjectionImageData bare;
    kxrSetDefaultView(&bare);
    bare.channel = 9;
    kxrSetMatrixAndPLD(&bare);
    EXPECT_TRUE(bare.channel == 1 || bare.channel == 2) << "the channel shown is one a whole Set Channel set";
}

// A host waits for a Set Channel by its progress alone: when it reads 100, the
// project counts as loaded again.
TEST_F(ProjectApi, ASetChannelThatReports100HasLoadedTheProject) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
    for (int i = 0; i < 200; ++i) {
        kxrSetProjectChannel(i % 2 ? 5 : 1, nullptr);  // RGB and intensity, both stored
        kxr::test::finishesWithin(30, [] {
            while (kxrCalculateGetProgressStatus() < 100) {
            }
        });
        ASSERT_TRUE(kxrIsProjectLoaded()) << "Set Channel " << i;
    }
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
}

// A search radius that covers the whole grid finds every point, however large
// (it is no grid distance an integer holds); a centre or radius that is no number
// finds nothing.
TEST_F(ProjectApi, ASearchOfAnyRadiusFindsThePointsWithinIt) {
    ASSERT_NO_FATAL_FAILURE(loadProject(2000));
    ProjectionImageData view = fittedViewWithTheBlockLoaded();
    const kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, 2000);
    const Point3Dd first{file.points[0].x * 0.01 + 1000, file.points[0].y * 0.01 + 2000, file.points[0].z * 0.01};
    const double inf = INFINITY, nan = NAN;
    const struct {
        Point3Dd centre;
        float radius;
        uint32_t found;
    } cases[] = {
        {first, 1.0e5f, 2000},         {first, 2.0e7f, 2000},          {first, 1.0e30f, 2000},
        {first, float(inf), 2000},     {first, float(nan), 0},         {first, -1.0e30f, 1},
        {{nan, 2000, 0}, 1.0e5f, 0},   {{1e300, 2000, 0}, 1.0e5f, 0},  {{-inf, -inf, -inf}, 1.0e5f, 0},
        {{3e9, 2e9, 1e9}, 1.0e30f, 2000},
    };
    std::vector<Point3Dd> out(2000);
    std::vector<uint32_t> values(2000);
    for (const auto& c : cases) {
        Point3Dd centre = c.centre;
        EXPECT_EQ(kxrSearchProject(out.data(), values.data(), 2000, &centre, c.radius, nullptr, &view), c.found)
            << "centre " << c.centre.x << ", " << c.centre.y << ", " << c.centre.z << ", radius " << c.radius;
    }
}

// The engine takes a camera far outside the grid of a fine-scaled project (a LAS
// scale of 1e-7 holds 215 m either way), or one that is no number, as it takes any
// other: the view draws, the block loader rates the blocks, and a fit brings the
// project back.
TEST_F(ProjectApi, ACameraFarOutsideTheGridOrNoNumberIsTaken) {
    kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, 2000);
    for (int a = 0; a < 3; ++a) {
        file.scale[a] = 1e-7;
        file.minimum[a] = file.offset[a] + (file.minimum[a] - file.offset[a]) * 1e-5;
        file.maximum[a] = file.offset[a] + (file.maximum[a] - file.offset[a]) * 1e-5;
    }
    plat::test::writeBytes(dir_.file("fine0.las"), kxr::testutil::makeLasFile(file));
    plat::test::writeBytes(dir_.file("fine.prj"), kxr::testutil::projectFileText("LAS1.2", {"fine0"}));
    ASSERT_NO_FATAL_FAILURE(loadProject(dir_.wideFile("fine.prj")));
    ASSERT_NO_FATAL_FAILURE(setChannel(1));
    const double nan = NAN, inf = INFINITY;
    const struct {
        double n, e, z;
        float rotation;  // every entry of the rotation when not 1 (identity)
    } cases[] = {
        {1000 + 1e6, 2000, 0, 1}, {1000, 2000 - 5e5, 300, 1}, {1e300, -1e300, 1e300, 1},
        {nan, 2000, 0, 1},        {1000, 2000, inf, 1},       {1000, 2000, 10, float(nan)},
    };
    // Each camera is a host view of its own: the block loader rates the blocks for
    // every one at each of its passes.
    uint32_t hostView = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "camera " << c.n << ", " << c.e << ", " << c.z << " rotation " << c.rotation);
        ProjectionImageData view;
        kxrSetDefaultView(&view);
        view.width = view.height = 64;
        view.viewFlags |= hostView++ << kViewHostNumberShift;
        view.cameraN = c.n;
        view.cameraE = c.e;
        view.cameraZ = c.z;
        if (c.rotation != 1.0f)
            for (auto& row : view.rotation)
                for (float& v : row) v = c.rotation;
        kxrSetMatrixAndPLD(&view);
        kxrSetView(&view);
        kxrReleasePageLockPri(view.pageIndex);
        wchar_t error[1024] = L"";
        kxrGetError(error);
    }
    kxrSetMouseMove();  // the loader's passes come 200 ms apart
    plat::sleepMs(700);
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    const double camera[3] = {view.cameraN, view.cameraE, view.cameraZ};
    for (int a = 0; a < 3; ++a) {
        const double centre = (file.minimum[a] + file.maximum[a]) / 2;
        const double extent = std::max(file.maximum[a] - file.minimum[a], 1.0);
        EXPECT_NEAR(camera[a], centre, 10 * extent) << "axis " << a;
    }
}

// Every stored point lies within its file's own scale of the file's position on
// each axis, whatever the three scales are (the store's grid once took the
// coarsest of them: millimetre x and y went to whole metres under integer heights)
// and whatever the header's bounds say (a maximum height of 1e8 put centimetre
// points on a grid of 2 m, a box of +-1e6 m around a millimetre L one of 0.1 m),
// and a file of 0.01 mm over 10 km is held to 0.1 mm (it took 0.5 mm).
TEST_F(ProjectApi, StoredPointsKeepEachAxisScaleOfTheirFile) {
    struct Case {
        std::string name;
        kxr::testutil::LasTestFile file;
        double units = 1;  // of the file's scale each stored point may lie from its file position
    };
    std::vector<Case> cases;
    for (const kxr::testutil::MixedScaleCase& c : kxr::testutil::mixedScaleCases()) cases.push_back({c.name, c.file()});
    kxr::testutil::LasTestFile wideBox = kxr::testutil::mixedScaleCases()[0].file();
    for (int a = 0; a < 3; ++a) wideBox.minimum[a] -= 1e6, wideBox.maximum[a] += 1e6;
    cases.push_back({"box_of_1e6_around_the_points", wideBox});
    kxr::testutil::LasTestFile high = kxr::testutil::mixedScaleCases()[4].file();
    for (double& s : high.scale) s = 0.01;
    high = kxr::testutil::lasFileOfWorld(kxr::testutil::lasWorldPoints(kxr::testutil::mixedScaleCases()[4].file()),
                                         high.scale, high.offset);
    high.maximum[2] = 1e8;
    cases.push_back({"height_bound_of_1e8", high});
    std::vector<std::array<double, 3>> wide;
    for (int i = 0; i < 2000; ++i)
        wide.push_back({2014969.12 + 10000.0 * std::fmod(i * 0.6180339887, 1.0),
                        6493024.65 + 40.0 * std::fmod(i * 0.4142135623, 1.0), 100.0 + 0.01 * (i % 100)});
    const double fine[3] = {1e-5, 1e-5, 1e-5}, at[3] = {2014969.12, 6493024.65, 0};
    cases.push_back({"fine_over_10_km", kxr::testutil::lasFileOfWorld(wide, fine, at), 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kxr::testutil::LasTestFile& file = c.file;
        ASSERT_NO_FATAL_FAILURE(loadProject(kxr::testutil::writeLasFileProject(dir_, c.name, file)));
        ProjectionImageData view = fittedViewWithTheBlockLoaded();
        const std::vector<std::array<double, 3>> world = kxr::testutil::lasWorldPoints(file);
        // Searched around the middle of the points themselves.
        double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const std::array<double, 3>& w : world)
            for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], w[a]), high[a] = std::max(high[a], w[a]);
        Point3Dd centre{(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2};
        const float radius = float(std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2], 100.0}));
        std::vector<Point3Dd> out(2 * world.size());
        const uint32_t found = kxrSearchProject(out.data(), nullptr, uint32_t(out.size()), &centre, radius, nullptr, &view);
        ASSERT_EQ(found, world.size());
        // Each file position has a stored point within half its axes' units (of the
        // store's grid where that is coarser: the points are matched greedily,
        // nearest first in units of the file's scales).
        std::vector<bool> taken(found);
        size_t far = 0;
        for (const std::array<double, 3>& w : world) {
            double best = HUGE_VAL;
            size_t at = 0;
            for (size_t i = 0; i < found; ++i) {
                if (taken[i]) continue;
                const double d[3] = {(out[i].x - w[0]) / file.scale[0], (out[i].y - w[1]) / file.scale[1],
                                     (out[i].z - w[2]) / file.scale[2]};
                const double units = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
                if (units < best) best = units, at = i;
            }
            taken[at] = true;
            far += best > 0.5 * c.units + 1e-6;
        }
        EXPECT_EQ(far, 0u) << "of " << world.size() << " points, " << far << " lie farther than half a grid unit";
    }
}

// A PLY file's coordinates land on the nearest unit of the store's grid (0.1 mm),
// as a LAS file's do: 1.26 m is 12599.99... units in double precision, which
// truncation stored one unit short.
TEST_F(ProjectApi, PlyCoordinatesAreStoredToTheNearestGridUnit) {
    const double xs[] = {1.26, -1.26, 0.00019, -0.00019, 3.00006, -2.99994};
    kxr::testutil::PlyTestFile file;
    file.doubleCoordinates = true;
    for (size_t i = 0; i < std::size(xs); ++i) {
        kxr::testutil::PlyTestVertex v;
        v.x = xs[i], v.y = 0.5 * double(i), v.z = -xs[i];
        file.vertices.push_back(v);
    }
    plat::test::writeBytes(dir_.file("points.ply"), kxr::testutil::makePlyFile(file));
    plat::test::writeBytes(dir_.file("points_project.prj"),
                           "[Pelvado project]\r\nStorage=PlyBinary\r\n\r\nBlock " + dir_.file("points.ply") + "\r\n");
    ASSERT_NO_FATAL_FAILURE(loadProject(dir_.wideFile("points_project.prj")));

    ProjectionImageData view = fittedViewWithTheBlockLoaded();
    Point3Dd centre{0, 0, 0};
    std::vector<Point3Dd> out(16);
    ASSERT_EQ(kxrSearchProject(out.data(), nullptr, 16, &centre, 100.0f, nullptr, &view), std::size(xs));
    const auto nearestUnit = [](double v) { return std::round(v / 0.0001) * 0.0001; };
    for (size_t i = 0; i < std::size(xs); ++i) {
        const Point3Dd& p = *std::find_if(out.begin(), out.end(), [&](const Point3Dd& q) {
            return std::fabs(q.y - 0.5 * double(i)) < 0.01;
        });
        EXPECT_NEAR(p.x, nearestUnit(xs[i]), 1e-9) << xs[i];
        EXPECT_NEAR(p.z, nearestUnit(-xs[i]), 1e-9) << xs[i];
    }
}

}  // namespace
