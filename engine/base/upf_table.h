// The preferences store: key=value lines under a header line, kept in memory as
// one wide text with case-insensitive key look-up, read and written whole.
//
// File form: the header (UTF-8, ASCII in practice), CR LF, then the body text in
// UTF-8 with no byte-order mark and no terminator. A file must be smaller than
// 1 MB and longer than the header plus two bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kxr {

// The header of stores whose caller names none.
inline constexpr const wchar_t* kDefaultUpfHeader = L"[Zanth preferences]";

// The owner frees `text` with plat::heapFree and zeroes the record (release()).
struct UpfTable {
    wchar_t* text = nullptr;  // body text, not terminated; null while empty
    int32_t used = 0;         // characters in use
    int32_t capacity = 0;     // characters allocated

    // 1 loaded; 0 the file cannot be opened; -1 not of this form (header,
    // size) or out of memory. The table is emptied first and stays empty
    // unless the result is 1.
    static int load(UpfTable& table, const wchar_t* path, const wchar_t* header = nullptr);
    // 1 written; 0 the file could not be written in full. The new file is
    // written beside the old one and replaces it only once complete.
    static int save(const UpfTable& table, const wchar_t* path, const wchar_t* header = nullptr);

    // Keys are at most 199 characters without "=", CR or LF, and match without
    // regard to case (the Unicode case mapping of ChrUpper).

    // Index of the first character of the key's value, or -1 (also for a key
    // that no line can hold).
    static int findKey(const UpfTable& table, const wchar_t* key);
    // 1 and the value (at most maxChars characters plus a terminator) when present; 0 otherwise.
    static int getString(wchar_t* out, const UpfTable& table, const wchar_t* key, int maxChars);
    // 1 when present and numeric; the output is untouched otherwise.
    static int getInt(int32_t* out, const UpfTable& table, const wchar_t* key);
    static int getDouble(double* out, const UpfTable& table, const wchar_t* key);
    // Replaces the key's value in place or appends "key=value\r\n"; 1 stored, 0
    // when the table is null, the key is not a valid key, the value holds a line
    // break, or memory is short (the table is then unchanged).
    static int setString(UpfTable* table, const wchar_t* key, const wchar_t* value);
    static int setInt(UpfTable* table, const wchar_t* key, int32_t value);
    // The key and value of every line that holds "=", in the order of the text.
    static std::vector<std::pair<std::wstring, std::wstring>> entries(const UpfTable& table);
    // 1 when at least 1000 characters are spare afterwards; 0 when memory is short.
    static int grow(UpfTable& table);

    // Frees the text and empties the record.
    void release();
};

}  // namespace kxr
