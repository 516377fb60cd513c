/*
 * Builds paths from parts in std::wstring and hands them to the caller's buffer only after a
 * length check, so an overlong path never overruns it. SettingsPathRead works on a local copy of
 * the line and writes the result last. The two functions that look for a file compose its path
 * first and then ask FileExists, so the path stays in out even when the file is absent.
 */
#include "common/utils/settings_path.h"

#include <cwchar>
#include <string>

#include "common/utils/files.h"
#include "common/utils/paths.h"
#include "common/utils/text_utils.h"

namespace {

// Strictly less, because kPathChars has to cover the terminator too.
bool fits(const std::wstring& text) { return text.size() < size_t(kPathChars); }

bool put(wchar_t* out, const std::wstring& text) {
    if (!fits(text)) return false;
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

int SettingsPathRead(wchar_t* out, const wchar_t* executablesFolder) {
    wchar_t path[kPathChars];
    if (!PathJoin(path, executablesFolder, L"settings_path.txt")) return 0;
    TextStream* stream = TextFileOpenNarrow(path);
    if (!stream) return 0;
    wchar_t line[kPathChars];
    const int read = FileReadLine(line, kPathChars - 1, stream, 1);
    TextFileClose(stream);
    if (!read || !line[0]) return 0;
    // Blanks around a trailing backslash go with it.
    for (;;) {
        const int before = int(std::wcslen(line));
        StrTrimChar(line, L'\\');
        StrTrimRight(line);
        if (int(std::wcslen(line)) == before) break;
    }
    // A line of only blanks and backslashes passed the first test but is empty by now.
    if (!line[0]) return 0;
    std::wcscpy(out, line);
    return 1;
}

int PathJoinSub(wchar_t* out, const wchar_t* folder, const wchar_t* subFolder, const wchar_t* name) {
    std::wstring text(folder ? folder : L"");
    if (!text.empty() && text.back() != L'\\') text += L'\\';
    if (subFolder) text += subFolder;
    if (subFolder && name && !text.empty() && text.back() != L'\\') text += L'\\';
    if (name) text += name;
    return put(out, text) ? 1 : 0;
}

int FolderFileExists(wchar_t* out, const wchar_t* folder, const wchar_t* subFolder, const wchar_t* name) {
    const std::wstring text =
        std::wstring(folder ? folder : L"") + L"\\" + (subFolder ? subFolder : L"") + L"\\" + (name ? name : L"");
    if (!put(out, text)) {
        out[0] = 0;
        return 0;
    }
    return FileExists(out);
}

int SiblingFileFind(wchar_t* out, const wchar_t* filePath, const wchar_t* sibling, const wchar_t* name) {
    const std::wstring path(filePath ? filePath : L"");
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return 0;
    const std::wstring folder = path.substr(0, slash + 1);
    const std::wstring relative = L"..\\" + std::wstring(sibling ? sibling : L"") + L"\\" + (name ? name : L"");
    if (!fits(folder) || !fits(relative) || !PathResolve(out, relative.c_str(), folder.c_str())) return 0;
    return FileExists(out);
}

int PathParentDir(wchar_t* out, const wchar_t* path) {
    const std::wstring text(path ? path : L"");
    const size_t last = text.rfind(L'\\');
    // With last at 0, last - 1 would wrap to the largest size_t and the second search would find
    // the same backslash again.
    if (last == std::wstring::npos || last == 0) return 0;
    const size_t before = text.rfind(L'\\', last - 1);
    if (before == std::wstring::npos) return 0;
    return put(out, text.substr(0, before + 1)) ? 1 : 0;
}

int PathParentDirNoSlash(wchar_t* out, const wchar_t* path) {
    if (!PathParentDir(out, path)) return 0;
    out[std::wcslen(out) - 1] = 0;
    return 1;
}
