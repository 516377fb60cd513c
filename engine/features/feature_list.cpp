/*
 * Keeps the one list of features and drawing rules in two heap arrays that grow ahead of each
 * append. Features and rules are linked only by id: appendRule puts a rule at the end,
 * placeEditedRule can then move it among its neighbours by ruleOrder, and featureRuleRun finds a
 * feature's rules as one unbroken run. ruleOrder takes point counts from rulePointRange, so a
 * change to those ranges also changes the drawing order. The functions share the object behind
 * featureList() and take no lock.
 */
#include "engine/features/feature_list.h"

#include <cstring>
#include <initializer_list>
#include <cwchar>

#include "engine/base/text_utils.h"
#include "platform/heap.h"

namespace kxr {

namespace {

constexpr int kGrowthStep = 100;

// Room for one more record: an array is made on first use with 100 records and
// grows by 100 whenever count + 1 reaches its capacity, so after a growth a slot
// beyond the count is always spare.
template <typename Record>
int growArray(Record*& array, int count, int& capacity) {
    if (!array) {
        auto* made = static_cast<Record*>(plat::heapAlloc(sizeof(Record) * kGrowthStep));
        if (!made) return 0;
        array = made;
        capacity = kGrowthStep;
    }
    // With capacity 100, a count of 98 gives 99 < 100 and nothing grows; a count of 99 gives 100
    // and the capacity becomes 200.
    if (count + 1 < capacity) return 1;
    const int grown = capacity + kGrowthStep;
    // The result goes to moved first, so that on failure array and capacity keep their old values.
    // On success the records may have a new address, and pointers taken earlier no longer hold.
    auto* moved = static_cast<Record*>(globalRealloc(array, sizeof(Record) * size_t(grown)));
    if (!moved) return 0;
    array = moved;
    capacity = grown;
    return 1;
}

bool isInfoText(const DrwRak& r) { return r.elementType == kRuleText && r.text.writeKind == 5; }

// A higher rank is drawn earlier: 2 without an offset, 1 without an offset but with justification
// 99, 0 with any offset mode.
int textRank(const DrwRak& r) {
    if (r.text.offsetMode != 0) return 0;
    return r.text.justification == 99 ? 1 : 2;
}

bool isSingleCharacterMark(const DrwRak& r) {
    return r.text.writeKind == 7 && r.text.offsetMode == 0 && r.text.freeText[0] != 0 && r.text.freeText[1] == 0;
}

void zeroColour(ColourSpec& c) { c = ColourSpec{0, 0, 0, 0, 0}; }

}  // namespace

FeatureList& featureList() {
    static FeatureList list;
    return list;
}

// Ids 1, 7 and 3 give 8: gaps are not filled, and the scan does not rely on the ids being in
// order.
int nextFeatureId() {
    const FeatureList& list = featureList();
    int largest = 0;
    for (int i = 0; i < list.featureCount; ++i)
        if (list.features[i].id > largest) largest = list.features[i].id;
    return largest + 1;
}

int growFeatureArray() {
    FeatureList& list = featureList();
    return growArray(list.features, list.featureCount, list.featureCapacity);
}

int growRuleArray() {
    FeatureList& list = featureList();
    return growArray(list.rules, list.ruleCount, list.ruleCapacity);
}

// The record must not lie in list.features itself, because growing may move that array before the
// reference is read. The new feature goes last; keeping feature order is up to the caller.
bool appendFeature(const FeaRak& feature) {
    FeatureList& list = featureList();
    if (!growFeatureArray()) return false;
    list.features[list.featureCount++] = feature;
    return true;
}

bool appendRule(const DrwRak& rule) {
    FeatureList& list = featureList();
    if (!growRuleArray()) return false;
    list.rules[list.ruleCount++] = rule;
    return true;
}

FeaRak blankFeature() {
    FeaRak f;
    // Clears the whole record, so the id stays 0 until a caller sets one; kxrGetSelectedFeature
    // takes it from nextFeatureId.
    std::memset(&f, 0, sizeof f);
    f.pointType = 1;
    f.surveySurface = 1;
    f.surfaceMask = 1;
    return f;
}

// Sets only the part that belongs to elementType and leaves a record of an unknown type as it
// came. Not every field is written: drawAtZeroElevation, which ruleOrder reads, keeps the caller's
// zero.
void ruleDefaults(DrwRak& r) {
    switch (r.elementType) {
        case kRuleCell: {
            CellRule& c = r.cell;
            c.sizeMode = 1;
            c.offsetMode = 0;
            c.offsetX = c.offsetY = c.angle = 0;
            c.size = 1.0;
            c.diameterPercent = 100.0;
            c.cellName[0] = 0;
            c.overrideColour = c.overrideWeight = c.overrideStyle = 0;
            c.colour.mode = 0;
            c.colour.index = 0;
            c.weight = c.style = c.rotationMode = 0;
            break;
        }
        case kRuleText: {
            TextRule& t = r.text;
            t.writeKind = 3;
            t.noteLine = t.rotationMode = t.offsetMode = 0;
            t.offsetX = t.offsetY = t.angle = 0;
            t.size = 2.0;
            t.freeText[0] = t.prefix[0] = t.suffix[0] = 0;
            t.justification = 1;
            t.font = 0;
            zeroColour(t.colour);
            t.weight = 0;
            t.coordinateDecimals = 2;
            t.dimensionUnit = 2;
            t.areaFormat = 0;
            t.lengthDecimals = 2;
            t.slopeDecimals = 0;
            break;
        }
        case kRuleCircle:
            r.circle.placeBy = 1;
            r.circle.sizeMode = 1;
            zeroColour(r.circle.colour);
            r.circle.weight = r.circle.style = 0;
            r.circle.diameter = 0.1;
            break;
        case kRuleLinear: {
            LinearRule& l = r.linear;
            l.element = 4;
            l.buildComplexChains = 0;
            zeroColour(l.colour);
            l.weight = l.styleNumber = l.styleMode = 0;
            l.styleName[0] = l.patternCell[0] = 0;
            l.patternCycle = 0;
            l.libraryScale = 100.0;
            break;
        }
        case kRuleMultipointCell:
            r.multipoint.cellName[0] = 0;
            r.multipoint.cellKind = r.multipoint.secondPoint = 0;
            r.multipoint.sizeMode = 1;
            r.multipoint.size = 1.0;
            break;
        case kRuleSurfaceElement: {
            SurfaceElementRule& s = r.surfaceElement;
            s.cellName[0] = 0;
            s.kind = s.surface = 0;
            s.spacing = 150;
            s.colour = s.weight = s.style = s.drapeTo = 0;
            s.shrinkBy = s.dz = 0.0;
            break;
        }
        case kRuleStructure: {
            StructureRule& s = r.structure;
            s.defaultSize = 1.0;
            s.kind = s.surveyAt = s.handle = 0;
            s.colour = s.weight = s.style = 0;
            break;
        }
        case kRuleZeroLengthLine:
            zeroColour(r.zeroLength.colour);
            r.zeroLength.weight = 0;
            break;
        default:
            break;
    }
}

void rulePointRange(const DrwRak& r, int* minimum, int* maximum) {
    // A type without a case below, such as a zero length line, keeps this range of one point and
    // no limit.
    int lo = 1, hi = kRuleNoLimit;
    switch (r.elementType) {
        case kRuleCell:
            hi = 1;
            break;
        case kRuleText:
            if (r.text.writeKind == 11) lo = 3;
            else if (r.text.writeKind == 9 || r.text.writeKind == 10) lo = 2;
            else if (r.text.rotationMode != 1 && r.text.rotationMode != 2) hi = 1;
            break;
        case kRuleCircle:
            if (r.circle.placeBy == 2) lo = hi = 2;
            else if (r.circle.placeBy == 3) lo = hi = 3;
            else hi = 1;
            break;
        case kRuleLinear:
            lo = 2;
            break;
        case kRuleMultipointCell:
            lo = hi = 2;
            break;
        case kRuleSurfaceElement:
            if (r.surfaceElement.kind == 0) hi = 1;
            else if (r.surfaceElement.kind == 2) hi = 2;
            else lo = 2;
            break;
        case kRuleStructure:
            lo = 2;
            if (r.structure.kind != 2) hi = 2;
            break;
        default:
            break;
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
}

// The tests run from strongest to weakest and the first difference decides. The feature id must
// come first, or placeEditedRule could carry a rule out of its feature's run.
int ruleOrder(const DrwRak& a, const DrwRak& b) {
    if (a.featureId != b.featureId) return a.featureId < b.featureId ? -1 : 1;
    if (a.elementType == b.elementType) {
        if (a.elementType == kRuleLinear && a.linear.drawAtZeroElevation != b.linear.drawAtZeroElevation)
            return a.linear.drawAtZeroElevation ? 1 : -1;
    } else {
        if (a.elementType == kRuleLinear) return -1;
        if (b.elementType == kRuleLinear) return 1;
    }
    int minA = 0, minB = 0;
    rulePointRange(a, &minA, nullptr);
    rulePointRange(b, &minB, nullptr);
    // The point count outranks the kinds below: a circle with placeBy 3 needs 3 points and goes
    // before a zero length line, which needs 1.
    if (minA != minB) return minA > minB ? -1 : 1;
    // Zero length lines, then circles, then cells are drawn first; two of one
    // of these kinds answer -1 either way, so an edited one goes in front.
    for (int type : {kRuleZeroLengthLine, kRuleCircle, kRuleCell}) {
        if (a.elementType == type) return -1;
        if (b.elementType == type) return 1;
    }
    // Info texts come last. Two of them are ordered as any two texts below, so
    // the answer never says "after" both ways round.
    const bool infoA = isInfoText(a), infoB = isInfoText(b);
    if (infoA != infoB) return infoA ? 1 : -1;
    if (a.elementType != kRuleText || b.elementType != kRuleText) return 0;
    const int rankA = textRank(a), rankB = textRank(b);
    if (rankA != rankB) return rankA > rankB ? -1 : 1;
    const bool markA = isSingleCharacterMark(a), markB = isSingleCharacterMark(b);
    if (markA != markB) return markA ? -1 : 1;
    return 0;
}

// Expects the other rules to be in order already, since each walk stops at the first neighbour
// that gives no reason to pass it. An index outside the list comes back unchanged.
int placeEditedRule(int index) {
    FeatureList& list = featureList();
    if (index < 0 || index >= list.ruleCount) return index;
    // A copy is needed because the shifts below overwrite this slot.
    const DrwRak rule = list.rules[index];
    int at = index;
    while (at + 1 < list.ruleCount && ruleOrder(rule, list.rules[at + 1]) == 1) {
        list.rules[at] = list.rules[at + 1];
        ++at;
    }
    // After a move down this loop ends at once, since the rule just passed answers 1 again. An
    // answer of 0 moves nothing in either loop.
    while (at > 0 && ruleOrder(rule, list.rules[at - 1]) == -1) {
        list.rules[at] = list.rules[at - 1];
        --at;
    }
    list.rules[at] = rule;
    return at;
}

// A rule with the id further on, behind another feature's rule, is not counted, so the rules of
// one feature have to stay together.
void featureRuleRun(int featureId, int* first, int* count) {
    const FeatureList& list = featureList();
    int start = -1, n = 0;
    for (int i = 0; i < list.ruleCount; ++i) {
        if (list.rules[i].featureId == featureId) {
            start = i;
            break;
        }
    }
    if (start >= 0)
        while (start + n < list.ruleCount && list.rules[start + n].featureId == featureId) ++n;
    if (first) *first = start;
    if (count) *count = n;
}

// Cuts long text: with capacity 4, "KERB" becomes "KER". A null source gives an empty text, and a
// capacity of 0 or less writes nothing, not even the terminator.
void copyText(wchar_t* destination, int capacity, const wchar_t* source) {
    if (capacity <= 0) return;
    int n = 0;
    if (source)
        while (n < capacity - 1 && source[n]) ++n;
    std::wmemcpy(destination, source ? source : L"", size_t(n));
    destination[n] = 0;
}

// The path, the changed flags and the last handed out row keep their values too. With an array
// still in place, kxrGetSelectedFeature reaches its blank feature through the row check.
void clearFeatureList() {
    FeatureList& list = featureList();
    list.featureCount = 0;
    list.ruleCount = 0;
}

}  // namespace kxr
