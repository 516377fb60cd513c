// Stand-in host: does with the engine what a CAD host does to show point clouds.
// Given point files or a ".prj", it brings the engine up, converts the project when
// its store does not exist yet (writing a ".prj" for bare point files, never over
// one of other files: projectFor), loads it,
// and writes PNG pictures of standard views (top, front, an oblique perspective)
// in the chosen channels, printing progress as it goes.
//
//   kxrhost [--size WxH]
//           [--channels rgb,intensity,classification,elevation,gaussian,gaussian-compressed]
//           [--views top,front,oblique] [--out DIR] [--memory MB] [--wait S] [-v] [--info] files...
//
// --info only prints each point file's header summary. The engine's log goes to
// kxrhost.log in the output folder (-v: to the console; with --info, nowhere).
// KXR_SIMULATED_GPU selects the simulated GPU device. On a GPU, half of its memory
// goes to the image budget (the Gaussian splat buffers), as the CAD plug-in sets it
// by default.
//
// It draws its pictures in render bits 17 in both engine modes, so that the CPU and
// simulated-device pictures can be compared point for point. After a view's first frame
// it draws again only when kxrUpdateRequested says the engine has news, through
// redrawUntilQuiet as the other hosts, and logs how often it drew each view.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/kxreng.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/host/host_program.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/image/png.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

namespace fs = std::filesystem;

struct ChannelChoice {
    const char* name;
    int id;
};
constexpr ChannelChoice kChannels[] = {{"rgb", 1},       {"intensity", 5},  {"classification", 7},
                                       {"elevation", 6}, {"gaussian", 49},  {"gaussian-compressed", 50}};

struct Options {
    int width = 1024;
    int height = 768;
    std::vector<ChannelChoice> channels;
    bool channelsGiven = false;  // --channels named them; else the default set
    std::vector<std::string> views;
    std::string outDir = "kxrhost-views";
    uint64_t memoryMB = 0;  // point memory; 0: half the memory the machine has available
    int waitSeconds = 30;   // how long a view may take to show the whole project
    bool infoOnly = false;
    bool verbose = false;
    bool help = false, version = false;
    std::string problem;
    std::vector<std::string> files;
};

// The most point memory --memory takes (16 TB).
constexpr unsigned long long kMaxMemoryMB = 16000000;

constexpr const char* kUsage =
    "usage: kxrhost [--size WxH] [--channels LIST] [--views LIST] [--out DIR] [--memory MB] [--wait S] [-v] "
    "[--info] files...";
constexpr const char* kHelp =
    "Converts and loads point files (LAS, fast binary, PLY) or a .prj project with the engine and writes a PNG\n"
    "of each standard view in each channel into the output folder.\n"
    "  --size WxH       picture size (default 1024x768, 16 to 8192 each)\n"
    "  --channels LIST  rgb,intensity,classification,elevation,gaussian,gaussian-compressed\n"
    "                   (default rgb,intensity,classification,elevation)\n"
    "  --views LIST     top,front,oblique (default all three)\n"
    "  --out DIR        output folder (default kxrhost-views); the log is DIR/kxrhost.log\n"
    "  --memory MB      point memory of the engine, 1 to 16000000 (default half the memory the machine has\n"
    "                   available)\n"
    "  --wait S         seconds of wall time a view may take to show the whole project from its first\n"
    "                   drawing (default 30)\n"
    "  --info           only print each point file's header summary\n"
    "  -v               show the engine's log on the console instead of writing it to the log file\n"
    "  --help, --version\n"
    "Exit status: 0 every picture written, 1 a failure (said on the standard error), 2 a bad command line.\n";

void say(const std::string& line) { plat::host::output().say(line); }

// An error for the user: once, on the standard error.
void complain(const std::string& problem) { plat::host::output().error("kxrhost: " + problem + "\n"); }

// An engine message without its line end.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

bool parseOptions(int argc, char** argv, Options& o) {
    std::string channels = "rgb,intensity,classification,elevation";
    std::string views = "top,front,oblique";
    auto refuse = [&](const std::string& problem) {
        o.problem = "kxrhost: " + problem;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (plat::host::takeCommonSwitch(a, o.help, o.version, o.verbose)) {
            if (o.help || o.version) return true;
        } else if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
                o.width > 8192 || o.height > 8192)
                return refuse("--size takes WxH, each 16 to 8192");
        } else if (a == "--memory" && hasValue) {
            char* end = nullptr;
            const unsigned long long mb = std::strtoull(argv[++i], &end, 10);
            if (end == argv[i] || *end || mb < 1 || mb > kMaxMemoryMB)
                return refuse("--memory takes megabytes, 1 to " + std::to_string(kMaxMemoryMB));
            o.memoryMB = mb;
        } else if (a == "--wait" && hasValue) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end || seconds < 0 || seconds > 3600) return refuse("--wait takes seconds, 0 to 3600");
            o.waitSeconds = int(seconds);
        } else if (a == "--channels" && hasValue) {
            channels = argv[++i];
            o.channelsGiven = true;
        } else if (a == "--views" && hasValue) {
            views = argv[++i];
        } else if (a == "--out" && hasValue) {
            o.outDir = argv[++i];
            if (o.outDir.empty()) return refuse("--out takes a folder");
        } else if (a == "--info") {
            o.infoOnly = true;
        } else if (!a.empty() && a[0] == '-') {
            return refuse("unknown option " + a);
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.empty()) return refuse("no file given");
    for (const std::string& name : splitList(channels)) {
        bool known = false;
        for (const ChannelChoice& c : kChannels)
            if (name == c.name) {
                o.channels.push_back(c);
                known = true;
            }
        if (!known)
            return refuse("unknown channel " + name +
                          " (rgb, intensity, classification, elevation, gaussian, gaussian-compressed)");
    }
    for (const std::string& name : splitList(views)) {
        if (name != "top" && name != "front" && name != "oblique") return refuse("unknown view " + name + " (top, front, oblique)");
        o.views.push_back(name);
    }
    return true;
}

// The file's kind as the engine decides it (kPointFile...).
int32_t kindOf(const std::string& path) { return kxrGetPointFileKind(plat::widePath(path.c_str()).c_str()); }

// The world box of the points shown.
struct Bounds {
    bool known = false;
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

// The boxes of what the point files draw, where a file's header does not give
// them (a splat file's header has no box, and its splats reach beyond their
// centres): known once every file given is one whose points were measured.
struct DrawnExtent {
    Bounds drawn;
    size_t files = 0;  // point files measured
};

void takeBox(Bounds& into, const double box[6]) {
    for (int j = 0; j < 3; ++j) {
        into.min[j] = into.known ? std::min(into.min[j], box[j]) : box[j];
        into.max[j] = into.known ? std::max(into.max[j], box[3 + j]) : box[3 + j];
    }
    into.known = true;
}

// The reason the engine gave for a file it cannot read, or a plain one.
std::string readFailure(const std::string& path) {
    wchar_t reason[1024] = L"";
    kxrGetError(reason);
    return reason[0] ? trimmed(plat::utf8FromWide(reason)) : path + ": not a point file the engine can read";
}

// Prints one point file's summary: a LAS or fast binary file's header; the count
// and the extent of a splat file's splats, measured from them (its header gives
// none), and how far they are drawn, which `extent` takes. A file without points
// is a valid file: --info prints its header (`drawing`: false); there is nothing
// to draw of it. False (said) when the file cannot be read or drawn.
bool describePointFile(const std::string& path, bool drawing, DrawnExtent& extent) {
    const std::wstring widePath = plat::widePath(path.c_str());
    PointCloudSummary summary{};
    if (!kxrReadPointCloudFileHdr(&summary, widePath.c_str())) {
        complain(readFailure(path));
        return false;
    }
    if (summary.count == 0 && drawing) {
        complain(path + " holds no points");
        return false;
    }
    if (kindOf(path) == kPointFilePly) {
        uint64_t count = 0;
        double points[6], drawn[6];
        if (!kxrMeasurePointCloudFile(widePath.c_str(), &count, points, drawn)) {
            complain(readFailure(path));
            return false;
        }
        if (count == 0) {
            say("kxrhost: " + path + ": 0 splats\n");
            return true;
        }
        takeBox(extent.drawn, drawn);
        ++extent.files;
        say(plat::host::formatText(
            "kxrhost: %s: %llu splats, x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f, drawn within x %.3f..%.3f, "
            "y %.3f..%.3f, z %.3f..%.3f\n",
            path.c_str(), (unsigned long long)count, points[0], points[3], points[1], points[4], points[2], points[5],
            drawn[0], drawn[3], drawn[1], drawn[4], drawn[2], drawn[5]));
        return true;
    }
    if (summary.count == 0) {
        say(plat::host::formatText("kxrhost: %s: 0 points, scale %g %g %g\n", path.c_str(), summary.scaleX,
                                   summary.scaleY, summary.scaleZ));
        return true;
    }
    // The header's box is what its writer said (--info prints it); the points'
    // own box is said once they are converted (showProject).
    if (drawing) {
        say(plat::host::formatText("kxrhost: %s: %llu points, scale %g %g %g\n", path.c_str(),
                                   (unsigned long long)summary.count, summary.scaleX, summary.scaleY, summary.scaleZ));
        return true;
    }
    say(plat::host::formatText("kxrhost: %s: %llu points, x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f, scale %g %g %g\n",
                               path.c_str(), (unsigned long long)summary.count, summary.minX, summary.maxX,
                               summary.minY, summary.maxY, summary.minZ, summary.maxZ, summary.scaleX, summary.scaleY,
                               summary.scaleZ));
    return true;
}

// The box of the loaded project's points, as its store holds it (a header's box
// may be wider or narrower than its points, or none at all).
Bounds loadedProjectBounds() {
    Bounds b;
    double box[6];
    if (plat::loadedProjectBox(box)) takeBox(b, box);
    return b;
}

// The storage line of a project of these point files, from the first file's kind
// (and, for LAS, its minor version); empty for a kind the projects cannot hold.
std::string storageOf(const std::string& first) {
    const int32_t kind = kindOf(first);
    if (kind == kPointFileFastBinary) return "FastBinary";
    if (kind == kPointFilePly) return "PlyBinary";
    if (kind != kPointFileLas) return "";
    std::ifstream in(first, std::ios::binary);
    char header[26] = {};
    if (!in.read(header, sizeof header) || std::memcmp(header, "LASF", 4) != 0) return "";
    return header[25] >= 4 ? "LAS1.4" : "LAS1.2";
}

// The storage lines of the projects kxrhost writes.
constexpr const char* kStorages[] = {"LAS1.2", "LAS1.4", "FastBinary", "PlyBinary"};

// The project kxrhost writes of point files (absolute paths), UTF-8 with its mark:
// without one the engine reads a project as 8-bit text, and paths beyond ASCII
// would name other files.
std::string projectText(const std::string& storage, const std::vector<std::string>& blocks) {
    std::string text = "\xEF\xBB\xBF[Pelvado project]\r\nStorage=" + storage + "\r\n\r\n";
    for (const std::string& block : blocks) text += "Block " + block + "\r\n";
    return text;
}

// A project file as kxrhost writes it: its storage and the point files it names.
struct WrittenProject {
    std::string storage;
    std::vector<std::string> blocks;  // absolute paths, in their normal form
};

// Whether the file is a project as kxrhost writes it (projectText), and what it
// names. Any other file is not: a folder, one that cannot be read, or text of
// another layout (written by hand or by another program).
bool readWrittenProject(const fs::path& file, WrittenProject& project) {
    std::error_code failure;
    std::string text;
    if (!fs::is_regular_file(file, failure) || !plat::readFileBytes(plat::widePath(file.string()).c_str(), text))
        return false;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    constexpr std::string_view kStorage = "Storage=", kBlock = "Block ";
    if (lines.size() < 4 || !lines[1].starts_with(kStorage)) return false;
    project.storage = lines[1].substr(kStorage.size());
    if (std::none_of(std::begin(kStorages), std::end(kStorages),
                     [&](const char* storage) { return project.storage == storage; }))
        return false;
    std::vector<std::string> named;
    for (size_t l = 3; l < lines.size(); ++l) {
        if (!lines[l].starts_with(kBlock) || !fs::path(lines[l].substr(kBlock.size())).is_absolute()) return false;
        named.push_back(lines[l].substr(kBlock.size()));
    }
    if (text != projectText(project.storage, named)) return false;
    project.blocks.clear();
    for (const std::string& path : named) project.blocks.push_back(fs::path(path).lexically_normal().string());
    return true;
}

// Whether nothing at all (not even a link) has the path.
bool nameIsFree(const fs::path& path) {
    std::error_code failure;
    return fs::symlink_status(path, failure).type() == fs::file_type::not_found;
}

// The names kxrhost gives the projects of a stem in the folder, by N: the plain
// "<stem>.prj" (1), then "<stem>~N.prj" (N from 2).
fs::path projectName(const fs::path& folder, const std::string& stem, uint64_t n) {
    return folder / (n == 1 ? stem + ".prj" : stem + "~" + std::to_string(n) + ".prj");
}

// The files of those names: the plain one (there or not), and every "~N" one the
// folder holds.
std::map<uint64_t, fs::path> projectNames(const fs::path& folder, const std::string& stem) {
    std::map<uint64_t, fs::path> names{{1, projectName(folder, stem, 1)}};
    const std::string numbered = stem + "~";
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(numbered) || !name.ends_with(".prj")) continue;
        const std::string digits = name.substr(numbered.size(), name.size() - numbered.size() - 4);
        if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (const uint64_t n = std::stoull(digits); n >= 2) names[n] = entry.path();
    }
    return names;
}

// Why the plain project file, which is there, is not this run's project of the
// point files (blocks).
std::string whyAnotherProject(const fs::path& plain, std::vector<std::string> blocks) {
    WrittenProject other;
    if (!readWrittenProject(plain, other)) return "<" + plain.string() + "> is not kxrhost's project of these point files";
    std::sort(blocks.begin(), blocks.end());
    std::sort(other.blocks.begin(), other.blocks.end());
    return "The project <" + plain.string() + "> names " +
           (other.blocks == blocks ? "these point files in another order" : "other point files");
}

// The project to show: a ".prj" given alone, else kxrhost's project of the point
// files in the output folder, which names them by their absolute paths:
// "<first file>_project.prj". A project file of that name that is not kxrhost's
// project of these files in this order (another run's of other files, or one
// written by hand) is never written over, nor is its store touched: this run's
// project is then "<first file>_project~N.prj", the one of these files where the
// folder holds one (a later run finds it again), else the first name free (N from
// 2), and the run says so. A project of these files whose storage line is another
// (the first file was written again as another LAS version) is written again.
bool projectFor(const Options& o, std::string& project) {
    if (o.files.size() == 1 && kindOf(o.files[0]) == kPointFileProject) {
        project = fs::absolute(o.files[0]).string();
        return true;
    }
    const std::string storage = storageOf(o.files[0]);
    if (storage.empty()) {
        complain(o.files[0] + ": not a LAS, fast binary or PLY file");
        return false;
    }
    std::vector<std::string> blocks;
    for (const std::string& f : o.files) {
        if (kindOf(f) != kindOf(o.files[0])) {
            complain(f + ": a project holds point files of one kind");
            return false;
        }
        blocks.push_back(fs::absolute(f).lexically_normal().string());
    }
    // The project's own store files (com tree, shape file) take the project's stem:
    // it must differ from every point file's, whose block trees take theirs.
    const fs::path folder = fs::absolute(o.outDir);
    const std::string stem = fs::path(o.files[0]).stem().string() + "_project";
    fs::path chosen;
    bool write = true;
    for (const auto& [n, name] : projectNames(folder, stem)) {
        WrittenProject found;
        if (readWrittenProject(name, found) && found.blocks == blocks) {
            chosen = name;
            write = found.storage != storage;
            break;
        }
    }
    for (uint64_t n = 1; chosen.empty(); ++n)
        if (nameIsFree(projectName(folder, stem, n))) chosen = projectName(folder, stem, n);
    project = chosen.string();
    if (const fs::path plain = projectName(folder, stem, 1); chosen != plain && !nameIsFree(plain))
        say("kxrhost: " + whyAnotherProject(plain, blocks) + ": this run's project is <" + project + ">.\n");
    if (!write) return true;
    // Written aside and renamed into place: a run that ends half-way leaves no cut project.
    if (!plat::replaceFileBytes(plat::widePath(project).c_str(), projectText(storage, blocks))) {
        complain("cannot write " + project + ": " + plat::writeFailureReason(errno));
        return false;
    }
    say("kxrhost: wrote project " + project + "\n");
    return true;
}

// Polls the engine's progress until its job ends, printing it as it moves; false
// when the job raised an error (printed).
bool waitForJob(const char* what) {
    int shown = -100;
    std::wstring shownText;
    for (;;) {
        const int percent = kxrCalculateGetProgressStatus();
        wchar_t text[2048] = L"";
        kxrCalculateGetProgressStatusDescription(text);
        if (percent >= 100) break;
        if (percent >= shown + 10 || shownText != text) {
            say(plat::host::formatText("kxrhost: %s %3d%% %s\n", what, percent, plat::utf8FromWide(text).c_str()));
            shown = percent;
            shownText = text;
        }
        plat::sleepMs(10);
    }
    wchar_t error[1024] = L"";
    if (kxrGetError(error)) {
        complain(std::string(what) + " failed: " + trimmed(plat::utf8FromWide(error)));
        return false;
    }
    say(plat::host::formatText("kxrhost: %s 100%%\n", what));
    return true;
}

// What the engine has for the user that is no error (a store made again, where
// its edits were kept): on the standard error, the run going on.
void tellNotice() {
    wchar_t notice[2048] = L"";
    if (kxrGetNotice(notice)) plat::host::output().error("kxrhost: " + trimmed(plat::utf8FromWide(notice)));
}

// Opens the project's store: kxrConvertPelvadoProject's result once no job runs
// before the load (1: a job runs first, the conversion or a wait while another
// program works on the project's store, which may begin again between this run's
// conversion and its load; the store it leaves is then loaded), -1 when a job
// failed (said).
int openStore(const std::wstring& path, uint64_t channelMask, const char* firstJob) {
    int result = kxrConvertPelvadoProject(path.c_str(), channelMask, nullptr, 0, false, false);
    tellNotice();
    for (int round = 0; result == 1 && round < 10; ++round) {
        const bool finished = waitForJob(round == 0 ? firstJob : "opening");
        tellNotice();  // what the conversion found (points stored coarser than their file's scale)
        if (!finished) return -1;
        result = kxrConvertPelvadoProject(path.c_str(), channelMask, nullptr, 0, false, false);
        tellNotice();
    }
    return result;
}

// Converts the project when needed and loads it.
bool loadProject(const std::string& project, uint64_t channelMask) {
    const std::wstring path = plat::widePath(project.c_str());
    const bool converted = kxrIsProjectConverted(path.c_str()) == 1;
    say(std::string("kxrhost: ") + (converted ? "loading " : "converting ") + project + "\n");
    const int result = openStore(path, channelMask, "converting");
    if (result < 0) return false;
    if (result != 2) {
        wchar_t error[1024] = L"";
        kxrGetError(error);
        complain("the project did not load: " + trimmed(plat::utf8FromWide(error)));
        return false;
    }
    say("kxrhost: project loaded\n");
    // A store converted before for other channels (by another program, as the main
    // job converts without elevation) lacks the files of channels read from the
    // point files (rgb, intensity, classification) or worked out from them
    // (elevation): the engine would show each point in the channel's fill value,
    // one colour for all, or could not show the channel at all. They are added.
    // A channel that cannot be added (a store on a read-only disk) is said, and the
    // store, which the engine leaves as it was, is loaded again: its other channels
    // are drawn, and that one is refused where it is asked for.
    uint64_t available = 0;
    kxrGetAvailableChannels(&available);
    for (const int id : {1, 5, 6, 7}) {
        if (!(channelMask >> id & 1) || (available >> id & 1)) continue;
        say(plat::host::formatText("kxrhost: adding channel %d to the store\n", id));
        const int added = kxrCreateProjectChannel(path.c_str(), id, nullptr);
        tellNotice();  // where the edits of a channel made again were kept
        if (added != 1) {
            wchar_t error[1024] = L"";
            const std::string why = kxrGetError(error) ? ": " + trimmed(plat::utf8FromWide(error)) : "";
            complain(plat::host::formatText("the engine did not add channel %d to the store", id) + why);
        } else if (waitForJob("adding the channel")) {
            continue;
        }
        if (openStore(path, channelMask, "opening") != 2) {
            wchar_t error[1024] = L"";
            kxrGetError(error);
            complain("the project did not load again: " + trimmed(plat::utf8FromWide(error)));
            return false;
        }
    }
    return true;
}

void setRows(ProjectionImageData& view, const double right[3], const double up[3], const double back[3]) {
    for (int j = 0; j < 3; ++j) {
        view.rotation[0][j] = float(right[j]);
        view.rotation[1][j] = float(up[j]);
        view.rotation[2][j] = float(back[j]);
    }
}

// One of the standard views: top and front are parallel, oblique is a perspective
// from the south-west, 35 degrees above the horizon. The camera looks along minus
// the third rotation row; the first row is the screen's right, the second its up.
void setStandardView(ProjectionImageData& view, const std::string& name) {
    if (name == "top") {
        const double right[3] = {1, 0, 0}, up[3] = {0, 1, 0}, back[3] = {0, 0, 1};
        setRows(view, right, up, back);
        view.viewFlags |= kViewParallel;
    } else if (name == "front") {
        const double right[3] = {1, 0, 0}, up[3] = {0, 0, 1}, back[3] = {0, -1, 0};
        setRows(view, right, up, back);
        view.viewFlags |= kViewParallel;
    } else {
        const double a = M_PI / 4, e = 35 * M_PI / 180;
        const double look[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), -std::sin(e)};
        double right[3] = {look[1], -look[0], 0};
        const double n = std::hypot(right[0], right[1]);
        right[0] /= n;
        right[1] /= n;
        const double up[3] = {right[1] * look[2] - right[2] * look[1], right[2] * look[0] - right[0] * look[2],
                              right[0] * look[1] - right[1] * look[0]};
        const double back[3] = {-look[0], -look[1], -look[2]};
        setRows(view, right, up, back);
        view.viewFlags &= ~kViewParallel;
    }
}

// The nearest and farthest corner of the box along the view's depth axis, from
// its camera.
void boxDepths(const ProjectionImageData& view, const Bounds& b, double& nearest, double& farthest) {
    const double camera[3] = {view.cameraN, view.cameraE, view.cameraZ};
    nearest = 1e300;
    farthest = -1e300;
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                             (corner & 4) ? b.max[2] : b.min[2]};
        double d = 0;
        for (int j = 0; j < 3; ++j) d -= (p[j] - camera[j]) * double(view.rotation[2][j]);
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
    }
}

// The depth range of the project's box seen from the fitted camera: the closest
// and the farthest of its corners along the viewing direction, with a margin.
// Without a box, a wide range.
void setDepthRange(ProjectionImageData& view, const Bounds& b) {
    double nearest = 0.01, farthest = 1e6;
    if (b.known) boxDepths(view, b, nearest, farthest);
    // A parallel view sees the same picture from any distance: its camera is moved
    // back until the box lies a metre in front of it, so no point sits on the near
    // plane (the fit puts the camera level with the nearest points, and a cloud of
    // one point would lie on it whole).
    if (b.known && (view.viewFlags & kViewParallel) && nearest < 1.0) {
        const double back = 1.0 - nearest;
        view.cameraN += back * double(view.rotation[2][0]);
        view.cameraE += back * double(view.rotation[2][1]);
        view.cameraZ += back * double(view.rotation[2][2]);
        boxDepths(view, b, nearest, farthest);
    }
    const double margin = 0.01 * std::max(farthest - nearest, 1.0);
    view.closestDepth = view.closeDepth = float(std::max(nearest - margin, 0.01));
    view.farDepth = float(std::max(farthest + margin, double(view.closestDepth) + 1.0));
    kxrSetMatrixAndPLD(&view);
}

// A cloud with no extent across the view (one point, a vertical line seen from
// above) gives the fit nothing to fit to: it keeps its zoom. Such a view is centred
// on the box and shows about one unit (a perspective from as far as its lens shows
// that). Any other cloud, however small, is the fit's.
void centreOnACloudWithoutExtent(ProjectionImageData& view, const Bounds& b) {
    if (!b.known) return;
    for (int axis = 0; axis < 2; ++axis) {
        double lo = 1e300, hi = -1e300;
        for (int corner = 0; corner < 8; ++corner) {
            const double p[3] = {(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                                 (corner & 4) ? b.max[2] : b.min[2]};
            double d = 0;
            for (int j = 0; j < 3; ++j) d += p[j] * double(view.rotation[axis][j]);
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        // An extent within a few steps of single precision at the cloud's
        // coordinates is none: the engine's projection rows are single precision,
        // and a perspective fitted that close shows nothing (a centimetre at survey
        // coordinates of 600 km).
        if (hi - lo > 1e-7 * std::max({1.0, std::fabs(lo), std::fabs(hi)})) return;
    }
    // The perspective camera stands back along the view's depth axis (the third
    // rotation row points from the scene to the camera).
    double distance = 0;
    if (view.viewFlags & kViewParallel)
        view.zoom = std::min(1.9f / view.aspect, 1.9f);
    else
        distance = std::max(double(view.focalLength) * double(view.zoom), 1.0);
    view.cameraN = (b.min[0] + b.max[0]) / 2 + distance * double(view.rotation[2][0]);
    view.cameraE = (b.min[1] + b.max[1]) / 2 + distance * double(view.rotation[2][1]);
    view.cameraZ = (b.min[2] + b.max[2]) / 2 + distance * double(view.rotation[2][2]);
    kxrSetMatrixAndPLD(&view);
}

// The elevation ramp is black at both of its ends (0 and 16383): the heights of the
// box take its part from 256 (blue) to 8192 (white), which shows on the black
// background; a cloud without a height range takes the middle of that part.
void setElevationColours(ProjectionImageData& view, const Bounds& b) {
    if (!b.known) return;
    constexpr double kLowest = 256, kHighest = 8192;
    const double range = b.max[2] - b.min[2];
    if (range > 1e-6 * std::max(1.0, std::fabs(b.min[2]))) {
        view.elevationColourScale = float((kHighest - kLowest) / range);
        view.elevationColourBase = float(b.min[2] - kLowest / double(view.elevationColourScale));
    } else {
        view.elevationColourScale = 1.0f;
        view.elevationColourBase = float(b.min[2] - (kLowest + kHighest) / 2);
    }
}

// Fits the view to a world box of some extent as kxrFitView fits it to the
// project's points: through a grid of the box's corners. The view keeps the
// project's frame.
void fitViewToBox(ProjectionImageData& view, const Bounds& b) {
    const double extent = std::max({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
    if (!b.known || !(extent > 0)) return;
    constexpr double kUnits = 1e6;  // grid units across the box's largest side
    PointCloudSummary frame{};
    frame.count = 8;
    frame.scaleX = frame.scaleY = frame.scaleZ = extent / kUnits;
    frame.offsetX = b.min[0], frame.offsetY = b.min[1], frame.offsetZ = b.min[2];
    frame.minX = b.min[0], frame.minY = b.min[1], frame.minZ = b.min[2];
    frame.maxX = b.max[0], frame.maxY = b.max[1], frame.maxZ = b.max[2];
    Point3Di corners[8];
    for (int k = 0; k < 8; ++k) {
        int32_t* axis[3] = {&corners[k].x, &corners[k].y, &corners[k].z};
        for (int j = 0; j < 3; ++j)
            *axis[j] = (k >> j) & 1 ? int32_t(std::lround((b.max[j] - b.min[j]) / frame.scaleX)) : 0;
    }
    void* grid = kxrCreateOctGrid(corners, &frame, 0, 0);
    if (!grid) return;
    const PointCloudSummary project = view.summary;
    kxrFitOctGrid(&view, grid);
    kxrCloseOctGrid(grid);
    view.summary = project;
    kxrSetMatrixAndPLD(&view);
}

// Renders one view of the loaded project in a channel and writes it as a PNG: the
// view fitted to the project's points, or, when `drawn` is known, to that box of
// what is drawn (splats reaching beyond their centres).
bool renderView(const Options& o, const std::string& viewName, const ChannelChoice& channel, const Bounds& points,
                const Bounds& drawn, const fs::path& file) {
    const Bounds& bounds = drawn.known ? drawn : points;
    ProjectionImageData view{};
    kxrSetDefaultView(&view);
    view.width = o.width;
    view.height = o.height;
    view.pageIndex = 0;
    view.channel = channel.id;
    view.backgroundColour = 0x000000;
    // One render mode in both engine modes (the default view's differs: 17 on the
    // GPU, 16 on the CPU), so that the pictures of the two agree point for point.
    view.renderFlags = 17;
    setStandardView(view, viewName);
    kxrFitView(&view);
    if (drawn.known) fitViewToBox(view, drawn);
    centreOnACloudWithoutExtent(view, bounds);
    wchar_t error[1024] = L"";
    if (kxrGetError(error)) {
        complain(viewName + " view: " + trimmed(plat::utf8FromWide(error)));
        return false;
    }
    if (channel.id == 6) setElevationColours(view, bounds);
    setDepthRange(view, bounds);
    // The blocks stream in once the view has reached the block loader: the view is
    // drawn again whenever the engine has something new to show, until every block
    // is in and drawn and the news has stopped (at most --wait). Between the draws
    // the host only asks: a frame drawn without news would show what the last one
    // showed.
    std::error_code failure;
    fs::remove(file, failure);  // never leave an older run's picture as this one's
    int frames = 0;
    bool locked = false;
    auto draw = [&](bool) {
        if (locked) kxrReleasePageLockPri(view.pageIndex);  // the last frame's page, held until now
        ++frames;
        locked = kxrSetView(&view) == 1;
        if (!locked) complain("the engine refused the " + viewName + " view");
        return locked;
    };
    uint64_t waitedMs = 0;
    const bool finished = plat::redrawUntilQuiet([] {}, [] { return kxrUpdateRequested(); }, draw, 1000,
                                                 uint64_t(o.waitSeconds) * 1000, &waitedMs);
    if (!locked) return false;
    plat::logPrintf("kxrhost: %s view of channel %s drawn %d times\n", viewName.c_str(), channel.name, frames);
    std::vector<uint32_t> pixels(view.frameSlice, view.frameSlice + size_t(view.width) * size_t(view.height));
    kxrReleasePageLockPri(view.pageIndex);
    const std::string what = file.filename().string();
    if (!finished) {
        complain(what + ": the view " + plat::host::stillLoading(waitedMs, o.waitSeconds));
        return false;
    }
    if (const std::string why = plat::host::whyPictureShowsNothing(pixels); !why.empty()) {
        complain(what + ": the view shows no points: " + why + ": no picture written");
        return false;
    }
    std::string problem;
    // Frame rows count from the bottom of the picture.
    if (!plat::writePng(file.string(), pixels.data(), view.width, view.height, view.width, true, &problem)) {
        complain(problem);
        return false;
    }
    say("kxrhost: wrote " + file.string() + "\n");
    // A view that misses blocks it sees is no picture of the whole view: it is
    // written (the overview fills the gaps), and the run fails with why.
    plat::ShownBlocks shown = plat::shownBlocks();
    shown.memoryOption = "--memory";
    if (!shown.project.allIn()) {
        if (!shown.whole()) {
            complain(what + " is drawn from the overview where blocks are missing: " + shown.account());
            return false;
        }
        say("kxrhost: " + what + ": " + shown.account() + "\n");
    }
    return true;
}

// Whether the channel draws Gaussian splats (on a device; the CPU draws their
// centres as points).
bool drawsSplats(const ChannelChoice& c) { return (c.id == 49 || c.id == 50) && !kxrGetCpuMode(); }

// Sets the channel the loaded project shows; false (said) when the job failed.
bool showChannel(const ChannelChoice& channel) {
    say(std::string("kxrhost: channel ") + channel.name + "\n");
    kxrSetProjectChannel(channel.id, nullptr);
    return waitForJob("setting the channel");
}

// Whether the points shown are Gaussian splats: of PLY files, or of a project whose
// point files are (its storage line says so, as the engine reads it).
bool showsSplats(const Options& o) {
    if (kindOf(o.files[0]) != kPointFileProject) return kindOf(o.files[0]) == kPointFilePly;
    plat::TextReader project;
    if (!project.open(plat::widePath(o.files[0].c_str()).c_str())) return false;
    std::wstring line;
    bool ply = false;
    while (!ply && project.readLine(line)) ply = line.starts_with(L"Storage=PlyBinary");
    return ply;
}

// Why the project cannot be drawn in the channel (empty: it can). Splats have no
// intensity nor classification (the engine would draw one fill value for all),
// points of LAS and fast binary files no splats, and the CPU draws no splats (only
// their centres, as dots).
std::string whyNotDrawn(const ChannelChoice& c, bool splatProject) {
    const std::string none = std::string(": no ") + c.name + " views are drawn";
    if (c.id == 49 || c.id == 50) {
        if (!splatProject) return "the project has no Gaussian splats" + none;
        if (kxrGetCpuMode()) return "Gaussian splats are drawn on the GPU only" + none + " on the CPU";
    }
    if (splatProject && (c.id == 5 || c.id == 7)) return std::string("the splats have no ") + c.name + none;
    return "";
}

// The channels drawn, each once, in the order asked. Points without colours (no
// colour fields, or every colour byte 0 or every one 255, as the engine judges the
// loaded project's rgb channel) would be drawn in one colour, black or white: they
// are drawn by their intensity in place of rgb, as the plug-in shows them, and the
// user is told so. A channel asked for by name that the project cannot be drawn in
// is said and counted in `refused`; one of the default set is only left out, said. `shown` is the channel the project shows (rgb, when asked: the engine
// judges the channel shown); false (said) when rgb could not be set.
bool channelsToDraw(const Options& o, std::vector<ChannelChoice>& channels, int& shown,
                    int& refused) {
    const bool splatProject = showsSplats(o);
    const ChannelChoice rgb = kChannels[0], intensity = kChannels[1];
    ChannelChoice drawnAsRgb = rgb;
    if (std::any_of(o.channels.begin(), o.channels.end(), [](const ChannelChoice& c) { return c.id == 1; })) {
        if (!showChannel(rgb)) return false;
        shown = rgb.id;
        if (kxrGetProjectColours() == 0) {
            say("kxrhost: the points have no colours: the views show their intensity in place of rgb\n");
            drawnAsRgb = intensity;
        }
    }
    uint64_t taken = 0;
    for (ChannelChoice c : o.channels) {
        if (c.id == 1) c = drawnAsRgb;
        if (taken & (1ull << c.id)) continue;
        taken |= 1ull << c.id;
        if (const std::string why = whyNotDrawn(c, splatProject); !why.empty()) {
            // A channel asked for by name is refused; one of the default set the
            // project lacks is only left out.
            if (o.channelsGiven) {
                complain(why);
                ++refused;
            } else {
                say("kxrhost: " + why + "\n");
            }
            continue;
        }
        channels.push_back(c);
    }
    return true;
}

int showProject(const Options& o, DrawnExtent extent) {
    std::string project;
    if (!projectFor(o, project)) return 1;
    uint64_t mask = 0;
    for (const ChannelChoice& c : o.channels) mask |= 1ull << c.id;
    // Points without colours are drawn by their intensity in place of rgb: it is
    // converted with it.
    if (mask & (1ull << 1)) mask |= 1ull << 5;
    // The device's block pool holds channel values up to this width: the splat
    // records are 24 bytes (16 compressed).
    if (mask & (1ull << 49)) kxrSetMaxChannelWidth(24);
    else if (mask & (1ull << 50)) kxrSetMaxChannelWidth(16);
    if (!loadProject(project, mask)) return 1;
    const Bounds bounds = loadedProjectBounds();
    if (bounds.known)
        say(plat::host::formatText("kxrhost: the points lie within x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f\n",
                                   bounds.min[0], bounds.max[0], bounds.min[1], bounds.max[1], bounds.min[2],
                                   bounds.max[2]));
    std::vector<ChannelChoice> channels;
    int shown = 0, refused = 0;
    if (!channelsToDraw(o, channels, shown, refused)) return 1;
    // Splats are drawn beyond their centres: their views are fitted to how far
    // they reach, measured from the point files (of a project given, from its
    // blocks' files).
    const bool splats = std::any_of(channels.begin(), channels.end(), drawsSplats);
    int failed = refused;
    if (splats && extent.files == 0 && kindOf(o.files[0]) == kPointFileProject) {
        double drawn[6];
        uint64_t count = 0;
        if (!kxrMeasurePointCloudFile(plat::widePath(project.c_str()).c_str(), &count, nullptr, drawn)) {
            // The views are fitted to the splats' centres: the outer ones may be cut.
            complain("cannot measure how far the splats are drawn: " + readFailure(project));
            ++failed;
        } else if (count) {
            takeBox(extent.drawn, drawn);
        }
    }
    // Pictures are named after what was shown: the project given, or the first point file.
    const std::string stem = fs::path(o.files[0]).stem().string();
    for (const ChannelChoice& channel : channels) {
        if (channel.id != shown && !showChannel(channel)) {
            ++failed;
            continue;
        }
        shown = channel.id;
        const Bounds drawn = drawsSplats(channel) && extent.drawn.known ? extent.drawn : Bounds{};
        for (const std::string& v : o.views) {
            const fs::path file = fs::path(o.outDir) / (stem + "_" + v + "_" + channel.name + ".png");
            if (!renderView(o, v, channel, bounds, drawn, file)) ++failed;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const bool parsed = parseOptions(argc, argv, options);
    if (const int code = plat::host::commandLineExit(parsed, "kxrhost", kUsage, kHelp, options.help, options.version,
                                                     options.problem);
        code >= 0)
        return code;
    std::string problem;
    for (const std::string& f : options.files) {
        if (!plat::host::checkInputFile(f, problem)) {
            complain(problem);
            return 1;
        }
    }
    // The output folder holds the log, the project written for bare point files
    // and the pictures: one run at a time.
    plat::host::FolderLock lock;
    if (options.infoOnly) {
        // --info makes no output folder: the engine's log has no file to go to and
        // is dropped (-v shows it).
        if (!plat::host::output().logTo("/dev/null", options.verbose, problem)) {
            complain(problem);
            return 1;
        }
    } else {
        std::error_code failure;
        fs::create_directories(options.outDir, failure);
        if (failure) {
            complain("cannot create " + options.outDir + ": " + failure.message());
            return 1;
        }
        options.outDir = fs::absolute(options.outDir).lexically_normal().string();
        if (!lock.take(options.outDir, problem) ||
            !plat::host::output().logTo((fs::path(options.outDir) / "kxrhost.log").string(), options.verbose, problem)) {
            complain(problem);
            return 1;
        }
    }
    kxrDllInit();
    kxrSetTelemetrySession(0, 0, 0, 0, 0);
    const uint64_t device = kxrGetTotalCudaMemory_bytes(0);
    if (device) kxrSetImageMem(unsigned(device / 2 / 1000000));
    // The point memory: as given, else half of what the machine has available; on a
    // device at most the share the plug-in gives points (three tenths), so that the
    // image budget (the Gaussian splat buffers) and the frames fit beside it.
    uint64_t memoryMB = options.memoryMB;
    if (memoryMB == 0) {
        memoryMB = std::max<uint64_t>(plat::memoryStatus().availablePhysical / 2 / 1000000, 256);
        if (device) memoryMB = std::min<uint64_t>(memoryMB, device * 3 / 10 / 1000000);
    }
    kxrSetCpuMemoryUsageLimit(memoryMB);
    wchar_t folder[] = L"";
    uint32_t* frame = kxrInit(options.height, options.width, memoryMB, false, folder);
    if (!frame) {
        complain("the engine did not start");
        return 1;
    }
    const bool cpu = kxrGetCpuMode();
    say("kxrhost: engine loaded, " + plat::host::renderingMode(cpu, true, kxrGetGPUDetectedMemory()) +
        (cpu ? plat::host::formatText(", point memory %llu MB", (unsigned long long)memoryMB) : std::string()) + "\n");
    bool allRead = true;
    DrawnExtent extent;
    for (const std::string& f : options.files)
        if (kindOf(f) != kPointFileProject) allRead = describePointFile(f, !options.infoOnly, extent) && allRead;
    // The splats' reach is known for the views when every file given was measured.
    if (extent.files != options.files.size()) extent = DrawnExtent{};
    int result = allRead ? 0 : 1;
    if (!options.infoOnly && allRead) result = showProject(options, extent);
    kxrFree();
    return result;
}
