// Files by handle, as the buffered file records of the utility library use them
// (Win32 file handles): open by wide path with an access, a disposition and an
// access-pattern hint; read, write and seek at 64-bit offsets; close.
#pragma once

#include <cstdint>

namespace plat {

using FileHandle = intptr_t;
constexpr FileHandle kInvalidHandle = -1;

enum class FileAccess { Read, Write, ReadWrite };
enum class FileDisposition {
    CreateAlways,  // create, or truncate an existing file
    OpenAlways,    // open, or create when missing
    OpenExisting,  // fail when missing
};
enum class FileHint { None, Sequential, Random };

// kInvalidHandle on failure. A handle is never 0, so a zeroed handle field holds no file.
FileHandle openHandle(const wchar_t* path, FileAccess access, FileDisposition disposition,
                      FileHint hint = FileHint::None);
// True when the handle was open and is now closed.
bool closeHandle(FileHandle handle);
// Bytes transferred, 0 at the end of the file, -1 on failure.
int64_t readHandle(FileHandle handle, void* data, int64_t size);
int64_t writeHandle(FileHandle handle, const void* data, int64_t size);
// Sets the file pointer to an absolute offset; false on failure.
bool seekHandle(FileHandle handle, int64_t offset);
// Size in bytes, -1 on failure.
int64_t handleSize(FileHandle handle);

}  // namespace plat
