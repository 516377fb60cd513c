/*
 * Checks the attitude rotations, then the camera record that setCamera and applyCorrections
 * compose for each mount, and last the adjusting, replacing and saving of a camera in a loaded
 * list. The composition tests fill one image by hand; the workflow tests write a calibration, a
 * mission and an image list to a temporary directory and read them back, mission first. Expected
 * matrices are built with cameraRotation itself, so the composition tests mean something only
 * while the rotation tests at the top pass.
 */
#include "engine/render/camera_geometry.h"

#include <gtest/gtest.h>

#include "engine/render/image_list.h"
#include "engine/render/image_list_testutil.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// The number in a failure message is the storage index: 5 is column 1, row 2.
void expectNear(const Mat3& a, const Mat3& b) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.m[k], b.m[k], 1e-12) << k;
}

TEST(CameraRotation, ElementaryRotationsAreRightHanded) {
    // A quarter turn about z takes x to y; about y, z to x; about x, y to z.
    const Mat3 z = cameraRotation(90, 0, 0, 0), y = cameraRotation(0, 90, 0, 0), x = cameraRotation(0, 0, 90, 0);
    EXPECT_NEAR(z.at(1, 0), 1.0, 1e-7);
    EXPECT_NEAR(y.at(0, 2), 1.0, 1e-7);
    EXPECT_NEAR(x.at(2, 1), 1.0, 1e-7);
}

TEST(CameraRotation, OrdersMultiplyInTheirTableOrder) {
    const double h = 10, r = 20, p = 30;
    // With the other two angles zero their rotations are exactly the identity, so order 0 yields
    // each factor alone. Three different angles keep the six products distinct, and a swapped
    // order shows up.
    const Mat3 Z = cameraRotation(h, 0, 0, 0), Y = cameraRotation(0, r, 0, 0), X = cameraRotation(0, 0, p, 0);
    const Mat3 expected[6] = {Z * Y * X, Z * X * Y, Y * X * Z, X * Y * Z, Y * Z * X, X * Z * Y};
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE(order);
        expectNear(cameraRotation(h, r, p, order), expected[order]);
    }
    // Values on both sides of the range 0 to 5 must reach the default branch.
    for (const int order : {6, -1, 100}) expectNear(cameraRotation(h, r, p, order), Mat3::identity());
}

// An image with heading, roll and pitch (10, 20, 30) of a 640 x 480 camera.
ImageListImage testImage(const std::wstring& mount) {
    ImageListImage im;
    im.hrp[0] = 10, im.hrp[1] = 20, im.hrp[2] = 30;
    im.camera.width = 640;
    im.camera.height = 480;
    im.mount = mount;
    // No list reader runs here, so the attitude is set by hand from the same angles, in order 2
    // (Ry Rx Rz).
    im.attitude = cameraRotation(10, 20, 30, 2);
    im.time = 7.25;
    im.cameraNumber = 3;
    return im;
}

const double kPosition[3] = {100, 200, 300};
// The first two are offsets from the image centre (320, 240), y counted upwards against the pixel
// rows, and the third is the focal distance. Unmirrored this gives 320 + 4 = 324, 240 - 5 = 235
// and 800.
const float kPrincipal[3] = {4, 5, 800};
// Heading, roll and pitch of the mounting correction; the values differ so that an exchanged or
// wrongly signed angle changes the matrix.
const float kCorrections[3] = {1, 2, 3};

void expectColumns(const ImageCamera& c, const Mat3& C) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(c.matrix[k], float(C.m[k]), 1e-6) << k;
}

TEST(CameraComposition, TopAndBottomMounts) {
    // Roll and pitch are negated in both factors while heading keeps its sign, and the correction
    // stands to the left of the attitude.
    const Mat3 M = cameraRotation(1, -2, -3, 2);
    const Mat3 C = M * cameraRotation(10, -20, -30, 2);
    for (const wchar_t* mount : {L"TOP", L"BOTTOM"}) {
        SCOPED_TRACE(testing::Message() << (mount[0] == L'T' ? "TOP" : "BOTTOM"));
        ImageListImage im = testImage(mount);
        im.setCamera(kPosition, kPrincipal, kCorrections, nullptr);
        expectColumns(im.camera, C);
        const bool top = mount[0] == L'T';
        // TOP negates the whole principal point, BOTTOM only its z.
        EXPECT_FLOAT_EQ(im.camera.principalX, 320.0f + (top ? -4.0f : 4.0f));
        // TOP gives 240 + 5 = 245 and BOTTOM 240 - 5 = 235; the matching x values are 316 and 324.
        EXPECT_FLOAT_EQ(im.camera.principalY, 240.0f - (top ? -5.0f : 5.0f));
        EXPECT_FLOAT_EQ(im.camera.principalZ, -800.0f);
        // The field keeps the sign of principal z: 320 / -800 = -0.4 here and -0.3 for y.
        EXPECT_FLOAT_EQ(im.camera.fieldX, 320.0f / -800.0f);
        EXPECT_FLOAT_EQ(im.camera.fieldY, 240.0f / -800.0f);
        EXPECT_DOUBLE_EQ(im.camera.position[2], 300.0);
        EXPECT_FLOAT_EQ(im.camera.time, 7.25f);
        EXPECT_EQ(im.camera.camera, 3);
        EXPECT_FLOAT_EQ(im.camera.halfWidth, 320.0f);
    }
}

TEST(CameraComposition, SideMountStoresRows) {
    ImageListImage im = testImage(L"LEFT SIDE");
    im.setCamera(kPosition, kPrincipal, kCorrections, nullptr);
    // This mount negates heading instead, uses order 1 (Rz Rx Ry) and puts the correction to the
    // right of the attitude, before the quarter turn.
    const Mat3 M = cameraRotation(-1, 2, 3, 1);
    const Mat3 C = cameraRotation(-10, 20, 30, 1) * M * sideMatrix();
    // Index row * 3 + col is compared with element (row, col), so the record holds the transpose
    // of the layout that expectColumns checks.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(im.camera.matrix[row * 3 + col], float(C.at(row, col)), 1e-6);
    EXPECT_FLOAT_EQ(im.camera.principalX, 316.0f);
    EXPECT_FLOAT_EQ(im.camera.principalZ, -800.0f);
}

TEST(CameraComposition, OtherMountsUseTheAttitudeAlone) {
    ImageListImage im = testImage(L"FRONT");
    // Entry 1 lands in lensR0 and entries 2 to 5 in A3, A5, P1 and P2, in that order.
    const LensCorrection lens{{0, 12.5, 1e-3, 2e-3, 3e-3, 4e-3}};
    im.setCamera(kPosition, kPrincipal, kCorrections, &lens);
    // The corrections (1, 2, 3) are passed in as well but must leave no trace in the matrix.
    expectColumns(im.camera, cameraRotation(10, 20, 30, 2));
    EXPECT_FLOAT_EQ(im.camera.principalX, 324.0f);
    EXPECT_FLOAT_EQ(im.camera.principalY, 235.0f);
    EXPECT_FLOAT_EQ(im.camera.principalZ, 800.0f);
    EXPECT_FLOAT_EQ(im.camera.lensR0, 12.5f);
    EXPECT_FLOAT_EQ(im.camera.lensA3, 1e-3f);
    EXPECT_FLOAT_EQ(im.camera.lensA5, 2e-3f);
    EXPECT_FLOAT_EQ(im.camera.lensP1, 3e-3f);
    EXPECT_FLOAT_EQ(im.camera.lensP2, 4e-3f);
    // Without a lens the coefficients stay.
    im.setCamera(kPosition, kPrincipal, kCorrections, nullptr);
    EXPECT_FLOAT_EQ(im.camera.lensR0, 12.5f);
}

TEST(CameraComposition, NoFocalDistanceGivesNoFieldInsteadOfADivision) {
    ImageListImage im = testImage(L"");
    // With principal z at 0 the quotient 320 / 0 would be infinite, so the field has to come out
    // as exactly 0.
    const float zero[3] = {};
    im.setCamera(kPosition, zero, kCorrections, nullptr);
    EXPECT_EQ(im.camera.fieldX, 0.0f);
    EXPECT_EQ(im.camera.fieldY, 0.0f);
}

TEST(CameraComposition, CorrectionsMoveAlongTheAttitude) {
    ImageListImage im = testImage(L"TOP");
    im.xyz[0] = 1, im.xyz[1] = 2, im.xyz[2] = 3;
    // applyCorrections starts from this base and adds the delta: 800 + 10 = 810, which TOP then
    // negates.
    std::copy(kPrincipal, kPrincipal + 3, im.basePrincipal);
    const double delta[3] = {1, 0, 0};
    const float principalDelta[3] = {0, 0, 10};
    const float attitudeDelta[3] = {0, 0, 0};
    im.applyCorrections(delta, principalDelta, attitudeDelta, nullptr);
    // The delta (1, 0, 0) is given in the camera's axes; turned by the attitude it becomes column
    // 0 of that matrix, which is added to xyz.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(im.camera.position[i], im.xyz[i] + im.attitude.at(i, 0), 1e-12);
    EXPECT_FLOAT_EQ(im.camera.principalZ, -810.0f);
    EXPECT_EQ(im.cameraChanged, 1);
}

TEST(ImageCameraRecord, EmptyCameraHasUnitFocalDistance) {
    const ImageCamera c = emptyImageCamera();
    EXPECT_EQ(c.principalZ, 1.0f);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.pixels, 0u);
}

// A list with one camera (FRONT, two images) whose calibration file exists.
struct CameraWorkflow {
    // Declared before the list, so the directory outlives it on destruction.
    plat::test::TempDir dir;
    ImageList list;

    explicit CameraWorkflow(const std::string& lens = "") {
        // The extra Custom key lets the save test see that a key outside the camera's own values
        // survives a rewrite.
        testutil::writeUpfFile(dir.file("c.cal"), "[Fotrane calibration]",
                               testutil::calibrationText("FRONT", 100, 50, 60, lens) + "Custom=kept\r\n");
        testutil::writeUpfFile(
            dir.file("m.txt"), "[Fotrane mission v2]",
            "CameraCount=1\r\nCalFile0=" + dir.file("c.cal") + "\r\nDirectoryCount0=1\r\nDirectory0_0=/p/\r\n");
        testutil::writeUtf16File(dir.file("l.txt"),
                                 L"title\nImage=a\nXyz=1 2 3\nHrp=0 0 0\nImage=b\nXyz=4 5 6\nHrp=90 0 0\n");
        list.readMission(dir.wideFile("m.txt").c_str());
        list.readImageList(dir.wideFile("l.txt").c_str());
    }
    std::string calibration() const { return plat::test::readBytes(dir.file("c.cal")); }
};

TEST(CameraWorkflowTest, AdjustingADisabledCameraOnlyStoresTheDeltas) {
    CameraWorkflow w;
    ASSERT_EQ(w.list.images.size(), 2u);
    const double position[3] = {1, 1, 1};
    const float principal[3] = {0, 0, 5};
    const float attitude[3] = {1, 0, 0};
    // A copy rather than a reference, so it still holds the state from before the call.
    const ImageCamera before = w.list.images[0].camera;
    EXPECT_TRUE(adjustCamera(w.list, 0, position, principal, attitude));
    EXPECT_DOUBLE_EQ(w.list.cameras[0].positionDelta[0], 1.0);
    EXPECT_DOUBLE_EQ(w.list.images[0].camera.position[0], before.position[0]);
    EXPECT_EQ(w.list.images[0].cameraChanged, 0);
    w.list.cameras[0].enabled = 1;
    // The same deltas go in a second time. Position x becomes 1 + 1 = 2 and principal z 60 + 5 =
    // 65, not 3 and 70, so a call replaces the stored deltas and does not add to them.
    EXPECT_TRUE(adjustCamera(w.list, 0, position, principal, attitude));
    EXPECT_DOUBLE_EQ(w.list.images[0].camera.position[0], 2.0);
    EXPECT_FLOAT_EQ(w.list.images[0].camera.principalZ, 65.0f);
    EXPECT_EQ(w.list.images[1].cameraChanged, 1);
    // The mission has one camera, so index 1 is out of range.
    EXPECT_FALSE(adjustCamera(w.list, 1, position, principal, attitude));
}

TEST(CameraWorkflowTest, SetReplacesTheCameraAndRecomposesItsImages) {
    CameraWorkflow w;
    // A leftover delta that the replacement has to clear.
    w.list.cameras[0].positionDelta[0] = 9;
    const float principal[3] = {1, 2, 70};
    const float corrections[3] = {0.5f, 0, 0};
    const LensCorrection lens{{0, 0.5, 1, 2, 3, 4}};
    EXPECT_TRUE(applyCameraCorrections(w.list, 0, nullptr, principal, nullptr, corrections, nullptr, &lens));
    const ImageListCamera& c = w.list.cameras[0];
    EXPECT_EQ(c.positionDelta[0], 0.0);
    EXPECT_FLOAT_EQ(c.principal[2], 70.0f);
    EXPECT_DOUBLE_EQ(c.lens[1], 0.5);
    // The second image is checked to show that the change reaches beyond the first one. Its base
    // and its composed principal z are both 70, so no old delta is mixed in.
    EXPECT_FLOAT_EQ(w.list.images[1].basePrincipal[2], 70.0f);
    EXPECT_FLOAT_EQ(w.list.images[1].camera.principalZ, 70.0f);
    EXPECT_FLOAT_EQ(w.list.images[1].camera.lensR0, 0.5f);
    EXPECT_FALSE(applyCameraCorrections(w.list, 5, nullptr, principal, nullptr, corrections, nullptr, &lens));
}

TEST(CameraWorkflowTest, SaveFoldsTheDeltasAndRewritesTheCalibration) {
    CameraWorkflow w;
    ImageListCamera& c = w.list.cameras[0];
    c.attitudeDelta[0] = 1.5f;
    c.principalDelta[2] = 4;
    c.positionDelta[1] = 2;
    ASSERT_TRUE(writeCalibration(w.list, 0));
    EXPECT_FLOAT_EQ(c.attitudeCorrections[0], 1.5f);
    // The calibration file gave 60 and the delta was 4.
    EXPECT_FLOAT_EQ(c.principal[2], 64.0f);
    EXPECT_EQ(c.attitudeDelta[0], 0.0f);
    EXPECT_EQ(c.principalDelta[2], 0.0f);
    EXPECT_DOUBLE_EQ(c.positionDelta[1], 2.0);  // the position delta stays
    EXPECT_FLOAT_EQ(w.list.images[0].camera.principalZ, 64.0f);
    const std::string first = w.calibration();
    EXPECT_NE(first.find("AttitudeCorrections(HRP)= 1.500000 0.000000 0.000000\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("PrincipalPoint(XoYoZo)= 0.000000 0.000000 64.000000\r\n"), std::string::npos);
    EXPECT_NE(first.find("Custom=kept\r\n"), std::string::npos);
    // Without a lens no lens key is written.
    EXPECT_EQ(first.find("LensModel"), std::string::npos);
    // Saving again must leave the file identical byte for byte. Were the principal delta not
    // cleared by the first save, it would be folded in twice and give 68.
    ASSERT_TRUE(writeCalibration(w.list, 0));
    EXPECT_EQ(w.calibration(), first);
}

TEST(CameraWorkflowTest, SaveWritesTheLensKeysOfItsModel) {
    // The size of lens entry 1 picks the model. 1e-9 is not exactly zero but still selects the
    // function model, and six decimals print it as 0.000000.
    const struct {
        double r0;
        const char* model;
        const char* key;
    } cases[] = {{12.5, "LensModel=ZeroRadius\r\n", "LensR0=12.500000\r\n"},
                 {1e-9, "LensModel=Function\r\n", "LensA7=0.000000\r\n"}};
    for (const auto& k : cases) {
        // A new fixture for each case, because saving rewrites the calibration file.
        CameraWorkflow w;
        w.list.cameras[0].lens = LensCorrection{{0, k.r0, 1e-5, 2e-7, 0, 0}};
        ASSERT_TRUE(writeCalibration(w.list, 0));
        const std::string text = w.calibration();
        EXPECT_NE(text.find(k.model), std::string::npos) << text;
        EXPECT_NE(text.find(k.key), std::string::npos) << text;
        EXPECT_NE(text.find("LensA3=1.000000e-05\r\n"), std::string::npos) << text;
    }
}

TEST(CameraWorkflowTest, SaveWithoutItsFileFailsButFoldsTheDeltas) {
    CameraWorkflow w;
    // Removed after the list was read, so the failure comes from the save alone.
    std::remove(w.dir.file("c.cal").c_str());
    w.list.cameras[0].principalDelta[0] = 2;
    EXPECT_FALSE(writeCalibration(w.list, 0));
    // Folding does not depend on the file: 0 + 2 = 2 even though the save reports failure.
    EXPECT_FLOAT_EQ(w.list.cameras[0].principal[0], 2.0f);
    EXPECT_FALSE(writeCalibration(w.list, 7));
}

}  // namespace
}  // namespace kxr
