// What the stand-in host programs (msstation_host, tavrik_host) share: their
// command line, the folder of the libraries they load, and the two views they
// show of a box of points (a top view and a camera view from the south-west).
// Each host turns the frames below into its own view records.
//
// Every program a user runs writes a view's picture only when it is the finished frame
// of the whole project (every block in, then quiet, within --wait) and shows more than
// one colour; where it cannot draw, it says why and exits 1. Errors go once to the
// standard error, with the path and the system's reason (plat::writeFailureReason for a
// write).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/pelvado/pelvado_standin.h"
#include "platform/text.h"

namespace plat::host {

//   <program> [--out DIR] [--size WxH] [--lib DIR] [<switch>] [-v] file
struct ProgramOptions {
    std::string out;
    int width = 1024, height = 768;
    std::string lib;
    bool switched = false;  // the program's one switch was given
    std::string file;
    int waitSeconds = 60;   // how long the views may take to show the whole project
    bool verbose = false;   // -v: the engine's log on the console too
    bool help = false, version = false;
    std::string problem;    // why the command line was refused
};

struct ProgramSyntax {
    const char* program;   // "msstation", as the messages start
    const char* switchName;  // "--gpu"
    int maxWidth, maxHeight;
    const char* usage;       // the whole usage line
    const char* help = "";   // what the options do, printed after the usage line on --help
};

// The switches every program takes: --help (-h), --version, -v (--verbose). True
// when `a` is one of them (recorded).
inline bool takeCommonSwitch(const std::string& a, bool& help, bool& version, bool& verbose) {
    if (a == "--help" || a == "-h") return help = true;
    if (a == "--version") return version = true;
    if (a == "-v" || a == "--verbose") return verbose = true;
    return false;
}

// False (the problem in o.problem) for a command line the program does not take.
// --help and --version stop the parse with true.
inline bool parseProgramOptions(int argc, char** argv, const ProgramSyntax& s, ProgramOptions& o) {
    auto refuse = [&](const std::string& problem) {
        o.problem = problem;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (takeCommonSwitch(a, o.help, o.version, o.verbose)) {
            if (o.help || o.version) return true;
        } else if (a == "--out" && more) {
            o.out = argv[++i];
            if (o.out.empty()) return refuse(std::string(s.program) + ": --out takes a folder");
        } else if (a == "--size" && more) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
                o.width > s.maxWidth || o.height > s.maxHeight)
                return refuse(std::string(s.program) + ": --size takes WxH, 16 to " + std::to_string(s.maxWidth) +
                              " by 16 to " + std::to_string(s.maxHeight));
        } else if (a == "--wait" && more) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end || seconds < 0 || seconds > 3600)
                return refuse(std::string(s.program) + ": --wait takes seconds, 0 to 3600");
            o.waitSeconds = int(seconds);
        } else if (a == "--lib" && more) {
            o.lib = argv[++i];
        } else if (a == s.switchName) {
            o.switched = true;
        } else if (!a.empty() && a[0] == '-') {
            return refuse(std::string(s.program) + ": unknown option " + a);
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            return refuse(std::string(s.program) + ": one point file only");
        }
    }
    if (o.file.empty()) return refuse(std::string(s.program) + ": no file given");
    return true;
}

// The version every program of the system prints on --version.
#ifndef KXR_VERSION
#define KXR_VERSION "unknown"
#endif
inline const char* programVersion() { return KXR_VERSION; }

// What a program does with its command line before anything else: the usage and
// help on --help (exit 0), the version on --version (exit 0), the problem and the
// usage line on the standard error for a command line it does not take (exit 2).
// -1: go on.
inline int commandLineExit(bool parsed, const char* name, const char* usage, const char* help, bool wantsHelp,
                           bool wantsVersion, const std::string& problem) {
    if (parsed && wantsHelp) {
        std::fprintf(stdout, "%s\n%s", usage, help);
        std::fflush(stdout);
        return 0;
    }
    if (parsed && wantsVersion) {
        std::fprintf(stdout, "%s %s\n", name, programVersion());
        std::fflush(stdout);
        return 0;
    }
    if (parsed) return -1;
    std::fprintf(stderr, "%s\n%s\n", problem.c_str(), usage);
    return 2;
}

inline int handleCommandLine(int argc, char** argv, const ProgramSyntax& s, ProgramOptions& o) {
    const bool parsed = parseProgramOptions(argc, argv, s, o);
    const std::string name = std::string(s.program) + "_host";
    return commandLineExit(parsed, name.c_str(), s.usage, s.help, o.help, o.version, o.problem);
}

// Where a program's lines go. The messages meant for the user go to the console
// (standard output), errors to the standard error, each once. Everything else the
// process prints on its standard output (the engine's log, the libraries' lines)
// goes into a log file in the output folder once `logTo` has opened it, where the
// user's messages and errors are copied too; with -v (verbose) the standard output
// stays on the console and no log file is written.
class ProgramOutput {
public:
    ProgramOutput() = default;
    ProgramOutput(const ProgramOutput&) = delete;
    ProgramOutput& operator=(const ProgramOutput&) = delete;
    ~ProgramOutput() { restore(); }

    // False (the reason in `problem`) when the log file cannot be opened.
    bool logTo(const std::string& path, bool verbose, std::string& problem) {
        if (verbose || console_ >= 0) return true;
        const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) {
            problem = "cannot write the log " + path + ": " + std::strerror(errno);
            return false;
        }
        std::fflush(stdout);
        console_ = ::dup(STDOUT_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::close(log);
        logPath_ = path;
        return true;
    }
    const std::string& logPath() const { return logPath_; }

    // A message for the user: on the console, and in the log.
    void say(const std::string& line) {
        writeAll(console_ >= 0 ? console_ : STDOUT_FILENO, line);
        if (console_ >= 0) writeAll(STDOUT_FILENO, line);
    }
    // An error: on the standard error, and in the log.
    void error(const std::string& line) {
        // One line, however many line ends a reason passed on from a library ends with.
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        text += '\n';
        writeAll(STDERR_FILENO, text);
        if (console_ >= 0) writeAll(STDOUT_FILENO, text);
    }

    // Standard output back on the console (the log file closed).
    void restore() {
        if (console_ < 0) return;
        std::fflush(stdout);
        ::dup2(console_, STDOUT_FILENO);
        ::close(console_);
        console_ = -1;
    }

private:
    static void writeAll(int fd, const std::string& text) {
        if (fd == STDOUT_FILENO) std::fflush(stdout);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    int console_ = -1;
    std::string logPath_;
};

// printf-style text.
inline std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string formatText(const char* format, ...) {
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// Where the engine draws, in the words every program says it: "rendering on the
// GPU (8000 MB)" (the device's memory), "rendering on the CPU", or, where the GPU
// was asked for and none could be used, "rendering on the CPU (no usable GPU)".
inline std::string renderingMode(bool cpuMode, bool gpuAsked, uint64_t deviceMB) {
    if (!cpuMode) return formatText("rendering on the GPU (%llu MB)", (unsigned long long)deviceMB);
    return gpuAsked ? "rendering on the CPU (no usable GPU)" : "rendering on the CPU";
}

// What a program says of a view the wait ended before it settled: how long it had
// been drawn and redrawn (`waitedMs`, wall time from its first drawing; a drawing
// under way when `waitSeconds` ran out ends first), as "was still loading 61 s
// after it was first drawn (--wait 60): no picture written".
inline std::string stillLoading(uint64_t waitedMs, int waitSeconds) {
    return formatText("was still loading %llu s after it was first drawn (--wait %d): no picture written",
                      (unsigned long long)(waitedMs / 1000), waitSeconds);
}

// The program's one output.
inline ProgramOutput& output() {
    static ProgramOutput out;
    return out;
}

// False, with the reason and the path in `problem`, for an input that is not a
// regular file that can be read (a FIFO or a device would block or never end).
inline bool checkInputFile(const std::string& path, std::string& problem) {
    const int error = plat::regularFileReadError(path);
    if (error == 0) return true;
    problem = error == plat::kNotARegularFile ? path + " is not a regular file"
                                              : "cannot open " + path + ": " + std::strerror(error);
    return false;
}

// One run at a time in an output folder: a second run into the same folder would
// delete and rewrite the files the first still converts and reads. The lock is
// "run.lock" in the folder, held for the life of this record (and of the process:
// the system drops it when the process ends, however it ends).
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // False (the reason in `problem`) when another run holds the folder or the lock
    // file cannot be made.
    bool take(const std::string& folder, std::string& problem) {
        const std::string path = (std::filesystem::path(folder) / "run.lock").string();
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            problem = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            problem = errno == EWOULDBLOCK ? folder + " is in use by another run: choose another output folder or wait"
                                           : "cannot lock " + path + ": " + std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
};

// The folder of the engine, plug-in and Pelvado libraries: --lib, else the lib
// folder beside the program's bin folder (anchor: an address in the program).
inline std::string libraryFolder(const ProgramOptions& o, void* anchor) {
    if (!o.lib.empty()) return o.lib;
    namespace fs = std::filesystem;
    return (fs::path(utf8FromWide(moduleFolder(anchor))) / ".." / "lib").lexically_normal().string();
}

// What the Pelvado stand-in has for the user after reading a file that is no
// error (points stored coarser than their file's scale, and why), as a console
// line of the program; empty when it has nothing.
inline std::string pelvadoNotice(void* pelva, const char* program) {
    auto take = reinterpret_cast<PelvaStandInTakeNoticeFn>(dlsym(pelva, "PelvaStandInTakeNotice"));
    wchar_t notice[2048] = L"";
    if (!take || !take(notice, 2048)) return "";
    return std::string(program) + ": " + utf8FromWide(notice) + "\n";
}

// The plug-in starts the engine with a frame budget of 7920 x 2160 pixels, which
// its views share: `pixelsPerPicture` (w x h, times two for a stereo view) times
// the views drawn side by side in the budget must fit.
constexpr uint64_t kPlugInFramePixels = 7920ull * 2160ull;

inline bool framesFitThePlugInsBudget(int width, int height, int views) {
    return uint64_t(width) * uint64_t(height) * uint64_t(views) <= kPlugInFramePixels;
}

// A colour component that differs from the background's by at most this many
// levels (of 255) is not seen: points drawn that close to it are no picture.
constexpr int kUnseenLevels = 8;

// Why a picture (0x..RRGGBB words) shows no points, or "" when it shows some. A view
// that draws nothing is its background colour all over (the first pixel's: the
// views hold their points with a margin around them); points drawn within
// kUnseenLevels of that colour (black points on a black background) are not seen.
inline std::string whyPictureShowsNothing(const std::vector<uint32_t>& pixels) {
    if (pixels.empty()) return "the view has no pixels";
    const uint32_t background = pixels.front() & 0xFFFFFF;
    int farthest = 0;  // the largest difference of a component from the background's
    for (uint32_t p : pixels)
        for (int shift = 0; shift < 24; shift += 8)
            farthest = std::max(farthest, std::abs(int((p >> shift) & 0xFF) - int((background >> shift) & 0xFF)));
    if (farthest > kUnseenLevels) return "";
    if (farthest == 0) return formatText("every pixel is the background colour #%06X", unsigned(background));
    return formatText("every pixel lies within %d levels of the background colour #%06X: the points' colours are "
                      "too close to it to be seen",
                      farthest, unsigned(background));
}

// What a host of the plug-in's views says of view n (from 1) that shows no points,
// and why (whyPictureShowsNothing, or that the plug-in never drew it).
inline std::string viewShowsNothing(int n, const char* name, const std::string& why) {
    return formatText("view %d (%s) shows no points: %s: no picture written", n, name, why.c_str());
}
constexpr const char* kViewNeverDrawn = "the plug-in never drew it";

// The frames below hold a box of points, however small, at the size of the view.
// A side without extent (a flat plane's height, the width of a vertical line)
// gives them nothing to hold across it: a side below a thousandth of the box's
// largest is widened to that, so a vertical line seen from above is a dot in the
// middle of the view. A box of no extent at all (one point) is widened to one unit.
inline void widenBox(double min[3], double max[3]) {
    const double largest = std::max({max[0] - min[0], max[1] - min[1], max[2] - min[2]});
    const double least = largest > 0 ? 1e-3 * largest : 1.0;
    for (int j = 0; j < 3; ++j) {
        if (max[j] - min[j] >= least) continue;
        const double centre = (min[j] + max[j]) / 2;
        min[j] = centre - least / 2;
        max[j] = centre + least / 2;
    }
}

// A top view of the box (min, max; of some extent, see widenBox), widened to the
// view's aspect, with a margin of 5% of its larger side: the centre, width and
// height on the ground plane.
struct TopFrame {
    double centreX, centreY, width, height, margin;
};

inline TopFrame topFrame(const double min[3], const double max[3], int pixelsWide, int pixelsHigh) {
    double w = max[0] - min[0], h = max[1] - min[1];
    const double margin = 0.05 * std::max(w, h);
    w += 2 * margin;
    h += 2 * margin;
    const double aspect = double(pixelsWide) / pixelsHigh;
    if (w / h < aspect)
        w = h * aspect;
    else
        h = w / aspect;
    return {(min[0] + max[0]) / 2, (min[1] + max[1]) / 2, w, h, margin};
}

// A camera from the south-west, 35 degrees above the horizon, that holds the box's
// bounding sphere: its unit axes (look into the scene, right, up), the view's size
// on the target plane, and the distances from the camera to the target and to the
// rear and front planes.
struct CameraFrame {
    double centre[3];
    double look[3], right[3], up[3];
    double viewWidth, viewHeight;
    double distance, back, front;
};

inline CameraFrame southWestCamera(const double min[3], const double max[3], int pixelsWide, int pixelsHigh) {
    CameraFrame f{};
    for (int j = 0; j < 3; ++j) f.centre[j] = (min[j] + max[j]) / 2;
    const double r = 0.5 * std::hypot(max[0] - min[0], max[1] - min[1], max[2] - min[2]);
    const double a = M_PI / 4, e = 35 * M_PI / 180;
    f.look[0] = std::cos(e) * std::cos(a);
    f.look[1] = std::cos(e) * std::sin(a);
    f.look[2] = -std::sin(e);
    const double n = std::hypot(f.look[0], f.look[1]);
    f.right[0] = f.look[1] / n;
    f.right[1] = -f.look[0] / n;
    f.right[2] = 0;
    f.up[0] = f.right[1] * f.look[2] - f.right[2] * f.look[1];
    f.up[1] = f.right[2] * f.look[0] - f.right[0] * f.look[2];
    f.up[2] = f.right[0] * f.look[1] - f.right[1] * f.look[0];
    const double aspect = double(pixelsWide) / pixelsHigh;
    f.distance = 2.5 * r;
    // The sphere's outline, seen from the camera, on the target plane (its near
    // side looks larger than its radius there), with a margin of 5%.
    const double outline = r * f.distance / std::sqrt(f.distance * f.distance - r * r);
    f.viewWidth = 2.1 * outline * std::max(1.0, aspect);
    f.viewHeight = f.viewWidth / aspect;
    f.back = f.distance + 1.2 * r;
    f.front = std::max(f.distance - 1.2 * r, 0.05 * r);
    return f;
}

}  // namespace plat::host
