// The file that holds a piece of loaded code (the program or a shared library).
#pragma once

#include <string>

namespace plat {

// Full native path of the module that contains `address` (any function or object
// of that module), as wide text; empty when it cannot be found.
std::wstring modulePath(const void* address);
// The same path without its file name, ending in "/".
std::wstring moduleFolder(const void* address);

// Loads the shared library at `nativePath`, its symbols bound at once and seen by
// the libraries loaded after it (as a host loads an application). Null when it
// cannot be loaded, with the loader's reason in `reason` (a missing file, a file
// that is no library, a symbol it lacks), the path it starts with left out.
void* loadLibrary(const std::string& nativePath, std::string& reason);

}  // namespace plat
