#include "engine/telemetry/telemetry_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/files.h"

namespace kxr {

namespace {

// A pause of at least `least` and less than least + spread milliseconds, from a
// generator of the calling thread.
int64_t retryPauseMs(int least, int spread) {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return least + int64_t(generator() % unsigned(spread));
}

// Before `adding` bytes go to the log: when they would take it past its limit,
// the oldest whole records go, leaving the newest in three quarters of the limit
// with the new bytes. The file is replaced whole (written aside, renamed), and
// only while no other uploader or trimmer holds it.
void keepLogWithinLimit(const std::wstring& path, size_t adding) {
    const int64_t limit = telemetry().settings.logLimitBytes;
    const int64_t size = plat::fileSize(path.c_str());
    if (limit <= 0 || size < 0 || size + int64_t(adding) <= limit) return;
    LockedLogFile log(path);
    std::string bytes;
    if (!log.locked() || !log.readAll(bytes)) return;
    const size_t room = size_t(limit / 4 * 3);
    const size_t keep = room > adding ? room - adding : 0;
    size_t cut = bytes.size() > keep ? bytes.size() - keep : 0;
    if (cut > 0) {  // the kept part starts after the "$" that ends a record
        const size_t end = bytes.find('$', cut - 1);
        cut = end == std::string::npos ? bytes.size() : end + 1;
    }
    plat::replaceFileBytes(path.c_str(), std::string_view(bytes).substr(cut));
}

bool appendToFile(const std::wstring& path, const std::string& bytes) {
    keepLogWithinLimit(path, bytes.size());
    FILE* file = plat::openFile(path.c_str(), "ab");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

}  // namespace

TelemetryState& telemetry() {
    static TelemetryState* state = new TelemetryState;
    return *state;
}

void resetTelemetryState() {
    TelemetryState& t = telemetry();
    t.telemetryMutex.create();
    t.logMutex.create();
    {
        plat::MutexLock lock(t.logMutex);
        plat::MutexLock running(t.telemetryMutex);
        t.running = false;
        t.exitCount = 0;
        t.startedCount = 0;
        t.probesFinished = false;
        t.probed = TelemetryStatus{};
        t.logToFile = true;
        t.memoryLog.clear();
        t.usageCount1 = 0;
        t.usageCount2 = 0;
    }
    // The last run's stop and settings do not reach this one: its transfers run
    // again, and only the user settings it reads give the endpoint and the probes.
    t.stopping = false;
    t.settings = TelemetrySettings{};
    t.sessionValues = TelemetryIdentity{};
}

bool telemetryRunning() {
    TelemetryState& t = telemetry();
    plat::MutexLock lock(t.telemetryMutex);
    return lock.acquired() && t.running;
}

void telemetrySleep(int64_t ms) {
    bool running = telemetryRunning();
    for (int64_t slice = 0; slice < ms / 100 && running; ++slice) {
        plat::sleepMs(100);
        running = telemetryRunning();
    }
}

bool appendTelemetryText(const std::wstring& path, const std::wstring& text) {
    TelemetryState& t = telemetry();
    if (!t.logToFile) {
        t.memoryLog += text;
        return true;
    }
    return appendToFile(path, wideToUtf8(text));
}

std::wstring sessionRecord(const TelemetryIdentity& id, const std::wstring& time) {
    std::wstring record = L"1;";
    for (const std::wstring* field : {&id.sessionId, &id.serial, &time, &id.platformId, &id.installKind,
                                      &id.engineVersion, &id.platformVersion[0], &id.platformVersion[1],
                                      &id.platformVersion[2]})
        record += *field + L";";
    return record + id.platformVersion[3] + L"$";
}

std::wstring runRecord(const std::wstring& sessionId, const std::wstring& time) {
    return L"2;" + sessionId + L";" + time + L"$";
}

std::wstring useRecord(const std::wstring& sessionId, int32_t count1, int32_t count2, const std::wstring& time) {
    return L"3;" + sessionId + L";" + time + L";" + std::to_wstring(count1) + L";" + std::to_wstring(count2) + L"$";
}

namespace {

// Appends, and once more after a pause of the given range when that failed.
bool appendWithRetry(const std::wstring& path, const std::wstring& record, int least, int spread) {
    if (appendTelemetryText(path, record)) return true;
    telemetrySleep(retryPauseMs(least, spread));
    return appendTelemetryText(path, record);
}

}  // namespace

bool writeSessionRecord(const TelemetryIdentity& identity) {
    return appendWithRetry(telemetryLogPath(identity), sessionRecord(identity, telemetryTimeText()), 500, 2000);
}

bool writeRunRecord(const std::wstring& logPath, const std::wstring& sessionId, const std::wstring& time) {
    return appendWithRetry(logPath, runRecord(sessionId, time), 200, 300);
}

bool writeUseRecord(const std::wstring& logPath, const std::wstring& sessionId, int32_t count1, int32_t count2,
                    const std::wstring& time) {
    return appendWithRetry(logPath, useRecord(sessionId, count1, count2, time), 300, 200);
}

bool telemetryLogWritable(const TelemetryIdentity& identity) {
    if (identity.logFolder.empty()) return false;
    FILE* file = plat::openFile(telemetryLogPath(identity).c_str(), "a+");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool makeFolderPath(const std::wstring& path) {
    if (plat::directoryExists(path.c_str())) return true;
    const size_t cut = path.rfind(L'/');
    if (cut == std::wstring::npos) return false;  // its own parent, and no folder
    const std::wstring parent = path.substr(0, cut);
    // The parent of "/x" is the root, which exists.
    if (!parent.empty() && !plat::directoryExists(parent.c_str()) && !makeFolderPath(parent)) return false;
    return plat::makeDirectory(path.c_str());
}

int64_t secondsSinceLastUpload(const TelemetryIdentity& identity) {
    std::string bytes;
    if (!plat::readFileBytes(telemetryInfoPath(identity).c_str(), bytes) || bytes.size() < sizeof(int64_t)) return 0;
    int64_t stored = 0;
    std::memcpy(&stored, bytes.data(), sizeof stored);
    // The file is outside input: a time so far off that the difference does not fit
    // is no upload time at all.
    int64_t seconds = 0;
    if (__builtin_sub_overflow(int64_t(std::time(nullptr)), stored, &seconds)) return 0;
    return seconds;
}

bool writeUploadTime(const TelemetryIdentity& identity, int64_t secondsSince1970) {
    FILE* file = plat::openFile(telemetryInfoPath(identity).c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(&secondsSince1970, sizeof secondsSince1970, 1, file) == 1;
    return std::fclose(file) == 0 && written;
}

void pauseBeforeRetry() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    plat::sleepMs(uint32_t(generator() % 500u));
}

LockedLogFile::LockedLogFile(const std::wstring& path) : path_(plat::nativePath(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        pauseBeforeRetry();
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd_ < 0) return;
    // Another uploader (another engine sharing the folder) holds the file: skip.
    locked_ = lockFirstByte() || lockFirstByte();
}

LockedLogFile::~LockedLogFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool LockedLogFile::readAll(std::string& bytes) const {
    struct stat info {};
    if (fstat(fd_, &info) != 0 || info.st_size < 0) return false;
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    bytes.resize(done);  // a file that shrank meanwhile gives what it still holds
    return true;
}

bool LockedLogFile::remove() const { return ::unlink(path_.c_str()) == 0; }

bool LockedLogFile::lockFirstByte() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

}  // namespace kxr
