// Files written on every processor: a large file of a size known beforehand is
// filled through shared mappings of it, a window per thread at a time, instead of
// one thread's write calls (a write call copies into the file cache on one thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat {
class MappedFileWriter;
}

namespace kxr {

// A file of at least `from` bytes is spread over the processors, each taking
// `window` bytes of it at a time.
// The size from which a file is spread where the caller gives none (64 MB).
uint64_t defaultSpreadFrom();
// Tests: files from this many bytes on are spread where the caller gives no size
// (0: the default again), so that small files take the spread road.
void setSpreadFromForTests(uint64_t bytes);

struct SpreadWrite {
    uint64_t from = defaultSpreadFrom();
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

// The write-backs of a job that writes several large files and then more: while a
// batch lives, writeFileSpread hands each file's write-back (and close) to a thread
// of its own and returns, so that the disk writes while the job goes on; the job
// waits for them all once, before it says its files are whole. One batch at a time
// takes files (a batch made while another lives takes none).
class WriteBackBatch {
public:
    WriteBackBatch();
    // Waits for the write-backs not yet waited for (their failures unsaid: for a
    // job that already failed).
    ~WriteBackBatch();
    WriteBackBatch(const WriteBackBatch&) = delete;
    WriteBackBatch& operator=(const WriteBackBatch&) = delete;

    struct Failure {
        std::wstring path;
        int code;  // errno of the write-back or of the close
    };
    // Waits for every write-back handed so far; the files whose data could not be
    // written back (the caller removes them and says why).
    std::vector<Failure> wait();
    // Takes no more files (those written from now on wait for their own write-back)
    // and waits as wait does.
    std::vector<Failure> finish();

    // The batch that takes files now, or null. (For writeFileSpread.)
    static WriteBackBatch* active();
    // Takes the file (its write-back and close) and true; false, the file still
    // the caller's to close, when no thread could be started for it.
    bool add(const wchar_t* path, std::unique_ptr<plat::MappedFileWriter>& file);

private:
    bool taking_ = false;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<plat::MappedFileWriter>> files_;
    std::vector<Failure> failures_;
};

// Whether a file of `bytes` is written spread: from spread.from bytes on, with more
// than one processor.
bool spreadsWrite(uint64_t bytes, const SpreadWrite& spread);

}  // namespace kxr
