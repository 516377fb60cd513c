// The registry stand-in: keys under two roots (the current user's and the
// machine's), each key holding named values of a type (string, 32-bit number or
// bytes). Each root is a file in the registry folder ("HKCU.reg", "HKLM.reg"),
// read for each call and replaced whole (written aside, then renamed) after each
// change, so several processes see one registry. Key paths use "\" between
// levels; key and value names compare without regard to the case of a to z, as
// the Windows registry does. Results are the Win32 error numbers.
#pragma once

#include <cstdint>
#include <string>

namespace plat::reg {

enum class Root { CurrentUser, LocalMachine };

// Value types, under their Win32 numbers.
constexpr uint32_t kString = 1;  // REG_SZ: wide text, stored with its terminator
constexpr uint32_t kBinary = 3;  // REG_BINARY
constexpr uint32_t kDword = 4;   // REG_DWORD: 4 bytes, little-endian

// Results, under their Win32 numbers.
constexpr long kSuccess = 0;
constexpr long kNotFound = 2;          // ERROR_FILE_NOT_FOUND: no such key or value
constexpr long kInvalidHandle = 6;     // ERROR_INVALID_HANDLE
constexpr long kInvalidParameter = 87; // ERROR_INVALID_PARAMETER
constexpr long kMoreData = 234;        // ERROR_MORE_DATA: the buffer is too small
constexpr long kBadDatabase = 1009;    // ERROR_BADDB: the root's file cannot be read or written
constexpr long kKeyDeleted = 1018;     // ERROR_KEY_DELETED: the open key no longer exists

struct KeyRecord;
using Key = KeyRecord*;

// The folder that holds the roots' files (native path). Empty restores the
// default: the environment variable KXR_REGISTRY_DIR, else $HOME/.kxr/registry.
void setFolder(const std::string& nativeFolder);
std::string folder();

// Opens an existing key (as RegOpenKeyExW).
long openKey(Root root, const std::wstring& path, Key* key);
// Opens a key, creating it and its missing parents first (as RegCreateKeyExW);
// created tells whether it was new.
long createKey(Root root, const std::wstring& path, Key* key, bool* created = nullptr);
long closeKey(Key key);
// Deletes a key and everything under it.
long deleteKey(Root root, const std::wstring& path);

// Sets a value (as RegSetValueExW); a value of another type is replaced.
long setValue(Key key, const std::wstring& name, uint32_t type, const void* data, uint32_t bytes);
long setString(Key key, const std::wstring& name, const std::wstring& value);
long setDword(Key key, const std::wstring& name, uint32_t value);
// Reads a value (as RegQueryValueExW): type and bytes are filled; with no data
// buffer only the size is reported; a buffer too small gives kMoreData.
long queryValue(Key key, const std::wstring& name, uint32_t* type, void* data, uint32_t* bytes);
// A string value (kString) or a 4-byte value (kDword); kNotFound for a value of
// another type.
long queryString(Key key, const std::wstring& name, std::wstring* value);
long queryDword(Key key, const std::wstring& name, uint32_t* value);
long deleteValue(Key key, const std::wstring& name);
// The value at an index of the key (as RegEnumValueW): values are in the order of
// their names with a to z folded, so the unnamed default value comes first;
// kNoMoreItems past the last. Any output may be null.
constexpr long kNoMoreItems = 259;  // ERROR_NO_MORE_ITEMS
long enumValue(Key key, uint32_t index, std::wstring* name, uint32_t* type, std::string* data);

}  // namespace plat::reg
