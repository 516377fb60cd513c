// Binary reads and writes of large arrays in pieces below one gigabyte, so that no
// single C library call is asked for more than that.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kxr {

// Largest transfer, in bytes, that one fread is asked for.
constexpr size_t kChunkBytes = 1000000000;
// Largest transfer, in bytes, that one fwrite is asked for. A write of several
// megabytes in one call has the kernel cache the file in 2 MB pages; on virtual
// machines that hand free memory back to their host, filling fresh pages that
// large costs about ten times more than filling small ones (500 MB took 1.8 s
// to write in one call, 0.14 s in pieces of 1 MiB).
constexpr size_t kWriteChunkBytes = size_t(1) << 20;

// Reads count elements of elementSize bytes. Arrays of kChunkBytes bytes or more go
// in pieces of floor(kChunkBytes / elementSize) elements, the last one holding the
// rest. Never transfers more than count elements; stops at the first short piece.
// Returns the number of whole elements transferred.
size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file);
// Reads count elements like readChunked. An array of several pieces of pieceBytes is
// read by every processor at once, a piece at a time, through positioned reads; the
// stream then stands after what was read. Copying a file from the system's cache
// into fresh memory is the processor's work (the copy and the new pages): alone it
// took 0.1 s for a block of 400 MB. A stream without a file descriptor is read as
// readChunked reads it.
constexpr size_t kReadPieceBytes = size_t(8) << 20;
size_t readChunkedParallel(void* buffer, size_t elementSize, size_t count, FILE* file,
                           size_t pieceBytes = kReadPieceBytes);
// The same for writes, in pieces of kWriteChunkBytes.
size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file);

// The same with another piece limit (tests use small ones).
size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file, size_t chunkBytes);
size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file, size_t chunkBytes);

}  // namespace kxr
