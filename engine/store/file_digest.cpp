/*
 * Hashes a file chunk by chunk from pieces that arrive in any order, then hashes the chunk hashes
 * into one digest. A piece that spans a whole chunk is hashed straight from the caller's memory,
 * while the chunks at its two ends are gathered in partial buffers until their bytes are all
 * there. One mutex guards the hashes, the done flags and the partial buffers. finish comes after
 * the last add, since it reads from disk whatever is still not done, and fileDigestOf runs the
 * same path over a file read in order.
 */
#include "engine/store/file_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <xxhash.h>

#include "platform/files.h"

namespace kxr {

// The division rounds up, so 3 chunks plus 12345 bytes give 4 entries and an empty file gives
// none. done_ takes its length from hashes_, which must therefore stay declared before it.
FileDigest::FileDigest(uint64_t fileSize)
    : size_(fileSize),
      hashes_(size_t((fileSize + kDigestChunkBytes - 1) / kDigestChunkBytes), 0),
      done_(hashes_.size(), 0) {}

uint64_t FileDigest::chunkLength(uint64_t chunk) const {
    return std::min(kDigestChunkBytes, size_ - chunk * kDigestChunkBytes);
}

// Erasing the partial entry frees its buffer, so a caller's reference to it is dead afterwards.
void FileDigest::complete(uint64_t chunk, uint64_t hash) {
    hashes_[chunk] = hash;
    done_[chunk] = 1;
    partial_.erase(chunk);
}

void FileDigest::add(uint64_t offset, const void* bytes, uint64_t count) {
    if (offset >= size_ || count == 0) return;
    count = std::min(count, size_ - offset);
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    const uint64_t first = offset / kDigestChunkBytes, last = (offset + count - 1) / kDigestChunkBytes;
    // Whole chunks are hashed outside the lock.
    std::vector<std::pair<uint64_t, uint64_t>> whole;
    for (uint64_t k = first; k <= last; ++k) {
        const uint64_t start = k * kDigestChunkBytes;
        if (start >= offset && start + chunkLength(k) <= offset + count)
            whole.emplace_back(k, XXH3_64bits(data + (start - offset), size_t(chunkLength(k))));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, hash] : whole)
        if (!done_[k]) complete(k, hash);
    // Only the end chunks can be covered in part. A piece at 1000 of 300000 bytes gives [1000,
    // 262144) of chunk 0 and [0, 38856) of chunk 1. When both ends are the same chunk, the second
    // pass merges the same range again or finds the chunk done.
    for (uint64_t k : {first, last}) {
        if (done_[k]) continue;
        const uint64_t start = k * kDigestChunkBytes, length = chunkLength(k);
        const uint64_t begin = std::max(offset, start) - start, end = std::min(offset + count, start + length) - start;
        Partial& p = partial_[k];
        if (!p.bytes) p.bytes.reset(new uint8_t[length]);
        std::memcpy(p.bytes.get() + begin, data + (start + begin - offset), size_t(end - begin));
        // Merge [begin, end) into the covered ranges.
        std::vector<std::pair<uint64_t, uint64_t>> merged;
        std::pair<uint64_t, uint64_t> range{begin, end};
        for (const auto& c : p.covered) {
            // The comparisons are strict so that touching ranges join: [0, 100) and [100, 200)
            // become [0, 200). Otherwise a full chunk would never shrink to the single range
            // tested below.
            if (c.second < range.first || c.first > range.second)
                merged.push_back(c);
            else
                range = {std::min(range.first, c.first), std::max(range.second, c.second)};
        }
        merged.push_back(range);
        p.covered = std::move(merged);
        if (p.covered.size() == 1 && p.covered[0].first == 0 && p.covered[0].second == length)
            complete(k, XXH3_64bits(p.bytes.get(), size_t(length)));
    }
}

bool FileDigest::finish(const std::wstring& path, uint64_t& digest) {
    std::lock_guard<std::mutex> lock(mutex_);
    FILE* file = nullptr;
    std::vector<uint8_t> buffer;
    bool ok = true;
    for (uint64_t k = 0; k < hashes_.size() && ok; ++k) {
        // A chunk gathered only in part is read again in full, and the file is not even opened
        // when all chunks are done.
        if (done_[k]) continue;
        if (!file) {
            file = plat::openFile(path.c_str(), "rb");
            buffer.resize(size_t(kDigestChunkBytes));
            if (!file) {
                ok = false;
                break;
            }
        }
        const size_t length = size_t(chunkLength(k));
        ok = plat::readAt(file, buffer.data(), length, k * kDigestChunkBytes) == length;
        if (ok) complete(k, XXH3_64bits(buffer.data(), length));
    }
    if (file) std::fclose(file);
    if (!ok) return false;
    XXH3_state_t* state = XXH3_createState();
    if (!state) return false;
    XXH3_64bits_reset(state);
    const uint64_t size = size_;
    XXH3_64bits_update(state, &size, sizeof size);
    XXH3_64bits_update(state, hashes_.data(), hashes_.size() * sizeof(uint64_t));
    digest = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return true;
}

bool fileDigestOf(const std::wstring& path, uint64_t size, uint64_t& digest) {
    FILE* file = plat::openFile(path.c_str(), "rb");
    if (!file) return false;
    FileDigest whole(size);
    std::vector<uint8_t> buffer(size_t(16 * kDigestChunkBytes));
    uint64_t at = 0;
    // add cuts off what a read brings beyond size, but at still counts it, so a longer file fails
    // the test below just as a shorter one does.
    for (size_t n; at < size && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0; at += n)
        whole.add(at, buffer.data(), n);
    // A file that grew meanwhile is not the file of that size.
    const bool atEnd = at == size && std::fgetc(file) == EOF;
    std::fclose(file);
    return atEnd && whole.finish(path, digest);
}

}  // namespace kxr
