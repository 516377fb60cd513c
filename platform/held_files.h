// Files held open by another running program without sharing writes, as a host
// holds a library it has loaded: on Windows such a file can be neither opened for
// writing nor replaced. This file system has no such locks, so programs that
// replace files ask here, and tests (or a stand-in host) hold the files.
#pragma once

#include <string>

namespace plat {

void holdFile(const std::wstring& path);
void releaseFile(const std::wstring& path);
void releaseAllFiles();
// True when the path (compared as a native path) is held.
bool fileIsHeld(const std::wstring& path);

}  // namespace plat
