/*
 * Translates Windows-style wide paths to POSIX ones and builds file queries, locks, durable writes
 * and text streams on that translation. Wide paths go through nativePath before they reach a
 * system call, and stream users get there through openFile. The drive and UNC roots are
 * process-wide and shared under one mutex. Text read flows from fill through nextByte and
 * decodeNext to getChar, on which the line readers rest; text written is encoded a string at a
 * time. Failures come back as return values, in several places with errno kept for the caller.
 */
#include "platform/files.h"

#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

// ---- paths -----------------------------------------------------------------

namespace {

// Guards the four root variables below. The flags are separate from the strings because a root set
// to "/" is stored as an empty string and must still count as set.
std::mutex rootMutex;
std::string driveRoots[26];
bool driveRootSet[26] = {};
std::string uncRoot;
bool uncRootSet = false;

// Roots are kept without a final slash because nativePath adds the separator: "/mnt/c//" becomes
// "/mnt/c", and "/" becomes empty so that joining it to "/dir" does not give "//dir".
std::string trimTrailingSlash(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root == "/" ? std::string() : root;
}

// The drive's root as set, or by KXR_DRIVE_X; false when neither gives one.
bool setRootOfDrive(wchar_t letter, std::string* root) {
    // Setting bit 0x20 folds case: 'C' becomes 'c', index 2. The index is not range-checked here,
    // so callers must pass an ASCII letter.
    const int index = (letter | 0x20) - L'a';
    std::lock_guard<std::mutex> lock(rootMutex);
    if (driveRootSet[index]) {
        *root = driveRoots[index];
        return true;
    }
    // Index 2 gives the name KXR_DRIVE_C. The environment is looked up on each call and not
    // cached, so a root set in the program takes precedence whenever there is one.
    const char name[] = {'K', 'X', 'R', '_', 'D', 'R', 'I', 'V', 'E', '_', char('A' + index), 0};
    const char* value = getenv(name);
    if (!value || !*value) return false;
    *root = trimTrailingSlash(value);
    return true;
}

std::string rootOfDrive(wchar_t letter) {
    std::string root;
    return setRootOfDrive(letter, &root) ? root : std::string();
}

std::string rootOfUnc() {
    std::lock_guard<std::mutex> lock(rootMutex);
    if (uncRootSet) return uncRoot;
    const char* value = getenv("KXR_UNC_ROOT");
    return value ? trimTrailingSlash(value) : std::string("/net");
}

bool isSlash(wchar_t c) { return c == L'\\' || c == L'/'; }

// Slashes are replaced after the conversion to UTF-8, where a backslash byte cannot be part of a
// longer sequence, so no other character is damaged.
std::string slashed(std::wstring_view text) {
    std::string out = utf8FromWide(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

}  // namespace

void setDriveRoot(wchar_t driveLetter, std::string_view root) {
    const wchar_t lower = wchar_t(driveLetter | 0x20);
    if (lower < L'a' || lower > L'z') return;
    std::lock_guard<std::mutex> lock(rootMutex);
    driveRoots[lower - L'a'] = trimTrailingSlash(std::string(root));
    // An empty root clears the flag, which brings back the environment variable first and "/" only
    // after it.
    driveRootSet[lower - L'a'] = !root.empty();
}

bool driveRootIsSet(wchar_t driveLetter) {
    const wchar_t lower = wchar_t(driveLetter | 0x20);
    std::string root;
    return lower >= L'a' && lower <= L'z' && setRootOfDrive(lower, &root);
}

void setUncRoot(std::string_view root) {
    std::lock_guard<std::mutex> lock(rootMutex);
    uncRoot = trimTrailingSlash(std::string(root));
    uncRootSet = !root.empty();
}

// With drive C rooted at "/mnt/c", "C:\a\b" gives "/mnt/c/a/b". A drive-relative "C:a" has no
// slash of its own, so one is put in and it reads as "/mnt/c/a"; a bare "C:" gives "/mnt/c/".
std::string nativePath(std::wstring_view path) {
    const wchar_t lower = path.empty() ? 0 : wchar_t(path[0] | 0x20);
    if (path.size() >= 2 && path[1] == L':' && lower >= L'a' && lower <= L'z') {
        std::wstring_view rest = path.substr(2);
        std::string out = rootOfDrive(path[0]);
        if (rest.empty() || !isSlash(rest[0])) out += '/';
        out += slashed(rest);
        return out;
    }
    // Only a pair of backslashes marks a UNC name; a path that starts with "//" is taken as native
    // and falls through.
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        return rootOfUnc() + "/" + slashed(path.substr(2));
    }
    return slashed(path);
}

std::wstring widePath(std::string_view native) { return wideFromUtf8(native); }

// ---- whole files -----------------------------------------------------------

bool fileExists(const wchar_t* path) {
    struct stat st {};
    return path && stat(nativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const wchar_t* path) {
    struct stat st {};
    return path && stat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileSize(const wchar_t* path) {
    struct stat st {};
    if (!path || stat(nativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_size);
}

bool fileStampOf(const wchar_t* path, FileStamp* out) {
    struct stat st {};
    if (!path || !out || stat(nativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->size = int64_t(st.st_size);
    out->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    return true;
}

bool readFileBytes(const wchar_t* path, std::string& bytes) {
    bytes.clear();
    // openFile returns null for a null path, so that case ends here as well.
    FILE* f = openFile(path, "rb");
    if (!f) return false;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose. After an error, bytes still holds what was read up to then.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool removeFile(const wchar_t* path) { return path && ::remove(nativePath(path).c_str()) == 0; }

bool renameFile(const wchar_t* from, const wchar_t* to) {
    return from && to && ::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

bool makeDirectory(const wchar_t* path) {
    if (!path) return false;
    const std::string native = nativePath(path);
    // EEXIST is also what mkdir reports when a plain file has the name, so it counts as success
    // only if a directory is really there.
    return ::mkdir(native.c_str(), 0777) == 0 || (errno == EEXIST && directoryExists(path));
}

bool fileIdOf(const wchar_t* path, FileId* out) {
    struct stat st {};
    if (!path || !out || stat(nativePath(path).c_str(), &st) != 0) return false;
    *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

std::wstring resolvedPath(const wchar_t* path) {
    if (!path) return {};
    char* real = ::realpath(nativePath(path).c_str(), nullptr);
    if (!real) return {};
    std::wstring wide = widePath(real);
    // realpath allocates its result with malloc when given a null buffer, so it is freed here once
    // converted.
    std::free(real);
    return wide;
}

bool fileReadOnly(const wchar_t* path) {
    struct stat st {};
    // Looks at the write bits of owner, group and others together: mode 0444 is read-only, 0644 is
    // not. It does not ask whether this process could write.
    return path && stat(nativePath(path).c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool copyFileMode(const wchar_t* from, const wchar_t* to) {
    struct stat st {};
    return from && to && stat(nativePath(from).c_str(), &st) == 0 &&
           ::chmod(nativePath(to).c_str(), st.st_mode & 07777) == 0;
}

namespace {

// Opens the lock file at path (made when missing) and locks it with operation;
// the descriptor, or -1 with errno set.
int lockedFile(const wchar_t* path, int operation) {
    // flock ties the lock to this opening of the file, so a second open conflicts with it even
    // within one process. Closing the descriptor is therefore enough to unlock.
    const int fd = ::open(nativePath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    int locked;
    while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    if (locked == 0) return fd;
    // close may overwrite errno, and tryTake reads it to tell a busy lock from a real failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

bool FileLock::take(const wchar_t* path) {
    // An earlier lock is dropped first: taking the same path again while still holding it would
    // wait on this object's own descriptor for ever.
    release();
    fd_ = lockedFile(path, LOCK_EX);
    return fd_ >= 0;
}

bool FileLock::tryTake(const wchar_t* path, bool& busy) {
    release();
    fd_ = lockedFile(path, LOCK_EX | LOCK_NB);
    busy = fd_ < 0 && errno == EWOULDBLOCK;
    return fd_ >= 0;
}

void FileLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the lock
    fd_ = -1;
}

int regularFileReadError(const std::string& native) {
    struct stat st {};
    // stat looks at the file without opening it, so a FIFO is recognised without blocking on it.
    if (::stat(native.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return kNotARegularFile;
    return ::access(native.c_str(), R_OK) == 0 ? 0 : errno;
}

bool syncFolderOf(const wchar_t* path) {
    if (!path) return false;
    std::string folder = nativePath(path);
    const size_t slash = folder.find_last_of('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/d/a.txt" gives "/d".
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool makeDirectories(const wchar_t* path) {
    if (!path || !path[0]) return false;
    const std::string native = nativePath(path);
    // Starts at 1 to skip a leading slash. "/a/b/c" makes "/a" and "/a/b" here and the full path
    // after the loop. A level that exists is passed over; if it is a file, the mkdir below it
    // fails.
    for (size_t at = native.find('/', 1); at != std::string::npos; at = native.find('/', at + 1)) {
        const std::string level = native.substr(0, at);
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(native.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) return false;
    if (directoryExists(path)) return true;
    errno = ENOTDIR;  // a file holds the folder's name
    return false;
}

// ---- binary streams --------------------------------------------------------

bool flushToDisk(FILE* file) {
    // The order matters: fflush hands the stream's buffer to the kernel, and only then can fsync
    // carry those bytes to the disk.
    return file && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
}

std::string writeFailureReason(int code) { return code == ENOSPC ? "disk full" : std::strerror(code); }

std::unique_ptr<MappedFileWriter> MappedFileWriter::create(const wchar_t* path, uint64_t bytes) {
    if (!path || bytes == 0 || bytes > uint64_t(INT64_MAX)) {
        errno = EINVAL;
        return nullptr;
    }
    const std::string native = nativePath(path);
    const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // fallocate itself, not posix_fallocate: where the file system takes no room
    // ahead, the C library would write the whole file with zeros first.
    if (::fallocate(fd, 0, 0, off_t(bytes)) != 0) {
        // Both clean-up calls may change errno, so the reason for the failure is saved across
        // them.
        const int code = errno;
        ::close(fd);
        ::unlink(native.c_str());
        errno = code;
        return nullptr;
    }
    return std::unique_ptr<MappedFileWriter>(new MappedFileWriter(fd, bytes));
}

uint64_t MappedFileWriter::windowAlignment() { return uint64_t(::sysconf(_SC_PAGESIZE)); }

unsigned char* MappedFileWriter::mapWindow(uint64_t offset, uint64_t bytes) const {
    // The length is compared with size_ - offset, not added to offset, so a huge value cannot wrap
    // round; offset > size_ has to be tested first. With size 10000 and 4096-byte pages, a window
    // at 8192 may hold at most 1808 bytes.
    if (fd_ < 0 || bytes == 0 || offset > size_ || bytes > size_ - offset || offset % windowAlignment() != 0) {
        errno = EINVAL;
        return nullptr;
    }
    void* mapped = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, off_t(offset));
    return mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
}

// Needs no descriptor, because a mapping outlives the closing of its file; a window may thus be
// unmapped after close.
bool MappedFileWriter::unmapWindow(unsigned char* window, uint64_t bytes) {
    if (!window) {
        errno = EINVAL;
        return false;
    }
    return ::munmap(window, size_t(bytes)) == 0;
}

namespace {
std::atomic<int> writeBackFailureForTests{0};
}  // namespace

void MappedFileWriter::failWriteBackForTests(int code) { writeBackFailureForTests = code; }

bool MappedFileWriter::close() {
    if (fd_ < 0) return true;
    // The pages the windows filled are the file's in the page cache: fdatasync
    // writes them back and says an error of the write-back, as msync(MS_SYNC)
    // over a mapping of the whole file does, without mapping it again.
    int failure = writeBackFailureForTests.exchange(0);
    if (failure == 0 && ::fdatasync(fd_) != 0) failure = errno;
    // The descriptor is closed even after a failed write-back, and the first error is the one
    // kept. With fd_ at -1, a second close returns true and does nothing.
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    errno = failure;
    return failure == 0;
}

void MappedFileWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

MappedFileWriter::~MappedFileWriter() { abandon(); }

bool replaceFileBytes(const wchar_t* path, std::string_view bytes, const wchar_t* asideSuffix) {
    if (!path || !asideSuffix) return false;
    const std::wstring aside = std::wstring(path) + asideSuffix;
    // A leftover aside file has to go first, since the "x" in the mode below makes fopen fail when
    // the name exists.
    removeFile(aside.c_str());
    FILE* file = openFile(aside.c_str(), "wbx");
    if (!file) return false;
    bool complete = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The call stands before "&& complete" so that it runs even after a short write; the same
    // order below makes sure the stream is closed on each path.
    complete = flushToDisk(file) && complete;
    complete = fclose(file) == 0 && complete;
    if (!complete || !renameFile(aside.c_str(), path)) {
        removeFile(aside.c_str());
        return false;
    }
    return true;
}

FILE* openFile(const wchar_t* path, const char* mode) {
    if (!path || !mode) return nullptr;
    std::string m;
    // The mode is cut at the first comma: "r, ccs=UNICODE" becomes "r" and "wbx" becomes "wx".
    for (const char* p = mode; *p && *p != ','; ++p) {
        if (*p != 't' && *p != 'b' && *p != ' ') m += *p;
    }
    return fopen(nativePath(path).c_str(), m.c_str());
}

int seek64(FILE* file, int64_t offset, int whence) { return fseeko(file, off_t(offset), whence); }

int64_t tell64(FILE* file) { return int64_t(ftello(file)); }

size_t readAt(FILE* file, void* buffer, size_t bytes, uint64_t offset) {
    const int descriptor = file ? fileno(file) : -1;
    if (descriptor < 0) return 0;
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
        const uint64_t at = offset + done;
        // at < offset catches the sum wrapping past 64 bits; the second test keeps the value
        // within what a signed file offset can hold.
        if (at < offset || at > uint64_t(INT64_MAX)) break;
        const ssize_t got = pread(descriptor, out + done, bytes - done, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        // pread may return fewer bytes than asked, so the loop goes on until the request is met,
        // the file ends (0) or an error occurs.
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

// ---- TextReader ------------------------------------------------------------

TextReader::~TextReader() { close(); }

bool TextReader::open(const wchar_t* path) {
    close();
    file_ = openFile(path, "rb");
    if (!file_) return false;
    // The first chunk must be in the buffer before the mark can be detected. An empty file still
    // opens, and its first getChar gives WEOF.
    fill();
    size_t markLength = 0;
    encoding_ = detectByteOrderMark(std::string_view(bytes_).substr(pos_), &markLength);
    pos_ += markLength;
    return true;
}

void TextReader::openBytes(std::string bytes) {
    close();
    bytes_ = std::move(bytes);
    memory_ = true;
    // The whole text is already in bytes_, so the end is flagged at once and fill reads nothing
    // more.
    eof_ = true;
    size_t markLength = 0;
    encoding_ = detectByteOrderMark(bytes_, &markLength);
    pos_ = markLength;
}

void TextReader::close() {
    if (file_) fclose(file_);
    file_ = nullptr;
    memory_ = false;
    bytes_.clear();
    pos_ = 0;
    eof_ = false;
    pending_ = WEOF;
    encoding_ = TextEncoding::Ansi;
    malformed_ = false;
}

bool TextReader::fill() {
    if (eof_ || !file_) return false;
    // Drops what was consumed and moves the unread tail to the front, so a sequence split between
    // chunks becomes whole. Positions in bytes_ taken before a call to fill are no longer valid
    // after it.
    bytes_.erase(0, pos_);
    pos_ = 0;
    char chunk[65536];
    const size_t n = fread(chunk, 1, sizeof chunk, file_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    bytes_.append(chunk, n);
    return true;
}

int TextReader::nextByte() {
    if (pos_ >= bytes_.size() && !fill()) return -1;
    return static_cast<unsigned char>(bytes_[pos_++]);
}

wint_t TextReader::decodeNext() {
    const int b0 = nextByte();
    if (b0 < 0) return WEOF;
    switch (encoding_) {
        case TextEncoding::Ansi:
            return wideFromAnsiChar(static_cast<unsigned char>(b0));
        case TextEncoding::Utf16le: {
            const int b1 = nextByte();
            if (b1 < 0) return WEOF;  // odd trailing byte
            const char16_t u = char16_t(b0 | (b1 << 8));
            // A low surrogate with no high one before it.
            if (u >= 0xDC00 && u <= 0xDFFF) return malformedChar();
            if (u < 0xD800 || u > 0xDBFF) return wint_t(u);
            // A high surrogate: the next unit must be its low half. Peek at it
            // without consuming anything that is not.
            if (pos_ + 2 > bytes_.size()) fill();
            // The file ends inside the pair; a single byte left over is taken up by the next call.
            if (pos_ + 2 > bytes_.size()) return malformedChar();
            const char16_t low = char16_t(static_cast<unsigned char>(bytes_[pos_]) |
                                          (static_cast<unsigned char>(bytes_[pos_ + 1]) << 8));
            // The second unit stays unread, so a valid character after an unpaired high surrogate
            // is not lost.
            if (low < 0xDC00 || low > 0xDFFF) return malformedChar();
            pos_ += 2;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            return wint_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        }
        case TextEncoding::Utf8: {
            --pos_;  // decode from the lead byte, with the whole sequence in the buffer
            // Four bytes is the longest UTF-8 sequence. fill keeps the lead byte because pos_ was
            // moved back first; near the end of the file the decoder gets what is left.
            if (bytes_.size() - pos_ < 4) fill();
            char32_t c;
            const size_t length = decodeUtf8Char(bytes_, pos_, &c);
            // U+FFFD itself is EF BF BD; any other sequence that reads as it was malformed.
            if (c == 0xFFFD && bytes_.compare(pos_, length, "\xEF\xBF\xBD") != 0) malformed_ = true;
            pos_ += length;
            return wint_t(c);
        }
    }
    return WEOF;
}

wint_t TextReader::malformedChar() {
    malformed_ = true;
    return 0xFFFD;
}

wint_t TextReader::getChar() {
    if (!isOpen()) return WEOF;
    wint_t c;
    // WEOF in pending_ means nothing was read ahead, so an end of file met after a CR needs no
    // special case.
    if (pending_ != WEOF) {
        c = pending_;
        pending_ = WEOF;
    } else {
        c = decodeNext();
    }
    if (c == L'\r') {
        // Reads past pending_, which is always empty at this point. CR CR LF therefore gives CR
        // and then LF: the second CR is held back and meets its LF on the next call.
        const wint_t next = decodeNext();
        if (next == L'\n') return L'\n';
        pending_ = next;
    }
    return c;
}

wchar_t* TextReader::getLine(wchar_t* buffer, int count) {
    if (!buffer || count <= 0) return nullptr;
    int n = 0;
    // One place is kept for the terminator. With count 1 nothing is read, and the result is null
    // over an empty, terminated buffer.
    while (n < count - 1) {
        const wint_t c = getChar();
        if (c == WEOF) break;
        buffer[n++] = wchar_t(c);
        if (c == L'\n') break;
    }
    buffer[n] = 0;
    return n > 0 ? buffer : nullptr;
}

bool TextReader::readLine(std::wstring& line) {
    line.clear();
    wint_t c = getChar();
    // Only an end of file before the first character gives false: an empty line returns true with
    // line empty, and a last line without '\n' is still delivered.
    if (c == WEOF) return false;
    while (c != WEOF && c != L'\n') {
        line += wchar_t(c);
        c = getChar();
    }
    return true;
}

// ---- TextWriter ------------------------------------------------------------

TextWriter::~TextWriter() { close(); }

bool TextWriter::open(const wchar_t* path, TextEncoding encoding, bool append, Mark mark) {
    close();
    // Reset after close, which may set the flag for the previous file, and before the mark is
    // written, which may set it for this one.
    failed_ = false;
    encoding_ = encoding;
    file_ = openFile(path, append ? "ab" : "wb");
    if (!file_) return false;
    bool empty = true;
    if (append) {
        // The position of a stream opened for appending need not be at the end before the first
        // write, so it is moved there to learn whether the file is empty.
        seek64(file_, 0, SEEK_END);
        empty = tell64(file_) == 0;
    }
    const bool wantMark = mark == Mark::Always || (mark == Mark::Default && encoding == TextEncoding::Utf16le);
    if (wantMark && empty) {
        const std::string_view bom = encoding == TextEncoding::Utf16le ? "\xFF\xFE"
                                     : encoding == TextEncoding::Utf8  ? "\xEF\xBB\xBF"
                                                                       : "";
        if (fwrite(bom.data(), 1, bom.size(), file_) != bom.size()) failed_ = true;
    }
    return true;
}

bool TextWriter::write(std::wstring_view text) {
    if (!file_) return false;
    const std::string bytes = encodeTextCrLf(text, encoding_);
    // The flag is sticky: after one short write, this call, later writes and the final close all
    // return false.
    if (fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
    return !failed_;
}

bool TextWriter::printf(const wchar_t* format, ...) {
    if (!file_) return false;
    va_list args;
    va_start(args, format);
    bool formatted = false;
    const std::wstring text = formatWide(format, args, &formatted);
    va_end(args);
    // Text from a failed conversion is still passed to write, but the flag makes this call and
    // close report the failure.
    if (!formatted) failed_ = true;
    return write(text);
}

bool TextWriter::close() {
    if (!file_) return false;
    // ferror also picks up errors from earlier writes. The stream is closed whatever the flush
    // says, and a further close returns false because no file is open.
    if (fflush(file_) != 0 || ferror(file_)) failed_ = true;
    if (fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace plat
