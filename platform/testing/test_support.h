// Small helpers for tests that touch the file system.
#pragma once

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

// Whether the mapping of this process holding address asks for large pages (its
// flags in /proc/self/smaps).
bool largePagesAskedFor(const void* address);

}  // namespace plat::test
