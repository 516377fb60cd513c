// The Tavrik stand-in host program: loads the Pelvado stand-in holding a point
// file's points, loads the plug-in as Tavrik loads a mini-app, runs its Update
// Loaded command, lets the redraw timer update the views while the engine streams
// blocks in, and writes one PNG per view (two for a stereo view).
//
//   tavrik_host [--out DIR] [--size WxH] [--lib DIR] [--stereo] file.las|file.fbi
//
// The views are a top view (view 1) and a perspective view from the south-west
// (view 2, stereo with --stereo). The machine's GPU decides the rendering mode.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/kxreng.h"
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
    "usage: tavrik_host [--out DIR] [--size WxH] [--lib DIR] [--stereo] <point file, .las or .fbi>"};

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

// Lets the plug-in's timer redraw the views while the engine reports news: done
// once every block is in and a second passes without news (at most 60 s).
void redrawUntilQuiet() {
    plat::redrawUntilQuiet([] { tvhost::advanceMs(166); }, [] { return tvhost::pendingUpdates() != 0; },
                           [](bool all) { tvhost::updateViews(all); }, 1000, 60000);
}

bool writeView(const std::string& png, const std::vector<uint32_t>& picture, const plat::host::ProgramOptions& o) {
    std::string problem;
    if (!plat::writePng(png, picture.data(), o.width, o.height, o.width, false, &problem)) {
        logPrintf("tavrik: %s\n", problem.c_str());
        return false;
    }
    logPrintf("tavrik: wrote %s\n", png.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    plat::host::ProgramOptions o;
    o.out = "tavrik-views";
    if (!plat::host::parseProgramOptions(argc, argv, kSyntax, o)) return 2;
    const bool stereo = o.switched;
    const std::string libDir = plat::host::libraryFolder(o, (void*)&main);
    std::error_code failure;
    fs::create_directories(fs::path(o.out) / "brsca", failure);
    if (failure) {
        logPrintf("tavrik: cannot create %s\n", o.out.c_str());
        return 1;
    }
    const std::string outDir = fs::absolute(o.out).lexically_normal().string();
    const std::string file = fs::absolute(o.file).lexically_normal().string();
    // The plug-in reads settings_path.txt as 8-bit text, as the installer writes it.
    const std::wstring wideOut = plat::wideFromUtf8(outDir);
    if (!plat::isAnsiText(wideOut)) {
        logPrintf("tavrik: settings_path.txt is 8-bit text and cannot name %s: choose an output folder "
                  "of characters of the 8-bit code page\n",
                  outDir.c_str());
        return 1;
    }

    // The settings root of the mini-app is the output folder: settings_path.txt
    // beside the plug-in names it.
    void* pelva = tvhost::loadModule("pelva.ix", (fs::path(libDir) / "libpelva.so").string());
    if (!pelva) return 1;
    auto load = reinterpret_cast<PelvaStandInLoadFn>(dlsym(pelva, "PelvaStandInLoad"));
    auto bounds = reinterpret_cast<PelvaStandInBoundsFn>(dlsym(pelva, "PelvaStandInBounds"));
    wchar_t error[1024] = L"";
    double box[6];
    if (!load || !bounds || !load(plat::widePath(file.c_str()).c_str(), error, 1024) || !bounds(box)) {
        logPrintf("tavrik: Pelvado cannot hold %s: %s\n", file.c_str(), plat::utf8FromWide(error).c_str());
        return 1;
    }
    tvhost::openView(0, topView(box, o.width, o.height));
    tvhost::openView(1, perspectiveView(box, o.width, o.height, stereo));

    // The mini-app's settings root is named by settings_path.txt beside it: the
    // plug-in is loaded from a copy in the output folder.
    const fs::path appDir = fs::path(outDir) / "app";
    fs::create_directories(appDir, failure);
    fs::copy_file(fs::path(libDir) / "libbrsca_tavrik.so", appDir / "libbrsca_tavrik.so",
                  fs::copy_options::overwrite_existing, failure);
    std::ofstream(appDir / "settings_path.txt") << plat::ansiFromWide(wideOut) << "\n";
    if (failure || !tvhost::loadMiniApp((appDir / "libbrsca_tavrik.so").string())) return 1;
    if (!tvhost::viewUpdateHooked()) {
        logPrintf("tavrik: the plug-in did not start\n");
        return 1;
    }
    const size_t messagesBefore = tvhost::messages().size();
    logPrintf("tavrik: Update Loaded\n");
    tvhost::runCommand(kUpdateLoaded);
    int result = tvhost::messages().size() > messagesBefore ? 1 : 0;
    for (size_t i = messagesBefore; i < tvhost::messages().size(); ++i)
        logPrintf("tavrik: message: %ls\n", tvhost::messages()[i].c_str());
    redrawUntilQuiet();

    const std::string stem = fs::path(file).stem().string();
    const char* names[2] = {"top", "perspective"};
    for (int v = 0; v < 2; ++v) {
        const std::string base = (fs::path(outDir) / (stem + "_view" + std::to_string(v + 1) + "_" + names[v])).string();
        const bool twoPictures = v == 1 && stereo;
        if (!writeView(base + (twoPictures ? "_left.png" : ".png"), tvhost::viewPicture(v), o)) result = 1;
        if (twoPictures && !writeView(base + "_right.png", tvhost::viewPictureRight(v), o)) result = 1;
        bool drawn = false;
        for (const tvhost::RasterCall& c : tvhost::rasterCalls()) drawn = drawn || c.viewIndex == v;
        if (!drawn) {
            logPrintf("tavrik: view %d (%s) shows no points\n", v + 1, names[v]);
            result = 1;
        }
    }
    tvhost::callUnload();
    return result;
}
