// The feature list's store and orderings: ids, growth, defaults, point ranges,
// rule order and the placing of an edited rule.
#include <gtest/gtest.h>

#include "engine/features/feature_list.h"
#include "engine/features/feature_testutil.h"
#include "platform/heap.h"

namespace {

using namespace kxr;
using kxr::test::feature;
using kxr::test::rule;

TEST(FeatureList, NextFeatureId) {
    // The tests share the one list, so what an earlier test appended has to go first.
    clearFeatureList();
    EXPECT_EQ(nextFeatureId(), 1);
    // The largest id stands in the middle, so an answer taken from the last feature, 4, would
    // fail.
    for (int id : {1, 7, 3}) ASSERT_TRUE(appendFeature(feature(id, L"A")));
    EXPECT_EQ(nextFeatureId(), 8);
}

// An append grows the array when count + 1 reaches the capacity, so the 100th
// append on 100 records grows it to 200 and the 200th to 300.
TEST(FeatureList, ArraysGrowBeforeAnAppendWouldFill) {
    FeatureList& list = featureList();
    // Clearing would keep an array grown by an earlier test; the capacities expected below need a
    // start without one.
    kxr::test::freeFeatureList();
    for (int k = 1; k <= 200; ++k) {
        ASSERT_TRUE(appendFeature(feature(k, L"A")));
        const int expected = k < 100 ? 100 : k < 200 ? 200 : 300;
        ASSERT_EQ(list.featureCapacity, expected) << "after append " << k;
        ASSERT_LT(list.featureCount, list.featureCapacity);
    }
    // Feature 151 went in after the first growth, so it has come through the move to 300 records.
    EXPECT_EQ(list.features[150].id, 151);
    // Rules have a capacity of their own: 100 appends take it to 200 while the features stay at
    // 300.
    for (int k = 1; k <= 100; ++k) ASSERT_TRUE(appendRule(rule(1, kRuleCell)));
    EXPECT_EQ(list.ruleCapacity, 200);
}

TEST(FeatureList, FailedGrowthKeepsTheArray) {
    FeatureList& list = featureList();
    kxr::test::freeFeatureList();
    // Stops at 99 rules, the largest count that 100 records take; the next append has to grow the
    // array.
    for (int k = 1; k < 100; ++k) ASSERT_TRUE(appendRule(rule(k, kRuleCell)));
    DrwRak* before = list.rules;
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(growRuleArray(), 0);
    // Set again because this attempt, too, is to meet a failing allocation; the 0 below lets the
    // last append grow the array.
    plat::setHeapAllocFailure(1);
    EXPECT_FALSE(appendRule(rule(100, kRuleCell)));
    plat::setHeapAllocFailure(0);
    EXPECT_EQ(list.rules, before);
    EXPECT_EQ(list.ruleCount, 99);
    EXPECT_EQ(list.ruleCapacity, 100);
    EXPECT_EQ(list.rules[98].featureId, 99);
    EXPECT_TRUE(appendRule(rule(100, kRuleCell)));
}

TEST(FeatureList, BlankFeatureAndRuleDefaults) {
    const FeaRak f = blankFeature();
    FeaRak expected;
    std::memset(&expected, 0, sizeof expected);
    expected.pointType = 1;
    expected.surveySurface = 1;
    expected.surfaceMask = 1;
    // Comparing bytes also catches a field that blankFeature fills beyond the three set here. Both
    // records start from memset so that their padding can agree.
    EXPECT_EQ(std::memcmp(&f, &expected, sizeof f), 0);

    const DrwRak text = rule(1, kRuleText);
    EXPECT_EQ(text.text.writeKind, 3);
    EXPECT_DOUBLE_EQ(text.text.size, 2.0);
    EXPECT_EQ(text.text.justification, 1);
    EXPECT_EQ(text.text.coordinateDecimals, 2);
    EXPECT_EQ(text.text.dimensionUnit, 2);
    EXPECT_EQ(text.text.lengthDecimals, 2);
    EXPECT_EQ(rule(1, kRuleCell).cell.sizeMode, 1);
    EXPECT_DOUBLE_EQ(rule(1, kRuleCell).cell.diameterPercent, 100.0);
    EXPECT_DOUBLE_EQ(rule(1, kRuleCircle).circle.diameter, 0.1);
    EXPECT_EQ(rule(1, kRuleLinear).linear.element, 4);
    EXPECT_DOUBLE_EQ(rule(1, kRuleLinear).linear.libraryScale, 100.0);
    EXPECT_EQ(rule(1, kRuleSurfaceElement).surfaceElement.spacing, 150);
    EXPECT_DOUBLE_EQ(rule(1, kRuleStructure).structure.defaultSize, 1.0);
    EXPECT_EQ(rule(1, kRuleMultipointCell).multipoint.sizeMode, 1);
}

TEST(FeatureList, PointRanges) {
    struct Case {
        DrwRak rule;
        int minimum, maximum;
    };
    auto text = [](int kind, int rotation) {
        DrwRak r = rule(1, kRuleText);
        r.text.writeKind = kind;
        r.text.rotationMode = rotation;
        return r;
    };
    // The setter runs after the defaults are in place, so a row differs from a default rule only
    // in what it sets.
    auto with = [](int type, auto set) {
        DrwRak r = rule(1, type);
        set(r);
        return r;
    };
    const int none = kRuleNoLimit;
    const Case cases[] = {
        {rule(1, kRuleCell), 1, 1},
        {text(11, 0), 3, none},
        {text(9, 0), 2, none},
        {text(10, 0), 2, none},
        {text(3, 1), 1, none},
        {text(3, 0), 1, 1},
        {with(kRuleCircle, [](DrwRak& r) { r.circle.placeBy = 2; }), 2, 2},
        {with(kRuleCircle, [](DrwRak& r) { r.circle.placeBy = 3; }), 3, 3},
        {rule(1, kRuleCircle), 1, 1},
        {rule(1, kRuleLinear), 2, none},
        {rule(1, kRuleMultipointCell), 2, 2},
        {rule(1, kRuleSurfaceElement), 1, 1},
        {with(kRuleSurfaceElement, [](DrwRak& r) { r.surfaceElement.kind = 2; }), 1, 2},
        {with(kRuleSurfaceElement, [](DrwRak& r) { r.surfaceElement.kind = 3; }), 2, none},
        {with(kRuleStructure, [](DrwRak& r) { r.structure.kind = 2; }), 2, none},
        {rule(1, kRuleStructure), 2, 2},
        {rule(1, kRuleZeroLengthLine), 1, none},
    };
    for (const Case& c : cases) {
        // 0 is neither a valid minimum nor a valid maximum, so a bound left unwritten shows up.
        int lo = 0, hi = 0;
        rulePointRange(c.rule, &lo, &hi);
        EXPECT_EQ(lo, c.minimum) << "type " << c.rule.elementType;
        EXPECT_EQ(hi, c.maximum) << "type " << c.rule.elementType;
    }
}

// The default arguments give textRank 2 and an empty free text, which is no single-character mark,
// so a pair differs only in what it passes.
DrwRak textRule(int kind, int offset = 0, int justification = 1, const wchar_t* free = L"") {
    DrwRak r = rule(1, kRuleText);
    r.text.writeKind = kind;
    r.text.offsetMode = offset;
    r.text.justification = justification;
    copyText(r.text.freeText, 32, free);
    return r;
}

// ruleOrder(a, b) and ruleOrder(b, a) for pairs of one feature.
TEST(FeatureList, RuleOrderPairs) {
    // ruleDefaults leaves this field alone, so it is set by hand; a plain linear rule then goes
    // before this one.
    DrwRak linearZero = rule(1, kRuleLinear);
    linearZero.linear.drawAtZeroElevation = 1;
    struct Case {
        const char* what;
        DrwRak a, b;
        int ab, ba;
    } cases[] = {
        {"feature id first", rule(1, kRuleText), rule(2, kRuleLinear), -1, 1},
        {"linear at zero elevation last", rule(1, kRuleLinear), linearZero, -1, 1},
        {"linear before cell", rule(1, kRuleLinear), rule(1, kRuleCell), -1, 1},
        {"more points first", textRule(11), textRule(3), -1, 1},
        {"two cells: first either way", rule(1, kRuleCell), rule(1, kRuleCell), -1, -1},
        {"zero length line before circle", rule(1, kRuleZeroLengthLine), rule(1, kRuleCircle), -1, 1},
        {"info text last", textRule(5), textRule(3), 1, -1},
        {"two info texts: never after both ways", textRule(5), textRule(5, 1), -1, 1},
        {"two equal info texts", textRule(5), textRule(5), 0, 0},
        {"decimal point after left centre", textRule(3, 0, 99), textRule(3, 0, 1), 1, -1},
        {"offset text after", textRule(3, 1), textRule(3, 0, 99), 1, -1},
        {"one-character mark first", textRule(7, 0, 1, L"x"), textRule(7, 0, 1, L"xy"), -1, 1},
        {"structure and multipoint cell", rule(1, kRuleStructure), rule(1, kRuleMultipointCell), 0, 0},
    };
    // Both directions are checked because ruleOrder is not a mirror image for two cells, which
    // answer -1 each way. No row expects 1 both ways.
    for (const Case& c : cases) {
        EXPECT_EQ(ruleOrder(c.a, c.b), c.ab) << c.what;
        EXPECT_EQ(ruleOrder(c.b, c.a), c.ba) << c.what;
    }
}

TEST(FeatureList, PlaceEditedRule) {
    FeatureList& list = featureList();
    clearFeatureList();
    ASSERT_TRUE(appendRule(rule(1, kRuleLinear)));
    // The levels 11 to 13 play no part in ruleOrder; they only tell the three equal cells apart
    // after the moves.
    DrwRak first = rule(2, kRuleCell, 11);
    DrwRak second = rule(2, kRuleCell, 12);
    DrwRak third = rule(2, kRuleCell, 13);
    for (const DrwRak& r : {first, second, third}) ASSERT_TRUE(appendRule(r));
    ASSERT_TRUE(appendRule(textRule(5)));  // feature 1's info text after... placed below
    // The text becomes a rule of feature 3 behind feature 2, so a walk down has a foreign rule to
    // stop at.
    list.rules[4].featureId = 3;
    // The third cell, edited, goes in front of the other two.
    EXPECT_EQ(placeEditedRule(3), 1);
    // Cell 13 passed 12 and then 11, as two cells answer -1, and stopped at feature 1's rule; the
    // others slid down in their old order.
    EXPECT_EQ(list.rules[1].level, 13);
    EXPECT_EQ(list.rules[2].level, 11);
    EXPECT_EQ(list.rules[3].level, 12);
    // A cell edited into a linear rule sorts first within its feature.
    list.rules[3] = rule(2, kRuleLinear, 20);
    // Index 3 held cell 12. The linear rule goes before cells 11 and 13 and stops behind feature
    // 1, whose lower id outranks the kind.
    EXPECT_EQ(placeEditedRule(3), 1);
    int start = -1, count = 0;
    featureRuleRun(2, &start, &count);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list.rules[0].featureId, 1);
    EXPECT_EQ(list.rules[4].featureId, 3);
    // An info text edited at the front of its feature moves behind the others.
    list.rules[1] = textRule(5);
    list.rules[1].featureId = 2;
    // The text replaced the linear rule at index 1. It passes both cells and stops at 3, before
    // the higher id of feature 3. The cell test already decides this, before ruleOrder asks about
    // info texts.
    EXPECT_EQ(placeEditedRule(1), 3);
    EXPECT_EQ(list.rules[3].text.writeKind, 5);
}

}  // namespace
