#include "engine/store/source_record.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kxr {

namespace {

constexpr size_t kDigestBytes = 4096;  // read at each end of a file

// FNV-1a over the file's first and last kDigestBytes (the whole of a smaller file):
// a file rewritten with the same size and time stamp still shows other bytes
// there, in its header and its first and last points.
bool digestOf(const std::wstring& path, int64_t size, uint64_t& digest) {
    FILE* file = plat::openFile(path.c_str(), "rb");
    if (!file) return false;
    std::vector<unsigned char> bytes(2 * kDigestBytes);
    const uint64_t total = uint64_t(size);
    const size_t head = size_t(std::min<uint64_t>(total, kDigestBytes));
    const uint64_t tailStart = std::max<uint64_t>(head, total > kDigestBytes ? total - kDigestBytes : 0);
    const size_t tail = size_t(total - tailStart);
    const bool read = plat::readAt(file, bytes.data(), head, 0) == head &&
                      plat::readAt(file, bytes.data() + head, tail, tailStart) == tail;
    std::fclose(file);
    if (!read) return false;
    digest = 14695981039346656037ull;
    for (size_t i = 0; i < head + tail; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
    return true;
}

std::string nameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return plat::utf8FromWide(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// A block's line as its file is now; "" when the file cannot be read.
std::string lineOf(const std::wstring& path) {
    plat::FileStamp stamp;
    uint64_t digest = 0;
    if (!plat::fileStampOf(path.c_str(), &stamp) || !digestOf(path, stamp.size, digest)) return "";
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRId64 " %016" PRIx64 " ", stamp.size, stamp.modifiedNs,
                  digest);
    return numbers + nameOf(path);
}

}  // namespace

std::wstring sourceRecordPath(const ProjectRecord& project) { return project.projectOctreePath(L".src"); }

bool sourcesChanged(const ProjectRecord& project) {
    if (project.storageKind == kStoragePelvado) return false;
    std::string text;
    std::vector<std::string> recorded;
    if (plat::readFileBytes(sourceRecordPath(project).c_str(), text)) {
        std::istringstream lines(text);
        std::string line;
        if (std::getline(lines, line) && line == std::to_string(project.blockCount))
            while (std::getline(lines, line)) recorded.push_back(line);
    }
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        const std::string now = lineOf(project.blockPaths[b]);
        if (now.empty()) continue;
        if (recorded.size() != project.blockCount || recorded[b] != now) return true;
    }
    return false;
}

bool writeSourceRecord(const ProjectRecord& project, std::wstring* reason) {
    std::string text = std::to_string(project.blockCount) + "\n";
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        const std::string line = lineOf(project.blockPaths[b]);
        text += (line.empty() ? "-1 0 0000000000000000 " + nameOf(project.blockPaths[b]) : line) + "\n";
    }
    errno = 0;
    if (plat::replaceFileBytes(sourceRecordPath(project).c_str(), text)) return true;
    if (reason) *reason = plat::wideFromUtf8(plat::writeFailureReason(errno ? errno : EIO));
    return false;
}

}  // namespace kxr
