// Files written on every processor: a large file of a size known beforehand is
// filled through shared mappings of it, a window per thread at a time, instead of
// one thread's write calls (a write call copies into the file cache on one thread).
#pragma once

#include <cstdint>
#include <functional>

namespace kxr {

// A file of at least `from` bytes is spread over the processors, each taking
// `window` bytes of it at a time.
struct SpreadWrite {
    uint64_t from = uint64_t(64) << 20;
    uint64_t window = uint64_t(16) << 20;
};

// Fills the file's bytes [offset, offset + bytes) at `to`.
using SpreadFill = std::function<void(unsigned char* to, uint64_t offset, uint64_t bytes)>;

// Writes the file of `total` bytes at path on every processor, fill writing each
// window. False, with no file left, when the file cannot be made so (its room
// cannot be taken ahead, or a window cannot be mapped): the caller then writes it
// with a stream. closeFailure: the windows were filled, but writing the file's data
// back or closing it failed (its errno; 0 when it closed).
bool writeFileSpread(const wchar_t* path, uint64_t total, uint64_t windowBytes, const SpreadFill& fill,
                     int& closeFailure);

// Whether a file of `bytes` is written spread: from spread.from bytes on, with more
// than one processor.
bool spreadsWrite(uint64_t bytes, const SpreadWrite& spread);

}  // namespace kxr
