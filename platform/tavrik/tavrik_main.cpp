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

struct Options {
    std::string out = "tavrik-views";
    int width = 1024, height = 768;
    std::string lib;
    bool stereo = false;
    std::string file;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--out" && more) {
            o.out = argv[++i];
        } else if (a == "--size" && more) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
                o.width > 3960 || o.height > 2160) {
                logPrintf("tavrik: --size takes WxH, 16 to 3960 by 16 to 2160\n");
                return false;
            }
        } else if (a == "--lib" && more) {
            o.lib = argv[++i];
        } else if (a == "--stereo") {
            o.stereo = true;
        } else if (!a.empty() && a[0] == '-') {
            logPrintf("tavrik: unknown option %s\n", a.c_str());
            return false;
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            logPrintf("tavrik: one point file only\n");
            return false;
        }
    }
    if (o.file.empty()) {
        logPrintf("usage: tavrik_host [--out DIR] [--size WxH] [--lib DIR] [--stereo] <point file, .las or .fbi>\n");
        return false;
    }
    return true;
}

// A top view of the box (min x, y, z, max x, y, z), widened to the view's aspect.
tvhost::ViewSetup topView(const double b[6], int width, int height) {
    double w = b[3] - b[0], h = b[4] - b[1];
    const double margin = 0.05 * std::max({w, h, 1e-3});
    w += 2 * margin;
    h += 2 * margin;
    const double aspect = double(width) / height;
    if (w / h < aspect) w = h * aspect;
    else h = w / aspect;
    const double cx = (b[0] + b[3]) / 2, cy = (b[1] + b[4]) / 2;
    tvhost::ViewSetup v;
    v.origin = {cx - w / 2, cy + h / 2, b[2] - margin};
    v.extent = {w, h, b[5] - b[2] + 2 * margin};
    v.width = width;
    v.height = height;
    return v;
}

// A camera view from the south-west, 35 degrees above the horizon, holding the
// box's bounding sphere; the origin is the upper-left corner on the rear plane.
tvhost::ViewSetup perspectiveView(const double b[6], int width, int height, bool stereo) {
    const double c[3] = {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2};
    const double r = std::max(0.5 * std::hypot(b[3] - b[0], b[4] - b[1], b[5] - b[2]), 1e-3);
    const double a = M_PI / 4, e = 35 * M_PI / 180;
    const double look[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), -std::sin(e)};
    const double n = std::hypot(look[0], look[1]);
    const double right[3] = {look[1] / n, -look[0] / n, 0};
    const double up[3] = {right[1] * look[2] - right[2] * look[1], right[2] * look[0] - right[0] * look[2],
                          right[0] * look[1] - right[1] * look[0]};
    const double aspect = double(width) / height;
    const double viewW = 1.8 * r * std::max(1.0, aspect), viewH = viewW / aspect;
    const double distance = 2.5 * r, back = distance + 1.2 * r, front = std::max(distance - 1.2 * r, 0.05 * r);
    tvhost::ViewSetup v;
    for (int j = 0; j < 3; ++j) {
        v.rotation[j] = right[j];
        v.rotation[3 + j] = -up[j];
        v.rotation[6 + j] = -look[j];
    }
    v.camera = true;
    v.stereo = stereo;
    v.target = {c[0], c[1], c[2]};
    v.cameraPosition = {c[0] - look[0] * distance, c[1] - look[1] * distance, c[2] - look[2] * distance};
    double corner[3];
    for (int j = 0; j < 3; ++j) corner[j] = c[j] - right[j] * viewW / 2 + up[j] * viewH / 2 + look[j] * (back - distance);
    v.origin = {corner[0], corner[1], corner[2]};
    v.extent = {viewW, viewH, back - front};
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

bool writeView(const std::string& png, const std::vector<uint32_t>& picture, const Options& o) {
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
    Options o;
    if (!parse(argc, argv, o)) return 2;
    const std::string libDir =
        o.lib.empty() ? (fs::path(plat::utf8FromWide(plat::moduleFolder((void*)&main))) / ".." / "lib")
                            .lexically_normal()
                            .string()
                      : o.lib;
    std::error_code failure;
    fs::create_directories(fs::path(o.out) / "brsca", failure);
    if (failure) {
        logPrintf("tavrik: cannot create %s\n", o.out.c_str());
        return 1;
    }
    const std::string outDir = fs::absolute(o.out).lexically_normal().string();
    const std::string file = fs::absolute(o.file).lexically_normal().string();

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
    tvhost::openView(1, perspectiveView(box, o.width, o.height, o.stereo));

    // The mini-app's settings root is named by settings_path.txt beside it: the
    // plug-in is loaded from a copy in the output folder.
    const fs::path appDir = fs::path(outDir) / "app";
    fs::create_directories(appDir, failure);
    fs::copy_file(fs::path(libDir) / "libbrsca_tavrik.so", appDir / "libbrsca_tavrik.so",
                  fs::copy_options::overwrite_existing, failure);
    std::ofstream(appDir / "settings_path.txt") << outDir << "\n";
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
        const bool stereo = v == 1 && o.stereo;
        if (!writeView(base + (stereo ? "_left.png" : ".png"), tvhost::viewPicture(v), o)) result = 1;
        if (stereo && !writeView(base + "_right.png", tvhost::viewPictureRight(v), o)) result = 1;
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
