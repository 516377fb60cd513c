#include "engine/store/las_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/base/kxreng_core.h"
#include "engine/store/kxreng_points.h"
#include "engine/store/las_testutil.h"
#include "engine/store/point_reader_testutil.h"
#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

using testutil::LasTestFile;
using testutil::LasTestPoint;

// Engine-wide settings the reader reads, restored after each test.
class LasReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLasAdoptFlag(true);
        setRgbInputWidth(0);
        setLasColourWidth(0);
        setHeaderSummary(PointCloudSummary{});
    }
    void TearDown() override {
        setLasAdoptFlag(false);
        setRgbInputWidth(0);
        setLasColourWidth(0);
    }

    std::wstring write(const std::string& name, const std::string& bytes) {
        plat::test::writeBytes(dir_.file(name), bytes);
        return dir_.wideFile(name);
    }

    // Writes the records of source that keep selects (through order) to "kept.las";
    // returns its path.
    std::wstring writeKept(LasReader& source, const uint8_t* keep, const uint32_t* order) {
        const std::wstring outPath = dir_.wideFile("kept.las");
        FILE* out = plat::openFile(outPath.c_str(), "wb");
        EXPECT_TRUE(out);
        LasReader writer;
        EXPECT_TRUE(writer.beginWrite(out, &source, 0));
        EXPECT_TRUE(writer.writeKept(&source, keep, order));
        writer.close(true);
        return outPath;
    }

    // The coordinates of a whole file read in one part; empty when it does not open
    // or holds other than expectedCount points.
    static std::vector<Point3Di> fileCoordinates(const std::wstring& path, uint64_t expectedCount) {
        LasReader reader;
        EXPECT_TRUE(reader.open(path.c_str(), 1)) << plat::utf8FromWide(reader.error());
        EXPECT_EQ(reader.pointCount, expectedCount);
        if (reader.pointCount != expectedCount) return {};
        reader.readPart(0, 0);
        return reader.partCoordinates(0);
    }

    static LasTestFile cloud(int minor, int format, int points) {
        LasTestFile file;
        file.versionMinor = minor;
        file.pointFormat = format;
        file.offset[0] = 1000, file.offset[1] = 2000, file.offset[2] = 10;
        file.minimum[0] = 0, file.maximum[0] = 3000;
        file.minimum[1] = 500, file.maximum[1] = 3500;
        file.minimum[2] = 8, file.maximum[2] = 70;
        for (int i = 0; i < points; ++i) file.points.push_back(testutil::lasTestPoint(i));
        return file;
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

bool formatHasRgb(int f) { return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10; }
bool formatHasTime(int f) { return f == 1 || f >= 3; }

struct VersionFormat {
    int minor;
    int format;
};

class LasRoundTrip : public LasReaderTest, public ::testing::WithParamInterface<VersionFormat> {};

// Every version reads every format it defines: coordinates, colour at every input
// width, intensity, class, line number and time come back exactly, across parts.
TEST_P(LasRoundTrip, ReadsBackEveryValueExactly) {
    const auto [minor, format] = GetParam();
    LasTestFile file = cloud(minor, format, 37);
    file.extraBytes = format % 3;  // some files carry bytes of their own per record
    file.vlrPayloadBytes = format % 2 ? 40 : 0;
    const std::wstring path = write("cloud.las", testutil::makeLasFile(file));

    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 3)) << plat::utf8FromWide(reader.error());
    ASSERT_EQ(reader.pointCount, 37u);
    ASSERT_EQ(reader.parts.size(), 3u);
    EXPECT_EQ(reader.parts[2].count, 13u);  // 12, 12 and the rest

    uint64_t first = 0;
    for (uint32_t part = 0; part < 3; ++part) {
        ASSERT_EQ(reader.readPart(part, 0), reader.parts[part].count);
        const std::vector<Point3Di> points = reader.partCoordinates(part);
        ASSERT_EQ(points.size(), reader.parts[part].count);
        for (size_t i = 0; i < points.size(); ++i) {
            const LasTestPoint& p = file.points[first + i];
            EXPECT_EQ(points[i].x, p.x);
            EXPECT_EQ(points[i].y, p.y);
            EXPECT_EQ(points[i].z, p.z);
        }
        first += points.size();
    }

    struct ChannelCase {
        uint32_t id;
        int rgbWidth;
    };
    for (const ChannelCase c : {ChannelCase{kChannelRgb, 0}, ChannelCase{kChannelRgb, 8}, ChannelCase{kChannelRgb, 12},
                                ChannelCase{kChannelRgb, 16}, ChannelCase{kChannelIntensity, 0},
                                ChannelCase{kChannelClassification, 0}, ChannelCase{kChannelLineNumber, 0},
                                ChannelCase{kChannelTimestamp, 0}, ChannelCase{kChannelDensity, 0}}) {
        SCOPED_TRACE(testing::Message() << "channel " << c.id << " rgb width " << c.rgbWidth);
        setRgbInputWidth(c.rgbWidth);
        ASSERT_TRUE(reader.open(path.c_str(), 2));
        uint64_t index = 0;
        for (uint32_t part = 0; part < 2; ++part) {
            reader.readPart(part, c.id);
            PointChannelPtr channel = reader.partChannel(part, c.id);
            ASSERT_TRUE(channel);
            ASSERT_EQ(channel->count, reader.parts[part].count);
            for (uint64_t i = 0; i < channel->count; ++i, ++index) {
                const LasTestPoint& p = file.points[index];
                const uint8_t* v = channel->value(i);
                const bool hasRgb = formatHasRgb(format);
                auto byteOf = [&](uint16_t component) {
                    if (!hasRgb) component = 0xFFFF;
                    return uint8_t(c.rgbWidth <= 8 ? component : component >> (c.rgbWidth - 8));
                };
                uint16_t u16;
                double time;
                switch (c.id) {
                    case kChannelRgb:
                        EXPECT_EQ(v[0], byteOf(p.red));
                        EXPECT_EQ(v[1], byteOf(p.green));
                        EXPECT_EQ(v[2], byteOf(p.blue));
                        break;
                    case kChannelIntensity:
                        memcpy(&u16, v, 2);
                        EXPECT_EQ(u16, p.intensity);
                        break;
                    case kChannelClassification:
                        EXPECT_EQ(v[0], p.classification);
                        break;
                    case kChannelLineNumber:
                        memcpy(&u16, v, 2);
                        EXPECT_EQ(u16, p.pointSourceId);
                        break;
                    case kChannelTimestamp:
                        memcpy(&time, v, 8);
                        EXPECT_EQ(time, formatHasTime(format) ? p.gpsTime : 0.0);
                        break;
                    default:
                        for (uint64_t b = 0; b < channel->width; ++b) EXPECT_EQ(v[b], 0);
                }
            }
        }
        reader.close(true);
    }
}

// The one-pass read gives every field exactly as the reads of one field at a time.
TEST_P(LasRoundTrip, OnePassReadEqualsFieldByField) {
    const auto [minor, format] = GetParam();
    LasTestFile file = cloud(minor, format, 37);
    file.extraBytes = format % 3;
    const std::wstring path = write("cloud.las", testutil::makeLasFile(file));
    setRgbInputWidth(12);
    LasReader reader;
    testutil::expectOnePassEqualsFieldByField(reader, path, 3,
                                              {kChannelRgb, kChannelIntensity, kChannelClassification,
                                               kChannelLineNumber, kChannelTimestamp, kChannelDensity});
}

std::vector<VersionFormat> allVersionsAndFormats() {
    std::vector<VersionFormat> cases;
    for (int minor = 0; minor <= 3; ++minor)
        for (int format = 0; format <= 5; ++format) cases.push_back({minor, format});
    for (int format = 0; format <= 10; ++format) cases.push_back({4, format});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Versions, LasRoundTrip, ::testing::ValuesIn(allVersionsAndFormats()),
                         [](const auto& info) {
                             return "v1_" + std::to_string(info.param.minor) + "_format" +
                                    std::to_string(info.param.format);
                         });

// Each file reads its colours at its own width, judged from every one of its points:
// 8-bit unless more than a few strays have a component above 256 (a component
// above 255 is then read full rather than as its low byte; a writer that scales
// 8-bit colours by 256 writes full as 256, however many points are white); a bright part of a
// 16-bit file lying between any records a sample would take is seen. A few strays
// are a few at any size: 16 in any file, one in a thousand points of a large one
// (1 of 10, 2 of 100, 11 of 1000 and 17 of 110000 were read as 16-bit colours, the
// file drawn black), but never half of the points: a file mostly above 256 holds
// 16-bit colours however small. A width the host sets (kxrSetRgbInputWidth) binds
// every file.
TEST_F(LasReaderTest, EachFileReadsItsColoursAtItsOwnWidth) {
    // Records 1583 apart in runs of 256 are those 64 runs spread over 100000 take.
    const auto betweenRuns = [](uint64_t i) { return i < 63 * 1583 && i % 1583 >= 600 && i % 1583 < 620; };
    const struct {
        const char* name;
        uint64_t count;
        bool (*wide)(uint64_t i);
        unsigned width;  // the host's, 0: none
        bool eightBit;
        bool white256 = false;  // the points of wide are white as 256, not 16-bit bright
    } cases[] = {
        {"8-bit colours", 300, [](uint64_t) { return false; }, 0, true},
        {"one stray component, the last", 300, [](uint64_t i) { return i == 299; }, 0, true},
        {"a large file of 8-bit colours but one", 100000, [](uint64_t i) { return i == 300; }, 0, true},
        {"a large file of 8-bit colours but 16", 100000, [](uint64_t i) { return i % 6250 == 7; }, 0, true},
        {"a bright part between sampled records", 100000, betweenRuns, 0, false},
        {"one stray in 10 points", 10, [](uint64_t i) { return i == 3; }, 0, true},
        {"two strays in 100 points", 100, [](uint64_t i) { return i % 50 == 7; }, 0, true},
        {"eleven strays in 1000 points", 1000, [](uint64_t i) { return i % 91 == 5; }, 0, true},
        {"17 strays in 110000 points", 110000, [](uint64_t i) { return i % 6471 == 3; }, 0, true},
        {"100 strays in 100000 points", 100000, [](uint64_t i) { return i % 1000 == 999; }, 0, true},
        {"a bright part in 101 records", 100000, [](uint64_t i) { return i >= 5000 && i < 5101; }, 0, false},
        {"200 bright points in 110000", 110000, [](uint64_t i) { return i % 550 == 5; }, 0, false},
        {"one point of two above 256", 2, [](uint64_t i) { return i == 1; }, 0, false},
        {"five points of 16-bit colours", 5, [](uint64_t) { return true; }, 0, false},
        {"the host's 16 bits for 8-bit colours", 300, [](uint64_t) { return false; }, 16, false},
        {"the host's 8 bits for a bright part", 100000, betweenRuns, 8, true},
        {"8-bit colours whose white is 256 in a fifth", 100000, [](uint64_t i) { return i % 5 == 0; }, 0, true, true},
        {"8-bit colours all white as 256", 300, [](uint64_t) { return true; }, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxrSetRgbInputWidth(c.width);
        LasTestFile file;
        for (uint64_t i = 0; i < c.count; ++i) {
            LasTestPoint p;
            p.x = int32_t(i % 500), p.y = int32_t(i / 500), p.z = 0;
            p.red = uint16_t(i % 256), p.green = uint16_t(255 - i % 256), p.blue = uint16_t(i * 7 % 256);
            if (c.wide(i) && c.white256) p.red = p.green = p.blue = 256;
            else if (c.wide(i)) p.red = uint16_t(0x4400 + i % 0x100), p.blue = 0xFFFF;
            file.points.push_back(p);
        }
        testutil::boundLasFile(file);
        const std::wstring path = write("colours.las", testutil::makeLasFile(file));
        LasReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 3));
        std::vector<uint8_t> rgb(3 * c.count);
        uint64_t first = 0;
        for (uint32_t part = 0; part < 3; ++part) {
            PartFieldTargets targets;
            targets.channels.push_back({kChannelRgb, rgb.data() + 3 * first});
            ASSERT_TRUE(reader.readPartInto(part, targets));
            first += reader.parts[part].count;
        }
        ASSERT_EQ(first, c.count);
        uint64_t wrong = 0;
        for (uint64_t i = 0; i < c.count; ++i) {
            const LasTestPoint& p = file.points[i];
            const uint16_t component[3] = {p.red, p.green, p.blue};
            for (int k = 0; k < 3; ++k) {
                const uint8_t expected = c.eightBit ? uint8_t(std::min<uint16_t>(component[k], 255))
                                                    : uint8_t(component[k] >> 8);
                wrong += rgb[3 * i + k] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Unequal scales give the store the finest of them on every axis, so that no axis
// loses its file's positions; the file's offsets stay where the points fit.
TEST_F(LasReaderTest, AdoptedFrameTakesTheFinestScale) {
    LasTestFile file = cloud(2, 1, 4);
    file.scale[0] = 0.01, file.scale[1] = 0.01, file.scale[2] = 0.001;
    const std::wstring path = write("a.las", testutil::makeLasFile(file));
    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 1));
    const PointCloudSummary frame = headerSummary();
    EXPECT_EQ(frame.scaleX, 0.001);
    EXPECT_EQ(frame.scaleZ, 0.001);
    EXPECT_EQ(frame.offsetX, 1000.0);
    EXPECT_EQ(frame.offsetY, 2000.0);
    EXPECT_EQ(frame.offsetZ, 10.0);
    EXPECT_EQ(frame.count, 0u);
    EXPECT_NE(log_.text().find("Setting offsets to 1000.000000 2000.000000 10.000000"), std::string::npos);

    // Coordinates land in the adopted frame: (raw * s + o - O) / S, to the nearest unit.
    reader.readPart(0, 0);
    const std::vector<Point3Di> points = reader.partCoordinates(0);
    ASSERT_EQ(points.size(), 4u);
    const LasTestPoint& p = file.points[1];
    EXPECT_EQ(points[1].x, p.x * 10);
    EXPECT_EQ(points[1].z, p.z);

    // A later block leaves the frame alone.
    setLasAdoptFlag(false);
    LasTestFile other = cloud(2, 1, 2);
    other.scale[0] = other.scale[1] = other.scale[2] = 0.5;
    const std::wstring otherPath = write("b.las", testutil::makeLasFile(other));
    LasReader second;
    ASSERT_TRUE(second.open(otherPath.c_str(), 1));
    EXPECT_EQ(headerSummary().scaleX, 0.001);
    EXPECT_EQ(second.frame().offsetX, 1000.0);
}

// A block in another frame than the project's (another offset, a finer scale) lands
// on the nearest grid unit, whichever side of it, in both reads of coordinates.
TEST_F(LasReaderTest, CoordinatesInAnotherFrameRoundToTheNearestGridUnit) {
    setLasAdoptFlag(false);
    setHeaderSummary(PointCloudSummary{0, 0.01, 0.01, 0.01, 1000, 2000, 0});
    struct Case {
        double scale;
        double offsetX;
        int32_t rawX;
        int32_t gridX;  // (raw * scale + offset - 1000) / 0.01, to the nearest
    };
    const Case cases[] = {
        {0.001, 1000, 1006, 101},    {0.001, 1000, 1004, 100},   {0.001, 1000, -1006, -101},
        {0.001, 1000, -1004, -100},  {0.01, 1000.006, 0, 1},     {0.01, 1000.006, -1, 0},
        {0.01, 999.994, 0, -1},      {0.001, 1000, 7, 1},        {0.0001, 1000, -49, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.offsetX << " " << c.rawX);
        LasTestFile file = cloud(2, 1, 0);
        file.scale[0] = file.scale[1] = file.scale[2] = c.scale;
        file.offset[0] = c.offsetX, file.offset[1] = 2000, file.offset[2] = 0;
        LasTestPoint p = testutil::lasTestPoint(0);
        p.x = c.rawX, p.y = -c.rawX, p.z = c.rawX;
        file.points = {p};
        const std::wstring path = write("f.las", testutil::makeLasFile(file));
        const int32_t gridY = c.offsetX == 1000 ? -c.gridX : int32_t(std::lround(-c.rawX * c.scale / 0.01));
        const int32_t gridZ = c.offsetX == 1000 ? c.gridX : int32_t(std::lround(c.rawX * c.scale / 0.01));
        LasReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        reader.readPart(0, 0);
        const std::vector<Point3Di> points = reader.partCoordinates(0);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].x, c.gridX);
        EXPECT_EQ(points[0].y, gridY);
        EXPECT_EQ(points[0].z, gridZ);
        PartFields fields;
        ASSERT_TRUE(reader.readPartFields(0, true, {}, fields));
        ASSERT_EQ(fields.count, 1u);
        EXPECT_EQ(fields.coordinates[0].x, c.gridX);
        EXPECT_EQ(fields.coordinates[0].z, gridZ);
    }
}

// Some writers leave the header bounds zero: with unequal scales the frame is then
// centred on the points themselves, so that they all fit.
// A reader opened again on its file to split it into other parts (as the block
// build and the Pelvado stand-in do) says "Reading" once; another file is said anew.
TEST_F(LasReaderTest, ReadingIsLoggedOnceAFileHoweverOftenItIsSplit) {
    LasTestFile files[2] = {cloud(2, 1, 10), cloud(2, 1, 7)};
    for (LasTestFile& f : files) testutil::boundLasFile(f);  // nothing else to log
    const std::wstring a = write("a.las", testutil::makeLasFile(files[0]));
    const std::wstring b = write("b.las", testutil::makeLasFile(files[1]));
    LasReader reader;
    for (const uint32_t parts : {1u, 4u, 2u}) ASSERT_TRUE(reader.open(a.c_str(), parts));
    ASSERT_TRUE(reader.open(b.c_str(), 2));
    EXPECT_EQ(log_.text(), "Reading 10 points\nReading 7 points\n");
}

TEST_F(LasReaderTest, ZeroBoundsAreReadFromThePoints) {
    LasTestFile file = cloud(2, 1, 0);
    file.scale[0] = file.scale[1] = 0.01, file.scale[2] = 0.001;
    file.offset[0] = 3.0e7, file.offset[1] = -2.5e7, file.offset[2] = 2.0e6;
    for (int a = 0; a < 3; ++a) file.minimum[a] = file.maximum[a] = 0;
    for (const int32_t x : {-1000, 500, 3000}) {
        LasTestPoint p;
        p.x = 100 * x, p.y = 2 * x, p.z = -x;
        file.points.push_back(p);
    }
    const std::wstring path = write("zero.las", testutil::makeLasFile(file));
    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 1)) << plat::utf8FromWide(reader.error());
    const PointCloudSummary frame = reader.frame();
    EXPECT_EQ(frame.scaleZ, 0.001);
    EXPECT_DOUBLE_EQ(frame.minX, 3.0e7 - 1000);
    EXPECT_DOUBLE_EQ(frame.maxX, 3.0e7 + 3000);
    EXPECT_DOUBLE_EQ(frame.offsetX, 3.0e7);
    EXPECT_DOUBLE_EQ(frame.offsetZ, 2.0e6);
    EXPECT_NE(log_.text().find("gives no bounds"), std::string::npos);

    reader.readPart(0, 0);
    const std::vector<Point3Di> points = reader.partCoordinates(0);
    ASSERT_EQ(points.size(), 3u) << plat::utf8FromWide(reader.error());
    for (size_t i = 0; i < 3; ++i) {
        const LasTestPoint& p = file.points[i];
        EXPECT_EQ(points[i].x, int32_t(std::lround((p.x * 0.01 + 3.0e7 - frame.offsetX) / 0.001)));
        EXPECT_EQ(points[i].z, int32_t(std::lround((p.z * 0.001 + 2.0e6 - frame.offsetZ) / 0.001)));
    }
}

// The store's frame is chosen from where the points lie, whatever the header's
// bounds say: a height bound of 1e8 over metre-high points, a box a thousand
// kilometres wide around a small patch, bounds inside the points. The file keeps
// its own grid (a file of one scale) or its finest scale, and the frame's bounds are
// the points'.
// A reader measures a file's points once and takes that extent when it opens the
// same file again; a file rewritten under its name since (other points, the same
// size) is measured again.
TEST_F(LasReaderTest, AFileRewrittenUnderItsNameIsMeasuredAgain) {
    LasTestFile file = cloud(2, 1, 50);
    testutil::boundLasFile(file);
    const std::wstring path = write("again.las", testutil::makeLasFile(file));
    LasReader reader;
    PointCloudSummary first, second;
    ASSERT_TRUE(reader.readExtent(path.c_str(), first)) << plat::utf8FromWide(reader.error());
    LasTestFile moved = file;
    moved.offset[0] += 500;
    testutil::boundLasFile(moved);
    write("again.las", testutil::makeLasFile(moved));
    const std::string native = plat::nativePath(path);
    std::filesystem::last_write_time(native, std::filesystem::last_write_time(native) + std::chrono::hours(1));
    ASSERT_TRUE(reader.readExtent(path.c_str(), second)) << plat::utf8FromWide(reader.error());
    EXPECT_NEAR(second.minX, first.minX + 500, 1e-9);
    EXPECT_NEAR(second.maxX, first.maxX + 500, 1e-9);
}

TEST_F(LasReaderTest, TheFrameIsChosenFromThePointsNotTheHeadersBounds) {
    struct Case {
        const char* name;
        double scale[3];
        double low[3], high[3];  // the header's bounds
    };
    const Case cases[] = {
        {"height of 1e8", {0.01, 0.01, 0.01}, {0, 500, 8}, {3000, 3500, 1e8}},
        {"box of +-1e6", {0.001, 0.001, 1}, {-1e6, -1e6, -1e6}, {1e6, 1e6, 1e6}},
        {"box inside the points", {0.001, 0.001, 0.001}, {1000, 2000, 10}, {1000.5, 2000.5, 10.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LasTestFile file = cloud(2, 1, 50);
        for (int a = 0; a < 3; ++a) file.scale[a] = c.scale[a];
        LasTestFile truthful = file;
        testutil::boundLasFile(truthful);
        for (int a = 0; a < 3; ++a) file.minimum[a] = c.low[a], file.maximum[a] = c.high[a];
        const std::wstring path = write("lying.las", testutil::makeLasFile(file));
        LasReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 1)) << plat::utf8FromWide(reader.error());
        const PointCloudSummary frame = headerSummary();
        EXPECT_EQ(frame.scaleX, std::min({c.scale[0], c.scale[1], c.scale[2]}));
        EXPECT_EQ(frame.offsetX, 1000.0);
        const double low[3] = {frame.minX, frame.minY, frame.minZ}, high[3] = {frame.maxX, frame.maxY, frame.maxZ};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(low[a], truthful.minimum[a], 1e-9) << a;
            EXPECT_NEAR(high[a], truthful.maximum[a], 1e-9) << a;
        }
        EXPECT_NE(log_.text().find("are not its points'"), std::string::npos) << log_.text();
        // Every point keeps its place to within its file's scale.
        reader.readPart(0, 0);
        const std::vector<Point3Di> points = reader.partCoordinates(0);
        ASSERT_EQ(points.size(), file.points.size()) << plat::utf8FromWide(reader.error());
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(points[i].x * frame.scaleX + frame.offsetX, file.points[i].x * c.scale[0] + 1000, 1e-9);
            EXPECT_NEAR(points[i].z * frame.scaleZ + frame.offsetZ, file.points[i].z * c.scale[2] + 10, 1e-9);
        }
    }
}

// A file of one fine scale keeps its own grid; one whose scales differ gets the
// finest of them, or the finest the grid's range allows for the points' extent
// (with the reason in the log), centred on the points only when the file's
// offsets leave them near the grid's edge.
TEST_F(LasReaderTest, TheStoreGridTakesTheFinestScaleTheRangeAllows) {
    struct Case {
        double scale[3];
        double extent;   // of x, from the offset 1000 on
        double heights;  // of z, from 100 up
        double offsetZ;  // the file's z offset
        double gridScale;
        bool fileOffsets;
        bool reason;
    };
    const Case cases[] = {
        {{1e-5, 1e-5, 1e-5}, 100, 10, 0, 1e-5, true, false},
        {{1e-5, 1e-5, 1e-5}, 1e4, 10, 0, 1e-4, false, true},  // 10 km: 0.1 mm, as a file of 0.1 mm keeps
        {{0.001, 0.001, 1}, 100, 10, 0, 0.001, true, false},
        {{0.001, 0.5, 0.001}, 100, 10, 0, 0.001, true, false},
        {{1e-7, 1e-7, 0.01}, 0.05, 1, 0, 1e-7, false, false},  // heights of 1e9 units: centred
        {{1e-7, 1e-7, 0.01}, 0.05, 10, 0, 2e-7, false, true},  // 10 m of heights need 2e-7
        {{1e-6, 1.2e-6, 1.3e-7}, 1500, 10, 0, 1e-4, false, true},
        {{0.01, 0.01, 0.001}, 1e5, 10, 0, 0.001, false, false},  // 1 mm holds 100 km
        {{0.001, 0.001, 0.001}, 100, 10, -2e6, 0.001, false, false},  // heights outside the root cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale[0] << " " << c.scale[1] << " " << c.scale[2] << " " << c.extent);
        PointCloudSummary file{};
        file.scaleX = c.scale[0], file.scaleY = c.scale[1], file.scaleZ = c.scale[2];
        file.offsetX = 1000, file.offsetY = 2000, file.offsetZ = c.offsetZ;
        file.minX = 1000, file.maxX = 1000 + c.extent, file.minY = 2000, file.maxY = 2001;
        file.minZ = 100, file.maxZ = 100 + c.heights;
        const StoreGridChoice grid = storeGridFor(file);
        EXPECT_DOUBLE_EQ(grid.scale, c.gridScale);
        EXPECT_EQ(grid.offset[0] == 1000 && grid.offset[2] == c.offsetZ, c.fileOffsets);
        EXPECT_EQ(!grid.reason.empty(), c.reason) << grid.reason;
        // Every point of the box lies in the grid, to within the grid's scale.
        for (int a = 0; a < 3; ++a) {
            const double low[3] = {file.minX, file.minY, file.minZ}, high[3] = {file.maxX, file.maxY, file.maxZ};
            const double limit = a == 2 ? double(kGridEndZ) : 2147483647.0;
            EXPECT_LT(std::fabs((low[a] - grid.offset[a]) / grid.scale), limit) << a;
            EXPECT_LT(std::fabs((high[a] - grid.offset[a]) / grid.scale), limit) << a;
        }
    }
}

// Several files in one store: the finest scale among all of theirs that the range
// allows for the box of all their points. Tiles of one scale of 0.1 mm or coarser
// keep the first file's frame wherever they fit the grid's range.
TEST_F(LasReaderTest, TheStoreGridOfSeveralFilesTakesTheFinestScaleTheirBoxAllows) {
    struct Case {
        const char* name;
        double scale[2];  // of each file, on every axis
        double apart;     // metres east from the first file's patch to the second's
        double gridScale;
        bool keepsFileFrame;
        bool reason;
    };
    const Case cases[] = {
        {"cm_tiles_1000km_apart", {0.01, 0.01}, 1e6, 0.01, true, false},
        {"finer_second", {0.01, 0.001}, 60, 0.001, false, false},
        {"finer_first", {0.001, 0.01}, 60, 0.001, false, false},
        {"fine_tiles_100km_apart", {1e-5, 1e-5}, 1e5, 1e-4, false, true},
        {"mixed_tiles_150km_apart", {0.01, 0.001}, 1.5e5, 0.001, false, false},
        // A grid with room would be coarser than 1 cm and than the files' own: the
        // first file's grid stays (the second lies beyond its 32-bit range, and is
        // refused when it is read).
        {"tenth_mm_tiles_300km_apart", {1e-4, 1e-4}, 3e5, 1e-4, false, true},
        {"mixed_tiles_500km_apart", {0.001, 0.01}, 5e5, 0.001, false, true},
        {"fine_tiles_side_by_side", {1e-5, 1e-5}, 40, 1e-5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PointCloudSummary> files;
        for (int k = 0; k < 2; ++k) {
            PointCloudSummary f{};
            f.scaleX = f.scaleY = f.scaleZ = c.scale[k];
            f.offsetX = 500000 + k * c.apart, f.offsetY = 4000000, f.offsetZ = 0;
            f.minX = f.offsetX, f.maxX = f.offsetX + 40, f.minY = 4000000, f.maxY = 4000040;
            f.minZ = 100, f.maxZ = 110;
            files.push_back(f);
        }
        const StoreGridChoice grid = storeGridFor(files);
        EXPECT_DOUBLE_EQ(grid.scale, c.gridScale);
        EXPECT_EQ(grid.keepsFileFrame, c.keepsFileFrame);
        EXPECT_EQ(!grid.reason.empty(), c.reason) << grid.reason;
        if (c.keepsFileFrame) {
            EXPECT_EQ(grid.offset[0], 500000);
        }
        if (c.apart * 2 < 2147483647.0 * c.gridScale)
            for (const PointCloudSummary& f : files) {
                EXPECT_LT(std::fabs((f.minX - grid.offset[0]) / grid.scale), 2147483647.0);
                EXPECT_LT(std::fabs((f.maxX - grid.offset[0]) / grid.scale), 2147483647.0);
            }
    }
    // One file alone is the one-file rule.
    PointCloudSummary one{};
    one.scaleX = one.scaleY = 0.001, one.scaleZ = 1;
    one.offsetX = 1000, one.maxX = 1100, one.minX = 1000, one.maxZ = 10;
    EXPECT_EQ(storeGridFor(std::vector<PointCloudSummary>{one}).scale, storeGridFor(one).scale);
}

// The frame of a project's files is read from every header (a file whose header
// gives no bounds, from its points; a file named twice counts once; one that
// cannot be read places nothing), and the engine's frame is left alone.
TEST_F(LasReaderTest, AProjectsFrameIsChosenFromEveryFilesHeader) {
    testutil::LasTestFile coarse = cloud(2, 3, 50), fine = cloud(2, 3, 50);
    for (double& s : fine.scale) s = 0.001;
    for (double& v : fine.minimum) v = 0;  // no bounds: read from the points
    for (double& v : fine.maximum) v = 0;
    const std::wstring a = write("coarse.las", testutil::makeLasFile(coarse));
    const std::wstring b = write("fine.las", testutil::makeLasFile(fine));
    PointCloudSummary before{};
    before.scaleX = before.scaleY = before.scaleZ = 0.25;
    setHeaderSummary(before);
    PointCloudSummary frame{};
    ASSERT_TRUE(lasStoreFrame({a, a, dir_.wideFile("missing.las"), b}, frame));
    EXPECT_EQ(frame.scaleX, 0.001);
    EXPECT_EQ(frame.scaleZ, 0.001);
    EXPECT_EQ(headerSummary().scaleX, 0.25);
    EXPECT_NE(log_.text().find("gives no bounds"), std::string::npos);
    EXPECT_FALSE(lasStoreFrame({dir_.wideFile("missing.las")}, frame));
}

// Damaged or foreign files are refused with a reason, never read past their end.
TEST_F(LasReaderTest, RefusesBadFiles) {
    const std::string good = testutil::makeLasFile(cloud(2, 3, 10));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", "", "Not a LAS file"});
    cases.push_back({"signature", "LASX" + good.substr(4), "Not a LAS file"});
    cases.push_back({"truncated header", good.substr(0, 200), "Not a LAS file"});
    std::string version = good;
    version[24] = 2;
    cases.push_back({"version 2", version, "Unsupported LAS version 2.2"});
    std::string format = good;
    format[104] = 11;
    cases.push_back({"format 11", format, "Unsupported LAS point format 11"});
    std::string laz = good;
    laz[104] = char(0x83);
    cases.push_back({"compressed", laz, "Compressed LAS"});
    std::string shortRecord = good;
    shortRecord[105] = 30;  // format 3 needs 34 bytes
    cases.push_back({"record length", shortRecord, "record length 30 is shorter"});
    cases.push_back({"missing points", good.substr(0, good.size() - 1), "holds fewer than its 10 points"});
    std::string offset = good;
    offset[96] = 10;  // point data inside the header
    cases.push_back({"offset", offset, "point data offset 10 lies outside"});
    std::string count = good;
    count[110] = 0x10;  // a legacy count of 268 million
    cases.push_back({"count", count, "holds fewer than its"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = write("bad.las", c.bytes);
        LasReader reader;
        EXPECT_FALSE(reader.open(path.c_str(), 1));
        EXPECT_NE(plat::utf8FromWide(reader.error()).find(c.reason), std::string::npos)
            << plat::utf8FromWide(reader.error());
    }
    LasReader reader;
    EXPECT_FALSE(reader.open(dir_.wideFile("missing.las").c_str(), 1));
}

TEST_F(LasReaderTest, CoordinatesOutsideTheGridAreRefused) {
    setHeaderSummary(PointCloudSummary{0, 1e-9, 1e-9, 1e-9});
    setLasAdoptFlag(false);
    const std::wstring path = write("far.las", testutil::makeLasFile(cloud(2, 0, 5)));
    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 1));
    reader.readPart(0, 0);
    EXPECT_TRUE(reader.partCoordinates(0).empty());
    // The grid's scale and the file's own, and the file, are named.
    const std::string why = plat::utf8FromWide(reader.error());
    EXPECT_NE(why.find("do not fit the project's grid (scale 1e-09; the file's scales 0.01 0.01 0.01;"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find(plat::utf8FromWide(path)), std::string::npos) << why;
    // Read together with a channel, the same.
    PartFields fields;
    EXPECT_FALSE(reader.readPartFields(0, true, {kChannelIntensity}, fields));
    EXPECT_NE(plat::utf8FromWide(reader.error()).find("do not fit"), std::string::npos);
    EXPECT_FALSE(fields.coordinates);
    EXPECT_TRUE(reader.readPartFields(0, false, {kChannelIntensity}, fields)) << "no coordinates asked";
}

// A part large enough to be read as several runs side by side (91 chunks of
// records: up to 5 runs), in the file's own frame and in another block's, with the
// reader's own number of runs and with the threads a caller sets: the one-pass read
// equals the field-by-field one, and the coordinates are the file's.
TEST_F(LasReaderTest, LargePartsReadInRunsEqualFieldByField) {
    LasTestFile file = cloud(2, 3, 0);
    const std::string head = testutil::lasHeaderBytes(file, 700000);
    std::string bytes = head;
    for (uint64_t i = 0; i < 700000; ++i) testutil::appendLasRecord(bytes, file, testutil::lasTestPoint(i));
    const std::wstring path = write("large.las", bytes);
    plat::setProcessorCountOverride(8);
    for (const bool adopted : {true, false}) {
        for (const unsigned threads : {0u, 1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(adopted ? "the file's frame" : "another block's frame") + ", threads " +
                         std::to_string(threads));
            setLasAdoptFlag(adopted);
            setHeaderSummary(PointCloudSummary{0, 0.005, 0.005, 0.005, 10, 20, 30});
            LasReader reader;
            reader.setPartReadThreads(threads);
            testutil::expectOnePassEqualsFieldByField(reader, path, threads == 0 ? 2 : 1,
                                                      {kChannelRgb, kChannelIntensity, kChannelTimestamp});
        }
    }
    plat::setProcessorCountOverride(0);
    setLasAdoptFlag(true);
    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 1));
    PartFields fields;
    ASSERT_TRUE(reader.readPartFields(0, true, {}, fields));
    ASSERT_EQ(fields.count, 700000u);
    for (const uint64_t i : {0u, 7709u, 7710u, 150000u, 699999u}) {
        EXPECT_EQ(fields.coordinates[i].x, testutil::lasTestPoint(i).x) << i;
        EXPECT_EQ(fields.coordinates[i].z, testutil::lasTestPoint(i).z) << i;
    }
}

// One reader opens files of longer and then shorter records: its chunks are made
// for the records of the file it reads.
TEST_F(LasReaderTest, OnePassReadsFollowEachFilesRecordLength) {
    LasReader reader;
    for (const int format : {10, 0}) {
        SCOPED_TRACE(format);
        const std::string name = "f" + std::to_string(format) + ".las";
        const std::wstring path = write(name, testutil::makeLasFile(cloud(4, format, 20000)));
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        PartFields fields;
        ASSERT_TRUE(reader.readPartFields(0, true, {kChannelIntensity}, fields)) << plat::utf8FromWide(reader.error());
        ASSERT_EQ(fields.count, 20000u);
        EXPECT_EQ(fields.coordinates[19999].y, testutil::lasTestPoint(19999).y);
        uint16_t intensity;
        memcpy(&intensity, fields.channels[0]->value(19999), 2);
        EXPECT_EQ(intensity, testutil::lasTestPoint(19999).intensity);
    }
}

// A file that lost records after it was opened: the one-pass read says so.
TEST_F(LasReaderTest, OnePassReadOfRecordsLostSinceOpenFails) {
    const std::wstring cut = write("cut.las", testutil::makeLasFile(cloud(4, 6, 10)));
    LasReader reader;
    ASSERT_TRUE(reader.open(cut.c_str(), 2));
    PartFields fields;
    std::filesystem::resize_file(dir_.file("cut.las"), std::filesystem::file_size(dir_.file("cut.las")) - 45);
    EXPECT_TRUE(reader.readPartFields(0, true, {kChannelRgb}, fields));
    EXPECT_FALSE(reader.readPartFields(1, true, {kChannelRgb}, fields));
    EXPECT_NE(plat::utf8FromWide(reader.error()).find("3 of its 5 points"), std::string::npos)
        << plat::utf8FromWide(reader.error());
    EXPECT_EQ(reader.parts[1].count, 3u);
}

TEST_F(LasReaderTest, ZeroPointsAndMorePartsThanPoints) {
    const std::wstring none = write("none.las", testutil::makeLasFile(cloud(4, 7, 0)));
    LasReader reader;
    ASSERT_TRUE(reader.open(none.c_str(), 2));
    EXPECT_EQ(reader.readPart(0, 0), 0u);
    EXPECT_TRUE(reader.partCoordinates(0).empty());
    const std::wstring few = write("few.las", testutil::makeLasFile(cloud(2, 3, 2)));
    ASSERT_TRUE(reader.open(few.c_str(), 4));
    uint64_t total = 0;
    for (uint32_t part = 0; part < 4; ++part) total += reader.readPart(part, 0), reader.partCoordinates(part);
    EXPECT_EQ(total, 2u);
}

TEST_F(LasReaderTest, PartsCanBeReadAgainOrSkipped) {
    const LasTestFile file = cloud(2, 1, 10);
    const std::wstring path = write("p.las", testutil::makeLasFile(file));
    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 3));
    for (const uint32_t part : {2u, 0u, 2u}) {
        ASSERT_EQ(reader.readPart(part, 0), part == 2 ? 4u : 3u);
        const std::vector<Point3Di> points = reader.partCoordinates(part);
        EXPECT_EQ(points[0].x, file.points[part * 3].x);
    }
    EXPECT_EQ(reader.readPart(3, 0), 0u);  // no such part
    EXPECT_TRUE(reader.partCoordinates(3).empty());
}

TEST_F(LasReaderTest, HeaderExportReturnsTheFilesOwnSummary) {
    setLasAdoptFlag(false);
    LasTestFile file = cloud(3, 5, 6);
    file.scale[2] = 0.001;
    const std::wstring path = write("hdr.las", testutil::makeLasFile(file));
    PointCloudSummary summary{};
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&summary, path.c_str()));
    EXPECT_EQ(summary.count, 6u);
    EXPECT_EQ(summary.scaleZ, 0.001);
    EXPECT_EQ(summary.offsetY, 2000.0);
    EXPECT_EQ(summary.maxX, 3000.0);
    EXPECT_EQ(summary.minY, 500.0);
    // The name decides the reader in any letter case: a missing x.LAS is a LAS file
    // that cannot be opened.
    EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, dir_.wideFile("x.LAS").c_str()));
    wchar_t reason[1024] = L"";
    EXPECT_TRUE(kxrGetError(reason));  // taken, so that it stops no later job
    EXPECT_EQ(std::wstring(reason), L"Cannot open " + dir_.wideFile("x.LAS") + L"\n");
}

TEST_F(LasReaderTest, WritesKeptRecordsAsAValidFile) {
    LasTestFile file = cloud(4, 7, 6);
    file.vlrPayloadBytes = 12;
    const std::wstring path = write("src.las", testutil::makeLasFile(file));
    LasReader source;
    ASSERT_TRUE(source.open(path.c_str(), 1));
    const uint8_t keep[6] = {1, 0, 1, 0, 0, 1};
    const uint32_t order[6] = {5, 4, 3, 2, 1, 0};  // keep flags are indexed through the order
    const std::vector<Point3Di> points = fileCoordinates(writeKept(source, keep, order), 3);
    EXPECT_NE(log_.text().find("RecordLength: 36 "), std::string::npos);
    ASSERT_EQ(points.size(), 3u);
    // Record i is kept when keep[order[i]] is set: records 0, 3 and 5.
    EXPECT_EQ(points[0].x, file.points[0].x);
    EXPECT_EQ(points[1].x, file.points[3].x);
    EXPECT_EQ(points[2].x, file.points[5].x);
}

// A header longer than the fields the reader knows (user bytes after the standard
// header are allowed) is copied as the file has it; only the counts change.
TEST_F(LasReaderTest, KeptRecordsKeepALongHeaderAsItIs) {
    struct Case {
        int minor, format, extraHeaderBytes;
    };
    for (const Case c : {Case{4, 7, 25}, Case{2, 3, 173}, Case{3, 1, 10}}) {
        SCOPED_TRACE(testing::Message() << "LAS 1." << c.minor << ", " << c.extraHeaderBytes << " header bytes more");
        LasTestFile file = cloud(c.minor, c.format, 4);
        file.extraHeaderBytes = c.extraHeaderBytes;
        file.vlrPayloadBytes = 8;
        const std::string bytes = testutil::makeLasFile(file);
        LasReader source;
        ASSERT_TRUE(source.open(write("long.las", bytes).c_str(), 1)) << plat::utf8FromWide(source.error());
        const uint8_t keep[4] = {0, 1, 0, 1};
        const std::vector<Point3Di> points = fileCoordinates(writeKept(source, keep, nullptr), 2);
        const std::string written = plat::test::readBytes(dir_.file("kept.las"));
        const size_t headerSize = source.header().headerSize;
        ASSERT_GE(written.size(), headerSize);
        const size_t standard = c.minor >= 4 ? 375 : c.minor == 3 ? 235 : 227;
        EXPECT_EQ(written.substr(standard, headerSize - standard), bytes.substr(standard, headerSize - standard))
            << "the bytes after the standard header";
        EXPECT_EQ(written.substr(0, 107), bytes.substr(0, 107));
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[1].y, file.points[3].y);
    }
}

// What follows the points (extended variable-length records, waveform data) follows
// the kept points with its offsets moved, and the points by return count the
// records written.
TEST_F(LasReaderTest, KeptRecordsKeepWhatFollowsThePointsAndCountTheirReturns) {
    struct Case {
        int minor, format;
        bool evlr;           // an extended record after the points (1.4)
        bool waveform;       // the waveform data starts after the points
    };
    const Case cases[] = {{4, 6, true, false}, {4, 1, true, true}, {3, 3, false, true}, {2, 3, false, false}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "LAS 1." << c.minor << " format " << c.format);
        LasTestFile file = cloud(c.minor, c.format, 8);
        std::string bytes = testutil::makeLasFile(file);
        const LasHeader h = [&] {
            LasHeader v{};
            memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
            return v;
        }();
        const size_t length = h.recordLength, first = h.pointDataOffset;
        // Returns 1, 2, 3, 1, 2, 3, 1 of three, then one without a return number
        // (it counts as a first return).
        const uint8_t returnByte[3] = {uint8_t(c.format >= 6 ? 0x31 : 0x19), uint8_t(c.format >= 6 ? 0x32 : 0x1A),
                                       uint8_t(c.format >= 6 ? 0x33 : 0x1B)};
        for (size_t i = 0; i < 8; ++i) bytes[first + i * length + 14] = char(i == 7 ? 0x10 : returnByte[i % 3]);
        const uint64_t pointEnd = first + 8 * length;
        std::string tail;
        if (c.waveform) tail += std::string(40, char(0x5C));  // waveform packets
        const uint64_t evlrStart = pointEnd + tail.size();
        if (c.evlr) {
            std::string record(60, '\0');
            memcpy(record.data() + 2, "LASF_Projection", 15);
            const uint16_t id = 2112;
            const uint64_t size = 20;
            memcpy(record.data() + 18, &id, 2);
            memcpy(record.data() + 20, &size, 8);
            tail += record + "GEOGCS[\"test\"]......";
        }
        bytes += tail;
        if (c.waveform) {
            const uint64_t at = pointEnd;
            memcpy(bytes.data() + offsetof(LasHeader, waveformStart), &at, 8);
        }
        if (c.evlr) {
            const uint32_t count = 1;
            memcpy(bytes.data() + offsetof(LasHeader, evlrStart), &evlrStart, 8);
            memcpy(bytes.data() + offsetof(LasHeader, evlrCount), &count, 4);
        }
        LasReader source;
        ASSERT_TRUE(source.open(write("returns.las", bytes).c_str(), 1)) << plat::utf8FromWide(source.error());
        const uint8_t keep[8] = {1, 1, 0, 1, 0, 0, 1, 1};  // returns 1, 2, 1, 1 and none
        ASSERT_EQ(fileCoordinates(writeKept(source, keep, nullptr), 5).size(), 5u);
        const std::string written = plat::test::readBytes(dir_.file("kept.las"));
        const uint64_t writtenEnd = first + 5 * length;
        ASSERT_EQ(written.size(), c.minor >= 3 ? writtenEnd + tail.size() : writtenEnd);
        EXPECT_TRUE(written.substr(writtenEnd) == (c.minor >= 3 ? tail : std::string()));
        LasHeader out{};
        memcpy(&out, written.data(), std::min(written.size(), sizeof out));
        const bool legacy = c.format < 6 || c.minor < 4;
        EXPECT_EQ(+out.legacyPointCount, legacy ? 5u : 0u);
        const uint32_t legacyReturns[5] = {legacy ? 4u : 0u, legacy ? 1u : 0u, 0, 0, 0};
        EXPECT_EQ(memcmp(out.legacyPointsByReturn, legacyReturns, sizeof legacyReturns), 0);
        if (c.minor >= 3) {
            EXPECT_EQ(+out.waveformStart, c.waveform ? writtenEnd : 0u);
        }
        if (c.minor >= 4) {
            EXPECT_EQ(+out.pointCount, 5u);
            EXPECT_EQ(+out.pointsByReturn[0], 4u);
            EXPECT_EQ(+out.pointsByReturn[1], 1u);
            EXPECT_EQ(+out.pointsByReturn[2], 0u);
            EXPECT_EQ(+out.evlrStart, c.evlr ? writtenEnd + (c.waveform ? 40 : 0) : 0u);
            EXPECT_EQ(+out.evlrCount, c.evlr ? 1u : 0u);
        }
    }
}

// Readers opened at the same time on different threads each keep the frame of
// their own open, whatever the engine-wide header summary holds meanwhile.
TEST_F(LasReaderTest, ConcurrentOpensKeepTheirOwnFrames) {
    LasTestFile a = cloud(2, 3, 50), b = cloud(4, 6, 50);
    b.offset[0] = -7000, b.scale[0] = b.scale[1] = b.scale[2] = 0.05;
    const std::wstring pathA = write("a.las", testutil::makeLasFile(a));
    const std::wstring pathB = write("b.las", testutil::makeLasFile(b));
    std::atomic<int> mismatches{0};
    auto run = [&](const std::wstring& path, const LasTestFile& file) {
        for (int round = 0; round < 200; ++round) {
            LasReader reader;
            if (!reader.open(path.c_str(), 1)) {
                ++mismatches;
                continue;
            }
            reader.readPart(0, 0);
            const std::vector<Point3Di> points = reader.partCoordinates(0);
            if (points.size() != file.points.size() || points[7].x != file.points[7].x ||
                reader.frame().offsetX != file.offset[0])
                ++mismatches;
        }
    };
    std::thread first(run, pathA, a), second(run, pathB, b);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The sample files written by other programs read with the counts and bounds of
// their headers.
TEST_F(LasReaderTest, ReadsRealWorldSamples) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data && *data) << "KXR_TEST_DATA is not set";
    const std::string folder = std::string(data) + "/las/";
    struct Sample {
        const char* name;
        uint64_t points;
        int format;
    };
    int found = 0;
    for (const Sample s : {Sample{"simple.las", 1065, 3}, Sample{"autzen.las", 106, 1}, Sample{"test1_4.las", 1000, 6},
                           Sample{"simple1_4.las", 22600, 7}, Sample{"extrabytes.las", 1065, 3}}) {
        SCOPED_TRACE(s.name);
        const std::wstring path = plat::widePath(folder + s.name);
        if (!plat::fileExists(path.c_str())) {
            ADD_FAILURE() << "sample file missing: " << folder << s.name;
            continue;
        }
        ++found;
        setHeaderSummary(PointCloudSummary{});
        setLasAdoptFlag(true);
        LasReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 3)) << plat::utf8FromWide(reader.error());
        EXPECT_EQ(reader.pointCount, s.points);
        EXPECT_EQ(reader.header().pointFormat, s.format);
        const PointCloudSummary file = reader.summary, frame = reader.frame();
        uint64_t total = 0;
        for (uint32_t part = 0; part < 3; ++part) {
            total += reader.readPart(part, 0);
            for (const Point3Di& p : reader.partCoordinates(part)) {
                // Back to world coordinates: inside the header's bounds (one grid unit of slack).
                const double x = p.x * frame.scaleX + frame.offsetX, y = p.y * frame.scaleY + frame.offsetY,
                             z = p.z * frame.scaleZ + frame.offsetZ;
                EXPECT_GE(x, file.minX - frame.scaleX);
                EXPECT_LE(x, file.maxX + frame.scaleX);
                EXPECT_GE(y, file.minY - frame.scaleY);
                EXPECT_LE(y, file.maxY + frame.scaleY);
                EXPECT_GE(z, file.minZ - frame.scaleZ);
                EXPECT_LE(z, file.maxZ + frame.scaleZ);
            }
        }
        EXPECT_EQ(total, s.points);
    }
    EXPECT_GT(found, 0) << "no sample files in " << folder;
}

}  // namespace
}  // namespace kxr
