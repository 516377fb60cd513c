// The Tavrik stand-in host program: loads the Pelvado stand-in holding a point
// file's points, loads the plug-in as Tavrik loads a mini-app, runs its Update
// Loaded command, lets the redraw timer update the views while the engine streams
// blocks in, and writes one PNG per view (two for a stereo view).
//
//   tavrik_host [--out DIR] [--size WxH] [--lib DIR] [--stereo] [--wait S] [-v] file.las|file.fbi|file.ply
//
// The views are a top view (view 1) and a perspective view from the south-west
// (view 2, stereo with --stereo). The machine's GPU decides the rendering mode.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/frame/kxreng.h"
#include "platform/image/png.h"
#include "platform/files.h"
#include "platform/host/host_program.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/pelvado/pelvado.h"
#include "platform/pelvado/pelvado_standin.h"
#include "platform/tavrik/tavrik.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

namespace fs = std::filesystem;
using plat::logPrintf;

constexpr uint64_t kUpdateLoaded = 1;

const plat::host::ProgramSyntax kSyntax{
    "tavrik", "--stereo", 3960, 2160,
    "usage: tavrik_host [--out DIR] [--size WxH] [--lib DIR] [--stereo] [--wait S] [-v] <point file, .las, .fbi or .ply>",
    "Shows a point file (LAS .las, fast binary .fbi, PLY .ply) through the CAD plug-in's Tavrik build in the Tavrik\n"
    "stand-in and writes a PNG per view (two for a stereo view) into the output folder.\n"
    "  --out DIR    output folder (default tavrik-views); the log is DIR/tavrik.log\n"
    "  --size WxH   view size in pixels (default 1024x768, at most 3960x2160)\n"
    "  --lib DIR    folder of the plug-in and the Pelvado stand-in (default ../lib beside the program)\n"
    "  --stereo     draw the perspective view as a stereo pair\n"
    "  --wait S     seconds of wall time the views may take to show the whole project from their\n"
    "               first drawing after the conversion (default 60)\n"
    "  -v           show the engine's log on the console instead of writing it to the log file\n"
    "  --help, --version\n"
    "Exit status: 0 every view's picture written, 1 a failure (said on the standard error), 2 a bad command line.\n"};

// A top view of the box (min x, y, z, max x, y, z), widened to the view's aspect.
tvhost::ViewSetup topView(const double b[6], int width, int height) {
    const plat::host::TopFrame f = plat::host::topFrame(b, b + 3, width, height);
    tvhost::ViewSetup v;
    v.origin = {f.centreX - f.width / 2, f.centreY + f.height / 2, b[2] - f.margin};
    v.extent = {f.width, f.height, b[5] - b[2] + 2 * f.margin};
    v.width = width;
    v.height = height;
    return v;
}

// The camera view from the south-west; the origin is the upper-left corner on the
// rear plane.
tvhost::ViewSetup perspectiveView(const double b[6], int width, int height, bool stereo) {
    const plat::host::CameraFrame f = plat::host::southWestCamera(b, b + 3, width, height);
    const double* c = f.centre;
    tvhost::ViewSetup v;
    for (int j = 0; j < 3; ++j) {
        v.rotation[j] = f.right[j];
        v.rotation[3 + j] = -f.up[j];
        v.rotation[6 + j] = -f.look[j];
    }
    v.camera = true;
    v.stereo = stereo;
    v.target = {c[0], c[1], c[2]};
    v.cameraPosition = {c[0] - f.look[0] * f.distance, c[1] - f.look[1] * f.distance, c[2] - f.look[2] * f.distance};
    double corner[3];
    for (int j = 0; j < 3; ++j)
        corner[j] = c[j] - f.right[j] * f.viewWidth / 2 + f.up[j] * f.viewHeight / 2 + f.look[j] * (f.back - f.distance);
    v.origin = {corner[0], corner[1], corner[2]};
    v.extent = {f.viewWidth, f.viewHeight, f.back - f.front};
    v.width = width;
    v.height = height;
    return v;
}

// Lets the plug-in's timer redraw the views while the engine reports news: true
// once the views have settled on what the engine will show (every block in, or
// the blocks the point memory holds), false when the time allowed is over.
bool redrawUntilQuiet(int seconds, uint64_t& waitedMs) {
    return plat::redrawUntilQuiet([] { tvhost::advanceMs(166); }, [] { return tvhost::pendingUpdates() != 0; },
                                  [](bool all) { tvhost::updateViews(all); }, 1000, uint64_t(seconds) * 1000,
                                  &waitedMs);
}

void say(const std::string& line) { plat::host::output().say(line); }

// An error for the user: once, on the standard error; exit status 1.
int fail(const std::string& problem) {
    plat::host::output().error("tavrik: " + problem + "\n");
    return 1;
}

// Writes bytes as the file at path (replacing it): false with the reason (a full
// disk said as such) in problem, and no cut file left.
bool writeWholeFile(const fs::path& path, const std::string& bytes, std::string& problem) {
    FILE* out = std::fopen(path.c_str(), "wb");
    bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    int code = errno;
    if (out && std::fclose(out) != 0 && written) {
        written = false;
        code = errno;
    }
    if (written) return true;
    problem = plat::writeFailureReason(code);
    std::remove(path.c_str());
    return false;
}

// Copies the plug-in's library (with its permissions) to its folder: false with
// the reason in problem.
bool copyPlugIn(const fs::path& from, const fs::path& to, std::string& problem) {
    std::string bytes;
    if (!plat::readFileBytes(plat::widePath(from.c_str()).c_str(), bytes)) {
        problem = "cannot read it: " + std::string(std::strerror(errno));
        return false;
    }
    if (!writeWholeFile(to, bytes, problem)) return false;
    plat::copyFileMode(plat::widePath(from.c_str()).c_str(), plat::widePath(to.c_str()).c_str());
    return true;
}

bool writeView(const std::string& png, const std::vector<uint32_t>& picture, const plat::host::ProgramOptions& o) {
    std::string problem;
    if (!plat::writePng(png, picture.data(), o.width, o.height, o.width, false, &problem)) {
        fail(problem);
        return false;
    }
    say("tavrik: wrote " + png + "\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    plat::host::ProgramOptions o;
    o.out = "tavrik-views";
    if (const int code = plat::host::handleCommandLine(argc, argv, kSyntax, o); code >= 0) return code;
    const bool stereo = o.switched;
    std::string problem;
    if (!plat::host::checkInputFile(o.file, problem)) return fail(problem);
    const std::string libDir = fs::absolute(plat::host::libraryFolder(o, (void*)&main)).lexically_normal().string();
    std::error_code failure;
    fs::create_directories(fs::path(o.out) / "brsca", failure);
    if (failure) return fail("cannot create " + (fs::path(o.out) / "brsca").string() + ": " + failure.message());
    const std::string outDir = fs::absolute(o.out).lexically_normal().string();
    const std::string file = fs::absolute(o.file).lexically_normal().string();
    // The plug-in reads settings_path.txt as 8-bit text, as the installer writes it.
    const std::wstring wideOut = plat::wideFromUtf8(outDir);
    if (!plat::isAnsiText(wideOut)) {
        return fail("settings_path.txt is 8-bit text and cannot name " + outDir +
                    ": choose an output folder of characters of the 8-bit code page");
    }
    plat::host::FolderLock lock;
    if (!lock.take(outDir, problem)) return fail(problem);
    if (!plat::host::output().logTo((fs::path(outDir) / "tavrik.log").string(), o.verbose, problem))
        return fail(problem);
    // What the plug-in tells the user in the host's status bar goes on the console.
    tvhost::setUserLines(say);

    // The settings root of the mini-app is the output folder: settings_path.txt
    // beside the plug-in names it.
    const std::string pelvaPath = (fs::path(libDir) / "libpelva.so").string();
    std::string unloadable;
    void* pelva = tvhost::loadModule("pelva.ix", pelvaPath, &unloadable);
    if (!pelva) return fail("cannot load " + pelvaPath + ": " + unloadable);
    auto load = reinterpret_cast<PelvaStandInLoadFn>(dlsym(pelva, "PelvaStandInLoad"));
    auto bounds = reinterpret_cast<PelvaStandInBoundsFn>(dlsym(pelva, "PelvaStandInBounds"));
    wchar_t error[1024] = L"";
    double box[6];
    if (!load || !bounds || !load(plat::widePath(file.c_str()).c_str(), error, 1024))
        return fail("Pelvado cannot hold " + file + ": " + plat::utf8FromWide(error));
    if (!bounds(box)) return fail(file + " holds no points");
    say(plat::host::pelvadoNotice(pelva, "tavrik"));
    plat::host::widenBox(box, box + 3);
    tvhost::openView(0, topView(box, o.width, o.height));
    tvhost::openView(1, perspectiveView(box, o.width, o.height, stereo));

    // The mini-app's settings root is named by settings_path.txt beside it: the
    // plug-in is loaded from a copy in the output folder.
    const fs::path appDir = fs::path(outDir) / "app";
    fs::create_directories(appDir, failure);
    if (failure) return fail("cannot create " + appDir.string() + ": " + failure.message());
    const fs::path library = fs::path(libDir) / "libbrsca_tavrik.so";
    if (!copyPlugIn(library, appDir / "libbrsca_tavrik.so", problem))
        return fail("cannot copy the plug-in " + library.string() + " to " + appDir.string() + ": " + problem);
    if (!writeWholeFile(appDir / "settings_path.txt", plat::ansiFromWide(wideOut) + "\n", problem))
        return fail("cannot write " + (appDir / "settings_path.txt").string() + ": " + problem);
    if (!tvhost::loadMiniApp((appDir / "libbrsca_tavrik.so").string(), "brsca.ix", &unloadable))
        return fail("cannot load the plug-in " + (appDir / "libbrsca_tavrik.so").string() + ": " + unloadable);
    if (!tvhost::viewUpdateHooked()) return fail("the plug-in did not start");
    say("tavrik: " + plat::host::renderingMode(kxrGetCpuMode(), true, kxrGetGPUDetectedMemory()) + "\n");
    const size_t messagesBefore = tvhost::messages().size();
    say("tavrik: Update Loaded\n");
    tvhost::runCommand(kUpdateLoaded);
    int result = 0;
    for (size_t i = messagesBefore; i < tvhost::messages().size(); ++i)
        result = fail(plat::utf8FromWide(tvhost::messages()[i].c_str()));
    const bool failedMessage = result != 0;
    uint64_t waitedMs = 0;
    const bool finished = redrawUntilQuiet(o.waitSeconds, waitedMs);
    // Views that miss blocks they see are no picture of the file's whole view: the
    // pictures are written (the overview fills the gaps), and the run fails with why.
    if (const plat::ShownBlocks shown = plat::shownBlocks(); finished && !shown.project.allIn()) {
        if (!shown.whole()) result = fail(shown.account());
        else say("tavrik: " + shown.account() + "\n");
    }

    const std::string stem = fs::path(file).stem().string();
    const char* names[2] = {"top", "perspective"};
    for (int v = 0; v < 2; ++v) {
        const std::string base = (fs::path(outDir) / (stem + "_view" + std::to_string(v + 1) + "_" + names[v])).string();
        const bool twoPictures = v == 1 && stereo;
        const std::string first = base + (twoPictures ? "_left.png" : ".png"), second = base + "_right.png";
        fs::remove(first, failure);  // never leave an older run's picture as this one's
        if (twoPictures) fs::remove(second, failure);
        if (!finished) {
            result = fail(plat::host::formatText("view %d (%s) %s", v + 1, names[v],
                                                 plat::host::stillLoading(waitedMs, o.waitSeconds).c_str()));
            continue;
        }
        bool drawn = false;
        for (const tvhost::RasterCall& c : tvhost::rasterCalls()) drawn = drawn || c.viewIndex == v;
        std::string why =
            drawn ? plat::host::whyPictureShowsNothing(tvhost::viewPicture(v)) : plat::host::kViewNeverDrawn;
        if (why.empty() && twoPictures) {
            why = plat::host::whyPictureShowsNothing(tvhost::viewPictureRight(v));
            if (!why.empty()) why = "its right picture: " + why;
        }
        if (!why.empty()) {
            // After the plug-in's message of why nothing was loaded, an empty view
            // tells the user nothing more.
            result = failedMessage ? 1 : fail(plat::host::viewShowsNothing(v + 1, names[v], why));
            continue;
        }
        if (!writeView(first, tvhost::viewPicture(v), o)) result = 1;
        if (twoPictures && !writeView(second, tvhost::viewPictureRight(v), o)) result = 1;
    }
    tvhost::callUnload();
    return result;
}
