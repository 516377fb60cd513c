#include "engine/base/chunked_io.h"

#include <algorithm>

namespace kxr {

namespace {

// Runs transfer(offset in elements, elements) piece by piece and sums what moved.
template <typename Transfer>
size_t inPieces(size_t elementSize, size_t count, size_t chunkBytes, Transfer transfer) {
    if (elementSize == 0 || count == 0) return 0;
    // elementSize * count < chunkBytes, written so that it cannot overflow.
    if (chunkBytes > 0 && count <= (chunkBytes - 1) / elementSize) return transfer(0, count);
    const size_t piece = std::max<size_t>(chunkBytes / elementSize, 1);
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(piece, count - done);
        const size_t moved = transfer(done, want);
        done += moved;
        if (moved < want) break;
    }
    return done;
}

}  // namespace

size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file, size_t chunkBytes) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return inPieces(elementSize, count, chunkBytes, [&](size_t first, size_t n) {
        return fread(bytes + first * elementSize, elementSize, n, file);
    });
}

size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file, size_t chunkBytes) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return inPieces(elementSize, count, chunkBytes, [&](size_t first, size_t n) {
        return fwrite(bytes + first * elementSize, elementSize, n, file);
    });
}

size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file) {
    return readChunked(buffer, elementSize, count, file, kChunkBytes);
}

size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file) {
    return writeChunked(buffer, elementSize, count, file, kWriteChunkBytes);
}

}  // namespace kxr
