#include "plugin/microstation/ms_host_testutil.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/frame/kxreng.h"
#include "platform/files.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/pelvado/pelvado.h"
#include "platform/pelvado/pelvado_standin.h"
#include "platform/threads.h"

extern "C" int MdlMain(int argc, wchar_t** argv);

namespace brsca::test {

namespace {
constexpr double kUorPerMaster = 1000;  // the active model's units
}  // namespace

PluginHost::PluginHost() {
    // A device the engine cannot use, on any machine: it renders on the CPU.
    setenv("KXR_SIMULATED_GPU", "devices=0", 1);
    // The plug-in's default folders lie on drive C: a drive of the test's own, so
    // that nothing another run left in the file system's root is found (set in the
    // environment, which the engine library's own copy of the path rules reads too).
    if (const char* before = std::getenv("KXR_DRIVE_C")) driveCBefore_ = before;
    setenv("KXR_DRIVE_C", driveC().c_str(), 1);
    mshost::reset();
    mshost::setCfgVar(L"BRSCA_SET", plat::widePath(settingsFolder().c_str()));
    mshost::setActiveModel(true, {0, 0, 0}, kUorPerMaster);
}

PluginHost::~PluginHost() {
    mshost::callUnload();
    // The host's end: Pelvado lets its points go and the modules the test loaded
    // are unloaded, so the next test's host starts without them.
    if (pelva_)
        if (auto unload = reinterpret_cast<PelvaStandInUnloadFn>(dlsym(pelva_, "PelvaStandInUnload"))) unload();
    mshost::unloadModules();
    if (driveCBefore_)
        setenv("KXR_DRIVE_C", driveCBefore_->c_str(), 1);
    else
        unsetenv("KXR_DRIVE_C");
}

bool PluginHost::loadPelvado(const std::string& pointFile) {
    pelva_ = mshost::loadModule(kPelvadoModule, PELVA_PATH);
    if (!pelva_ || pointFile.empty()) return pelva_ != nullptr;
    auto load = reinterpret_cast<PelvaStandInLoadFn>(dlsym(pelva_, "PelvaStandInLoad"));
    auto box = reinterpret_cast<PelvaStandInBoundsFn>(dlsym(pelva_, "PelvaStandInBounds"));
    wchar_t error[512];
    return load && box && load(plat::widePath(pointFile.c_str()).c_str(), error, 512) && box(bounds);
}

int PluginHost::startPlugin(const wchar_t* arg1, const wchar_t* arg2) {
    std::wstring a0 = L"brsca", a1 = arg1, a2 = arg2;
    wchar_t* argv[] = {a0.data(), a1.data(), a2.data()};
    return MdlMain(3, argv);
}

ViewGeomInfo topViewOf(const double box[6], int width, int height) {
    const double u = kUorPerMaster;
    const double w = box[3] - box[0], h = box[4] - box[1], d = box[5] - box[2];
    const double vw = std::max(w, h * width / height), vh = vw * height / width;
    ViewGeomInfo top{};
    const double cx = (box[0] + box[3]) / 2, cy = (box[1] + box[4]) / 2;
    top.origin = {(cx - vw / 2) * u, (cy - vh / 2) * u, (box[2] - 1) * u};
    top.delta = {vw * u, vh * u, (d + 2) * u};
    top.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return top;
}

void PluginHost::openViews(int width, int height, int cameraWidth, int cameraHeight) {
    const double u = kUorPerMaster;
    const double d = bounds[5] - bounds[2];
    // The top view holds the box exactly, widened to the view's aspect.
    const ViewGeomInfo top = topViewOf(bounds, width, height);
    mshost::openView(0, top, width, height, 0);
    const double vw = top.delta.x / u, vh = top.delta.y / u;
    const double cx = (bounds[0] + bounds[3]) / 2, cy = (bounds[1] + bounds[4]) / 2;
    // A camera looking straight down from well above the box: the view measures
    // vw x vh at the box's top (the target's depth), its rear plane lies below it.
    ViewGeomInfo camera = top;
    const double distance = 2 * std::max(vw, vh), back = distance + d + 1, front = distance / 2;
    camera.flags[0] = kMsViewCameraOn;
    camera.camera = {cx * u, cy * u, (bounds[5] + distance) * u};
    camera.target = {cx * u, cy * u, bounds[5] * u};
    camera.origin = {(cx - vw / 2) * u, (cy - vh / 2) * u, (bounds[5] + distance - back) * u};
    camera.delta = {vw * u, vh * u, (back - front) * u};
    mshost::openView(1, camera, cameraWidth > 0 ? cameraWidth : width, cameraHeight > 0 ? cameraHeight : height, 0);
}

void PluginHost::redrawUntilQuiet() {
    plat::redrawUntilQuiet([] { mshost::advanceTicks(10); }, [] { return mshost::pendingRedraws() != 0; },
                           [](bool all) { mshost::updateViews(all); }, 500, 30000);
}

std::string sampleLas(const std::string& name) {
    const char* data = std::getenv("KXR_TEST_DATA");
    if (!data) return "";
    const std::string path = std::string(data) + "/las/" + name;
    return plat::fileExists(plat::widePath(path.c_str()).c_str()) ? path : "";
}

}  // namespace brsca::test
