// Registry stand-in files: a root's file opened, its values read each way, a value
// set (the file written again) and read back.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "platform/registry/registry.h"

using namespace plat::reg;

// Checks that the registry calls agree with each other on arbitrary file bytes: a key handle
// exists exactly when opening succeeded, and a value whose size was reported can be fetched at
// that size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    kxr::fuzz::writeFile("HKCU.reg", kxr::fuzz::bytesOf(data, size));
    setFolder(kxr::fuzz::folder());
    Key key = nullptr;
    const long opened = openKey(Root::CurrentUser, L"SOFTWARE\\Quorvane\\Brisca", &key);
    KXR_FUZZ_CHECK((opened == kSuccess) == (key != nullptr));
    if (opened != kSuccess) return 0;
    uint32_t number = 0, type = 0, bytes = 0;
    std::wstring text;
    for (const wchar_t* name : {L"AppVerMajor", L"AppVerMinor", L"Folder", L""}) {
        queryDword(key, name, &number);
        queryString(key, name, &text);
        if (queryValue(key, name, &type, nullptr, &bytes) == kSuccess) {
            // With 0 bytes reported, data() is still non-null, so the second call stays distinct
            // from the size query above.
            std::string buffer(bytes, '\0');
            KXR_FUZZ_CHECK(queryValue(key, name, &type, buffer.data(), &bytes) == kSuccess);
        }
    }
    if (setDword(key, L"AppVerMajor", 25) == kSuccess) {
        // The name was set in mixed case, so this lookup also requires matching that ignores case.
        KXR_FUZZ_CHECK(queryDword(key, L"appvermajor", &number) == kSuccess && number == 25);
    }
    closeKey(key);
    return 0;
}
