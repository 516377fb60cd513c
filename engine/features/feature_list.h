// The engine's one feature list: feature codes, their drawing rules, the
// changed flag and the file they came from, with the orderings every editor
// and reader of the list relies on.
//
// Invariants: feature ids are unique and at least 1; the rules of one feature
// lie next to each other in rule order; rules of feature id 0 are never handed
// out or written; the features are kept in feature order (feature_order.h).
// Everything here runs on the thread of the host's user interface.
#pragma once

#include <cstdint>

#include "engine/features/kxreng_features.h"

namespace kxr {

constexpr int kFeaturePathChars = 400;  // the current file path, 399 and the terminator
constexpr int kRuleNoLimit = 1000000;   // point count that means "no limit"

struct FeatureList {
    FeaRak* features = nullptr;
    int featureCount = 0;
    int featureCapacity = 0;
    DrwRak* rules = nullptr;
    int ruleCount = 0;
    int ruleCapacity = 0;
    bool changed = false;                       // set by edits, cleared by load and save
    wchar_t currentPath[kFeaturePathChars] = {};  // empty for a list from no file

    // Selection state of the exports.
    int lastHandedOutRow = 0;
    bool featureChanged = false;  // set by the feature window, cleared by kxrSelectedFeatureChanged
};

FeatureList& featureList();

// Largest id plus 1; 1 for an empty list.
int nextFeatureId();
// Make room for one more record before an append: 1 when there is room, 0 when
// memory could not be had (the array stays as it was).
int growFeatureArray();
int growRuleArray();
// Appends after a successful grow; false when there is no room.
bool appendFeature(const FeaRak& feature);
bool appendRule(const DrwRak& rule);

// A feature that nothing has filled yet: zero, with point type, survey surface
// and surface mask 1.
FeaRak blankFeature();
// Fills the defaults of the rule's element type (the caller zeroed the record
// and set the type, and maybe the level).
void ruleDefaults(DrwRak& rule);
// Smallest and largest number of surveyed points the rule consumes.
void rulePointRange(const DrwRak& rule, int* minimum, int* maximum);
// -1 when rule a is drawn before rule b, 1 after, 0 neither.
int ruleOrder(const DrwRak& a, const DrwRak& b);
// Moves the rule at the index (just added or edited) to its place in rule
// order among its neighbours; returns its new index.
int placeEditedRule(int index);

// The run of rules of a feature id: the first rule with the id and the rules of
// that id right after it. Count 0 (first -1) when there is none.
void featureRuleRun(int featureId, int* first, int* count);

// Copies at most capacity - 1 characters and terminates.
void copyText(wchar_t* destination, int capacity, const wchar_t* source);

// Empties the list (counts 0); the arrays stay.
void clearFeatureList();

}  // namespace kxr
