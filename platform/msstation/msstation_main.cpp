// The MicroStation stand-in host program: loads the Pelvado stand-in holding a
// point file's points, loads the plug-in as MicroStation loads an MDL application,
// runs its Update Loaded command (or, for a PLY file or a project, its load
// command with the file chosen), lets the views redraw while the engine streams
// blocks in, and writes one PNG per view.
//
//   msstation_host [--out DIR] [--size WxH] [--lib DIR] [--gpu] [--wait S] [-v] file
//
// The views are a top view (view 1) and a perspective view from the south-west
// (view 2). Without --gpu the plug-in is started in CPU mode.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame/kxreng.h"
#include "platform/files.h"
#include "platform/host/host_program.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/image/png.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/msstation/msstation.h"
#include "platform/pelvado/pelvado.h"
#include "platform/pelvado/pelvado_standin.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

namespace fs = std::filesystem;
using plat::logPrintf;

constexpr uint64_t kUpdateLoaded = 0x0113010000000000ull;
constexpr uint64_t kLoadPly = 0x0103000000000000ull;
constexpr double kUorPerMaster = 1000.0;  // the model's working units are millimetres

const plat::host::ProgramSyntax kSyntax{
    "msstation", "--gpu", 8192, 8192,
    "usage: msstation_host [--out DIR] [--size WxH] [--lib DIR] [--gpu] [--wait S] [-v] <point file, .ply or .prj>",
    "Shows a point file (LAS .las, fast binary .fbi), a splat .ply file or a .prj project (of splat files or\n"
    "of point files) through the CAD plug-in in the MicroStation stand-in and writes a PNG per view into\n"
    "the output folder.\n"
    "  --out DIR    output folder (default msstation-views); the log is DIR/msstation.log\n"
    "  --size WxH   view size in pixels (default 1024x768; both views together within the\n"
    "               engine's frame budget of 7920x2160 pixels)\n"
    "  --lib DIR    folder of the plug-in and the Pelvado stand-in (default ../lib beside the program)\n"
    "  --gpu        start the plug-in without its CPU-mode argument\n"
    "  --wait S     seconds of wall time the views may take to show the whole project from their\n"
    "               first drawing after the conversion (default 60; minutes on the simulated GPU)\n"
    "  -v           show the engine's log on the console instead of writing it to the log file\n"
    "  --help, --version\n"
    "Exit status: 0 every view's picture written, 1 a failure (said on the standard error), 2 a bad command line.\n"};

struct Box {
    double min[3], max[3];
};

DPoint3d toHost(double x, double y, double z) { return {x * kUorPerMaster, y * kUorPerMaster, z * kUorPerMaster}; }

// A top view of the box, widened to the view's aspect, with a margin.
ViewGeomInfo topView(const Box& b, int width, int height) {
    const plat::host::TopFrame f = plat::host::topFrame(b.min, b.max, width, height);
    const double depth = b.max[2] - b.min[2] + 2 * f.margin;
    ViewGeomInfo g{};
    g.origin = toHost(f.centreX - f.width / 2, f.centreY - f.height / 2, b.min[2] - f.margin);
    g.delta = {f.width * kUorPerMaster, f.height * kUorPerMaster, depth * kUorPerMaster};
    g.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    g.target = toHost(f.centreX, f.centreY, (b.min[2] + b.max[2]) / 2);
    g.camera = toHost(f.centreX, f.centreY, b.max[2] + f.margin);
    return g;
}

// The camera view from the south-west.
ViewGeomInfo perspectiveView(const Box& b, int width, int height) {
    const plat::host::CameraFrame f = plat::host::southWestCamera(b.min, b.max, width, height);
    const double* c = f.centre;
    ViewGeomInfo g{};
    g.flags[0] = kMsViewCameraOn;
    for (int j = 0; j < 3; ++j) {
        g.rotation.form3d[0][j] = f.right[j];
        g.rotation.form3d[1][j] = f.up[j];
        g.rotation.form3d[2][j] = -f.look[j];
    }
    g.target = toHost(c[0], c[1], c[2]);
    g.camera = toHost(c[0] - f.look[0] * f.distance, c[1] - f.look[1] * f.distance, c[2] - f.look[2] * f.distance);
    // The box's lower-left rear corner: half the view to the left and down of
    // the target, on the rear plane.
    const double local[3] = {-f.viewWidth / 2, -f.viewHeight / 2, -(f.back - f.distance)};
    double corner[3];
    for (int j = 0; j < 3; ++j)
        corner[j] = c[j] + f.right[j] * local[0] + f.up[j] * local[1] - f.look[j] * local[2];
    g.origin = toHost(corner[0], corner[1], corner[2]);
    g.delta = {f.viewWidth * kUorPerMaster, f.viewHeight * kUorPerMaster, (f.back - f.front) * kUorPerMaster};
    return g;
}

// The world box of what the host will show: the Pelvado stand-in's points, or the
// points of the PLY file or of the project's blocks (the project read as the
// engine reads it).
bool boundsOf(const std::string& file, int32_t kind, void* pelva, Box& box, std::string& problem) {
    double b[6];
    wchar_t error[1024] = L"";
    bool known = false;
    if (kind == kPointFileLas || kind == kPointFileFastBinary) {
        auto bounds = reinterpret_cast<PelvaStandInBoundsFn>(dlsym(pelva, "PelvaStandInBounds"));
        known = bounds && bounds(b);
    } else {
        auto bounds = reinterpret_cast<PelvaStandInFileBoundsFn>(
            dlsym(pelva, kind == kPointFilePly ? "PelvaStandInFileBounds" : "PelvaStandInProjectBounds"));
        known = bounds && bounds(plat::widePath(file.c_str()).c_str(), b, error, 1024);
    }
    if (!known) {
        problem = "cannot read the extent of " + file + (error[0] ? ": " + plat::utf8FromWide(error) : std::string());
        return false;
    }
    box = {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
    plat::host::widenBox(box.min, box.max);
    return true;
}

// Lets the plug-in's timer redraw the views while the engine reports news: true
// once the views have settled on what the engine will show (every block in, or
// the blocks the point memory holds), false when the time allowed is over.
bool redrawUntilQuiet(int seconds, uint64_t& waitedMs) {
    return plat::redrawUntilQuiet([] { mshost::advanceTicks(10); }, [] { return mshost::pendingRedraws() != 0; },
                                  [](bool all) { mshost::updateViews(all); }, 1000, uint64_t(seconds) * 1000,
                                  &waitedMs);
}

void say(const std::string& line) { plat::host::output().say(line); }

// An error for the user: once, on the standard error; exit status 1.
int fail(const std::string& problem) {
    plat::host::output().error("msstation: " + problem + "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    plat::host::ProgramOptions o;
    o.out = "msstation-views";
    if (const int code = plat::host::handleCommandLine(argc, argv, kSyntax, o); code >= 0) return code;
    if (!plat::host::framesFitThePlugInsBudget(o.width, o.height, 2)) {
        std::fprintf(stderr,
                     "msstation: --size %dx%d: the two views do not fit the engine's frame budget of %llu pixels "
                     "(at most %llu pixels a view, e.g. 2560x1600)\n%s\n",
                     o.width, o.height, (unsigned long long)plat::host::kPlugInFramePixels,
                     (unsigned long long)plat::host::kPlugInFramePixels / 2, kSyntax.usage);
        return 2;
    }
    std::string problem;
    if (!plat::host::checkInputFile(o.file, problem)) return fail(problem);
    const int32_t kind = kxrGetPointFileKind(plat::widePath(o.file.c_str()).c_str());
    const bool pointFile = kind == kPointFileLas || kind == kPointFileFastBinary;
    if (kind == kPointFileUnknown) return fail(o.file + ": not a LAS, fast binary, PLY or project file");
    const std::string libDir = fs::absolute(plat::host::libraryFolder(o, (void*)&main)).lexically_normal().string();
    std::error_code failure;
    fs::create_directories(fs::path(o.out) / "brsca", failure);
    if (failure) return fail("cannot create " + (fs::path(o.out) / "brsca").string() + ": " + failure.message());
    const std::string outDir = fs::absolute(o.out).lexically_normal().string();
    const std::string file = fs::absolute(o.file).lexically_normal().string();
    plat::host::FolderLock lock;
    if (!lock.take(outDir, problem)) return fail(problem);
    if (!plat::host::output().logTo((fs::path(outDir) / "msstation.log").string(), o.verbose, problem))
        return fail(problem);
    // The plug-in's message boxes report failures: they are errors for the user.
    mshost::setUserLines([](const std::string& line) {
        if (line.rfind("msstation: message: ", 0) == 0)
            plat::host::output().error(line);
        else
            say(line);
    });

    // The host process: its configuration and the Pelvado application.
    mshost::setCfgVar(L"BRSCA_SET", plat::widePath((fs::path(outDir) / "brsca").string().c_str()) + L"/");
    mshost::setCfgVar(L"ZANTHDIR", plat::widePath(libDir.c_str()));
    mshost::setCommandLine("MicroStation.exe -wsMS_DGNAPPS=brsca");
    mshost::setActiveModel(true, {0, 0, 0}, kUorPerMaster);
    const std::string pelvaPath = (fs::path(libDir) / "libpelva.so").string();
    std::string unloadable;
    void* pelva = mshost::loadModule(kPelvadoModule, pelvaPath, &unloadable);
    if (!pelva) return fail("cannot load " + pelvaPath + ": " + unloadable);
    if (pointFile) {
        auto load = reinterpret_cast<PelvaStandInLoadFn>(dlsym(pelva, "PelvaStandInLoad"));
        wchar_t error[1024] = L"";
        if (!load || !load(plat::widePath(file.c_str()).c_str(), error, 1024))
            return fail("Pelvado cannot hold " + file + ": " + plat::utf8FromWide(error));
        Point3Di* points = nullptr;
        const int64_t held = reinterpret_cast<FnPelvaGetPntFn>(dlsym(pelva, "FnPelvaGetPnt"))(&points);
        if (held <= 0) return fail(file + " holds no points");
        say(plat::host::formatText("msstation: Pelvado holds %lld points of %s\n", (long long)held, file.c_str()));
        say(plat::host::pelvadoNotice(pelva, "msstation"));
    }
    // A project of the points a host handed over in memory (the LoadedPoints.prj
    // Update Loaded writes) names blocks that are no files: its views are framed on
    // the points its store holds, once the plug-in has loaded it.
    const int32_t blocks =
        kind == kPointFileProject ? kxrGetProjectPointFileKind(plat::widePath(file.c_str()).c_str()) : kPointFileUnknown;
    const bool hostPoints = blocks == kPointFileHostPoints;
    Box box{};
    const auto openViews = [&] {
        mshost::openView(0, topView(box, o.width, o.height), o.width, o.height);
        mshost::openView(1, perspectiveView(box, o.width, o.height), o.width, o.height);
    };
    if (!hostPoints) {
        if (!boundsOf(file, kind, pelva, box, problem)) return fail(problem);
        openViews();
    }

    // The plug-in, loaded as an MDL application from the startup list.
    const std::string pluginPath = (fs::path(libDir) / "libbrsca_microstation.so").string();
    void* plugin = mshost::loadModule("brsca.dll", pluginPath, &unloadable);
    if (!plugin) return fail("cannot load the plug-in " + pluginPath + ": " + unloadable);
    auto entry = reinterpret_cast<int (*)(int, wchar_t**)>(dlsym(plugin, "MdlMain"));
    if (!entry) return fail("cannot load the plug-in " + pluginPath + ": it has no entry MdlMain");
    wchar_t name[] = L"brsca", deferred[] = L"MS_DGNAPPS", cpu[] = L"cpumode", none[] = L"";
    wchar_t* args[] = {name, deferred, o.switched ? none : cpu};
    entry(3, args);
    mshost::advanceTicks(240);  // the deferred start
    if (mshost::unloadScheduled()) return fail("the plug-in did not start (see " + plat::host::output().logPath() + ")");
    say("msstation: " + plat::host::renderingMode(kxrGetCpuMode(), o.switched, kxrGetGPUDetectedMemory()) + "\n");

    const size_t messagesBefore = mshost::messages().size();
    if (pointFile) {
        say("msstation: Update Loaded\n");
        mshost::runCommand(kUpdateLoaded, L"");
    } else if (kind == kPointFileProject) {
        // The open dialog answers with the project: the plug-in loads it as it is,
        // a project of point files in the points' colours.
        setenv("BRSCA_OPEN_FILE", file.c_str(), 1);
        unsetenv("BRSCA_SAVE_FILE");
        const bool ofPoints = blocks == kPointFileLas || blocks == kPointFileFastBinary || hostPoints;
        say(std::string("msstation: Load ") + (ofPoints ? "project " : "splat project ") + file + "\n");
        mshost::runCommand(kLoadPly, L"");
    } else {
        // The file dialogs answer with the file and a project beside the pictures.
        setenv("BRSCA_OPEN_FILE", file.c_str(), 1);
        const std::string project = (fs::path(outDir) / (fs::path(file).stem().string() + "_splat.prj")).string();
        setenv("BRSCA_SAVE_FILE", project.c_str(), 1);
        say("msstation: Load .PLY file " + file + " (splat project " + project + ")\n");
        mshost::runCommand(kLoadPly, L"");
    }
    // A failure the plug-in told the user of (a message box): the run fails, and
    // views it left without points say nothing more.
    const bool failedMessage = mshost::messages().size() > messagesBefore;
    if (hostPoints && !failedMessage) {
        double loaded[6];
        if (!kxrIsProjectLoaded())
            return fail("the plug-in did not load " + file + " (see " + plat::host::output().logPath() + ")");
        if (!plat::loadedProjectBox(loaded)) return fail("the store of " + file + " holds no points");
        box = {{loaded[0], loaded[1], loaded[2]}, {loaded[3], loaded[4], loaded[5]}};
        plat::host::widenBox(box.min, box.max);
        openViews();
    }
    uint64_t waitedMs = 0;
    const bool finished = redrawUntilQuiet(o.waitSeconds, waitedMs);
    // Views that miss blocks they see are no picture of the file's whole view: the
    // pictures are written (the overview fills the gaps), and the run fails with why.
    bool missesBlocks = false;
    if (const plat::ShownBlocks shown = plat::shownBlocks(); finished && !shown.project.allIn()) {
        missesBlocks = !shown.whole();
        if (missesBlocks) fail(shown.account());
        else say("msstation: " + shown.account() + "\n");
    }

    const char* names[2] = {"top", "perspective"};
    int result = failedMessage || missesBlocks ? 1 : 0;
    const std::string stem = fs::path(file).stem().string();
    std::string pngs[2], problems[2];
    bool written[2] = {};
    std::vector<std::thread> writers;  // the pictures are compressed side by side
    for (int v = 0; v < 2; ++v) {
        pngs[v] = (fs::path(outDir) / (stem + "_view" + std::to_string(v + 1) + "_" + names[v] + ".png")).string();
        fs::remove(pngs[v], failure);  // never leave an older run's picture as this one's
        if (!finished) {
            problems[v] = plat::host::formatText("view %d (%s) %s", v + 1, names[v],
                                                 plat::host::stillLoading(waitedMs, o.waitSeconds).c_str());
        } else if (const std::string why = mshost::viewDrawn(v)
                                               ? plat::host::whyPictureShowsNothing(mshost::viewPicture(v))
                                               : plat::host::kViewNeverDrawn;
                   !why.empty()) {
            if (!failedMessage) problems[v] = plat::host::viewShowsNothing(v + 1, names[v], why);
        } else {
            writers.emplace_back([&, v] {
                written[v] = plat::writePng(pngs[v], mshost::viewPicture(v).data(), o.width, o.height, o.width, false,
                                            &problems[v]);
            });
        }
    }
    for (std::thread& w : writers) w.join();
    for (int v = 0; v < 2; ++v) {
        if (written[v])
            say("msstation: wrote " + pngs[v] + "\n");
        else
            result = problems[v].empty() ? 1 : fail(problems[v]);
    }
    mshost::callUnload();
    // The host's end: Pelvado lets its points go (on every processor, before the
    // process's end would, on one).
    if (auto unload = reinterpret_cast<PelvaStandInUnloadFn>(dlsym(pelva, "PelvaStandInUnload"))) unload();
    return result;
}
