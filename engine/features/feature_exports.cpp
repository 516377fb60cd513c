// The feature-code exports: the selected feature of the "Define features"
// window and the look-up by survey code. No lock: every caller runs on the
// thread of the host's user interface, as the window does.
#include <cwchar>
#include <cwctype>

#include "engine/features/feature_exports.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_window.h"
#include "engine/features/kxreng_features.h"

namespace kxr {

// Folds only the argument to upper case and compares it with the stored codes as they are. An
// empty code still counts as a code: it can match only an empty stored one and never starts the
// search for zero.
int findFeatureByCode(const wchar_t* code) {
    const FeatureList& list = featureList();
    if (code) {
        wchar_t upper[16];
        const size_t n = std::wcslen(code);
        if (n > 15) return -1;  // longer than any survey code
        // i runs up to and including n to bring the terminator along; 15 characters fill upper
        // exactly.
        for (size_t i = 0; i <= n; ++i) upper[i] = wchar_t(std::towupper(wint_t(code[i])));
        for (int i = 0; i < list.featureCount; ++i)
            if (std::wcscmp(upper, list.features[i].surveyCode) == 0) return i;
        return -1;
    }
    for (int i = 0; i < list.featureCount; ++i) {
        const wchar_t* p = list.features[i].surveyCode;
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p == L'+' || *p == L'-') ++p;
        // Without this check a code with no digits, such as "A", would leave zero true and match.
        if (*p < L'0' || *p > L'9') continue;
        bool zero = true;
        // Text after the digits is ignored: "0A" matches just as " -00" does, while "01" clears
        // zero.
        for (; *p >= L'0' && *p <= L'9'; ++p) zero &= *p == L'0';
        if (zero) return i;
    }
    return -1;
}

}  // namespace kxr

using kxr::FeatureList;
using kxr::featureList;

void kxrOpenFeatureDlg() {
    featureList().lastHandedOutRow = 0;
    kxr::openFeatureWindow();
}

int kxrGetSelectedFeature(FeaRak* feature, DrwRak** rules) {
    FeatureList& list = featureList();
    if (!list.features) {
        if (feature) {
            *feature = kxr::blankFeature();
            feature->id = kxr::nextFeatureId();
        }
        return 0;
    }
    int row = kxr::featureWindowSelectedRow();
    if (row < 0) row = 0;
    int count = 0;
    if (row >= list.featureCount) {
        if (feature) {
            *feature = kxr::blankFeature();
            feature->id = kxr::nextFeatureId();
        }
    } else {
        const FeaRak& f = list.features[row];
        if (feature) *feature = f;
        int first = -1;
        kxr::featureRuleRun(f.id, &first, &count);
        // The pointer leads into the list's own array, so growing or reordering the rules can make
        // it stale.
        if (count > 0 && rules) *rules = &list.rules[first];
    }
    // A window without a selection is stored as row 0; kxrSelectedFeatureChanged compares with
    // this value.
    list.lastHandedOutRow = row;
    return count;
}

bool kxrSelectedFeatureChanged() {
    if (!kxr::featureWindowDialog()) return false;
    FeatureList& list = featureList();
    const int row = kxr::featureWindowSelectedRow();
    const bool flag = list.featureChanged;
    // The flag is used up here even when the row is negative. The row itself is not stored, so a
    // new row is reported on each call until kxrGetSelectedFeature takes it.
    list.featureChanged = false;
    if (row != list.lastHandedOutRow || flag) return row >= 0;
    return false;
}

bool kxrGetFeature(FeaRak* feature, DrwRak** rules, int* ruleCount, const wchar_t* code) {
    FeatureList& list = featureList();
    if (ruleCount) *ruleCount = 0;
    if (list.featureCount == 0) return false;
    const int found = kxr::findFeatureByCode(code);
    // An unknown code still hands out the first feature and its rules; only the return value tells
    // the difference.
    const FeaRak& f = list.features[found >= 0 ? found : 0];
    if (feature) *feature = f;
    int first = -1, count = 0;
    kxr::featureRuleRun(f.id, &first, &count);
    if (count > 0 && rules && ruleCount) {
        *ruleCount = count;
        *rules = &list.rules[first];
    }
    return found >= 0;
}
