// The MicroStation stand-in host program: loads the Pelvado stand-in holding a
// point file's points, loads the plug-in as MicroStation loads an MDL application,
// runs its Update Loaded command (or, for a PLY file or splat project, its load
// command with the file chosen), lets the views redraw while the engine streams
// blocks in, and writes one PNG per view.
//
//   msstation_host [--out DIR] [--size WxH] [--lib DIR] [--gpu] file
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
#include <vector>

#include "engine/core/kxreng.h"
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
    "usage: msstation_host [--out DIR] [--size WxH] [--lib DIR] [--gpu] <point file, .ply or .prj>"};

std::string lowerExtension(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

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
// points of the PLY file or of the project's blocks (read by the stand-in).
bool boundsOf(const plat::host::ProgramOptions& o, void* pelva, Box& box) {
    const std::string e = lowerExtension(o.file);
    if (e == ".las" || e == ".fbi") {
        double b[6];
        auto bounds = reinterpret_cast<PelvaStandInBoundsFn>(dlsym(pelva, "PelvaStandInBounds"));
        if (!bounds || !bounds(b)) return false;
        box = {{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
        return true;
    }
    std::vector<std::string> files;
    if (e == ".ply") {
        files.push_back(o.file);
    } else {
        // A splat project: its "Block" lines, beside it or in its "Directory=".
        FILE* f = std::fopen(o.file.c_str(), "rb");
        if (!f) return false;
        char line[2048];
        std::string directory = fs::path(o.file).parent_path().string();
        std::vector<std::string> names;
        while (std::fgets(line, sizeof line, f)) {
            std::string s = line;
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            if (s.rfind("Directory=", 0) == 0) directory = s.substr(10);
            if (s.rfind("Block ", 0) == 0) names.push_back(s.substr(6));
        }
        std::fclose(f);
        for (const std::string& n : names) files.push_back((fs::path(directory) / n).string());
    }
    auto fileBounds = reinterpret_cast<PelvaStandInFileBoundsFn>(dlsym(pelva, "PelvaStandInFileBounds"));
    bool known = false;
    for (const std::string& file : files) {
        double b[6];
        wchar_t error[512] = L"";
        if (!fileBounds || !fileBounds(plat::widePath(file.c_str()).c_str(), b, error, 512)) {
            logPrintf("msstation: %s: %s\n", file.c_str(), plat::utf8FromWide(error).c_str());
            continue;
        }
        for (int j = 0; j < 3; ++j) {
            box.min[j] = known ? std::min(box.min[j], b[j]) : b[j];
            box.max[j] = known ? std::max(box.max[j], b[3 + j]) : b[3 + j];
        }
        known = true;
    }
    return known;
}

// Lets the plug-in's timer redraw the views while the engine reports news: done
// once every block is in and a second passes without news (at most 60 s).
void redrawUntilQuiet() {
    plat::redrawUntilQuiet([] { mshost::advanceTicks(10); }, [] { return mshost::pendingRedraws() != 0; },
                           [](bool all) { mshost::updateViews(all); }, 1000, 60000);
}

}  // namespace

int main(int argc, char** argv) {
    plat::host::ProgramOptions o;
    o.out = "msstation-views";
    if (!plat::host::parseProgramOptions(argc, argv, kSyntax, o)) return 2;
    const bool gpu = o.switched;
    const std::string libDir = plat::host::libraryFolder(o, (void*)&main);
    std::error_code failure;
    fs::create_directories(fs::path(o.out) / "brsca", failure);
    if (failure) {
        logPrintf("msstation: cannot create %s\n", o.out.c_str());
        return 1;
    }
    const std::string outDir = fs::absolute(o.out).lexically_normal().string();
    const std::string file = fs::absolute(o.file).lexically_normal().string();

    // The host process: its configuration and the Pelvado application.
    mshost::setCfgVar(L"BRSCA_SET", plat::widePath((fs::path(outDir) / "brsca").string().c_str()) + L"/");
    mshost::setCfgVar(L"ZANTHDIR", plat::widePath(libDir.c_str()));
    mshost::setCommandLine("MicroStation.exe -wsMS_DGNAPPS=brsca");
    mshost::setActiveModel(true, {0, 0, 0}, kUorPerMaster);
    void* pelva = mshost::loadModule(kPelvadoModule, (fs::path(libDir) / "libpelva.so").string());
    if (!pelva) return 1;
    const std::string e = lowerExtension(file);
    const bool pointFile = e == ".las" || e == ".fbi";
    if (!pointFile && e != ".ply" && e != ".prj") {
        logPrintf("msstation: %s: not a LAS, fast binary, PLY or splat project file\n", file.c_str());
        return 1;
    }
    if (pointFile) {
        auto load = reinterpret_cast<PelvaStandInLoadFn>(dlsym(pelva, "PelvaStandInLoad"));
        wchar_t error[1024] = L"";
        if (!load || !load(plat::widePath(file.c_str()).c_str(), error, 1024)) {
            logPrintf("msstation: Pelvado cannot hold %s: %s\n", file.c_str(), plat::utf8FromWide(error).c_str());
            return 1;
        }
        Point3Di* points = nullptr;
        logPrintf("msstation: Pelvado holds %lld points of %s\n",
                  (long long)reinterpret_cast<FnPelvaGetPntFn>(dlsym(pelva, "FnPelvaGetPnt"))(&points),
                  file.c_str());
    }
    Box box{};
    if (!boundsOf(o, pelva, box)) {
        logPrintf("msstation: cannot read the extent of %s\n", file.c_str());
        return 1;
    }
    mshost::openView(0, topView(box, o.width, o.height), o.width, o.height);
    mshost::openView(1, perspectiveView(box, o.width, o.height), o.width, o.height);

    // The plug-in, loaded as an MDL application from the startup list.
    void* plugin = mshost::loadModule("brsca.dll", (fs::path(libDir) / "libbrsca_microstation.so").string());
    auto entry = plugin ? reinterpret_cast<int (*)(int, wchar_t**)>(dlsym(plugin, "MdlMain")) : nullptr;
    if (!entry) {
        logPrintf("msstation: the plug-in has no entry\n");
        return 1;
    }
    wchar_t name[] = L"brsca", deferred[] = L"MS_DGNAPPS", cpu[] = L"cpumode", none[] = L"";
    wchar_t* args[] = {name, deferred, gpu ? none : cpu};
    entry(3, args);
    mshost::advanceTicks(240);  // the deferred start
    if (mshost::unloadScheduled()) {
        logPrintf("msstation: the plug-in did not start\n");
        return 1;
    }

    const size_t messagesBefore = mshost::messages().size();
    if (pointFile) {
        logPrintf("msstation: Update Loaded\n");
        mshost::runCommand(kUpdateLoaded, L"");
    } else {
        // The file dialogs answer with the file and a project beside the pictures.
        setenv("BRSCA_OPEN_FILE", file.c_str(), 1);
        const std::string project = (fs::path(outDir) / (fs::path(file).stem().string() + "_splat.prj")).string();
        setenv("BRSCA_SAVE_FILE", project.c_str(), 1);
        logPrintf("msstation: Load .PLY file %s\n", file.c_str());
        mshost::runCommand(kLoadPly, L"");
    }
    const bool failedMessage = mshost::messages().size() > messagesBefore;
    redrawUntilQuiet();

    const char* names[2] = {"top", "perspective"};
    int result = failedMessage ? 1 : 0;
    const std::string stem = fs::path(file).stem().string();
    for (int v = 0; v < 2; ++v) {
        const std::string png = (fs::path(outDir) / (stem + "_view" + std::to_string(v + 1) + "_" + names[v] + ".png"))
                                    .string();
        std::string problem;
        if (!plat::writePng(png, mshost::viewPicture(v).data(), o.width, o.height, o.width, false, &problem)) {
            logPrintf("msstation: %s\n", problem.c_str());
            result = 1;
            continue;
        }
        if (!mshost::viewDrawn(v)) {
            logPrintf("msstation: view %d (%s) shows no points\n", v + 1, names[v]);
            result = 1;
        }
        logPrintf("msstation: wrote %s\n", png.c_str());
    }
    mshost::callUnload();
    return result;
}
