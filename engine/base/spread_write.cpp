#include "engine/base/spread_write.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "engine/base/parallel_for.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace kxr {

namespace {
std::atomic<WriteBackBatch*> activeBatch{nullptr};
std::atomic<uint64_t> spreadFromForTests{0};
}  // namespace

uint64_t defaultSpreadFrom() {
    const uint64_t given = spreadFromForTests.load();
    return given != 0 ? given : uint64_t(64) << 20;
}

void setSpreadFromForTests(uint64_t bytes) { spreadFromForTests = bytes; }

WriteBackBatch::WriteBackBatch() {
    WriteBackBatch* none = nullptr;
    taking_ = activeBatch.compare_exchange_strong(none, this);
}

WriteBackBatch::~WriteBackBatch() { finish(); }

std::vector<WriteBackBatch::Failure> WriteBackBatch::finish() {
    WriteBackBatch* self = this;
    if (taking_) activeBatch.compare_exchange_strong(self, nullptr);
    taking_ = false;
    return wait();
}

WriteBackBatch* WriteBackBatch::active() { return activeBatch.load(); }

bool WriteBackBatch::add(const wchar_t* path, std::unique_ptr<plat::MappedFileWriter>& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        files_.reserve(files_.size() + 1);
        plat::MappedFileWriter* written = file.get();
        threads_.emplace_back([this, name = std::wstring(path), written]() {
            if (written->close()) return;
            const int code = errno;
            std::lock_guard<std::mutex> failed(mutex_);
            failures_.push_back({name, code});
        });
    } catch (...) {  // no thread (or no memory): the caller waits itself
        return false;
    }
    files_.push_back(std::move(file));
    return true;
}

std::vector<WriteBackBatch::Failure> WriteBackBatch::wait() {
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<plat::MappedFileWriter>> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
        files.swap(files_);
    }
    for (std::thread& t : threads) t.join();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Failure> failures;
    failures.swap(failures_);
    return failures;
}

bool spreadsWrite(uint64_t bytes, const SpreadWrite& spread) {
    return bytes >= spread.from && plat::processorCount() > 1;
}

bool writeFileSpread(const wchar_t* path, uint64_t total, uint64_t windowBytes, const SpreadFill& fill,
                     int& closeFailure) {
    closeFailure = 0;
    std::unique_ptr<plat::MappedFileWriter> file = plat::MappedFileWriter::create(path, total);
    if (!file) return false;
    const uint64_t alignment = plat::MappedFileWriter::windowAlignment();
    windowBytes = std::max(alignment, windowBytes / alignment * alignment);
    // Each thread maps, fills and unmaps a window, then takes the next one free: a
    // slow thread holds up no other.
    std::atomic<bool> mapped{true};
    try {
        parallelFor(size_t((total + windowBytes - 1) / windowBytes), plat::processorCount(), [&](size_t w) {
            const uint64_t at = w * windowBytes, bytes = std::min(windowBytes, total - at);
            unsigned char* to = mapped.load() ? file->mapWindow(at, bytes) : nullptr;
            if (!to) {
                mapped = false;
                return;
            }
            struct Unmap {
                unsigned char* to;
                uint64_t bytes;
                std::atomic<bool>& mapped;
                ~Unmap() {
                    if (!plat::MappedFileWriter::unmapWindow(to, bytes)) mapped = false;
                }
            } unmap{to, bytes, mapped};
            fill(to, at, bytes);
        });
    } catch (...) {
        // A fill that threw (no memory) leaves no file half written behind.
        file->abandon();
        plat::removeFile(path);
        throw;
    }
    if (!mapped.load()) {
        file->abandon();
        plat::removeFile(path);
        return false;
    }
    // Its data written back once for the whole file: a failure (an input/output
    // error of the disk) is said, as a stream's close says one; by the job's batch
    // when one takes it.
    WriteBackBatch* batch = WriteBackBatch::active();
    if (batch && batch->add(path, file)) return true;
    closeFailure = file->close() ? 0 : errno;
    return true;
}

}  // namespace kxr
