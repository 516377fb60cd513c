/*
 * Finds the file behind a loaded address and loads shared libraries, through the dynamic loader.
 */
#include "platform/module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>

#include "platform/files.h"

namespace plat {

std::wstring modulePath(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Resolves links and relative parts; if that fails, the loader's own spelling of the path is
    // used.
    if (realpath(info.dli_fname, resolved)) return widePath(resolved);
    return widePath(info.dli_fname);
}

std::wstring moduleFolder(const void* address) {
    std::wstring path = modulePath(address);
    const size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

void* loadLibrary(const std::string& nativePath, std::string& reason) {
    reason.clear();
    void* handle = dlopen(nativePath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle) return handle;
    const char* said = dlerror();
    reason = said ? said : "unknown reason";
    // For "/a/b.so: file too short" the reason becomes "file too short"; the 2 counts the colon
    // and the space.
    if (reason.starts_with(nativePath + ": ")) reason.erase(0, nativePath.size() + 2);
    return nullptr;
}

}  // namespace plat
