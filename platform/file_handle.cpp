/*
 * Wraps POSIX descriptors as integer handles for callers that work with Win32-style file handles.
 * The descriptor number itself is the handle value, so no table stands behind it and the file
 * position is the kernel's own, moved by readHandle, writeHandle and seekHandle alike. Negative
 * handles are turned away before a system call is made.
 */
#include "platform/file_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace plat {

FileHandle openHandle(const wchar_t* path, FileAccess access, FileDisposition disposition, FileHint hint) {
    if (!path) return kInvalidHandle;
    int flags = O_CLOEXEC;
    flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
    if (disposition == FileDisposition::CreateAlways) flags |= O_CREAT | O_TRUNC;
    if (disposition == FileDisposition::OpenAlways) flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(nativePath(path).c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidHandle;
    if (fd == 0) {  // keep 0 free: a zeroed handle field means "no file", as a null handle does
        // F_DUPFD_CLOEXEC with 3 picks the lowest free descriptor from 3 up, so the copy stays
        // clear of the standard streams too and keeps close-on-exec.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return kInvalidHandle;
        fd = moved;
    }
    struct stat st {};
    // A read-only open succeeds on a directory, so the type is checked on the descriptor just
    // opened.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kInvalidHandle;
    }
    // The hint is advice to the kernel for the whole file (length 0 reaches to its end); a refusal
    // does not fail the open.
    if (hint != FileHint::None)
        posix_fadvise(fd, 0, 0, hint == FileHint::Random ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
    return FileHandle(fd);
}

bool closeHandle(FileHandle handle) { return handle >= 0 && ::close(int(handle)) == 0; }

int64_t readHandle(FileHandle handle, void* data, int64_t size) {
    if (handle < 0 || size < 0) return -1;
    ssize_t n;
    do {
        n = ::read(int(handle), data, size_t(size));
    } while (n < 0 && errno == EINTR);
    return int64_t(n);
}

int64_t writeHandle(FileHandle handle, const void* data, int64_t size) {
    if (handle < 0 || size < 0) return -1;
    ssize_t n;
    do {
        n = ::write(int(handle), data, size_t(size));
    } while (n < 0 && errno == EINTR);
    return int64_t(n);
}

bool seekHandle(FileHandle handle, int64_t offset) {
    return handle >= 0 && offset >= 0 && lseek(int(handle), off_t(offset), SEEK_SET) == off_t(offset);
}

int64_t handleSize(FileHandle handle) {
    struct stat st {};
    if (handle < 0 || fstat(int(handle), &st) != 0) return -1;
    return int64_t(st.st_size);
}

}  // namespace plat
