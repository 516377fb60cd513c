// What the stand-in host programs (msstation_host, tavrik_host) share: their
// command line, the folder of the libraries they load, and the two views they
// show of a box of points (a top view and a camera view from the south-west).
// Each host turns the frames below into its own view records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"

namespace plat::host {

//   <program> [--out DIR] [--size WxH] [--lib DIR] [<switch>] file
struct ProgramOptions {
    std::string out;
    int width = 1024, height = 768;
    std::string lib;
    bool switched = false;  // the program's one switch was given
    std::string file;
};

struct ProgramSyntax {
    const char* program;   // "msstation", as the messages start
    const char* switchName;  // "--gpu"
    int maxWidth, maxHeight;
    const char* usage;       // the whole usage line
};

// False (the problem logged) for a command line the program does not take.
inline bool parseProgramOptions(int argc, char** argv, const ProgramSyntax& s, ProgramOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--out" && more) {
            o.out = argv[++i];
        } else if (a == "--size" && more) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width < 16 || o.height < 16 ||
                o.width > s.maxWidth || o.height > s.maxHeight) {
                logPrintf("%s: --size takes WxH, 16 to %d by 16 to %d\n", s.program, s.maxWidth, s.maxHeight);
                return false;
            }
        } else if (a == "--lib" && more) {
            o.lib = argv[++i];
        } else if (a == s.switchName) {
            o.switched = true;
        } else if (!a.empty() && a[0] == '-') {
            logPrintf("%s: unknown option %s\n", s.program, a.c_str());
            return false;
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            logPrintf("%s: one point file only\n", s.program);
            return false;
        }
    }
    if (o.file.empty()) {
        logPrintf("%s\n", s.usage);
        return false;
    }
    return true;
}

// The folder of the engine, plug-in and Pelvado libraries: --lib, else the lib
// folder beside the program's bin folder (anchor: an address in the program).
inline std::string libraryFolder(const ProgramOptions& o, void* anchor) {
    if (!o.lib.empty()) return o.lib;
    namespace fs = std::filesystem;
    return (fs::path(utf8FromWide(moduleFolder(anchor))) / ".." / "lib").lexically_normal().string();
}

// A top view of the box (min, max), widened to the view's aspect, with a margin of
// 5% of its larger side: the centre, width and height on the ground plane.
struct TopFrame {
    double centreX, centreY, width, height, margin;
};

inline TopFrame topFrame(const double min[3], const double max[3], int pixelsWide, int pixelsHigh) {
    double w = max[0] - min[0], h = max[1] - min[1];
    const double margin = 0.05 * std::max({w, h, 1e-3});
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
    const double r = std::max(0.5 * std::hypot(max[0] - min[0], max[1] - min[1], max[2] - min[2]), 1e-3);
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
    f.viewWidth = 1.8 * r * std::max(1.0, aspect);
    f.viewHeight = f.viewWidth / aspect;
    f.distance = 2.5 * r;
    f.back = f.distance + 1.2 * r;
    f.front = std::max(f.distance - 1.2 * r, 0.05 * r);
    return f;
}

}  // namespace plat::host
