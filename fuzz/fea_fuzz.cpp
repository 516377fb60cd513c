// The .fea feature-list file: checked, loaded into the feature list, written
// back and loaded again. Every text of a loaded record stays within its
// capacity, feature ids are unique and rules name a feature or none.
#include <cwchar>
#include <set>

#include "engine/features/fea_file.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_startup.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

namespace {

template <size_t N>
bool terminated(const wchar_t (&text)[N]) {
    return wmemchr(text, 0, N) != nullptr;
}

void checkList() {
    const FeatureList& list = featureList();
    std::set<int> ids;
    for (int i = 0; i < list.featureCount; ++i) {
        const FeaRak& f = list.features[i];
        KXR_FUZZ_CHECK(f.id >= 1 && ids.insert(f.id).second);
        KXR_FUZZ_CHECK(terminated(f.surveyCode) && terminated(f.masterCode) && terminated(f.description) &&
                       terminated(f.sectionalCodes) && terminated(f.mainCode) && terminated(f.offsetCode1) &&
                       terminated(f.offsetCode2));
    }
    for (int i = 0; i < list.ruleCount; ++i) {
        const DrwRak& r = list.rules[i];
        KXR_FUZZ_CHECK(r.featureId == 0 || ids.count(r.featureId) == 1);
        KXR_FUZZ_CHECK((uint32_t(r.level) & (1u << 27)) == 0);
        KXR_FUZZ_CHECK(r.elementType >= 0 && r.elementType <= 7);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("list.fea", fuzz::bytesOf(data, size));
    wchar_t message[kFeaMessageChars];
    const int valid = checkFeatureListFile(path.c_str(), message);
    KXR_FUZZ_CHECK(valid == 1 || message[0] != 0);
    if (loadFeatureListFile(path.c_str(), false, nullptr) != 1) return 0;
    checkList();
    const std::wstring again = fuzz::writeFile("again.fea", "");
    KXR_FUZZ_CHECK(writeFeatureList(again.c_str()) == 1);
    // Whatever was written reads back, with every feature.
    const int features = featureList().featureCount;
    KXR_FUZZ_CHECK(loadFeatureListFile(again.c_str(), false, nullptr) == 1);
    KXR_FUZZ_CHECK(featureList().featureCount == features);
    checkList();
    return 0;
}
