// The digest of a whole point file, taken from the pieces a reader reads, in any
// order and on several threads at once, so that a file is read once for its points
// and its digest. The file is cut into chunks of kDigestChunkBytes at fixed offsets;
// the digest is the XXH3-64 of the file's size and of the chunks' own XXH3-64s, so
// it does not depend on how the file was read. What the reader never read (a
// header, records it skipped, what follows the points) is read when it ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxr {

constexpr uint64_t kDigestChunkBytes = uint64_t(256) << 10;

class FileDigest {
public:
    explicit FileDigest(uint64_t fileSize);
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    // Takes count bytes read at offset of the file (any thread; bytes past the
    // size the digest was made for are left out).
    void add(uint64_t offset, const void* bytes, uint64_t count);
    // Reads from path (the same file) the chunks no piece completed and gives the
    // digest; false when they cannot be read.
    bool finish(const std::wstring& path, uint64_t& digest);

private:
    struct Partial {
        std::unique_ptr<uint8_t[]> bytes;
        std::vector<std::pair<uint64_t, uint64_t>> covered;  // merged [begin, end) within the chunk
    };
    uint64_t chunkLength(uint64_t chunk) const;
    void complete(uint64_t chunk, uint64_t hash);  // under mutex_

    uint64_t size_;
    std::vector<uint64_t> hashes_;
    std::vector<uint8_t> done_;
    std::map<uint64_t, Partial> partial_;
    std::mutex mutex_;
};

// The digest of the file at path of size bytes, read whole in order; false when it
// cannot be read (or is not of that size).
bool fileDigestOf(const std::wstring& path, uint64_t size, uint64_t& digest);

}  // namespace kxr
