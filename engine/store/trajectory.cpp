/*
 * Stores trajectories as files, loads them back, and uses them to find a position for a time and
 * to turn surface normals toward the path they were scanned from. The lower part is the public
 * interface, which works on the current project's loaded trajectories and on a small settings
 * block. That block, holding the override folder and the scanner table, is shared by all callers
 * and is read and written under its own mutex. Positions read from a text file are handed to the
 * caller and, when a project is open, also written as a trajectory file.
 */
#include "engine/store/trajectory.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>

#include "engine/store/encodings.h"
#include "engine/base/engine_state.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// Counts the terminator, so a folder holds at most 1023 characters.
constexpr int kFolderChars = 1024;
constexpr int kMaxScanners = 10;

// The mutex guards the other fields. overrideSet alone decides whether the folder text counts, and
// the first scannerCount entries of the two scanner arrays belong together by index.
struct TrajectorySettings {
    std::mutex mutex;
    wchar_t overrideFolder[kFolderChars] = L"";
    bool overrideSet = false;
    int scannerCount = 0;
    int scannerIds[kMaxScanners] = {};
    double scannerFrequencies[kMaxScanners] = {};
};

// The local static is built on the first call, and the language makes that safe when several
// threads arrive at once.
TrajectorySettings& settings() {
    static TrajectorySettings s;
    return s;
}

// unique_ptr skips the deleter for a null pointer, so fclose is not reached after a failed open.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Creates "<folder>/<n>.trj" for the first n from ticks on whose file does not
// exist yet, so that two trajectories stored in the same millisecond both stay.
FilePtr createTrajectoryFile(const std::wstring& folder, uint64_t ticks, uint64_t* number, std::wstring* path) {
    // If 5000.trj and 5001.trj exist and ticks is 5000, the file becomes 5002.trj. After 1000
    // taken numbers the search gives up.
    for (uint64_t n = ticks; n < ticks + 1000; ++n) {
        wchar_t name[kFolderChars];
        // swprintf returns a negative value when the name does not fit, so an overlong folder
        // fails here instead of opening a cut path.
        if (std::swprintf(name, kFolderChars, L"%ls/%lld.trj", folder.c_str(), static_cast<long long>(n)) < 0)
            return nullptr;
        // Cleared first, since an EEXIST left from an earlier call would make another failure look
        // like a taken name.
        errno = 0;
        // The x mode makes opening fail on an existing file, so testing for the name and claiming
        // it are one step.
        FilePtr file(plat::openFile(name, "wbx"));
        if (file) {
            *number = n;
            *path = name;
            return file;
        }
        // Other errors, such as a missing folder, would recur for the next numbers too.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

}  // namespace

bool writeTrajectoryFileTo(const std::wstring& folder, const Point3Dd* positions, const Point3Dd* secondVectors,
                           const double* times, int count) {
    // Without a position there is no last one for the closing record to repeat.
    if (count < 1 || positions == nullptr) return false;
    const uint64_t ticks = plat::tickCountMs();
    uint64_t number = 0;
    std::wstring path;
    // The file has to be created before the header is filled, because the header carries the
    // number that was found free.
    FilePtr file = createTrajectoryFile(folder, ticks, &number, &path);
    if (!file) return false;

    TrajectoryFileHeader header{};
    header.headerSize = kTrajectoryHeaderSize;
    // Three positions give a record count of 4 with the closing record, and a file of 1376 + 4 x
    // 64 = 1632 bytes.
    header.recordCount = uint32_t(count) + 1;
    header.recordSize = kTrajectoryRecordSize;
    header.fileId = uint32_t(number);
    header.firstTime = times ? times[0] : double(ticks - 10000);
    header.lastTime = times ? times[count - 1] : double(ticks);

    // Records start zeroed, so the second vector stays zero when none is given, and so does the
    // closing record's time.
    std::vector<KxrTrajPos> records(size_t(count) + 1, KxrTrajPos{});
    auto place = [&](KxrTrajPos& r, int i) {
        r.x = positions[i].x;
        r.y = positions[i].y;
        r.z = positions[i].z;
        if (secondVectors) {
            r.secondX = secondVectors[i].x;
            r.secondZ = secondVectors[i].z;
            r.secondY = secondVectors[i].y;
        }
    };
    for (int i = 0; i < count; ++i) {
        records[i].time = times ? times[i] : double(ticks);
        place(records[i], i);
    }
    place(records[count], count - 1);  // the closing record, time 0

    bool ok = std::fwrite(&header, sizeof header, 1, file.get()) == 1;
    ok = ok && std::fwrite(records.data(), sizeof(KxrTrajPos), records.size(), file.get()) == records.size();
    // release() keeps the deleter from closing the file a second time. The close stands before ok
    // in the expression so that it also runs after a failed write, and its result counts because
    // buffered data may reach the disk only now.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        plat::logWprintf(L"Unable to write trajectory file <%ls>\n", path.c_str());
        plat::removeFile(path.c_str());
    }
    return ok;
}

bool writeTrajectoryFile(const Point3Dd* positions, const Point3Dd* secondVectors, const double* times, int count) {
    const ProjectRecord* project = engine().project;
    if (!project) return false;
    return writeTrajectoryFileTo(project->trajectoryFolder, positions, secondVectors, times, count);
}

// The record is assigned after the last check, so a refused file leaves its earlier contents in
// place.
bool readTrajectoryFile(TrajectoryRecord& record, const wchar_t* path) {
    auto refuse = [path](const char* why) {
        plat::logWprintf(L"Invalid trajectory file <%ls>: ", path);
        plat::logPrintf("%s\n", why);
        return false;
    };
    FilePtr file(plat::openFile(path, "rb"));
    if (!file) return false;
    TrajectoryFileHeader header{};
    if (std::fread(&header, 1, sizeof header, file.get()) != sizeof header) return refuse("short header");
    // Widened to 64 bits so that the product of two 32-bit header values cannot overflow in the
    // size check.
    const uint64_t count = header.recordCount, size = header.recordSize;
    const int64_t fileBytes = plat::fileSize(path);
    // A record size of 0 would pass the size check below with whatever count, since the product is
    // 0, and the count would then be allocated.
    if (size == 0 && count != 0) return refuse("record size 0");
    // Every announced record must be in the file before anything is allocated.
    if (fileBytes < int64_t(sizeof header) || count * size > uint64_t(fileBytes) - sizeof header)
        return refuse("record count beyond the file");

    std::vector<KxrTrajPos> positions(count, KxrTrajPos{});
    // Records of the native size are read straight into the vector; other sizes go through a
    // buffer one at a time.
    if (size == sizeof(KxrTrajPos)) {
        if (std::fread(positions.data(), sizeof(KxrTrajPos), count, file.get()) != count)
            return refuse("short records");
    } else if (count != 0) {
        // Only a file with records has its record size bounded by the file.
        std::vector<unsigned char> raw(size);
        // A 32-byte record fills the first 32 bytes of the position and leaves the rest zero. Of
        // an 80-byte record the first 64 are kept; the other 16 are still read, so the next record
        // starts in the right place.
        const size_t kept = size < sizeof(KxrTrajPos) ? size_t(size) : sizeof(KxrTrajPos);
        for (KxrTrajPos& p : positions) {
            if (std::fread(raw.data(), 1, raw.size(), file.get()) != raw.size()) return refuse("short records");
            std::memcpy(&p, raw.data(), kept);
        }
    }
    record.header = header;
    record.positions = std::move(positions);
    record.path = path;
    return true;
}

// Predicts an index from the header's time range, then scans from there to a pair of neighbours
// that encloses the time. With eleven positions at times 0 to 10, time 4.5 gives the guess 4.5 /
// 11 x 11 = 4.5, so the scan starts at 4 and ends at 5, whose pair spans 4 to 5.
uint32_t trajectoryIndexAtTime(const TrajectoryRecord& record, double time) {
    const std::vector<KxrTrajPos>& p = record.positions;
    const int64_t n = int64_t(p.size());
    if (n == 0 || std::isnan(time) || time == p[0].time) return 0;
    const double f = record.firstTime(), l = record.lastTime();
    // The added 1.0 keeps the divisor from being zero when first and last time are equal.
    const double guess = (time - f) / (l - f + 1.0) * double(n);
    // A time outside the header's range (or a damaged range) starts at an end.
    int64_t i = std::isfinite(guess) ? int64_t(std::clamp(guess, 0.0, double(n - 1))) : 0;
    // Reads the entry before k, so k must be at least 1.
    auto encloses = [&](int64_t k) { return p[k - 1].time <= time && time <= p[k].time; };
    if (time >= p[i].time) {
        for (int64_t k = std::max<int64_t>(i, 1); k < n; ++k)
            if (encloses(k)) return uint32_t(k);
        // No later pair encloses the time. In a file with a closing record this index is that
        // record, which repeats the last position.
        return uint32_t(n - 1);
    }
    for (int64_t k = i; k >= 2; --k)
        if (encloses(k)) return uint32_t(k);
    return 0;
}

// Decodes each usable normal, compares it with the direction from its point to the trajectory
// position at the point's time, and writes it back inverted if it points away. Points, normals and
// time stamps are matched by index, so the order in which collectCellPoints delivers the points
// must be that of the channels.
uint64_t correctNormalsToTrajectories(OctGrid& block, PointChannel& normals, const PointChannel& timestamps,
                                      const std::vector<const TrajectoryRecord*>& trajectories) {
    plat::logPrintf("Correcting surface normals\n");
    const uint64_t points = block.pointCount;
    uint64_t inverted = 0;
    const bool surface = normals.id == kChannelSurface;
    const uint64_t width = normals.width;
    // Only points that both channels hold, and values wide enough to decode.
    const uint64_t usable = std::min({points, normals.count, timestamps.count});
    // The widths cover the highest byte touched below, v[3] for the surface form and v[10] for the
    // other.
    const bool decodable = surface ? width >= 4 : width >= 11;
    if (usable > 0 && decodable && timestamps.width >= sizeof(double) && !trajectories.empty()) {
        // Sized for all points, not just the usable ones, because the whole tree is collected into
        // it.
        std::vector<Point3Di> grid(points);
        block.collectCellPoints(grid.data(), 0, block.wholeTreeHandle());
        for (uint64_t i = 0; i < usable; ++i) {
            uint8_t* v = normals.value(i);
            if (isEmptyChannelValue(normals.id, v)) continue;
            double t;
            // Copied bytewise, as a value inside the channel need not be aligned for a double.
            std::memcpy(&t, timestamps.value(i), sizeof t);
            const TrajectoryRecord* along = nullptr;
            // The first trajectory in list order whose range holds the time wins, both ends
            // included. Points outside every range keep their normal.
            for (const TrajectoryRecord* r : trajectories)
                if (r->firstTime() <= t && t <= r->lastTime() && !r->positions.empty()) {
                    along = r;
                    break;
                }
            if (!along) continue;
            const KxrTrajPos& at = along->positions[trajectoryIndexAtTime(*along, t)];
            const Point3Dd w = block.toWorld(grid[i]);
            // Subtracted in double and narrowed afterwards: near 500000 a float moves in steps of
            // about 0.03, which would blur the direction.
            const float d[3] = {float(at.x - w.x), float(at.y - w.y), float(at.z - w.z)};
            const float dLength = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            Matrix3f frame{};
            float* n = frame.m;  // row 0: the normal
            if (surface) {
                normalFromAngleBytes(n, int8_t(v[0]), int8_t(v[1]));
            } else {
                RotationCode code;
                std::memcpy(&code, v, sizeof code);
                rotationFromNormalAngles(frame, code);
            }
            // The sign alone matters. A normal of (0, 0, 1) with the trajectory 5 units below
            // gives -1 and is inverted; one at a right angle or less to the direction is kept.
            if ((d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / dLength >= 0) continue;
            ++inverted;
            // Negates a row and brings it back to unit length, which takes out small errors from
            // decoding.
            auto flipUnit = [](float* row) {
                const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
                for (int k = 0; k < 3; ++k) row[k] = -row[k] / length;
            };
            flipUnit(n);
            if (surface) {
                int8_t azimuth, elevation;
                angleBytesFromNormal(azimuth, elevation, n);
                v[0] = uint8_t(azimuth);
                v[1] = uint8_t(elevation);
                std::swap(v[2], v[3]);
            } else {
                // The first two rows are negated together, which is a half turn about the third,
                // so the frame remains a rotation. For normal (0, 0, 1) and second row (1, 0, 0),
                // the cross product is (0, 1, 0) both before and after.
                float* s = frame.m + 3;
                float* u = frame.m + 6;
                flipUnit(s);
                u[0] = n[1] * s[2] - n[2] * s[1];
                u[1] = n[2] * s[0] - n[0] * s[2];
                u[2] = n[0] * s[1] - n[1] * s[0];
                const float uLength = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
                for (int k = 0; k < 3; ++k) u[k] /= uLength;
                RotationCode code;
                encodeGaussianFromCovariance(code, frame);
                std::memcpy(v, &code, sizeof code);
                std::swap(v[9], v[10]);
            }
        }
    }
    plat::logPrintf("Inverted %d of %lld\n", int(inverted), static_cast<long long>(points));
    return inverted;
}

// Passes on pointers to the project's records without taking ownership. Without a project the list
// is empty and the result is 0.
uint64_t correctNormalsToTrajectory(OctGrid& block, PointChannel& normals, const PointChannel& timestamps) {
    std::vector<const TrajectoryRecord*> trajectories;
    if (const ProjectRecord* project = engine().project)
        for (const auto& t : project->trajectories) trajectories.push_back(t.get());
    return correctNormalsToTrajectories(block, normals, timestamps, trajectories);
}

// Copies the text while the lock is held. When no override is set, folder keeps what the caller
// had in it.
bool trajectoryOverrideFolder(std::wstring& folder) {
    TrajectorySettings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.overrideSet) folder = s.overrideFolder;
    return s.overrideSet;
}

// Must not take the settings mutex itself: both functions called here lock it, and a std::mutex
// cannot be locked twice by one thread.
void setTrajectoryOverrideFolder(const wchar_t* folder) {
    if (folder && *folder) {
        kxrSetTrajectoryOverideFolder(folder);
    } else {
        kxrClearTrajectoryOverideFolder();
    }
}

}  // namespace kxr

using kxr::engine;
using kxr::ProjectRecord;
using kxr::settings;

namespace {

// The common range check for callers with signed and unsigned indices. In 64 bits an int of -1
// stays negative and a uint32_t of 4294967295 stays large, so neither turns into a valid index.
const kxr::TrajectoryRecord* trajectoryAt(int64_t index) {
    const ProjectRecord* project = engine().project;
    if (!project || index < 0 || uint64_t(index) >= project->trajectories.size()) return nullptr;
    return project->trajectories[size_t(index)].get();
}

}  // namespace

// Hands out the project's own storage, not a copy: it must not go to kxrFreeTrajectory and is good
// only while the record's positions stay unchanged. The outputs become null and 0 for an index out
// of range; either pointer may be null.
int kxrGetTrajectory(KxrTrajPos** positions, uint32_t* count, uint32_t index) {
    const kxr::TrajectoryRecord* t = trajectoryAt(index);
    KxrTrajPos* array = t ? const_cast<KxrTrajPos*>(t->positions.data()) : nullptr;
    const uint32_t n = t ? uint32_t(t->positions.size()) : 0;
    if (positions) *positions = array;
    if (count) *count = n;
    return t ? 1 : 0;
}

int kxrGetTrajectoryCnt() {
    const ProjectRecord* project = engine().project;
    return project ? int(project->trajectories.size()) : 0;
}

void kxrGetTrajectoryGlobalDuration(double* first, double* last) {
    const ProjectRecord* project = engine().project;
    if (first) *first = project ? project->firstTime : 0.0;
    if (last) *last = project ? project->lastTime : 0.0;
}

// The 0.0 returned for a bad index is also the time of a closing record, so it does not tell the
// two apart.
double kxrGetTrajectoryTimeStamp(int trajectory, int position) {
    const kxr::TrajectoryRecord* t = trajectoryAt(trajectory);
    if (!t || position < 0 || size_t(position) >= t->positions.size()) return 0.0;
    return t->positions[size_t(position)].time;
}

// Null is ignored, while an empty string sets an empty override; setTrajectoryOverrideFolder
// clears it in both cases.
void kxrSetTrajectoryOverideFolder(const wchar_t* folder) {
    if (!folder) return;
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::wcsncpy(s.overrideFolder, folder, kxr::kFolderChars - 1);
    // wcsncpy writes no terminator when the source fills the whole length it is given.
    s.overrideFolder[kxr::kFolderChars - 1] = L'\0';
    s.overrideSet = true;
}

// The buffer must hold the stored text, up to 1023 characters and a terminator. Passing null just
// asks whether an override is set.
bool kxrGetTrajectoryOverideFolder(wchar_t* out) {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.overrideSet) return false;
    if (out) std::wcscpy(out, s.overrideFolder);
    return true;
}

void kxrClearTrajectoryOverideFolder() {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The text stays in the buffer but is not read until a new folder is set.
    s.overrideSet = false;
}

// On success the caller owns the returned array and frees it with kxrFreeTrajectory. The return
// value reports reading and allocation; the trajectory file written for an open project does not
// affect it.
bool kxrCreateTrajectory(KxrTrajPos** positions, uint32_t* count, const char* path) {
    if (!path) return false;
    plat::TextReader reader;
    if (!reader.open(plat::wideFromAnsi(path).c_str())) return false;
    kxr::ApiLockGuard lock;
    // Each read of up to 1023 characters is one position; a longer line gives more.
    std::vector<KxrTrajPos> read;
    wchar_t line[1024];
    while (reader.getLine(line, 1024)) {
        KxrTrajPos p{};
        // Numbers missing from the line stay 0, so "1 2 3" gives time 0 and a blank line still
        // adds a position at the origin.
        std::swscanf(line, L"%lf %lf %lf %lf", &p.x, &p.y, &p.z, &p.time);
        read.push_back(p);
    }
    reader.close();
    // At least one element is allocated, so an empty file also yields an array that is not null,
    // with a count of 0.
    KxrTrajPos* array = new (std::nothrow) KxrTrajPos[read.size() ? read.size() : 1]();
    if (!array) return false;
    std::copy(read.begin(), read.end(), array);
    if (positions) *positions = array;
    else delete[] array;
    if (count) *count = uint32_t(read.size());
    if (engine().project && !read.empty()) {
        std::vector<Point3Dd> points(read.size());
        std::vector<double> times(read.size());
        for (size_t i = 0; i < read.size(); ++i) {
            points[i] = {read[i].x, read[i].y, read[i].z};
            times[i] = read[i].time;
        }
        // Three lines give the caller three positions, while the file gets a fourth, closing
        // record.
        kxr::writeTrajectoryFile(points.data(), nullptr, times.data(), int(read.size()));
    }
    return true;
}

// Takes arrays from kxrCreateTrajectory, which come from new[]; null is allowed.
void kxrFreeTrajectory(KxrTrajPos* positions) { delete[] positions; }

// Lays the trajectories end to end without the gaps between them and finds the time at a fraction
// of the total. For ranges 100 to 110 and 200 to 230 the total is 40; fraction 0.5 means 20, which
// is 10 into the second, so the result is 210.
double kxrGetProjectWideTimeStamp(double fraction) {
    const ProjectRecord* project = engine().project;
    if (!project) return 0.0;
    double sum = 0.0;
    for (const auto& t : project->trajectories) sum += t->lastTime() - t->firstTime();
    const double s = fraction * sum;
    double start = 0.0;
    for (const auto& t : project->trajectories) {
        const double duration = t->lastTime() - t->firstTime();
        // The clamp turns a negative fraction into the first trajectory's start time.
        if (start + duration >= s) return t->firstTime() + std::clamp(s - start, 0.0, duration);
        start += duration;
    }
    // Reached without trajectories, or when a fraction above 1 points past their total duration.
    return 0.0;
}

double kxrGetProjectWideTimeStamp(ProjectionImageData* view) {
    if (!view || !engine().project) return 0.0;
    return kxr::trajectoryTimeAtView(*view);
}

void kxrClearScanners() {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Resetting the count is enough, as entries beyond it are not read and get overwritten by
    // later additions.
    s.scannerCount = 0;
}

// A known id gets its new frequency even when the table is full. A new id is appended and returns
// 1, but with ten ids stored it is refused with 0.
int kxrSetScanner(int id, double frequency) {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int i = 0; i < s.scannerCount; ++i)
        if (s.scannerIds[i] == id) {
            s.scannerFrequencies[i] = frequency;
            return 1;
        }
    if (s.scannerCount >= kxr::kMaxScanners) return 0;
    s.scannerIds[s.scannerCount] = id;
    s.scannerFrequencies[s.scannerCount] = frequency;
    ++s.scannerCount;
    return 1;
}

// Each array given needs room for up to ten entries, filled in the order the ids were first set.
// With both null the call just returns the count.
int kxrGetScanners(int* ids, double* frequencies) {
    auto& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int i = 0; i < s.scannerCount; ++i) {
        if (ids) ids[i] = s.scannerIds[i];
        if (frequencies) frequencies[i] = s.scannerFrequencies[i];
    }
    return s.scannerCount;
}
