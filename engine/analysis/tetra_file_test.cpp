/*
 * Checks the tetra file reader and writer against bytes built independently by TetraBytes. One
 * small mesh of five points and two tetrahedra serves throughout: it is written and read back
 * whole, then changed in one respect at a time to see that the reader or writer refuses it.
 * Refusals are judged by the return value, by an output left empty or a file not created, and by
 * the captured log. Within a test the log accumulates, so a loop that counts lines has to clear it
 * first.
 */
#include "engine/analysis/tetra_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/analysis/tetra_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::TetraBytes;
using testutil::tetraRecord;

// Counts how often piece occurs in text. The search resumes one character after each hit, so piece
// must not be empty.
size_t countOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Two tetrahedra sharing the face (0, 1, 2): slot 0 of the first, slot 3 of the second.
TetraBytes twoTetrahedra() {
    TetraBytes f;
    f.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.4, 0.4, -1}};
    f.values = {10, 11, 12, 13, 14};
    // Braces hold corners, neighbours and valences in that order. Points 0, 1 and 2 belong to both
    // tetrahedra and have valence 2; points 3 and 4 have valence 1.
    f.records = {TetraHedron{{0, 1, 2, 3}, {1, -1, -1, -1}, {2, 2, 2, 1}},
                 TetraHedron{{4, 0, 1, 2}, {-1, -1, -1, 0}, {1, 2, 2, 2}}};
    return f;
}

class TetraFileTest : public ::testing::Test {
protected:
    // Stores the bytes as given, malformed or not, and returns the wide path that the readers
    // take.
    std::wstring write(const std::string& name, const std::string& bytes) {
        plat::test::writeBytes(dir_.file(name), bytes);
        return dir_.wideFile(name);
    }
    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

TEST_F(TetraFileTest, FullFileRoundTrip) {
    const TetraBytes f = twoTetrahedra();
    const std::wstring path = dir_.wideFile("two.tet");
    ASSERT_TRUE(writeTetraFile(path.c_str(), f.points.data(), f.values.data(), 5, f.records.data(), 2, 8));
    // 40 + 5 * 28 + 2 * 48 = 276.
    EXPECT_EQ(plat::fileSize(path.c_str()), 276);
    TetraBytes expected = twoTetrahedra();
    // Comparing bytes pins the layout itself; a round trip alone would miss a mistake that reader
    // and writer share.
    EXPECT_EQ(plat::test::readBytes(dir_.file("two.tet")), expected.bytes());

    TetraFileContents c;
    ASSERT_TRUE(readTetraFile(path.c_str(), c));
    EXPECT_EQ(c.pointCount, 5u);
    EXPECT_EQ(c.tetraCount, 2u);
    EXPECT_EQ(c.connectionCount, 8u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c.points[i].x, f.points[i].x);
        EXPECT_EQ(c.points[i].z, f.points[i].z);
        EXPECT_EQ(c.values[i], f.values[i]);
    }
    EXPECT_EQ(c.corners, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2}));
    EXPECT_EQ(c.neighbours, (std::vector<int32_t>{1, -1, -1, -1, -1, -1, -1, 0}));
    EXPECT_EQ(c.valences, (std::vector<uint32_t>{2, 2, 2, 1, 1, 2, 2, 2}));
    EXPECT_NE(log_.text().find("nPoints: 5 nTetra: 2 nConnections: 8\n"), std::string::npos);
    EXPECT_EQ(log_.text().find("Error in indexing"), std::string::npos);  // -1 neighbours are fine
}

TEST_F(TetraFileTest, RawFileAndForeignVersionsRead) {
    TetraBytes f = twoTetrahedra();
    f.raw = true;
    // The records still start at byte 40, so a header size of 64 must not move the reader.
    f.header.version = 7;  // neither version nor header size is examined
    f.header.headerSize = 64;
    const std::wstring path = write("raw.tet", f.bytes());
    TetraFileContents c;
    ASSERT_TRUE(readRawTetraFile(path.c_str(), c));
    EXPECT_EQ(c.corners, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2}));
    EXPECT_TRUE(c.neighbours.empty());
    EXPECT_EQ(c.values[4], 14u);
    EXPECT_NE(log_.text().find("nPoints: 5 nTetra: 2\n"), std::string::npos);
}

TEST_F(TetraFileTest, MissingFileAndBadMagicAreRefused) {
    TetraFileContents c;
    EXPECT_FALSE(readTetraFile(dir_.wideFile("none.tet").c_str(), c));
    TetraBytes f = twoTetrahedra();
    // One letter in the other case is enough, as the magic is compared byte by byte.
    f.header.magic[0] = 'L';
    const std::wstring path = write("magic.tet", f.bytes());
    EXPECT_FALSE(readTetraFile(path.c_str(), c));
    EXPECT_FALSE(readRawTetraFile(path.c_str(), c));
    EXPECT_TRUE(c.points.empty());
    // The magic is right but the file ends after 8 of the 40 header bytes, so reading the header
    // fails before any count is used. The call to write() creates the file and is needed for the
    // next line.
    EXPECT_EQ(write("short.tet", "liFarteT"), dir_.wideFile("short.tet"));
    EXPECT_FALSE(readTetraFile(dir_.wideFile("short.tet").c_str(), c));
}

// Out-of-range indices, short files and counts the file cannot hold are refused,
// with one "Error in indexing" line per bad index.
TEST_F(TetraFileTest, MalformedFilesAreRefused) {
    struct Case {
        const char* what;
        void (*change)(TetraBytes&);
        bool raw;
        size_t indexLines;
    };
    // With P = 5 and T = 2, the values 5 and 2 are the first ones out of range. The last case
    // spoils one corner in each record and expects two lines, which shows that checking goes on
    // after the first bad index.
    const Case cases[] = {
        {"corner equal to P", [](TetraBytes& f) { f.records[0].corners[3] = 5; }, false, 1},
        {"negative corner", [](TetraBytes& f) { f.records[1].corners[0] = uint32_t(-1); }, false, 1},
        {"raw corner equal to P", [](TetraBytes& f) { f.records[1].corners[2] = 5; }, true, 1},
        {"neighbour equal to T", [](TetraBytes& f) { f.records[0].neighbours[2] = 2; }, false, 1},
        {"neighbour below -1", [](TetraBytes& f) { f.records[0].neighbours[1] = -2; }, false, 1},
        {"two bad indices", [](TetraBytes& f) { f.records[0].corners[0] = f.records[1].corners[1] = 99; }, false, 2},
    };
    for (const Case& c : cases) {
        // Without this, the lines of earlier cases would be counted again.
        log_.clear();
        TetraBytes f = twoTetrahedra();
        f.raw = c.raw;
        c.change(f);
        const std::wstring path = write("bad.tet", f.bytes());
        TetraFileContents out;
        EXPECT_FALSE(c.raw ? readRawTetraFile(path.c_str(), out) : readTetraFile(path.c_str(), out)) << c.what;
        EXPECT_EQ(countOf(log_.text(), "Error in indexing\n"), c.indexLines) << c.what;
        EXPECT_TRUE(out.corners.empty()) << c.what;
    }

    struct CountCase {
        const char* what;
        uint64_t points, tetra;
        size_t cut;  // bytes removed from the end
    };
    // The intact file has 276 bytes. Cutting one leaves 275, a sixth point would need 304 and a
    // third tetrahedron 324. In the last case 2^62 * 48 wraps to 0 in 64 bits, so the size test
    // would ask for just 180 bytes and pass; the limit on the counts has to catch it.
    const CountCase counts[] = {
        {"one byte short", 5, 2, 1},
        {"a point more than stored", 6, 2, 0},
        {"a tetrahedron more than stored", 5, 3, 0},
        {"point count beyond 2^31", 1ull << 31, 2, 0},
        {"tetrahedron count that overflows the size", 5, 1ull << 62, 0},
    };
    for (const CountCase& c : counts) {
        TetraBytes f = twoTetrahedra();
        // Called for its effect on the header, not for its result; the counts are then
        // overwritten, and bytesAsIs() has to be used so that the false ones stay.
        f.bytes();
        f.header.pointCount = c.points;
        f.header.tetraCount = c.tetra;
        std::string bytes = f.bytesAsIs();
        bytes.resize(bytes.size() - c.cut);
        const std::wstring path = write("count.tet", bytes);
        TetraFileContents out;
        EXPECT_FALSE(readTetraFile(path.c_str(), out)) << c.what;
        EXPECT_TRUE(out.points.empty()) << c.what;
    }
}

TEST_F(TetraFileTest, WriterReportsWhatItCouldNotWrite) {
    const TetraBytes f = twoTetrahedra();
    // The parent directories do not exist, so opening the file fails although the mesh is valid.
    const std::wstring nowhere = dir_.wideFile("missing/dir/out.tet");
    EXPECT_FALSE(writeTetraFile(nowhere.c_str(), f.points.data(), f.values.data(), 5, f.records.data(), 2, 8));
    EXPECT_NE(log_.text().find("Unable to create tetra file"), std::string::npos);

    // An out-of-range index is reported and nothing is written.
    TetraBytes bad = twoTetrahedra();
    // With two tetrahedra a neighbour may be -1, 0 or 1.
    bad.records[1].neighbours[0] = 7;
    const std::wstring path = dir_.wideFile("bad.tet");
    EXPECT_FALSE(writeTetraFile(path.c_str(), bad.points.data(), bad.values.data(), 5, bad.records.data(), 2, 8));
    EXPECT_EQ(countOf(log_.text(), "Error in indexing\n"), 1u);
    EXPECT_FALSE(plat::fileExists(path.c_str()));

    // An empty mesh is a header alone.
    ASSERT_TRUE(writeTetraFile(path.c_str(), nullptr, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(plat::fileSize(path.c_str()), 40);
    TetraFileContents c;
    // No points and no records is a valid mesh, so the reader returns true and not a refusal.
    EXPECT_TRUE(readTetraFile(path.c_str(), c));
    EXPECT_EQ(c.tetraCount, 0u);
}

}  // namespace
}  // namespace kxr
