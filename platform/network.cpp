/*
 * Keeps two in-memory tables, drive targets by letter and local shares, and answers path lookups
 * from them. One mutex guards both, so setters and lookups may run on different threads. The
 * computer name is read afresh on each call and takes no lock.
 */
#include "platform/network.h"

#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "platform/text.h"

namespace plat {

namespace {
std::mutex tableMutex;
std::wstring driveTargets[26];
std::vector<NetShare> localShares;

int driveIndex(wchar_t letter) {
    // Setting bit 0x20 folds ASCII capitals to lower case, so 'X' and 'x' both give 23.
    const wchar_t lower = wchar_t(letter | 0x20);
    return lower >= L'a' && lower <= L'z' ? lower - L'a' : -1;
}
}  // namespace

bool universalName(const std::wstring& path, std::wstring& unc) {
    if (path.size() < 2 || path[1] != L':') return false;
    const int index = driveIndex(path[0]);
    if (index < 0) return false;
    std::lock_guard<std::mutex> lock(tableMutex);
    if (driveTargets[index].empty()) return false;
    // Dropping two characters removes only "X:", so the backslash after it joins target and rest.
    unc = driveTargets[index] + path.substr(2);
    return true;
}

void setNetworkDrive(wchar_t letter, const std::wstring& target) {
    const int index = driveIndex(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(tableMutex);
    driveTargets[index] = target;
}

bool listLocalShares(std::vector<NetShare>& shares, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(tableMutex);
    size_t bytes = 0;
    for (const NetShare& share : localShares) bytes += 32 + 2 * (share.name.size() + share.localPath.size() + 2);
    // A share "data" at "C:\data" counts 32 + 2 * (4 + 7 + 2) = 58 bytes; on refusal the caller's
    // list stays untouched.
    if (bytes > maxBytes) return false;
    shares = localShares;
    return true;
}

void setLocalShares(std::vector<NetShare> shares) {
    std::lock_guard<std::mutex> lock(tableMutex);
    localShares = std::move(shares);
}

std::wstring computerName() {
    if (const char* name = getenv("COMPUTERNAME"); name && *name) return wideFromUtf8(name);
    char host[256] = {};
    // The length passed leaves the last zeroed byte alone, so the name stays terminated even if
    // cut short.
    if (gethostname(host, sizeof host - 1) != 0) return L"";
    return wideFromUtf8(host);
}

}  // namespace plat
