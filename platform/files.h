// Files by wide path, Windows-style path text, and the C library's text streams as
// the engine relies on them (byte-order-mark detection on read, CR LF on write).
//
// Paths stay Windows-style text everywhere in the program (backslashes, drive
// letters, UNC names); they become POSIX paths only here, where a file is opened:
//   "X:\dir\file"        -> <root of drive X> + "/dir/file"; a drive's root is "/"
//                           unless set by setDriveRoot or the variable KXR_DRIVE_X;
//   "\\server\share\f"   -> <UNC root>/server/share/f; the UNC root is "/net" unless
//                           set by setUncRoot or the variable KXR_UNC_ROOT;
//   anything else        -> the same text with every backslash turned into "/".
// Letter case is kept as it is: this file system is case-sensitive.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace plat {

// ---- paths -----------------------------------------------------------------

std::string nativePath(std::wstring_view path);
// A native path as wide text (for paths the system hands us, such as the module path).
std::wstring widePath(std::string_view native);

void setDriveRoot(wchar_t driveLetter, std::string_view root);  // empty restores the default
// Whether the drive's root was set (setDriveRoot or KXR_DRIVE_X) rather than the
// default "/"; false for anything but a letter.
bool driveRootIsSet(wchar_t driveLetter);
void setUncRoot(std::string_view root);                         // empty restores the default

// ---- whole files -----------------------------------------------------------

bool fileExists(const wchar_t* path);
bool directoryExists(const wchar_t* path);
// Size in bytes, or -1 when the file cannot be read.
int64_t fileSize(const wchar_t* path);
// The size and last-modification time (nanoseconds since 1970) of a regular file
// (links followed). False when there is no such file.
struct FileStamp {
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
bool fileStampOf(const wchar_t* path, FileStamp* out);
bool readFileBytes(const wchar_t* path, std::string& bytes);
bool removeFile(const wchar_t* path);
// Renames from over to, replacing an existing file in one step.
bool renameFile(const wchar_t* from, const wchar_t* to);
// Writes the bytes to "<path><asideSuffix>" (created new, after any file of that
// name a killed write left is removed, so nothing is written through a link of
// that name), has them written to the disk and renames that file over the path: a
// write that fails leaves the old file as it was (and no file aside). False when
// any step failed.
bool replaceFileBytes(const wchar_t* path, std::string_view bytes, const wchar_t* asideSuffix = L".new");
// Creates one folder; true when it exists afterwards.
bool makeDirectory(const wchar_t* path);
// The identity of an existing file (links followed): paths of equal identity name
// one file, so writing one changes the other. False when there is no such file.
struct FileId {
    uint64_t device = 0, inode = 0;
    auto operator<=>(const FileId&) const = default;
};
bool fileIdOf(const wchar_t* path, FileId* out);
// The path of the file a path names, every symbolic link followed; empty when it
// cannot be resolved (no such file).
std::wstring resolvedPath(const wchar_t* path);
// Whether an existing file has no write permission at all (read-only).
bool fileReadOnly(const wchar_t* path);
// Gives `to` the permission bits of `from`; false when either cannot be reached.
bool copyFileMode(const wchar_t* from, const wchar_t* to);
// Has the system write the folder that holds path (a rename into it) to the disk.
bool syncFolderOf(const wchar_t* path);
// Whether the file at a native path is a regular file this process may read: 0 when
// it is, else the errno of the failure, or kNotARegularFile (a FIFO or a device
// would hold its reader for ever or never end; a folder holds no bytes).
constexpr int kNotARegularFile = -1;
int regularFileReadError(const std::string& nativePath);
// Creates a folder and every missing folder above it; true when it exists afterwards.
bool makeDirectories(const wchar_t* path);

// An advisory lock of a whole file, held while the object holds it: whoever else
// takes the lock of that file (another process, or another object of this one)
// waits until it is released. The system drops it when the process ends, however
// it ends.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Opens the file at path (made when missing) and waits until its lock is this
    // object's. False, with errno set, when the file cannot be made or locked.
    bool take(const wchar_t* path);
    // The same without waiting: false, with busy set, while another holds the lock;
    // false, with busy clear and errno set, when the file cannot be made or locked.
    bool tryTake(const wchar_t* path, bool& busy);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// ---- binary streams --------------------------------------------------------

// fopen by wide path. The mode is that of fopen; 't' and 'b' are accepted and
// ignored (streams opened here are byte streams; text translation is the job of
// TextReader and TextWriter).
FILE* openFile(const wchar_t* path, const char* mode);
// 64-bit seek (0 on success, like fseek) and tell (-1 on failure).
int seek64(FILE* file, int64_t offset, int whence);
int64_t tell64(FILE* file);
// Reads up to bytes at offset of the stream's file without moving its position
// (the stream's own buffer is bypassed); several threads may read one file at
// once. Returns the bytes read: fewer at the end of the file or on an error.
size_t readAt(FILE* file, void* buffer, size_t bytes, uint64_t offset);
// Flushes the stream and has the system write the file's data to the disk
// (before a file written aside replaces another); false when either failed.
bool flushToDisk(FILE* file);
// Why a write failed (code: its errno), as a person reads it: "disk full" for a
// full disk, otherwise the system's words.
std::string writeFailureReason(int code);

// A new file of a size known before it is written, filled through shared
// mappings so that several threads can copy into it at once (a write call copies
// into the file cache on one thread). Its room on disk is taken when it is made:
// a full disk is said then, never by a fault while a mapping is filled. It is
// mapped a window at a time, so that the pages filled leave the process's memory.
class MappedFileWriter {
public:
    // Creates (or truncates) the file at path. Null, with errno set and no file
    // left behind, when it cannot be made or its room cannot be taken (a full
    // disk, or a file system that takes none ahead): the caller then writes the
    // file with a stream.
    static std::unique_ptr<MappedFileWriter> create(const wchar_t* path, uint64_t bytes);
    ~MappedFileWriter();
    MappedFileWriter(const MappedFileWriter&) = delete;
    MappedFileWriter& operator=(const MappedFileWriter&) = delete;

    uint64_t size() const { return size_; }
    // Maps bytes of the file from offset (a multiple of windowAlignment()) for
    // writing; several threads may each have windows at once. Null, with errno
    // set, when the window is not inside the file or cannot be mapped.
    unsigned char* mapWindow(uint64_t offset, uint64_t bytes) const;
    // Unmaps a window mapWindow gave; false, with errno set, when that failed.
    static bool unmapWindow(unsigned char* window, uint64_t bytes);
    static uint64_t windowAlignment();
    // Writes the file's data back to the disk, once for the whole file (what the
    // windows filled; unmapping one reports no write-back error), and closes it
    // (windows still mapped stay the caller's to unmap); false, with errno set,
    // when either failed, as a stream's fclose says a write that failed.
    bool close();
    // Closes the file without waiting for its data: for a file the caller removes
    // (the destructor's close).
    void abandon();
    // Tests: the next close finds the file's data not written back, with this
    // errno, as on a disk that fails at the write-back (0: none).
    static void failWriteBackForTests(int code);

private:
    MappedFileWriter(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

// ---- text streams ----------------------------------------------------------

// Reads a text file the way the engine's "r, ccs=UNICODE" streams do: a UTF-8 mark
// means UTF-8, an FF FE mark UTF-16LE, no mark 8-bit (ANSI) text. CR LF reads as LF;
// a lone CR is kept. Decodes as it goes, so large files stream.
class TextReader {
public:
    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    bool open(const wchar_t* path);
    // Reads from bytes in memory (the same detection and translation).
    void openBytes(std::string bytes);
    void close();
    bool isOpen() const { return file_ != nullptr || memory_; }
    TextEncoding encoding() const { return encoding_; }

    // The next character, or WEOF at the end.
    wint_t getChar();
    // fgetws: up to count-1 characters, stopping after a '\n' (which is kept);
    // null when nothing was read. The buffer is always terminated when count > 0.
    wchar_t* getLine(wchar_t* buffer, int count);
    // One line without its '\n'; false at the end of the file with nothing read.
    bool readLine(std::wstring& line);
    // Whether any text read so far was not valid in its encoding (each such
    // sequence reads as U+FFFD; a U+FFFD written in the file is valid text).
    bool sawMalformedText() const { return malformed_; }

private:
    bool fill();
    int nextByte();
    wint_t decodeNext();
    wint_t malformedChar();  // U+FFFD for a sequence that is not valid text

    FILE* file_ = nullptr;
    bool memory_ = false;
    std::string bytes_;
    size_t pos_ = 0;
    bool eof_ = false;
    TextEncoding encoding_ = TextEncoding::Ansi;
    wint_t pending_ = WEOF;  // a character read ahead after a CR
    bool malformed_ = false;
};

// Writes a text file the way Windows' text streams do: every '\n' becomes CR LF.
// UTF-16LE files start with the mark FF FE (unless appending to a non-empty file);
// 8-bit and UTF-8 files carry no mark unless asked.
class TextWriter {
public:
    enum class Mark { Default, None, Always };

    TextWriter() = default;
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    bool open(const wchar_t* path, TextEncoding encoding, bool append = false, Mark mark = Mark::Default);
    bool isOpen() const { return file_ != nullptr; }
    bool write(std::wstring_view text);
    // printf-style, wide format (use %ls for wide strings).
    bool printf(const wchar_t* format, ...);
    // Flushes and closes; false when any write, the flush or the close failed.
    bool close();

private:
    FILE* file_ = nullptr;
    TextEncoding encoding_ = TextEncoding::Ansi;
    bool failed_ = false;
};

}  // namespace plat
