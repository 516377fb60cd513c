// Folder creation and file copies of the install steps.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "common/utils/files.h"
#include "common/utils/paths.h"
#include "common/utils/text_utils.h"
#include "platform/files.h"
#include "platform/held_files.h"
#include "platform/log.h"
#include "setup/setup.h"

namespace {

// Creates the folders of an installation and copies its files into them, with a progress window
// for questions or silently when that is null. InstCopyFiles hands include entries to
// InstCopyConfigInclude and the rest to InstCopyEntry, which checks the paths and decides what a
// failure means. InstCopyFileData makes one attempt, asks nothing and returns a code. Plain copies
// create no folders, so the folder functions have to run first. The fault settings in gFaults are
// shared by later copies until they are set again.
constexpr int kCopyBlock = 16384;
// A copy is written under this name beside its destination and renamed over it
// when complete, so a failed copy never leaves a partial file in its place.
constexpr wchar_t kCopySuffix[] = L".setup-part";

// Byte offsets at which a read or a write is made to fail; a negative offset switches that fault
// off.
InstCopyFaults gFaults;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

HWND ownerOf(DialogRec* progress) { return progress ? progress->window : nullptr; }

// Gives the modification time only, down to the nanosecond. A link is followed, so the time is
// that of the file it names.
bool fileTimes(const wchar_t* path, struct timespec* written) {
    struct stat st {};
    if (stat(plat::nativePath(path).c_str(), &st) != 0) return false;
    *written = st.st_mtim;
    return true;
}

bool setWriteTime(const wchar_t* path, const struct timespec& written) {
    // utimensat takes the access time first and the modification time second. UTIME_NOW sets the
    // access time to the present; the second entry carries the source's time over, which
    // InstSameFile later relies on.
    const struct timespec times[2] = {{0, UTIME_NOW}, written};
    return utimensat(AT_FDCWD, plat::nativePath(path).c_str(), times, 0) == 0;
}

// Reads a block; the bytes read, or -1 on a read error (never at the end of the file).
int64_t readBlock(char* buffer, FILE* file, int64_t done) {
    const size_t got = std::fread(buffer, 1, kCopyBlock, file);
    // A short count alone may just be the end of the file, so ferror decides whether it was an
    // error.
    if (got < size_t(kCopyBlock) && std::ferror(file)) return -1;
    // Fails the block that would pass the offset: at 20000 the first block, ending at 16384,
    // succeeds and the second fails.
    if (gFaults.readErrorAt >= 0 && done + int64_t(got) > gFaults.readErrorAt) return -1;
    return int64_t(got);
}

bool writeBlock(const char* buffer, int64_t bytes, FILE* file, int64_t done) {
    int64_t take = bytes;
    // Cuts the block at the offset. With 39999 and a file of 40000 bytes, the last block starts at
    // 32768 and writes 7231 of its 7232 bytes, so the comparison with bytes below reports a short
    // write.
    if (gFaults.shortWriteAt >= 0 && done + bytes > gFaults.shortWriteAt) take = gFaults.shortWriteAt - done;
    if (take < 0) take = 0;
    return std::fwrite(buffer, 1, size_t(take), file) == size_t(take) && take == bytes;
}

// Copies source into the open part file; false on a read error or a short write.
bool copyStream(FILE* from, FILE* to, char* buffer) {
    int64_t done = 0;
    for (;;) {
        const int64_t got = readBlock(buffer, from, done);
        if (got < 0) {
            plat::logPrintf("setup: read error after %lld bytes\n", static_cast<long long>(done));
            return false;
        }
        if (got > 0 && !writeBlock(buffer, got, to, done)) {
            plat::logPrintf("setup: short write after %lld bytes\n", static_cast<long long>(done));
            return false;
        }
        done += got;
        // With errors already ruled out, a block that is not full is the last one. A file of
        // exactly 16384 bytes takes a second round that reads 0 and ends here.
        if (got < kCopyBlock) return true;
    }
}

}  // namespace

void InstSetCopyFaults(const InstCopyFaults& faults) { gFaults = faults; }

// Tells whether a level of path below folder is a link. The folder itself is not examined, and
// path must begin with it exactly as spelled, or the answer is false; callers build path by
// joining onto folder. For C:\MS and C:\MS\config\appl it looks at C:\MS\config and then at
// C:\MS\config\appl.
bool InstLinkBelow(const wchar_t* folder, const wchar_t* path) {
    if (!folder || !path) return false;
    const std::wstring text = path;
    size_t at = std::wcslen(folder);
    if (text.compare(0, at, folder) != 0) return false;
    while (at < text.size()) {
        while (at < text.size() && isSeparator(text[at])) ++at;
        size_t end = at;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        if (end == at) break;
        struct stat st {};
        // lstat looks at the link itself, where stat would follow it and see only its target. A
        // level that does not exist yet is not a link, so the walk goes on.
        if (lstat(plat::nativePath(text.substr(0, end)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
        at = end;
    }
    return false;
}

int InstWriteFileAside(const wchar_t* destination, const std::string& bytes) {
    // A folder in the destination's place fails the write before anything is put beside it.
    if (!destination || plat::directoryExists(destination)) return 0;
    return plat::replaceFileBytes(destination, bytes, kCopySuffix) ? 1 : 0;
}

// Backslashes at the end are dropped first; a path made of nothing else becomes empty and gives
// false.
bool InstMakeDir(const wchar_t* path) {
    if (!path) return false;
    std::wstring folder = path;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return !folder.empty() && plat::makeDirectory(folder.c_str());
}

// Creates the missing levels from the top down, so each parent exists before its child. For
// C:\Zanth\a it skips C: and then makes C:\Zanth and C:\Zanth\a. When a level fails, those made
// before it stay.
int InstMakePath(const wchar_t* path) {
    if (!path) return 0;
    std::wstring walk = path;
    // The loop acts only at separators, so without one at the end the last level would never be
    // created.
    if (walk.empty() || !isSeparator(walk.back())) walk += L'\\';
    for (size_t at = 0; at < walk.size(); ++at) {
        if (!isSeparator(walk[at])) continue;
        const std::wstring level = walk.substr(0, at);
        if (!level.empty() && level.back() == L':') continue;  // a drive
        if (FolderExists(level.c_str())) continue;             // existing, or empty
        if (!InstMakeDir(level.c_str())) return 0;
    }
    return 1;
}

int InstCreateFolders(DialogRec* progress, const wchar_t* folder) {
    if (progress) {
        DlgProgressSetText(progress, 0, L"Creating folder...", nullptr);
        DlgProgressSetText(progress, 1, L"%s", folder);
    }
    // InstMakePath counts an empty path as existing and returns 1, so an empty folder has to be
    // turned away here.
    if (folder && folder[0] && InstMakePath(folder)) return 1;
    if (progress)
        InstMessage(ownerOf(progress), L"Unable to create folder %s. You may need to run setup as administrator.",
                    MB_ICONINFORMATION, folder);
    return 0;
}

// Stops at the first entry that fails and leaves the folders made so far. With a null progress it
// fails without a message.
int InstCreateSubfolders(DialogRec* progress, const wchar_t* base, const InstDirEntry* list, int count) {
    if (progress) DlgProgressSetText(progress, 0, L"Creating folder...", nullptr);
    for (int i = 0; i < count; ++i) {
        InstPumpMessages();
        wchar_t path[kInstPathChars] = {};
        const bool named = InstIsSafeRelativePath(list[i].folder) && InstJoinPath(path, base, list[i].folder);
        // A refused name is still copied into path, only so that the progress line and the message
        // can show it; named stays false, so nothing is created for it.
        if (!named) StrCopyN(path, kInstPathChars - 1, list[i].folder);
        if (progress) DlgProgressSetText(progress, 1, L"%s", path);
        if (named && InstLinkBelow(base, path)) {
            plat::logWprintf(L"setup: %ls passes through a link; it is not written\n", path);
            if (progress)
                InstMessage(ownerOf(progress), L"%s is a link: setup writes through no link.", MB_ICONINFORMATION,
                            path);
            return 0;
        }
        if (named && InstMakePath(path)) continue;
        if (progress) InstMessage(ownerOf(progress), L"Unable to create folder %s.", MB_ICONINFORMATION, path);
        return 0;
    }
    return 1;
}

// Compares from the last dot on, dot included: x.IX matches, while x.dll.txt and a bare dll do
// not.
bool InstIsLibraryFile(const wchar_t* path) {
    const wchar_t* dot = path ? std::wcsrchr(path, L'.') : nullptr;
    return dot && (StrCmpNoCase(dot, L".DLL") == 0 || StrCmpNoCase(dot, L".IX") == 0);
}

// Judges by write time and size and never reads the content. That works for installed files
// because InstCopyFileData passes the source's time on. Two empty files do not count as the same.
bool InstSameFile(const wchar_t* a, const wchar_t* b) {
    if (FileTimeCompare(a, b) != 0) return false;
    const int64_t sizeA = FileSize(a), sizeB = FileSize(b);
    return sizeA != 0 && sizeA == sizeB;
}

// Makes one attempt without asking anything. Once the source is open, each failure gives
// kInstNoDestination, read errors included, and the part file is removed. The destination's folder
// must already exist.
int InstCopyFileData(const wchar_t* source, const wchar_t* destination) {
    char* buffer = static_cast<char*>(std::malloc(kCopyBlock));
    if (!buffer) return kInstNoMemory;
    FILE* from = plat::fileExists(source) ? plat::openFile(source, "rb") : nullptr;
    if (!from) {
        std::free(buffer);
        return kInstNoSource;
    }
    const std::wstring part = std::wstring(destination) + kCopySuffix;
    // A fresh file only ("x"): never one that a leftover name or link points to.
    plat::removeFile(part.c_str());
    FILE* to = plat::fileIsHeld(destination) || plat::directoryExists(destination)
                   ? nullptr
                   : plat::openFile(part.c_str(), "wbx");
    if (!to) {
        std::fclose(from);
        std::free(buffer);
        return kInstNoDestination;
    }
    bool ok = copyStream(from, to, buffer);
    std::free(buffer);
    std::fclose(from);
    // The call stands before ok so that it runs even after a failed copy; the same order in the
    // next line makes sure the file is closed on every path.
    ok = plat::flushToDisk(to) && ok;
    ok = std::fclose(to) == 0 && ok;
    struct timespec written {};
    // The time is set after closing, because data written out by the close would move the
    // modification time again.
    ok = ok && fileTimes(source, &written) && setWriteTime(part.c_str(), written);
    // The destination may have been taken by a program meanwhile.
    ok = ok && !plat::fileIsHeld(destination) && plat::renameFile(part.c_str(), destination);
    if (!ok) {
        plat::removeFile(part.c_str());
        return kInstNoDestination;
    }
    return kInstCopied;
}

// The result means whether the installation goes on, not whether the file was copied: a kept or
// skipped file also gives 1, and 0 ends the list in InstCopyFiles.
int InstCopyEntry(DialogRec* progress, const wchar_t* target, const InstFileEntry* entry) {
    wchar_t source[kInstPathChars], destination[kInstPathChars];
    if (!InstIsSafeRelativePath(entry->file) || !InstJoinPath(source, gInstFolders.programFolder, entry->file) ||
        !InstJoinPath(destination, target, entry->file)) {
        plat::logWprintf(L"setup: file \"%ls\" refused\n", entry->file);
        return 0;
    }
    // A link among the destination's folders would carry the copy elsewhere; a link
    // in the destination's own place is replaced by the copy.
    std::wstring parent = destination;
    while (!parent.empty() && !isSeparator(parent.back())) parent.pop_back();
    if (InstLinkBelow(target, parent.c_str())) {
        plat::logWprintf(L"setup: %ls passes through a link; it is not written\n", destination);
        if (progress)
            InstMessage(ownerOf(progress), L"%s passes through a link: setup writes through no link.",
                        MB_ICONINFORMATION, destination);
        return 0;
    }
    for (;;) {
        if (progress) DlgProgressSetText(progress, 1, L"%s", source);
        InstPumpMessages();
        // Tested on each round before the copy, so a keep entry never replaces a file that is
        // already there.
        if ((entry->flags & FileKeep) && plat::fileExists(destination)) return 1;
        const int code = InstCopyFileData(source, destination);
        if (code == kInstCopied) return 1;
        // A keep entry that could not be copied, for instance because its source is missing,
        // neither asks nor stops the list.
        if (entry->flags & FileKeep) return 1;
        // An identical library that a running program holds counts as installed.
        if (code == kInstNoDestination && InstIsLibraryFile(source) && InstSameFile(source, destination)) return 1;
        // Without a window there is nobody to ask, so the failure ends the list.
        if (!progress) return 0;
        switch (code) {
        case kInstNoSource:
            return DlgAskYesNo(ownerOf(progress),
                               L"Source file %s not found. Do you want to continue installation?", source) == 1
                       ? 1
                       : 0;
        case kInstNoMemory:
            DlgError(ownerOf(progress), L"Not enough memory to copy a file.", nullptr);
            return 0;
        default: {
            const int answer = DlgAskRetrySkipCancel(
                ownerOf(progress),
                L"Unable to write file %s. Do you want to continue, skip this file or cancel installation?",
                destination);
            // An answer of 1 tries the same file again from the top of the loop, 0 skips it and
            // lets the list go on, and anything else cancels.
            if (answer == 1) continue;
            return answer == 0 ? 1 : 0;
        }
        }
    }
}

int InstCopyFiles(DialogRec* progress, const wchar_t* target, const InstFileEntry* list, int count) {
    if (progress) DlgProgressSetText(progress, 0, L"Copying files...", nullptr);
    for (int i = 0; i < count; ++i) {
        if (list[i].flags & FileConfigInclude) {
            // The result is ignored on purpose of the list: an include that cannot be written does
            // not end the installation.
            InstCopyConfigInclude(&list[i]);
            continue;
        }
        if (!InstCopyEntry(progress, target, &list[i])) return 0;
    }
    return 1;
}
