/*
 * Checks the fit, the process-wide transformation and the angle convention. The fit tests write
 * point files into a temporary directory, run the exported fit on them and look at the outputs and
 * the captured log. Known rotations, scales and shifts are built with rotationFromAngles, whose
 * axis order has a test of its own. The notation flag and the stored transformation outlive a
 * single test, so what the log shows can depend on which fits ran earlier in the process.
 */
#include "engine/base/coord_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/kxreng_transform.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

class TransformFitTest : public ::testing::Test {
protected:
    // Writes one line per point, with three leading words for the parser to skip, and then the
    // tail as it stands, which lets a case add lines that hold no point.
    std::wstring writePoints(const std::string& name, const std::vector<Point3Dd>& points, const std::string& tail = "") {
        std::string text;
        int i = 0;
        for (const Point3Dd& p : points) {
            char line[200];
            snprintf(line, sizeof line, "P%d code 0 %.6f %.6f %.6f\n", i++, p.x, p.y, p.z);
            text += line;
        }
        plat::test::writeBytes(dir_.file(name), text + tail);
        return dir_.wideFile(name);
    }
    static std::vector<Point3Dd> sourcePoints() {
        return {{0, 0, 0}, {100, 0, 5}, {0, 80, 10}, {60, 70, -20}, {30, -40, 15}};
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
    // The outputs start at -1, a value the refusal test can recognise as untouched; each test gets
    // a fresh fixture.
    double scale = -1;
    glm::dvec3 from{-1}, to{-1};
    glm::dmat3 rotation{-1};
};

TEST_F(TransformFitTest, IdenticalFilesGiveTheIdentity) {
    const std::wstring a = writePoints("a.txt", sourcePoints()), b = writePoints("b.txt", sourcePoints());
    ASSERT_TRUE(kxrGetTransformationFromPoints(&scale, &from, &to, &rotation, a.c_str(), b.c_str()));
    EXPECT_NEAR(scale, 1.0, 1e-12);
    EXPECT_NEAR(glm::length(from - to), 0.0, 1e-9);
    // The last search pass moves z in steps of 0.001 degrees, about 1.75e-5 radians, so the
    // tolerance of 2e-5 lets z end one step away from zero.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(rotation[c][r], c == r ? 1.0 : 0.0, 2e-5);
    const std::string text = log_.text();
    EXPECT_NE(text.find("Read in 5points\n"), std::string::npos);
    EXPECT_NE(text.find("0/1 "), std::string::npos);
    EXPECT_NE(text.find("Skipped\n"), std::string::npos);
    // The plain "1" needs default notation, so it appears only while no earlier fit in the process
    // has got past its scale step; after that it would read "1.000".
    EXPECT_NE(text.find("Found scale of 1 (max scale) 1\n"), std::string::npos);
    EXPECT_NE(text.find("ERR:0.000\n"), std::string::npos);
    EXPECT_NE(text.find("R[0][0]="), std::string::npos);
    EXPECT_NE(text.find("XYZ[0]="), std::string::npos);
}

TEST_F(TransformFitTest, ScaledShiftedAndRotatedTargets) {
    struct Case {
        const char* name;
        double s;
        glm::dvec3 shift;
        glm::dvec3 angles;  // degrees: about x, y, z
    };
    const Case cases[] = {
        {"scaled by 2 and shifted", 2.0, {1000, -500, 25}, {0, 0, 0}},
        {"rotated", 1.0, {0, 0, 0}, {3.5, -2.25, 31.125}},
        {"all three", 0.5, {6.5e5, 6.9e6, 80}, {-1.5, 4.0, -120.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mat3d r = rotationFromAngles(c.angles.x, c.angles.y, c.angles.z);
        std::vector<Point3Dd> target;
        for (const Point3Dd& p : sourcePoints()) {
            // Rotates about the origin and shifts last, while the fit works about the centroids.
            // Its two offsets therefore differ from the shift, and the test compares the mapped
            // points instead of the offsets.
            const glm::dvec3 q = r * (glm::dvec3(p.x, p.y, p.z) * c.s) + c.shift;
            target.push_back({q.x, q.y, q.z});
        }
        const std::wstring a = writePoints("a.txt", sourcePoints()), b = writePoints("b.txt", target);
        ASSERT_TRUE(kxrGetTransformationFromPoints(&scale, &from, &to, &rotation, a.c_str(), b.c_str()));
        EXPECT_NEAR(scale, c.s, 1e-9);
        // Every source point lands on its target.
        for (size_t i = 0; i < target.size(); ++i) {
            const Point3Dd p = sourcePoints()[i];
            const glm::dvec3 moved = rotation * (glm::dvec3(p.x, p.y, p.z) * scale - from) + to;
            EXPECT_NEAR(glm::length(moved - glm::dvec3(target[i].x, target[i].y, target[i].z)), 0.0, 0.01);
        }
    }
}

TEST_F(TransformFitTest, RefusesWhatCannotBeFitted) {
    const std::wstring good = writePoints("good.txt", sourcePoints());
    struct Case {
        const char* name;
        std::wstring source, target;
    };
    // The empty pair agrees on zero points and fails the minimum of three. With all source points
    // equal, every source distance is 0, so no pair exceeds the mean and there is no scale.
    const Case cases[] = {
        {"missing source", dir_.wideFile("none.txt"), good},
        {"missing target", good, dir_.wideFile("none.txt")},
        {"two points", writePoints("two.txt", {{0, 0, 0}, {1, 1, 1}}), writePoints("two2.txt", {{0, 0, 0}, {1, 1, 1}})},
        {"no points", writePoints("empty.txt", {}, "just text\n"), writePoints("empty2.txt", {})},
        {"counts differ", good, writePoints("four.txt", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})},
        {"all one point", writePoints("same.txt", {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}),
         writePoints("same2.txt", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(kxrGetTransformationFromPoints(&scale, &from, &to, &rotation, c.source.c_str(), c.target.c_str()));
        EXPECT_EQ(scale, -1);  // outputs untouched
        EXPECT_EQ(from, glm::dvec3(-1));
    }
}

TEST(FixedTransformationTest, SetGetAndClear) {
    plat::LogCapture log;
    // The stored transformation is shared by the whole process, so the test clears it before
    // checking the defaults and resets it at the end.
    kxrClearTransformation();
    double scale = 0;
    glm::dvec3 from(9), to(9);
    glm::dmat3 rotation(9);
    kxrGetTransformationFixed(&scale, &from, &to, &rotation);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(from, glm::dvec3(0));
    EXPECT_EQ(to, glm::dvec3(0));
    EXPECT_EQ(rotation, glm::dmat3(1.0));
    // Searching backwards from position 0 can match only at the start, and the prefix fits both
    // "1" and "1.000".
    EXPECT_EQ(log.text().rfind("Getting Transformation. Scale:1", 0), 0u);

    const glm::dmat3 r = rotationFromAngles(0, 0, 90);
    kxrSetTransformationFixed(2.5, glm::dvec3(1, 2, 3), glm::dvec3(4, 5, 6), r);
    kxrGetTransformationFixed(&scale, &from, &to, &rotation);
    EXPECT_EQ(scale, 2.5);
    EXPECT_EQ(to, glm::dvec3(4, 5, 6));
    EXPECT_EQ(rotation, r);
    kxrInitTransformation();
    EXPECT_EQ(fixedTransformation().scale, 1.0);
}

TEST(RotationTest, AnglesComposeAsZThenXThenY) {
    // Rz(90) maps x onto y; Rx(90) maps y onto z; Ry(90) maps z onto x.
    const struct {
        double a, b, c;
        glm::dvec3 in, out;
    } cases[] = {
        {0, 0, 90, {1, 0, 0}, {0, 1, 0}},
        {90, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {0, 90, 0, {0, 0, 1}, {1, 0, 0}},
        {90, 0, 90, {1, 0, 0}, {0, 1, 0}},  // Rz(Rx(x)) = Rz(x) = y
        {90, 0, 90, {0, 1, 0}, {0, 0, 1}},  // Rz(Rx(y)) = Rz(z) = z
    };
    // The fourth case tells the order of z and x apart: turning about z first would take x to y
    // and then to z, not leave it at y.
    for (const auto& c : cases) {
        const glm::dvec3 v = rotationFromAngles(c.a, c.b, c.c) * c.in;
        // The cosine of 90 degrees comes out near 6e-17 instead of 0, so exact equality would
        // fail.
        EXPECT_NEAR(glm::length(v - c.out), 0.0, 1e-12) << c.a << " " << c.b << " " << c.c;
    }
}

}  // namespace
}  // namespace kxr
