#include "engine/analysis/density_generators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/generation_testutil.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

using testutil::preparedBlock;
using testutil::runAllLists;

uint8_t densityByte(uint64_t c) {
    return uint8_t(std::min(255.0f, std::floor(10.0f * std::pow(float(c + 1), 0.33333334f) + 0.5f)));
}

float meanVectorCode(float distance, float radius, double scale) {
    const float widest = float(4.0f * radius / scale);
    return 255.0f * (std::log(distance + 25.0f) - 3.2580965f) / (std::log(widest + 25.0f) - 3.2580965f);
}

}  // namespace

// Every point's density equals a brute-force count of the points within the radius,
// whichever number of workers divides the lists.
TEST(DensityGenerator, MatchesABruteForceNeighbourCount) {
    std::vector<Point3Di> points = testutil::randomPoints(3000, 28, {5000, -7000, 300}, 150);
    for (int i = 0; i < 40; ++i) points.push_back(points[size_t(i) * 7]);  // exact duplicates
    for (int i = 0; i < 30; ++i) points.push_back({20000 + 500 * i, 0, 0});  // isolated points
    const double scale = 0.01;
    const float radius = 0.3f;  // 30 grid units
    for (int workers : {1, 3}) {
        auto block = preparedBlock(points, kChannelDensity, scale);
        ASSERT_TRUE(block);
        runAllLists(*block, kChannelDensity, radius, workers);
        const int64_t r = int64_t(std::floor(double(radius) / scale));
        uint64_t isolated = 0;
        for (uint64_t i = 0; i < block->pointCount; ++i) {
            const Point3Di p = block->gridPoints[i];
            uint64_t c = 0;
            for (uint64_t j = 0; j < block->pointCount; ++j) {
                const Point3Di q = block->gridPoints[j];
                const int64_t dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
                if (dx * dx + dy * dy + dz * dz <= r * r) ++c;
            }
            isolated += c == 1;
            ASSERT_EQ(block->channels[3]->value(i)[0], densityByte(c)) << i << " workers " << workers;
        }
        EXPECT_GE(isolated, 30u);
    }
    EXPECT_EQ(densityByte(1), 13);  // only the point itself
    EXPECT_EQ(densityByte(20000), 255);
}

// On dense ground the cursor's cells hold more than 5000 points and are sampled:
// the density is still the count of the sampled walk within the radius, for
// whole runs of lists and for a list on its own.
TEST(DensityGenerator, SampledCellsCountAsTheCursorWalkDoes) {
    std::mt19937 rng(2805);
    std::uniform_int_distribution<int32_t> ground(0, 1731), height(0, 20);
    std::vector<Point3Di> points(120000);  // 0.04 points per square grid unit
    for (Point3Di& p : points) p = {ground(rng), ground(rng), height(rng)};
    const double scale = 0.01;
    for (const float radius : {1.0f, 1.5f}) {
        auto block = preparedBlock(points, kChannelDensity, scale);
        ASSERT_TRUE(block);
        runAllLists(*block, kChannelDensity, radius, 4);
        const int32_t r = int32_t(std::floor(double(radius) / scale));
        NeighbourCursor cursor;
        cursor.init(block.get());
        uint64_t sampled = 0;
        for (uint64_t i = 0; i < block->pointCount; i += 37) {
            cursor.seek(block->gridPoints[i], r);
            for (float s : cursor.spacing) sampled += s > 1.0f;
            ASSERT_EQ(block->channels[3]->value(i)[0], densityByte(countNeighbours(*block, i, cursor, r)))
                << i << " radius " << radius;
        }
        EXPECT_GT(sampled, 0u) << radius;
        // A list on its own, through the per-list generator.
        PointChannel* all = block->channels[3];
        block->channels[3] = PointChannel::create(kChannelDensity, block->pointCount, false).release();
        for (uint32_t list = 0; list < block->listCount; list += 97) {
            channelGenerator(kChannelDensity)(*block, list, radius);
            GridC32Handle h;
            block->cellFromListFull(&h, block->lists[list]);
            for (uint64_t i = h.firstPoint(); i < h.firstPoint() + h.count(); ++i)
                ASSERT_EQ(block->channels[3]->value(i)[0], all->value(i)[0]) << "list " << list;
        }
        all->release();
    }
}

// The counter against the cursor walk it stands for, on blocks where its shortcuts
// matter: many points in one cube sharing their candidates, sparse cubes sharing
// them (trees above the ground), tall columns of points (a wall), points exactly
// on the ball's surface (lattices
// with whole-number distances), sampled cells of more than 5000 points,
// coordinates near the ends of the grid, and radii too wide for the shared
// candidates. Every point of a run is counted alone and in the run.
TEST(DensityGenerator, CounterCountsWhatTheCursorWalkCounts) {
    auto lattice = [](int n, int nz, int step, Point3Di origin) {
        std::vector<Point3Di> points;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) points.push_back({origin.x + x * step, origin.y + y * step, origin.z + z * step});
        return points;
    };
    std::mt19937 rng(2812);
    std::uniform_int_distribution<int32_t> ground(0, 1731), height(0, 20);
    std::vector<Point3Di> dense(120000);  // cells of more than 5000 points, sampled
    for (Point3Di& p : dense) p = {ground(rng), ground(rng), height(rng)};
    std::vector<Point3Di> farOut = testutil::randomPoints(3000, 5, {INT32_MAX - 400, INT32_MIN + 400, (1 << 30) - 300}, 300);
    for (const Point3Di& p : lattice(12, 3, 5, {INT32_MAX - 60, INT32_MIN + 1, -(1 << 30) + 1})) farOut.push_back(p);
    // Ground with trees: dense cubes on the ground, sparse ones above it, merged.
    std::vector<Point3Di> wooded(15000);
    std::uniform_int_distribution<int32_t> across(0, 1500), crown(0, 2000);
    for (Point3Di& p : wooded) p = {across(rng), across(rng), height(rng)};
    for (int i = 0; i < 4000; ++i) wooded.push_back({across(rng), across(rng), crown(rng)});
    // A wall: columns of many points over a great height, read only near the point.
    std::vector<Point3Di> wall;
    std::uniform_int_distribution<int32_t> along(0, 400), up(0, 6000), thick(0, 3);
    for (int i = 0; i < 12000; ++i) wall.push_back({along(rng), thick(rng), up(rng)});
    std::vector<Point3Di> mixed = lattice(30, 4, 3, {-45, -45, -6});
    for (const Point3Di& p : testutil::randomPoints(2000, 11, {0, 0, 0}, 400)) mixed.push_back(p);
    struct Case {
        const char* name;
        std::vector<Point3Di> points;
        float radius;  // metres, at scale 0.01
        uint64_t stride;
    };
    const Case cases[] = {
        {"unit lattice, radius 5", lattice(40, 6, 1, {100, 200, 300}), 0.05f, 1},
        {"lattice of step 5, radius 25", lattice(30, 5, 5, {-700, 400, -60}), 0.25f, 1},
        {"lattice and scatter, radius 9", mixed, 0.09f, 1},
        {"dense ground, radius 1 m", dense, 1.0f, 29},
        {"ground and trees, radius 40", wooded, 0.4f, 1},
        {"a wall, radius 30", wall, 0.3f, 1},
        // A cube widened by 60 reaches over three cells of the search level in z.
        {"ground and trees, radius 60", wooded, 0.6f, 1},
        {"near the grid's ends, radius 30", farOut, 0.3f, 1},
        {"radius wider than the grid's half", testutil::randomPoints(500, 3, {0, 0, 0}, 1 << 29), 4e6f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = preparedBlock(c.points, kChannelDensity, 0.01);
        ASSERT_TRUE(block);
        const std::unique_ptr<NeighbourCounter> counter = densityCounter(*block, c.radius);
        const int32_t r = int32_t(std::floor(double(c.radius) / 0.01));
        std::vector<uint32_t> run(block->pointCount);
        counter->countRange(0, block->pointCount, run.data());
        // Counters on four threads sharing the block's cells count the same; cells
        // bucketed for another block are not read.
        const std::shared_ptr<DensityCells> cells = densityCells(*block, c.radius);
        std::vector<uint32_t> shared(block->pointCount);
        std::vector<std::thread> threads;
        const uint64_t quarter = (block->pointCount + 3) / 4;
        for (uint64_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                const uint64_t first = std::min(block->pointCount, t * quarter);
                const uint64_t end = std::min(block->pointCount, first + quarter);
                densityCounter(*block, c.radius, cells)->countRange(first, end, shared.data() + first);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(shared, run);
        auto other = preparedBlock(lattice(4, 2, 3, {0, 0, 0}), kChannelDensity, 0.01);
        ASSERT_TRUE(other);
        densityCounter(*block, c.radius, densityCells(*other, c.radius))->countRange(0, block->pointCount, shared.data());
        EXPECT_EQ(shared, run);
        NeighbourCursor cursor;
        cursor.init(block.get());
        uint64_t surface = 0;
        for (uint64_t i = 0; i < block->pointCount; i += c.stride) {
            cursor.seek(block->gridPoints[i], r);
            const uint32_t expected = countNeighbours(*block, i, cursor, r);
            ASSERT_EQ(run[i], expected) << "point " << i << " in the run";
            ASSERT_EQ(counter->count(i), expected) << "point " << i << " alone";
            if (c.stride == 1 && r < 1000) {
                walkSampled(*block, cursor, [&](uint64_t j) {
                    surface += squaredDistanceD(block->gridPoints[j], block->gridPoints[i]) == double(r) * r;
                });
            }
        }
        if (std::string(c.name).find("lattice") != std::string::npos) {
            EXPECT_GT(surface, 0u);
        }
    }
}

// The block's points in columns, made on several threads in bands of columns,
// count what the cursor walk counts: ground spread wide, a strip one column wide
// (every column in one row), walls of tall columns kept in order of height, and
// most points in one corner (bands of very uneven extent); on one processor and
// on four.
TEST(DensityGenerator, RadiusGridMadeInBandsCountsWhatTheCursorWalkCounts) {
    std::mt19937 rng(2816);
    auto spread = [&](size_t n, int32_t wide, int32_t deep, int32_t high) {
        std::uniform_int_distribution<int32_t> x(0, wide), y(0, deep), z(0, high);
        std::vector<Point3Di> points(n);
        for (Point3Di& p : points) p = {x(rng), y(rng), z(rng)};
        return points;
    };
    std::vector<Point3Di> walls = spread(200000, 60000, 60000, 40);
    for (int w = 0; w < 40; ++w)
        for (const Point3Di& p : spread(2500, 300, 2, 2000)) walls.push_back({p.x + 1500 * w, p.y + 1400 * w, p.z});
    std::vector<Point3Di> corner = spread(250000, 25000, 25000, 30);
    for (const Point3Di& p : spread(20000, 100000, 100000, 30)) corner.push_back(p);
    struct Case {
        const char* name;
        std::vector<Point3Di> points;
    };
    const Case cases[] = {
        {"ground", spread(300000, 60000, 60000, 40)},
        {"a strip", spread(300000, 3000000, 5, 5)},
        {"ground and walls", walls},
        {"a dense corner", corner},
    };
    const float radius = 0.3f;  // 30 grid units at scale 0.01
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = preparedBlock(c.points, kChannelDensity, 0.01);
        ASSERT_TRUE(block);
        NeighbourCursor cursor;
        cursor.init(block.get());
        std::vector<uint32_t> expected;
        for (uint64_t i = 0; i < block->pointCount; i += 13) {
            cursor.seek(block->gridPoints[i], 30);
            expected.push_back(countNeighbours(*block, i, cursor, 30));
        }
        for (const int processors : {1, 4}) {
            SCOPED_TRACE(processors);
            plat::setProcessorCountOverride(processors);
            const std::shared_ptr<DensityCells> cells = densityCells(*block, radius);
            const bool made = makeRadiusGrid(*cells, radius);
            plat::setProcessorCountOverride(0);
            ASSERT_TRUE(made);
            std::vector<uint32_t> counts(block->pointCount);
            densityCounter(*block, radius, cells)->countRange(0, block->pointCount, counts.data());
            for (uint64_t i = 0, k = 0; i < block->pointCount; i += 13, ++k)
                ASSERT_EQ(counts[i], expected[k]) << "point " << i;
        }
    }
}

// A density job takes the grid points, lists and cells (with their radius grid)
// its block was made ready with ahead, while the workers counted the block before,
// and counts what a job that makes them itself counts: on ground whose counters
// read the radius grid and on dense ground whose cursor walks sample. Cells made
// ahead for another block are dropped: that job makes its own.
TEST(DensityGenerator, AJobTakesWhatItsBlockWasPreparedWithAhead) {
    std::mt19937 rng(2817);
    auto spread = [&](size_t n, int32_t wide, int32_t high) {
        std::uniform_int_distribution<int32_t> across(0, wide), up(0, high);
        std::vector<Point3Di> points(n);
        for (Point3Di& p : points) p = {across(rng), across(rng), up(rng)};
        return points;
    };
    struct Case {
        const char* name;
        std::vector<Point3Di> points;
        float radius;
    };
    const Case cases[] = {
        {"ground counted in columns", spread(300000, 60000, 40), 0.3f},
        {"dense ground, sampled", spread(120000, 1731, 20), 1.0f},
    };
    plat::LogCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = [&] {
            auto block = std::unique_ptr<OctGrid>(testutil::buildPacked(c.points, 5, false));
            block->summary.scaleX = block->summary.scaleY = block->summary.scaleZ = 0.01;
            block->channels[3] = PointChannel::create(kChannelDensity, block->pointCount, false).release();
            return block;
        };
        // A job of one worker, as the workers run it.
        auto runJob = [&](OctGrid& block, long heldAfterPreparing, const std::shared_ptr<DensityCells>& ahead) {
            prepareChannelGeneration(&block, 0, 1, true);
            if (ahead) {
                EXPECT_EQ(ahead.use_count(), heldAfterPreparing);
            }
            ASSERT_TRUE(generateChannelCpu(&block, kChannelDensity, c.radius, 0, 1));
            releaseWorkerGeneration(&block);
            releaseChannelGeneration(&block);
            EXPECT_EQ(block.gridPoints, nullptr);
        };
        auto values = [](const OctGrid& block) {
            const PointChannel& v = *block.channels[3];
            return std::vector<uint8_t>(v.values.get(), v.values.get() + v.count * v.width);
        };
        auto alone = made();
        runJob(*alone, 0, nullptr);
        auto ahead = made();
        std::shared_ptr<DensityCells> cells = prepareDensityAhead(*ahead, c.radius);
        ASSERT_TRUE(cells);
        ASSERT_NE(ahead->gridPoints, nullptr);
        useDensityAhead(ahead.get(), cells);
        runJob(*ahead, 2, cells);  // held by the job beside this test
        useDensityAhead(nullptr, nullptr);
        EXPECT_EQ(values(*ahead), values(*alone));
        EXPECT_EQ(cells.use_count(), 1);
        // Made ahead for another block.
        auto other = made();
        cells = prepareDensityAhead(*other, c.radius);
        ASSERT_TRUE(cells);
        auto block = made();
        useDensityAhead(other.get(), cells);
        runJob(*block, 1, cells);
        EXPECT_EQ(values(*block), values(*alone));
        useDensityAhead(nullptr, nullptr);
    }
}

// A thread frees the buckets it built and no others: the cells another thread
// bucketed still count as before, and the builders' frees leave the cells whole.
TEST(DensityGenerator, BuildersFreeOnlyTheirOwnBuckets) {
    std::vector<Point3Di> points = testutil::randomPoints(20000, 43, {0, 0, 0}, 1500);
    for (Point3Di& p : points) p.z /= 30;
    auto block = preparedBlock(points, kChannelDensity, 0.01);
    ASSERT_TRUE(block);
    std::vector<uint32_t> alone(block->pointCount), again(block->pointCount);
    densityCounter(*block, 0.4f)->countRange(0, block->pointCount, alone.data());
    const std::shared_ptr<DensityCells> cells = densityCells(*block, 0.4f);
    std::thread builder([&] { densityCounter(*block, 0.4f, cells)->countRange(0, block->pointCount, again.data()); });
    builder.join();
    EXPECT_EQ(again, alone);
    releaseOwnBuilds(*cells);  // this thread built none of them
    std::fill(again.begin(), again.end(), 0u);
    densityCounter(*block, 0.4f, cells)->countRange(0, block->pointCount, again.data());
    EXPECT_EQ(again, alone);
    std::thread([&] { releaseOwnBuilds(*cells); }).join();
}

// A job's worker counts the lists of its run in pieces of many lists: each list's
// values are those it has counted alone.
TEST(DensityGenerator, RunsOfListsCountAsTheirListsAlone) {
    std::vector<Point3Di> points = testutil::randomPoints(40000, 41, {0, 0, 0}, 2000);
    for (Point3Di& p : points) p.z /= 40;  // ground 50 units thick
    auto block = preparedBlock(points, kChannelDensity, 0.01);
    ASSERT_TRUE(block);
    ASSERT_GT(block->listCount, 8u);
    const std::unique_ptr<NeighbourCounter> alone = densityCounter(*block, 0.5f);
    for (uint32_t list = 0; list < block->listCount; ++list) generateDensity(*block, list, *alone);
    std::vector<uint8_t> expected(block->pointCount);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        expected[i] = block->channels[3]->value(i)[0];
        block->channels[3]->value(i)[0] = 0;
    }
    const std::unique_ptr<NeighbourCounter> pieces = densityCounter(*block, 0.5f);
    uint32_t longest = 0;
    for (uint32_t list = 1; list < block->listCount;) {  // list 0 is left as it was
        const uint32_t done = generateDensity(*block, list, block->listCount, *pieces);
        ASSERT_GT(done, list);
        longest = std::max(longest, done - list);
        list = done;
    }
    GridC32Handle first;
    block->cellFromListFull(&first, block->lists[0]);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const bool inFirst = i >= first.firstPoint() && i < first.firstPoint() + first.count();
        ASSERT_EQ(block->channels[3]->value(i)[0], inFirst ? 0 : expected[i]) << "point " << i;
    }
    EXPECT_GT(longest, 1u);
}

TEST(DensityGenerator, NearestBeyondStepsOutwardAndFindsNothingBeyondTheRadius) {
    auto block = preparedBlock(testutil::linePoints(40, {1000, 1000, 1000}), kChannelMeanVector, 1.0);
    ASSERT_TRUE(block);
    uint64_t middle = 0;
    for (uint64_t i = 0; i < block->pointCount; ++i)
        if (block->gridPoints[i].x == 1020) middle = i;
    NeighbourCursor cursor;
    cursor.init(block.get());
    cursor.seek(block->gridPoints[middle], 3);
    int32_t distance = 0;
    for (int32_t expected : {1, 2, 3}) {
        const int64_t j = nearestBeyond(distance, *block, middle, cursor, 3);
        ASSERT_GE(j, 0);
        EXPECT_EQ(distance, expected);
        EXPECT_EQ(std::abs(block->gridPoints[j].x - 1020), expected);
    }
    EXPECT_EQ(nearestBeyond(distance, *block, middle, cursor, 3), -1);
    EXPECT_EQ(distance, 3);  // nothing found: nothing changed
    EXPECT_EQ(countNeighbours(*block, middle, cursor, 3), 7u);
}

TEST(MeanVectorGenerator, CodesTheDistanceWhereNeighboursSpreadOut) {
    const float radius = 1.0f;
    // An isolated point of density 100: no neighbour within its radius, so the code
    // is that of the radius itself, and nothing is taken from point 0.
    {
        auto block = preparedBlock({{0, 0, 0}, {5000, 5000, 0}}, kChannelMeanVector, 0.01);
        ASSERT_TRUE(block);
        auto density = PointChannel::create(kChannelDensity, 2, false);
        density->value(0)[0] = density->value(1)[0] = 100;
        block->channels[1] = density.release();
        runAllLists(*block, kChannelMeanVector, radius, 1);
        const int32_t r = int32_t(radius / (0.03149802731719653 * 100 - 0.15749013423919678) / 0.01);
        for (uint64_t i = 0; i < 2; ++i) {
            EXPECT_EQ(block->channels[3]->value(i)[0], uint8_t(int(meanVectorCode(float(r), radius, 0.01))));
            for (int b = 1; b < 16; ++b) EXPECT_EQ(block->channels[3]->value(i)[b], 0);
        }
    }
    // Densities 1 to 4 give a radius factor below 0: such sparse points search as
    // far as 4R, and an isolated one gets the code of that radius, 255.
    {
        auto block = preparedBlock({{0, 0, 0}, {50000, 0, 0}}, kChannelMeanVector, 0.01);
        ASSERT_TRUE(block);
        auto density = PointChannel::create(kChannelDensity, 2, false);
        density->value(0)[0] = 3;
        density->value(1)[0] = 5;  // a factor of about 0
        block->channels[1] = density.release();
        runAllLists(*block, kChannelMeanVector, radius, 1);
        EXPECT_EQ(block->channels[3]->value(0)[0], 255);
        EXPECT_EQ(block->channels[3]->value(1)[0], 255);
    }
    // Without a density the radius is 2 x scale grid units, at least 1: with a
    // scale of 0.01 the neighbour one unit away is found, and the search ends at 1.
    {
        auto block = preparedBlock(testutil::linePoints(3, {0, 0, 0}), kChannelMeanVector, 0.01);
        ASSERT_TRUE(block);
        runAllLists(*block, kChannelMeanVector, radius, 1);
        for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(block->channels[3]->value(i)[0], 0) << i;
    }
    // Density 0 with a scale of 1: a radius of 2 units. On a line the neighbours 1
    // and 2 units away are found, then none: the code is that of the radius.
    {
        auto block = preparedBlock(testutil::linePoints(21, {0, 0, 0}), kChannelMeanVector, 1.0);
        ASSERT_TRUE(block);
        runAllLists(*block, kChannelMeanVector, 10.0f, 2);
        for (uint64_t i = 0; i < block->pointCount; ++i)
            EXPECT_EQ(block->channels[3]->value(i)[0], uint8_t(int(meanVectorCode(2.0f, 10.0f, 1.0)))) << i;
    }
}

TEST(ElevationGenerator, StoresTheWorldHeight) {
    auto block = preparedBlock({{0, 0, 0}, {10, 0, 1000}}, kChannelElevation, 0.001, 123.456);
    ASSERT_TRUE(block);
    runAllLists(*block, kChannelElevation, 1.0f, 1);
    for (uint64_t i = 0; i < 2; ++i) {
        float z;
        std::memcpy(&z, block->channels[3]->value(i), 4);
        EXPECT_EQ(z, float(block->gridPoints[i].z * 0.001 + 123.456));
    }
}

TEST(ChannelGeneration, IdsWithoutAGeneratorComputeNothing) {
    for (int id : {6, 16, 17, 21, 24, 25, 28, 41}) EXPECT_TRUE(channelHasGenerator(id)) << id;
    // 26 "Surfels as Gaussians (no color)" is made on the GPU path only.
    for (int id : {0, 5, 26, 52}) EXPECT_FALSE(channelHasGenerator(id)) << id;
    auto block = preparedBlock(testutil::linePoints(5, {0, 0, 0}), kChannelSurfelGaussiansNoColor, 1.0);
    ASSERT_TRUE(block);
    EXPECT_FALSE(generateChannelCpu(block.get(), kChannelSurfelGaussiansNoColor, 1.0f, 0, 1));
    EXPECT_TRUE(generateChannelCpu(nullptr, kChannelDensity, 1.0f, 0, 1));
    // Without a device the GPU path fails.
    plat::LogCapture log;
    EXPECT_FALSE(generateChannelGpu(block.get(), kChannelDensity, 1.0f));
    EXPECT_NE(log.text().find("Memory allocation failure"), std::string::npos) << log.text();
    releaseChannelGeneration(block.get());
    EXPECT_EQ(block->gridPoints, nullptr);
    EXPECT_EQ(block->worldPoints, nullptr);
}

}  // namespace kxr
