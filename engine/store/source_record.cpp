#include "engine/store/source_record.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "engine/store/channel_file.h"
#include "engine/store/file_digest.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "engine/store/shape_file.h"
#include "engine/store/splat_records.h"
#include "engine/store/store_files.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kxr {

namespace {

constexpr size_t kEndsBytes = 4096;  // read at each end of a file
// A record begins with the header and block count of the layout before block
// stems were recorded, with no blocks: builds that know only that layout take it
// for a record of other point files and make the store again (they would draw a
// tree of a block's file name that another project wrote), while they still find
// the stems it names and keep off their files. The header of this layout and the
// real count follow.
constexpr const char* kOlderHeader = "kxr store record 2";
constexpr const char* kRecordHeader = "kxr store record 3";
// The channels the edits write (class, groups, image numbers).
constexpr uint32_t kEditedChannels[] = {kChannelClassification, kChannelGroups, kChannelImageNumber};

// A record is read, changed and written again whole, by the conversion's threads
// and the edits alike.
std::mutex recordMutex;

// FNV-1a over the file's first and last kEndsBytes (the whole of a smaller file):
// a file rewritten with the same size and time stamp still shows other bytes
// there, in its header and its first and last points.
bool endsDigestOf(const std::wstring& path, int64_t size, uint64_t& digest) {
    FILE* file = plat::openFile(path.c_str(), "rb");
    if (!file) return false;
    std::vector<unsigned char> bytes(2 * kEndsBytes);
    const uint64_t total = uint64_t(size);
    const size_t head = size_t(std::min<uint64_t>(total, kEndsBytes));
    const uint64_t tailStart = std::max<uint64_t>(head, total > kEndsBytes ? total - kEndsBytes : 0);
    const size_t tail = size_t(total - tailStart);
    const bool read = plat::readAt(file, bytes.data(), head, 0) == head &&
                      plat::readAt(file, bytes.data() + head, tail, tailStart) == tail;
    std::fclose(file);
    if (!read) return false;
    digest = 14695981039346656037ull;
    for (size_t i = 0; i < head + tail; ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
    return true;
}

std::wstring fileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

struct SourceLine {
    int64_t size = -1;
    int64_t modifiedNs = 0;
    uint64_t ends = 0;
    bool whole = false;  // digest holds the digest of the whole file
    uint64_t digest = 0;
    std::string name;
};

struct StoreRecord {
    bool legacy = false;  // of the layout before stems, edits and whole digests
    std::vector<SourceLine> sources;
    std::vector<std::string> stems;
    std::vector<std::string> blockStems;  // by block; empty: the point file's name less its extension
    std::vector<std::string> edited;
    // The channels every stored block has a file of ("channels" line: written when
    // a conversion or channel pass finished the store); unknown before.
    bool channelsKnown = false;
    std::vector<uint32_t> channels;
};

std::vector<std::string> utf8All(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    for (const std::wstring& t : texts) out.push_back(plat::utf8FromWide(t));
    return out;
}

std::vector<std::wstring> wideAll(const std::vector<std::string>& texts) {
    std::vector<std::wstring> out;
    for (const std::string& t : texts) out.push_back(plat::wideFromUtf8(t));
    return out;
}

bool hexValue(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value << 4 | uint64_t(digit);
    }
    return true;
}

bool numberValue(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == 0;
}

// "size modifiedNs ends [digest] name": fields split at single spaces, the name
// being the rest of the line.
bool parseSourceLine(const std::string& line, bool withDigest, SourceLine& out) {
    std::vector<std::string> fields;
    size_t at = 0;
    const int count = withDigest ? 4 : 3;
    for (int f = 0; f < count; ++f) {
        const size_t space = line.find(' ', at);
        if (space == std::string::npos) return false;
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    out.name = line.substr(at);
    if (!numberValue(fields[0], out.size) || !numberValue(fields[1], out.modifiedNs) || !hexValue(fields[2], out.ends))
        return false;
    out.whole = withDigest && fields[3] != "-";
    return !out.whole || hexValue(fields[3], out.digest);
}

// False when there is no record or it cannot be made out (a store that does not
// know its files).
bool readRecord(const ProjectRecord& project, StoreRecord& record) {
    std::string text;
    if (!plat::readFileBytes(sourceRecordPath(project).c_str(), text)) return false;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) return false;
    record = StoreRecord{};
    record.legacy = line != kOlderHeader;
    if (!record.legacy && !std::getline(lines, line)) return false;
    if (!record.legacy && line == "0") {
        const std::streampos counted = lines.tellg();
        std::string header;
        if (std::getline(lines, header) && header == kRecordHeader) {
            if (!std::getline(lines, line)) return false;
        } else {
            lines.clear();
            lines.seekg(counted);
        }
    }
    int64_t count = 0;
    if (!numberValue(line, count) || count < 0 || count > (int64_t(1) << 32)) return false;
    for (int64_t b = 0; b < count; ++b) {
        SourceLine source;
        if (!std::getline(lines, line) || !parseSourceLine(line, !record.legacy, source)) return false;
        record.sources.push_back(std::move(source));
    }
    while (std::getline(lines, line)) {
        if (record.legacy) return false;
        if (line.starts_with("edited ") && isPlainFileName(plat::wideFromUtf8(line.substr(7))))
            record.edited.push_back(line.substr(7));
        if (line.starts_with("channels")) {
            record.channelsKnown = true;
            record.channels.clear();
            std::istringstream ids(line.substr(8));
            std::string id;
            int64_t value = 0;
            while (ids >> id)
                if (numberValue(id, value) && value > 0 && value <= int64_t(kLastFileChannel))
                    record.channels.push_back(uint32_t(value));
        }
    }
    record.stems = utf8All(recordedStoreStems(text));
    record.blockStems = utf8All(recordedBlockStems(text, record.sources.size()));
    return true;
}

bool writeRecord(const ProjectRecord& project, const StoreRecord& record, std::wstring* reason) {
    std::string text = std::string(kOlderHeader) + "\n0\n" + kRecordHeader + "\n" +
                       std::to_string(record.sources.size()) + "\n";
    for (const SourceLine& s : record.sources) {
        char numbers[100];
        std::snprintf(numbers, sizeof numbers, "%" PRId64 " %" PRId64 " %016" PRIx64 " ", s.size, s.modifiedNs, s.ends);
        text += numbers;
        if (s.whole) {
            std::snprintf(numbers, sizeof numbers, "%016" PRIx64 " ", s.digest);
            text += numbers;
        } else {
            text += "- ";
        }
        text += s.name + "\n";
    }
    for (const std::string& stem : record.stems) text += "stem " + stem + "\n";
    for (size_t b = 0; b < record.blockStems.size() && b < record.sources.size(); ++b)
        if (!record.blockStems[b].empty()) text += "block " + std::to_string(b) + " " + record.blockStems[b] + "\n";
    for (const std::string& file : record.edited) text += "edited " + file + "\n";
    if (record.channelsKnown) {
        text += "channels";
        for (uint32_t id : record.channels) text += " " + std::to_string(id);
        text += "\n";
    }
    errno = 0;
    if (plat::replaceFileBytes(sourceRecordPath(project).c_str(), text)) return true;
    if (reason) *reason = plat::wideFromUtf8(plat::writeFailureReason(errno ? errno : EIO));
    return false;
}

void writeRecordOrSay(const ProjectRecord& project, const StoreRecord& record) {
    std::wstring reason;
    if (!writeRecord(project, record, &reason))
        plat::logWprintf(L"The store record <%ls> cannot be written: %ls\n", sourceRecordPath(project).c_str(),
                         reason.c_str());
}

// A block's line as its file is now, without the whole digest; false when the file
// cannot be read.
bool lineNow(const std::wstring& path, SourceLine& line) {
    plat::FileStamp stamp;
    line = SourceLine{};
    line.name = plat::utf8FromWide(path);
    if (!plat::fileStampOf(path.c_str(), &stamp) || !endsDigestOf(path, stamp.size, line.ends)) return false;
    line.size = stamp.size;
    line.modifiedNs = stamp.modifiedNs;
    return true;
}

// Takes the digest of the whole file into line, when the file is still as line has it.
bool takeWholeDigest(const std::wstring& path, SourceLine& line) {
    uint64_t digest = 0;
    plat::FileStamp after;
    if (line.size < 0 || !fileDigestOf(path, uint64_t(line.size), digest) || !plat::fileStampOf(path.c_str(), &after) ||
        after.size != line.size || after.modifiedNs != line.modifiedNs)
        return false;
    line.whole = true;
    line.digest = digest;
    return true;
}

// Each block's line as its file is now, with the digest of its contents.
std::vector<SourceLine> linesNow(const ProjectRecord& project, bool withDigests) {
    std::vector<SourceLine> lines(project.blockCount);
    for (uint32_t b = 0; b < project.blockCount; ++b)
        if (lineNow(project.blockPaths[b], lines[b]) && withDigests) takeWholeDigest(project.blockPaths[b], lines[b]);
    return lines;
}

std::wstring projectStem(const ProjectRecord& project) { return fileNameOf(project.projectOctreePath(L"")); }

std::wstring blockStemOf(const ProjectRecord& project, uint32_t block) {
    return fileNameOf(project.blockOctreePath(block, L""));
}

std::wstring storeFolderOf(const ProjectRecord& project) {
    const std::wstring path = project.projectOctreePath(L"");
    return path.substr(0, path.size() - projectStem(project).size());
}

// What other projects' stores in the folder take.
TakenStems takenByOthers(const ProjectRecord& project) {
    return takenStems(storeFolderOf(project), fileNameOf(sourceRecordPath(project)));
}

// The stems of a store that does not record them: the project's, its blocks' and
// its shadow project's sub-blocks'.
std::vector<std::wstring> unrecordedStems(const ProjectRecord& project) {
    std::vector<std::wstring> stems = {projectStem(project)};
    for (uint32_t b = 0; b < project.blockCount; ++b) stems.push_back(blockStemOf(project, b));
    for (const std::wstring& stem : shadowProjectStems(project.shadowProjectPath())) stems.push_back(stem);
    std::sort(stems.begin() + 1, stems.end());
    stems.erase(std::unique(stems.begin() + 1, stems.end()), stems.end());
    return stems;
}

std::wstring channelSuffix(uint32_t id) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L".c%02u", id);
    return suffix;
}

// The edited channel files of a store that does not record them: its blocks' class,
// group and image channel files written after its com tree (the conversion writes
// its channels before).
std::vector<std::wstring> unrecordedEdits(const ProjectRecord& project) {
    std::vector<std::wstring> files;
    plat::FileStamp com;
    if (!plat::fileStampOf(project.projectOctreePath(L".oct").c_str(), &com)) return files;
    const std::wstring base = storeFolderOf(project);
    const std::vector<std::wstring> stems = unrecordedStems(project);
    for (size_t s = 1; s < stems.size(); ++s)
        for (uint32_t id : kEditedChannels) {
            const std::wstring name = stems[s] + channelSuffix(id);
            plat::FileStamp stamp;
            if (plat::fileStampOf((base + name).c_str(), &stamp) && stamp.modifiedNs > com.modifiedNs)
                files.push_back(name);
        }
    return files;
}

// A store with no record to go by is kept, and given one, when it is newer than
// every point file; else it is made again, and the user is told why.
SourceCheck adoptOrRenew(const ProjectRecord& project) {
    // Nothing is kept of a store that was never finished (its com tree and shape file).
    plat::FileStamp com;
    if (!plat::fileStampOf(project.projectOctreePath(L".oct").c_str(), &com) ||
        !plat::fileExists(project.projectOctreePath(L".inf").c_str()))
        return {true, L""};
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        plat::FileStamp stamp;
        if (plat::fileStampOf(project.blockPaths[b].c_str(), &stamp) && stamp.modifiedNs >= com.modifiedNs)
            return {true, L"The store of the project <" + project.projectPath +
                              L"> does not record the point files it was made of, and <" + project.blockPaths[b] +
                              L"> is newer than the store: the store is made again."};
    }
    StoreRecord record;
    record.sources = linesNow(project, true);
    record.stems = utf8All(unrecordedStems(project));
    record.edited = utf8All(unrecordedEdits(project));
    writeRecordOrSay(project, record);
    plat::logWprintf(L"The store of %ls is newer than its point files: it is kept and now records them\n",
                     project.projectPath.c_str());
    return {};
}

// The project file itself for a record read from its shadow project.
const ProjectRecord& plainOf(const ProjectRecord& project, ProjectRecord& holder) {
    if (!project.shadow || !holder.read(project.projectPath.c_str(), false)) return project;
    return holder;
}

}  // namespace

std::wstring sourceRecordPath(const ProjectRecord& project) { return project.projectOctreePath(L".src"); }

void meetOtherRunsForTests(const char* variable) {
    const char* folder = std::getenv(variable);
    if (!folder || !*folder) return;
    const std::filesystem::path meeting(folder);
    std::ofstream(meeting / std::to_string(::getpid()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        std::error_code failure;
        size_t marks = 0;
        for (std::filesystem::directory_iterator entry(meeting, failure), end; !failure && entry != end;
             entry.increment(failure))
            ++marks;
        if (marks >= 2) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SourceCheck checkStoreSources(const ProjectRecord& given) {
    if (given.storageKind == kStoragePelvado) return {};
    ProjectRecord holder;
    const ProjectRecord& project = plainOf(given, holder);
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record)) return adoptOrRenew(project);
    if (record.sources.size() != project.blockCount)
        return {true, L"The project <" + project.projectPath + L"> now names " + std::to_wstring(project.blockCount) +
                          (project.blockCount == 1 ? L" point file" : L" point files") + L" where its store was made of " +
                          std::to_wstring(record.sources.size()) + L": the store is made again."};
    // A record is outside input: one that gives two blocks one stem, or a block the
    // project's own, does not say which files are whose.
    if (!blockStemsAreSound(wideAll(record.blockStems), project.blockPaths, projectStem(project)))
        return {true, L"The store record <" + sourceRecordPath(project) + L"> is damaged: the store is made again."};
    // Stores an older naming left in the folder may name the files of one block in
    // two records: they are not known to be this store's. (The project's own stem
    // is its project file's name.)
    const TakenStems others = takenByOthers(project);
    for (const std::wstring& stem : record.legacy ? unrecordedStems(project) : wideAll(record.stems))
        if (stem != projectStem(project) && others.recordedBy(stem))
            return {true, L"The store of the project <" + project.projectPath +
                              L"> shares file names with another project's store: it is made again under names of "
                              L"its own."};
    // A file of other contents is another file where the project now names another
    // path than the record (records before paths give only the file's name).
    const auto changedFile = [&](uint32_t b) {
        const std::wstring& path = project.blockPaths[b];
        const std::wstring named = plat::wideFromUtf8(record.sources[b].name);
        const bool another = named.find_first_of(L"/\\") == std::wstring::npos ? named != fileNameOf(path) : named != path;
        if (another)
            return SourceCheck{true, L"The project <" + project.projectPath + L"> now names the point file <" + path +
                                         L"> in place of <" + named + L">: its store is made again."};
        return SourceCheck{true, L"The point file <" + path + L"> changed since its store was made: the store is made again."};
    };
    bool rewrite = record.legacy, timeUnknown = false;
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        SourceLine now;
        if (!lineNow(project.blockPaths[b], now)) continue;
        SourceLine& was = record.sources[b];
        if (was.size != now.size || was.ends != now.ends) return changedFile(b);
        if (was.modifiedNs == now.modifiedNs) continue;
        if (record.legacy) {
            timeUnknown = true;
            continue;
        }
        // Only the time moved: the contents tell.
        if (!was.whole) return changedFile(b);
        if (!takeWholeDigest(project.blockPaths[b], now)) continue;  // unreadable now: taken as it was
        if (now.digest != was.digest) return changedFile(b);
        was.modifiedNs = now.modifiedNs;
        rewrite = true;
    }
    // A record of the older layout says nothing of contents: where a time moved,
    // the store is one without a record.
    if (timeUnknown) return adoptOrRenew(project);
    if (record.legacy) {
        for (uint32_t b = 0; b < project.blockCount; ++b) takeWholeDigest(project.blockPaths[b], record.sources[b]);
        record.stems = utf8All(unrecordedStems(project));
        record.edited = utf8All(unrecordedEdits(project));
        record.legacy = false;
    }
    if (rewrite) writeRecordOrSay(project, record);
    return {};
}

bool sourcesChanged(const ProjectRecord& project) { return checkStoreSources(project).changed; }

std::vector<std::wstring> storeStems(const ProjectRecord& project) {
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    std::vector<std::wstring> stems = !readRecord(project, record) || record.legacy || record.stems.empty()
                                          ? unrecordedStems(project)
                                          : wideAll(record.stems);
    // The project's own files go with its store whatever its record names.
    if (std::find(stems.begin(), stems.end(), projectStem(project)) == stems.end())
        stems.insert(stems.begin(), projectStem(project));
    return stems;
}

std::vector<std::wstring> editedStoreFiles(const ProjectRecord& project) {
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    std::vector<std::wstring> files;
    std::vector<std::wstring> stems;
    if (!readRecord(project, record) || record.legacy) {
        files = unrecordedEdits(project);
        stems = unrecordedStems(project);
    } else {
        for (const std::string& file : record.edited) files.push_back(plat::wideFromUtf8(file));
        stems = wideAll(record.stems);
    }
    // Only files of the store's own stems are its edits, and none another
    // project's record names.
    const TakenStems others = takenByOthers(project);
    std::erase_if(files, [&](const std::wstring& name) {
        return others.protects(name) || std::none_of(stems.begin(), stems.end(), [&](const std::wstring& stem) {
                   return isStoreFileOf(name, stem);
               });
    });
    return files;
}

std::wstring projectStemClaim(const ProjectRecord& given) {
    ProjectRecord holder;
    const ProjectRecord& project = plainOf(given, holder);
    const std::wstring record = takenByOthers(project).recordClaimingProjectStem(projectStem(project));
    if (record.empty()) return L"";
    const std::wstring folder = storeFolderOf(project);
    const std::wstring stem = record.substr(0, record.size() - 4);
    // The other project's file, where it lies beside this one as its store says.
    std::wstring owner = folder.substr(0, folder.size() - std::wstring(L"octree/").size()) + stem + L".prj";
    if (!plat::fileExists(owner.c_str())) owner = folder + record;
    return L"The project <" + project.projectPath + L"> cannot keep its store in <" +
           folder.substr(0, folder.size() - 1) + L">: its files would take the names of files of the store of <" +
           owner + L">. Rename the project file, or move it to a folder of its own.";
}

namespace {

// The channel files in the store folder by the stem they are of ("<stem>.cNN": the
// ids of each stem), from one listing of the folder.
std::map<std::wstring, std::vector<uint32_t>> channelFilesByStem(const std::wstring& folder) {
    std::map<std::wstring, std::vector<uint32_t>> files;
    std::error_code failure;
    for (std::filesystem::directory_iterator entry(plat::nativePath(folder), failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const std::wstring name = plat::widePath(entry->path().filename().string());
        const size_t dot = name.rfind(L".c");
        if (dot == std::wstring::npos || dot == 0 || name.size() - dot < 4 || name.size() - dot > 5) continue;
        uint32_t id = 0;
        bool digits = true;
        for (size_t i = dot + 2; i < name.size(); ++i) {
            digits = digits && name[i] >= L'0' && name[i] <= L'9';
            id = id * 10 + uint32_t(name[i] - L'0');
        }
        if (digits && id > 0 && id <= kLastFileChannel) files[name.substr(0, dot)].push_back(id);
    }
    return files;
}

// Whether a block's channel needs no file of its own: a sorted fast binary source
// supplies it until an edit writes one, and image numbers are written by edits
// for the blocks they touch.
bool channelNeedsNoFile(const ProjectRecord& stored, const LaserPointFileReader& reader, uint32_t id) {
    return id == kChannelImageNumber || (stored.sortedFbi && reader.supportsChannel(id));
}

}  // namespace

std::wstring storeFileMissing(const ProjectRecord& stored) {
    ProjectRecord holder;
    const ProjectRecord& plain = plainOf(stored, holder);
    if (stored.blockCount == 0) return L"";
    StoreRecord record;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        known = readRecord(plain, record) && !record.legacy && record.channelsKnown;
    }
    BlockShapes shapes;
    // A shape file that does not describe every block is a store not finished,
    // which its conversion takes up again.
    if (readShapeFile(stored, stored.blockCount, shapes) != stored.blockCount) return L"";
    const std::map<std::wstring, std::vector<uint32_t>> files = channelFilesByStem(storeFolderOf(stored));
    const PointReaderPtr reader = stored.createReader();
    std::vector<uint32_t> ids = record.channels;
    if (!known) {
        // A store made before its record named its channels: every block has a
        // file of each channel that any block has.
        ids.clear();
        for (uint32_t b = 0; b < stored.blockCount; ++b)
            if (const auto at = files.find(blockStemOf(stored, b)); at != files.end())
                ids.insert(ids.end(), at->second.begin(), at->second.end());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
    std::erase_if(ids, [&](uint32_t id) { return channelNeedsNoFile(stored, *reader, id); });
    const auto said = [&](const std::wstring& path, const wchar_t* what) {
        return L"The store file <" + path + L"> of the project <" + plain.projectPath + L"> is " + what;
    };
    for (uint32_t b = 0; b < stored.blockCount; ++b) {
        const std::wstring tree = stored.blockOctreePath(b, L".oct");
        plat::FileStamp stamp;
        if (!plat::fileStampOf(tree.c_str(), &stamp)) return said(tree, L"missing");
        if (stamp.size <= 0) return said(tree, L"cut short");
        const uint64_t points = uint64_t(std::max(shapes[b].pointCount, 0));
        for (uint32_t id : ids) {
            const std::wstring path = channelFileName(tree, id);
            if (!plat::fileStampOf(path.c_str(), &stamp)) return said(path, L"missing");
            const uint64_t width = channelWidth(id), drawn = drawnValueWidth(id);
            if (width == 0 || shapes[b].pointCount <= 0) continue;
            // Headers of version 3, and of the versions before; group ranges after
            // the header of channel 31.
            const uint64_t ranges = id == kChannelGroups ? sizeof(GroupRangeRecord) : 0;
            const uint64_t size = uint64_t(stamp.size);
            bool fits = false;
            for (uint64_t value : {width, drawn})
                for (uint64_t header : {sizeof(ChannelFileHeader) + ranges, sizeof(ChannelFileHeaderV1) + ranges,
                                        uint64_t(sizeof(ChannelFileHeaderV1))})
                    fits = fits || (value != 0 && size == header + points * value);
            if (fits) continue;
            return said(path, size < sizeof(ChannelFileHeader) + ranges + points * width ? L"cut short"
                                                                                        : L"not of its points' size");
        }
    }
    return L"";
}

void recordStoreChannels(const ProjectRecord& stored) {
    if (stored.storageKind == kStoragePelvado && stored.blockCount == 0) return;
    ProjectRecord holder;
    const ProjectRecord& plain = plainOf(stored, holder);
    const std::map<std::wstring, std::vector<uint32_t>> files = channelFilesByStem(storeFolderOf(stored));
    const PointReaderPtr reader = stored.createReader();
    std::vector<uint32_t> every;
    for (uint32_t b = 0; b < stored.blockCount; ++b) {
        const auto at = files.find(blockStemOf(stored, b));
        std::vector<uint32_t> ids = at == files.end() ? std::vector<uint32_t>() : at->second;
        std::sort(ids.begin(), ids.end());
        if (b == 0) {
            every = ids;
            continue;
        }
        std::vector<uint32_t> both;
        std::set_intersection(every.begin(), every.end(), ids.begin(), ids.end(), std::back_inserter(both));
        every = std::move(both);
    }
    std::erase_if(every, [&](uint32_t id) { return channelNeedsNoFile(stored, *reader, id); });
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(plain, record) || record.legacy) return;
    if (record.channelsKnown && record.channels == every) return;
    record.channelsKnown = true;
    record.channels = every;
    writeRecordOrSay(plain, record);
}

bool writeSourceRecord(ProjectRecord& project, BlockStems choice, std::wstring* reason) {
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    record.sources = linesNow(project, false);
    if (choice == BlockStems::chosen) {
        // Each block takes its file's name where no other project's record, no file
        // in the store folder and no other block of this project has it.
        const TakenStems taken = takenByOthers(project);
        std::vector<std::wstring> used = {foldedStem(projectStem(project))};
        project.blockStems.assign(project.blockCount, std::wstring());
        for (uint32_t b = 0; b < project.blockCount; ++b) {
            project.blockStems[b] = freeBlockStem(recordableStem(bareBlockStem(project.blockPaths[b])), taken, used);
            used.push_back(foldedStem(project.blockStems[b]));
        }
    }
    if (choice == BlockStems::chosen) meetOtherRunsForTests("KXR_TEST_STEM_MEETING");
    std::vector<std::wstring> stems = {projectStem(project)};
    for (uint32_t b = 0; b < project.blockCount; ++b) stems.push_back(blockStemOf(project, b));
    record.stems = utf8All(stems);
    record.blockStems = utf8All(std::vector<std::wstring>(stems.begin() + 1, stems.end()));
    return writeRecord(project, record, reason);
}

bool recordSourcesAsTheyAre(const ProjectRecord& given, const std::vector<std::wstring>& committed,
                            std::wstring* reason) {
    ProjectRecord holder;
    const ProjectRecord& project = plainOf(given, holder);
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy) {
        // The edits of a store without a record are its files written after its
        // com tree: the new record lists them.
        record = StoreRecord{};
        record.stems = utf8All(unrecordedStems(project));
        record.edited = utf8All(unrecordedEdits(project));
        for (uint32_t b = 0; b < project.blockCount; ++b)
            record.blockStems.push_back(plat::utf8FromWide(blockStemOf(project, b)));
    }
    // Only the files that were rewritten are read for their digests.
    std::vector<SourceLine> lines(project.blockCount);
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        SourceLine& now = lines[b];
        if (!lineNow(project.blockPaths[b], now)) continue;
        const SourceLine* was = b < record.sources.size() ? &record.sources[b] : nullptr;
        if (was && was->whole && was->size == now.size && was->modifiedNs == now.modifiedNs && was->ends == now.ends)
            now = *was;
        else
            takeWholeDigest(project.blockPaths[b], now);
    }
    record.sources = std::move(lines);
    for (const std::wstring& path : committed)
        std::erase(record.edited, plat::utf8FromWide(fileNameOf(path)));
    return writeRecord(project, record, reason);
}

void recordSourceDigest(const ProjectRecord& project, uint32_t block, int64_t size, int64_t modifiedNs,
                        uint64_t digest) {
    if (project.shadow || project.storageKind == kStoragePelvado) return;
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy || block >= record.sources.size()) return;
    SourceLine& line = record.sources[block];
    if (line.size != size || line.modifiedNs != modifiedNs) return;
    line.whole = true;
    line.digest = digest;
    writeRecordOrSay(project, record);
}

void recordRewrittenSource(const ProjectRecord& project, uint32_t block, uint64_t digest) {
    if (project.shadow || project.storageKind == kStoragePelvado) return;
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy || block >= record.sources.size() || block >= project.blockCount)
        return;
    SourceLine now;
    if (!lineNow(project.blockPaths[block], now)) return;
    now.whole = true;
    now.digest = digest;
    record.sources[block] = std::move(now);
    writeRecordOrSay(project, record);
}

void completeSourceDigests(const ProjectRecord& project) {
    if (project.shadow || project.storageKind == kStoragePelvado) return;
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy || record.sources.size() != project.blockCount) return;
    bool taken = false;
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        SourceLine& was = record.sources[b];
        SourceLine now;
        if (was.whole || !lineNow(project.blockPaths[b], now) || now.size != was.size ||
            now.modifiedNs != was.modifiedNs || now.ends != was.ends)
            continue;
        taken = takeWholeDigest(project.blockPaths[b], was) || taken;
    }
    if (taken) writeRecordOrSay(project, record);
}

void recordStoreStems(const ProjectRecord& project, const std::vector<std::wstring>& stems) {
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy) return;
    bool added = false;
    for (const std::string& stem : utf8All(stems)) {
        if (std::find(record.stems.begin(), record.stems.end(), stem) != record.stems.end()) continue;
        record.stems.push_back(stem);
        added = true;
    }
    if (added) writeRecordOrSay(project, record);
}

bool recordEditedFile(const ProjectRecord& project, const std::wstring& path, std::wstring* reason) {
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy) return true;
    const std::string name = plat::utf8FromWide(fileNameOf(path));
    if (std::find(record.edited.begin(), record.edited.end(), name) != record.edited.end()) return true;
    record.edited.push_back(name);
    std::wstring why;
    if (writeRecord(project, record, &why)) return true;
    if (reason) *reason = L"<" + sourceRecordPath(project) + L">: " + why;
    return false;
}

bool forgetEditedFiles(const ProjectRecord& given, const std::vector<std::wstring>& files, std::wstring* reason) {
    ProjectRecord holder;
    const ProjectRecord& project = plainOf(given, holder);
    std::lock_guard<std::mutex> lock(recordMutex);
    StoreRecord record;
    if (!readRecord(project, record) || record.legacy) return true;
    const size_t before = record.edited.size();
    for (const std::wstring& file : files) std::erase(record.edited, plat::utf8FromWide(fileNameOf(file)));
    if (record.edited.size() == before) return true;
    std::wstring why;
    if (writeRecord(project, record, &why)) return true;
    if (reason) *reason = L"<" + sourceRecordPath(project) + L">: " + why;
    return false;
}

}  // namespace kxr
