// The image-list exports as a host sees them: through kxreng.h and the shared
// library, with the render workers of a CPU engine running.
#include <gtest/gtest.h>

#include <string>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "platform/threads.h"
#include "platform/testing/test_support.h"

namespace {

// The mission, calibration and image list of one BOTTOM camera described "Rear".
void writeList(const plat::test::TempDir& dir) {
    plat::test::writeBytes(dir.file("c.cal"),
                           "[Fotrane calibration]\r\nImageSize=40 20\r\nPrincipalPoint(XoYoZo)=1 2 30\r\n"
                           "Orientation=BOTTOM\r\nDescription=Rear\r\n");
    plat::test::writeBytes(dir.file("m.txt"), "[Fotrane mission v2]\r\nCameraCount=1\r\nCalFile0=" + dir.file("c.cal") +
                                                  "\r\nDirectoryCount0=1\r\nDirectory0_0=/p/\r\n");
    plat::test::writeBytes(dir.file("l.txt"), "title\r\nImage=a\r\nXyz=1 2 3\r\nHrp=0 0 0\r\n");
}

TEST(ImageListApi, AttachDescribeCorrectAndDetach) {
    plat::test::TempDir dir;
    writeList(dir);
    kxrDllInit();
    kxrSetCpuMode(true);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(120, 160, 256, false, folder), nullptr);
    kxrSetImageMem(500);
    EXPECT_EQ(kxrAttachImageList(dir.wideFile("m.txt").c_str(), dir.wideFile("l.txt").c_str()), 1);
    EXPECT_TRUE(kxrIsImageListAttached());
    wchar_t text[32];
    // Without a project the cameras wait for its tree: the list is not usable until
    // a project loads or the host marks its cameras present again.
    EXPECT_EQ(std::wstring(kxrGetCameraDescription(text, 32, 0)), L"");
    EXPECT_EQ(kxrReAttachImageList(), 1);
    EXPECT_EQ(std::wstring(kxrGetCameraDescription(text, 32, 0)), L"Rear");
    glm::detail::tvec3<float> principal;
    LensCorrection lens{};
    ASSERT_EQ(kxrGetCameraCorrections(nullptr, &principal, nullptr, nullptr, nullptr, &lens, 0), 1);
    EXPECT_FLOAT_EQ(principal.z, 30.0f);
    EXPECT_EQ(kxrGetCameraCorrections(nullptr, &principal, nullptr, nullptr, nullptr, &lens, 1), 0);
    int limit = 0, count = 0, indices[2];
    ASSERT_TRUE(kxrGetImageLimit(&limit, &count, indices, 2, nullptr));
    EXPECT_EQ(limit, 500);  // 0.5 GB holds far more photos of 40 x 20 x 3 bytes: at most 500
    EXPECT_EQ(count, 0);
    kxrFlushImageMemory(false);  // no project: nothing to do
    kxrDetachImageList();
    EXPECT_FALSE(kxrIsImageListAttached());
    EXPECT_EQ(kxrReAttachImageList(), 0);
    kxrFree();
}

// With a project loaded, the CPU workers take the attach and mark the cameras
// present (they have nothing to upload): the list is usable at once.
TEST(ImageListApi, CpuWorkersMarkTheCamerasOfAProjectPresent) {
    plat::test::TempDir dir;
    writeList(dir);
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "cpu", {2000});
    kxrDllInit();
    kxrSetCpuMode(true);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(120, 160, 256, false, folder), nullptr);
    if (kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false) == 1)
        kxr::test::finishesWithin(120, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
        });
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false), 2);
    ASSERT_EQ(kxrAttachImageList(dir.wideFile("m.txt").c_str(), dir.wideFile("l.txt").c_str()), 1);
    wchar_t text[32];
    EXPECT_EQ(std::wstring(kxrGetCameraDescription(text, 32, 0)), L"Rear");
    glm::detail::tvec3<float> principal(0, 0, 40);
    EXPECT_EQ(kxrSetCameraCorrections(0, &principal, nullptr, nullptr, nullptr, nullptr), 1);
    glm::detail::tvec3<float> got;
    ASSERT_EQ(kxrGetCameraCorrections(nullptr, &got, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_FLOAT_EQ(got.z, 40.0f);
    EXPECT_EQ(kxrSetCameraCorrections(3, &principal, nullptr, nullptr, nullptr, nullptr), 0);
    kxrFree();  // the attached list goes with the engine
}

}  // namespace
