// The Pelvado stand-in library as the host loads it: a point file read in parts
// hands out the same arrays as the file read whole, and a file it cannot hold
// still says why.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/store/fbi_testutil.h"
#include "engine/store/las_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/pelvado/pelvado.h"
#include "platform/pelvado/pelvado_standin.h"
#include "platform/testing/test_support.h"

namespace {

using kxr::testutil::LasTestFile;

// Everything the library hands out for a loaded file.
struct Held {
    std::vector<int32_t> points;  // x, y, z per point
    std::vector<uint8_t> classes;
    std::vector<uint16_t> intensities, colours;
    int32_t resolution = 0;
    double origin[3] = {};
    double bounds[6] = {};
    std::vector<uint32_t> classNumbers;

    bool operator==(const Held& o) const {
        return points == o.points && classes == o.classes && intensities == o.intensities && colours == o.colours &&
               resolution == o.resolution && std::memcmp(origin, o.origin, sizeof origin) == 0 &&
               std::memcmp(bounds, o.bounds, sizeof bounds) == 0 && classNumbers == o.classNumbers;
    }
};

class PelvadoStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = dlopen(PELVA_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        load_ = reinterpret_cast<PelvaStandInLoadFn>(dlsym(library_, "PelvaStandInLoad"));
        partPoints_ = reinterpret_cast<PelvaStandInSetReadPartPointsFn>(dlsym(library_, "PelvaStandInSetReadPartPoints"));
        ASSERT_TRUE(load_ && partPoints_);
    }
    void TearDown() override {
        if (!library_) return;
        if (auto unload = reinterpret_cast<PelvaStandInUnloadFn>(dlsym(library_, "PelvaStandInUnload"))) unload();
        partPoints_(uint64_t(1) << 22);
        dlclose(library_);
    }
    template <typename Fn>
    Fn fn(const char* name) {
        return reinterpret_cast<Fn>(dlsym(library_, name));
    }

    // Loads the file read partPoints points at a time: the error text, empty on success.
    std::wstring load(const std::wstring& path, uint64_t partPoints, Held* held) {
        partPoints_(partPoints);
        wchar_t error[512] = {};
        if (!load_(path.c_str(), error, 512)) return error[0] ? error : L"(no reason)";
        Point3Di* points = nullptr;
        const int64_t n = fn<FnPelvaGetPntFn>("FnPelvaGetPnt")(&points);
        uint8_t* classes = nullptr;
        uint16_t *intensities = nullptr, *colours = nullptr;
        fn<FnPelvaGetClsFn>("FnPelvaGetCls")(&classes);
        fn<FnPelvaGetIntFn>("FnPelvaGetInt")(&intensities);
        fn<FnPelvaGetClrFn>("FnPelvaGetClr")(&colours);
        *held = Held{};
        held->points.assign(&points[0].x, &points[0].x + 3 * n);
        held->classes.assign(classes, classes + n);
        held->intensities.assign(intensities, intensities + n);
        if (colours) held->colours.assign(colours, colours + 3 * n);  // none: the points have no colours
        PelvaCoordSetup setup{};
        held->resolution = fn<FnPelvaGetCoordSetupFn>("FnPelvaGetCoordSetup")(&setup);
        std::memcpy(held->origin, setup.origin, sizeof setup.origin);
        fn<PelvaStandInBoundsFn>("PelvaStandInBounds")(held->bounds);
        const PelvaClassEntry* entries = nullptr;
        const int classCount = fn<FnPelvaClassTableFn>("FnPelvaClassTable")(&entries);
        for (int i = 0; i < classCount; ++i) held->classNumbers.push_back(entries[i].classNumber);
        return L"";
    }

    std::wstring write(const std::string& name, const std::string& bytes) {
        plat::test::writeBytes(dir_.file(name), bytes);
        return dir_.wideFile(name);
    }

    plat::test::TempDir dir_;
    void* library_ = nullptr;
    PelvaStandInLoadFn load_ = nullptr;
    PelvaStandInSetReadPartPointsFn partPoints_ = nullptr;
};

LasTestFile lasFile(int pointFormat, uint64_t count, double scale) {
    LasTestFile file;
    file.pointFormat = pointFormat;
    for (double& s : file.scale) s = scale;
    file.offset[0] = 5000, file.offset[1] = -300, file.offset[2] = 12;
    for (uint64_t i = 0; i < count; ++i) file.points.push_back(kxr::testutil::lasTestPoint(i));
    file.minimum[0] = file.offset[0] - 100000 * scale, file.maximum[0] = file.offset[0] + 100000 * scale;
    file.minimum[1] = file.offset[1] - 150000 * scale, file.maximum[1] = file.offset[1] + 150000 * scale;
    file.minimum[2] = file.offset[2] - 100 * scale, file.maximum[2] = file.offset[2] + 5000 * scale;
    return file;
}

std::vector<kxr::testutil::FbiTestAttribute> fbiAttributes() {
    return {{0x7, 96}, {0x200, 48}, {0x10, 16}, {0x80, 8}};
}

TEST_F(PelvadoStandIn, AFileReadInPartsHandsOutWhatItsWholeReadDoes) {
    // 8-bit colours: every component below 256, read again at their own width.
    LasTestFile eightBit = lasFile(3, 101, 0.01);
    for (size_t i = 0; i < eightBit.points.size(); ++i) {
        auto& p = eightBit.points[i];
        p.red = uint16_t(i % 256), p.green = uint16_t(255 - i % 256), p.blue = uint16_t(i * 7 % 256);
    }
    // 8-bit components in the first parts only: the high bytes of the later ones
    // decide (21 points above 255 of 101 are more than strays).
    LasTestFile mixedColours = eightBit;
    for (size_t i = 80; i < mixedColours.points.size(); ++i) mixedColours.points[i].red = 0x4400;
    kxr::testutil::FbiTestFile streams, records, both;
    streams.streamPoints = 97;
    records.recordPoints = 89;
    both.streamPoints = 40, both.recordPoints = 61;  // one part reads the records alone
    for (auto* f : {&streams, &records, &both}) f->attributes = fbiAttributes();
    kxr::testutil::PlyTestFile ply;
    ply.withClass = true;
    for (int i = 0; i < 83; ++i) {
        kxr::testutil::PlyTestVertex v;
        v.x = 10 + 0.37 * i, v.y = -4 + 0.11 * (i % 9), v.z = 2 + 0.05 * (i % 13);
        v.dc[0] = 0.1f * float(i % 5);
        v.classification = uint8_t(i % 4);
        ply.vertices.push_back(v);
    }
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        uint64_t points;
    };
    const Case cases[] = {
        {"LAS, 16-bit colours", "a.las", kxr::testutil::makeLasFile(lasFile(3, 103, 0.01)), 103},
        {"LAS, 8-bit colours", "b.las", kxr::testutil::makeLasFile(eightBit), 101},
        {"LAS, 8-bit colours in the first parts", "c.las", kxr::testutil::makeLasFile(mixedColours), 101},
        {"LAS, placed on a finer grid", "d.las", kxr::testutil::makeLasFile(lasFile(3, 50, 0.3)), 50},
        {"LAS without colours", "e.las", kxr::testutil::makeLasFile(lasFile(1, 64, 0.001)), 64},
        {"fast binary streams", "f.fbi", kxr::testutil::makeFbiFile(streams), 97},
        {"fast binary records", "g.fbi", kxr::testutil::makeFbiFile(records), 89},
        {"fast binary streams and records", "h.fbi", kxr::testutil::makeFbiFile(both), 61},
        {"PLY", "i.ply", kxr::testutil::makePlyFile(ply), 83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = write(c.file, c.bytes);
        Held whole, inParts, inOnes;
        ASSERT_EQ(load(path, uint64_t(1) << 30, &whole), L"");
        ASSERT_EQ(whole.points.size(), 3 * c.points);
        ASSERT_EQ(load(path, 7, &inParts), L"");
        EXPECT_TRUE(inParts == whole);
        ASSERT_EQ(load(path, 1, &inOnes), L"");
        EXPECT_TRUE(inOnes == whole);
    }
    // The 8-bit fallback and the high bytes, as read.
    Held held;
    ASSERT_EQ(load(write("b.las", kxr::testutil::makeLasFile(eightBit)), 7, &held), L"");
    EXPECT_EQ(held.colours[3 * 100], uint16_t(100 * 257));
    ASSERT_EQ(load(write("c.las", kxr::testutil::makeLasFile(mixedColours)), 7, &held), L"");
    EXPECT_EQ(held.colours[3 * 100], uint16_t(0x44 * 257));
    EXPECT_EQ(held.colours[3 * 79], 0u);
}

// Points whose file gives them no colours (a point format without colour fields,
// read white, or colour fields left zero) are held without a colour array, in the
// point table too; any other colours, one colour for all included, are held.
TEST_F(PelvadoStandIn, PointsWithoutColoursAreHeldWithoutAColourArray) {
    LasTestFile zero = lasFile(3, 40, 0.01), single = zero;
    for (auto& p : zero.points) p.red = p.green = p.blue = 0;
    for (auto& p : single.points) p.red = 60000, p.green = 50000, p.blue = 20000;
    kxr::testutil::FbiTestFile noColourFbi;
    noColourFbi.recordPoints = 30;
    noColourFbi.attributes = {{0x7, 96}, {0x10, 16}};
    const struct {
        const char* name;
        std::string bytes;
        bool colours;
    } cases[] = {
        {"format1.las", kxr::testutil::makeLasFile(lasFile(1, 40, 0.01)), false},
        {"zero.las", kxr::testutil::makeLasFile(zero), false},
        {"nocolour.fbi", kxr::testutil::makeFbiFile(noColourFbi), false},
        {"single.las", kxr::testutil::makeLasFile(single), true},
        {"colours.las", kxr::testutil::makeLasFile(lasFile(3, 40, 0.01)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Held held;
        ASSERT_EQ(load(write(c.name, c.bytes), 7, &held), L"");
        uint16_t* colours = nullptr;
        fn<FnPelvaGetClrFn>("FnPelvaGetClr")(&colours);
        EXPECT_EQ(colours != nullptr, c.colours);
        void* table = nullptr;
        ASSERT_TRUE(fn<FnPelvaGetTableFn>("FnPelvaGetTable")(&table));
        EXPECT_EQ(static_cast<PelvaPointTable*>(table)->colours, colours);
        EXPECT_EQ(held.intensities.size(), held.classes.size());
    }
}

// A file of many more points than one step of the parallel conversions, read whole
// and in parts that cut across the steps: the same arrays and bounds, and the values
// of the file (the colours widened from their high bytes).
TEST_F(PelvadoStandIn, ALargeFileReadInPartsHandsOutTheFilesValues) {
    const LasTestFile file = lasFile(3, 200003, 0.01);
    const std::wstring path = write("large.las", kxr::testutil::makeLasFile(file));
    Held whole, inParts;
    ASSERT_EQ(load(path, uint64_t(1) << 30, &whole), L"");
    ASSERT_EQ(load(path, 70001, &inParts), L"");
    EXPECT_TRUE(inParts == whole);
    ASSERT_EQ(whole.points.size(), 3 * file.points.size());
    double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < file.points.size(); ++i) {
        const auto& p = file.points[i];
        const int32_t xyz[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            ASSERT_EQ(whole.points[3 * i + a], xyz[a]) << "point " << i;
            const double world = file.offset[a] + xyz[a] * 0.01;
            low[a] = std::min(low[a], world), high[a] = std::max(high[a], world);
        }
        ASSERT_EQ(whole.intensities[i], p.intensity) << "point " << i;
        ASSERT_EQ(whole.classes[i], p.classification) << "point " << i;
        ASSERT_EQ(whole.colours[3 * i], uint16_t((p.red >> 8) * 257)) << "point " << i;
        ASSERT_EQ(whole.colours[3 * i + 2], uint16_t((p.blue >> 8) * 257)) << "point " << i;
    }
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(whole.bounds[a], low[a]);
        EXPECT_DOUBLE_EQ(whole.bounds[3 + a], high[a]);
    }
}

TEST_F(PelvadoStandIn, AFileItCannotHoldSaysWhyInParts) {
    // A scale of 1.7 puts the points on a grid of one unit: x = 2e9 units of the
    // file lies beyond 32 bits there. The point is in the last part.
    LasTestFile beyond = lasFile(3, 40, 1.7);
    beyond.points.back().x = 2000000000;
    beyond.maximum[0] = beyond.offset[0] + 2000000000 * 1.7;
    const std::wstring beyondPath = write("beyond.las", kxr::testutil::makeLasFile(beyond));
    std::string truncated = kxr::testutil::makeLasFile(lasFile(3, 40, 0.01));
    truncated.resize(truncated.size() - 10);
    const std::wstring truncatedPath = write("short.las", truncated);
    Held held;
    for (const uint64_t partPoints : {uint64_t(1) << 30, uint64_t(6)}) {
        SCOPED_TRACE(partPoints);
        EXPECT_EQ(load(beyondPath, partPoints, &held), L"The points do not fit Pelvado's grid");
        EXPECT_NE(load(truncatedPath, partPoints, &held).find(L"holds fewer than its 40 points"), std::wstring::npos);
        EXPECT_EQ(load(write("x.txt", "points"), partPoints, &held),
                  L"Not a LAS, fast binary or PLY file: " + dir_.wideFile("x.txt"));
        Point3Di* points = nullptr;
        EXPECT_EQ(fn<FnPelvaGetPntFn>("FnPelvaGetPnt")(&points), 0);  // nothing held after a failed load
    }
}

}  // namespace
