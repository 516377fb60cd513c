/*
 * File functions here take Windows path text, turn it into native paths through the plat layer and
 * work on them with POSIX and Linux calls. Wildcard tests and the folder walk share one directory
 * listing and one matcher, while copying and moving share one byte copier. Text streams are
 * created on the heap by the open functions and belong to the caller until TextFileClose deletes
 * them; the read and write functions between only borrow them. Failures come back as return
 * values, usually 0.
 */
#include "common/utils/files.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/utils/paths.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_parts.h"
#include "platform/files.h"

namespace {

// Only ASCII letters are folded; accented letters must match exactly.
inline wchar_t fold(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c; }

// Windows wildcard match: '*' any run, '?' one character, a-z folded; "*.*"
// matches every name, also one without a dot.
bool wildcardMatch(const wchar_t* pattern, const wchar_t* name) {
    if (std::wcscmp(pattern, L"*.*") == 0) return true;
    // star remembers the last '*' and resume the place in the name where its run currently ends.
    // On a mismatch the run grows by one character and matching restarts behind the star. With
    // "*AB" and "AAB", B fails against the second A, the star takes the first A, and "AB" then
    // fits. Earlier stars never need another try, so no recursion is needed.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        // The test against '*' keeps a literal '*' in the name from using up the wildcard as an
        // ordinary character.
        if (*pattern == L'?' || (*pattern && *pattern != L'*' && fold(*pattern) == fold(*name))) {
            ++pattern;
            ++name;
        } else if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    // The name is used up here, so the match holds only if nothing but stars was left in the
    // pattern.
    return *pattern == 0;
}

bool statPath(const std::wstring& path, struct stat& st) {
    return stat(plat::nativePath(path).c_str(), &st) == 0;
}

struct DirEntry {
    std::wstring name;
    bool folder;
};

// The entries of a folder in listing order, without "." and "..".
bool listFolder(const std::wstring& folder, std::vector<DirEntry>& entries) {
    // An empty folder means the current directory.
    const std::string native = plat::nativePath(folder.empty() ? L"." : folder);
    DIR* dir = opendir(native.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder counts as a folder. An entry that
        // stat can't reach, such as a dangling link, is listed as a file.
        const bool folderEntry = stat((native + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries.push_back({plat::widePath(name), folderEntry});
    }
    closedir(dir);
    return true;
}

// Only '\' is removed: "C:\data\\" becomes "C:\data", "C:\" becomes "C:" and "\" becomes empty.
std::wstring withoutTrailingSlash(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

bool isBareDrive(const std::wstring& path) { return path.size() == 2 && ChrIsLetter(path[0]) && path[1] == L':'; }

// Copies in chunks and returns 1 only if every read, every write and the final close succeeded.
// With exclusive set, an existing target is left alone and the result is 0.
int copyBytes(const wchar_t* to, const wchar_t* from, bool exclusive) {
    FILE* in = plat::openFile(from, "rb");
    if (!in) return 0;
    FILE* out = nullptr;
    if (exclusive) {
        // O_EXCL makes the existence test and the creation one step, so a file that appears in
        // between can't be overwritten.
        const int fd = ::open(plat::nativePath(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) out = fdopen(fd, "wb");
    } else {
        out = plat::openFile(to, "wb");
    }
    if (!out) {
        fclose(in);
        return 0;
    }
    char chunk[65536];
    bool ok = true;
    size_t n;
    while (ok && (n = fread(chunk, 1, sizeof chunk, in)) > 0) ok = fwrite(chunk, 1, n, out) == n;
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    ok = ok && !ferror(in);
    fclose(in);
    // Buffered bytes may reach the disk only now, so a full disk can first show up in this result.
    if (fclose(out) != 0) ok = false;
    // An incomplete target is removed so that it can't be taken for a good copy.
    if (!ok) plat::removeFile(to);
    return ok ? 1 : 0;
}

// The listing is complete and its directory handle closed before the first callback, so deep
// recursion holds no handles open. Files of a folder come before its sub-folders. A folder that
// can't be listed gives 0, which lets the walk go on with its neighbours.
int walk(FileWalkCallback callback, const std::wstring& folder, const wchar_t* pattern, bool recurse, void* user) {
    std::vector<DirEntry> entries;
    if (!listFolder(folder, entries)) return 0;
    for (const DirEntry& entry : entries) {
        // The pattern selects files only; sub-folders are entered whatever their names match.
        if (entry.folder || !wildcardMatch(pattern, entry.name.c_str())) continue;
        const std::wstring path = folder + L"\\" + entry.name;
        // Equality is refused too, because the terminator needs one character.
        if (path.size() >= size_t(kPathChars)) continue;  // does not fit a path buffer
        if (const int result = callback(path.c_str(), user)) return result;
    }
    if (!recurse) return 0;
    for (const DirEntry& entry : entries) {
        if (!entry.folder || entry.name[0] == L'.') continue;
        const std::wstring sub = folder + L"\\" + entry.name;
        if (sub.size() >= size_t(kPathChars)) continue;
        // A non-zero result passes up through all levels and ends the whole walk.
        if (const int result = walk(callback, sub, pattern, recurse, user)) return result;
    }
    return 0;
}

bool fileTimes(const wchar_t* path, struct timespec* created, struct timespec* written) {
    struct statx sx {};
    const std::string native = plat::nativePath(path);
    if (statx(AT_FDCWD, native.c_str(), 0, STATX_MTIME | STATX_BTIME, &sx) != 0) return false;
    written->tv_sec = sx.stx_mtime.tv_sec;
    written->tv_nsec = sx.stx_mtime.tv_nsec;
    // File systems that keep no creation time report the last change instead.
    const statx_timestamp& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    created->tv_sec = birth.tv_sec;
    created->tv_nsec = birth.tv_nsec;
    return true;
}

}  // namespace

// ---- files ------------------------------------------------------------------

int FileExists(const wchar_t* path) {
    if (!path || !*path) return 0;
    const std::wstring text(path);
    size_t slash = text.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
    // Without wildcards a single stat answers the question and no folder has to be listed.
    if (!StrWildcardKind(name.c_str())) {
        struct stat st {};
        return statPath(text, st) && !S_ISDIR(st.st_mode);
    }
    std::vector<DirEntry> entries;
    // The prefix keeps its slash, so a name directly below the root still lists the root.
    if (!listFolder(slash == std::wstring::npos ? L"" : text.substr(0, slash + 1), entries)) return 0;
    // The first match in listing order decides, and readdir doesn't sort: if a folder comes first,
    // the answer is 0 even when a matching file follows.
    for (const DirEntry& entry : entries)
        if (wildcardMatch(name.c_str(), entry.name.c_str())) return entry.folder ? 0 : 1;
    return 0;
}

int FolderExists(const wchar_t* path) {
    if (!path) return 2;
    const std::wstring text = withoutTrailingSlash(path);
    if (text.empty() || isBareDrive(text)) return 2;
    struct stat st {};
    return statPath(text, st) && S_ISDIR(st.st_mode) ? 1 : 0;
}

int FileDelete(const wchar_t* path) { return plat::removeFile(path) ? 1 : 0; }

int FileMove(const wchar_t* newPath, const wchar_t* oldPath) {
    if (!newPath || !oldPath) return 0;
    const std::string from = plat::nativePath(oldPath), to = plat::nativePath(newPath);
    // RENAME_NOREPLACE lets the kernel refuse an existing target in the same step as the rename.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
    // EXDEV means that the two paths are on different file systems, where a rename can't work; any
    // other error, including an existing target, ends the move.
    if (errno != EXDEV) return 0;
    // The exclusive copy keeps the rule that an existing target survives. The source is deleted
    // only after the copy is complete and closed.
    if (!copyBytes(newPath, oldPath, true)) return 0;
    plat::removeFile(oldPath);
    return 1;
}

int FileCopy(const wchar_t* newPath, const wchar_t* oldPath) {
    if (!newPath || !oldPath) return 0;
    return copyBytes(newPath, oldPath, false);
}

int64_t FileSize(const wchar_t* path) {
    FILE* file = path ? plat::openFile(path, "rb") : nullptr;
    if (!file) return 0;
    struct stat st {};
    // The size is read from the open handle; anything but a regular file counts as 0.
    const int64_t size = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    fclose(file);
    return size;
}

int FileTime(int* year, int* month, int* day, int* hour, int* minute, int* second, const wchar_t* path, int which) {
    struct timespec created {}, written {};
    if (!path || !fileTimes(path, &created, &written)) return 0;
    CalendarParts(which ? written.tv_sec : created.tv_sec, 1, year, month, day, hour, minute, second);
    return 1;
}

int FileTimeCompare(const wchar_t* a, const wchar_t* b) {
    struct timespec createdA {}, writtenA {}, createdB {}, writtenB {};
    if (!a || !b || !fileTimes(a, &createdA, &writtenA) || !fileTimes(b, &createdB, &writtenB)) return 0;
    // Whole seconds order the files as their local calendar fields do, and stay
    // right in the hour that repeats when the clocks go back.
    if (writtenB.tv_sec > writtenA.tv_sec) return 1;
    if (writtenB.tv_sec < writtenA.tv_sec) return -1;
    return 0;
}

uint32_t FileModTime32(const wchar_t* path) {
    struct timespec created {}, written {};
    if (!path || !fileTimes(path, &created, &written)) return 0;
    // Times before 1970 are negative and wrap: -1 becomes 0xFFFFFFFF.
    return uint32_t(uint64_t(written.tv_sec) & 0xFFFFFFFFu);
}

int FileWalk(FileWalkCallback callback, const wchar_t* folder, const wchar_t* pattern, int recurse, void* user) {
    if (!callback || !folder || !pattern) return 0;
    // walk puts its own '\' before each name, so a trailing one would be doubled.
    const std::wstring root = withoutTrailingSlash(folder);
    if (root.size() >= size_t(kPathChars)) return 0;
    return walk(callback, root, pattern, recurse != 0, user);
}

// ---- text streams -------------------------------------------------------------

namespace {
// The caller owns the returned stream; one that fails to open is deleted here and null is
// returned.
TextStream* openStream(const wchar_t* path, TextStream::Mode mode) {
    if (!path) return nullptr;
    auto* stream = new TextStream;
    if (stream->open(path, mode)) return stream;
    delete stream;
    return nullptr;
}

// Stops after the line end, which stays in the buffer for the caller to trim. A longer line is
// split over several calls: with n = 5, "abcdef" comes back as "abcd" and then "ef".
int readWideLine(wchar_t* buffer, int n, TextStream* stream) {
    int length = 0;
    bool any = false;
    while (length < n - 1) {
        const wint_t c = stream->getChar();
        if (c == WEOF) break;
        any = true;
        buffer[length++] = wchar_t(c);
        if (c == L'\n') break;
    }
    buffer[length] = 0;
    return any;
}

int readNarrowLine(wchar_t* buffer, int n, TextStream* stream) {
    // One place is kept for the terminator: n = 100 reads up to 99 bytes, and any n from 19998 up
    // reads at most 19997.
    const int limit = (n < 19998 ? n : 19998) - 1;
    std::string bytes;
    bool any = false;
    while (int(bytes.size()) < limit) {
        const int c = stream->getByte();
        if (c < 0) break;
        any = true;
        bytes += char(c);
        if (c == '\n') break;
    }
    // Bytes widen one to one, so a 0 byte simply ends the line early.
    WideFromLatin1(buffer, n, bytes.c_str());
    return any;
}
}  // namespace

TextStream* TextFileCreate(const wchar_t* path, int unicode) {
    return openStream(path, unicode ? TextStream::Mode::WriteUtf16 : TextStream::Mode::WriteAnsi);
}

TextStream* TextFileOpen(const wchar_t* path) { return openStream(path, TextStream::Mode::ReadText); }

TextStream* TextFileOpenNarrow(const wchar_t* path) { return openStream(path, TextStream::Mode::ReadBytes); }

int TextFileClose(TextStream* stream) {
    if (!stream) return 0;
    const bool ok = stream->close();
    delete stream;
    return ok ? 1 : 0;
}

int64_t FileStreamSize(TextStream* stream) { return stream ? stream->size() : 0; }

int FileStreamSeek(TextStream* stream, int64_t position) {
    if (!stream) return 0;
    return stream->seek(position) ? 0 : -1;
}

void FileStreamRewind(TextStream* stream) {
    if (stream) stream->rewind();
}

int FileReadLine(wchar_t* buffer, int n, TextStream* stream, int narrow) {
    if (!buffer || n <= 0) return 0;
    // Clearing the buffer first leaves an empty text when the stream is null or at its end.
    buffer[0] = 0;
    if (!stream) return 0;
    const int read = narrow ? readNarrowLine(buffer, n, stream) : readWideLine(buffer, n, stream);
    // An empty line still delivers its line end, so it returns 1 with an empty text, while the end
    // of the file returns 0.
    if (!read) return 0;
    StrTrimRight(buffer);
    return 1;
}

int FileReadLineW(wchar_t* buffer, int n, TextStream* stream) { return FileReadLine(buffer, n, stream, 0); }

int FileReadWord(wchar_t* buffer, int n, TextStream* stream) {
    if (!buffer || n < 0) return 0;
    buffer[0] = 0;
    if (!stream) return 0;
    wint_t c = stream->getChar();
    while (c != WEOF && ChrIsBlank(wchar_t(c))) c = stream->getChar();
    int length = 0;
    // A word longer than n is read to its end but only its first n characters are kept: with n =
    // 3, "abcdef" gives "abc", and the next call starts at the following word, not at "def".
    for (; c != WEOF && !ChrIsBlank(wchar_t(c)); c = stream->getChar())
        if (length < n) buffer[length++] = wchar_t(c);
    buffer[length] = 0;
    return length;
}

void FileWriteText(TextStream* stream, const wchar_t* text) {
    if (stream && text) stream->write(text);
}

void FileWriteField(TextStream* stream, const wchar_t* text, int width, int alignment) {
    if (!stream) return;
    // 799 characters and the terminator fill the field array.
    if (width > 799) width = 799;
    wchar_t field[800];
    if (alignment == 1)
        StrFitCentre(field, width, text, L' ');
    else if (alignment == 2)
        StrFitRight(field, width, text, L' ');
    else
        StrFitLeft(field, width, text, L' ');
    stream->write(field);
}

void FileWriteRule(TextStream* stream, int n) {
    if (!stream || n <= 0) return;
    stream->write(std::wstring(size_t(n < 799 ? n : 799), L'='));
}

void FileWriteNewline(TextStream* stream) {
    if (stream) stream->write(L"\n");
}
