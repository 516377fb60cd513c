/*
 * Checks trajectory files from writing to use: the byte layout on disk, reading it back, refusing
 * damaged files, finding a position by time, and turning normals toward the trajectory. The file
 * tests write into a temporary folder and find the result by its extension, because the writer
 * picks the name. The index and normal tests build their records in memory and need no file. Two
 * tests set the engine's project to null, since the functions they call depend on that shared
 * state.
 */
#include "engine/store/trajectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/store/encodings.h"
#include "engine/base/engine_state.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// Directory iteration has no fixed order, so the names are sorted to give the same list on each
// run.
std::vector<std::string> trjFiles(const plat::test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().extension() == ".trj") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes are copied out because an offset in a string need not be aligned for T. Nothing checks
// the range, so offset plus the size of T must lie within the bytes.
template <typename T>
T at(const std::string& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A header and records as this system lays them out.
std::string trajectoryBytes(uint32_t recordSize, const std::vector<KxrTrajPos>& records, double first, double last) {
    TrajectoryFileHeader h{};
    h.headerSize = kTrajectoryHeaderSize;
    h.recordCount = uint32_t(records.size());
    h.recordSize = recordSize;
    h.firstTime = first;
    h.lastTime = last;
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    for (const KxrTrajPos& p : records) {
        std::string r(reinterpret_cast<const char*>(&p), sizeof p);
        // A record size below 64 cuts the record, and a larger one fills the rest with a non-zero
        // byte, so a reader that took filler for data would show it. With size 80, each record
        // ends in 16 filler bytes.
        r.resize(recordSize, '\x5A');
        bytes += r;
    }
    return bytes;
}

// The header range is passed apart from the times, so a test can build a record whose range does
// not match its positions.
TrajectoryRecord recordOfTimes(const std::vector<double>& times, double first, double last) {
    TrajectoryRecord r;
    for (double t : times) r.positions.push_back(KxrTrajPos{t, 0, 0, 0, 0, 0, 0, 0});
    r.header.recordCount = uint32_t(times.size());
    r.header.firstTime = first;
    r.header.lastTime = last;
    return r;
}

}  // namespace

TEST(TrajectoryFile, WritesTheLayoutAndReadsItBackByteExactly) {
    plat::test::TempDir dir;
    const Point3Dd positions[3] = {{1.5, 2.5, 3.5}, {4, 5, 6}, {7, 8, 9}};
    const Point3Dd second[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const double times[3] = {10, 11, 12};
    ASSERT_TRUE(writeTrajectoryFileTo(dir.widePath(), positions, second, times, 3));
    const auto names = trjFiles(dir);
    ASSERT_EQ(names.size(), 1u);
    const std::string bytes = plat::test::readBytes(dir.file(names[0]));
    // Three positions and one closing record of 64 bytes follow the 1376-byte header: 1376 + 256 =
    // 1632 bytes.
    ASSERT_EQ(bytes.size(), 1376u + 4 * 64);
    EXPECT_EQ(at<uint32_t>(bytes, 12), 1376u);
    EXPECT_EQ(at<uint32_t>(bytes, 16), 4u);
    EXPECT_EQ(at<uint32_t>(bytes, 20), 64u);
    EXPECT_EQ(at<double>(bytes, 104), 10.0);
    EXPECT_EQ(at<double>(bytes, 112), 12.0);
    // The file name is a decimal number, and the header keeps its low 32 bits. The conversion
    // stops at the dot of the extension.
    EXPECT_EQ(at<uint32_t>(bytes, 124), uint32_t(std::stoull(names[0])));
    for (size_t zero : {0, 4, 8, 24, 100, 120, 128, 1372})
        EXPECT_EQ(at<uint32_t>(bytes, zero), 0u) << zero;
    // The second vector in the order x, z, y; the closing record repeats the last.
    EXPECT_EQ(at<double>(bytes, 1376 + 32), 1.0);
    // The second vector (1, 2, 3) is stored as 1, 3, 2, so its z comes before its y.
    EXPECT_EQ(at<double>(bytes, 1376 + 40), 3.0);
    EXPECT_EQ(at<double>(bytes, 1376 + 48), 2.0);
    const size_t closing = 1376 + 3 * 64;
    // The closing record takes the position and second vector of the last point, but its time is 0
    // and not 12.
    EXPECT_EQ(at<double>(bytes, closing), 0.0);
    EXPECT_EQ(at<double>(bytes, closing + 8), 7.0);
    EXPECT_EQ(at<double>(bytes, closing + 24), 9.0);
    EXPECT_EQ(at<double>(bytes, closing + 40), 9.0);

    TrajectoryRecord record;
    const std::wstring path = dir.wideFile(names[0]);
    ASSERT_TRUE(readTrajectoryFile(record, path.c_str()));
    EXPECT_EQ(record.path, path);
    ASSERT_EQ(record.positions.size(), 4u);
    // Header and records are joined again and compared with the file as a whole, so fields without
    // a check of their own are covered too.
    std::string again(reinterpret_cast<const char*>(&record.header), sizeof record.header);
    again.append(reinterpret_cast<const char*>(record.positions.data()), 4 * sizeof(KxrTrajPos));
    EXPECT_EQ(again, bytes);
}

TEST(TrajectoryFile, WithoutTimesEveryRecordCarriesTheTickCount) {
    plat::test::TempDir dir;
    const Point3Dd positions[2] = {{1, 2, 3}, {4, 5, 6}};
    ASSERT_TRUE(writeTrajectoryFileTo(dir.widePath(), positions, nullptr, nullptr, 2));
    const auto names = trjFiles(dir);
    ASSERT_EQ(names.size(), 1u);
    TrajectoryRecord r;
    ASSERT_TRUE(readTrajectoryFile(r, dir.wideFile(names[0]).c_str()));
    // The file name gives the tick count the writer used, which the test could not know
    // beforehand.
    const double ticks = double(std::stoull(names[0]));
    EXPECT_EQ(r.positions[0].time, ticks);
    EXPECT_EQ(r.positions[1].time, ticks);
    EXPECT_EQ(r.positions[2].time, 0.0);
    // Without times the header range still has a length: it starts 10000 before the tick count,
    // although both records carry the tick count itself.
    EXPECT_EQ(r.firstTime(), ticks - 10000);
    EXPECT_EQ(r.lastTime(), ticks);
    EXPECT_EQ(r.positions[1].secondX, 0.0);
}

// Files stored within one millisecond each get a name of their own.
TEST(TrajectoryFile, TrajectoriesStoredTogetherAllStay) {
    plat::test::TempDir dir;
    const Point3Dd p[1] = {{1, 2, 3}};
    for (int i = 0; i < 6; ++i) {
        const double t = i;
        ASSERT_TRUE(writeTrajectoryFileTo(dir.widePath(), p, nullptr, &t, 1));
    }
    const auto names = trjFiles(dir);
    ASSERT_EQ(names.size(), 6u);
    for (const std::string& name : names) {
        const std::string bytes = plat::test::readBytes(dir.file(name));
        // The number in the header must match each file's own name, also for files written right
        // after one another.
        EXPECT_EQ(at<uint32_t>(bytes, 124), uint32_t(std::stoull(name))) << name;
    }
}

TEST(TrajectoryFile, NothingToWriteOrNowhereToWriteFails) {
    plat::test::TempDir dir;
    const Point3Dd p[1] = {{1, 2, 3}};
    EXPECT_FALSE(writeTrajectoryFileTo(dir.widePath(), p, nullptr, nullptr, 0));
    EXPECT_FALSE(writeTrajectoryFileTo(dir.widePath(), nullptr, nullptr, nullptr, 3));
    // Both refusals come before a file is created, so no empty trajectory is left behind.
    EXPECT_TRUE(trjFiles(dir).empty());
    // The writer does not create a missing folder.
    EXPECT_FALSE(writeTrajectoryFileTo(dir.wideFile("missing"), p, nullptr, nullptr, 1));
    // This variant is given no folder and depends on the current project, so it must fail without
    // one.
    engine().project = nullptr;
    EXPECT_FALSE(writeTrajectoryFile(p, nullptr, nullptr, 1));
}

TEST(TrajectoryFile, OtherRecordSizesAreCutOrPadded) {
    plat::test::TempDir dir;
    const KxrTrajPos a{1, 2, 3, 4, 5, 6, 7, 8}, b{9, 10, 11, 12, 13, 14, 15, 16};
    // 48 bytes hold the first six of the eight values, and 80 bytes hold all eight and 16 bytes of
    // filler.
    for (uint32_t size : {48u, 80u}) {
        SCOPED_TRACE(size);
        plat::test::writeBytes(dir.file("t.trj"), trajectoryBytes(size, {a, b}, 1, 9));
        TrajectoryRecord r;
        ASSERT_TRUE(readTrajectoryFile(r, dir.wideFile("t.trj").c_str()));
        ASSERT_EQ(r.positions.size(), 2u);
        // The second record is found only if the reader steps by the record size in the header,
        // not by 64.
        EXPECT_EQ(r.positions[1].time, 9.0);
        EXPECT_EQ(r.positions[1].secondZ, 14.0);
        EXPECT_EQ(r.positions[1].secondY, size == 48 ? 0.0 : 15.0);  // bytes 48 to 63 stay zero
        EXPECT_EQ(r.positions[1].reserved, size == 48 ? 0.0 : 16.0);
        EXPECT_EQ(r.positions[0].z, 4.0);
    }
}

TEST(TrajectoryFile, DamagedFilesAreRefusedWithAMessage) {
    plat::test::TempDir dir;
    const KxrTrajPos p{1, 2, 3, 4, 0, 0, 0, 0};
    const std::string valid = trajectoryBytes(64, {p, p, p}, 1, 1);
    // Each call changes four bytes in a fresh copy, so every case has one fault: offset 16 is the
    // record count, offset 20 the record size.
    auto withField = [&](size_t offset, uint32_t value) {
        std::string bytes = valid;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // The sizes must be checked against the file before memory is reserved. Three records of
    // 0xFFFFFFFF bytes would be about 12.9 GB, and three of 80 need 240 bytes where only 192
    // follow the header.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"short header", valid.substr(0, 1000)},
        {"missing record", valid.substr(0, valid.size() - 64)},
        {"cut record", valid.substr(0, valid.size() - 1)},
        {"count beyond the file", withField(16, 0x7FFFFFFF)},
        {"count and size beyond memory", withField(20, 0xFFFFFFFF)},
        {"record size 0", withField(20, 0)},
        {"records of 80 bytes", withField(20, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::writeBytes(dir.file("t.trj"), c.bytes);
        plat::LogCapture log;
        TrajectoryRecord r;
        EXPECT_FALSE(readTrajectoryFile(r, dir.wideFile("t.trj").c_str()));
        EXPECT_NE(log.text().find("Invalid trajectory file <"), std::string::npos) << log.text();
        // A refused file leaves no partly read positions in the record.
        EXPECT_TRUE(r.positions.empty());
    }
    TrajectoryRecord r;
    EXPECT_FALSE(readTrajectoryFile(r, dir.wideFile("absent.trj").c_str()));

    // No records: a record size of 4 GB sizes nothing.
    std::string empty = trajectoryBytes(64, {}, 1, 1);
    // With a count of 0 the product of count and size is 0, so the file is valid whatever record
    // size it claims.
    const uint32_t hugeSize = 0xFFFFFFFF;
    std::memcpy(empty.data() + 20, &hugeSize, 4);
    plat::test::writeBytes(dir.file("empty.trj"), empty);
    plat::LogCapture log;
    EXPECT_TRUE(readTrajectoryFile(r, dir.wideFile("empty.trj").c_str())) << log.text();
    EXPECT_TRUE(r.positions.empty());
}

TEST(TrajectoryIndex, FindsTheLaterPositionOfTheEnclosingPair) {
    // A row gives the position times, the header range, the time asked for and the expected index.
    // In the first row 1.5 lies between times 1 and 2, so the later position, index 2, is
    // returned. NaN compares false with every bound and must still give a valid index.
    struct Case {
        std::vector<double> times;
        double first, last, time;
        uint32_t expected;
    } cases[] = {
        {{0, 1, 2, 3}, 0, 3, 1.5, 2},
        {{0, 1, 2, 3}, 0, 3, 0, 0},
        {{0, 1, 2, 3}, 0, 3, 3, 3},
        {{0, 1, 2, 3}, 0, 3, 0.5, 1},
        {{0, 10, 11, 12}, 0, 12, 5, 0},  // the guess lies above; the downward scan stops at 2
        {{0, 10, 11, 12}, 0, 12, 11.5, 3},
        {{0, 1, 2, 3}, 0, 3, 99, 3},     // beyond the range: the last position
        {{0, 1, 2, 3}, 0, 3, -5, 0},     // before it: the first
        {{0, 1, 2, 3}, 0, 3, NAN, 0},
        {{0, 1, 2, 3}, 5, 5, 2.5, 3},    // a damaged range still stays inside the array
        {{}, 0, 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(trajectoryIndexAtTime(recordOfTimes(c.times, c.first, c.last), c.time), c.expected);
    }
}

namespace {

// Three points on the x axis and a trajectory that runs 10 units above them in y
// from time 100 to 200, with a unit-scale block.
struct NormalsFixture {
    std::unique_ptr<OctGrid> block;
    std::vector<Point3Di> order;
    // The range matches the position times 100, 150 and 200, so a point time of 999 lies outside
    // it.
    TrajectoryRecord trajectory = recordOfTimes({100, 150, 200}, 100, 200);

    NormalsFixture() {
        block.reset(testutil::buildPacked({{0, 0, 0}, {1000, 0, 0}, {2000, 0, 0}, {3000, 0, 0}}, 5, false));
        // The block may store its points in another order than they were given, so the decoded
        // order is kept to find each one by its x.
        order = testutil::decodeAll(*block);
        // Position k stands at (1000k, 10, 0), straight above the point with the same x. The point
        // at x = 3000 has no position above it.
        for (int k = 0; k < 3; ++k) {
            trajectory.positions[k].x = 1000.0 * k;
            trajectory.positions[k].y = 10.0;
        }
    }
    // An unknown x also gives 0, so ask only for the x of a point in the block.
    uint64_t indexOf(int32_t x) const {
        for (uint64_t i = 0; i < order.size(); ++i)
            if (order[i].x == x) return i;
        return 0;
    }
};

}  // namespace

TEST(TrajectoryNormals, SurfaceNormalsFacingAwayAreFlipped) {
    NormalsFixture f;
    ASSERT_TRUE(f.block);
    auto normals = PointChannel::create(kChannelSurface, 4, false);
    auto times = PointChannel::create(kChannelTimestamp, 4, false);
    // Writes normal and time at the index of the point with this x, as both channels follow the
    // block's order. Bytes 2 and 3 differ so that their exchange can be seen.
    auto put = [&](int32_t x, int8_t azimuth, int8_t elevation, double t) {
        uint8_t* v = normals->value(f.indexOf(x));
        v[0] = uint8_t(azimuth), v[1] = uint8_t(elevation), v[2] = 7, v[3] = 9;
        std::memcpy(times->value(f.indexOf(x)), &t, 8);
    };
    put(0, 127, 0, 100);   // (0, -1, 0): away from the trajectory
    put(1000, 0, 0, 150);  // (0, 1, 0): toward it
    put(2000, 127, 0, 999);  // away, but no trajectory at that time
    put(3000, 127, 0, 150);
    // Its time of 150 is within the trajectory, so only the empty value can keep this point from
    // being flipped.
    std::memset(normals->value(f.indexOf(3000)), 0, 4);  // empty value
    plat::LogCapture log;
    // At x = 0 the trajectory lies in direction (0, 10, 0). The dot product with (0, -1, 0) is
    // -10, so that normal is flipped; at x = 1000 it is +10 and the normal stays.
    EXPECT_EQ(correctNormalsToTrajectories(*f.block, *normals, *times, {&f.trajectory}), 1u);
    EXPECT_NE(log.text().find("Correcting surface normals\nInverted 1 of 4\n"), std::string::npos) << log.text();

    const uint8_t* flipped = normals->value(f.indexOf(0));
    float n[3];
    normalFromAngleBytes(n, int8_t(flipped[0]), int8_t(flipped[1]));
    // The angles are stored in single bytes, so the decoded normal is compared with a margin.
    EXPECT_GT(n[1], 0.99f);
    EXPECT_EQ(flipped[2], 9);  // bytes 2 and 3 exchange places
    EXPECT_EQ(flipped[3], 7);
    EXPECT_EQ(normals->value(f.indexOf(1000))[0], 0);
    EXPECT_EQ(int8_t(normals->value(f.indexOf(2000))[0]), 127);
    EXPECT_EQ(normals->value(f.indexOf(3000))[0], 0);
}

TEST(TrajectoryNormals, SurfelFramesFacingAwayAreFlippedAndAPerpendicularOneStays) {
    NormalsFixture f;
    ASSERT_TRUE(f.block);
    auto normals = PointChannel::create(kChannelSurfel, 4, false);
    auto times = PointChannel::create(kChannelTimestamp, 4, false);
    // Frames whose normal points -y (away), and one along +x (perpendicular: dot 0).
    Matrix3f away{{0, -1, 0, 1, 0, 0, 0, 0, 1}}, across{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    auto put = [&](int32_t x, const Matrix3f& frame, double t) {
        uint8_t* v = normals->value(f.indexOf(x));
        RotationCode code;
        encodeGaussianFromCovariance(code, frame);
        // The rotation code fills bytes 0 to 2 and the size bytes 3 to 5. Bytes 9 and 10 get
        // different values because a flip exchanges them.
        std::memcpy(v, &code, 3);
        v[3] = v[4] = v[5] = 20;  // a size: not empty
        v[9] = 1, v[10] = 2;
        std::memcpy(times->value(f.indexOf(x)), &t, 8);
    };
    put(0, away, 100);
    // From (1000, 0, 0) to (1000, 10, 0) the direction is (0, 10, 0), and its dot product with (1,
    // 0, 0) is 0. Only a negative product flips.
    put(1000, across, 150);  // the trajectory position straight above: dot 0
    plat::LogCapture log;
    EXPECT_EQ(correctNormalsToTrajectories(*f.block, *normals, *times, {&f.trajectory}), 1u);
    RotationCode code;
    std::memcpy(&code, normals->value(f.indexOf(0)), 3);
    Matrix3f frame;
    rotationFromNormalAngles(frame, code);
    // The first three values of the frame are the normal, so m[1] is its y, which was -1 before
    // the flip.
    EXPECT_GT(frame.m[1], 0.95f);  // the normal now points +y
    EXPECT_EQ(normals->value(f.indexOf(0))[9], 2);
    EXPECT_EQ(normals->value(f.indexOf(0))[10], 1);
    EXPECT_EQ(normals->value(f.indexOf(1000))[9], 1);
}

TEST(TrajectoryNormals, WithoutAProjectNothingChanges) {
    NormalsFixture f;
    ASSERT_TRUE(f.block);
    engine().project = nullptr;
    auto normals = PointChannel::create(kChannelSurface, 4, false);
    auto times = PointChannel::create(kChannelTimestamp, 2, false);  // shorter than the block
    normals->value(0)[0] = 127;
    plat::LogCapture log;
    // This variant is given no trajectories and depends on the current project. Without one it
    // must return 0 and leave the channel as it was.
    EXPECT_EQ(correctNormalsToTrajectory(*f.block, *normals, *times), 0u);
    EXPECT_EQ(normals->value(0)[0], 127);
}

}  // namespace kxr
