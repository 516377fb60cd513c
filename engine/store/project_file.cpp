/*
 * Parses a project file into a ProjectRecord and derives from it the paths of its point, octree
 * and shadow files. Reading runs in a fixed order: header line, header keys up to a short line,
 * folders, blocks, recorded stems, then trajectories, because each step uses what the earlier ones
 * set. The path methods build on the project path and block stems found there. The free functions
 * at the end answer for the engine's current project and fall back to an empty or zero result
 * without one.
 */
#include "engine/store/project_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>

#include "engine/base/engine_state.h"
#include "engine/store/channel_file.h"
#include "engine/store/point_file_kind.h"
#include "engine/store/store_files.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {
namespace {

constexpr int kLineBuffer = 1024;  // a longer line is read as several lines

// Searching backwards from position 0 can match only at the start, so the rest of the line is not
// scanned.
bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

void toSlashes(std::wstring& path) { std::replace(path.begin(), path.end(), L'\\', L'/'); }

// Folders are kept without a closing slash because they are later joined with one. Only "/" is
// looked for, so toSlashes has to run first.
void stripTrailingSlash(std::wstring& path) {
    if (!path.empty() && path.back() == L'/') path.pop_back();
}

void stripLineFeed(std::wstring& text) {
    if (!text.empty() && text.back() == L'\n') text.pop_back();
}

// The value after a key: leading blanks, tabs and line ends skipped, the line feed
// and then trailing blanks removed.
std::wstring headerValue(const std::wstring& line, size_t keyLength) {
    // For "Directory= data " and a line feed, keyLength is 10: the blank is skipped, the line feed
    // goes, then the trailing blank, leaving "data". A key with nothing after it gives an empty
    // value.
    size_t start = keyLength;
    while (start < line.size() && wcschr(L" \t\r\n", line[start])) ++start;
    std::wstring value = line.substr(start);
    stripLineFeed(value);
    while (!value.empty() && value.back() == L' ') value.pop_back();
    return value;
}

// Reads the whole file as lines of at most 1023 characters, each with its line
// feed when it had one. False when the file cannot be opened or is UTF-16 big-endian.
bool readProjectLines(const wchar_t* path, std::vector<std::wstring>& lines) {
    // The first two bytes are read through a handle of their own, so the text reader below still
    // starts at the beginning. A file shorter than two bytes passes this check.
    FILE* probe = plat::openFile(path, "rb");
    if (!probe) return false;
    unsigned char mark[2] = {};
    const size_t got = fread(mark, 1, 2, probe);
    fclose(probe);
    if (got == 2 && mark[0] == 0xFE && mark[1] == 0xFF) return false;
    plat::TextReader reader;
    if (!reader.open(path)) return false;
    wchar_t buffer[kLineBuffer];
    while (reader.getLine(buffer, kLineBuffer)) lines.emplace_back(buffer);
    return true;
}

// Maps a storage line, matched by its beginning, to a storage kind. clearsSortedFbi marks the
// kinds for which read() turns sortedFbi off; the others leave it as it was.
struct StorageLine {
    const wchar_t* prefix;
    int32_t kind;
    bool clearsSortedFbi;
};

// No prefix here begins another one, so a line matches at most one entry. Keep it so: read() does
// not stop at the first match.
constexpr StorageLine kStorageLines[] = {
    {L"Storage=LAS1.2", kStorageLas12, true},       {L"Storage=FastBinary", kStorageFastBinary, false},
    {L"Storage=LAS1.4", kStorageLas14, true},       {L"Storage=Pelvado", kStoragePelvado, true},
    {L"Storage=PlyBinary", kStoragePlyBinary, false},
};

// The part of a path up to and including its last "/" or "\" (empty without one).
std::wstring folderWithSeparator(const std::wstring& path) {
    // The separator is kept so that a file name can be appended directly. Without a folder the
    // result is empty and the joined path stays relative to the working folder.
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// A block's stem: the one the store's record gives it, else its point file's name
// less its extension (empty for a block the project does not have).
std::wstring blockStemOf(const ProjectRecord& project, uint32_t block) {
    if (block < project.blockStems.size() && !project.blockStems[block].empty()) return project.blockStems[block];
    return block < project.blockPaths.size() ? bareBlockStem(project.blockPaths[block]) : std::wstring();
}

bool endsWithTrj(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    // The cast matters: tolower is undefined for negative char values, which names with non-ASCII
    // bytes can hold.
    for (char& c : tail) c = char(tolower(static_cast<unsigned char>(c)));
    return tail == ".trj";
}

// The 5 characters of a shadow block's sub-block number ("_0003") end its name's
// stem: the source's path is the path without them, where the project file names
// no block of that stem.
std::wstring shadowBlockSource(const std::wstring& block) {
    // For "D:/p/a_0003.fbi" the name starts at 5 and the extension at 11, so 5 characters are
    // erased from 6 on, giving "D:/p/a.fbi". A stem shorter than 5 characters is returned
    // unchanged, which keeps the erase out of the folder part.
    const size_t slash = block.find_last_of(L"/\\");
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t stemEnd = nameExtensionStart(block);
    if (stemEnd < nameStart + 5) return block;
    std::wstring source = block;
    source.erase(stemEnd - 5, 5);
    return source;
}

}  // namespace

// Returns the index of the extension's dot, or the path's length when the name has none, so a cut
// there always leaves the stem. In "a.b/c" the dot at 1 lies before the slash at 3 and belongs to
// the folder: the result is 5.
size_t nameExtensionStart(std::wstring_view path) {
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    return dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash) ? path.size() : dot;
}

bool isProjectHeaderLine(std::wstring_view line) {
    return line.rfind(L"[Pelvado project]", 0) == 0 || line.rfind(L"[Lumivex project]", 0) == 0;
}

// Both LAS versions share one point file kind. A storage kind without a case gives
// kPointFileUnknown.
int32_t storagePointFileKind(int32_t storageKind) {
    switch (storageKind) {
        case kStorageLas12:
        case kStorageLas14: return kPointFileLas;
        case kStorageFastBinary: return kPointFileFastBinary;
        case kStoragePlyBinary: return kPointFilePly;
        default: return kPointFileUnknown;
    }
}

const wchar_t* projectErrorMessage(int32_t error) {
    switch (error) {
        case kProjectNoStorage: return L"Unsupported project storage format - LAS or FBI are supported";
        case kProjectNotProject: return L"Not a Pelvado project file";
        case kProjectNotAccessible: return L"Project file is not accessible";
        case kProjectNoBlocks: return L"Project file does not contain any block information";
        default: return L"";
    }
}

// Fills the record from the project file, or from its shadow project when shadow is set. On
// failure it sets error, returns false and leaves the fields filled so far. Missing trajectories
// are no failure.
bool ProjectRecord::read(const wchar_t* path, bool shadow) {
    auto failWith = [this](int32_t code) {
        error = code;
        return false;
    };
    if (!path) return failWith(kProjectNotAccessible);
    projectPath = path;
    toSlashes(projectPath);
    this->shadow = shadow;
    std::wstring openPath = path;
    if (shadow) {
        // "D:/p/site.prj" opens "D:/p/site_shadow.prj". projectPath itself keeps the plain
        // project's name, so octree paths are formed from that name for both.
        const size_t dot = projectPath.rfind(L'.');
        openPath = (dot == std::wstring::npos ? projectPath : projectPath.substr(0, dot)) + L"_shadow.prj";
    }

    std::vector<std::wstring> lines;
    if (!readProjectLines(openPath.c_str(), lines)) return failWith(kProjectNotAccessible);
    size_t cut = openPath.rfind(L'/');
    if (cut == std::wstring::npos) cut = openPath.rfind(L'\\');
    // A path without a folder names a file in the working folder.
    const std::wstring projectFolder = cut == std::wstring::npos ? std::wstring(L".") : openPath.substr(0, cut);

    if (lines.empty() || !isProjectHeaderLine(lines[0])) return failWith(kProjectNotProject);

    dataFolder.clear();
    // The override is taken before the file is parsed, so a "Trajectories=" line replaces it.
    bool trajectoryGiven = trajectoryOverrideFolder(trajectoryFolder);
    if (!trajectoryGiven) trajectoryFolder.clear();

    if (lines.size() < 2) return failWith(kProjectNoStorage);
    bool storageSeen = false;
    size_t next = 1;
    while (next < lines.size()) {
        // Keys may come in any order, and a repeated key overrides the earlier one.
        const std::wstring& line = lines[next++];
        if (startsWith(line, L"Directory=")) {
            dataFolder = headerValue(line, 10);
            plat::logWprintf(L"Given DIR:%ls\n", dataFolder.c_str());
        } else if (startsWith(line, L"Trajectories=")) {
            trajectoryFolder = headerValue(line, 13);
            trajectoryGiven = true;
        } else {
            for (const StorageLine& s : kStorageLines) {
                if (!startsWith(line, s.prefix)) continue;
                storageKind = s.kind;
                if (s.clearsSortedFbi) sortedFbi = false;
                storageSeen = true;
            }
        }
        // The size counts the line feed, so an empty line has size 1. Each key is longer than 4
        // characters and so cannot end the section. Without a short line the loop consumes the
        // whole file and no blocks are found.
        if (line.size() <= 4) break;  // the line that ends the header section
    }
    if (!storageSeen) return failWith(kProjectNoStorage);

    // Only a value starting with "." is resolved against the project's folder: "./data" in "D:/p"
    // becomes "D:/p/./data". Other values are used as written.
    if (startsWith(dataFolder, L"."))
        dataFolder = projectFolder + L"/" + dataFolder;
    else if (dataFolder.empty())
        dataFolder = projectFolder;
    // Must follow the step above, since the default is the resolved data folder. An empty
    // "Trajectories=" line counts as given: the folder stays empty and no trajectories are loaded.
    if (startsWith(trajectoryFolder, L"."))
        trajectoryFolder = projectFolder + L"\\" + trajectoryFolder;
    else if (!trajectoryGiven)
        trajectoryFolder = dataFolder;
    toSlashes(dataFolder);
    toSlashes(trajectoryFolder);
    stripTrailingSlash(dataFolder);
    stripTrailingSlash(trajectoryFolder);

    // The blocks: every "Block " line after the header section. A block that is
    // not a point file of the storage's kind (named so, or known by its bytes)
    // takes the kind's extension; a shadow project's blocks are named whole by the
    // conversion that wrote them.
    sourcePaths.clear();
    // blockPaths and sourcePaths grow together, so an index names the same block in both.
    blockPaths.clear();
    const int32_t blockKind = storagePointFileKind(storageKind);
    const wchar_t* extension = pointFileExtension(blockKind);
    for (size_t i = next; i < lines.size(); ++i) {
        if (!startsWith(lines[i], L"Block ")) continue;
        std::wstring file = lines[i].substr(6);
        stripLineFeed(file);
        // A colon, a doubled separator or a leading "/" marks an absolute path; other names are
        // joined to the data folder.
        const bool absolute = file.find(L':') != std::wstring::npos || file.find(L"\\\\") != std::wstring::npos ||
                              file.find(L"//") != std::wstring::npos || startsWith(file, L"/");
        std::wstring block = absolute ? file : dataFolder + L"/" + file;
        // The storage kind may have no extension, in which case names stay as written.
        if (extension && !shadow && pointFileKind(block.c_str()) != blockKind) block += extension;
        toSlashes(block);
        // For a shadow block this is a first guess from the name; a match among the plain
        // project's blocks replaces it below.
        std::wstring source = shadow ? shadowBlockSource(block) : block;
        blockPaths.push_back(std::move(block));
        sourcePaths.push_back(std::move(source));
    }
    blockCount = uint32_t(blockPaths.size());
    if (blockCount == 0) return failWith(kProjectNoBlocks);
    // The blocks of a shadow project are named by the stems of their files already.
    blockStems.clear();
    std::string record;
    // Needs projectPath, set above, and blockCount. Without a readable record the stems stay empty
    // and blockStemOf falls back to the file names.
    if (!shadow && plat::readFileBytes(projectOctreePath(L".src").c_str(), record))
        blockStems = recordedBlockStems(record, blockCount);
    // A damaged record (two blocks given one stem, or a block the project's) names
    // no block's files: its store is made again (checkStoreSources).
    if (!blockStemsAreSound(blockStems, blockPaths, bareBlockStem(projectPath))) blockStems.clear();
    // A sub-block ("<block stem>_NNNN") was cut from the project's block of that
    // stem, wherever its point file lies.
    ProjectRecord plain;
    // Recurses once at most, as the inner call passes false. If the plain project cannot be read,
    // the paths guessed from the names stand.
    if (shadow && plain.read(path, false))
        for (uint32_t b = 0; b < blockCount; ++b) {
            const std::wstring stem = bareBlockStem(blockPaths[b]);
            // With 5 characters or fewer nothing is left before the sub-block number. "a_0003" has
            // 6 and leaves "a".
            if (stem.size() <= 5) continue;
            for (uint32_t j = 0; j < plain.blockCount; ++j)
                if (blockStemOf(plain, j) == stem.substr(0, stem.size() - 5)) {
                    sourcePaths[b] = plain.blockPaths[j];
                    break;
                }
        }

    trajectories.clear();
    trajectoryCount = 0;
    if (trajectoryFolder.empty()) return true;
    std::vector<std::string> names;
    std::error_code failure;
    // With the error code, a folder that cannot be opened yields an empty range instead of an
    // exception, and the read still succeeds.
    for (const auto& entry : std::filesystem::directory_iterator(plat::nativePath(trajectoryFolder), failure)) {
        std::error_code kindFailure;
        if (entry.is_directory(kindFailure)) continue;
        const std::string name = entry.path().filename().string();
        if (endsWithTrj(name)) names.push_back(name);
    }
    // Directory order is unspecified. Sorting makes the result repeatable, which matters because
    // trajectoryTimeAt depends on the order of the trajectories.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto trajectory = std::make_unique<TrajectoryRecord>();
        std::wstring file = trajectoryFolder + L"/" + plat::widePath(name);
        toSlashes(file);
        // A file the reader rejects is left out, so that no invented times widen the range.
        if (!readTrajectoryFile(*trajectory, file.c_str())) continue;
        // The inner tests keep the range ordered even if it starts inverted: from 1000 and 0, a
        // trajectory from 10 to 20 first sets both ends to 10, then lastTime to 20.
        if (trajectory->firstTime() < firstTime) {
            firstTime = trajectory->firstTime();
            if (firstTime > lastTime) lastTime = firstTime;
        }
        if (trajectory->lastTime() > lastTime) {
            lastTime = trajectory->lastTime();
            if (lastTime < firstTime) firstTime = lastTime;
        }
        trajectories.push_back(std::move(trajectory));
    }
    trajectoryCount = uint32_t(trajectories.size());
    return true;
}

// Returns a message for the first block that cannot be read, or an empty string. Shadow projects
// and kStoragePelvado are not checked.
std::wstring unreadablePointFile(const ProjectRecord& project) {
    if (project.shadow || project.storageKind == kStoragePelvado) return L"";
    for (const std::wstring& path : project.blockPaths) {
        const int error = plat::regularFileReadError(plat::nativePath(path));
        if (error == 0) continue;
        const std::wstring file = L"The point file <" + path + L"> of the project <" + project.projectPath + L"> ";
        // Apart from kNotARegularFile the code is an errno value, which strerror can word.
        return error == plat::kNotARegularFile ? file + L"is not a regular file"
                                               : file + L"cannot be read: " + plat::wideFromUtf8(std::strerror(error));
    }
    return L"";
}

// Empties the lists together with their counts, so that no count outlives its list. The project
// path, folders and storage kind stay.
void ProjectRecord::free() {
    trajectories.clear();
    trajectoryCount = 0;
    sourcePaths.clear();
    blockPaths.clear();
    blockStems.clear();
    blockCount = 0;
    visibilityFlags.reset();
    visibilityCount = 0;
    lasStoreFrame.reset();
    lasMeasurements.clear();
}

PointReaderPtr ProjectRecord::createReader() const { return createPointReader(storageKind); }

// The octree folder lies beside the project file, not in the data folder: block stem "a" of
// "D:/p/site.prj" with ".oct" gives "D:/p/octree/a.oct". A null suffix adds nothing.
std::wstring ProjectRecord::blockOctreePath(uint32_t blockIndex, const wchar_t* suffix) const {
    std::wstring out =
        folderWithSeparator(projectPath) + L"octree/" + blockStemOf(*this, blockIndex) + (suffix ? suffix : L"");
    toSlashes(out);
    return out;
}

std::wstring ProjectRecord::projectOctreePath(const wchar_t* suffix) const {
    std::wstring out =
        folderWithSeparator(projectPath) + L"octree/" + bareBlockStem(projectPath) + (suffix ? suffix : L"");
    toSlashes(out);
    return out;
}

// Has to form the same name that read() opens for a shadow project.
std::wstring ProjectRecord::shadowProjectPath() const {
    std::wstring out = folderWithSeparator(projectPath) + bareBlockStem(projectPath) + L"_shadow.prj";
    toSlashes(out);
    return out;
}

// True when the channel is to be read from the point file itself. A channel file in the octree
// folder takes precedence over the source. The cheap tests come first, because each call that
// passes them creates a reader.
bool ProjectRecord::channelInSource(uint32_t blockIndex, uint32_t channelId) const {
    if (!sortedFbi || blockIndex >= blockPaths.size() || !createReader()->supportsChannel(channelId)) return false;
    return !plat::fileExists(channelFileName(blockOctreePath(blockIndex, L".oct"), channelId).c_str());
}

// channelInSource has checked the index by the time blockPaths is used. The octree path ends in a
// bare "." without a channel extension.
std::wstring ProjectRecord::channelPath(uint32_t blockIndex, uint32_t channelId) const {
    return channelInSource(blockIndex, channelId) ? blockPaths[blockIndex] : blockOctreePath(blockIndex, L".");
}

// Picks the time of the position that starts the best-scoring trajectory segment, weighing its
// distance from the camera against its direction relative to depthAxis. Without a segment the
// result is 0.
double trajectoryTimeAt(const ProjectRecord& project, const double camera[3], const float depthAxis[3]) {
    double bestDot = 1000000.0, bestScore = DBL_MAX, result = 0.0;
    const double a[3] = {depthAxis[0], depthAxis[1], depthAxis[2]};
    for (const auto& trajectory : project.trajectories) {
        const std::vector<KxrTrajPos>& p = trajectory->positions;
        for (size_t k = 0; k + 1 < p.size(); ++k) {
            const double d[3] = {p[k + 1].x - p[k].x, p[k + 1].y - p[k].y, p[k + 1].z - p[k].z};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Two equal positions give 0/0, a NaN, and both comparisons below are then false, so
            // the segment is skipped.
            const double dot = (d[0] * a[0] + d[1] * a[1] + d[2] * a[2]) / length;
            const double c[3] = {camera[0] - p[k].x, camera[1] - p[k].y, camera[2] - p[k].z};
            // For a unit axis dot lies between -1 and 1, so the divisor runs from 1 to 3 and stays
            // positive.
            const double score = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / (dot + 2.0);
            // A new segment needs a strictly smaller dot and a score under twice the best, so it
            // may score worse: after score 10 with dot 0.5, score 15 with dot -0.2 wins, as 7.5 is
            // below 10. The result therefore depends on the order of visiting.
            if (score * 0.5 < bestScore && dot < bestDot) {
                bestDot = dot;
                bestScore = score;
                result = p[k].time;
            }
        }
    }
    return result;
}

double trajectoryTimeAtView(const ProjectionImageData& view) {
    const ProjectRecord* project = engine().project;
    if (!project) return 0.0;
    // The order must match the trajectory positions: north is compared with x, east with y.
    const double camera[3] = {view.cameraN, view.cameraE, view.cameraZ};
    return trajectoryTimeAt(*project, camera, view.rotation[2]);
}

std::wstring shadowProjectPath() {
    const ProjectRecord* project = engine().project;
    return project ? project->shadowProjectPath() : std::wstring();
}

// Writes both elements, so range needs room for two doubles; without a project both are 0.
void projectTimeRange(double range[2]) {
    const ProjectRecord* project = engine().project;
    range[0] = project != nullptr ? project->firstTime : 0.0;
    range[1] = project != nullptr ? project->lastTime : 0.0;
}

}  // namespace kxr
