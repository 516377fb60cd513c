// Binary reads and writes of large arrays in pieces below one gigabyte, so that no
// single C library call is asked for more than that.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kxr {

// Largest transfer, in bytes, that one fread or fwrite is asked for.
constexpr size_t kChunkBytes = 1000000000;

// Reads count elements of elementSize bytes. Arrays of kChunkBytes bytes or more go
// in pieces of floor(kChunkBytes / elementSize) elements, the last one holding the
// rest. Never transfers more than count elements; stops at the first short piece.
// Returns the number of whole elements transferred.
size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file);
size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file);

// The same with another piece limit (tests use small ones).
size_t readChunked(void* buffer, size_t elementSize, size_t count, FILE* file, size_t chunkBytes);
size_t writeChunked(const void* buffer, size_t elementSize, size_t count, FILE* file, size_t chunkBytes);

}  // namespace kxr
