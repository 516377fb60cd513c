// The user-settings file: opened through the engine's interface, read with defaults,
// changed and closed (which writes it unless it was refused); a file the engine wrote
// opens again.
#include "engine/frame/kxreng.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("user.upf", fuzz::bytesOf(data, size));
    kxrInitUserSettings(path.c_str());
    wchar_t value[1025];
    kxrGetDefaultUserSetting(value, L"Colour", L"3");
    kxrGetDefaultUserSetting(value, L"Folder", L"");
    kxrSetUserSetting(L"4", L"Colour");
    if (kxrCloseUserSettings() == 1) {
        KXR_FUZZ_CHECK(kxrInitUserSettings(path.c_str()) == 1);
        KXR_FUZZ_CHECK(kxrGetDefaultUserSetting(value, L"Colour", L"") == 1 && value[0] == L'4' && value[1] == 0);
        kxrCloseUserSettings();
    }
    return 0;
}
