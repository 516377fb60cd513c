// The feature-code exports with the "Define features" window closed.
#include <gtest/gtest.h>

#include "engine/features/feature_exports.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_testutil.h"
#include "engine/features/kxreng_features.h"

namespace {

using namespace kxr;
using kxr::test::feature;
using kxr::test::rule;

void twoFeatures() {
    clearFeatureList();
    ASSERT_TRUE(appendFeature(feature(1, L"0")));
    ASSERT_TRUE(appendFeature(feature(2, L"KERB")));
    ASSERT_TRUE(appendFeature(feature(3, L"tree")));  // lower case, as a file may hold it
    ASSERT_TRUE(appendRule(rule(1, kRuleCell)));
    ASSERT_TRUE(appendRule(rule(2, kRuleLinear)));
    ASSERT_TRUE(appendRule(rule(2, kRuleText)));
}

TEST(FeatureExports, WithoutAnyListABlankFeature) {
    kxr::test::freeFeatureList();
    FeaRak f;
    f.id = -5;
    DrwRak* rules = reinterpret_cast<DrwRak*>(0x1);
    EXPECT_EQ(kxrGetSelectedFeature(&f, &rules), 0);
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.pointType, 1);
    EXPECT_EQ(f.surfaceMask, 1u);
    EXPECT_EQ(rules, reinterpret_cast<DrwRak*>(0x1));
    EXPECT_EQ(kxrGetSelectedFeature(nullptr, nullptr), 0);
    int count = 9;
    EXPECT_FALSE(kxrGetFeature(&f, &rules, &count, L"A"));
    EXPECT_EQ(count, 0);
}

TEST(FeatureExports, WindowClosedGivesRowZero) {
    twoFeatures();
    FeaRak f;
    DrwRak* rules = nullptr;
    EXPECT_EQ(kxrGetSelectedFeature(&f, &rules), 1);
    EXPECT_STREQ(f.surveyCode, L"0");
    EXPECT_EQ(rules, &featureList().rules[0]);
    EXPECT_FALSE(kxrSelectedFeatureChanged());
    featureList().featureChanged = true;
    EXPECT_FALSE(kxrSelectedFeatureChanged());
}

TEST(FeatureExports, GetFeatureByCode) {
    twoFeatures();
    FeaRak f;
    DrwRak* rules = nullptr;
    int count = -1;
    EXPECT_TRUE(kxrGetFeature(&f, &rules, &count, L"kerb"));
    EXPECT_STREQ(f.surveyCode, L"KERB");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rules, &featureList().rules[1]);
    // A code stored in lower case is never found; the first feature comes back.
    EXPECT_FALSE(kxrGetFeature(&f, &rules, &count, L"tree"));
    EXPECT_STREQ(f.surveyCode, L"0");
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(kxrGetFeature(&f, &rules, &count, L"KERBKERBKERBKERB"));  // 16 characters
    // Without a code: the feature whose code is zero.
    EXPECT_TRUE(kxrGetFeature(&f, nullptr, nullptr, nullptr));
    EXPECT_STREQ(f.surveyCode, L"0");
    // A count without a rule pointer stays 0.
    count = 5;
    EXPECT_TRUE(kxrGetFeature(nullptr, nullptr, &count, L"KERB"));
    EXPECT_EQ(count, 0);
    // A feature without rules leaves the pointer alone.
    DrwRak* untouched = reinterpret_cast<DrwRak*>(0x8);
    copyText(featureList().features[2].surveyCode, 16, L"TREE");
    EXPECT_TRUE(kxrGetFeature(&f, &untouched, &count, L"Tree"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(untouched, reinterpret_cast<DrwRak*>(0x8));
}

TEST(FeatureExports, FindFeatureByCodeWithoutCode) {
    clearFeatureList();
    ASSERT_TRUE(appendFeature(feature(1, L"A")));
    ASSERT_TRUE(appendFeature(feature(2, L"01")));
    ASSERT_TRUE(appendFeature(feature(3, L" -00")));
    EXPECT_EQ(findFeatureByCode(nullptr), 2);
    EXPECT_EQ(findFeatureByCode(L"a"), 0);
}

}  // namespace
