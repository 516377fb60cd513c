/*
 * Works out the GPU budgets, the host id and the install root from its arguments alone, without
 * plug-in state.
 */
#include "plugin/startup.h"

#include <cwchar>
#include <cwctype>
#include <string>

#include "common/utils/text_utils.h"
#include "platform/text.h"

namespace brsca {

GpuBudget gpuBudget(double pointMemGb, double imageMemGb, uint64_t totalDeviceBytes) {
    GpuBudget b;
    b.pointMB = uint64_t(pointMemGb * 1000);
    b.imageMB = uint64_t(imageMemGb * 1000);
    const double total = double(totalDeviceBytes);
    // Both at 0 means automatic: 8000000000 bytes give 2400 MB for points and 4000 MB for images.
    if (b.pointMB == 0 && b.imageMB == 0) {
        b.pointMB = uint64_t(total * 3 / 10 / 1000000);
        b.imageMB = uint64_t(total * 5 / 10 / 1000000);
    }
    // Flags the budget without altering it: 9 GB for images alone on an 8 GB device gives 9000
    // against 8000.
    if (b.pointMB == 0 && b.imageMB != 0 && uint64_t(total / 1000000) <= b.imageMB) b.invalid = true;
    return b;
}

int hostIdFromCommandLine(const char* commandLine) {
    if (!commandLine) return 0;
    std::wstring line = plat::wideFromUtf8(commandLine);
    if (line.size() > 799) line.resize(799);
    for (wchar_t& c : line) c = wchar_t(std::towupper(c));
    if (line.find(L"POWERCIVIL.EXE") != std::wstring::npos) return 2;
    if (line.find(L"MICROSTATION.EXE") != std::wstring::npos) return 1;
    if (line.find(L"POWERMAP.EXE") != std::wstring::npos) return 3;
    return 0;
}

void installRootOf(wchar_t* out, int chars, const wchar_t* modulePath) {
    std::wstring path = modulePath ? modulePath : L"";
    for (int cut = 0; cut < 2; ++cut) {
        const size_t at = path.find_last_of(L"\\/");
        // Each round drops one path part: "/opt/kxr/lib/libbrsca.so" becomes "/opt/kxr/lib", then
        // "/opt/kxr".
        if (at == std::wstring::npos) {
            path = L"c:\\zanth64";
            break;
        }
        path.resize(at);
    }
    if (StrFormat(out, chars, L"%ls", path.c_str()) < 0) StrFormat(out, chars, L"%ls", L"c:\\zanth64");
}

}  // namespace brsca
