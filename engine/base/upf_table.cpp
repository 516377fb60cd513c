#include "engine/base/upf_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "common/utils/text_utils.h"
#include "engine/base/text_utils.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/text.h"

namespace kxr {

namespace {

constexpr int kMaxHeaderChars = 199;
constexpr int kMaxKeyChars = 199;
constexpr int64_t kMaxFileBytes = 1048576;
constexpr int32_t kGrowthChars = 32768;
constexpr int32_t kReserveChars = 1000;
constexpr size_t kWriteChunkBytes = 61440;

std::wstring headerText(const wchar_t* header) {
    std::wstring text = header ? header : kDefaultUpfHeader;
    if (text.size() > size_t(kMaxHeaderChars)) text.resize(kMaxHeaderChars);
    return text;
}

bool isBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

bool holdsBreak(const wchar_t* text) { return std::wcspbrk(text, L"\r\n") != nullptr; }

// A key that a line can hold and the look-up can find again: at most 199
// characters, no "=" and no line break.
bool isValidKey(const wchar_t* key) {
    return key && std::wcslen(key) <= size_t(kMaxKeyChars) && !std::wcspbrk(key, L"=\r\n");
}

// End of the value that starts at `from`: the first CR or LF, or the end of the text.
int32_t valueEnd(const UpfTable& table, int32_t from) {
    int32_t end = from;
    while (end < table.used && !isBreak(table.text[end])) ++end;
    return end;
}

// One growth step: 32 768 more characters, the text moved into the new block.
bool enlarge(UpfTable& table) {
    const int32_t capacity = table.capacity + kGrowthChars;
    void* moved = globalRealloc(table.text, size_t(capacity) * sizeof(wchar_t));
    if (!moved) return false;
    table.text = static_cast<wchar_t*>(moved);
    table.capacity = capacity;
    return true;
}

// Grows as usual, then further in the same steps until `extra` more characters fit.
bool makeRoom(UpfTable& table, int64_t extra) {
    if (int64_t(table.used) + extra > INT32_MAX - 2 * int64_t(kGrowthChars)) return false;
    if (!UpfTable::grow(table)) return false;
    while (int64_t(table.used) + extra > table.capacity) {
        if (!enlarge(table)) return false;
    }
    return true;
}

// Writes all bytes in pieces of at most 61 440 bytes; false on any short write.
bool writeAll(FILE* file, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const size_t piece = std::min(kWriteChunkBytes, bytes.size() - done);
        const size_t written = std::fwrite(bytes.data() + done, 1, piece, file);
        if (written != piece) return false;
        done += written;
    }
    return true;
}

}  // namespace

void UpfTable::release() {
    plat::heapFree(text);
    *this = UpfTable{};
}

int UpfTable::load(UpfTable& table, const wchar_t* path, const wchar_t* header) {
    table = UpfTable{};
    FILE* file = plat::openFile(path, "rb");
    if (!file) return 0;
    const std::wstring expected = headerText(header);
    const int64_t size = plat::seek64(file, 0, SEEK_END) == 0 ? plat::tell64(file) : -1;
    plat::seek64(file, 0, SEEK_SET);
    std::string head(expected.size(), '\0');
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    head.resize(got);
    const std::wstring found = plat::wideFromUtf8(head);
    if (size < 0 || wideCompareNoCase(found.c_str(), expected.c_str()) != 0 || size >= kMaxFileBytes ||
        size <= int64_t(expected.size()) + 2) {
        std::fclose(file);
        return -1;
    }
    // Skip the header's line break: one byte, two when the first is CR.
    int c = std::fgetc(file);
    if (c == '\r') std::fgetc(file);
    const int64_t position = plat::tell64(file);
    std::string body(size_t(size - position), '\0');
    body.resize(std::fread(body.data(), 1, body.size(), file));
    std::fclose(file);

    const std::wstring wide = plat::wideFromUtf8(body);
    if (!wide.empty()) {
        table.text = static_cast<wchar_t*>(plat::heapAlloc(wide.size() * sizeof(wchar_t), true));
        if (!table.text) return -1;
        std::wmemcpy(table.text, wide.data(), wide.size());
    }
    table.used = table.capacity = int32_t(wide.size());
    return 1;
}

int UpfTable::save(const UpfTable& table, const wchar_t* path, const wchar_t* header) {
    std::string bytes = plat::utf8FromWide(headerText(header));
    if (bytes.size() > size_t(kMaxHeaderChars)) bytes.resize(kMaxHeaderChars);
    bytes += "\r\n";
    if (table.text && table.used > 0) bytes += plat::utf8FromWide(std::wstring_view(table.text, size_t(table.used)));

    // Write aside and replace, so that a failed write never leaves a cut file
    // where a good one was.
    const std::wstring aside = std::wstring(path) + L".new";
    FILE* file = plat::openFile(aside.c_str(), "wb");
    if (!file) return 0;
    bool complete = writeAll(file, bytes);
    complete = plat::flushToDisk(file) && complete;
    complete = (std::fclose(file) == 0) && complete;
    if (!complete || !plat::renameFile(aside.c_str(), path)) {
        plat::removeFile(aside.c_str());
        return 0;
    }
    return 1;
}

int UpfTable::findKey(const UpfTable& table, const wchar_t* key) {
    if (!table.text || !isValidKey(key)) return -1;
    std::wstring upper(key);
    for (auto& c : upper) c = ChrUpper(c);
    const int32_t k = int32_t(upper.size());
    const wchar_t* text = table.text;

    int32_t p = 0;
    while (p < table.used - k - 1) {
        int32_t i = 0;
        int32_t j = p;
        for (; j < table.used; ++j, ++i) {
            const wchar_t c = text[j];
            if (c == L'=' || c == 0) break;
            if (i >= k || ChrUpper(c) != upper[size_t(i)]) break;
        }
        if (j < table.used && text[j] == L'=' && i == k) return p + k + 1;
        // Not this line: its end is searched from its third character on.
        int32_t q = p + 2;
        while (q < table.used && !isBreak(text[q])) ++q;
        if (q >= table.used) return -1;
        if (text[q] == L'\r' && q + 1 < table.used && text[q + 1] == L'\n') ++q;
        p = q + 1;
    }
    return -1;
}

int UpfTable::getString(wchar_t* out, const UpfTable& table, const wchar_t* key, int maxChars) {
    const int32_t at = findKey(table, key);
    if (at < 0) return 0;
    const int32_t n = std::min(valueEnd(table, at) - at, std::max(maxChars, 0));
    std::wmemcpy(out, table.text + at, size_t(n));
    out[n] = 0;
    return 1;
}

namespace {

// The value as the numeric getters see it: at most 99 characters, and whether it
// starts (after blanks, tabs and signs) like a number.
bool numericValue(const UpfTable& table, const wchar_t* key, bool allowPoint, wchar_t (&buffer)[100]) {
    if (UpfTable::getString(buffer, table, key, 99) != 1) return false;
    const wchar_t* p = buffer;
    while (*p == L' ' || *p == L'\t' || *p == L'+' || *p == L'-') ++p;
    if (std::iswdigit(wint_t(*p))) return true;
    return allowPoint && p[0] == L'.' && std::iswdigit(wint_t(p[1]));
}

}  // namespace

int UpfTable::getInt(int32_t* out, const UpfTable& table, const wchar_t* key) {
    wchar_t buffer[100];
    if (!numericValue(table, key, false, buffer)) return 0;
    const long value = std::wcstol(buffer, nullptr, 10);
    *out = int32_t(std::clamp<long>(value, INT32_MIN, INT32_MAX));
    return 1;
}

int UpfTable::getDouble(double* out, const UpfTable& table, const wchar_t* key) {
    wchar_t buffer[100];
    if (!numericValue(table, key, true, buffer)) return 0;
    *out = std::wcstod(buffer, nullptr);
    return 1;
}

std::vector<std::pair<std::wstring, std::wstring>> UpfTable::entries(const UpfTable& table) {
    std::vector<std::pair<std::wstring, std::wstring>> result;
    for (int32_t start = 0; start < table.used;) {
        const int32_t end = valueEnd(table, start);
        const std::wstring_view line(table.text + start, size_t(end - start));
        const size_t equals = line.find(L'=');
        if (equals != std::wstring_view::npos)
            result.emplace_back(std::wstring(line.substr(0, equals)), std::wstring(line.substr(equals + 1)));
        start = end + 1;
    }
    return result;
}

int UpfTable::grow(UpfTable& table) {
    if (!table.text) {
        table.text = static_cast<wchar_t*>(plat::heapAlloc(size_t(kGrowthChars) * sizeof(wchar_t), true));
        if (!table.text) return 0;
        table.capacity = kGrowthChars;
        table.used = 0;
        return 1;
    }
    if (table.used + kReserveChars < table.capacity) return 1;
    return enlarge(table) ? 1 : 0;
}

int UpfTable::setString(UpfTable* table, const wchar_t* key, const wchar_t* value) {
    if (!table || !isValidKey(key)) return 0;
    if (!value) value = L"";
    if (holdsBreak(value)) return 0;
    const int64_t valueLength = int64_t(std::wcslen(value));
    const int32_t at = findKey(*table, key);
    if (at >= 0) {
        const int32_t end = valueEnd(*table, at);
        const int64_t delta = valueLength - (end - at);
        if (delta > 0 && !makeRoom(*table, delta)) return 0;
        std::wmemmove(table->text + at + valueLength, table->text + end, size_t(table->used - end));
        std::wmemcpy(table->text + at, value, size_t(valueLength));
        table->used = int32_t(table->used + delta);
        return 1;
    }
    // The line is assembled to its full length: no key or value is cut. A text whose
    // last line has no line end (a file cut short) gets one first, so that the new
    // key does not run on in that line's value.
    std::wstring line;
    const wchar_t last = table->used > 0 ? table->text[table->used - 1] : L'\n';
    if (last != L'\n') line = last == L'\r' ? L"\n" : L"\r\n";
    line += key;
    line += L'=';
    line += value;
    line += L"\r\n";
    if (!makeRoom(*table, int64_t(line.size()))) return 0;
    std::wmemcpy(table->text + table->used, line.data(), line.size());
    table->used += int32_t(line.size());
    return 1;
}

int UpfTable::setInt(UpfTable* table, const wchar_t* key, int32_t value) {
    return setString(table, key, std::to_wstring(value).c_str());
}

}  // namespace kxr
