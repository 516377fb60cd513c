// The plug-in in the MicroStation stand-in host: start-up, Update Loaded, the
// views drawn as rasters, the PLY load, the commands and unload.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "plugin/commands.h"
#include "plugin/file_choosers.h"
#include "plugin/file_choosers_testutil.h"
#include "plugin/host_adapter.h"
#include "plugin/loading.h"
#include "plugin/microstation/ms_entry.h"
#include "plugin/microstation/ms_host_testutil.h"
#include "platform/pelvado/pelvado_standin.h"
#include "plugin/microstation/ms_views.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "plugin/startup.h"

namespace brsca::ms {
namespace {

using brsca::test::PluginHost;

void scriptChoice(const wchar_t* path) { brsca::test::scriptFileChoice(path); }

#define NEED_SAMPLE(var, name)                                  \
    const std::string var = brsca::test::sampleLas(name);       \
    ASSERT_FALSE(var.empty()) << "sample file missing: " << name << " (KXR_TEST_DATA)";

bool hasMessage(const std::wstring& text) {
    for (const std::wstring& m : mshost::messages())
        if (m == text) return true;
    return false;
}

// The plug-in started with a sample file's points in Pelvado, Update Loaded run
// and 320 x 240 views drawn until quiet.
bool showPoints(PluginHost& host, const std::string& las) {
    if (!host.loadPelvado(las)) return false;
    host.openViews(320, 240);
    host.startPlugin(L"", L"cpumode");
    kxr::test::finishesWithin(120, [&] {
        mshost::runCommand(kCommandUpdateLoaded, L"");
        host.redrawUntilQuiet();
    });
    return state().projectLoaded;
}

TEST(MsPluginStart, LoadArgumentsAndMessages) {
    const struct {
        const wchar_t* arg2;
        bool fallbackWarning;
        bool console;
    } cases[] = {{L"cpumode", false, false}, {L"CPUMODE", false, false}, {L"Debug", true, false},
                 {L"DEBUG", true, true},     {L"debug", true, true}};
    for (const auto& c : cases) {
        plat::LogCapture log;
        PluginHost host;
        host.startPlugin(L"", c.arg2);
        EXPECT_TRUE(state().started) << c.arg2;
        // Without a GPU the engine renders on the CPU: asked for, or as a fallback.
        EXPECT_TRUE(state().cpuMode) << c.arg2;
        EXPECT_EQ(hasMessage(kCpuFallbackMessage), c.fallbackWarning) << c.arg2;
        EXPECT_EQ(log.text().find("Starting debug\n") != std::string::npos, c.console) << c.arg2;
        EXPECT_EQ(mshost::openedDialog(), 1050);
        EXPECT_EQ(mshost::callUnload(), 0);
    }
}

TEST(MsPluginStart, DeferredStartWaits240Ticks) {
    PluginHost host;
    host.startPlugin(L"MS_DGNAPPS", L"cpumode");
    EXPECT_EQ(mshost::openedDialog(), 0);
    mshost::advanceTicks(239);
    EXPECT_FALSE(state().started);
    mshost::advanceTicks(1);
    EXPECT_TRUE(state().started);
    EXPECT_EQ(mshost::openedDialog(), 1050);
    // The main dialog's hook asks the host to unload the application when destroyed.
    EXPECT_FALSE(mshost::unloadScheduled());
    mshost::callDialogHook(1050, 2);
    EXPECT_TRUE(mshost::unloadScheduled());
}

TEST(MsPluginStart, PublishesHooksAndColourVariables) {
    PluginHost host;
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = uint32_t(i) << 8;
    mshost::setColourTable(colours);
    mshost::setLevels({{7, L"Ground"}, {9, std::wstring(200, L'n')}});
    host.startPlugin(L"", L"cpumode");
    EXPECT_EQ(mshost::publishedVariables(3), (std::vector<std::string>{"RgbModel", "RgbRed", "RgbGreen", "RgbBlue",
                                                                        "RgbHue", "RgbSat", "RgbVal"}));
    int colourBox = 0, levelBox = 0;
    EXPECT_TRUE(mshost::sendItemMessage(90005, 50, &colourBox));
    const std::vector<mshost::ListRow> rows = mshost::comboBoxRows(&colourBox);
    ASSERT_EQ(rows.size(), 258u);
    EXPECT_EQ(rows[0].text, L"ByLevel");
    EXPECT_EQ(rows[0].value, -1);
    EXPECT_EQ(rows[1].text, L"-");
    EXPECT_EQ(rows[1].value, -3);
    EXPECT_EQ(rows[2 + 17].text, L"17");
    EXPECT_EQ(rows[2 + 17].value, 17);
    EXPECT_TRUE(rows[2 + 17].hasIcon);
    EXPECT_EQ(rows[2 + 17].tint, 17u << 8);
    EXPECT_EQ(rows[2 + 17].secondTint, 255u << 8);
    EXPECT_FALSE(mshost::sendItemMessage(90005, 52, &colourBox));  // other messages are left unmarked

    EXPECT_TRUE(mshost::sendItemMessage(90007, 50, &levelBox));
    const std::vector<mshost::ListRow> levels = mshost::comboBoxRows(&levelBox);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0].text, L"Ground");
    EXPECT_EQ(levels[0].value, 7);
    EXPECT_EQ(levels[1].text.size(), 159u);
    EXPECT_EQ(mshost::liveListModels(), 2);
    EXPECT_TRUE(mshost::sendItemMessage(90005, 51, &colourBox));
    EXPECT_TRUE(mshost::sendItemMessage(90007, 51, &levelBox));
    EXPECT_EQ(mshost::liveListModels(), 0);
    EXPECT_TRUE(mshost::comboBoxRows(&colourBox).empty());
}

TEST(MsPluginStart, InvalidGpuMemoryConfiguration) {
    PluginHost host;
    plat::test::writeBytes(host.settingsFolder() + "brsca.upf", "[Lumivex CAD Plugin]\r\nImageMem_Gb=9\r\n");
    testing::internal::CaptureStdout();  // the engine library's own log
    host.startPlugin(L"", L"cpumode");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(hasMessage(kInvalidGpuMemoryMessage));
    EXPECT_TRUE(state().started);
    // The image budget still goes to the engine.
    EXPECT_NE(log.find("Set Image Memory Limit to 9.00\n"), std::string::npos) << log;
}

TEST(MsPluginStart, FailedEngineStartAsksForUnloadAndUnloadsSafely) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer maps its shadow memory as it goes: under an address-space limit
    // it ends the program instead of letting an allocation fail.
    GTEST_SKIP() << "an address-space limit ends a program built with a sanitizer";
#endif
    PluginHost host;
    // Leave too little address space for the engine's frame memory.
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t vmKb = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vmKb = std::stoull(line.substr(7));
    ASSERT_GT(vmKb, 0u);
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit tight = old;
    tight.rlim_cur = (vmKb + 64 * 1024) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    host.startPlugin(L"", L"cpumode");
    setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(hasMessage(kEngineStartFailedMessage));
    EXPECT_TRUE(mshost::unloadScheduled());
    EXPECT_FALSE(state().started);
    kxr::test::finishesWithin(30, [] { EXPECT_EQ(mshost::callUnload(), 0); });
}

TEST(MsPluginStart, UnloadWritesPreferencesOnlyWhenChanged) {
    PluginHost host;
    const std::string prefs = host.settingsFolder() + "brsca.upf";
    host.startPlugin(L"", L"cpumode");
    // A file dialog stores a path in the table: the record itself is unchanged.
    plat::test::TempDir scans;
    plat::test::writeBytes(scans.file("x.ply"), "ply");
    scriptChoice(scans.wideFile("x.ply").c_str());
    wchar_t path[400] = L"";
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"t", &state().preferences, L"Ply file with Splats", nullptr), 1);
    brsca::test::clearFileChoices();
    mshost::callUnload();
    EXPECT_FALSE(plat::fileExists(plat::widePath(prefs.c_str()).c_str()));

    host.startPlugin(L"", L"cpumode");
    settings().pointSizeParallel = 12;
    mshost::callUnload();
    const std::string text = plat::test::readBytes(prefs);
    EXPECT_EQ(text.rfind("[Lumivex CAD Plugin]\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nPointSizeParallel=12.00\r\n"), std::string::npos);
}

// Update Loaded on a sample file: the project file, the engine's project and the
// pictures of both views.
TEST(MsPluginUpdateLoaded, DrawsTheCloudIntoBothViews) {
    NEED_SAMPLE(las, "autzen_trim.las")
    PluginHost host;
    ASSERT_TRUE(host.loadPelvado(las));
    const int width = 640, height = 480;
    host.openViews(width, height);
    host.startPlugin(L"", L"cpumode");
    // Stale store files of an earlier Update Loaded go first.
    plat::makeDirectory(plat::widePath(host.dataFolder().c_str()).c_str());
    plat::makeDirectory(plat::widePath((host.dataFolder() + "/octree").c_str()).c_str());
    plat::test::writeBytes(host.dataFolder() + "/octree/singleblock.c50", "stale");
    std::wcscpy(settings().lastSessionFile, L"c:\\old.prj");
    kxr::test::finishesWithin(120, [&] {
        ASSERT_TRUE(mshost::runCommand(kCommandUpdateLoaded, L""));
        host.redrawUntilQuiet();
    });
    EXPECT_TRUE(mshost::messages().empty()) << plat::utf8FromWide(mshost::messages()[0]);
    EXPECT_EQ(plat::test::readBytes(host.dataFolder() + "/LoadedPoints.prj"),
              "[Lumivex project]\r\nStorage=Pelvado\r\n\r\nBlock singleblock\r\n");
    EXPECT_FALSE(plat::fileExists(plat::widePath((host.dataFolder() + "/octree/singleblock.c50").c_str()).c_str()));
    EXPECT_TRUE(state().projectLoaded);
    EXPECT_EQ(state().currentChannel, 1);
    EXPECT_EQ(state().channelMask, 0u);
    EXPECT_EQ(settings().lastSessionFile[0], 0);
    uint64_t points = 0;
    ASSERT_TRUE(kxrGetProjectInfo(nullptr, &points, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(points, 110000u);
    const auto& bar = mshost::completionBar();
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front().text, L"Processing...");
    EXPECT_EQ(bar.back().percent, -2);
    // Every bar ends full before it closes: the user sees the job reach its end.
    for (size_t i = 1; i < bar.size(); ++i) {
        if (bar[i].percent == -2) {
            EXPECT_EQ(bar[i - 1].percent, 100) << i;
        }
    }

    // The top view holds the points' box exactly (widened to the view's aspect):
    // the covered pixels span the cloud's extent, give or take a point's disc.
    ASSERT_TRUE(mshost::viewDrawn(0));
    ASSERT_TRUE(mshost::viewDrawn(1));
    const plat::test::Coverage top = plat::test::coverage(mshost::viewPicture(0).data(), width, height, 0);
    const double w = host.bounds[3] - host.bounds[0], h = host.bounds[4] - host.bounds[1];
    const double vw = std::max(w, h * width / height), vh = vw * height / width;
    const double left = (vw - w) / 2 / vw * width, right = (vw + w) / 2 / vw * width;
    const double topRow = (vh - h) / 2 / vh * height, bottomRow = (vh + h) / 2 / vh * height;
    EXPECT_GT(top.count, width * height / 10);
    EXPECT_NEAR(top.left, left, 12);
    EXPECT_NEAR(top.right, right, 12);
    EXPECT_NEAR(top.top, topRow, 12);
    EXPECT_NEAR(top.bottom, bottomRow, 12);
    const plat::test::Coverage camera = plat::test::coverage(mshost::viewPicture(1).data(), width, height, 0);
    EXPECT_GT(camera.count, width * height / 20);
}

// The main job with a graphics device (the simulated one): the default channel,
// RGB with the density channel the conversion makes, is drawn in the file's
// colours in both views, not in one plain colour.
TEST(MsPluginUpdateLoaded, GpuModeDrawsTheCloudInItsColours) {
    NEED_SAMPLE(las, "autzen_trim.las")
    PluginHost host;
    setenv("KXR_SIMULATED_GPU", "memory_mb=8000,threads=2", 1);
    ASSERT_TRUE(host.loadPelvado(las));
    const int width = 320, height = 240;
    host.openViews(width, height);
    host.startPlugin(L"", L"");
    ASSERT_FALSE(state().cpuMode);
    ASSERT_FALSE(kxrGetCpuMode());
    kxr::test::finishesWithin(280, [&] {
        ASSERT_TRUE(mshost::runCommand(kCommandUpdateLoaded, L""));
        host.redrawUntilQuiet();
    });
    ASSERT_TRUE(state().projectLoaded);
    EXPECT_EQ(state().currentChannel, 32);  // RGB with its density byte
    for (int view = 0; view < 2; ++view) {
        SCOPED_TRACE(view);
        ASSERT_TRUE(mshost::viewDrawn(view));
        const std::vector<uint32_t>& picture = mshost::viewPicture(view);
        std::set<uint32_t> colours;
        int drawn = 0, white = 0, grey = 0;
        for (uint32_t c : picture) {
            c &= 0xFFFFFFu;
            if (c == 0) continue;  // the background
            ++drawn;
            colours.insert(c);
            const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
            white += c == 0xFFFFFFu;
            grey += std::abs(r - g) < 4 && std::abs(g - b) < 4;
        }
        EXPECT_GT(drawn, width * height / 20);
        EXPECT_GT(colours.size(), 500u);
        EXPECT_LT(white, drawn / 100);
        EXPECT_LT(grey, drawn / 2);  // the file's colours: fields, roofs and trees
    }
    unsetenv("KXR_SIMULATED_GPU");
}

TEST(MsPluginUpdateLoaded, ViewsKeepTheirOwnPixelsUntilTheirDrawPass) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(showPoints(host, las));
    const std::vector<uint32_t> top = mshost::viewPicture(0), camera = mshost::viewPicture(1);
    ASSERT_GT(plat::test::coverage(top.data(), 320, 240, 0).count, 0);
    // The camera lies farther than 1000 units from the points: a depth estimate
    // that sampled nothing must not clip them away.
    ASSERT_GT(plat::test::coverage(camera.data(), 320, 240, 0).count, 0);
    ASSERT_NE(top, camera);
    // Both views render into page 1 before either is drawn.
    mshost::updateViews(true, true);
    EXPECT_EQ(mshost::viewPicture(0), top);
    EXPECT_EQ(mshost::viewPicture(1), camera);
}

TEST(MsPluginUpdateLoaded, AViewClosedBeforeItsDrawPassHoldsNobodyUp) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(showPoints(host, las));
    // A view larger than the engine's page: its render is refused and it stays busy.
    ViewGeomInfo g = mdlView_getViewport(1)->GetViewInfoP()->geometry;
    mshost::openView(2, g, 4000, 2500, 0);
    renderHostView(*mdlView_getViewport(2));
    EXPECT_EQ(busyView(), 2);
    mshost::closeView(2);
    mshost::updateViews(true);
    EXPECT_EQ(busyView(), -1);
    EXPECT_TRUE(mshost::viewDrawn(0));
    EXPECT_TRUE(mshost::viewDrawn(1));
}

// Two views over two blocks 20 km apart, each view showing one of them: once the
// host closes the second view, the plug-in's timer tells the engine, and the
// block only that view showed is not loaded (the closed view kept steering block
// loading, and its block came into memory for nobody). The loader waits until
// both views were drawn and the second closed.
TEST(MsPluginViews, AClosedViewNoLongerSteersBlockLoading) {
    PluginHost host;
    const std::string data = host.driveC() + "/zanth64/brsca/data";
    std::filesystem::create_directories(data);
    constexpr uint64_t kPoints[2] = {3000, 2000};
    double boxes[2][6];
    for (uint32_t b = 0; b < 2; ++b) {
        kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(0, kPoints[b]);
        file.offset[0] += 20000.0 * b;
        file.minimum[0] += 20000.0 * b;
        file.maximum[0] += 20000.0 * b;
        for (int a = 0; a < 3; ++a) {
            boxes[b][a] = file.minimum[a];
            boxes[b][a + 3] = file.maximum[a];
        }
        plat::test::writeBytes(data + "/block" + std::to_string(b) + ".las", kxr::testutil::makeLasFile(file));
    }
    plat::test::writeBytes(data + "/LoadedPoints.prj",
                           kxr::testutil::projectFileText("LAS1.2", {"block0", "block1"}));
    host.startPlugin(L"", L"cpumode");
    settings().lastSessionFile[0] = 0;
    kxr::test::finishesWithin(120, [] { mshost::runCommand(kCommandReload, L""); });
    ASSERT_TRUE(state().projectLoaded);
    kxrSetBlockLoaderEnable(false);
    // Views as tall as the blocks are wide and long: each holds its block alone.
    for (int v = 0; v < 2; ++v) mshost::openView(v, brsca::test::topViewOf(boxes[v], 200, 300), 200, 300, 0);
    mshost::updateViews(true);
    ASSERT_TRUE(mshost::viewDrawn(0) && mshost::viewDrawn(1));
    mshost::closeView(1);
    mshost::advanceTicks(10);
    kxrSetBlockLoaderEnable(true);

    // View 0 drawn while its block comes in, then for as many loader passes again.
    uint64_t loadedPoints = 0;
    uint32_t loadedBlocks = 0;
    auto redraw = [&] {
        mshost::advanceTicks(10);
        mshost::updateViews(true);
        kxrGetProjectInfo(nullptr, nullptr, &loadedPoints, nullptr, nullptr, &loadedBlocks, nullptr);
        plat::sleepMs(20);
    };
    kxr::test::finishesWithin(60, [&] {
        while (loadedBlocks < 1) redraw();
    });
    for (int pass = 0; pass < 50; ++pass) redraw();
    EXPECT_EQ(loadedBlocks, 1u);
    EXPECT_EQ(loadedPoints, kPoints[0]);
}

TEST(MsPluginUpdateLoaded, ADisplayModeOfAnotherVersionSkipsTheView) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(showPoints(host, las));
    auto setVersion = reinterpret_cast<int (*)(int, int32_t)>(
        findHostProc(kPelvadoModule, "PelvaStandInSetDisplayModeVersion"));
    ASSERT_NE(setVersion, nullptr);
    ASSERT_EQ(setVersion(0, 40), 1);
    const size_t rasters = mshost::rasterCalls().size();
    mshost::updateViews(true);
    EXPECT_FALSE(mshost::viewDrawn(0));
    EXPECT_TRUE(mshost::viewDrawn(1));
    EXPECT_EQ(mshost::rasterCalls().size(), rasters + 1);
}

// The visibility function answers for every view: the first drawing of two views
// asks it over the points once, not once for each view; a redraw with the same
// display modes does not ask it again, one view's changed display mode asks it
// once more, whichever view is drawn first, and so does a project opened again.
TEST(MsPluginUpdateLoaded, TheFirstDrawingOfSeveralViewsAsksVisibilityOnce) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(host.loadPelvado(las));
    auto passes = reinterpret_cast<PelvaStandInVisibilityPassesFn>(
        findHostProc(kPelvadoModule, "PelvaStandInVisibilityPasses"));
    auto setByte = reinterpret_cast<PelvaStandInSetDisplayModeByteFn>(
        findHostProc(kPelvadoModule, "PelvaStandInSetDisplayModeByte"));
    ASSERT_NE(passes, nullptr);
    ASSERT_NE(setByte, nullptr);
    host.openViews(320, 240);
    host.startPlugin(L"", L"cpumode");
    mshost::runCommand(kCommandUpdateLoaded, L"");
    ASSERT_TRUE(state().projectLoaded);
    // Both views' display modes differ from whatever the plug-in saw before.
    static uint8_t mark = 0x40;
    ++mark;
    ASSERT_EQ(setByte(0, 100, mark), 1);
    ASSERT_EQ(setByte(1, 100, mark), 1);
    const uint64_t before = passes();
    mshost::updateViews(true);
    ASSERT_TRUE(mshost::viewDrawn(0));
    ASSERT_TRUE(mshost::viewDrawn(1));
    EXPECT_EQ(passes() - before, 1u);
    mshost::updateViews(true);
    EXPECT_EQ(passes() - before, 1u);
    ASSERT_EQ(setByte(1, 100, uint8_t(mark + 0x80)), 1);
    mshost::updateViews(true);
    EXPECT_EQ(passes() - before, 2u);
    EXPECT_TRUE(mshost::viewDrawn(1));
    // A project opened again has no visibility yet: its first drawing asks once
    // more, though no display mode changed.
    mshost::runCommand(kCommandUpdateLoaded, L"");
    ASSERT_TRUE(state().projectLoaded);
    mshost::updateViews(true);
    EXPECT_EQ(passes() - before, 3u);
}

TEST(MsPluginUpdateLoaded, AResolutionOfZeroIsRefusedWithAMessage) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(host.loadPelvado(las));
    host.startPlugin(L"", L"cpumode");
    for (int32_t resolution : {0, -100}) {
        auto setResolution = reinterpret_cast<PelvaStandInSetResolutionFn>(
            findHostProc(kPelvadoModule, "PelvaStandInSetResolution"));
        ASSERT_NE(setResolution, nullptr);
        ASSERT_EQ(setResolution(resolution), 1);
        const size_t before = mshost::messages().size();
        mshost::runCommand(kCommandUpdateLoaded, L"");
        ASSERT_EQ(mshost::messages().size(), before + 1);
        EXPECT_NE(mshost::messages().back().find(L"resolution " + std::to_wstring(resolution) + L" is not usable"),
                  std::wstring::npos);
        EXPECT_FALSE(state().projectLoaded);
        EXPECT_FALSE(plat::fileExists(plat::widePath((host.dataFolder() + "/LoadedPoints.prj").c_str()).c_str()));
    }
}

// Update Loaded hands the points over again and has their store made anew: class or
// group edits of the store before that were not committed are kept aside first,
// and a message says where, as for a store made again for changed point files.
TEST(MsPluginUpdateLoaded, KeepsUncommittedEditsAsideAndSaysWhere) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(showPoints(host, las));
    // An edit not committed as the engine leaves one: the block's class channel file,
    // noted in the store's record.
    const std::string octree = host.dataFolder() + "/octree";
    const std::string record = plat::test::readBytes(octree + "/LoadedPoints.src");
    ASSERT_NE(record.find("\nstem singleblock\n"), std::string::npos) << record;
    plat::test::writeBytes(octree + "/singleblock.c07", "edited classes");
    plat::test::writeBytes(octree + "/LoadedPoints.src", record + "edited singleblock.c07\n");
    const size_t before = mshost::messages().size(), outputsBefore = mshost::outputs().size();
    kxr::test::finishesWithin(120, [&] {
        mshost::runCommand(kCommandUpdateLoaded, L"");
        host.redrawUntilQuiet();
    });
    EXPECT_TRUE(state().projectLoaded);
    // Said in the host's output: keeping them is no failure, and the points load.
    EXPECT_EQ(mshost::messages().size(), before);
    std::string told;
    for (size_t i = outputsBefore; i < mshost::outputs().size(); ++i)
        told += plat::utf8FromWide(mshost::outputs()[i].second.c_str());
    ASSERT_NE(told.find("were kept in <"), std::string::npos) << "the edits went without a word";
    told = told.substr(0, told.find('>', told.find("were kept in <")) + 1);
    EXPECT_NE(told.find("(1 channel file) were kept in <"), std::string::npos) << told;
    const size_t open = told.rfind('<'), close = told.rfind('>');
    ASSERT_TRUE(open != std::string::npos && close > open) << told;
    const std::string folder = plat::nativePath(plat::wideFromUtf8(told.substr(open + 1, close - open - 1)));
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::path(host.dataFolder())) << told;
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("LoadedPoints_uncommitted_edits_", 0), 0u)
        << told;
    EXPECT_EQ(plat::test::readBytes(folder + "/singleblock.c07"), "edited classes");
    EXPECT_NE(plat::test::readBytes(octree + "/singleblock.c07"), "edited classes");
}

// Edits that cannot be kept aside (here the store folder lies on another file
// system than the data folder, so they cannot be moved there) stop Update Loaded:
// the user is told why, and the store stays with them.
TEST(MsPluginUpdateLoaded, EditsThatCannotBeKeptAsideKeepTheStore) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    char elsewhere[] = "/dev/shm/kxr-octree-XXXXXX";
    if (!mkdtemp(elsewhere)) GTEST_SKIP() << "no folder in /dev/shm";
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } removed{elsewhere};
    std::filesystem::create_directories(host.dataFolder());
    struct stat data{}, other{};
    if (stat(host.dataFolder().c_str(), &data) != 0 || stat(elsewhere, &other) != 0 || data.st_dev == other.st_dev)
        GTEST_SKIP() << "/dev/shm is on the file system of the test's folder";
    std::filesystem::create_directory_symlink(elsewhere, host.dataFolder() + "/octree");
    ASSERT_TRUE(showPoints(host, las));
    const std::string octree = host.dataFolder() + "/octree";
    const std::string record = plat::test::readBytes(octree + "/LoadedPoints.src") + "edited singleblock.c07\n";
    plat::test::writeBytes(octree + "/singleblock.c07", "edited classes");
    plat::test::writeBytes(octree + "/LoadedPoints.src", record);
    const size_t before = mshost::messages().size();
    kxr::test::finishesWithin(120, [&] { mshost::runCommand(kCommandUpdateLoaded, L""); });
    ASSERT_EQ(mshost::messages().size(), before + 1);
    const std::string told = plat::utf8FromWide(mshost::messages().back());
    EXPECT_NE(told.find("singleblock.c07> cannot be kept aside in <"), std::string::npos) << told;
    EXPECT_NE(told.find("No points were loaded."), std::string::npos) << told;
    EXPECT_EQ(plat::test::readBytes(octree + "/singleblock.c07"), "edited classes");
    EXPECT_EQ(plat::test::readBytes(octree + "/LoadedPoints.src"), record);
}

// Update Loaded leaves no last session behind: a plug-in that started without one
// has no setting to write back at unload.
TEST(MsPluginUpdateLoaded, LeavesNoSettingChangedWhenNoSessionWasSet) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(showPoints(host, las));
    EXPECT_EQ(settings().lastSessionFile[0], 0);
    kxr::UpfTable table;
    EXPECT_EQ(writeSettingsIfChanged(&table), 0);
}

// Views larger than the engine's frame (a supersampled view counts four times):
// the user is told once per size, not at every redraw; a view that fits draws and
// says nothing.
TEST(MsPluginUpdateLoaded, AViewLargerThanTheEngineDrawsIsToldOnce) {
    NEED_SAMPLE(las, "simple.las")
    const struct {
        int width, height;
        int renderingMode;
        bool told;
    } cases[] = {{4000, 2500, 5, true}, {2048, 2048, 5, false}, {1500, 1500, 13, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.renderingMode);
        PluginHost host;
        ASSERT_TRUE(host.loadPelvado(las));
        host.openViews(c.width, c.height);
        host.startPlugin(L"", L"cpumode");
        settings().renderingMode = c.renderingMode;
        kxr::test::finishesWithin(120, [&] {
            mshost::runCommand(kCommandUpdateLoaded, L"");
            for (int redraw = 0; redraw < 3; ++redraw) mshost::updateViews(true, true);
        });
        ASSERT_TRUE(state().projectLoaded);
        const std::wstring size = std::to_wstring(c.width) + L" x " + std::to_wstring(c.height);
        int told = 0;
        for (const std::wstring& m : mshost::messages()) told += m.find(size) != std::wstring::npos;
        EXPECT_EQ(told, c.told ? 1 : 0);
        EXPECT_EQ(mshost::messages().size(), c.told ? 1u : 0u);
        if (!c.told) {
            EXPECT_GT(plat::test::coverage(mshost::viewPicture(0).data(), c.width, c.height, 0).count, 0);
        }
    }
}

// Two views too large, of different sizes: each is told once, however often they
// are drawn in turn; after the plug-in was unloaded and loaded again, each is told
// once more.
TEST(MsPluginUpdateLoaded, OversizedViewsAreToldOncePerSizeAndLoad) {
    NEED_SAMPLE(las, "simple.las")
    PluginHost host;
    ASSERT_TRUE(host.loadPelvado(las));
    host.openViews(4000, 2500, 3000, 3000);
    const auto toldOf = [](const wchar_t* size) {
        int told = 0;
        for (const std::wstring& m : mshost::messages()) told += m.find(size) != std::wstring::npos;
        return told;
    };
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        host.startPlugin(L"", L"cpumode");
        kxr::test::finishesWithin(120, [&] {
            mshost::runCommand(kCommandUpdateLoaded, L"");
            for (int redraw = 0; redraw < 3; ++redraw) mshost::updateViews(true);
        });
        ASSERT_TRUE(state().projectLoaded);
        EXPECT_EQ(toldOf(L"4000 x 2500"), load);
        EXPECT_EQ(toldOf(L"3000 x 3000"), load);
        EXPECT_EQ(mshost::messages().size(), 2u * load);
        EXPECT_EQ(mshost::callUnload(), 0);
    }
}

// An application loaded again, in a host that kept its library loaded, knows
// nothing of the last load's command: not the view of its last data point.
TEST(MsPluginReload, NothingOfTheLastLoadsCommandIsKept) {
    PluginHost host;
    ViewGeomInfo g{};
    g.delta = {1000, 1000, 1000};
    g.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    host.startPlugin(L"", L"cpumode");
    mshost::openView(3, g, 200, 200, 0);
    mshost::runCommand(kCommandAdjust, L"5 6");
    mshost::dataPoint(3, 50, 50);
    EXPECT_EQ(currentStateView(), 3);
    EXPECT_EQ(mshost::callUnload(), 0);
    host.startPlugin(L"", L"cpumode");
    EXPECT_EQ(currentStateView(), -1);
    EXPECT_EQ(mshost::callUnload(), 0);
}

TEST(MsPluginReload, WithoutALastSessionItOpensTheInstalledLoadedPoints) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    settings().lastSessionFile[0] = 0;
    kxr::test::finishesWithin(60, [] { mshost::runCommand(kCommandReload, L""); });
    // Nothing is there: the engine's error is shown, no project is open, and none
    // becomes the session to open at the next start.
    EXPECT_EQ(mshost::messages().size(), 1u);
    EXPECT_FALSE(state().projectLoaded);
    EXPECT_EQ(settings().lastSessionFile[0], 0);
}

// A project opened while the engine converts another is refused: the plug-in shows
// the engine's reason, and does not take the project the engine holds for the one
// it asked for, nor the refused one for the session to open at the next start.
// Opened again once the conversion has ended, the project is taken, and is that
// session.
TEST(MsPluginOpenProject, AProjectRefusedWhileAConversionRunsIsSaidAndNotTaken) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    const std::wstring busy = kxr::testutil::writeLasProject(host.dir(), "busy", {20000});
    const std::wstring asked = kxr::testutil::writeLasProject(host.dir(), "asked", {2000});
    std::wcscpy(settings().lastSessionFile, L"c:\\earlier.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(busy.c_str(), 0, nullptr, 0, false, false), 1);
    const size_t before = mshost::messages().size();
    kxr::test::finishesWithin(120, [&] { openProject(asked.c_str()); });
    ASSERT_EQ(mshost::messages().size(), before + 1) << "the refusal went unsaid";
    const std::string said = plat::utf8FromWide(mshost::messages().back());
    EXPECT_NE(said.find("A project conversion is running: the project <" + plat::utf8FromWide(asked) + ">"),
              std::string::npos)
        << said;
    EXPECT_FALSE(state().projectLoaded);
    EXPECT_STREQ(settings().lastSessionFile, L"c:\\earlier.prj");

    kxr::test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(5);
    });
    wchar_t error[1024] = L"";
    ASSERT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
    kxr::test::finishesWithin(120, [&] { openProject(asked.c_str()); });
    ASSERT_EQ(mshost::messages().size(), before + 1) << plat::utf8FromWide(mshost::messages().back());
    EXPECT_TRUE(state().projectLoaded);
    EXPECT_EQ(std::wstring(settings().lastSessionFile), asked);
}

// The installed LoadedPoints.prj is found on drive C, wherever drive C is.
TEST(MsPluginReload, WithoutALastSessionItOpensTheLoadedPointsOnDriveC) {
    NEED_SAMPLE(las, "simple.las");
    PluginHost host;
    const std::string data = host.driveC() + "/zanth64/brsca/data";
    std::filesystem::create_directories(data);
    std::filesystem::copy_file(las, data + "/points.las");
    plat::test::writeBytes(data + "/LoadedPoints.prj", "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock points\r\n");
    host.startPlugin(L"", L"cpumode");
    settings().lastSessionFile[0] = 0;
    kxr::test::finishesWithin(60, [] { mshost::runCommand(kCommandReload, L""); });
    ASSERT_TRUE(mshost::messages().empty()) << plat::utf8FromWide(mshost::messages().front());
    EXPECT_TRUE(state().projectLoaded);
    EXPECT_STREQ(settings().lastSessionFile, L"c:\\zanth64\\brsca\\data\\LoadedPoints.prj");

    // Its store made again for want of a record (older than its point file) is said
    // in the host's output, which is no failure (no message box), before the store
    // is made; the project loads.
    ASSERT_TRUE(std::filesystem::remove(data + "/octree/LoadedPoints.src"));
    const auto stamp = std::filesystem::last_write_time(data + "/points.las");
    std::filesystem::last_write_time(data + "/points.las", stamp + std::chrono::hours(1));
    const size_t outputsBefore = mshost::outputs().size();
    kxr::test::finishesWithin(60, [] { mshost::runCommand(kCommandReload, L""); });
    EXPECT_TRUE(mshost::messages().empty()) << plat::utf8FromWide(mshost::messages().front());
    std::string told;
    for (size_t i = outputsBefore; i < mshost::outputs().size(); ++i)
        told += plat::utf8FromWide(mshost::outputs()[i].second.c_str());
    EXPECT_NE(told.find("does not record the point files it was made of, and <"), std::string::npos) << told;
    EXPECT_NE(told.find("points.las> is newer than the store: the store is made again."), std::string::npos) << told;
    EXPECT_TRUE(state().projectLoaded);
}

TEST(MsPluginUpdateLoaded, NothingWithoutPelvado) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    mshost::runCommand(kCommandUpdateLoaded, L"");
    EXPECT_FALSE(state().projectLoaded);
    EXPECT_FALSE(plat::fileExists(plat::widePath((host.dataFolder() + "/LoadedPoints.prj").c_str()).c_str()));
    // Pelvado loaded but holding nothing: no points, nothing done.
    ASSERT_TRUE(host.loadPelvado());
    mshost::runCommand(kCommandUpdateLoaded, L"");
    EXPECT_FALSE(state().projectLoaded);
}

TEST(MsPluginHostProcs, FindHostProcNeverLoadsAModule) {
    PluginHost host;
    EXPECT_EQ(findHostProc(kPelvadoModule, "FnPelvaGetPnt"), nullptr);
    EXPECT_EQ(dlopen(PELVA_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_TRUE(host.loadPelvado());
    EXPECT_NE(findHostProc("PELVA.DLL", "FnPelvaGetPnt"), nullptr);
    EXPECT_EQ(findHostProc(kPelvadoModule, "NoSuchFunction"), nullptr);
    EXPECT_EQ(findHostProc("pelva.ix", "FnPelvaGetPnt"), nullptr);
}

// A PLY file of 400 splats on a 20 x 20 grid.
void writeSplatPly(const std::string& path) {
    kxr::testutil::PlyTestFile ply;
    for (int i = 0; i < 400; ++i) {
        kxr::testutil::PlyTestVertex v;
        v.x = i % 20;
        v.y = i / 20;
        v.z = 0.1 * (i % 7);
        v.opacity = 2;
        v.scale[0] = v.scale[1] = v.scale[2] = -3;
        v.dc[0] = 1;
        ply.vertices.push_back(v);
    }
    plat::test::writeBytes(path, kxr::testutil::makePlyFile(ply));
}

TEST(MsPluginPly, LoadPlyCreatesASplatProjectAndOpensIt) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    plat::test::TempDir scans;
    writeSplatPly(scans.file("cloud.ply"));
    scriptChoice(scans.wideFile("cloud.ply").c_str());
    // The project may not share its name with its point file.
    scriptChoice(plat::widePath((host.settingsFolder() + "scene").c_str()).c_str());
    kxr::test::finishesWithin(120, [&] { mshost::runCommand(kCommandLoadPly, L""); });
    brsca::test::clearFileChoices();
    EXPECT_EQ(plat::test::readBytes(host.settingsFolder() + "scene.prj"),
              "[Lumivex project]\r\nStorage=PlyBinary\r\nDirectory=" + scans.path() + "/\r\n\r\nBlock cloud.ply\r\n");
    EXPECT_TRUE(mshost::messages().empty()) << plat::utf8FromWide(mshost::messages()[0]);
    EXPECT_TRUE(state().projectLoaded);
    wchar_t kept[400];
    ASSERT_EQ(kxr::UpfTable::getString(kept, state().preferences, L"Ply file with Splats", 399), 1);
    EXPECT_EQ(std::wstring(kept), scans.wideFile("cloud.ply"));

    // A chosen project (extension in any case) is opened as it is.
    scriptChoice(plat::widePath((host.settingsFolder() + "scene.Prj").c_str()).c_str());
    std::rename((host.settingsFolder() + "scene.prj").c_str(), (host.settingsFolder() + "scene.Prj").c_str());
    kxr::test::finishesWithin(120, [&] { mshost::runCommand(kCommandLoadPly, L""); });
    brsca::test::clearFileChoices();
    EXPECT_EQ(brsca::test::lastChooserTitle(), L"Open Ply or Splat Project File");
    EXPECT_TRUE(state().projectLoaded);
}

// A folder whose name the 8-bit code page cannot spell: the project is written as
// UTF-8 with its mark, which the engine's project reader takes.
TEST(MsPluginPly, AFolderOutsideTheCodePageIsWrittenAsUtf8) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    plat::test::TempDir scans;
    const std::string folder = scans.file("ply_\xCE\xA9\xD0\x9F");  // ply_ΩП
    ASSERT_TRUE(plat::makeDirectory(plat::widePath(folder.c_str()).c_str()));
    writeSplatPly(folder + "/cloud.ply");
    scriptChoice(plat::widePath((folder + "/cloud.ply").c_str()).c_str());
    scriptChoice(plat::widePath((host.settingsFolder() + "scene").c_str()).c_str());
    kxr::test::finishesWithin(120, [&] { mshost::runCommand(kCommandLoadPly, L""); });
    brsca::test::clearFileChoices();
    EXPECT_EQ(plat::test::readBytes(host.settingsFolder() + "scene.prj"),
              "\xEF\xBB\xBF[Lumivex project]\r\nStorage=PlyBinary\r\nDirectory=" + folder +
                  "/\r\n\r\nBlock cloud.ply\r\n");
    EXPECT_TRUE(mshost::messages().empty()) << plat::utf8FromWide(mshost::messages()[0]);
    EXPECT_TRUE(state().projectLoaded);
}

TEST(MsPluginPly, ControlCharactersNeverReachAProjectLine) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    // The picker offers only files that exist: this one has a line feed in its name.
    plat::test::TempDir scans;
    plat::test::writeBytes(scans.file("a\nBlock b.ply"), "ply");
    scriptChoice(scans.wideFile("a\nBlock b.ply").c_str());
    scriptChoice(plat::widePath((host.settingsFolder() + "bad.prj").c_str()).c_str());
    mshost::runCommand(kCommandLoadPly, L"");
    brsca::test::clearFileChoices();
    EXPECT_FALSE(plat::fileExists(plat::widePath((host.settingsFolder() + "bad.prj").c_str()).c_str()));
    EXPECT_EQ(mshost::messages().size(), 1u);
}

TEST(MsPluginCommands, AdjustPointSizeAndHue) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    ViewGeomInfo g{};
    g.delta = {1000, 1000, 1000};
    g.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    mshost::openView(0, g, 200, 200, 0);
    mshost::openView(6, g, 200, 200, 0);

    // One integer: PointSize, no redraw.
    mshost::runCommand(kCommandAdjust, L"5");
    EXPECT_EQ(settings().pointSize, 5);
    EXPECT_EQ(mshost::pendingRedraws(), 0);
    EXPECT_EQ(mshost::currentCommandName(), L"");

    // Anything else: drag the point size of the view's group.
    settings().pointSizeParallel = 100;
    mshost::runCommand(kCommandAdjust, L"5 6");
    EXPECT_EQ(mshost::currentCommandName(), L"Point Size Adjustment");
    mshost::dataPoint(0, 50, 50);
    EXPECT_TRUE(mshost::dynamicsInstalled());
    mshost::moveMouse(0, 80, 80);
    EXPECT_EQ(settings().pointSizeParallel, 250);
    EXPECT_EQ(settings().renderingMode, 5 | 4);
    EXPECT_EQ(mshost::pendingRedraws(), 1);
    mshost::resetPrimitive();  // back to the start size
    EXPECT_EQ(settings().pointSizeParallel, 100);
    EXPECT_FALSE(mshost::dynamicsInstalled());

    // Channel 50 in view 0: hue and brightness; the argument is ignored.
    viewRecord(0).channel = 50;
    settings().pointSize = 5;
    mshost::runCommand(kCommandAdjust, L"7");
    EXPECT_EQ(settings().pointSize, 5);
    EXPECT_EQ(mshost::currentCommandName(), L"Classification Hue Mix and Brightness Adjustment");
    mshost::dataPoint(6, 10, 10);
    mshost::moveMouse(6, 110, 10);
    EXPECT_DOUBLE_EQ(settings().classHueMix[6], 0.125);
    EXPECT_DOUBLE_EQ(settings().brightness[6], 0.5);
    mshost::moveMouse(6, 110, 110);  // 100 pixels down: brightness
    EXPECT_DOUBLE_EQ(settings().classHueMix[6], 0.125);
    EXPECT_DOUBLE_EQ(settings().brightness[6], 0.625);
    mshost::dataPoint(6, 110, 10);  // the second data point keeps the values
    EXPECT_FALSE(mshost::dynamicsInstalled());
    EXPECT_DOUBLE_EQ(settings().classHueMix[6], 0.125);
}

TEST(MsPluginCommands, HelpOpensTheGuide) {
    PluginHost host;
    host.startPlugin(L"", L"cpumode");
    mshost::runCommand(kCommandHelp, L"");
    ASSERT_EQ(mshost::shellOpened().size(), 1u);
    EXPECT_EQ(mshost::shellOpened()[0], std::wstring(L"open ") + kHelpServer + L"/guides/brsca/index.html");
}

}  // namespace
}  // namespace brsca::ms
