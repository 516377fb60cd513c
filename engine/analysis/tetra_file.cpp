/*
 * Reads and writes tetra files with stdio. Both public readers go through readTetraFileAs, which
 * takes the header, checks the counts against the file size, then loads points and records and
 * checks the indices; the caller's output is filled only after all of that has passed. The writer
 * runs the same index check before it opens the file, then writes header, points and records in
 * order. A file that could not be written completely is removed.
 */
#include "engine/analysis/tetra_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/log.h"

namespace kxr {

namespace {

// Closes the file on every early return. The result of fclose is dropped here, so the writer
// closes its file itself to see it.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Indices are signed 32-bit in every user of the mesh.
constexpr uint64_t kMaxTetraCount = 0x7FFFFFFFu;

// Two calls, because the path is wide text and the reason narrow; the first ends without a newline
// so that both land on one line.
void refuse(const wchar_t* path, const char* why) {
    plat::logWprintf(L"Tetra file <%ls> refused: ", path);
    plat::logPrintf("%s\n", why);
}

// "Error in indexing\n" for every corner outside 0..P-1 and every neighbour outside
// -1..T-1 of one record; the number of such indices.
int countBadIndices(const uint32_t* corners, const int32_t* neighbours, uint32_t pointCount, uint32_t tetraCount) {
    int bad = 0;
    for (int k = 0; k < 4; ++k) {
        // The sign test matters when pointCount is above 2^31 - 1, which the writer rules out only
        // after this check: corner 0x80000000 would pass the second test with a pointCount of
        // 0x90000000.
        if (int32_t(corners[k]) < 0 || corners[k] >= pointCount) {
            plat::logPrintf("Error in indexing\n");
            ++bad;
        }
    }
    // Raw records have no neighbours and pass null.
    if (!neighbours) return bad;
    for (int k = 0; k < 4; ++k) {
        // The cast must follow the test for >= 0, or the valid -1 would turn into 4294967295 and
        // be refused.
        if (neighbours[k] < -1 || (neighbours[k] >= 0 && uint32_t(neighbours[k]) >= tetraCount)) {
            plat::logPrintf("Error in indexing\n");
            ++bad;
        }
    }
    return bad;
}

template <typename T>
bool readArray(FILE* f, std::vector<T>& out, uint64_t n) {
    out.resize(n);
    // A count of 0 succeeds without a read, as an empty vector may have no buffer to hand to
    // fread.
    return n == 0 || std::fread(out.data(), sizeof(T), n, f) == n;
}

bool readTetraFileAs(const wchar_t* path, TetraFileContents& out, bool full) {
    out = TetraFileContents{};
    FilePtr f(plat::openFile(path, "rb"));
    if (!f) return false;
    TetraFileHeader h{};
    if (std::fread(&h, sizeof h, 1, f.get()) != 1 || std::memcmp(h.magic, kTetraMagic, sizeof kTetraMagic) != 0) {
        refuse(path, "not a tetra file");
        return false;
    }
    // Counts are checked against the file before anything is allocated for them.
    const uint64_t recordBytes = full ? sizeof(TetraHedron) : kRawTetraRecordBytes;
    const int64_t fileBytes = plat::fileSize(path);
    // This has to come before the product below. A tetraCount of 2^62 times 48 wraps to 0 in 64
    // bits and would make a tiny file look long enough; with both counts below 2^31 the sum cannot
    // wrap.
    if (h.pointCount > kMaxTetraCount || h.tetraCount > kMaxTetraCount) {
        refuse(path, "point or tetrahedron count beyond 2^31 - 1");
        return false;
    }
    // Five points and two full records need 40 + 5 * 28 + 2 * 48 = 276 bytes. A longer file is
    // accepted and its tail is not read.
    const uint64_t needed = sizeof h + h.pointCount * sizeof(TetraPointRecord) + h.tetraCount * recordBytes;
    if (fileBytes < 0 || uint64_t(fileBytes) < needed) {
        refuse(path, "the file is shorter than its point and tetrahedron counts");
        return false;
    }
    const uint32_t p = uint32_t(h.pointCount), t = uint32_t(h.tetraCount);

    std::vector<TetraPointRecord> pointRecords;
    if (!readArray(f.get(), pointRecords, p)) {
        refuse(path, "short read of the points");
        return false;
    }
    TetraFileContents c;
    c.pointCount = p;
    c.tetraCount = t;
    c.connectionCount = h.connectionCount;
    c.points.resize(p);
    c.values.resize(p);
    for (uint32_t i = 0; i < p; ++i) {
        c.points[i] = {pointRecords[i].x, pointRecords[i].y, pointRecords[i].z};
        c.values[i] = pointRecords[i].value;
    }
    pointRecords = {};

    int bad = 0;
    if (full) {
        std::vector<TetraHedron> records;
        if (!readArray(f.get(), records, t)) {
            refuse(path, "short read of the tetrahedra");
            return false;
        }
        // 4ull keeps the product in 64 bits; in 32 bits it would wrap from 2^30 tetrahedra on.
        c.corners.resize(4ull * t);
        c.neighbours.resize(4ull * t);
        c.valences.resize(4ull * t);
        for (uint32_t i = 0; i < t; ++i) {
            const TetraHedron& r = records[i];
            bad += countBadIndices(r.corners, r.neighbours, p, t);
            std::memcpy(&c.corners[4ull * i], r.corners, sizeof r.corners);
            std::memcpy(&c.neighbours[4ull * i], r.neighbours, sizeof r.neighbours);
            std::memcpy(&c.valences[4ull * i], r.valences, sizeof r.valences);
        }
    } else {
        // A raw record is just four 32-bit corners, so the file's bytes already have the layout of
        // c.corners.
        if (!readArray(f.get(), c.corners, 4ull * t)) {
            refuse(path, "short read of the tetrahedra");
            return false;
        }
        for (uint32_t i = 0; i < t; ++i) bad += countBadIndices(&c.corners[4ull * i], nullptr, p, t);
    }
    // Tested after the loops, so every bad index has had its own log line by now.
    if (bad > 0) {
        refuse(path, "indices out of range");
        return false;
    }
    if (full)
        plat::logPrintf("nPoints: %lld nTetra: %lld nConnections: %lld\n", (long long)p, (long long)t,
                        (long long)c.connectionCount);
    else
        plat::logPrintf("nPoints: %lld nTetra: %lld\n", (long long)p, (long long)t);
    out = std::move(c);
    return true;
}

}  // namespace

bool readTetraFile(const wchar_t* path, TetraFileContents& out) { return readTetraFileAs(path, out, true); }

bool readRawTetraFile(const wchar_t* path, TetraFileContents& out) { return readTetraFileAs(path, out, false); }

bool writeTetraFile(const wchar_t* path, const Point3Dd* points, const uint32_t* values, uint32_t pointCount,
                    const TetraHedron* records, uint32_t tetraCount, uint64_t connectionCount) {
    // Checking before the open matters: opening with "wb" would already have emptied an existing
    // file at this path.
    int bad = 0;
    for (uint32_t i = 0; i < tetraCount; ++i)
        bad += countBadIndices(records[i].corners, records[i].neighbours, pointCount, tetraCount);
    if (bad > 0 || pointCount > kMaxTetraCount || tetraCount > kMaxTetraCount) {
        plat::logWprintf(L"Tetra file <%ls> not written: indices out of range\n", path);
        return false;
    }
    FilePtr f(plat::openFile(path, "wb"));
    if (!f) {
        plat::logWprintf(L"Unable to create tetra file <%ls>\n", path);
        return false;
    }
    TetraFileHeader h{};
    std::memcpy(h.magic, kTetraMagic, sizeof kTetraMagic);
    h.version = kTetraVersion;
    h.headerSize = sizeof h;
    h.pointCount = pointCount;
    h.tetraCount = tetraCount;
    h.connectionCount = connectionCount;
    bool ok = std::fwrite(&h, sizeof h, 1, f.get()) == 1;
    // Points go out in chunks, so a large mesh needs no second copy of its points.
    constexpr uint32_t kChunk = 4096;
    // A mesh with fewer than 4096 points gets a buffer of just its own size.
    std::vector<TetraPointRecord> chunk(std::min(kChunk, pointCount));
    for (uint32_t first = 0; ok && first < pointCount; first += kChunk) {
        // 5000 points go out as 4096 and then 904.
        const uint32_t n = std::min(kChunk, pointCount - first);
        for (uint32_t i = 0; i < n; ++i) {
            const Point3Dd& q = points[first + i];
            chunk[i] = {q.x, q.y, q.z, values[first + i]};
        }
        ok = std::fwrite(chunk.data(), sizeof(TetraPointRecord), n, f.get()) == n;
    }
    if (ok && tetraCount > 0) ok = std::fwrite(records, sizeof(TetraHedron), tetraCount, f.get()) == tetraCount;
    // fclose writes out what is still buffered, so a full disk may show up only here. It stands
    // left of && so that it runs even after a failed write, and release() keeps the FilePtr from
    // closing the file a second time.
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        plat::logWprintf(L"Unable to write tetra file <%ls>\n", path);
        plat::removeFile(path);
    }
    return ok;
}

}  // namespace kxr
