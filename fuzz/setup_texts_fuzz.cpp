// The installer's text files besides setup.inf: "settings_path.txt" (the settings
// folder, one 8-bit line) as the programs read it, and a configuration include
// copied with its folder markers replaced by the folder read from it. The input
// holds the settings_path.txt and the include.
#include <cwchar>
#include <string>

#include "common/utils/utils.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "setup/setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const auto parts = kxr::fuzz::splitParts(kxr::fuzz::bytesOf(data, size), 2);
    kxr::fuzz::writeFile("settings_path.txt", parts[0]);
    const std::wstring include = kxr::fuzz::writeFile("include.cfg", parts.size() > 1 ? parts[1] : std::string_view());
    const std::wstring folder = plat::wideFromUtf8(kxr::fuzz::folder());

    wchar_t settings[kPathChars];
    std::wcscpy(settings, L"C:\\default");
    if (SettingsPathRead(settings, folder.c_str()) == 1) KXR_FUZZ_CHECK(wmemchr(settings, 0, kPathChars) != nullptr);
    const std::wstring rewritten = kxr::fuzz::widePath("rewritten.cfg");
    if (InstRewriteConfigFile(rewritten.c_str(), include.c_str(), settings, L"C:\\Program Files\\Zanth") == 1) {
        std::string bytes;
        KXR_FUZZ_CHECK(plat::readFileBytes(rewritten.c_str(), bytes));
    }
    return 0;
}
