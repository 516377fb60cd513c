/*
 * Turns one fuzz input into files on disk and walks a point reader over them. The path helpers
 * resolve names in one temporary folder that lasts as long as the process. A broken expectation
 * goes through checkFailed, which prints the condition and aborts.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/store/point_source_channels_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "platform/testing/test_support.h"

namespace kxr::fuzz {

// Returns at least one part, even for empty input or a maxParts of 0, so parts[0] is valid. With
// maxParts 2, "a#KXR-PART#b#KXR-PART#c" gives "a" and "b#KXR-PART#c". The parts are views into
// input and must not outlive its bytes.
std::vector<std::string_view> splitParts(std::string_view input, size_t maxParts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        const size_t at = input.find(kPartSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + kPartSeparator.size());
    }
    parts.push_back(input);
    return parts;
}

std::string joinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += kPartSeparator;
        out += parts[i];
    }
    return out;
}

namespace {

// The engine's parallel steps (histograms, list workers) run on one thread: a fresh
// set of threads for every input costs more than the input itself, and a finding
// replays the same way.
const bool gOneThread = (plat::setProcessorCountOverride(1), true);

// Built on first use and destroyed at normal process exit.
plat::test::TempDir& tempDir() {
    static plat::test::TempDir dir;
    return dir;
}
}  // namespace

const std::string& folder() { return tempDir().path(); }

std::wstring writeFile(const std::string& name, std::string_view bytes) {
    plat::test::writeBytes(tempDir().file(name), std::string(bytes));
    return tempDir().wideFile(name);
}

// The result of remove is ignored, so a missing file is no error.
void removeFile(const std::string& name) { std::remove(tempDir().file(name).c_str()); }

std::wstring widePath(const std::string& name) { return tempDir().wideFile(name); }

void checkFailed(const char* condition, const char* file, int line) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    abort();
}

bool exerciseReader(LaserPointFileReader& reader, const std::wstring& path, uint32_t partCount, uint64_t fileBytes,
                    uint64_t minRecordBytes) {
    bool opened;
    {
        plat::LogCapture log;
        opened = reader.open(path.c_str(), partCount);
        // A refusal says why.
        KXR_FUZZ_CHECK(opened || !reader.error().empty() || !log.text().empty());
    }
    if (!opened) return false;
    // The division rounds down: 65 bytes at 20 per record allow 3 points. minRecordBytes must not
    // be 0.
    KXR_FUZZ_CHECK(reader.pointCount <= fileBytes / minRecordBytes);
    for (uint32_t p = 0; p < reader.parts.size(); ++p) {
        const uint64_t expected = reader.parts[p].count;
        const uint64_t read = reader.readPart(p, 0);
        KXR_FUZZ_CHECK(read <= expected);
        const std::vector<Point3Di> points = reader.partCoordinates(p);
        // An empty result despite points read passes only if the reader reports an error.
        KXR_FUZZ_CHECK(points.size() == read || (points.empty() && !reader.error().empty()));
    }
    for (const uint32_t channel : testutil::kSourceChannels) {
        for (uint32_t p = 0; p < reader.parts.size(); ++p) {
            const uint64_t read = reader.readPart(p, channel);
            PointChannelPtr values = reader.partChannel(p, channel);
            // A null channel is accepted. After a short read the full declared count is still
            // required: 7 read of 10 means 10 values.
            if (values) KXR_FUZZ_CHECK(values->count == std::max(read, reader.parts[p].count));
        }
    }
    return true;
}

}  // namespace kxr::fuzz
