/*
 * Writes small mission, calibration and image list files into a temporary folder, reads them back
 * through ImageList and compares the parsed cameras, images and log lines. Wherever images are
 * expected, readMission runs before readImageList, because an image takes its folder and
 * calibration from the camera it names. TwoCameraMission and listText form the shared pair of
 * mission and list. The folder and memory limit rules are checked directly, from tables of inputs
 * and results.
 */
#include "engine/render/image_list.h"

#include <gtest/gtest.h>

#include "engine/render/image_list_testutil.h"
#include "engine/base/engine_state.h"
#include "engine/render/image_state.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::calibrationText;
using testutil::writeUpfFile;
using testutil::writeUtf16File;

const std::string kCalHeader = "[Fotrane calibration]";

// A mission with two cameras whose second calibration file is missing; camera 0
// has its images in the folder "imgs/" beside the mission, camera 1 two folders.
struct TwoCameraMission {
    plat::test::TempDir dir;
    std::wstring mission;

    // The header is the only part a caller can vary, so a mission rejected with this body is
    // rejected for its first line alone.
    explicit TwoCameraMission(const std::string& header = "[Fotrane mission v2]") {
        writeUpfFile(dir.file("cam0.cal"), kCalHeader,
                     calibrationText("TOP", 640, 480, 800, "LensModel=ZeroRadius\r\nLensR0=12.5\r\nLensA3=-1e-5\r\n"));
        // With DirectoryCount1=2, folders 0 and 1 are valid for camera 1 and folder 2 is the first
        // out of range, which the entry baddir.jpg in listText relies on.
        writeUpfFile(dir.file("mission.txt"), header,
                     "CameraCount=2\r\nCalFile0=" + dir.file("cam0.cal") +
                         "\r\nDirectoryCount0=1\r\nDirectory0_0=./imgs/\r\n" + "CalFile1=" + dir.file("missing.cal") +
                         "\r\nDirectoryCount1=2\r\nDirectory1_0=/abs/a/\r\nDirectory1_1=/abs/b/\r\n");
        mission = dir.wideFile("mission.txt");
    }
};

TEST(ImageListMission, TwoCamerasOneCalibrationMissing) {
    TwoCameraMission m;
    // The capture has to start before readMission, since the lines checked at the end are logged
    // during that call.
    plat::LogCapture log;
    ImageList list;
    // The result is true although missing.cal does not exist: an unreadable calibration costs that
    // camera its values, not the whole mission.
    ASSERT_TRUE(list.readMission(m.mission.c_str()));
    ASSERT_EQ(list.cameras.size(), 2u);
    const ImageListCamera& c0 = list.cameras[0];
    EXPECT_EQ(c0.width, 640);
    EXPECT_EQ(c0.height, 480);
    EXPECT_FLOAT_EQ(c0.principal[2], 800.0f);
    // These values come from the fixed lines of calibrationText: LeverArm=1 2 3 puts 3 at index 2,
    // AntennaToCameraOffset=0.1 0.2 0.3 puts 0.1 at index 0.
    EXPECT_DOUBLE_EQ(c0.leverArm[2], 3.0);
    EXPECT_DOUBLE_EQ(c0.antennaOffset[0], 0.1);
    EXPECT_EQ(c0.mount, L"TOP");
    EXPECT_EQ(c0.description, L"Camera TOP");
    // With the ZeroRadius model, lens[1] holds LensR0 and lens[2] holds LensA3.
    EXPECT_DOUBLE_EQ(c0.lens[1], 12.5);
    EXPECT_DOUBLE_EQ(c0.lens[2], -1e-5);
    ASSERT_EQ(c0.folders.size(), 1u);
    EXPECT_EQ(c0.folders[0], m.dir.widePath() + L"/imgs/");
    // The camera without calibration is all zero, but keeps its folders.
    const ImageListCamera& c1 = list.cameras[1];
    EXPECT_EQ(c1.width, 0);
    EXPECT_EQ(c1.principal[2], 0.0f);
    EXPECT_EQ(c1.mount, L"");
    EXPECT_EQ(c1.folders, (std::vector<std::wstring>{L"/abs/a/", L"/abs/b/"}));
    // Every camera starts disabled.
    EXPECT_EQ(c0.enabled, 0);
    EXPECT_EQ(c1.enabled, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("Unable to load camera file " + m.dir.file("missing.cal") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Added camera " + m.dir.file("cam0.cal") + " with orientation TOP\n"), std::string::npos);
    // The mount is empty here, so the message ends with the blank after "orientation".
    EXPECT_NE(text.find("Added camera " + m.dir.file("missing.cal") + " with orientation \n"), std::string::npos);
}

TEST(ImageListMission, HeadersAndCameraCounts) {
    {
        TwoCameraMission v5("[Fotrane mission v5]");
        ImageList list;
        EXPECT_TRUE(list.readMission(v5.mission.c_str()));
        EXPECT_EQ(list.cameras.size(), 2u);
    }
    {
        TwoCameraMission other("[Something else]");
        ImageList list;
        EXPECT_FALSE(list.readMission(other.mission.c_str()));
    }
    plat::test::TempDir dir;
    const struct {
        const char* body;
        bool ok;
    } cases[] = {{"CameraCount=0\r\n", true},
                 {"Nothing=1\r\n", true},
                 {"CameraCount=-3\r\n", true},
                 {"CameraCount=99999999\r\n", false}};
    // A count of 0, an absent count and a negative one all give a valid mission without cameras.
    // 99999999 makes the read fail, and the list must be left empty then too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        writeUpfFile(dir.file("m.txt"), "[Fotrane mission v2]", c.body);
        ImageList list;
        EXPECT_EQ(list.readMission(dir.wideFile("m.txt").c_str()), c.ok);
        EXPECT_TRUE(list.cameras.empty());
    }
}

TEST(ImageListMission, LensModelsAndValues) {
    plat::test::TempDir dir;
    const struct {
        const char* lens;
        // Expected in lens[1], lens[2] and lens[4], in this order.
        double r0OrA7, a3, p1;
    } cases[] = {
        // Function: A7 replaces R0.
        {"LensModel=Function\r\nLensR0=5\r\nLensA7=2.5e-9\r\nLensA3=-0.5\r\nLensP1=  +0.25\r\n", 2.5e-9, -0.5, 0.25},
        {"LensModel=ZeroRadius\r\nLensR0=5\r\nLensA7=2.5e-9\r\nLensA3=\t-1\r\nLensP1=x1\r\n", 5, -1, 0},
        // Any other model, a missing one too, clears the lens.
        {"LensModel=Other\r\nLensR0=5\r\nLensA3=1\r\nLensP1=1\r\n", 0, 0, 0},
        {"LensR0=5\r\nLensA3=1\r\n", 0, 0, 0},
    };
    // The odd spellings check the number parsing: blanks, a tab or a plus sign before the digits
    // are accepted, while "x1" reads as 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lens);
        writeUpfFile(dir.file("c.cal"), kCalHeader, calibrationText("SIDE", 10, 10, 5, c.lens));
        writeUpfFile(dir.file("m.txt"), "[Fotrane mission v2]",
                     "CameraCount=1\r\nCalFile0=" + dir.file("c.cal") + "\r\n");
        ImageList list;
        // This mission has no DirectoryCount line, and the read must still succeed with its one
        // camera.
        ASSERT_TRUE(list.readMission(dir.wideFile("m.txt").c_str()));
        ASSERT_EQ(list.cameras.size(), 1u);
        EXPECT_DOUBLE_EQ(list.cameras[0].lens[1], c.r0OrA7);
        EXPECT_DOUBLE_EQ(list.cameras[0].lens[2], c.a3);
        EXPECT_DOUBLE_EQ(list.cameras[0].lens[4], c.p1);
        EXPECT_DOUBLE_EQ(list.cameras[0].lens[0], 0.0);
    }
}

TEST(ImageListMission, FoldersResolveAgainstTheMissionFolder) {
    const std::wstring mission = L"C:\\jobs\\m1\\mission.txt";
    const struct {
        const wchar_t* value;
        const wchar_t* resolved;
    } cases[] = {
        {L".\\imgs\\", L"C:\\jobs\\m1\\imgs\\"},
        {L"..\\imgs\\", L"C:\\jobs\\imgs\\"},
        {L"..\\..\\x\\", L"C:\\x\\"},
        {L"D:\\photos\\", L"D:\\photos\\"},
        {L"/abs/", L"/abs/"},
        {L".hidden\\", L"C:\\jobs\\m1\\.hidden\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveImageFolder(mission, c.value), c.resolved) << c.value;
}

// The UTF-16 image list of the mission above.
std::wstring listText() {
    // An entry without Number gets the previous number plus one, whether or not that entry was
    // kept. After 40 the three out-of-range entries use 41, 42 and 43, so last.jpg gets 44.
    return L"[Fotrane image list]\n"
           L"Image=first.jpg\nTime=12.5\nNumber=10\nDirectory=0\nXyz=1 2 3\nHrp=10 20 "
           L"30\nCamera=0\nColor=C1;2;3;25;5;6\n"
           L"Xyz=9 9 9\n"                             // only the first match counts
           L"Image=nohrp.jpg\nXyz=1 1 1\nCamera=0\n"  // dropped, but its number (11) is used
           L"Image=noext\nXyz=4 5 6\nHrp=0 0 0\n"     // number 12, camera 0, folder 0
           L"Image=pic.TIF\nNumber=40\nDirectory=1\nCamera=1\nXyz=7 8 9\nHrp=1 2 3\n"
           L"Image=badcam.jpg\nCamera=2\nXyz=1 1 1\nHrp=1 1 1\n"
           L"Image=baddir.jpg\nCamera=1\nDirectory=2\nXyz=1 1 1\nHrp=1 1 1\n"
           L"Image=negcam.jpg\nCamera=-1\nXyz=1 1 1\nHrp=1 1 1\n"
           L"Image=last.jpg\nXyz=0 0 0\nHrp=0 0 0\n";
}

TEST(ImageListFile, Utf16ListWithNumbersFoldersAndExtensions) {
    TwoCameraMission m;
    // Set before the list is read, because readImageList derives the image limit from this budget.
    kxr::engine().imageMemoryGb = 1.0;
    ImageList list;
    ASSERT_TRUE(list.readMission(m.mission.c_str()));
    writeUtf16File(m.dir.file("list.txt"), listText());
    plat::LogCapture log;
    ASSERT_TRUE(list.readImageList(m.dir.wideFile("list.txt").c_str()));
    // Four of the eight entries remain: nohrp.jpg has no Hrp line, and three others name a camera
    // or folder out of range.
    ASSERT_EQ(list.images.size(), 4u);
    const ImageListImage& a = list.images[0];
    EXPECT_EQ(a.path, m.dir.widePath() + L"/imgs/first.jpg");
    EXPECT_EQ(a.number, 10);
    EXPECT_DOUBLE_EQ(a.time, 12.5);
    // The brightness is the fourth field of Color=C1;2;3;25;5;6.
    EXPECT_EQ(a.brightness, 25);
    EXPECT_DOUBLE_EQ(a.xyz[0], 1.0);
    EXPECT_DOUBLE_EQ(a.hrp[2], 30.0);
    // The image carries its own camera record, filled from the calibration of camera 0 plus the
    // Time of the entry itself.
    EXPECT_EQ(a.camera.width, 640);
    EXPECT_EQ(a.mount, L"TOP");
    EXPECT_FLOAT_EQ(a.camera.time, 12.5f);
    EXPECT_FLOAT_EQ(a.camera.lensR0, 12.5f);
    const ImageListImage& b = list.images[1];
    // A name without an extension gets ".jpg"; pic.TIF below keeps its own.
    EXPECT_EQ(b.path, m.dir.widePath() + L"/imgs/noext.jpg");
    EXPECT_EQ(b.number, 12);
    // The position counts kept images only: this is the third entry of the file but the second in
    // the list.
    EXPECT_EQ(b.listPosition, 1u);
    const ImageListImage& c = list.images[2];
    EXPECT_EQ(c.path, L"/abs/b/pic.TIF");
    EXPECT_EQ(c.number, 40);
    EXPECT_EQ(c.cameraNumber, 1);
    EXPECT_EQ(c.camera.camera, 1);
    // Rejected entries still use up their numbers.
    EXPECT_EQ(list.images[3].number, 44);
    EXPECT_EQ(list.enabled, 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("Image badcam.jpg: camera 2 out of range, image skipped\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Image baddir.jpg: folder 2 out of range, image skipped\n"), std::string::npos);
    EXPECT_NE(text.find("Image negcam.jpg: camera -1 out of range, image skipped\n"), std::string::npos);
    EXPECT_NE(text.find("Loaded 4 camera matrices\n"), std::string::npos);
    // 1 GB for photos of 640 x 480 x 3 bytes: 1085, at most 500.
    EXPECT_NE(text.find("Setting imageLimit_n to 500\n"), std::string::npos);
    EXPECT_EQ(list.imageLimit, 500);
}

TEST(ImageListFile, AMissingListIsAnErrorAndTheListStaysEmpty) {
    plat::test::TempDir dir;
    plat::LogCapture log;
    ImageList list;
    EXPECT_FALSE(list.readImageList(dir.wideFile("none.txt").c_str()));
    EXPECT_TRUE(list.images.empty());
    EXPECT_NE(log.text().find("Error in file op when reading file " + dir.file("none.txt") + "\n"), std::string::npos);
}

TEST(ImageListFile, ImageLimitNeverDividesByAZeroSize) {
    const struct {
        double gb;
        int w, h, limit;
    } cases[] = {{1.0, 0, 480, 0}, {1.0, 640, 0, 0}, {0.0, 640, 480, 0}, {0.01, 1000, 1000, 3}, {100, 10, 10, 500}};
    // For 0.01 GB and 1000 x 1000 pixels, 10,000,000 bytes hold 3.33 photos of 3,000,000 bytes,
    // cut to 3. For 100 GB and 300-byte photos the quotient is far above the cap of 500. A zero
    // width or height must give 0.
    for (const auto& c : cases) EXPECT_EQ(imageLimitFor(c.gb, c.w, c.h), c.limit) << c.gb << " " << c.w << " " << c.h;
}

TEST(ImageListFile, DestroyKeepsTheImageNumbers) {
    TwoCameraMission m;
    ImageList list;
    ASSERT_TRUE(list.readMission(m.mission.c_str()));
    writeUtf16File(m.dir.file("list.txt"), listText());
    ASSERT_TRUE(list.readImageList(m.dir.wideFile("list.txt").c_str()));
    list.destroy();
    // The table is separate from the list's own vectors, which destroy empties. It holds the
    // numbers of the four kept images, without those used up by rejected entries.
    EXPECT_EQ(imageNumberTable(), (std::vector<uint64_t>{10, 12, 40, 44}));
    EXPECT_TRUE(list.images.empty());
    EXPECT_TRUE(list.cameras.empty());
}

}  // namespace
}  // namespace kxr
