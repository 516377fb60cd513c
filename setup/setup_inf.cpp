// setup.inf: sections of key lines, subfolder lines and file lines, read into the
// setup plan.
#include <cstring>
#include <cwchar>

#include "common/utils/files.h"
#include "common/utils/text_utils.h"
#include "platform/log.h"
#include "setup/setup.h"

// Reads setup.inf line by line into one global plan that other code then uses. InstReadSetupInf
// keeps the current section number and hands each other line to InstParseLine, which stores keys
// or adds folders and files to fixed-size lists. Names pass InstIsSafeRelativePath before they
// count as entries. Reading adds to whatever the plan holds, so InstPlanReset has to run before a
// second read.
InstPlan gInstPlan;

namespace {

constexpr int kLineChars = 200;  // 199 characters and the terminator
constexpr int kFields = 25;

// A section's number is its place here plus one; kEndSection and the numbers tested in
// InstParseLine depend on this order.
const wchar_t* const kSections[] = {L"[Application]", L"[Versions]", L"[ExeDirs]", L"[SetDirs]",
                                    L"[ExeFiles]",    L"[SetFiles]", L"[End]"};
constexpr int kEndSection = 7;

void trim(wchar_t* text) {
    StrTrimRight(text);
    StrTrimLeft(text);
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Fills the slot after the last entry and raises the count only once the name is accepted, so a
// refused name uses no place. A full list drops further names silently.
void addDir(InstDirEntry* list, int32_t* count, const wchar_t* folder) {
    if (*count >= kInstDirEntries) return;
    // Cut to its width first, so that the name checked is the name used.
    StrCopyN(list[*count].folder, kInstNameChars - 1, folder);
    if (!InstIsSafeRelativePath(list[*count].folder)) {
        plat::logWprintf(L"setup.inf: subfolder \"%ls\" refused\n", folder);
        list[*count].folder[0] = 0;
        return;
    }
    ++*count;
}

// Works like addDir: the entry is built in the next free slot and counted last. The fields must
// already be trimmed.
void addFile(InstFileEntry* list, int32_t* count, const wchar_t (*fields)[400]) {
    if (*count >= kInstFileEntries) return;
    InstFileEntry& entry = list[*count];
    StrCopyN(entry.name, kInstNameChars - 1, fields[0]);
    StrCopyN(entry.file, kInstNameChars - 1, fields[1]);
    entry.flags = InstParseFileFlags(fields[2]);
    if (!InstIsSafeRelativePath(entry.file)) {
        plat::logWprintf(L"setup.inf: file \"%ls\" refused\n", fields[1]);
        // Wipes the name, file and flags already written, so nothing of a refused line stays in
        // the uncounted slot.
        std::memset(static_cast<void*>(&entry), 0, sizeof entry);
        return;
    }
    ++*count;
}

}  // namespace

void InstPlanReset() { std::memset(static_cast<void*>(&gInstPlan), 0, sizeof gInstPlan); }

// Accepts a path only if each level between separators is non-empty and not "..", and no colon
// occurs. "bin\..\x" fails at its second level, "a\" at its empty last one; a single "." passes.
bool InstIsSafeRelativePath(const wchar_t* path) {
    if (!path || !path[0] || isSeparator(path[0])) return false;
    const wchar_t* level = path;
    for (const wchar_t* p = path;; ++p) {
        if (*p && !isSeparator(*p)) {
            if (*p == L':') return false;  // a drive, or a stream of a file
            continue;
        }
        const size_t length = size_t(p - level);
        if (length == 0) return false;
        if (length == 2 && level[0] == L'.' && level[1] == L'.') return false;
        // The end is tested after the level, so the last level is judged like the others.
        if (!*p) return true;
        level = p + 1;
    }
}

// Adds a backslash only where the folder is non-empty and lacks a separator: "C:\x" and "a.exe"
// take 4 + 1 + 5 = 10 characters. If the result and its terminator do not fit, out stays
// unchanged.
bool InstJoinPath(wchar_t* out, const wchar_t* folder, const wchar_t* relative) {
    const size_t folderLength = std::wcslen(folder);
    const bool slash = folderLength && !isSeparator(folder[folderLength - 1]);
    if (folderLength + (slash ? 1 : 0) + std::wcslen(relative) >= size_t(kInstPathChars)) return false;
    // A move rather than a copy, so out may be the folder's own buffer.
    std::wmemmove(out, folder, folderLength);
    size_t at = folderLength;
    if (slash) out[at++] = L'\\';
    std::wcscpy(out + at, relative);
    return true;
}

// The whole line must match apart from case; a blank before or after the bracket makes it unknown,
// 0.
int InstSectionOf(const wchar_t* line) {
    for (int i = 0; i < int(sizeof kSections / sizeof kSections[0]); ++i)
        if (StrCmpNoCase(line, kSections[i]) == 0) return i + 1;
    return 0;
}

// The order decides when several words occur: "NONE tvk" is Tavrik. Only all-lower and all-upper
// spellings match, so "Tvk" falls to the default, as do null and empty text.
int32_t InstParseTarget(const wchar_t* text) {
    if (!text) return TargetMicroStation;
    if (std::wcsstr(text, L"tvk") || std::wcsstr(text, L"TVK")) return TargetTavrik;
    if (std::wcsstr(text, L"NONE") || std::wcsstr(text, L"none")) return TargetNone;
    if (std::wcsstr(text, L"VORTEL") || std::wcsstr(text, L"vortel")) return TargetWorkerService;
    return TargetMicroStation;
}

// Letters combine in either order and case, so "LS" and "sl" are equal; other characters, such as
// "-", add nothing.
uint32_t InstParseFileFlags(const wchar_t* text) {
    uint32_t flags = 0;
    for (const wchar_t* p = text; p && *p; ++p) {
        switch (ChrUpper(*p)) {
        case L'L': flags |= FileKeep; break;
        case L'C': flags |= FileConfigInclude; break;
        case L'S': flags |= FileService; break;
        default: break;
        }
    }
    return flags;
}

void InstParseLine(int section, const wchar_t* line) {
    if (!line || !line[0] || line[0] == L';') return;
    if (section == 1) {
        // Splits at the first "=", so a value may hold more of them.
        const wchar_t* equals = std::wcschr(line, L'=');
        if (!equals) return;  // a key line needs its "="
        wchar_t key[kLineChars] = {};
        // A key is cut to 199 characters; the zeroed buffer supplies its terminator.
        const size_t keyLength = size_t(equals - line) < size_t(kLineChars - 1) ? size_t(equals - line) : kLineChars - 1;
        std::wmemcpy(key, line, keyLength);
        wchar_t value[kLineChars];
        StrCopyN(value, kLineChars - 1, equals + 1);
        trim(value);
        if (StrCmpNoCase(key, L"AppName") == 0)
            StrCopyN(gInstPlan.appName, kInstAppNameChars - 1, value);
        else if (StrCmpNoCase(key, L"DefDir") == 0)
            StrCopyN(gInstPlan.defaultFolder, kInstPathChars - 1, value);
        else if (StrCmpNoCase(key, L"Target") == 0)
            gInstPlan.target = InstParseTarget(value);
        return;
    }
    // Sections 0 (unknown) and 2 are read over without effect.
    if (section < 3 || section > 6) return;
    wchar_t fields[kFields][400];
    const int count = StrSplitComma(fields, line);
    for (int i = 0; i < count; ++i) trim(fields[i]);
    switch (section) {
    case 3:
        if (count >= 1) addDir(gInstPlan.exeDirs, &gInstPlan.exeDirCount, fields[0]);
        break;
    case 4:
        if (count >= 1) addDir(gInstPlan.setDirs, &gInstPlan.setDirCount, fields[0]);
        break;
    case 5:
        // Exactly three fields are needed; "a,b,c,d" is dropped without a message.
        if (count == 3) addFile(gInstPlan.exeFiles, &gInstPlan.exeFileCount, fields);
        break;
    case 6:
        if (count == 3) addFile(gInstPlan.setFiles, &gInstPlan.setFileCount, fields);
        break;
    default:
        break;
    }
}

// Returns 1 once the file could be opened, even if none of its lines was usable.
int InstReadSetupInf(const wchar_t* path) {
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    TextStream* stream = path ? TextFileOpenNarrow(path) : nullptr;
    if (!stream) {
        SetCursor(previous);
        return 0;
    }
    int section = 0;
    wchar_t line[kLineChars];
    // A line longer than 199 characters arrives in pieces, and each further piece is treated as a
    // line.
    while (FileReadLine(line, kLineChars, stream, 1)) {
        if (line[0] == L'[') {
            // An unknown header gives 0, which ends the section before it, so its lines do not
            // land there.
            section = InstSectionOf(line);
            if (section == kEndSection) break;
            continue;
        }
        InstParseLine(section, line);
    }
    TextFileClose(stream);
    SetCursor(previous);
    return 1;
}
