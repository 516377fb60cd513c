/*
 * Takes apart, joins and compares Windows-style path texts, and finds UNC names for local paths.
 * Most functions build their result in a std::wstring and hand it to putPath, which writes either
 * the whole text or nothing, so output buffers must hold kPathChars characters. Because the input
 * is copied or fully used before that write, many functions can work on their own input buffer.
 * PathRelative and PathResolve are counterparts, one making the "..\" chain and the other
 * consuming it. PathToUnc relies on the platform's network calls, and TempFolder on the
 * environment.
 */
#include "common/utils/paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "common/utils/files.h"
#include "common/utils/text_utils.h"
#include "platform/network.h"
#include "platform/text.h"

namespace {

// Only a-z are folded, so names that differ in the case of other letters, such as ä and Ä, count
// as different.
inline wchar_t fold(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c; }

// Reads n characters of both texts without looking for a terminator, so callers must first make
// sure that both are at least that long.
bool sameFolded(const wchar_t* a, const wchar_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Writes text to dst when it fits a path buffer; false (and dst untouched) when not.
bool putPath(wchar_t* dst, const std::wstring& text) {
    // The terminator needs a place too, so 399 characters is the longest text that fits.
    if (text.size() >= size_t(kPathChars)) return false;
    std::wmemcpy(dst, text.c_str(), text.size() + 1);
    return true;
}

bool endsWith(const std::wstring& text, wchar_t c) { return !text.empty() && text.back() == c; }

// The start of the file name: past the last '\'.
size_t nameStart(const std::wstring& path) {
    // Only '\' separates folders here; a '/' is an ordinary character of the name.
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? 0 : slash + 1;
}

}  // namespace

void PathAddSlash(wchar_t* path) {
    const size_t n = std::wcslen(path);
    // Both the '\' and the new terminator must fit: 398 characters can still grow to 399, while
    // 399 stay as they are.
    if (n == 0 || path[n - 1] == L'\\' || n + 1 >= size_t(kPathChars)) return;
    path[n] = L'\\';
    path[n + 1] = 0;
}

void PathToSlashes(wchar_t* path) { StrReplaceChar(path, L'\\', L'/'); }

int PathSame(const wchar_t* a, const wchar_t* b) {
    size_t na = std::wcslen(a), nb = std::wcslen(b);
    // At most one of these two lines takes effect, since the first leaves equal lengths. Two extra
    // '\' make a difference of 2 and the paths stay different.
    if (na == nb + 1 && a[na - 1] == L'\\') --na;
    if (nb == na + 1 && b[nb - 1] == L'\\') --nb;
    return na == nb && sameFolded(a, b, na);
}

int PathSplit(wchar_t* folder, wchar_t* name, const wchar_t* path) {
    // The copy keeps the name readable even when folder is the same buffer as path. Both parts are
    // tried, so one that is too long does not cost the caller the other.
    const std::wstring text(path);
    const size_t start = nameStart(text);
    bool fitted = true;
    if (folder && !putPath(folder, text.substr(0, start))) {
        folder[0] = 0;
        fitted = false;
    }
    if (name && !putPath(name, text.substr(start))) {
        name[0] = 0;
        fitted = false;
    }
    return fitted ? 1 : 0;
}

int PathJoin(wchar_t* dst, const wchar_t* folder, const wchar_t* name) {
    std::wstring text(folder ? folder : L"");
    if (!text.empty() && !endsWith(text, L'\\')) text += L'\\';
    if (name) text += name;
    return putPath(dst, text);
}

int PathCompose(wchar_t* dst, const wchar_t* drive, const wchar_t* folder, const wchar_t* name,
                const wchar_t* extension) {
    std::wstring text;
    if (drive && *drive) {
        text += drive;
        if (!endsWith(text, L':')) text += L':';
    }
    if (folder && *folder) {
        text += folder;
        if (!endsWith(text, L'\\')) text += L'\\';
    }
    if (name) text += name;
    if (extension && *extension) {
        // ".las" and "las" give the same result, and an extension of "." alone adds nothing. A
        // name that already ends in '.' gets no second one below.
        const wchar_t* ext = *extension == L'.' ? extension + 1 : extension;
        if (*ext) {
            if (!endsWith(text, L'.')) text += L'.';
            text += ext;
        }
    }
    return putPath(dst, text);
}

int PathExtension(wchar_t* out, const wchar_t* path) {
    const wchar_t* dot = std::wcsrchr(path, L'.');
    if (dot && putPath(out, dot + 1)) return 1;
    out[0] = 0;
    return 0;
}

void PathReplaceExt(wchar_t* path, const wchar_t* extension) {
    std::wstring text(path);
    const size_t start = nameStart(text);
    const size_t dot = text.rfind(L'.');
    const wchar_t* ext = extension && *extension == L'.' ? extension + 1 : (extension ? extension : L"");
    // A '.' before the file name belongs to a folder. In "C:\a.b\file" the dot is at 4 and the
    // name starts at 7, so the extension is appended instead of cutting the folder name.
    if (dot != std::wstring::npos && dot >= start)
        text.resize(dot + 1);
    else
        text += L'.';
    text += ext;
    putPath(path, text);
}

void PathRemoveExt(wchar_t* path) {
    const std::wstring text(path);
    const size_t dot = text.rfind(L'.');
    if (dot != std::wstring::npos && dot >= nameStart(text)) path[dot] = 0;
}

int PathShortenToName(wchar_t* path, int n) {
    const std::wstring text(path);
    if (int(text.size()) <= n || text.find(L'\\') == std::wstring::npos) return 0;
    // Copies from the local text because source and destination would otherwise overlap. A path
    // that ends in '\' becomes empty.
    std::wcscpy(path, text.c_str() + nameStart(text));
    return 1;
}

int PathRelative(wchar_t* out, const wchar_t* target, const wchar_t* base) {
    // The target is written first, so each later return of 0 leaves it in out, also when the
    // relative text turns out too long.
    if (!putPath(out, target)) {
        out[0] = 0;
        return 0;
    }
    const std::wstring t(target), b(base);
    if (t.empty() || b.empty()) return 0;
    size_t root;  // length of the shared root: "\\server\" or "X:\"
    if (PathIsUnc(target)) {
        if (!PathIsUnc(base)) return 0;
        const size_t end = t.find(L'\\', 2);
        // The size test comes before sameFolded so that the comparison cannot run past the end of
        // base.
        if (end == std::wstring::npos || b.size() <= end || !sameFolded(target, base, end + 1)) return 0;
        root = end + 1;
    } else {
        if (t.size() < 3 || b.size() < 3 || fold(t[0]) != fold(b[0]) || t.compare(1, 2, L":\\") != 0 ||
            b.compare(1, 2, L":\\") != 0)
            return 0;
        root = 3;
    }
    size_t ti = root, bi = root;
    for (;;) {
        // Compares one whole folder at a time, lengths first, so "a" never matches the start of
        // "ab". The target's last part has no '\' after it and is never consumed, which keeps the
        // file name in the result.
        const size_t te = t.find(L'\\', ti), be = b.find(L'\\', bi);
        if (te == std::wstring::npos || be == std::wstring::npos || te - ti != be - bi ||
            !sameFolded(target + ti, base + bi, te - ti))
            break;
        ti = te + 1;
        bi = be + 1;
    }
    std::wstring result;
    // One step up for each folder left in the base, counted by its '\', so the base must end in
    // one for its last folder to count. From "C:\a\b\" to "C:\a\c\f.txt", "b\" is left over and
    // the result is "..\c\f.txt".
    for (size_t i = bi; i < b.size(); ++i)
        if (b[i] == L'\\') result += L"..\\";
    if (result.empty()) result = L".\\";
    result += t.substr(ti);
    return putPath(out, result) ? 1 : 0;
}

int PathResolve(wchar_t* out, const wchar_t* path, const wchar_t* base) {
    if (path[0] != L'.') {
        if (!putPath(out, path)) out[0] = 0;
        return 0;
    }
    std::wstring result(base);
    if (!result.empty() && !endsWith(result, L'\\')) result += L'\\';
    const wchar_t* p = path;
    // Each "..\" removes one folder and the loop goes on, while ".\" ends the chain. A name such
    // as ".hidden" matches neither and is appended whole.
    while (*p == L'.') {
        if (std::wcsncmp(p, L".\\", 2) == 0) {
            p += 2;
            break;
        }
        if (std::wcsncmp(p, L"..\\", 3) != 0) break;
        p += 3;
        // Drop the last folder: back to the '\' before the trailing one.
        const size_t before = result.size() >= 2 ? result.rfind(L'\\', result.size() - 2) : std::wstring::npos;
        // In "C:\a\b\" the search starts at 5, finds the '\' at 4 and leaves "C:\a\". At "C:\" it
        // finds none, so further steps up stay at the root.
        if (before != std::wstring::npos) result.resize(before + 1);
    }
    result += p;
    if (!putPath(out, result)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int PathIsUnc(const wchar_t* path) { return path[0] == L'\\' && path[1] == L'\\'; }

int PathToUnc(wchar_t* out, const wchar_t* path) {
    if (PathIsUnc(path)) return putPath(out, path) ? 1 : 0;
    const std::wstring text(path);
    std::wstring unc;
    // A name found for the path itself is used before the shares of this computer are searched.
    if (plat::universalName(text, unc)) return putPath(out, unc) ? 2 : 0;

    std::vector<plat::NetShare> shares;
    if (!plat::listLocalShares(shares, 65536)) return 0;
    const plat::NetShare* best = nullptr;
    size_t bestLength = 0;
    for (const plat::NetShare& share : shares) {
        if (!share.disk) continue;
        std::wstring folder = share.localPath;
        // Without its trailing '\' the share folder also matches a path that names just that
        // folder. Drive roots such as "C:\" keep theirs.
        if (folder.size() > 3 && endsWith(folder, L'\\')) folder.pop_back();
        const size_t n = folder.size();
        if (n == 0 || n > text.size() || !sameFolded(folder.c_str(), path, n)) continue;
        // Whole folder names only: the path goes on with '\' or ends here.
        if (n < text.size() && text[n] != L'\\' && !endsWith(folder, L'\\')) continue;
        // The deepest share wins, giving the shortest rest; of equally long ones the first stays.
        if (n > bestLength) {
            best = &share;
            bestLength = n;
        }
    }
    if (!best) return 0;
    // A share of a drive root ("C:\") keeps the '\' after the drive letter.
    const size_t restStart = bestLength == 3 ? 2 : bestLength;
    const std::wstring result = L"\\\\" + plat::computerName() + L"\\" + best->name + text.substr(restStart);
    return putPath(out, result) ? 2 : 0;
}

int PathToUncExisting(wchar_t* out, const wchar_t* path) {
    // The UNC name stays in out even when the file is not found, and the sign alone tells the two
    // cases apart.
    const int result = PathToUnc(out, path);
    if (result == 0) return 0;
    return FileExists(out) ? result : -result;
}

int TempFolder(wchar_t* buffer) {
    const char* tmp = getenv("TMPDIR");
    std::wstring folder = plat::wideFromUtf8(tmp && *tmp ? tmp : "/tmp");
    while (folder.size() > 1 && (endsWith(folder, L'/') || endsWith(folder, L'\\'))) folder.pop_back();
    // Trailing separators were removed first, so "/tmp/" and "/tmp" both become "/tmp\". A lone
    // "/" is kept.
    folder += L'\\';
    if (!putPath(buffer, folder)) buffer[0] = 0;
    return int(std::wcslen(buffer));
}

void FileFilterList(wchar_t* list, const wchar_t* description, const wchar_t* pattern,
                    const wchar_t* allDescription, int append) {
    // No length is checked here, so the caller's buffer must have room for all texts and the
    // closing terminator. Appending needs a list that is already closed, since the search hops
    // from text to text until it meets the empty one.
    wchar_t* p = list;
    if (append)
        while (*p) p += std::wcslen(p) + 1;
    auto put = [&p](const wchar_t* text) {
        const size_t n = std::wcslen(text);
        std::wmemcpy(p, text, n + 1);
        p += n + 1;
    };
    if (description && pattern) {
        put(description);
        put(pattern);
    }
    if (allDescription) {
        put(allDescription);
        put(L"*.*");
    }
    *p = 0;
}

int FileFilterIndex(const wchar_t* list, const wchar_t* extension) {
    if (!list || !*list || !extension || !*extension) return 0;
    int index = 1;
    for (const wchar_t* p = list; *p; ++index) {
        const wchar_t* pattern = p + std::wcslen(p) + 1;
        if (!*pattern) break;
        const wchar_t* q = pattern;
        // "*.las" is reduced to "las" and "*.*" to "*", which matches any extension. The first
        // match wins, so a "*.*" pair hides the pairs after it. The extension must come without
        // its '.'.
        if (*q == L'*') ++q;
        while (*q == L'.') ++q;
        if (std::wcscmp(q, L"*") == 0 || StrCmpNoCase(q, extension) == 0) return index;
        p = pattern + std::wcslen(pattern) + 1;
    }
    return 0;
}

int FileNameNumber(const wchar_t* path) {
    std::wstring name(path);
    // The folder goes first, then the extension, so digits and dots there cannot be taken for the
    // number: "C:\v2\x.7z" gives -1.
    name.erase(0, nameStart(name));
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    size_t start = name.size();
    while (start > 0 && ChrIsDigit(name[start - 1])) --start;
    if (start == name.size()) return -1;
    int64_t value = 0;
    // Capping at every step keeps the next multiplication by ten within 64 bits, however many
    // digits follow.
    for (size_t i = start; i < name.size(); ++i) value = std::min<int64_t>(value * 10 + (name[i] - L'0'), INT32_MAX);
    return int(value);
}
