/*
 * Records held files as native paths in one mutex-guarded set shared by the whole process; a hold
 * is only an entry here.
 */
#include "platform/held_files.h"

#include <mutex>
#include <set>

#include "platform/files.h"

namespace plat {

namespace {
std::mutex heldMutex;
std::set<std::string> held;  // native paths
}  // namespace

void holdFile(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(heldMutex);
    held.insert(nativePath(path));
}

void releaseFile(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(heldMutex);
    // Holds are not counted: one release undoes any number of holds, and a path not held is
    // ignored.
    held.erase(nativePath(path));
}

void releaseAllFiles() {
    std::lock_guard<std::mutex> lock(heldMutex);
    held.clear();
}

bool fileIsHeld(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(heldMutex);
    return held.count(nativePath(path)) != 0;
}

}  // namespace plat
