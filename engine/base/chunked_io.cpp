/*
 * Moves large arrays between memory and a stream in bounded pieces. The plain reads and writes
 * share inPieces, which cuts by whole elements and goes through the stream in order. The parallel
 * read cuts by bytes, reads at fixed file offsets from several threads, and afterwards has to put
 * the stream's position right itself. Results count whole elements.
 */
#include "engine/base/chunked_io.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/base/parallel_for.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace kxr {

namespace {

// Runs transfer(offset in elements, elements) piece by piece and sums what moved.
template <typename Transfer>
size_t inPieces(size_t elementSize, size_t count, size_t chunkBytes, Transfer transfer) {
    // Also keeps the divisions below from dividing by zero.
    if (elementSize == 0 || count == 0) return 0;
    // elementSize * count < chunkBytes, written so that it cannot overflow.
    if (chunkBytes > 0 && count <= (chunkBytes - 1) / elementSize) return transfer(0, count);
    // Rounded down to whole elements, but at least one, so an element larger than the limit still
    // moves. A limit of 10 bytes with 3-byte elements gives pieces of 3.
    const size_t piece = std::max<size_t>(chunkBytes / elementSize, 1);
    size_t done = 0;
    while (done < count) {
        const size_t want = std::min(piece, count - done);
        const size_t moved = transfer(done, want);
        done += moved;
        // A short piece means the end of the data or an error; going on would leave a gap in the
        // array.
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

size_t readChunkedParallel(void* buffer, size_t elementSize, size_t count, FILE* file, size_t pieceBytes) {
    if (elementSize == 0 || count == 0) return 0;
    const uint64_t bytes = uint64_t(elementSize) * count;
    pieceBytes = std::max<size_t>(pieceBytes, 1);
    // Rounded up: 900 bytes in pieces of 7 make 129, the last holding 4. An element may straddle
    // two pieces.
    const uint64_t pieces = (bytes + pieceBytes - 1) / pieceBytes;
    const int threads = int(std::min<uint64_t>(pieces, uint64_t(std::max(plat::processorCount(), 1))));
    // A negative start sends the call to the sequential read: a single piece or processor, no
    // descriptor, or a position that cannot be told.
    const int64_t start = threads > 1 && fileno(file) >= 0 ? plat::tell64(file) : -1;
    if (start < 0) return readChunked(buffer, elementSize, count, file);
    auto* to = static_cast<unsigned char*>(buffer);
    // One slot per piece, so the threads never write to the same count.
    std::vector<uint64_t> got(pieces, 0);
    parallelFor(size_t(pieces), threads, [&](size_t i) {
        const uint64_t at = uint64_t(i) * pieceBytes;
        got[i] = plat::readAt(file, to + at, size_t(std::min<uint64_t>(pieceBytes, bytes - at)), uint64_t(start) + at);
    });
    // What was read is the run of whole pieces from the start, and the part of the
    // first short one.
    uint64_t done = 0;
    for (uint64_t i = 0; i < pieces; ++i) {
        done += got[i];
        if (got[i] < std::min<uint64_t>(pieceBytes, bytes - i * pieceBytes)) break;
    }
    // The position counts bytes, the result whole elements: after 992 bytes of 3-byte elements the
    // stream stands 2 bytes past the 330 reported.
    plat::seek64(file, start + int64_t(done), SEEK_SET);
    return size_t(done / elementSize);
}

size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file) {
    return readChunked(buffer, elementSize, count, file, kChunkBytes);
}

size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file) {
    return writeChunked(buffer, elementSize, count, file, kWriteChunkBytes);
}

}  // namespace kxr
