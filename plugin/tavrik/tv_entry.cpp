// The Tavrik mini-app: its entry MiniAppMain, the tables it publishes (commands,
// key-ins, toolbar, main menu), the engine start, the view hook and redraw timer,
// and the clean-up on unload.
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "common/utils/paths.h"
#include "common/utils/settings_path.h"
#include "common/utils/text_utils.h"
#include "engine/frame/kxreng.h"
#include "platform/module.h"
#include "platform/tavrik/tavrik.h"
#include "plugin/commands.h"
#include "plugin/closed_views.h"
#include "plugin/file_choosers.h"
#include "plugin/host_adapter.h"
#include "plugin/loading.h"
#include "plugin/plugin.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "plugin/startup.h"
#include "plugin/tavrik/tv_icons.h"
#include "plugin/tavrik/tv_views.h"

namespace brsca::tv {
namespace {

// Load and save both take this header, not the shared kPreferencesHeader, so the file saved at
// unload matches the next start.
constexpr const wchar_t* kPreferencesHeaderTavrik = L"[Brisca]";
constexpr int kTelemetryHostId = 10;
constexpr uintptr_t kRedrawTimerId = 1;
// About six looks a second for closed views and requested redraws.
constexpr unsigned kRedrawPeriodMs = 166;

constexpr const wchar_t* kMemoryWarningCaption = L"Warning - Memory Configuration Error";
constexpr const wchar_t* kMemoryWarningText = L"Invalid GPU memory configuration detected.\nUsing default values.\n";
constexpr const wchar_t* kEnvironmentCaption = L"Error - Environment variables are not correctly set.";
constexpr const wchar_t* kEnvironmentText = L"Please re-install software.\n";
constexpr const wchar_t* kGpuCaption = L"Warning - Unable to use accelerated GPU mode";
constexpr const wchar_t* kGpuText =
    L"Reverting to slower CPU rendering mode\nPlease close other instances of Lumivex and/or Microstation or "
    L"Tavrik and update nVidia drivers (397.44 or newer) to clear this warning\n";

// Commands are published before the engine starts and stay when its start fails, so those that
// need it ask engineRuns() first. Help works without it.
void helpCommand(const char*) { openHelp(nullptr); }
void updateLoadedCommand(const char*) {
    if (engineRuns()) updateLoaded(nullptr);
}
void reloadCommand(const char*) {
    if (engineRuns()) reloadProject(nullptr);
}
void loadPlyCommand(const char*) {
    if (engineRuns()) loadPlyOrSplatProject(nullptr);
}
void adjustHueCommand(const char*) {
    if (engineRuns()) adjustCommand(nullptr);
}

// The numbers are repeated in kToolButtons and the names in kKeyinTable, so a change here has to
// be made there too. The entry of zeros and nulls ends the table.
const TvCommandEntry kCommandTable[] = {
    {1, updateLoadedCommand, "UpdateLoaded", "Update Loaded"},
    {2, reloadCommand, "Reload", "Reload"},
    {3, loadPlyCommand, "Load.PLYfile", "Load .PLY file"},
    {4, adjustHueCommand, "AdjustClassificationHue", "Adjust Classification Hue"},
    {5, helpCommand, "HelponBrisca", "Help on Brisca"},
    {0, nullptr, nullptr, nullptr},
};

const TvKeyinEntry kKeyinTable[] = {
    {L"UpdateLoaded", L"update loaded", 0},
    {L"Reload", L"reload", 0},
    {L"Load.PLYfile", L"load .ply file", 0},
    {L"AdjustClassificationHue", L"adjust classification hue", 0},
    {L"HelponBrisca", L"help on brisca", 0},
    {nullptr, nullptr, 0},
};

const TvToolButton kToolButtons[] = {
    {":/icons/update_loaded.ico", "Update Loaded", 1, 0, "General"},
    {":/icons/reload.ico", "Reload", 2, 0, "General"},
    {":/icons/load_project.ico", "Load .PLY file", 3, 0, "General"},
    {":/icons/pointsize.ico", "Adjust Classification Hue", 4, 0, "General"},
    {":/icons/help_on_lumivex.ico", "Help on Brisca", 5, 0, "General"},
    {nullptr, nullptr, 0, 0, nullptr},
};

const TvToolBarDescriptor kToolBar = {"BriscaToolBar", kToolButtons, {2, 1, 24, 0}};

// Menu entries call functions without an argument; these pass null, which the commands ignore.
void menuReload() { reloadCommand(nullptr); }
void menuUpdateLoaded() { updateLoadedCommand(nullptr); }
void menuLoadPly() { loadPlyCommand(nullptr); }
void menuHelp() { helpCommand(nullptr); }

// What one load of the mini-app holds; MiniAppMain resets it, so a second load starts without old
// handles.
struct MiniApp {
    void* topWindow = nullptr;
    uint32_t id = 0;
    void* menu = nullptr;
    wchar_t modulePath[400] = L"";
    uintptr_t timer = 0;
    bool viewHook = false;
    bool dialogsUp = false;
};
MiniApp gApp;

void showWindow(const wchar_t* caption, const wchar_t* text) { MessageBoxW(gApp.topWindow, text, caption, 0); }

void redrawTimer(void*, unsigned, uintptr_t, uint32_t) {
    // Closed views are forgotten even when no project is open; the redraw also needs a project and
    // the engine's request. Testing started first keeps the timer from calling an engine that does
    // not run.
    if (state().started) forgetClosedViews();
    if (state().started && kxrIsProjectLoaded() && kxrUpdateRequested()) redrawVisibleViews();
}

void startViewHook() {
    // The default view comes before the update hook, so the first update already finds it;
    // startEngine has filled the record by then.
    kxrSetDefaultView(&sharedRecord());
    ViewsSetFuncOnUpdate(onViewUpdate);
    // Without a window SetTimer ignores the id passed in and returns a new one, so KillTimer has
    // to be given the returned value.
    gApp.timer = SetTimer(nullptr, kRedrawTimerId, kRedrawPeriodMs, redrawTimer);
    gApp.viewHook = true;
}

void stopViewHook() {
    ViewsSetFuncOnUpdate(nullptr);
    // Also runs when no timer was ever set or it is already stopped; the 0 stored below keeps a
    // second call from killing it again.
    if (gApp.timer) KillTimer(nullptr, gApp.timer);
    gApp.timer = 0;
    gApp.viewHook = false;
}

// The budget, its warning and kxrInit, with the CPU fallback: true when the
// engine runs.
bool startEngine() {
    PluginState& s = state();
    kxrDllInit();
    int version[2] = {};
    TavrikVersionGetInfo(&version[0], &version[1], nullptr, nullptr, nullptr, nullptr);
    kxrSetTelemetrySession(kTelemetryHostId, 0, version[0], version[1], 0);
    CurrTransIdentity();
    CurrTransBegin();
    CurrTransSetMasterUnitsIdentity(1);
    readSettings(s.preferences);
    // GPU mode is asked for here, but the mode is read back below before kxrInit, so a CPU mode
    // that still holds takes the CPU branch.
    kxrSetCpuMode(false);
    uint64_t kilobytes = 0;
    if (!GetPhysicallyInstalledSystemMemory(&kilobytes)) kilobytes = 0;
    const GpuBudget budget = gpuBudget(settings().pointMemGb, settings().imageMemGb, kxrGetTotalCudaMemory_bytes(0));
    if (budget.invalid) showWindow(kMemoryWarningCaption, kMemoryWarningText);

    // CPU mode starts with a point budget of 0 and has nothing to fall back on, so a failure here
    // ends the start.
    if (kxrGetCpuMode()) {
        if (!kxrInit(2160, 7920, 0, false, s.installRoot)) {
            showWindow(kEnvironmentCaption, kEnvironmentText);
            return false;
        }
    } else if (!kxrInit(2160, 7920, budget.pointMB, false, s.installRoot)) {
        // The promised CPU rendering: a second start in CPU mode, or the error.
        showWindow(kGpuCaption, kGpuText);
        // The mode has to change before the second kxrInit, or it would repeat the GPU start that
        // just failed.
        kxrSetCpuMode(true);
        if (!kxrInit(2160, 7920, 0, false, s.installRoot)) {
            showWindow(kEnvironmentCaption, kEnvironmentText);
            return false;
        }
    }
    // An image budget of 0 is not handed on, as with 1.5 GB set for points and 0 for images.
    if (budget.imageMB) kxrSetImageMem(unsigned(budget.imageMB));
    // Set only after a successful kxrInit, since cleanUp calls kxrFree on the strength of it.
    s.started = true;
    // Read from the engine, because the fallback may have changed the mode.
    s.cpuMode = kxrGetCpuMode();
    kxrSetMaxChannelWidth(settings().maxChannelWidth);
    // The shift turns kilobytes into megabytes: 16777216 becomes 16384. A failed query left 0, and
    // then no limit is set.
    if (kilobytes >> 10) kxrSetCpuMemoryUsageLimit(kilobytes >> 10);
    setupSharedRecord();
    SnapSetFilterFunction(snapFilter, 0);
    SetInputQueueEventListener(inputListener, 0);
    return true;
}

// Around a dialog's callbacks this mini-app is the host's active one.
void pushActiveMiniApp() { MAppPushActive(MAppByName("brsca")); }
void popActiveMiniApp() { MAppPopActive(); }

// Unload steps 1 to 5; each may run again without harm.
void cleanUp() {
    PluginState& s = state();
    // The timer and hook stop first, so that no redraw reaches the engine while it is being freed.
    stopViewHook();
    setDialogCallbackHooks(nullptr, nullptr);
    if (gApp.dialogsUp) stopDialogs();
    gApp.dialogsUp = false;
    // This only fills the table; the file is written at the end, and an unchanged record leaves it
    // alone.
    const bool changed = writeSettingsIfChanged(&s.preferences) != 0;
    if (s.started) kxrFree();
    s.started = false;
    s.projectLoaded = false;
    gApp.id = 0;
    if (changed) kxr::UpfTable::save(s.preferences, s.preferencesPath, kPreferencesHeaderTavrik);
}

int unloadMiniApp() {
    // Has to come before the release, because cleanUp still stores into the preferences table and
    // saves it.
    cleanUp();
    state().preferences.release();
    state().toldViewSizes.clear();
    UnregisterResourceData(1, iconBundleTree(), iconBundleNames(), iconBundleData());
    return 0;
}

void activateMiniApp() {}

}  // namespace
}  // namespace brsca::tv

BRSCA_ENTRY int MiniAppMain() {
    using namespace brsca;
    using namespace brsca::tv;
    // A fresh start: nothing of an earlier load of the mini-app is kept.
    state().preferences.release();
    // The old table is released above because this assignment puts an empty one in its place.
    state() = PluginState{};
    gApp = MiniApp{};
    resetCursorTracker();
    PluginState& s = state();

    // Registered before the toolbar is created, whose buttons name their icons by ":/icons/"
    // paths; unloadMiniApp unregisters with the same four arguments.
    RegisterResourceData(1, iconBundleTree(), iconBundleNames(), iconBundleData());
    gApp.id = 1;
    MAppThis(gApp.id);
    MAppCmdHooksPublish(kCommandTable);
    MAppCmdSpaccelsPublish(kKeyinTable);

    // The module has to be loaded under this name: for a null handle GetModuleFileNameW gives the
    // path of the host's program instead.
    void* module = GetModuleHandleA("brsca.ix");
    gApp.topWindow = WndGetTopWindowHandle();
    gApp.dialogsUp = startDialogs(module, "Brisca", L"quorvane") == 1;
    setDialogCallbackHooks(pushActiveMiniApp, popActiveMiniApp);

    GetModuleFileNameW(module, gApp.modulePath, int(std::size(gApp.modulePath)));
    std::wstring folder = gApp.modulePath;
    const size_t cut = folder.find_last_of(L"\\/");
    // The trailing separator stays: "c:\zanth64\ms\brsca.ix" gives "c:\zanth64\ms\". A path
    // without a separator gives an empty folder.
    folder = cut == std::wstring::npos ? L"" : folder.substr(0, cut + 1);
    // The default goes in first, so installRoot holds a path even if SettingsPathRead leaves it as
    // it is.
    StrFormat(s.installRoot, int(std::size(s.installRoot)), L"%ls", L"c:\\zanth64");
    SettingsPathRead(s.installRoot, folder.c_str());
    wchar_t path[kPathChars] = L"";
    if (PathJoinSub(path, s.installRoot, L"brsca", kPreferencesFile) == 1)
        StrFormat(s.preferencesPath, int(std::size(s.preferencesPath)), L"%ls", path);
    kxr::UpfTable::load(s.preferences, s.preferencesPath, kPreferencesHeaderTavrik);
    // Runs whether or not the load succeeded, since keys the table lacks keep their defaults. It
    // must come before any cleanUp, which compares the record with the snapshot taken here.
    readSettings(s.preferences);

    MAppSetFunc(2, reinterpret_cast<void*>(&unloadMiniApp));
    MAppSetFunc(0, reinterpret_cast<void*>(&activateMiniApp));
    DlgToolBarCreate(&kToolBar);
    gApp.menu = WndMainMenuAddItem("Brisca", nullptr, nullptr);
    // Without a top entry there is no parent for the others, so the menu is left out; toolbar and
    // key-ins remain.
    if (gApp.menu) {
        WndMainMenuAddItem("Reload", menuReload, gApp.menu);
        WndMainMenuAddItem("Update Loaded", menuUpdateLoaded, gApp.menu);
        WndMainMenuAddItem("Load .PLY file", menuLoadPly, gApp.menu);
        WndMainMenuAddSeparator(gApp.menu);
        WndMainMenuAddItem("Brisca Help", menuHelp, gApp.menu);
    }
    // After a failed start cleanUp takes down the dialogs and their hooks, but 0 is still
    // returned: the mini-app stays loaded, with its menu and Help.
    if (startEngine()) startViewHook();
    else cleanUp();
    return 0;
}
