// Views and waits for the tests of a loaded project. Header-only: they reach
// engine internals, which the API test program cannot link.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/render/view_fit.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/render/block_streamer.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {

// The channels the test stores are converted with: RGB, intensity, classification.
constexpr uint64_t kStoreChannels =
    (1ull << kChannelRgb) | (1ull << kChannelIntensity) | (1ull << kChannelClassification);

namespace testutil {

// A 64 x 64 view looking straight down (identity rotation) in the project's frame.
inline ProjectionImageData topView(bool parallel) {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.width = view.height = 64;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) view.rotation[r][c] = r == c ? 1.0f : 0.0f;
    view.viewFlags = parallel ? kViewParallel : 0;
    if (const OctGrid* tree = engine().projectTree.load()) view.summary = tree->summary;
    kxrSetMatrixAndPLD(&view);
    return view;
}

// The top view fitted to the project tree.
inline ProjectionImageData fittedView(bool parallel) {
    ProjectionImageData view = topView(parallel);
    fitViewToTree(&view, engine().projectTree.load());
    return view;
}

// A close parallel top view centred on one block's centroid (about 200 world units across).
inline ProjectionImageData viewOnBlock(const BlockStreamer& s, uint32_t block) {
    ProjectionImageData view = topView(true);
    const BlockShapeRecord& shape = s.table->shapes[block];
    view.cameraN = shape.centreX;
    view.cameraE = shape.centreY;
    view.cameraZ = shape.centreZ + 100;
    view.zoom = 0.01f;
    kxrSetMatrixAndPLD(&view);
    return view;
}

// Waits until the streamer holds count loaded blocks, taking each update as the
// render worker does (the loader loads nothing while an update is pending).
inline void waitForLoadedBlocks(BlockStreamer& s, int count) {
    test::finishesWithin(60, [&] {
        for (;;) {
            s.acknowledgeUpdate();
            uint32_t loaded = 0;
            s.table->countBlocks(nullptr, &loaded, nullptr);
            if (int(loaded) >= count) return;
            plat::sleepMs(1);
        }
    });
}

// Waits until a Set Channel has ended (the project counts as loaded again).
inline void waitForChannel() {
    test::finishesWithin(60, [] {
        while (!engine().projectLoaded.load() || masterLevel().busy.load()) plat::sleepMs(2);
    });
}

// A lattice block: nx x ny x nz points `step` raw units apart, starting at the raw
// coordinates (x0, y0, z0); LAS scale 0.01 and offset 1000, 2000, 0 as the other
// test projects. Intensity counts the points.
inline LasTestFile latticeLasBlock(int32_t x0, int32_t y0, int32_t z0, int nx, int ny, int nz, int32_t step) {
    LasTestFile file = projectLasBlock(0, 0);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                LasTestPoint p;
                p.x = x0 + i * step;
                p.y = y0 + j * step;
                p.z = z0 + k * step;
                p.intensity = uint16_t(file.points.size());
                p.classification = 2;
                file.points.push_back(p);
                const int32_t raw[3] = {p.x, p.y, p.z};
                for (int a = 0; a < 3; ++a) {
                    const double w = raw[a] * file.scale[a] + file.offset[a];
                    lo[a] = std::min(lo[a], w);
                    hi[a] = std::max(hi[a], w);
                }
            }
    for (int a = 0; a < 3; ++a) {
        file.minimum[a] = lo[a];
        file.maximum[a] = hi[a];
    }
    return file;
}

// Writes the blocks as "<stem><b>.las" and "<stem>.prj"; returns the project path.
inline std::wstring writeLatticeProject(const plat::test::TempDir& dir, const std::string& stem,
                                        const std::vector<LasTestFile>& blocks) {
    std::vector<std::string> names;
    for (size_t b = 0; b < blocks.size(); ++b) {
        names.push_back(stem + std::to_string(b));
        plat::test::writeBytes(dir.file(names.back() + ".las"), makeLasFile(blocks[b]));
    }
    plat::test::writeBytes(dir.file(stem + ".prj"), projectFileText("LAS1.2", names));
    return dir.wideFile(stem + ".prj");
}

// World coordinates of every point of the blocks.
inline std::vector<Point3Dd> worldPoints(const std::vector<LasTestFile>& blocks) {
    std::vector<Point3Dd> out;
    for (const LasTestFile& f : blocks)
        for (const LasTestPoint& p : f.points)
            out.push_back({p.x * f.scale[0] + f.offset[0], p.y * f.scale[1] + f.offset[1],
                           p.z * f.scale[2] + f.offset[2]});
    return out;
}

// Node units of the tree marked covered.
inline uint32_t coveredNodes(const OctGrid& tree) {
    uint32_t covered = 0;
    tree.walkNodes([&](uint64_t, uint32_t, bool flagB) {
        covered += flagB ? 1 : 0;
        return 0u;
    });
    return covered;
}

// A CPU-mode engine with GetParam() render workers, and the conversion and load of
// a project into it.
class ProjectFixture : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // The engine runs 3/2 render threads per processor.
        plat::setProcessorCountOverride(GetParam() == 1 ? 1 : GetParam() * 2 / 3);
        kxrDllInit();
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(64, 64, 256, false, folder), nullptr);
        ASSERT_TRUE(engine().cpuMode.load());
        ASSERT_EQ(engine().workerCount, GetParam());
    }
    void TearDown() override {
        waitForConversion();
        kxrFree();
        plat::setProcessorCountOverride(0);
    }

    // Converts the project and loads the store (the second call loads it).
    void convertAndLoad(const std::wstring& prj, uint64_t channels = kStoreChannels) {
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false), 1);
        test::finishesWithin(300, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
        EXPECT_TRUE(engine().projectLoaded.load());
        ASSERT_NE(engine().blockStreamer, nullptr);
    }
    std::string store(const std::string& name) const { return dir_.file("octree/" + name); }
    BlockStreamer& streamer() { return *engine().blockStreamer; }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

}  // namespace testutil
}  // namespace kxr
