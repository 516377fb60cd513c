// The feature list across engine starts, through the engine's interface: the
// list opened last and its sort order are what the next start loads.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/frame/kxreng.h"
#include "platform/testing/test_support.h"

TEST(FeatureStartUpApi, TheListNamedLastIsLoadedAtTheNextStart) {
    unsetenv("KXR_SIMULATED_GPU");
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("mine.fea"), "KERB\tKerb\t-\t-\t-\t-\n*\tLinear\t3\t4\t100\t7\t2\t0\t0\n\n"
                                                 "BM\tBench mark\t-\t-\t-\t-\n*\tCell\t1\tBM\tLIB\t-\t-\t-\t-\t0\n");
    std::wstring folder = dir.widePath();
    kxrDllInit();
    ASSERT_NE(kxrInit(120, 160, 200, false, folder.data()), nullptr);
    int count = -1;
    FeaRak f;
    DrwRak* rules = nullptr;
    EXPECT_TRUE(kxrGetFeature(&f, &rules, &count, nullptr) == false);  // the default list: code "1"
    EXPECT_STREQ(f.description, L"default");
    kxrSetUserSetting(dir.wideFile("mine.fea").c_str(), L"FeatureListFile");
    kxrSetUserSetting(L"1", L"FeaSortBy");
    kxrFree();
    EXPECT_TRUE(std::filesystem::exists(dir.file("kxreng_user.upf")));

    kxrDllInit();
    ASSERT_NE(kxrInit(120, 160, 200, false, folder.data()), nullptr);
    ASSERT_TRUE(kxrGetFeature(&f, &rules, &count, L"kerb"));
    EXPECT_STREQ(f.description, L"Kerb");
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rules[0].elementType, kRuleLinear);
    EXPECT_EQ(rules[0].level, 3);
    // sorted by description: "Bench mark" first
    EXPECT_EQ(kxrGetSelectedFeature(&f, nullptr), 1);
    EXPECT_STREQ(f.surveyCode, L"BM");
    kxrFree();
}
