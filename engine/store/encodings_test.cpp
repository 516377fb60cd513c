/*
 * Pins the numeric encodings of the store to values obtained independently: numpy bit patterns for
 * half floats, GLM for rotations, and cases worked out by hand for eigenvectors, sizes, normals
 * and frames. Some tests demand exact codes; others encode, decode and bound the error by the
 * width of a code step. Matrices are nine floats in row-major order for row vectors, so row i is
 * the image of axis i and an expected matrix looks transposed beside column-vector notation. The
 * tests share only constants and helpers, so they can run alone or in any order.
 */
#include "engine/store/encodings.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

namespace kxr {
namespace {

// Copies the bytes because reading an integer through a float pointer would break the aliasing
// rules. Inputs given as bits stay exact: 0x80000000 is -0.0, and 0x33000001 is the float just
// above 2^-25, which a rounded decimal could miss.
float floatBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// float32 bit pattern -> numpy.float32(x).astype(numpy.float16) bits (round to
// nearest even), produced once with numpy 2.4.
constexpr struct {
    // The float32 input as bits; the decimal beside each row is only for the reader.
    uint32_t single;
    // One sign bit, five exponent bits with bias 15, ten fraction bits: 0x3C00 has exponent field
    // 15 and fraction 0, hence 1.0.
    uint16_t half;
} kNumpyHalf[] = {
    {0x00000000u, 0x0000},  // 0.0
    {0x80000000u, 0x8000},  // -0.0
    {0x3F800000u, 0x3C00},  // 1.0
    {0xBF800000u, 0xBC00},  // -1.0
    {0x3F000000u, 0x3800},  // 0.5
    {0x3DCCCCCDu, 0x2E66},  // 0.10000000149011612
    {0x3EAAAA9Fu, 0x3555},  // 0.33333298563957214
    {0x40490FDBu, 0x4248},  // 3.1415927410125732
    {0x477FE000u, 0x7BFF},  // 65504.0
    {0x477FEF00u, 0x7BFF},  // 65519.0
    {0xC77FEF00u, 0xFBFF},  // -65519.0
    {0x477FE100u, 0x7BFF},  // 65505.0
    {0x3A83126Fu, 0x1419},  // 0.0010000000474974513
    {0x38800000u, 0x0400},  // 6.103515625e-05
    {0x387FC000u, 0x03FF},  // 6.097555160522461e-05
    {0x33800000u, 0x0001},  // 5.960464477539063e-08
    {0x33000000u, 0x0000},  // 2.9802322387695312e-08
    {0x33000001u, 0x0001},  // 2.980232594040899e-08
    {0x33C00000u, 0x0002},  // 8.940696716308594e-08
    {0x3F802000u, 0x3C01},  // 1.0009765625
    {0x3F801000u, 0x3C00},  // 1.00048828125
    {0x3F803000u, 0x3C02},  // 1.00146484375
    {0x45001000u, 0x6800},  // 2049.0
    {0x45003000u, 0x6802},  // 2051.0
    {0x45800800u, 0x6C00},  // 4097.0
    {0x449A522Bu, 0x64D3},  // 1234.5677490234375
    {0xB90164EFu, 0x880B},  // -0.00012339999375399202
    {0x47023555u, 0x7812},  // 33333.33203125
    {0x353FFFFFu, 0x000C},  // 7.152556804612686e-07
    {0x377BA882u, 0x00FC},  // 1.4999999621068127e-05
    {0xB8000000u, 0x8200},  // -3.0517578125e-05
    {0x3F7FFFFFu, 0x3C00},  // 0.9999999403953552
};

// The ties are the telling rows. 1.00048828125 lies halfway between 0x3C00 and 0x3C01 and goes
// down to the even 0x3C00, while 1.00146484375 lies halfway between 0x3C01 and 0x3C02 and goes up
// to 0x3C02. In the subnormal range 2^-25 ties down to zero, and the next float above it must give
// 0x0001.
TEST(HalfPrecision, MatchesNumpyRoundToNearestEven) {
    for (const auto& row : kNumpyHalf) {
        const float value = floatBits(row.single);
        EXPECT_EQ(halfFromFloat(value), row.half) << value;
    }
}

// A float holds every finite half exactly, subnormals included, so decoding loses nothing and
// encoding must return the same 16 bits. That covers 0x8000 too: negative zero has to keep its
// sign.
TEST(HalfPrecision, EveryFiniteHalfRoundTripsExactly) {
    // The counter is wider than the value it feeds: a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7C00) == 0x7C00) continue;  // infinities and NaNs below
        const uint16_t half = static_cast<uint16_t>(h);
        EXPECT_EQ(halfFromFloat(floatFromHalf(half)), half) << h;
    }
    EXPECT_EQ(floatFromHalf(0x3C00), 1.0f);
    // The smallest subnormal half, 2^-24.
    EXPECT_EQ(floatFromHalf(0x0001), 5.9604645e-08f);
    EXPECT_EQ(floatFromHalf(0xFBFF), -65504.0f);
}

TEST(HalfPrecision, OverflowSaturatesWhileInfinityAndNanKeepTheirKind) {
    // 65520 is halfway between 65504, the largest finite half, and 65536. Rounding to even would
    // leave the finite range, so the encoder stops at 0x7BFF; only a true infinity may become
    // 0x7C00.
    EXPECT_EQ(halfFromFloat(65520.0f), 0x7BFF);  // numpy would give infinity here
    EXPECT_EQ(halfFromFloat(1e30f), 0x7BFF);
    EXPECT_EQ(halfFromFloat(-1e30f), 0xFBFF);
    EXPECT_EQ(halfFromFloat(std::numeric_limits<float>::infinity()), 0x7C00);
    EXPECT_EQ(halfFromFloat(-std::numeric_limits<float>::infinity()), 0xFC00);
    const uint16_t nan = halfFromFloat(-std::numeric_limits<float>::quiet_NaN());
    // The mask takes in the sign and all five exponent bits, so the NaN has to stay negative. Its
    // fraction may be any nonzero value; a zero fraction would turn it into negative infinity.
    EXPECT_EQ(nan & 0xFC00, 0xFC00);
    EXPECT_NE(nan & 0x03FF, 0);
    EXPECT_TRUE(std::isinf(floatFromHalf(0x7C00)));
    EXPECT_TRUE(std::isnan(floatFromHalf(0x7E00)));
}

// A tolerance of 0 asks for equal values but still accepts -0.0 for 0.0, unlike the memcmp
// comparisons used for the identity.
void expectMatrixNear(const Matrix3f& actual, const Matrix3f& expected, float tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

// Rotations checked against GLM: a row-major, row-vector matrix of this code holds at
// m[3i + j] the element GLM's column-major matrix holds at [i][j].
TEST(Quaternion, AgreesWithGlmForKnownRotations) {
    // The trace of a rotation is 1 + 2 cos(angle): 90 degrees gives 1, 170 about -0.97 and 180
    // gives -1. The cases therefore lie on both sides of zero, where extracting a quaternion needs
    // different formulas.
    const struct {
        float angleDegrees;
        glm::vec3 axis;
    } cases[] = {{90, {0, 0, 1}}, {30, {1, 0, 0}}, {170, {0.3f, -0.5f, 0.8f}}, {180, {0, 1, 0}}, {5, {1, 1, 1}}};
    for (const auto& c : cases) {
        const glm::quat q = glm::angleAxis(glm::radians(c.angleDegrees), glm::normalize(c.axis));
        const glm::mat3 reference = glm::mat3_cast(q);
        Matrix3f expected;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) expected.m[3 * i + j] = reference[i][j];

        Matrix3f m;
        // The doubled components describe the same rotation only if the length is divided out;
        // taking unit length for granted would miss the 1e-6 tolerance by far.
        quaternionToMatrix(m, 2 * q.w, 2 * q.x, 2 * q.y, 2 * q.z);  // normalises
        expectMatrixNear(m, expected, 1e-6f);

        Quaternion back;
        matrixToQuaternion(back, expected);
        // q and -q are the same rotation, so the result is first flipped to the side of q. The dot
        // product decides, not the sign of w, because w is almost zero for the half turn.
        const float sign = back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(sign * back.w, q.w, 1e-5f) << c.angleDegrees;
        EXPECT_NEAR(sign * back.x, q.x, 1e-5f);
        EXPECT_NEAR(sign * back.y, q.y, 1e-5f);
        EXPECT_NEAR(sign * back.z, q.z, 1e-5f);
    }
}

// Row 0 is (0, 1, 0), so x turns to y. The trace is 1, which gives w = sqrt(1 + 1) / 2 = 0.7071,
// the cosine of 45 degrees. The element pairs behind x and y are zero, hence the exact comparisons
// for those two.
TEST(Quaternion, QuarterTurnAboutZFromItsMatrix) {
    const Matrix3f quarter = {{0, 1, 0, -1, 0, 0, 0, 0, 1}};
    Quaternion q;
    matrixToQuaternion(q, quarter);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
}

// With w at zero both q and -q fit a half turn; the expected +1 fixes the sign so that the
// component on the chosen axis is positive.
TEST(Quaternion, ZeroTraceTakesTheLargestDiagonal) {
    // A half turn about y: trace -1; m4 is the largest diagonal.
    Quaternion q;
    matrixToQuaternion(q, Matrix3f{{-1, 0, 0, 0, 1, 0, 0, 0, -1}});
    EXPECT_NEAR(q.y, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
    // m0 = m4 (both -1): the branch stays at x unless m8 is strictly larger.
    matrixToQuaternion(q, Matrix3f{{-1, 0, 0, 0, -1, 0, 0, 0, 1}});
    EXPECT_NEAR(q.z, 1.0f, 1e-6f);
}

// The scale is 127 and the fraction is dropped: 0.999 * 127 = 126.87 gives 126. Clamping happens
// at the limits of int8_t, so -1 gives -127 but -2, which would be -254, stops at -128.
TEST(Quaternion, BytesTruncateAndClamp) {
    EXPECT_EQ(quaternionByte(1.0f), 127);
    EXPECT_EQ(quaternionByte(0.999f), 126);
    EXPECT_EQ(quaternionByte(-1.0f), -127);
    EXPECT_EQ(quaternionByte(-2.0f), -128);
    EXPECT_EQ(quaternionByte(0.0f), 0);
}

TEST(RotationCode, IdentityAndKnownTurns) {
    const Matrix3f identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    RotationCode code;
    // The identity has no axis of its own; the expected code puts it on +z, elevation 127, with
    // angle 0.
    encodeGaussianFromCovariance(code, identity);
    EXPECT_EQ(code.azimuth, 0);
    EXPECT_EQ(code.elevation, 127);
    EXPECT_EQ(code.angle, 0);
    Matrix3f decoded;
    rotationFromNormalAngles(decoded, RotationCode{0, 127, 0});
    // Compared byte by byte, so even a -0.0 among the zeros would fail. The decode with elevation
    // 0 that follows need only be equal in value.
    EXPECT_EQ(std::memcmp(&decoded, &identity, sizeof identity), 0);
    rotationFromNormalAngles(decoded, RotationCode{0, 0, 0});
    expectMatrixNear(decoded, identity, 0.0f);

    encodeGaussianFromCovariance(code, Matrix3f{{0, 1, 0, -1, 0, 0, 0, 0, 1}});
    EXPECT_EQ(code.azimuth, 0);
    EXPECT_EQ(code.elevation, 127);
    // A quarter turn is 1.5708 radians, about 63.5 steps of 0.02473695, and is coded as 63. The
    // decoded matrix is therefore compared with a turn by 63 steps, not by 90 degrees.
    EXPECT_EQ(code.angle, 63);
    rotationFromNormalAngles(decoded, code);
    const float t = 63 * 0.02473695f;  // about 89.3 degrees
    expectMatrixNear(decoded, Matrix3f{{std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t), 0, 0, 0, 1}}, 1e-5f);

    // A half turn about x: zero antisymmetric part, axis from the eigenvectors.
    encodeGaussianFromCovariance(code, Matrix3f{{1, 0, 0, 0, -1, 0, 0, 0, -1}});
    // The x axis lies in the xy plane, hence elevation 0 where +z has 127.
    EXPECT_EQ(code.azimuth, 63);
    EXPECT_EQ(code.elevation, 0);
}

// Turning by -angle about an axis and by +angle about the opposite axis give the same matrix, so
// the encoder must settle on one form: the one whose angle is not negative.
TEST(RotationCode, OppositeAxisAndAngleEncodeAlike) {
    for (float degrees : {20.0f, 75.0f, 140.0f}) {
        const glm::vec3 axis = glm::normalize(glm::vec3(0.2f, 0.6f, 0.4f));
        auto codeOf = [](float angle, glm::vec3 a) {
            const glm::mat3 r = glm::mat3_cast(glm::angleAxis(glm::radians(angle), a));
            Matrix3f m;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m.m[3 * i + j] = r[i][j];
            RotationCode code;
            encodeGaussianFromCovariance(code, m);
            return code;
        };
        const RotationCode a = codeOf(-degrees, axis), b = codeOf(degrees, -axis);
        EXPECT_EQ(a.azimuth, b.azimuth);
        EXPECT_EQ(a.elevation, b.elevation);
        EXPECT_EQ(a.angle, b.angle);
        EXPECT_GE(a.angle, 0);
        // Decoding gives back the rotation within the code's step.
        Matrix3f decoded;
        rotationFromNormalAngles(decoded, a);
        const glm::mat3 r = glm::mat3_cast(glm::angleAxis(glm::radians(-degrees), axis));
        // The bound of 0.05 is about two angle steps of 0.0247, which leaves room for the error of
        // the axis bytes beside that of the angle.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(decoded.m[3 * i + j], r[i][j], 0.05f);
    }
}

TEST(Eigen, DecomposesSymmetricMatrices) {
    float values[3];
    Matrix3f rows;
    // Eigenvalues come out ascending and the eigenvectors are rows in the same order: 1 belongs to
    // y, 2 to z and 3 to x, so the rows are those axes.
    decomposeCovariance(values, rows, Matrix3f{{3, 0, 0, 0, 1, 0, 0, 0, 2}});
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_EQ(values[2], 3.0f);
    expectMatrixNear(rows, Matrix3f{{0, 1, 0, 0, 0, 1, 1, 0, 0}}, 0.0f);

    const Matrix3f identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    // The input is a copy, which keeps the constant as an independent reference for the comparison
    // below.
    Matrix3f a = identity, v;
    jacobiEigen3(values, v, a);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(std::memcmp(&v, &identity, sizeof v), 0);

    // A full covariance: A v = lambda v for every returned pair, ascending.
    const Matrix3f c = {{4, 1, 0.5f, 1, 3, 0.25f, 0.5f, 0.25f, 2}};
    decomposeCovariance(values, rows, c);
    EXPECT_LE(values[0], values[1]);
    EXPECT_LE(values[1], values[2]);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) {
            // Component i of the matrix times eigenvector k. An eigenvector's sign is arbitrary,
            // but it flips both sides of the comparison alike.
            float av = 0;
            for (int j = 0; j < 3; ++j) av += c.m[3 * i + j] * rows.m[3 * k + j];
            EXPECT_NEAR(av, values[k] * rows.m[3 * k + i], 1e-4f);
        }
}

TEST(Eigen, TinyOffDiagonalsRotateWithoutOverflow) {
    // theta = (a_pp - a_qq) / (2 a_pq) is about 5e29 here: its square overflows.
    for (const float tiny : {1e-30f, -1e-30f, 1e-20f, 1e-44f}) {
        SCOPED_TRACE(tiny);
        Matrix3f a = {{1, tiny, 0, tiny, 2, tiny, 0, tiny, 3}}, v;
        float values[3];
        jacobiEigen3(values, v, a);
        EXPECT_FLOAT_EQ(values[0], 1.0f);
        EXPECT_FLOAT_EQ(values[1], 2.0f);
        EXPECT_FLOAT_EQ(values[2], 3.0f);
        const Matrix3f identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
        expectMatrixNear(v, identity, 1e-6f);
    }
}

TEST(Matrix, ProductPutsTheThirdArgumentOnTheLeft) {
    const Matrix3f a = {{1, 2, 0, 0, 1, 0, 0, 0, 1}};
    const Matrix3f b = {{0, 1, 0, 1, 0, 0, 0, 0, 1}};
    Matrix3f p;
    // The order matters for these inputs: A x B would begin with the row (2, 1, 0), so swapped
    // arguments cannot pass.
    multiplyMatrix3(p, a, b);  // B x A: swaps A's rows
    expectMatrixNear(p, Matrix3f{{0, 1, 0, 1, 2, 0, 0, 0, 1}}, 0.0f);
}

TEST(SurfelSize, PointSpacingAndLogScaledSizes) {
    // The spacing shrinks as the byte grows, but not by a constant factor: byte 1 gives half the
    // spacing of byte 0, byte 255 about 1/1018 of it.
    EXPECT_FLOAT_EQ(decodePointSpacing(0, 1), 126.99209f);
    EXPECT_FLOAT_EQ(decodePointSpacing(1, 1), 63.496044f);
    EXPECT_FLOAT_EQ(decodePointSpacing(255, 1), 0.12474665f);
    const float s0 = decodePointSpacing(40, 0.5f);
    // Limits of the three size components as multiples of the spacing s0; sizes outside them are
    // clamped to the bytes 1 and 255.
    const float low[3] = {0.01f, 0.2f, 0.8f}, high[3] = {5.0f, 7.5f, 11.25f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(encodeSurfelSize(low[k] * s0, k, s0), 1);  // at lo: 1, not 0
        EXPECT_EQ(encodeSurfelSize(low[k] * s0 * 0.5f, k, s0), 1);
        EXPECT_EQ(encodeSurfelSize(high[k] * s0, k, s0), 255);
        EXPECT_EQ(encodeSurfelSize(high[k] * s0 * 3, k, s0), 255);
        EXPECT_NEAR(decodeSurfelSize(255, k, s0), high[k] * s0, 1e-4f * high[k] * s0);
        // Round trip within one step of the logarithmic scale.
        const float step = std::log(high[k] / low[k]) / 255;
        for (int byte : {2, 50, 128, 254}) {
            const float size = decodeSurfelSize(static_cast<uint8_t>(byte), k, s0);
            // Half a step up puts the size in the middle of the byte's interval. Exactly on the
            // boundary, rounding in the logarithm could drop it to the byte below.
            const uint8_t again = encodeSurfelSize(size * std::exp(step * 0.5f), k, s0);
            EXPECT_EQ(again, byte) << k << " " << byte;
        }
    }
}

// Compares decoded vectors and not the bytes, since at the pole (0, 0, 1) the azimuth has no
// defined value. The slanted inputs have unit length: 0.2304 + 0.36 + 0.4096 = 1.
TEST(SurfaceNormal, AngleBytesRoundTripWithinAStep) {
    const float normals[][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.48f, 0.6f, 0.64f}, {-0.6f, -0.48f, -0.64f}};
    for (const auto& n : normals) {
        int8_t azimuth, elevation;
        angleBytesFromNormal(azimuth, elevation, n);
        float back[3];
        normalFromAngleBytes(back, azimuth, elevation);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], n[i], 0.04f);
    }
}

TEST(FrameCode, DegreesOfKnownFrames) {
    const double a0[3] = {1, 0, 0}, a1[3] = {0, 1, 0}, a2[3] = {0, 0, 1};
    const FrameCode up = encodeFrameDegrees(a0, a1, a2);
    EXPECT_EQ(up.azimuth, 45);
    EXPECT_EQ(up.roll, -67);

    // A normal pointing along +y: polar 90, az 90, roll from (0,0,1).
    const double b0[3] = {1, 0, 0}, b1[3] = {0, 0, 1}, b2[3] = {0, 1, 0};
    const FrameCode side = encodeFrameDegrees(b0, b1, b2);
    // An azimuth step is two degrees, so 90 degrees gives 45.
    EXPECT_EQ(side.azimuth, 45);
    EXPECT_EQ(side.roll, 0);
    EXPECT_EQ(side.tilt, 0);
}

TEST(FrameCode, CosinesJustPastOneAreClampedAndNoNumberCodesAsZero) {
    // Unit vectors as rounding leaves them: dot products of 1 + 2^-52.
    const double over = 1.0000000000000002;
    const double a0[3] = {0, -1, 0}, a1[3] = {over, 0, 0}, a2[3] = {0, 0, over};
    // The cosine here is slightly above 1, and acos would return NaN without the clamp.
    EXPECT_EQ(signedAngleDegrees(a1, a1, a2), 0.0);
    const FrameCode code = encodeFrameDegrees(a0, a1, a2);
    EXPECT_EQ(code.azimuth, 45);  // acos(0) = 90 degrees
    EXPECT_EQ(code.tilt, 45);     // heading (0, 1, 0) to the normal: 90 degrees
    EXPECT_EQ(code.roll, 45);     // near vertical: (0 + 180) / 4

    // Converting a NaN to an integer is undefined in C++, so the encoder has to replace it by zero
    // before the cast.
    const double nan = std::nan("");
    const double b2[3] = {nan, nan, nan};
    const FrameCode none = encodeFrameDegrees(a0, a1, b2);
    EXPECT_EQ(none.azimuth, 0);
    EXPECT_EQ(none.tilt, 0);
}

TEST(AxisRotation, RotatesAboutZAndKeepsTheLastRow) {
    // The axis has length 2 on purpose: the result is right only if the function normalises it.
    const double x[4] = {1, 0, 0, 0}, axis[3] = {0, 0, 2};
    double out[4];
    rotateAboutAxisDegrees(out, x, 30, axis);
    EXPECT_NEAR(out[0], std::cos(30 * M_PI / 180), 1e-12);
    EXPECT_NEAR(out[1], std::sin(30 * M_PI / 180), 1e-12);
    EXPECT_NEAR(out[2], 0, 1e-12);
    const double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}};
    double r[4][4];
    axisRotationMatrix4(r, m, 90, axis);
    // Rows turn as vectors: (1, 0, 0) goes to (0, 1, 0) and (0, 1, 0) to (-1, 0, 0). The last row,
    // the translation, must come through untouched, hence the exact comparisons.
    EXPECT_NEAR(r[0][1], 1, 1e-12);
    EXPECT_NEAR(r[1][0], -1, 1e-12);
    EXPECT_EQ(r[3][0], 5);
    EXPECT_EQ(r[3][2], 7);
    const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, n[3] = {0, 0, -1};
    // From x to y is +90 degrees about +z; with the normal along -z the same turn counts as -90.
    EXPECT_NEAR(signedAngleDegrees(a, b, n), -90, 1e-12);
}

}  // namespace
}  // namespace kxr
