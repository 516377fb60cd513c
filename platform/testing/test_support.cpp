/*
 * Gives tests scoped objects that change something outside the test (a folder on disk, descriptor
 * 1, a folder's immutable flag) and undo it when destroyed, plus plain functions for whole files,
 * picture comparison and the process's memory map. The undoing rests on destruction order:
 * whatever depends on a temporary folder must go before its TempDir. StdoutCapture arranges this
 * itself by holding a TempDir member, which outlives the body of its destructor.
 */
#include "platform/testing/test_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace plat::test {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxr-test-XXXXXX";
    // mkdtemp writes the name it chose over the X's in this buffer, so pattern is the real path
    // only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

StdoutCapture::StdoutCapture() : path_(dir_.file("stdout.txt")) {
    // Text still buffered belongs to the old output; without this flush it would land in the
    // capture file.
    std::fflush(stdout);
    saved_ = dup(1);
    FILE* file = std::fopen(path_.c_str(), "wb");
    // Descriptor 1 becomes its own reference to the open file, so closing the stream below does
    // not end the capture.
    dup2(fileno(file), 1);
    std::fclose(file);
}

std::string StdoutCapture::text() const {
    std::fflush(stdout);
    return readBytes(path_);
}

void StdoutCapture::restore() {
    // -1 marks the output as already put back, so the destructor may follow an explicit call.
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
}

UnchangeableFolder::UnchangeableFolder(const std::string& nativePath) : path_(nativePath) {
    held_ = setFlag(true);
    if (!held_) return;
    // The flag holds only where the file system keeps it: a file made in the
    // folder must be refused.
    const std::string probe = path_ + "/.unchangeable-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::close(fd);
    // The flag goes first, because an immutable folder refuses removals as well.
    setFlag(false);
    std::remove(probe.c_str());
    held_ = false;
    why_ = "the immutable flag of " + path_ + " does not keep files out";
}

UnchangeableFolder::~UnchangeableFolder() {
    if (held_) setFlag(false);
}

bool UnchangeableFolder::setFlag(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // Reads the flags, changes the one bit and writes them back, so the folder's other flags
    // survive.
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL,
                       ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!done) why_ = "cannot set the immutable flag of " + path_ + ": " + std::strerror(error);
    return done;
}

std::wstring TempDir::widePath() const { return plat::widePath(path_); }

std::wstring TempDir::wideFile(const std::string& name) const { return plat::widePath(file(name)); }

std::string readBytes(const std::string& nativePath) {
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& nativePath, const std::string& bytes) {
    std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// left and top start past the far edge, so the first drawn pixel sets all four sides: a single one
// at (3, 2) gives left = right = 3 and top = bottom = 2.
Coverage coverage(const uint32_t* pixels, int width, int height, uint32_t background) {
    Coverage c;
    c.left = width;
    c.top = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if ((pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF) == (background & 0xFFFFFF)) continue;
            ++c.count;
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
        }
    return c;
}

// A pixel drawn in just one picture raises either but not same; two blank pictures leave both at
// 0, so check before dividing.
Agreement agreement(const uint32_t* a, const uint32_t* b, size_t pixels, uint32_t background) {
    Agreement agreed;
    for (size_t p = 0; p < pixels; ++p) {
        const uint32_t x = a[p] & 0xFFFFFF, y = b[p] & 0xFFFFFF;
        if (x == (background & 0xFFFFFF) && y == (background & 0xFFFFFF)) continue;
        ++agreed.either;
        agreed.same += x == y ? 1 : 0;
    }
    return agreed;
}

bool largePagesAskedFor(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // Only a mapping's header line reads as hex, dash, hex. Attribute names that begin with a
        // hex digit, such as Anonymous, fail on the dash.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = at >= from && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            std::string flag;
            // The kernel lists "hg" for a mapping advised to use huge pages, which tells of the
            // request and not of pages granted.
            while (flags >> flag)
                if (flag == "hg") return true;
            return false;
        }
    }
    return false;
}

}  // namespace plat::test
