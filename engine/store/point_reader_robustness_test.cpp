// Damaged point files: small valid LAS, PLY and fast binary files, cut, with bits
// flipped and with header fields set to extreme values; and points outside the grid. Every open either fails
// with a message or succeeds with a point count the file can hold, and then every
// part and channel reads within the file (AddressSanitizer builds also see any
// overrun).
#include <gtest/gtest.h>

#include <functional>

#include "engine/store/fbi_reader.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/kxreng_points.h"
#include "engine/store/las_reader.h"
#include "engine/store/las_testutil.h"
#include "engine/store/memory_points.h"
#include "engine/store/ply_reader.h"
#include "engine/store/ply_testutil.h"
#include "engine/store/point_reader_testutil.h"
#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using plat::test::MutationField;

// What the shared checks need to know about a format. A new reader is created for each file, so no
// state carries over from one damaged file to the next.
struct ReaderFamily {
    const char* name;
    std::function<PointReaderPtr()> create;
    uint64_t minRecordBytes;  // no file holds more points than its size over this
};

// Feeds damaged files to a reader. runAll produces the mutations and exercise puts one file
// through open, part reads, channel reads and a combined read. Whether a damaged file opens is
// left free; what is checked is that a refusal has a message and that an opened file gives
// consistent counts.
class PointReaderRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        setLasAdoptFlag(true);
        setHeaderSummary(PointCloudSummary{});
    }
    void TearDown() override {
        setLasAdoptFlag(false);
        setRgbInputWidth(0);
    }

    // Opens the file and, when it opens, reads every part's coordinates and every
    // channel the way the store does. Returns whether it opened.
    bool exercise(const ReaderFamily& family, const std::string& bytes) {
        // Each mutation overwrites the same file, so only the last one is on disk.
        plat::test::writeBytes(dir_.file("damaged"), bytes);
        const std::wstring path = dir_.wideFile("damaged");
        PointReaderPtr reader = family.create();
        // Cleared so that a message in the log can only come from this file.
        log_.clear();
        if (!reader->open(path.c_str(), 3)) {
            // The reason may be in the reader's error or in the log; only silence in both is a
            // failure.
            EXPECT_FALSE(reader->error().empty() && log_.text().empty()) << "refused without a message";
            return false;
        }
        // A LAS file of 1000 bytes, for example, cannot hold more than 1000 / 20 = 50 points.
        EXPECT_LE(reader->pointCount, bytes.size() / family.minRecordBytes) << "more points than the file holds";
        // Reached with such a count only after the check above has failed. Stopping here keeps the
        // reads below from allocating memory for a count made up by the damage.
        if (reader->pointCount > bytes.size()) return true;
        for (uint32_t p = 0; p < reader->parts.size(); ++p) {
            const uint64_t expected = reader->parts[p].count;
            const uint64_t read = reader->readPart(p, 0);
            // A part may deliver fewer points than it announces, but never more, since its count
            // is what callers size their buffers by.
            EXPECT_LE(read, expected);
            const std::vector<Point3Di> points = reader->partCoordinates(p);
            // Coordinates come back complete or not at all: if their number differs from the count
            // read, the result must be empty and the reader must hold an error.
            if (points.size() != read) {
                EXPECT_TRUE(points.empty() && !reader->error().empty());
            }
        }
        for (const uint32_t channel : testutil::kSourceChannels) {
            for (uint32_t p = 0; p < reader->parts.size(); ++p) {
                const uint64_t read = reader->readPart(p, channel);
                PointChannelPtr values = reader->partChannel(p, channel);
                if (values) {
                    // A null channel is accepted, as a source need not have every channel. One
                    // that is returned covers the whole part even after a short read, so a caller
                    // can index it by the part's points.
                    EXPECT_EQ(values->count, std::max(read, reader->parts[p].count));
                }
            }
        }
        // Every field of a part at once, from a fresh open.
        if (!reader->open(path.c_str(), 3)) return true;
        const std::vector<uint32_t> channels(std::begin(testutil::kSourceChannels) + 1, std::end(testutil::kSourceChannels));
        for (uint32_t p = 0; p < reader->parts.size(); ++p) {
            PartFields fields;
            // A part that fails must say why, and the loop goes on so that the parts after it are
            // read too.
            if (!reader->readPartFields(p, true, channels, fields)) {
                EXPECT_FALSE(reader->error().empty());
                continue;
            }
            // Unlike the single reads above, a successful combined read may not fall short: the
            // fields and each channel have exactly the part's count, and no channel in the list is
            // null.
            EXPECT_EQ(fields.count, reader->parts[p].count);
            for (const PointChannelPtr& values : fields.channels) EXPECT_EQ(values->count, fields.count);
        }
        reader->close(true);
        return true;
    }

    // Runs every mutation; the valid file itself must open.
    void runAll(const ReaderFamily& family, const std::string& valid, uint32_t seed, size_t truncateAll,
                size_t randomCount, size_t hotBytes, const std::vector<MutationField>& fields) {
        // If the undamaged file were refused, its mutations would probably be refused too and the
        // test would pass without reading anything.
        ASSERT_TRUE(exercise(family, valid)) << "the valid file does not open";
        // The seed makes the damage repeatable, so the name in a failure's trace is enough to find
        // the same bytes again.
        for (const auto& m : plat::test::mutateFile(valid, seed, truncateAll, randomCount, hotBytes, fields)) {
            SCOPED_TRACE(m.name);
            exercise(family, m.bytes);
            // A fatal failure inside a called function leaves only that function, so the loop has
            // to stop itself.
            if (HasFatalFailure()) return;
        }
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

// The last number is the smallest record: 20 bytes for LAS point format 0, and 12 bytes, three
// 4-byte coordinates, for the other two. A larger number would make valid files fail the count
// check.
const ReaderFamily kLas{"LAS", [] { return PointReaderPtr(new LasReader); }, 20};
const ReaderFamily kPly{"PLY", [] { return PointReaderPtr(new PlyReader); }, 12};
const ReaderFamily kFbi{"fast binary", [] { return PointReaderPtr(new FastBinaryReader); }, 12};

std::string lasFile(int minor, int format, int points) {
    testutil::LasTestFile file;
    file.versionMinor = minor;
    file.pointFormat = format;
    // The extra header payload and the two extra bytes for each record keep the data offset and
    // the record length from being the plain minimum, so a reader that assumes either one is
    // caught.
    file.vlrPayloadBytes = 24;
    file.extraBytes = 2;
    file.minimum[2] = -5, file.maximum[2] = 5;
    for (int i = 0; i < points; ++i) file.points.push_back(testutil::lasTestPoint(i));
    return testutil::makeLasFile(file);
}

// The LAS header fields the reader takes, and the first record's coordinates.
std::vector<MutationField> lasFields(size_t pointDataOffset) {
    // Pairs of byte offset and size. 96 is the start of the point data and 247 the 64-bit point
    // count, which the tests below read and overwrite directly. The last two pairs are the first
    // and third coordinate of the first record, so they move with the data offset of the valid
    // file.
    return {{24, 1},  {25, 1},  {94, 2},  {96, 4},  {100, 4}, {104, 1}, {105, 2}, {107, 4},
            {131, 8}, {139, 8}, {147, 8}, {155, 8}, {171, 8}, {179, 8}, {219, 8}, {235, 8},
            {243, 4}, {247, 8}, {pointDataOffset, 4}, {pointDataOffset + 8, 4}};
}

TEST_F(PointReaderRobustness, DamagedLasFiles) {
    struct Case {
        int minor, format;
        uint32_t seed;
    };
    for (const Case c : {Case{4, 7, 11}, Case{2, 1, 12}, Case{3, 5, 13}}) {
        SCOPED_TRACE(testing::Message() << "LAS 1." << c.minor << " format " << c.format);
        const std::string valid = lasFile(c.minor, c.format, 9);
        uint32_t dataOffset;
        // Taken from the built file, because the header's length depends on the version and on the
        // payload added by lasFile.
        memcpy(&dataOffset, valid.data() + 96, 4);
        runAll(kLas, valid, c.seed, dataOffset + 40, 400, dataOffset, lasFields(dataOffset));
    }
}

TEST_F(PointReaderRobustness, LasHeaderClaimingAbsurdCountsIsRefused) {
    std::string bytes = lasFile(4, 6, 3);
    // 2^40 points in a file of three. Their coordinates alone would take about 13 TB, so the count
    // has to be compared with the file size before anything is sized by it.
    const uint64_t huge = uint64_t(1) << 40;
    memcpy(&bytes[247], &huge, 8);
    plat::test::writeBytes(dir_.file("huge.las"), bytes);
    LasReader reader;
    EXPECT_FALSE(reader.open(dir_.wideFile("huge.las").c_str(), 2));
    EXPECT_NE(plat::utf8FromWide(reader.error()).find("holds fewer than its 1099511627776 points"), std::string::npos)
        << plat::utf8FromWide(reader.error());
}

std::string plyFile(bool withOrigin) {
    testutil::PlyTestFile file;
    file.restCount = 3;
    file.withClass = true;
    file.withSplatOffsets = true;
    file.originElement = withOrigin;
    file.origin[0] = 10, file.origin[1] = 20, file.origin[2] = 30;
    // The header variants below search for the text "element vertex 7" and for property names such
    // as f_rest_2, so a change of this count or of restCount has to be made there too.
    file.vertices.resize(7);
    for (size_t i = 0; i < file.vertices.size(); ++i) {
        auto& v = file.vertices[i];
        v.x = double(i), v.y = -double(i), v.z = 0.5 * double(i);
        v.opacity = 0.3f, v.scale[0] = -2.0f, v.dc[1] = 0.4f;
        v.splatOffset[0] = int16_t(i);
    }
    return testutil::makePlyFile(file);
}

TEST_F(PointReaderRobustness, DamagedPlyFiles) {
    for (const bool origin : {false, true}) {
        SCOPED_TRACE(origin ? "with origin" : "without origin");
        const std::string valid = plyFile(origin);
        // The 11 added is the length of "end_header" with its line break, so headerEnd is the
        // offset of the first vertex byte.
        const size_t headerEnd = valid.find("end_header\n") + 11;
        runAll(kPly, valid, origin ? 21 : 22, headerEnd + 30, 500, headerEnd, {});
    }
}

TEST_F(PointReaderRobustness, PlyHeaderVariantsAreReadOrRefused) {
    const std::string valid = plyFile(false);
    // Changes the first match only. A text that is not found fails the test, because the unchanged
    // file would otherwise pass as a variant.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string bytes = valid;
        const size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
    };
    // Most rows may be read or refused. -1 and 18446744073709551615 are the same 64 bits, and a
    // size computed from such a count would overflow. Making y a double adds 4 bytes to a vertex,
    // so the seven vertices need 28 bytes more than the file has.
    const std::string variants[] = {
        replaced("element vertex 7", "element vertex 1099511627776"),
        replaced("element vertex 7", "element vertex -1"),
        replaced("element vertex 7", "element vertex 18446744073709551615"),
        replaced("element vertex 7", "element vertex"),
        replaced("property float opacity", "property uchar opacity"),
        replaced("property float f_dc_0", "property char f_dc_0"),
        replaced("property float f_rest_2", "property uchar f_rest_2"),
        replaced("property float f_rest_2", "property float f_rest_-7"),
        replaced("property float f_rest_2", "property float f_rest_99999999999"),
        replaced("property float y", "property double y"),
        replaced("property float x", "property list uchar int x"),
        replaced("end_header", "end_headers"),
        replaced("format binary_little_endian 1.0", "format"),
        replaced("ply\n", "ply\ncomment SRSOrigin=2147483647,-2147483648,99999999999999\n"),
        replaced("ply\n", "ply\nelement origin 1\n"),
        replaced("ply\n", "ply\n" + std::string(5000, 'x') + "\n"),
        // Texts the refusal quotes, with bytes that are not ASCII.
        replaced("format binary_little_endian", "format binary_l\xE9ttle_endian"),
        replaced("property float x", "property half \xFF\xFEx"),
    };
    for (const std::string& bytes : variants) {
        // Limited to 300 characters, so that the variant with a line of 5000 does not flood the
        // output.
        SCOPED_TRACE(bytes.substr(0, std::min<size_t>(bytes.find("end_header"), 300)));
        exercise(kPly, bytes);
    }
    // 2^40 vertices are more than the file can hold, so here a refusal is required and not just
    // accepted.
    EXPECT_FALSE(exercise(kPly, variants[0]));
    // Picks the two rows with bytes that are not ASCII by their place at the end of the table; add
    // new variants before them. The message must still convert to UTF-8 and keep its own words
    // beside the quoted bytes.
    for (const std::string& bytes : {variants[std::size(variants) - 2], variants[std::size(variants) - 1]}) {
        plat::test::writeBytes(dir_.file("quoted.ply"), bytes);
        PlyReader reader;
        EXPECT_FALSE(reader.open(dir_.wideFile("quoted.ply").c_str(), 1));
        EXPECT_NE(plat::utf8FromWide(reader.error()).find("supported"), std::string::npos)
            << plat::utf8FromWide(reader.error());
    }
}

std::string fbiFile(uint64_t streamPoints, uint64_t recordPoints, uint32_t layout) {
    testutil::FbiTestFile file;
    file.streamPoints = streamPoints;
    file.recordPoints = recordPoints;
    file.layout = layout;
    // Each pair is an attribute's mask and its width in bits. They add up to 392 bits, 49 bytes a
    // point, and recordPadding below makes a record longer than its fields, so that records must
    // be stepped by their stored length.
    file.attributes = {{0x7, 96},  {0x8, 64}, {0x1000, 32}, {0x2000, 32}, {0x8000, 32}, {0x200, 48},
                       {0x10, 16}, {0x80, 8}, {0x400, 8},   {0x20, 16},   {0x10000, 8}, {0x80000, 32}};
    file.extraBlock = "extra";
    file.imageIds = {7, 8};
    file.recordPadding = 3;
    return testutil::makeFbiFile(file);
}

std::vector<MutationField> fbiFields() {
    std::vector<MutationField> fields = {{12, 4}, {20, 4}, {32, 4}, {36, 4}, {40, 8},
                                         {48, 8}, {56, 4}, {360, 8}, {536, 8}, {544, 4}};
    // Each attribute has two fields in the header: a width of 4 bytes and a stream position of 8.
    // A wrong width changes the size of the reads, a wrong position moves them out of the data.
    for (const uint32_t mask : {0x7u, 0x8u, 0x1000u, 0x200u, 0x10u, 0x80u, 0x20u, 0x10000u, 0x80000u}) {
        fields.push_back({size_t(testutil::fbiWidthField(mask)), 4});
        fields.push_back({size_t(testutil::fbiStreamField(mask)), 8});
    }
    // Byte 368 begins a table of 8-byte entries; this one says where the records start.
    fields.push_back({368 + 8 * kFbiRecordsStartIndex, 8});
    return fields;
}

TEST_F(PointReaderRobustness, DamagedFastBinaryFiles) {
    struct Case {
        uint64_t streamed, records;
        uint32_t layout, seed;
    };
    // Streams and records together, then sorted streams alone, then records alone, so that a part
    // can also cross from the streamed points into the records.
    for (const Case c : {Case{5, 4, 0, 31}, Case{6, 0, kFbiSortedLayout, 32}, Case{0, 5, 0, 33}}) {
        SCOPED_TRACE(testing::Message() << c.streamed << " streamed, " << c.records << " records");
        const std::string valid = fbiFile(c.streamed, c.records, c.layout);
        // The 0 leaves the cuts to the loop below, which spaces them by where they fall in the
        // file.
        runAll(kFbi, valid, c.seed, 0, 400, 560, fbiFields());
        // Cuts: inside the header, just after it and at every length of the data.
        for (size_t n = 0; n < valid.size(); n += n < 1800 ? 97 : 3) {
            // n takes the values 0, 97 and so on to 1746 and 1843, and then goes on by 3, so a
            // 12-byte coordinate triple in the data is cut at several places without trying every
            // length.
            SCOPED_TRACE(n);
            exercise(kFbi, valid.substr(0, n));
        }
    }
}

TEST_F(PointReaderRobustness, DamagedSortedFastBinaryReloads) {
    // The sorted coordinates a project reloads, and a channel written back into the file.
    const std::string valid = fbiFile(6, 0, kFbiSortedLayout);
    for (const auto& m : plat::test::mutateFile(valid, 41, 0, 300, 560, fbiFields())) {
        SCOPED_TRACE(m.name);
        // Written anew for each mutation, because the calls further down may change the file.
        plat::test::writeBytes(dir_.file("sorted.fbi"), m.bytes);
        const std::wstring path = dir_.wideFile("sorted.fbi");
        const std::vector<Point3Di> points = FastBinaryReader::readSortedCoordinates(path.c_str(), 6);
        // All six points or none: a shorter list would leave points of the project's tree without
        // coordinates.
        EXPECT_TRUE(points.empty() || points.size() == 6u);
        PointChannelPtr channel = PointChannel::create(kChannelIntensity, 6, true);
        ASSERT_TRUE(channel);
        // The results of this call and of reorderFile are not checked, as a damaged file may be
        // refused. They are run to see that both stay within the file and the six values they are
        // given.
        writeChannelToFbi(path.c_str(), *channel);
        const uint32_t order[6] = {5, 4, 3, 2, 1, 0};
        FastBinaryReader::reorderFile(path.c_str(), order, 6, true);
    }
}

// Grid fit: every reader that produces grid coordinates refuses points the grid
// cannot hold (x and y outside the signed 32-bit range, z outside the octree
// root's [-2^30, 2^30)); points just inside are read back exactly.
class GridFitTest : public PointReaderRobustness {
protected:
    void TearDown() override {
        // The override hides the base version, so it is called here; without it the adopt flag
        // would stay set for later tests.
        PointReaderRobustness::TearDown();
        PointCloudSummary empty{};
        kxrSetMemoryPoints(nullptr, nullptr, nullptr, nullptr, &empty);
        kxrSetMemoryPointsCheckGS(nullptr, &empty);
    }

    std::wstring write(const std::string& bytes) {
        plat::test::writeBytes(dir_.file("cloud"), bytes);
        return dir_.wideFile("cloud");
    }

    // Opens the source with one part and returns its coordinates; error() tells why
    // they are empty.
    std::vector<Point3Di> coordinates(LaserPointFileReader& reader, const std::wstring& path) {
        // One part puts all points into part 0, so a single read shows whether the source is
        // accepted.
        if (!reader.open(path.c_str(), 1)) return {};
        reader.readPart(0, 0);
        return reader.partCoordinates(0);
    }

    void expectRefused(LaserPointFileReader& reader, const std::wstring& path) {
        EXPECT_TRUE(coordinates(reader, path).empty());
        EXPECT_NE(plat::utf8FromWide(reader.error()).find("do not fit"), std::string::npos)
            << plat::utf8FromWide(reader.error());
    }
};

// A LAS file of one point whose integers are the grid (equal scales, adopted); its
// header bounds are the box of +-1 around the origin.
std::string lasOnePoint(int32_t z, double offsetZ = 0, double scaleZ = 0.01) {
    testutil::LasTestFile file;
    // A box that leaves out the point at INT32_MAX, so a frame taken from the header instead of
    // the points would be found out.
    for (int a = 0; a < 3; ++a) file.minimum[a] = -1, file.maximum[a] = 1;
    file.scale[2] = scaleZ;
    file.offset[2] = offsetZ;
    testutil::LasTestPoint p;
    p.x = INT32_MAX, p.y = INT32_MIN, p.z = z;
    file.points.push_back(p);
    return testutil::makeLasFile(file);
}

// Integers of the file's own grid (equal scales) that lie in the root height are
// the store's; heights beyond it are held by a frame centred on the points (the
// points decide the frame, not the header's box of +-1), and refused where the
// frame is another's (a later block of a project).
TEST_F(GridFitTest, LasIntegersOutsideTheRootHeightAreRefused) {
    for (const int32_t z : {kGridMinZ, kGridEndZ - 1}) {
        LasReader reader;
        const std::vector<Point3Di> points = coordinates(reader, write(lasOnePoint(z)));
        ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(reader.error());
        EXPECT_EQ(points[0].z, z);
        EXPECT_EQ(points[0].x, INT32_MAX);
    }
    for (const int32_t z : {kGridEndZ, kGridMinZ - 1, INT32_MIN}) {
        SCOPED_TRACE(z);
        LasReader centred;
        const std::vector<Point3Di> points = coordinates(centred, write(lasOnePoint(z)));
        ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(centred.error());
        const PointCloudSummary frame = centred.frame();
        // The grid integer is no longer the file's, so the position is compared: kGridEndZ,
        // 1073741824, stands for 10737418.24 at a scale of 0.01 and has to come back as that.
        EXPECT_DOUBLE_EQ(points[0].z * frame.scaleZ + frame.offsetZ, z * 0.01);
        setHeaderSummary(PointCloudSummary{0, 0.01, 0.01, 0.01});  // the file's own frame, another block's
        // With adoption off the reader has to keep the frame set above. Its scale is the file's
        // and its offset is 0, so the height stays the file's integer and lies outside the root.
        setLasAdoptFlag(false);
        LasReader reader;
        expectRefused(reader, write(lasOnePoint(z)));
        // The next height begins with the centred reader, which needs adoption again.
        setLasAdoptFlag(true);
    }
    setHeaderSummary(PointCloudSummary{});
}

TEST_F(GridFitTest, LasRescaledHeightsOutsideTheRootAreRefused) {
    // Scales differ, so the frame takes the finest (0.01), centred on the point: its
    // height of 1.0e7 or 1.5e7 (the file's z offset alone) is held exactly. In a
    // frame of offset 0 at 0.01 (another block's) 1.0e7 is 1.0e9 units up, in the
    // root cell, and 1.5e7 lies beyond it.
    for (const double offsetZ : {1.0e7, 1.5e7}) {
        SCOPED_TRACE(offsetZ);
        setLasAdoptFlag(true);
        LasReader adopted;
        const std::vector<Point3Di> held = coordinates(adopted, write(lasOnePoint(0, offsetZ, 0.02)));
        ASSERT_EQ(held.size(), 1u) << plat::utf8FromWide(adopted.error());
        // In the file the point has integer 0 and gets its height from the offset alone, so the
        // frame has to give back exactly that offset.
        EXPECT_DOUBLE_EQ(held[0].z * adopted.frame().scaleZ + adopted.frame().offsetZ, offsetZ);
        setHeaderSummary(PointCloudSummary{0, 0.01, 0.01, 0.01});
        setLasAdoptFlag(false);
        LasReader reader;
        // Only separates the two offsets of the loop. The true limit at 0.01 is 2^30 * 0.01 =
        // 10737418.24.
        if (offsetZ < 1.2e7) {
            const std::vector<Point3Di> points = coordinates(reader, write(lasOnePoint(0, offsetZ, 0.02)));
            ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(reader.error());
            EXPECT_EQ(points[0].z, 1000000000);
        } else {
            expectRefused(reader, write(lasOnePoint(0, offsetZ, 0.02)));
        }
    }
    setHeaderSummary(PointCloudSummary{});
}

TEST_F(GridFitTest, PlyHeightsOutsideTheRootAreRefused) {
    testutil::PlyTestFile file;
    file.vertices.resize(2);
    file.vertices[1].z = 1.0e5;  // 1.0e9 grid units
    PlyReader inside;
    const std::vector<Point3Di> points = coordinates(inside, write(testutil::makePlyFile(file)));
    ASSERT_EQ(points.size(), 2u) << plat::utf8FromWide(inside.error());
    EXPECT_EQ(points[1].z, 1000000000);
    // Both signs are tried, as the root has a lower end as well as an upper one: 1.1e9 units lie
    // beyond 2^30 = 1,073,741,824 either way.
    for (const double z : {1.1e5, -1.1e5}) {
        SCOPED_TRACE(z);
        file.vertices[1].z = z;
        PlyReader outside;
        expectRefused(outside, write(testutil::makePlyFile(file)));
    }
}

testutil::FbiTestFile fbiOnePoint(int32_t z, bool streamed) {
    testutil::FbiTestFile file;
    (streamed ? file.streamPoints : file.recordPoints) = 1;
    if (streamed) file.layout = kFbiSortedLayout;
    file.attributes = {{0x7, 96}};
    // x and y take the ends of the signed 32-bit range, so only z can be the reason for a refusal.
    file.coordinates = {INT32_MIN, INT32_MAX, z};
    return file;
}

TEST_F(GridFitTest, FastBinaryHeightsOutsideTheRootAreRefused) {
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "records");
        FastBinaryReader inside;
        const std::vector<Point3Di> points =
            coordinates(inside, write(testutil::makeFbiFile(fbiOnePoint(kGridEndZ - 1, streamed))));
        ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(inside.error());
        EXPECT_EQ(points[0].z, kGridEndZ - 1);
        for (const int32_t z : {kGridEndZ, kGridMinZ - 1}) {
            FastBinaryReader outside;
            expectRefused(outside, write(testutil::makeFbiFile(fbiOnePoint(z, streamed))));
        }
    }
    // The sorted coordinates a project reloads are checked the same way.
    const std::wstring path = write(testutil::makeFbiFile(fbiOnePoint(kGridEndZ, true)));
    // The 1 is the number of points the caller expects. The count matches here, so the empty
    // result is due to the height, as the log has to confirm.
    EXPECT_TRUE(FastBinaryReader::readSortedCoordinates(path.c_str(), 1).empty());
    EXPECT_NE(log_.text().find("do not fit"), std::string::npos);
    const std::wstring good = write(testutil::makeFbiFile(fbiOnePoint(kGridMinZ, true)));
    EXPECT_EQ(FastBinaryReader::readSortedCoordinates(good.c_str(), 1).size(), 1u);
}

TEST_F(GridFitTest, HandedOverPointsOutsideTheGridAreRefused) {
    PointCloudSummary summary{};
    summary.count = 2;
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.001;
    struct Case {
        const char* name;
        Point3Di point;
        int16_t offset[3];  // splat offsets of the second point (none when all 0)
        bool fits;
    };
    // Point and offset are judged by their sum: 10 below the end, an offset of 9 still fits and 10
    // does not. In the last row x passes INT32_MAX by one, which shows only if the sum is formed
    // in more than 32 bits.
    const Case cases[] = {
        {"top of the root", {0, 0, kGridEndZ - 1}, {0, 0, 0}, true},
        {"bottom of the root", {INT32_MAX, INT32_MIN, kGridMinZ}, {0, 0, 0}, true},
        {"above the root", {0, 0, kGridEndZ}, {0, 0, 0}, false},
        {"below the root", {0, 0, INT32_MIN}, {0, 0, 0}, false},
        {"offset lifts z out", {0, 0, kGridEndZ - 10}, {0, 0, 10}, false},
        {"offset keeps z in", {0, 0, kGridEndZ - 10}, {0, 0, 9}, true},
        {"offset pushes x past the grid", {INT32_MAX - 5, 0, 0}, {6, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first point fits in all cases, so one point outside is enough to refuse the whole
        // source.
        Point3Di points[2] = {{1, 2, 3}, c.point};
        float splat[2] = {};
        int16_t offsets[3][2] = {{0, c.offset[0]}, {0, c.offset[1]}, {0, c.offset[2]}};
        // Points are handed over first and the named attributes after them, both with the same
        // summary, whose count of 2 is the length of the arrays.
        kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &summary);
        HostPointRecord record{};
        const char* names[] = {"rot_0",   "rot_1",   "rot_2",  "rot_3",  "scale_0", "scale_1", "scale_2",
                               "opacity", "f_dc_0", "f_dc_1", "f_dc_2", "splat_dx", "splat_dy", "splat_dz"};
        for (int a = 0; a < 14; ++a) {
            for (int i = 0; names[a][i]; ++i) record.attributeNames[a][i] = char16_t(names[a][i]);
            // Eleven float attributes share one array of zeros, and the last three take the 16-bit
            // offsets of their axis: a = 12 gives offsets[1], the y offsets.
            record.attributes[a] = a < 11 ? static_cast<const void*>(splat) : offsets[a - 11];
        }
        record.attributeCount = 14;
        ASSERT_TRUE(kxrSetMemoryPointsCheckGS(&record, &summary));
        PelvadoReader reader;
        // The path is empty because this reader takes the points from memory.
        const std::vector<Point3Di> read = coordinates(reader, L"");
        if (c.fits) {
            ASSERT_EQ(read.size(), 2u) << plat::utf8FromWide(reader.error());
            // The offset is part of the returned height, so kGridEndZ - 10 with an offset of 9
            // reads back as kGridEndZ - 1.
            EXPECT_EQ(read[1].z, c.point.z + c.offset[2]);
        } else {
            EXPECT_TRUE(read.empty());
            EXPECT_NE(plat::utf8FromWide(reader.error()).find("do not fit"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kxr
