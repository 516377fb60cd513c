// The file that holds a piece of loaded code (the program or a shared library).
#pragma once

#include <string>

namespace plat {

// Full native path of the module that contains `address` (any function or object
// of that module), as wide text; empty when it cannot be found.
std::wstring modulePath(const void* address);
// The same path without its file name, ending in "/".
std::wstring moduleFolder(const void* address);

}  // namespace plat
