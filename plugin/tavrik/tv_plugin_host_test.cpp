// The Tavrik build in the Tavrik stand-in host, in the same process: the entry,
// the published tables, the engine start, the view hook, rendering and picking.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/base/watchdog_testutil.h"
#include "engine/frame/kxreng.h"
#include "platform/files.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/pelvado/pelvado_standin.h"
#include "platform/tavrik/tavrik.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "plugin/tavrik/tv_dialogs_testutil.h"
#include "plugin/tavrik/tv_icons.h"
#include "plugin/tavrik/tv_views.h"

extern "C" int MiniAppMain();

namespace brsca::tv {
namespace {

// A top view that holds the box {min x, y, z, max x, y, z} exactly, widened to
// the aspect of width x height pixels.
tvhost::ViewSetup topViewOf(const double box[6], int width, int height) {
    const double w = box[3] - box[0], h = box[4] - box[1], d = box[5] - box[2];
    const double vw = std::max(w, h * width / height), vh = vw * height / width;
    const double cx = (box[0] + box[3]) / 2, cy = (box[1] + box[4]) / 2;
    tvhost::ViewSetup top;
    top.origin = {cx - vw / 2, cy + vh / 2, box[2] - 1};
    top.extent = {vw, vh, d + 2};
    top.width = width;
    top.height = height;
    return top;
}

// The host process with this test program as the mini-app "brsca.ix" in a
// temporary folder whose settings_path.txt names the folder itself as the
// settings root. The engine finds no usable GPU device and renders on the CPU.
class TavrikHost {
public:
    explicit TavrikHost(const std::string& preferences = "", const char* simulatedGpu = "devices=0") {
        setenv("KXR_SIMULATED_GPU", simulatedGpu, 1);
        tvhost::reset();
        tvhost::unloadModules();
        std::ofstream(dir.path() + "/settings_path.txt") << dir.path() << "\n";
        plat::makeDirectory(plat::widePath((dir.path() + "/brsca").c_str()).c_str());
        if (!preferences.empty()) std::ofstream(preferencesFile()) << "[Brisca]\n" << preferences;
        tvhost::registerModule("brsca.ix", dir.path() + "/brsca.ix", dlopen(nullptr, RTLD_NOW));
    }
    ~TavrikHost() {
        tvhost::callUnload();
        // The points the Pelvado module loaded for this test go with it.
        if (pelva_)
            if (auto unload = reinterpret_cast<PelvaStandInUnloadFn>(dlsym(pelva_, "PelvaStandInUnload"))) unload();
    }

    std::string preferencesFile() const { return dir.path() + "/brsca/brsca.upf"; }

    bool loadPelvado(const std::string& pointFile) {
        void* pelva = tvhost::loadModule("pelva.ix", PELVA_PATH);
        pelva_ = pelva;
        auto load = pelva ? reinterpret_cast<PelvaStandInLoadFn>(dlsym(pelva, "PelvaStandInLoad")) : nullptr;
        auto box = pelva ? reinterpret_cast<PelvaStandInBoundsFn>(dlsym(pelva, "PelvaStandInBounds")) : nullptr;
        wchar_t error[512];
        return load && box && load(plat::widePath(pointFile.c_str()).c_str(), error, 512) && box(bounds);
    }

    // A top view (index 0) and a camera view looking down (index 1) of the points.
    void openViews(int width = 160, int height = 120, bool stereo = false) {
        const tvhost::ViewSetup top = topViewOf(bounds, width, height);
        tvhost::openView(0, top, 0);
        const double d = bounds[5] - bounds[2], vw = top.extent.x, vh = top.extent.y;
        const double cx = (bounds[0] + bounds[3]) / 2, cy = (bounds[1] + bounds[4]) / 2;
        tvhost::ViewSetup camera = top;
        const double distance = 2 * std::max(vw, vh), back = distance + d + 1, front = distance / 2;
        camera.camera = true;
        camera.stereo = stereo;
        camera.cameraPosition = {cx, cy, bounds[5] + distance};
        camera.target = {cx, cy, bounds[5]};
        camera.origin = {cx - vw / 2, cy + vh / 2, bounds[5] + distance - back};
        camera.extent = {vw, vh, back - front};
        tvhost::openView(1, camera, 0);
    }

    // Fires the redraw timer and redraws until every block is in and nothing new
    // came for half a second (at most 30 s).
    void redrawUntilQuiet() {
        plat::redrawUntilQuiet([] { tvhost::advanceMs(166); }, [] { return tvhost::pendingUpdates() != 0; },
                               [](bool all) { tvhost::updateViews(all); }, 500, 30000);
    }

    plat::test::TempDir dir;
    double bounds[6] = {};
    void* pelva_ = nullptr;
};

std::string sampleLas() {
    const char* data = std::getenv("KXR_TEST_DATA");
    if (!data) return "";
    for (const char* name : {"simple1_3.las", "simple1_4.las"}) {
        const std::string path = std::string(data) + "/las/" + name;
        if (plat::fileExists(plat::widePath(path.c_str()).c_str())) return path;
    }
    return "";
}

// The plug-in started with the sample file's points in Pelvado.
void startWithSamplePoints(TavrikHost& host) {
    const std::string las = sampleLas();
    ASSERT_FALSE(las.empty()) << "sample file missing: simple1_4.las (KXR_TEST_DATA)";
    ASSERT_TRUE(host.loadPelvado(las));
    MiniAppMain();
    ASSERT_TRUE(state().started);
}

TEST(TavrikPlugin, PublishesItsCommandsKeyinsToolbarAndMenuInOrder) {
    TavrikHost host;
    EXPECT_EQ(MiniAppMain(), 0);
    EXPECT_NE(tvhost::miniAppId(), 0u);

    const std::vector<tvhost::Command> commands = tvhost::commands();
    struct Expected {
        uint64_t id;
        const char* name;
        const char* caption;
    };
    const Expected expected[] = {{1, "UpdateLoaded", "Update Loaded"},
                                        {2, "Reload", "Reload"},
                                        {3, "Load.PLYfile", "Load .PLY file"},
                                        {4, "AdjustClassificationHue", "Adjust Classification Hue"},
                                        {5, "HelponBrisca", "Help on Brisca"}};
    ASSERT_EQ(commands.size(), std::size(expected));
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].id, expected[i].id);
        EXPECT_EQ(commands[i].name, expected[i].name);
        EXPECT_EQ(commands[i].caption, expected[i].caption);
    }
    const std::wstring keyins[] = {L"update loaded", L"reload", L"load .ply file", L"adjust classification hue",
                                   L"help on brisca"};
    ASSERT_EQ(tvhost::keyins().size(), std::size(keyins));
    for (size_t i = 0; i < std::size(keyins); ++i) {
        EXPECT_EQ(tvhost::keyins()[i].keyin, keyins[i]);
        EXPECT_EQ(tvhost::keyins()[i].command, std::wstring(expected[i].name, expected[i].name + std::strlen(expected[i].name)));
    }

    EXPECT_EQ(tvhost::toolbarName(), "BriscaToolBar");
    const char* icons[] = {":/icons/update_loaded.ico", ":/icons/reload.ico", ":/icons/load_project.ico",
                           ":/icons/pointsize.ico", ":/icons/help_on_lumivex.ico"};
    ASSERT_EQ(tvhost::toolButtons().size(), std::size(icons));
    for (size_t i = 0; i < std::size(icons); ++i) {
        EXPECT_EQ(tvhost::toolButtons()[i].icon, icons[i]);
        EXPECT_EQ(tvhost::toolButtons()[i].caption, expected[i].caption);
        EXPECT_EQ(tvhost::toolButtons()[i].commandId, expected[i].id);
        EXPECT_EQ(tvhost::toolButtons()[i].group, "General");
    }

    const std::vector<tvhost::MenuItem>& menu = tvhost::menuItems();
    const char* entries[] = {"Brisca", "Reload", "Update Loaded", "Load .PLY file", "-", "Brisca Help"};
    ASSERT_EQ(menu.size(), std::size(entries));
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].caption, entries[i]);
        EXPECT_EQ(menu[i].parent, i == 0 ? -1 : 0);
        EXPECT_EQ(menu[i].hasHandler, i != 0 && i != 4) << i;
    }
    EXPECT_EQ(tvhost::registeredResources(), 1);
    const std::vector<std::string> bundle = iconBundleFiles();
    EXPECT_EQ(bundle.size(), 6u);
    EXPECT_NE(std::find(bundle.begin(), bundle.end(), "quorvane.ico"), bundle.end());

    // The host version goes to the telemetry session before the current transform
    // is set to master units; the timer starts last.
    const std::vector<std::string>& calls = tvhost::hostCalls();
    const std::vector<std::string> order = {"MAppThis", "MAppCmdHooksPublish", "MAppCmdSpaccelsPublish",
                                            "TavrikVersionGetInfo", "CurrTransIdentity", "CurrTransBegin",
                                            "CurrTransSetMasterUnitsIdentity", "SetTimer"};
    EXPECT_EQ(calls, order);
    EXPECT_TRUE(tvhost::viewUpdateHooked());
    EXPECT_TRUE(tvhost::timerRunning());
    EXPECT_TRUE(tvhost::snapFilterSet());

    // Help by key-in and by menu; unknown key-ins run nothing.
    EXPECT_TRUE(tvhost::runKeyin(L"help on brisca"));
    EXPECT_TRUE(tvhost::runMenuItem("Brisca Help"));
    EXPECT_EQ(tvhost::shellOpened().size(), 2u);
    EXPECT_FALSE(tvhost::runKeyin(L"no such command"));

    // Unload: hooks gone, bundle unregistered, an unchanged record writes no file.
    EXPECT_EQ(tvhost::callUnload(), 0);
    EXPECT_FALSE(tvhost::viewUpdateHooked());
    EXPECT_FALSE(tvhost::timerRunning());
    EXPECT_EQ(tvhost::registeredResources(), 0);
    EXPECT_FALSE(plat::fileExists(plat::widePath(host.preferencesFile().c_str()).c_str()));
}

TEST(TavrikPlugin, ReadsItsPreferencesUnderTheSettingsRootAndWritesThemWhenChanged) {
    TavrikHost host("PointSize=3.50\nSnappingMask=5\n");
    MiniAppMain();
    EXPECT_EQ(settings().pointSize, 3.5);
    EXPECT_EQ(settings().snappingMask, 5);
    settings().pointSize = 4;
    EXPECT_EQ(tvhost::callUnload(), 0);
    std::ifstream in(host.preferencesFile());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("[Brisca]", 0), 0u) << text;
    EXPECT_NE(text.find("PointSize=4.00"), std::string::npos) << text;
}

// Around every dialog callback the mini-app is the host's active one, and the one
// before it is back afterwards.
int gActiveDuringAction = -1;
TEST(TavrikPlugin, DialogCallbacksRunWithTheMiniAppActive) {
    TavrikHost host;
    MiniAppMain();
    ASSERT_EQ(tvhost::activeDepth(), 0);
    gActiveDuringAction = -1;
    test::runAsDialogCallback([] { gActiveDuringAction = tvhost::activeDepth(); });
    EXPECT_EQ(gActiveDuringAction, 1);
    EXPECT_EQ(tvhost::activeDepth(), 0);
}

TEST(TavrikPlugin, WarnsOfAnImageBudgetLargerThanTheDevice) {
    // 8 GB on the device, 12 GB asked for images, none for points.
    TavrikHost host("PointMem_Gb=0\nImageMem_Gb=12\n", "memory_mb=8000");
    MiniAppMain();
    ASSERT_FALSE(tvhost::messages().empty());
    EXPECT_EQ(tvhost::messages()[0],
              L"Warning - Memory Configuration Error\nInvalid GPU memory configuration detected.\nUsing default values.\n");
}

TEST(TavrikPlugin, CleanUpRunsTwiceAndCommandsAfterAFailedStartTouchNoEngine) {
    TavrikHost host;
    MiniAppMain();
    ASSERT_TRUE(state().started);
    // Unload once, then every entry the host still holds is called again.
    EXPECT_EQ(tvhost::callUnload(), 0);
    EXPECT_FALSE(state().started);
    tvhost::openView(0, tvhost::ViewSetup{});
    TvPoint3d p{1, 2, 3};
    EXPECT_EQ(tvhost::snap(0, p, 0), 0);
    EXPECT_TRUE(tvhost::inputEvent(2, p, 0));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.z, 3);
    EXPECT_TRUE(tvhost::runCommand(2));  // Reload without an engine
    EXPECT_EQ(onViewUpdate(1, tvhost::viewHandle(0)), 1);
    EXPECT_TRUE(tvhost::rasterCalls().empty());
}

// A device whose first allocation fails: the GPU start fails, the mini-app warns
// and starts the engine again in CPU mode.
TEST(TavrikPlugin, AFailedGpuStartWarnsAndRunsOnTheCpu) {
    TavrikHost host("", "memory_mb=8000,fail_alloc=1");
    MiniAppMain();
    ASSERT_EQ(tvhost::messages().size(), 1u);
    EXPECT_EQ(tvhost::messages()[0].rfind(L"Warning - Unable to use accelerated GPU mode\nReverting to slower CPU", 0), 0u)
        << tvhost::messages()[0];
    EXPECT_TRUE(state().started);
    EXPECT_TRUE(state().cpuMode);
}

TEST(TavrikPlugin, SnapsPassUnchangedWithoutAProjectOrWithMaskZero) {
    TavrikHost host("SnappingMask=0\n");
    MiniAppMain();
    tvhost::openView(0, tvhost::ViewSetup{});
    TvPoint3d p{10, 20, 30};
    EXPECT_EQ(tvhost::snap(0, p, 0), 0);
    settings().snappingMask = 0xFF;
    EXPECT_EQ(tvhost::snap(0, p, 0), 0);  // no project
    EXPECT_EQ(tvhost::snap(1, p, 0), 0);  // a flag
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.z, 30);
}

TEST(TavrikPlugin, RedrawTimerAsksOnlyVisibleViewsAndRendersMonoAndStereo) {
    TavrikHost host;
    ASSERT_NO_FATAL_FAILURE(startWithSamplePoints(host));
    host.openViews(160, 120, true);
    // No visible view: a pending engine update asks for no redraw.
    tvhost::closeView(0);
    tvhost::closeView(1);
    EXPECT_TRUE(tvhost::runCommand(1));  // Update Loaded
    ASSERT_TRUE(state().projectLoaded);
    tvhost::advanceMs(166 * 3);
    EXPECT_EQ(tvhost::pendingUpdates(), 0);

    host.openViews(160, 120, true);
    host.redrawUntilQuiet();
    // Only the open views were asked; the top view drew once per update, the
    // stereo camera view twice (left, then right at the following offset).
    int mono = 0, left = 0, right = 0;
    for (const tvhost::RasterCall& c : tvhost::rasterCalls()) {
        ASSERT_LE(c.viewIndex, 1);
        EXPECT_EQ(c.format, 5);
        EXPECT_EQ(c.pixelsX, 160);
        EXPECT_EQ(c.pixelsY, 120);
        if (c.viewIndex == 0) {
            EXPECT_EQ(c.eye, -1);
            ++mono;
        } else {
            (c.eye == 0 ? left : right)++;
        }
    }
    EXPECT_GT(mono, 0);
    EXPECT_GT(left, 0);
    EXPECT_EQ(left, right);
    int lit = 0;
    for (uint32_t p : tvhost::viewPicture(0)) lit += p != 0;
    EXPECT_GT(lit, 160 * 120 / 20);
    // The page lock was released after each draw: another render goes through.
    const size_t before = tvhost::rasterCalls().size();
    EXPECT_EQ(tvhost::updateViews(true), 2);
    EXPECT_EQ(tvhost::rasterCalls().size(), before + 3);
}

// The loaded points shown by view 1 alone, view 0 looking beside them: once the
// host closes view 1, the redraw timer tells the engine, and the block is not
// loaded for view 0 (the closed view kept steering block loading, and the block
// came into memory for nobody); open again, view 1 gets it. The loader waits
// until both views were drawn and view 1 closed.
TEST(TavrikPlugin, AClosedViewNoLongerSteersBlockLoading) {
    TavrikHost host;
    ASSERT_NO_FATAL_FAILURE(startWithSamplePoints(host));
    EXPECT_TRUE(tvhost::runCommand(1));  // Update Loaded, no view open
    ASSERT_TRUE(state().projectLoaded);
    kxrSetBlockLoaderEnable(false);
    double beside[6];
    const double across = (host.bounds[3] - host.bounds[0]) * 10 + 100;
    for (int a = 0; a < 6; ++a) beside[a] = host.bounds[a] + (a % 3 == 0 ? across : 0.0);
    tvhost::openView(0, topViewOf(beside, 160, 120), 0);
    tvhost::openView(1, topViewOf(host.bounds, 160, 120), 0);
    EXPECT_EQ(tvhost::updateViews(true), 2);
    tvhost::closeView(1);
    tvhost::advanceMs(166);
    kxrSetBlockLoaderEnable(true);

    uint32_t loaded = 0;
    auto redraw = [&] {
        tvhost::advanceMs(166);
        tvhost::updateViews(true);
        kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &loaded, nullptr);
        plat::sleepMs(20);
    };
    for (int pass = 0; pass < 50; ++pass) redraw();
    EXPECT_EQ(loaded, 0u);
    tvhost::openView(1, topViewOf(host.bounds, 160, 120), 0);
    kxr::test::finishesWithin(60, [&] {
        while (loaded < 1) redraw();
    });
}

// Update Loaded makes its data folder with every missing parent, and says so when
// the folder cannot be made (here a file stands where a parent should be).
TEST(TavrikPlugin, UpdateLoadedMakesItsDataFolderOrSaysItCannot) {
    const std::string las = sampleLas();
    ASSERT_FALSE(las.empty()) << "sample file missing: simple1_4.las (KXR_TEST_DATA)";
    const struct {
        const char* root;
        bool made;
    } cases[] = {{"/new/settings", true}, {"/blocked/settings", false}};
    for (const auto& c : cases) {
        TavrikHost host;
        plat::test::writeBytes(host.dir.file("blocked"), "a file");
        const std::string root = host.dir.path() + c.root;
        std::ofstream(host.dir.path() + "/settings_path.txt") << root << "\n";
        ASSERT_TRUE(host.loadPelvado(las));
        MiniAppMain();
        ASSERT_TRUE(state().started);
        EXPECT_TRUE(tvhost::runCommand(1));
        const std::string data = root + "/brsca/data";
        EXPECT_EQ(state().projectLoaded, c.made) << c.root;
        EXPECT_EQ(plat::fileExists(plat::widePath((data + "/LoadedPoints.prj").c_str()).c_str()), c.made);
        if (c.made) {
            EXPECT_TRUE(tvhost::messages().empty()) << plat::utf8FromWide(tvhost::messages()[0]);
        } else {
            ASSERT_EQ(tvhost::messages().size(), 1u) << c.root;
            // The folder as the system writes it, and the system's reason.
            EXPECT_NE(tvhost::messages()[0].find(plat::wideFromUtf8("<" + data + ">: Not a directory.")),
                      std::wstring::npos)
                << plat::utf8FromWide(tvhost::messages()[0]);
        }
    }
}

// The columns by which the right eye's picture is shifted against the left one:
// the shift (in -limit..limit) under which the two pictures differ least, pixel
// by pixel over the columns both show.
int eyeShift(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right, int width, int height,
             int limit) {
    const auto difference = [](uint32_t a, uint32_t b) {
        int sum = 0;
        for (int shift : {0, 8, 16}) sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        return sum;
    };
    int best = 0;
    double bestDifference = -1;
    for (int k = -limit; k <= limit; ++k) {
        double sum = 0;
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = std::max(0, -k); x < width && x + k < width; ++x, ++count)
                sum += difference(right[size_t(y) * width + x], left[size_t(y) * width + x + k]);
        if (count && (bestDifference < 0 || sum / count < bestDifference)) {
            bestDifference = sum / count;
            best = k;
        }
    }
    return best;
}

// A stereo view shows depth: without an eye distance of the host the engine's
// automatic separation, with one the separation the host's distance gives; either
// way the eyes see the cloud shifted against each other by what the record's eye
// centres and stereo distance say for the cloud's depth.
TEST(TavrikPlugin, StereoViewsShowParallax) {
    const std::string las = sampleLas();
    ASSERT_FALSE(las.empty()) << "sample file missing: simple1_4.las (KXR_TEST_DATA)";
    for (double eyeDistance : {0.0, 6.5}) {
        SCOPED_TRACE(eyeDistance);
        TavrikHost host;
        ASSERT_TRUE(host.loadPelvado(las));
        MiniAppMain();
        const int width = 320, height = 240;
        host.openViews(width, height, true);
        tvhost::viewSetup(1).eyeDistance = eyeDistance;
        ASSERT_TRUE(tvhost::runCommand(1));
        host.redrawUntilQuiet();
        tvhost::closeView(0);
        ASSERT_EQ(tvhost::updateViews(true), 1);  // the shared record now holds the stereo view
        const ProjectionImageData& r = sharedRecord();
        ASSERT_TRUE(r.viewFlags & kViewStereo);
        EXPECT_EQ(r.stereoMode, eyeDistance > 0 ? kStereoFixed : kStereoAuto);
        EXPECT_GT(r.stereoDistance, 0.0f);
        const std::vector<uint32_t>& left = tvhost::viewPicture(1);
        const std::vector<uint32_t>& right = tvhost::viewPictureRight(1);
        EXPECT_NE(left, right);
        // A point at depth D: left column - right column = stereoDistance x width / D
        // + (left centre - right centre); the cloud lies between the camera's
        // distance to its top and to its bottom.
        const double top = tvhost::viewSetup(1).cameraPosition.z - host.bounds[5];
        const double bottom = tvhost::viewSetup(1).cameraPosition.z - host.bounds[2];
        const auto expectedShift = [&](double depth) {
            return r.stereoDistance * width / depth + (r.centreColumnLeft - r.centreColumnRight);
        };
        const double a = expectedShift(top), b = expectedShift(bottom);
        const int shift = eyeShift(left, right, width, height, width / 4);
        EXPECT_NE(shift, 0);
        EXPECT_GE(shift, std::min(a, b) - 1.5) << a << " .. " << b;
        EXPECT_LE(shift, std::max(a, b) + 1.5) << a << " .. " << b;
    }
}

TEST(TavrikPlugin, NoDrawWhenTheEngineRefusesTheView) {
    const std::string las = sampleLas();
    ASSERT_FALSE(las.empty()) << "sample file missing: simple1_4.las (KXR_TEST_DATA)";
    TavrikHost host;
    ASSERT_TRUE(host.loadPelvado(las));
    MiniAppMain();
    host.openViews(160, 120);
    ASSERT_TRUE(tvhost::runCommand(1));
    // A frame larger than the engine's page is refused, and the user is told once.
    tvhost::viewSetup(0).width = 5000;
    tvhost::viewSetup(0).height = 3000;
    const size_t before = tvhost::messages().size();
    tvhost::updateViews(true);
    tvhost::updateViews(true);
    for (const tvhost::RasterCall& c : tvhost::rasterCalls()) EXPECT_NE(c.viewIndex, 0);
    ASSERT_EQ(tvhost::messages().size(), before + 1);
    EXPECT_NE(tvhost::messages().back().find(L"5000 x 3000"), std::wstring::npos)
        << plat::utf8FromWide(tvhost::messages().back());
}

TEST(TavrikPlugin, SnapsAndDataPointsLandOnThePointCloud) {
    const std::string las = sampleLas();
    ASSERT_FALSE(las.empty()) << "sample file missing: simple1_4.las (KXR_TEST_DATA)";
    TavrikHost host("SnappingMask=1\n");
    ASSERT_TRUE(host.loadPelvado(las));
    MiniAppMain();
    host.openViews(160, 120);
    ASSERT_TRUE(tvhost::runCommand(1));
    host.redrawUntilQuiet();
    // The engine picks in the frame it rendered last: the top view's.
    VwUpdate(0);
    ASSERT_EQ(tvhost::updateViews(), 1);
    const double k = 1000;  // host world units per master unit
    tvhost::setWorldsPerMainUnit(k);
    const double cx = (host.bounds[0] + host.bounds[3]) / 2, cy = (host.bounds[1] + host.bounds[4]) / 2;
    const TvPoint3d centre{cx * k, cy * k, host.bounds[5] * k};

    // A hit: the point moves onto a point of the cloud, back in host units.
    TvPoint3d p = centre;
    ASSERT_EQ(tvhost::snap(0, p, 0), 1);
    EXPECT_NE(p.z, centre.z);
    for (int j = 0; j < 3; ++j) {
        const double v = (&p.x)[j] / k;
        EXPECT_GE(v, host.bounds[j] - 1e-6) << j;
        EXPECT_LE(v, host.bounds[3 + j] + 1e-6) << j;
    }
    // The data point of a data-point event (kind 2) moves the same way; other
    // events leave it.
    TvPoint3d q = centre;
    tvhost::inputEvent(1, q, 0);
    EXPECT_EQ(q.z, centre.z);
    tvhost::inputEvent(2, q, 0);
    EXPECT_EQ(q.x, p.x);
    EXPECT_EQ(q.y, p.y);
    EXPECT_EQ(q.z, p.z);

    // A point outside the view projects nowhere; view 1 is not in the mask; a
    // host without an active CAD file: the point stays.
    TvPoint3d outside{(host.bounds[3] + 1000) * k, cy * k, host.bounds[5] * k};
    const TvPoint3d outsideBefore = outside;
    EXPECT_EQ(tvhost::snap(0, outside, 0), 0);
    EXPECT_EQ(outside.x, outsideBefore.x);
    TvPoint3d other = centre;
    EXPECT_EQ(tvhost::snap(0, other, 1), 0);
    EXPECT_EQ(other.z, centre.z);
    tvhost::setWorldsPerMainUnit(0);
    TvPoint3d noFile = centre;
    EXPECT_EQ(tvhost::snap(0, noFile, 0), 0);
    EXPECT_EQ(noFile.z, centre.z);
}

TEST(TavrikPlugin, AdjustIsAlwaysTheHueAdjustment) {
    TavrikHost host;
    MiniAppMain();
    tvhost::openView(2, tvhost::ViewSetup{});
    ASSERT_TRUE(tvhost::runKeyin(L"adjust classification hue"));
    EXPECT_EQ(tvhost::currentCommandName(), "Classification Hue Mix and Brightness Adjustment");
    // The first data point starts the adjustment in that view; a reset restores
    // the view's values and ends the command.
    settings().classHueMix[2] = 0.25;
    tvhost::setCursor(100, 100);
    tvhost::dataPoint(2, {0, 0, 0});
    settings().classHueMix[2] = 0.9;
    tvhost::resetCommand();
    EXPECT_EQ(settings().classHueMix[2], 0.25);
    EXPECT_EQ(tvhost::currentCommandName(), "");
}

TEST(TavrikViews, CursorTrackerHandsOutPositionAndTravel) {
    resetCursorTracker();
    const struct {
        int x, y, dx, dy;
    } steps[] = {{10, 20, -10, 20}, {4, 25, 6, 5}, {4, 25, 0, 0}};
    for (const auto& step : steps) {
        tvhost::setCursor(step.x, step.y);
        int x = 0, y = 0, dx = 0, dy = 0;
        trackCursor(&x, &y, &dx, &dy);
        EXPECT_EQ(x, step.x);
        EXPECT_EQ(y, step.y);
        EXPECT_EQ(dx, step.dx);
        EXPECT_EQ(dy, step.dy);
    }
    trackCursor(nullptr, nullptr, nullptr, nullptr);
}

TEST(TavrikViews, ParallelAndCameraRecords) {
    TavrikHost host("PointSize=3.00\nPointSizeParallel=2.00\n");
    MiniAppMain();
    ASSERT_TRUE(state().started);
    tvhost::ViewSetup parallel;
    parallel.origin = {1, 2, 3};
    parallel.extent = {100, 50, 20};
    parallel.width = 200;
    parallel.height = 100;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, parallel.rotation);
    const uint32_t words[2] = {0x3F800000u, 0x40000000u};
    std::memcpy(parallel.block + kTvViewBlockWords, words, sizeof words);
    tvhost::openView(3, parallel);
    ProjectionImageData r{};
    kxrSetDefaultView(&r);
    fillViewRecord(r, tvhost::viewHandle(3));
    EXPECT_FLOAT_EQ(r.zoom, 0.04f);
    EXPECT_FLOAT_EQ(r.focalLength, 1.0f);
    EXPECT_TRUE(r.viewFlags & kViewParallel);
    EXPECT_FALSE(r.viewFlags & kViewStereo);
    EXPECT_EQ(r.principalOffsetX, 0.0f);
    EXPECT_FLOAT_EQ(r.clipFar - r.clipFront, 20.0f);
    EXPECT_FLOAT_EQ(r.userClipFront, r.clipFront);
    EXPECT_FLOAT_EQ(r.userClipFar, r.clipFar);
    const double size = std::sqrt(12900.0);
    EXPECT_NEAR(r.cameraN, 1 + 50, 1e-9);
    EXPECT_NEAR(r.cameraE, 2 + 25, 1e-9);
    EXPECT_NEAR(r.cameraZ, 3 + 10 + size, 1e-9);
    EXPECT_NEAR(r.clipFar, 10 + size, 1e-4);
    EXPECT_EQ(r.pointSize, 2.0f);
    EXPECT_EQ(r.height, 100);
    EXPECT_EQ(r.width, 200);
    EXPECT_FLOAT_EQ(r.aspect, 0.5f);
    EXPECT_EQ(r.stereoMode, 5);
    uint32_t tag = 0;
    std::memcpy(&tag, r.tagBytes, 4);
    EXPECT_EQ(tag, 0x00FFFF00u);

    // A camera 30 units from its target, the view 15 high: scale 4, point size
    // twice PointSize; the host's rotation row 1 is negated.
    tvhost::ViewSetup camera = parallel;
    camera.camera = true;
    camera.stereo = true;
    camera.cameraPosition = {0, 0, 30};
    camera.target = {0, 0, 0};
    camera.origin = {-20, -7.5, -10};
    camera.extent = {40, 15, 35};
    tvhost::openView(4, camera);
    fillViewRecord(r, tvhost::viewHandle(4));
    EXPECT_FLOAT_EQ(r.focalLength, 4.0f);
    EXPECT_FLOAT_EQ(r.zoom, 1.0f);
    EXPECT_FLOAT_EQ(r.pointSize, 6.0f);
    EXPECT_FALSE(r.viewFlags & kViewParallel);
    EXPECT_TRUE(r.viewFlags & kViewStereo);
    EXPECT_EQ(r.cameraZ, 30.0);
    EXPECT_EQ(r.rotation[1][1], -1.0f);
    uint32_t copied[2];
    std::memcpy(&copied[0], &r.principalOffsetX, 4);
    std::memcpy(&copied[1], &r.principalOffsetY, 4);
    EXPECT_EQ(copied[0], words[0]);
    EXPECT_EQ(copied[1], words[1]);
    EXPECT_FLOAT_EQ(r.clipFar, 40.0f);
    EXPECT_FLOAT_EQ(r.clipFront, 5.0f);

    // A near distance behind the camera takes the rolling front clip.
    camera.extent.z = 60;
    tvhost::openView(4, camera);
    ProjectionImageData cleared = r;
    kxrClearFixedFrontClip(&cleared);
    fillViewRecord(r, tvhost::viewHandle(4));
    EXPECT_FLOAT_EQ(r.clipFront, std::max(-20.0f, cleared.userClipFront));
}

}  // namespace
}  // namespace brsca::tv
