// The image-list exports without render workers (the engine not started): the
// list is attached, edited and detached under the image-list mutex.
#include <gtest/gtest.h>

#include <cwchar>
#include <thread>

#include "engine/render/kxreng_images.h"
#include "engine/render/image_list.h"
#include "engine/render/image_list_testutil.h"
#include "engine/base/engine_state.h"
#include "engine/render/image_state.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// A mission of two cameras (the second described by ten characters) and a list
// of five images of camera 0.
struct Attached {
    // As a member it outlives the destructor's body, so the files exist for as long as the list is
    // attached.
    plat::test::TempDir dir;

    // Creates the mutex itself, since no engine starts here; without it the exports could not
    // reserve the list.
    Attached() {
        resetImageList();
        testutil::writeUpfFile(dir.file("c0.cal"), "[Fotrane calibration]",
                               testutil::calibrationText("TOP", 40, 20, 30));
        testutil::writeUpfFile(dir.file("c1.cal"), "[Fotrane calibration]",
                               "ImageSize=40 20\r\nPrincipalPoint(XoYoZo)=0 0 30\r\nDescription=0123456789\r\n");
        // Only camera 0 is given an image directory; camera 1 has just its calibration file.
        testutil::writeUpfFile(dir.file("m.txt"), "[Fotrane mission v2]",
                               "CameraCount=2\r\nCalFile0=" + dir.file("c0.cal") +
                                   "\r\nDirectoryCount0=1\r\nDirectory0_0=/p/\r\n" + "CalFile1=" + dir.file("c1.cal") +
                                   "\r\n");
        std::wstring list = L"title\n";
        // No image names a camera, and all five land on camera 0.
        for (int i = 0; i < 5; ++i) list += L"Image=i" + std::to_wstring(i) + L"\nXyz=0 0 0\nHrp=0 0 0\n";
        testutil::writeUtf16File(dir.file("l.txt"), list);
    }
    // The order matters: the detach still needs the mutex that closeImageList closes. A test that
    // has already detached is fine, as a second detach finds no list.
    ~Attached() {
        kxrDetachImageList();
        closeImageList();
    }
    // Gives 2 for these files, the number of cameras and not of the five images.
    int attach() { return kxrAttachImageList(dir.wideFile("m.txt").c_str(), dir.wideFile("l.txt").c_str()); }
    // Dereferences the shared pointer, so call it only while a list is attached.
    static ImageList& list() { return *imageListState().list.load(); }
};

TEST(ImageExports, AttachDetachAndEnable) {
    Attached a;
    EXPECT_FALSE(kxrIsImageListAttached());
    EXPECT_EQ(a.attach(), 2);
    ASSERT_TRUE(kxrIsImageListAttached());
    EXPECT_EQ(Attached::list().images.size(), 5u);
    EXPECT_EQ(Attached::list().enabled, 1);
    // Without workers the attach sets this itself, so the list is usable at once.
    EXPECT_EQ(Attached::list().camerasOnGpu, 1);
    kxrEnableImageList(false);
    EXPECT_EQ(Attached::list().enabled, 0);
    kxrEnableImageList(true);
    EXPECT_EQ(Attached::list().enabled, 1);
    kxrDetachImageList();
    EXPECT_FALSE(kxrIsImageListAttached());
    // The table of image numbers keeps its five entries after the detach.
    EXPECT_EQ(imageNumberTable().size(), 5u);
    // A second detach only takes and releases the mutex.
    plat::LogCapture log;
    kxrDetachImageList();
    EXPECT_EQ(log.text(), "");
    // Nothing is left to mark present.
    EXPECT_EQ(kxrReAttachImageList(), 0);
}

TEST(ImageExports, AnEmptyMissionPathAttachesAListWithoutCameras) {
    Attached a;
    plat::LogCapture log;
    // The result is the camera count, so 0 here goes with a list that is attached. The empty path
    // is too short to be read as a mission.
    EXPECT_EQ(kxrAttachImageList(L"", a.dir.wideFile("l.txt").c_str()), 0);
    EXPECT_TRUE(kxrIsImageListAttached());
    EXPECT_TRUE(Attached::list().cameras.empty());
    EXPECT_TRUE(Attached::list().images.empty());  // their cameras do not exist
    EXPECT_NE(log.text().find("Image i0: camera 0 out of range, image skipped"), std::string::npos);
}

TEST(ImageExports, AMissionThatDoesNotReadKeepsThePreviousList) {
    Attached a;
    ASSERT_EQ(a.attach(), 2);
    ImageList* before = imageListState().list.load();
    // This path is long enough to be read, and its failure returns before the mutex is taken or
    // the old list detached.
    EXPECT_EQ(kxrAttachImageList(a.dir.wideFile("none.txt").c_str(), a.dir.wideFile("l.txt").c_str()), 0);
    EXPECT_EQ(imageListState().list.load(), before);
}

TEST(ImageExports, AnAttachThatTimesOutKeepsTheOldListAndFreesTheNew) {
    Attached a;
    ASSERT_EQ(a.attach(), 2);
    ImageList* before = imageListState().list.load();
    const int32_t limitBefore = imageListState().imageLimit.load();
    // 1 is a megabyte: 1,000,000 bytes over 40 x 20 x 3 = 2400 bytes a photo gives 416. The limit
    // would therefore visibly change if the failed attach stored it.
    kxrSetImageMem(1);  // the new list would keep 416 photos
    // Another thread holds the image-list mutex past the attach's 10 s wait.
    std::atomic<bool> held{false}, done{false};
    // The thread waits on the mutex directly, not through reserveImageList, so the reserved flag
    // stays clear. Wait and release run on this one thread.
    std::thread holder([&] {
        imageListState().mutex.wait();
        held = true;
        while (!done) plat::sleepMs(5);
        imageListState().mutex.release();
    });
    while (!held) plat::sleepMs(1);
    // Takes the full ten seconds: the files are read first, then the reservation times out and the
    // fresh list is deleted.
    EXPECT_EQ(a.attach(), 0);
    // Must be set before the join, which would otherwise not return, and before the fixture's
    // destructor, which needs the mutex.
    done = true;
    holder.join();
    EXPECT_EQ(imageListState().list.load(), before);
    EXPECT_EQ(Attached::list().images.size(), 5u);
    // The attach copies the new limit only once it holds the mutex, so the old value stands.
    EXPECT_EQ(imageListState().imageLimit.load(), limitBefore);
}

TEST(ImageExports, ImageLimitReportsAtMostCapacityPhotos) {
    Attached a;
    // 1 GB would hold far more than 500 photos of 2400 bytes, and the limit stops at 500.
    kxrSetImageMem(1000);
    ASSERT_EQ(a.attach(), 2);
    // Marked by hand, as no device is running; the export looks only at these two fields.
    for (ImageListImage& im : Attached::list().images) {
        im.onGpu = 1;
        im.viewScore = 0.5f;
    }
    // Leaves the photos at 0, 2, 3 and 4. With a capacity of 3 the export writes 0, 2, 3 and stops
    // before 4.
    Attached::list().images[1].viewScore = 0.1f;  // not above 0.1
    int limit = 0, count = -1, indices[3] = {-1, -1, -1};
    ASSERT_TRUE(kxrGetImageLimit(&limit, &count, indices, 3, nullptr));
    EXPECT_EQ(limit, 500);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 2);
    EXPECT_EQ(indices[2], 3);
    kxrDetachImageList();
    // Fails for want of a list, not of the mutex.
    EXPECT_FALSE(kxrGetImageLimit(&limit, &count, indices, 3, nullptr));
}

TEST(ImageExports, SetImageMemLogsTheBudget) {
    Attached a;
    plat::LogCapture log;
    // Given in megabytes and kept in gigabytes: 2500 becomes 2.5.
    kxrSetImageMem(2500);
    EXPECT_EQ(log.text(), "Set Image Memory Limit to 2.50\n");
    EXPECT_DOUBLE_EQ(kxr::engine().imageMemoryGb.load(), 2.5);
}

TEST(ImageExports, CameraDescriptions) {
    Attached a;
    wchar_t out[64];
    // Text put there beforehand shows whether the export emptied the buffer or left it alone.
    std::wcscpy(out, L"unchanged");
    EXPECT_STREQ(kxrGetCameraDescription(out, 64, 0), L"");  // no list
    ASSERT_EQ(a.attach(), 2);
    EXPECT_STREQ(kxrGetCameraDescription(out, 64, 0), L"Camera TOP");
    EXPECT_STREQ(kxrGetCameraDescription(out, 64, 1), L"0123456789");
    // Ten characters do not fit 5: "Unnamed Camera", cut to the buffer.
    EXPECT_STREQ(kxrGetCameraDescription(out, 5, 1), L"Unna");
    std::wcscpy(out, L"unchanged");
    // Two cameras make 0 and 1 the valid indices; 2 and -1 lie just outside and leave the text as
    // it was.
    EXPECT_STREQ(kxrGetCameraDescription(out, 64, 2), L"unchanged");
    EXPECT_STREQ(kxrGetCameraDescription(out, 64, -1), L"unchanged");
    // The list stays attached but is no longer usable, and that empties the buffer.
    Attached::list().camerasOnGpu = 0;
    EXPECT_STREQ(kxrGetCameraDescription(out, 64, 0), L"");
}

TEST(ImageExports, CorrectionsNeedCamerasOnTheDeviceAndAKnownCamera) {
    Attached a;
    ASSERT_EQ(a.attach(), 2);
    kxrSetCameraEnable(0, true);
    // Must neither fail nor touch camera 0.
    kxrSetCameraEnable(9, true);  // unknown: nothing
    EXPECT_EQ(Attached::list().cameras[0].enabled, 1);
    glm::detail::tvec3<double> position(1, 2, 3);
    glm::detail::tvec3<float> principal(0, 0, 5), attitude(0.5f, 0, 0);
    LensCorrection lens{};
    EXPECT_EQ(kxrAdjustCameraCorrection(0, &position, &principal, &attitude), 1);
    EXPECT_EQ(kxrAdjustCameraCorrection(2, &position, &principal, &attitude), 0);
    glm::detail::tvec3<double> gotPosition;
    glm::detail::tvec3<float> gotPrincipal, gotDelta, gotCorrections, gotAttitude;
    ASSERT_EQ(kxrGetCameraCorrections(&gotPosition, &gotPrincipal, &gotDelta, &gotCorrections, &gotAttitude, &lens, 0),
              1);
    EXPECT_DOUBLE_EQ(gotPosition.y, 2.0);
    // The adjustment goes into the delta alone: the principal point keeps the 30 of the
    // calibration file while the delta reads 5.
    EXPECT_FLOAT_EQ(gotPrincipal.z, 30.0f);
    EXPECT_FLOAT_EQ(gotDelta.z, 5.0f);
    EXPECT_FLOAT_EQ(gotAttitude.x, 0.5f);
    // Null outputs are skipped.
    EXPECT_EQ(kxrGetCameraCorrections(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(kxrGetCameraCorrections(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2), 0);
    EXPECT_EQ(kxrGetCameraCorrections(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    // Writes into the fixture's own directory.
    EXPECT_EQ(kxrSaveCamera(0), 1);
    EXPECT_EQ(kxrSaveCamera(5), 0);
    // Without a block streamer the set export does nothing.
    EXPECT_EQ(kxrSetCameraCorrections(0, &principal, nullptr, nullptr, nullptr, &lens), 0);
    // Until the workers have uploaded the cameras, every correction export fails.
    Attached::list().camerasOnGpu = 0;
    EXPECT_EQ(kxrAdjustCameraCorrection(0, &position, &principal, &attitude), 0);
    EXPECT_EQ(kxrGetCameraCorrections(nullptr, nullptr, nullptr, nullptr, nullptr, &lens, 0), 0);
    EXPECT_EQ(kxrSaveCamera(0), 0);
    // Marking the cameras present is enough to make the list usable again.
    EXPECT_EQ(kxrReAttachImageList(), 1);
    EXPECT_EQ(Attached::list().camerasOnGpu, 1);
}

TEST(ImageExports, ReleasingAnUnreservedMutexIsLogged) {
    Attached a;
    plat::LogCapture log;
    // No reservation came before it, so the call logs and returns without touching the mutex,
    // which the fixture's destructor can still take.
    releaseImageListMutex();
    EXPECT_EQ(log.text(), "ERRROR - TRYING TO RELEASE UNRESERVED MUTEX\n");
}

}  // namespace
}  // namespace kxr
