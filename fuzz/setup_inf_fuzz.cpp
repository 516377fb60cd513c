// setup.inf: the installer's script read into its plan; every count stays within
// its list, every text is terminated within its field, and every file and folder
// name taken stays below the folder it is joined to.
#include <cwchar>

#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "setup/setup.h"

namespace {

bool terminated(const wchar_t* text, size_t capacity) { return wmemchr(text, 0, capacity) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = kxr::fuzz::writeFile("setup.inf", kxr::fuzz::bytesOf(data, size));
    InstPlanReset();
    KXR_FUZZ_CHECK(InstReadSetupInf(path.c_str()) == 1);
    const InstPlan& plan = gInstPlan;
    KXR_FUZZ_CHECK(terminated(plan.appName, kInstAppNameChars));
    KXR_FUZZ_CHECK(terminated(plan.defaultFolder, kInstPathChars));
    KXR_FUZZ_CHECK(plan.target == TargetNone || plan.target == TargetMicroStation ||
                   plan.target == TargetWorkerService || plan.target == TargetTavrik);
    for (const auto& [list, count] : {std::pair{plan.exeDirs, plan.exeDirCount}, {plan.setDirs, plan.setDirCount}}) {
        KXR_FUZZ_CHECK(count >= 0 && count <= kInstDirEntries);
        for (int i = 0; i < count; ++i)
            KXR_FUZZ_CHECK(terminated(list[i].folder, kInstNameChars) && InstIsSafeRelativePath(list[i].folder));
    }
    for (const auto& [list, count] : {std::pair{plan.exeFiles, plan.exeFileCount}, {plan.setFiles, plan.setFileCount}}) {
        KXR_FUZZ_CHECK(count >= 0 && count <= kInstFileEntries);
        for (int i = 0; i < count; ++i) {
            KXR_FUZZ_CHECK(terminated(list[i].name, kInstNameChars) && terminated(list[i].file, kInstNameChars));
            KXR_FUZZ_CHECK(InstIsSafeRelativePath(list[i].file));
            KXR_FUZZ_CHECK((list[i].flags & ~(FileService | FileKeep | FileConfigInclude)) == 0);
        }
    }
    return 0;
}
