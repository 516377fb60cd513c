// Small helpers for tests that touch the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::test {

// A fresh empty folder under the system's temporary folder, removed with its
// contents when the object goes away. path() is native, widePath() wide text.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::wstring widePath() const;
    // Native and wide paths of a file in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::wstring wideFile(const std::string& name) const;

private:
    std::string path_;
};

// A folder made unchangeable while the object lives: nothing in it can be made,
// removed or renamed, not even by root (the file system's immutable flag; the
// files in it stay writable). held() is false, and why() says why, where the flag
// cannot be set (a file system without it, no right to set it): the test skips.
// Made after the TempDir that holds the folder, so that it goes first.
class UnchangeableFolder {
public:
    explicit UnchangeableFolder(const std::string& nativePath);
    ~UnchangeableFolder();
    UnchangeableFolder(const UnchangeableFolder&) = delete;
    UnchangeableFolder& operator=(const UnchangeableFolder&) = delete;

    bool held() const { return held_; }
    const std::string& why() const { return why_; }

private:
    bool setFlag(bool on);
    std::string path_, why_;
    bool held_ = false;
};

// The standard output of the whole process (a shared library's log too)
// redirected into a file while the object lives; text() is what came so far.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const;
    // Puts the standard output back (at the latest when the object goes).
    void restore();

private:
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

// Whole-file helpers by native path.
std::string readBytes(const std::string& nativePath);
void writeBytes(const std::string& nativePath, const std::string& bytes);

// The pixels of a picture (width x height words, rows `width` apart) whose colour
// (the low 24 bits) differs from the background, and their bounding box (rows as
// stored; right and bottom inclusive, -1 when nothing is covered).
struct Coverage {
    int count = 0;
    int left = 0, top = 0, right = -1, bottom = -1;
};
Coverage coverage(const uint32_t* pixels, int width, int height, uint32_t background);

// How far two pictures of one size agree: the pixels that either of them draws
// (whose colour, the low 24 bits, is not the background) and how many of those are
// the same in both.
struct Agreement {
    size_t either = 0, same = 0;
};
Agreement agreement(const uint32_t* a, const uint32_t* b, size_t pixels, uint32_t background);

// Whether the mapping of this process holding address asks for large pages (its
// flags in /proc/self/smaps).
bool largePagesAskedFor(const void* address);

}  // namespace plat::test
