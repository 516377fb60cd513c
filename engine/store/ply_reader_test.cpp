/*
 * Checks PlyReader against small PLY files, most of them built in memory by makePlyFile and some
 * spelled out by hand, which are written to a temporary directory. The usual path is to open a
 * file with a number of parts, call readPart for a part and then take its partCoordinates or
 * partChannel, whose values are compared with ones computed here from the same vertices. The fixed
 * transformation is shared by the whole engine: a file with an origin changes it on opening, and
 * its scale and rotation enter the decoded splats. A bad header makes open fail, while coordinates
 * that do not fit surface only when a part is decoded; both leave their reason in error().
 */
#include "engine/store/ply_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/store/encodings.h"
#include "engine/base/coord_transform.h"
#include "engine/base/kxreng_transform.h"
#include "engine/store/kxreng_points.h"
#include "engine/store/ply_testutil.h"
#include "engine/store/point_reader_testutil.h"
#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::PlyTestFile;
using testutil::PlyTestVertex;

// Fixture that gives each test its own directory, a captured log and a cleared transformation,
// plus helpers that build vertices whose values differ by index, so that a swapped or shifted
// vertex shows up.
class PlyReaderTest : public ::testing::Test {
protected:
    // The transformation outlives a reader, so one left by an earlier test, such as a fixed scale
    // of 2, would change the splat sizes expected in the next.
    void SetUp() override { kxrClearTransformation(); }
    std::wstring write(const PlyTestFile& file, const std::string& name = "s.ply") {
        // Calls that leave the name at its default all go to the same s.ply, so a path from an
        // earlier call then leads to the newer content.
        plat::test::writeBytes(dir_.file(name), testutil::makePlyFile(file));
        return dir_.wideFile(name);
    }
    // Reads one channel of the whole file in two parts.
    std::vector<uint8_t> channel(const std::wstring& path, uint32_t id, uint64_t* width = nullptr) {
        PlyReader reader;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a vector.
        EXPECT_TRUE(reader.open(path.c_str(), 2)) << plat::utf8FromWide(reader.error());
        std::vector<uint8_t> values;
        for (uint32_t part = 0; part < 2; ++part) {
            // The part has to be read for this channel id before partChannel can decode it.
            reader.readPart(part, id);
            PointChannelPtr c = reader.partChannel(part, id);
            // A channel that cannot be decoded gives an empty vector, dropping the values of
            // earlier parts too, so callers check the size or width before indexing.
            if (!c) return {};
            if (width) *width = c->width;
            // Parts are appended in order, so value i of the result belongs to vertex i of the
            // file even across the part boundary.
            values.insert(values.end(), c->values.get(), c->values.get() + c->byteSize());
        }
        return values;
    }
    static PlyTestVertex vertex(int i) {
        PlyTestVertex v;
        v.x = 1.5 + i, v.y = -20.25 * i, v.z = 0.0625 * i;
        // The opacities for i = 0 to 3 are 0, 0.5, 0 and -0.5, which covers both signs and the
        // midpoint of the logistic curve.
        v.opacity = i == 0 ? 0.0f : 1.0f - 0.5f * i;
        v.scale[0] = -4.0f, v.scale[1] = -3.0f + 0.1f * i, v.scale[2] = -2.0f;
        v.dc[0] = 0.0f, v.dc[1] = 1.0f * i, v.dc[2] = -1.0f * i;
        // The coefficients run from -0.2 to 0.24, so r + 0.5 stays positive and the fourth root
        // taken in the high-quality test is defined.
        for (int k = 0; k < 45; ++k) v.rest[k] = 0.01f * k - 0.2f;
        v.classification = uint8_t(i + 2);
        // Only x gets an offset here, which lets the coordinate test tell a shift in x from one
        // applied to the wrong axis.
        v.splatOffset[0] = int16_t(-3 * i);
        return v;
    }
    static PlyTestFile splats(int count, int restCount) {
        PlyTestFile file;
        file.restCount = restCount;
        // Class and splat offsets are filled in for every vertex but reach the file only when a
        // test sets withClass or withSplatOffsets.
        for (int i = 0; i < count; ++i) file.vertices.push_back(vertex(i));
        return file;
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

// Parts are decoded on several threads at once (one per part while a block is
// built): parts that all fail leave one whole reason, written under the reader's
// lock rather than by every thread into the same text at once.
TEST_F(PlyReaderTest, PartsFailingOnSeveralThreadsLeaveOneWholeReason) {
    PlyTestFile file = splats(64, 0);
    // Only odd vertices are out of range, but with 64 vertices in 8 parts each part holds some of
    // them, so every part must fail.
    for (int i = 0; i < 64; ++i) file.vertices[size_t(i)].x = (i % 2) * 1.0e9;  // far beyond the grid
    PlyReader reader;
    constexpr uint32_t kParts = 8;
    ASSERT_TRUE(reader.open(write(file).c_str(), kParts)) << plat::utf8FromWide(reader.error());
    // All parts are read on this thread first; only the decoding below runs concurrently.
    for (uint32_t part = 0; part < kParts; ++part) reader.readPart(part, 0);
    std::vector<std::thread> threads;
    std::atomic<int> decoded{0};
    for (uint32_t part = 0; part < kParts; ++part)
        threads.emplace_back([&, part] { decoded += int(reader.partCoordinates(part).size()); });
    for (std::thread& t : threads) t.join();
    // A part with one bad vertex yields no points at all, so the sum over the threads stays 0
    // although half the vertices would fit.
    EXPECT_EQ(decoded.load(), 0);
    // The comparison is for the whole text, not a substring, so a reason repeated by a second
    // thread or mixed with another would fail.
    EXPECT_EQ(plat::utf8FromWide(reader.error()),
              "PLY coordinates do not fit the grid (more than 214 km, or 107 km in height, from the origin)\n");
}

TEST_F(PlyReaderTest, CoordinatesOfFloatAndDoubleFilesWithSplatOffsets) {
    for (const bool doubles : {false, true}) {
        SCOPED_TRACE(doubles ? "double" : "float");
        PlyTestFile file = splats(5, 0);
        file.doubleCoordinates = doubles;
        file.withSplatOffsets = true;
        PlyReader reader;
        ASSERT_TRUE(reader.open(write(file).c_str(), 2));
        EXPECT_EQ(reader.headerState().doubleCoordinates, doubles);
        EXPECT_EQ(reader.pointCount, 5u);
        // Five vertices in two parts split into 2 and 3: the remainder goes to the second part.
        EXPECT_EQ(reader.parts[1].firstPoint, 2u);
        int index = 0;
        for (uint32_t part = 0; part < 2; ++part) {
            reader.readPart(part, 0);
            for (const Point3Di& p : reader.partCoordinates(part)) {
                const PlyTestVertex& v = file.vertices[index++];
                // A float file has already rounded the coordinate, so the expected value takes the
                // same detour through float before it is scaled to the grid. Vertex 1 has x = 2.5,
                // which is 25000 steps of 0.0001, and its offset of -3 gives 24997.
                const double x = doubles ? v.x : double(float(v.x));
                // A splat_dx of -3 moves the point 3 grid units down in x.
                EXPECT_EQ(p.x, int32_t(std::round((v.splatOffset[0] * 0.0001 + x) / 0.0001)));
                EXPECT_EQ(p.y, int32_t(std::round(double(doubles ? v.y : float(v.y)) / 0.0001)));
                EXPECT_EQ(p.z, int32_t(std::round(double(doubles ? v.z : float(v.z)) / 0.0001)));
            }
        }
        // Guards against the loop passing because parts came back empty.
        EXPECT_EQ(index, 5);
    }
}

TEST_F(PlyReaderTest, PlainChannels) {
    PlyTestFile file = splats(4, 0);
    file.withClass = true;
    const std::wstring path = write(file);
    const std::vector<uint8_t> rgb = channel(path, kChannelRgb);
    // Three bytes per vertex, so index 4 below is the green of vertex 1 and index 11 the blue of
    // vertex 3.
    ASSERT_EQ(rgb.size(), 12u);
    EXPECT_EQ(rgb[0], 127);  // f_dc 0
    EXPECT_EQ(rgb[4], plyColourByte(1.0f));
    // 255 x (0.5 + 0.28209479) is 199.43, cut to 199. The literal keeps the check from resting on
    // plyColourByte alone.
    EXPECT_EQ(rgb[4], 199);
    // Vertex 3 has f_dc_2 = -3, so 0.5 - 0.846 is negative and must clamp to 0 rather than wrap.
    EXPECT_EQ(rgb[11], 0);   // clamped
    const std::vector<uint8_t> intensity = channel(path, kChannelIntensity);
    // Intensity is two bytes, low byte first. The file has no such property, and each point gets
    // the constant 255.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(intensity[2 * i] | intensity[2 * i + 1] << 8, 255);
    const std::vector<uint8_t> classes = channel(path, kChannelClassification);
    EXPECT_EQ(classes, (std::vector<uint8_t>{2, 3, 4, 5}));
    for (uint8_t b : channel(path, kChannelLineNumber)) EXPECT_EQ(b, 0xAA);
    // This reader is never opened, so the answers do not depend on a file. Intensity counts as
    // unsupported even though partChannel filled it with a constant above.
    PlyReader reader;
    EXPECT_TRUE(reader.supportsChannel(kChannelRgb));
    EXPECT_FALSE(reader.supportsChannel(kChannelIntensity));
}

TEST_F(PlyReaderTest, SplatChannels49And50) {
    PlyTestFile file = splats(3, 0);
    file.withClass = true;
    // Fixed scale 2 and a rotation of 90 degrees about z applied after the splat's own.
    glm::dmat3 rz(0.0);
    // glm indexes by column first, so rz[0][1] = 1 sends the x axis to y and rz[1][0] = -1 sends y
    // to -x.
    rz[0][1] = 1, rz[1][0] = -1, rz[2][2] = 1;
    // Must be set before the channels are read, because scale and rotation are worked into the
    // splat bytes. The file carries no origin, so opening it does not replace this transformation.
    kxrSetTransformationFixed(2.0, glm::dvec3(0.0), glm::dvec3(0.0), rz);
    const std::wstring path = write(file);
    uint64_t width = 0;
    const std::vector<uint8_t> full = channel(path, kChannelGaussianSplat, &width);
    ASSERT_EQ(width, 24u);
    const std::vector<uint8_t> packed = channel(path, kChannelGaussianSplatCompressed, &width);
    ASSERT_EQ(width, 16u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PlyTestVertex& v = file.vertices[i];
        const uint8_t* a = full.data() + 24 * i;
        const uint8_t* b = packed.data() + 16 * i;
        // cos 45 and sin 45 degrees, times 127: 89 (the quaternion's sign is free).
        EXPECT_EQ(std::abs(int8_t(a[0])), 89);
        EXPECT_EQ(int8_t(a[1]), 0);
        EXPECT_EQ(std::abs(int8_t(a[3])), 89);
        // Both layouts start with the same four rotation bytes. After them the full one holds
        // three float log-scales in bytes 4 to 15, the packed one three halves in bytes 4 to 9.
        EXPECT_EQ(memcmp(a, b, 4), 0);
        for (int k = 0; k < 3; ++k) {
            float s;
            memcpy(&s, a + 4 + 4 * k, 4);
            // Scales are stored as logarithms, so the factor 2 adds ln 2: -4 becomes about -3.307.
            EXPECT_FLOAT_EQ(s, std::log(std::exp(v.scale[k]) * 2.0f));
            uint16_t h;
            memcpy(&h, b + 4 + 2 * k, 2);
            EXPECT_EQ(h, halfFromFloat(s));
        }
        // Opacity passes through the logistic function here: 0.5 gives 255 / (e^-0.5 + 1) = 158.7,
        // cut to 158.
        const uint8_t opacity = i == 0 ? 127 : uint8_t(std::trunc(255.0 / (std::exp(-double(v.opacity)) + 1.0)));
        EXPECT_EQ(a[16], opacity);
        EXPECT_EQ(b[10], opacity);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a[17 + c], plyColourByte(v.dc[c]));
            EXPECT_EQ(b[11 + c], plyColourByte(v.dc[c]));
        }
        EXPECT_EQ(a[20], v.classification);
        EXPECT_EQ(b[14], v.classification);
        EXPECT_EQ(b[15], 255);
        EXPECT_EQ(a[21] | a[22] | a[23], 0);
    }
}

TEST_F(PlyReaderTest, HighQualitySplatWithAndWithoutCoefficients) {
    for (const int restCount : {0, 9, 45}) {
        SCOPED_TRACE(restCount);
        const PlyTestFile file = splats(2, restCount);
        const std::wstring path = write(file);
        PlyReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        // With 9 coefficients the highest index is 8, so the count is 9.
        EXPECT_EQ(reader.headerState().coefficientCount, restCount);
        uint64_t width = 0;
        const std::vector<uint8_t> hq = channel(path, kChannelGaussianSplatHq, &width);
        ASSERT_EQ(width, 224u);
        for (int i = 0; i < 2; ++i) {
            const PlyTestVertex& v = file.vertices[i];
            const uint8_t* a = hq.data() + 224 * i;
            // Identity rotation: the covariance is diagonal, its eigenvalues the squared
            // scaled extents, ascending.
            double lambda[3];
            // The high-quality channel shrinks extents by 0.25 before squaring: a log-scale of -4
            // gives 0.00458 and an eigenvalue of about 2.1e-5.
            for (int k = 0; k < 3; ++k) lambda[k] = std::pow(0.25 * std::exp(double(v.scale[k])), 2);
            std::sort(lambda, lambda + 3);
            // One row per eigenvalue in ascending order: a small term added before the logarithm,
            // the upper cap, then the shift and the factor that map the logarithm to a byte.
            const double codes[3][4] = {{5.0000003e-6, -5.9914646, 12.206073, 41.032352},
                                        {0.000100000005, -5.5859995, 9.2103405, 70.35762},
                                        {0.00040000002, -5.1805344, 7.824046, 96.46259}};
            for (int k = 0; k < 3; ++k) {
                // The smallest extent, 0.00458, has a logarithm of about -5.39, which is above the
                // cap of -5.99. The capped value gives (-5.9914646 + 12.206073) x 41.032352, or
                // about 255.
                const double av = std::min(std::log(std::sqrt(lambda[k]) + codes[k][0]), codes[k][1]);
                const int expected = std::clamp(int(std::trunc((av + codes[k][2]) * codes[k][3])), 1, 255);
                // The capped values land almost exactly on 255, where truncation gives 254 or 255
                // depending on the last bits, hence the tolerance of 1.
                EXPECT_NEAR(a[3 + k], expected, 1) << "scale code " << k;
            }
            // Opacity is scaled linearly in this channel, without the logistic function: 0.5 gives
            // 127 here but 158 in the plain splat channel.
            EXPECT_EQ(a[6], uint8_t(int(std::trunc(v.opacity * 255.0))));
            for (int c = 0; c < 3; ++c) EXPECT_EQ(a[7 + c], plyColourByte(v.dc[c]));
            for (int k = 0; k < 45; ++k) {
                const double r = k < restCount ? v.rest[k] : 0.0;
                const int expected = std::min(255, int(std::trunc(std::pow(r + 0.5, 0.25) * 255.0)));
                // Coefficients missing from the file count as 0, and the fourth root of 0.5 times
                // 255 is 214.4, so their byte is 214 and not 0. A stored -0.2 gives 188.
                EXPECT_EQ(a[10 + k], k < restCount ? expected : 214) << "coefficient " << k;
            }
            // The 45 coefficient bytes end at 54; the rest of the 224-byte record must be zero,
            // not leftover memory.
            for (int b = 55; b < 224; ++b) ASSERT_EQ(a[b], 0);
        }
    }
}

TEST_F(PlyReaderTest, HighQualitySplatRotationAndOpacityBytes) {
    // A general rotation, a turn about z by a tiny angle (its covariance has an
    // off-diagonal of about 1e-24), and opacities in and outside [0, 1].
    const struct {
        float rotation[4];
        float opacity;
        uint8_t opacityByte;
    } cases[] = {
        {{0.9f, 0.3f, -0.2f, 0.25f}, 0.5f, 127},
        {{1.0f, 0.0f, 0.0f, 1e-20f}, 1.5f, 255},
        {{0.2f, -0.7f, 0.1f, 0.6f}, -0.5f, 0},
        {{0.6f, 0.0f, 0.8f, 0.0f}, 3.0f, 255},
        {{1.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 255},
    };
    PlyTestFile file = splats(int(std::size(cases)), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::copy(cases[i].rotation, cases[i].rotation + 4, file.vertices[i].rotation);
        file.vertices[i].opacity = cases[i].opacity;
        file.vertices[i].scale[0] = -4.0f, file.vertices[i].scale[1] = -3.0f, file.vertices[i].scale[2] = -2.0f;
    }
    uint64_t width = 0;
    const std::vector<uint8_t> hq = channel(write(file), kChannelGaussianSplatHq, &width);
    ASSERT_EQ(width, 224u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const uint8_t* a = hq.data() + 224 * i;
        // The linear opacity is clamped at both ends: 1.5 and 3 give 255, and -0.5 gives 0 instead
        // of wrapping.
        EXPECT_EQ(a[6], cases[i].opacityByte);
        // The scales ascend, so eigenvector k of the covariance is the rotation's
        // axis k: row k of the quaternion's (row-major) matrix.
        Matrix3f axes;
        const float* q = cases[i].rotation;
        quaternionToMatrix(axes, q[0], q[1], q[2], q[3]);
        Matrix3f decoded;
        rotationFromNormalAngles(decoded, RotationCode{int8_t(a[0]), int8_t(a[1]), int8_t(a[2])});
        for (int k = 0; k < 3; ++k) {
            float dot = 0;
            for (int j = 0; j < 3; ++j) dot += decoded.m[3 * k + j] * axes.m[3 * k + j];
            // An eigenvector has no preferred sign, so only the size of the dot product counts.
            // The limit of 0.99 allows about 8 degrees for the coarse angle bytes.
            EXPECT_GT(std::fabs(dot), 0.99f) << "axis " << k;
        }
        const uint8_t scaleCodes[3] = {254, 255, 254};  // 0.25 e^-4, e^-3 and e^-2 squared
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[3 + k], scaleCodes[k], 1) << "scale code " << k;
    }
}

TEST_F(PlyReaderTest, OriginsSetTheFixedTransformationAndFrame) {
    PlyTestFile file = splats(2, 0);
    file.comments = {"written by a test", "SRSOrigin=100,200,300"};
    PointCloudSummary summary{};
    // Reading the header alone already applies the origin, as the transformation checked below
    // shows; no part is read.
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&summary, write(file).c_str()));
    EXPECT_EQ(summary.offsetX, 100);
    EXPECT_EQ(summary.offsetZ, 300);
    // The frame reaches 1000 to either side of the origin, whatever the vertices hold.
    EXPECT_EQ(summary.minY, 200 - 1000);
    EXPECT_EQ(summary.maxY, 200 + 1000);
    EXPECT_EQ(summary.scaleX, 0.0001);
    EXPECT_EQ(summary.count, 2u);  // the file's vertices (the frame itself counts none)
    EXPECT_EQ(fixedTransformation().to, glm::dvec3(100, 200, 300));
    EXPECT_NE(log_.text().find("Setting transformation based on SRSOrigin (100 200 300)\nGetting Transformation. Scale:1"),
              std::string::npos);

    // An origin element after the vertices wins over the comment.
    file.originElement = true;
    file.origin[0] = 5e6, file.origin[1] = 6.5e6, file.origin[2] = 12.5;
    PlyReader reader;
    ASSERT_TRUE(reader.open(write(file).c_str(), 1));
    EXPECT_EQ(fixedTransformation().to, glm::dvec3(5e6, 6.5e6, 12.5));
    EXPECT_EQ(fixedTransformation().scale, 1.0);
    EXPECT_EQ(reader.frame().offsetY, 6.5e6);
    EXPECT_NE(log_.text().find("Setting transformation based on Pelvado (5000000.000000 6500000.000000 12.500000)"),
              std::string::npos);
    reader.readPart(0, 0);
    EXPECT_EQ(reader.partCoordinates(0).size(), 2u);  // the origin is not a vertex
}

TEST_F(PlyReaderTest, PropertyTypesHaveTheirTrueSizes) {
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty float32 y\n"
        "property float z\nproperty int8 a\nproperty uint16 b\nproperty float64 c\nproperty short d\n"
        "property ushort e\nproperty uchar class\nproperty int32 f\nproperty uint g\nproperty float opacity\n"
        "element face 0\nproperty list uchar int vertex_indices\nend_header\n";
    // The terms follow the vertex properties in order and add up to 40. The face element's list
    // property must add nothing to the record.
    std::string body(12 + 1 + 2 + 8 + 2 + 2 + 1 + 4 + 4 + 4, '\0');
    const float opacity = 2.0f;
    // Opacity is the last property, so its offset of 36 is right only if each size before it is.
    memcpy(body.data() + 36, &opacity, 4);
    body[27] = 9;  // class after x, y, z (12), a (1), b (2), c (8), d (2), e (2)
    plat::test::writeBytes(dir_.file("t.ply"), header + body);
    PlyReader reader;
    ASSERT_TRUE(reader.open(dir_.wideFile("t.ply").c_str(), 1)) << plat::utf8FromWide(reader.error());
    EXPECT_EQ(reader.headerState().recordSize, 40u);
    EXPECT_EQ(reader.headerState().opacity, 36);
    EXPECT_EQ(reader.headerState().classOffset, 27);
    reader.readPart(0, 0);
    PointChannelPtr classes = reader.partChannel(0, kChannelClassification);
    EXPECT_EQ(classes->value(0)[0], 9);
}

TEST_F(PlyReaderTest, RefusesBadFiles) {
    const PlyTestFile good = splats(3, 0);
    // Each change works on a fresh copy of the good file, so the cases cannot affect each other.
    auto variant = [&](auto change) {
        PlyTestFile f = good;
        change(f);
        return testutil::makePlyFile(f);
    };
    std::string noEnd = "ply\nformat binary_little_endian 1.0\n";
    while (noEnd.size() < (1 << 20) + 10) noEnd += "comment filler filler filler filler filler filler\n";
    // Each case pairs the file's bytes with a fragment of the reason, so that a refusal for some
    // other cause fails the test.
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"not ply", "plx\n", "Not a PLY file"},
        {"ascii", variant([](PlyTestFile& f) { f.format = "ascii 1.0"; }), "format ascii is not supported"},
        {"big endian", variant([](PlyTestFile& f) { f.format = "binary_big_endian 1.0"; }),
         "format binary_big_endian is not supported"},
        {"no end", noEnd, "has no end"},
        {"truncated", testutil::makePlyFile(good).substr(0, testutil::makePlyFile(good).size() - 5),
         "holds fewer than its 3 vertices"},
        {"unknown type", "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty half x\nend_header\n",
         "unsupported type half"},
        {"integer coordinates",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty int x\nproperty int y\nproperty int z\n"
         "end_header\n" + std::string(12, '\0'),
         "coordinates must be float or double"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::writeBytes(dir_.file("bad.ply"), c.bytes);
        PlyReader reader;
        EXPECT_FALSE(reader.open(dir_.wideFile("bad.ply").c_str(), 1));
        EXPECT_NE(plat::utf8FromWide(reader.error()).find(c.reason), std::string::npos)
            << plat::utf8FromWide(reader.error());
    }
    // Coordinates beyond the grid (over 214 km from the origin) are refused, not wrapped.
    PlyTestFile far = splats(2, 0);
    // 3.0e5 / 0.0001 is 3e9 grid steps, above the 2147483647 that a 32-bit coordinate holds.
    far.vertices[1].x = 3.0e5;
    PlyReader reader;
    // Opening succeeds because the header is sound; the coordinate is met only when the part is
    // decoded, and vertex 0, which would fit, is dropped with it.
    ASSERT_TRUE(reader.open(write(far).c_str(), 1));
    reader.readPart(0, 0);
    EXPECT_TRUE(reader.partCoordinates(0).empty());
    EXPECT_NE(plat::utf8FromWide(reader.error()).find("do not fit"), std::string::npos);
}

TEST_F(PlyReaderTest, FieldsReadTogetherEqualFieldByField) {
    // With three coefficients, a class and offsets a record is 87 bytes, so floats in every other
    // record start at odd addresses.
    PlyTestFile file = splats(9, 3);
    file.withClass = true;
    file.withSplatOffsets = true;
    PlyReader reader;
    testutil::expectOnePassEqualsFieldByField(reader, write(file), 2,
                                              {kChannelRgb, kChannelClassification, kChannelGaussianSplatCompressed});
}

// The format line is the one that starts with the keyword; comments that mention
// formats are comments.
TEST_F(PlyReaderTest, OnlyTheFormatKeywordStartsTheFormatLine) {
    PlyTestFile file = splats(2, 0);
    // The second comment becomes "comment format ascii 1.0 was the source"; taking it for the
    // format line would refuse the file.
    file.comments = {"converted from the ascii format", "format ascii 1.0 was the source"};
    PlyReader reader;
    ASSERT_TRUE(reader.open(write(file).c_str(), 1)) << plat::utf8FromWide(reader.error());
    reader.readPart(0, 0);
    EXPECT_EQ(reader.partCoordinates(0).size(), 2u);

    // Zero vertices need no body, so the missing format line is the only reason left to refuse the
    // file.
    const std::string vertexLines = "element vertex 0\nproperty float x\nproperty float y\nproperty float z\n";
    plat::test::writeBytes(dir_.file("commented.ply"),
                           "ply\ncomment format binary_little_endian 1.0\n" + vertexLines + "end_header\n");
    PlyReader commented;
    EXPECT_FALSE(commented.open(dir_.wideFile("commented.ply").c_str(), 1));
    EXPECT_NE(plat::utf8FromWide(commented.error()).find("has no format line"), std::string::npos)
        << plat::utf8FromWide(commented.error());
}

// Header lines are told apart by their first word: properties whose names hold
// another keyword ("element", "comment", "end_header") are properties, and every
// byte of them counts in the record.
TEST_F(PlyReaderTest, HeaderLinesAreToldApartByTheirFirstWord) {
    const std::string header =
        "ply\nformat binary_little_endian 1.0\ncomment element vertex 99\nelement vertex 2\n"
        "property float x\nproperty float y\nproperty float z\nproperty float comment_score\n"
        "property uint element_id\nproperty ushort end_header_mark\nproperty uchar class\nend_header\n";
    // Three coordinates, comment_score, element_id, end_header_mark and class make 23 bytes.
    // Skipping comment_score, for instance, would move class from 22 to 18.
    const size_t record = 12 + 4 + 4 + 2 + 1;
    std::string body(2 * record, '\0');
    for (int i = 0; i < 2; ++i) {
        const float xyz[3] = {1.0f + i, 2.0f * i, 3.0f};
        memcpy(body.data() + i * record, xyz, sizeof xyz);
        body[i * record + 22] = char(5 + i);
    }
    plat::test::writeBytes(dir_.file("names.ply"), header + body);
    PlyReader reader;
    ASSERT_TRUE(reader.open(dir_.wideFile("names.ply").c_str(), 1)) << plat::utf8FromWide(reader.error());
    EXPECT_EQ(reader.headerState().vertexCount, 2u);
    EXPECT_EQ(reader.headerState().recordSize, record);
    EXPECT_EQ(reader.headerState().classOffset, 22);
    reader.readPart(0, 0);
    PointChannelPtr classes = reader.partChannel(0, kChannelClassification);
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->value(0)[0], 5);
    EXPECT_EQ(classes->value(1)[0], 6);
}

// On an engine whose transformation was never set or cleared, splats keep their
// own size: the fixed scale starts at 1.
TEST(PlyFreshEngineTest, SplatScalesWithoutAnOriginKeepTheirSize) {
    plat::LogCapture log;
    plat::test::TempDir dir;
    testutil::PlyTestFile file;
    file.vertices.resize(1);
    file.vertices[0].scale[0] = -4.0f, file.vertices[0].scale[1] = -3.0f, file.vertices[0].scale[2] = 0.5f;
    plat::test::writeBytes(dir.file("fresh.ply"), testutil::makePlyFile(file));
    // This test uses no fixture, so nothing here clears or sets the transformation before the file
    // is opened.
    PlyReader reader;
    ASSERT_TRUE(reader.open(dir.wideFile("fresh.ply").c_str(), 1));
    reader.readPart(0, kChannelGaussianSplat);
    PointChannelPtr splat = reader.partChannel(0, kChannelGaussianSplat);
    ASSERT_TRUE(splat && splat->count == 1u);
    for (int k = 0; k < 3; ++k) {
        float logScale;
        // The log-scales start at byte 4, after the four rotation bytes. Equal values mean a scale
        // of 1, which adds ln 1 = 0.
        memcpy(&logScale, splat->values.get() + 4 + 4 * k, 4);
        EXPECT_FLOAT_EQ(logScale, file.vertices[0].scale[k]) << k;
    }
}

TEST(PlyEncodingTest, HalfOverflowsToInfinityAndNanIsFixed) {
    EXPECT_EQ(plyHalf(0.0f), 0);
    EXPECT_EQ(plyHalf(1.0f), 0x3C00);
    // 65504 is the largest finite half. 65520 lies midway between it and 65536, and the tie goes
    // to the even side, which is infinity.
    EXPECT_EQ(plyHalf(65504.0f), 0x7BFF);
    EXPECT_EQ(plyHalf(65520.0f), 0x7C00);
    EXPECT_EQ(plyHalf(-1e9f), 0xFC00);
    EXPECT_EQ(plyHalf(std::nanf("")), 0x7FFF);
    EXPECT_EQ(plyOpacityByte(0.0f), 127);
    EXPECT_EQ(plyColourByte(0.0f), 127);
    // 255 x (0.5 + 2.82) is about 846, so the byte must clamp at 255.
    EXPECT_EQ(plyColourByte(10.0f), 255);
}

}  // namespace
}  // namespace kxr
