// Derived channels added to a converted project through kxrCreateProjectChannel in
// CPU mode: every id the channel pass lists writes its block channel files.
#include <gtest/gtest.h>

#include <cwchar>

#include "engine/core/engine_state.h"
#include "engine/core/kxreng.h"
#include "engine/core/watchdog_testutil.h"
#include "engine/store/channel_file.h"
#include "engine/store/conversion.h"
#include "engine/store/conversion_testutil.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

class DerivedChannels : public testing::Test {
protected:
    void SetUp() override {
        kxrDllInit();
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(64, 32, 256, false, folder), nullptr);
        ASSERT_TRUE(engine().cpuMode.load());
    }
    void TearDown() override {
        waitForConversion();
        kxrFree();
    }
    static int finish() {
        int percent = 0;
        test::finishesWithin(300, [&] {
            while ((percent = kxrCalculateGetProgressStatus()) < 100) plat::sleepMs(2);
            waitForConversion();
        });
        return percent;
    }
    static std::wstring error() {
        wchar_t text[1024] = L"";
        kxrGetError(text);
        return text;
    }
    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

}  // namespace

TEST_F(DerivedChannels, EachDerivedIdWritesItsBlockChannels) {
    const std::wstring prj = testutil::writeLasProject(dir_, "d", {2500, 1500});
    const uint64_t basic = (1ull << kChannelRgb) | (1ull << kChannelIntensity) | (1ull << kChannelTimestamp) |
                           (1ull << kChannelDensity);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), basic, nullptr, 0, false, false), 1);
    ASSERT_EQ(finish(), 100);
    ASSERT_EQ(error(), L"");
    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    for (uint32_t id : {kChannelElevation, kChannelSurface, kChannelFilteredIntensity, kChannelSurfel,
                        kChannelFilteredRgb, kChannelMeanVector}) {
        SCOPED_TRACE(testing::Message() << "channel " << id);
        engine().projectLoaded = false;
        ASSERT_EQ(kxrCreateProjectChannel(prj.c_str(), int(id), nullptr), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        for (uint32_t b = 0; b < project.blockCount; ++b) {
            wchar_t extension[8];
            std::swprintf(extension, 8, L".c%02u", id);
            EXPECT_TRUE(plat::fileExists(project.blockOctreePath(b, extension).c_str())) << b;
            PointChannelPtr values =
                loadChannelFromFiles(project.blockOctreePath(b, L".oct"), id, false, b == 0 ? 2500 : 1500);
            ASSERT_TRUE(values) << b;
            uint64_t filled = 0;
            for (uint64_t i = 0; i < values->count; ++i) filled += !isEmptyChannelValue(id, values->value(i));
            // Surfels of the CPU keep their extents in bytes 3-5: a flat neighbourhood can
            // leave them all zero, which reads as empty; the others fill every point.
            if (id != kChannelSurfel) {
                EXPECT_GT(filled, values->count * 9 / 10) << b;
            }
        }
    }
}

}  // namespace kxr
