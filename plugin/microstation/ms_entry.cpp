// Entry point that MicroStation calls after loading the plug-in, the start-up
// sequence and the unload.
#include "plugin/microstation/ms_entry.h"

#include <cstring>
#include <cwchar>
#include <iterator>

#include "common/utils/text_utils.h"
#include "engine/frame/kxreng.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/msstation/msstation.h"
#include "plugin/commands.h"
#include "plugin/file_choosers.h"
#include "plugin/host_adapter.h"
#include "plugin/microstation/ms_adapter.h"
#include "plugin/microstation/ms_hooks.h"
#include "plugin/microstation/ms_view_geometry.h"
#include "plugin/microstation/ms_views.h"
#include "plugin/plugin.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "plugin/startup.h"

namespace brsca::ms {
namespace {

constexpr const char* kApplicationName = "Brisca";
constexpr const wchar_t* kIconName = L"quorvane";

void motion(int x, int y, int) { trackMouse(x, y); }

// Zero while no poll timer is set, so that pluginUnload after a failed engine start cancels
// nothing.
int gPollTimer = 0;

}  // namespace

void openDebugConsole() { plat::logPrintf("Starting debug\n"); }

// The preferences are read before kxrInit because the memory budgets come from them. The view
// lock, the view handlers and the poll timer are set up only once the engine has started.
void pluginStart() {
    PluginState& s = state();
    HostHandles& h = hostHandles();
    openDialog(kMainDialogId);
    kxrDllInit();
    kxrSetCpuMode(s.cpuMode);  // the start sets the engine's mode back to the GPU
    bindDialogFramework(h.hostWindow, kApplicationName, kIconName);

    uint16_t version[4] = {};
    mdlVersion_getVersionNumbers(version);
    kxrSetTelemetrySession(hostIdFromCommandLine(GetCommandLineA()), version[0], version[1], version[2], version[3]);
    // Read after the requested mode is set and before kxrInit, so that the comparison below can
    // tell a CPU mode the user asked for from one the engine fell back to.
    const bool cpuBefore = kxrGetCpuMode();
    getCfgVar(s.engineFolder, int(std::size(s.engineFolder)), L"ZANTHDIR");
    resetCurrentTransform();

    // Stays empty when BRSCA_SET is missing, since getCfgVar leaves its buffer alone on failure;
    // the path is then kPreferencesFile alone.
    wchar_t base[1024] = L"";
    getCfgVar(base, int(std::size(base)), L"BRSCA_SET");
    if (StrFormat(s.preferencesPath, int(std::size(s.preferencesPath)), L"%ls%ls", base, kPreferencesFile) < 0)
        s.preferencesPath[0] = 0;  // no preferences rather than those of a cut path
    kxr::UpfTable::load(s.preferences, s.preferencesPath, kPreferencesHeader);
    readSettings(s.preferences);

    uint64_t kilobytes = 0;
    // Kilobytes to megabytes: 16777216 >> 10 is 16384. Zero means the size is unknown, and the
    // engine's own limit is then left as it is.
    const uint64_t ramMB = GetPhysicallyInstalledSystemMemory(&kilobytes) ? kilobytes >> 10 : 0;
    const GpuBudget budget =
        gpuBudget(settings().pointMemGb, settings().imageMemGb, kxrGetTotalCudaMemory_bytes(0));
    // Only a warning: the start goes on with the budget's values.
    if (budget.invalid) showMessageBox(kInvalidGpuMemoryMessage, nullptr);

    if (!kxrInit(2160, 7920, budget.pointMB, false, s.engineFolder)) {
        showMessageBox(kEngineStartFailedMessage, nullptr);
        // The unload is requested, not run here, so pluginUnload comes later and finds started
        // still false.
        mdlSystem_scheduleUnload(0, 0, 0);
        return;
    }
    s.started = true;
    kxrSetMaxChannelWidth(settings().maxChannelWidth);
    if (budget.imageMB) kxrSetImageMem(unsigned(budget.imageMB));
    if (ramMB) kxrSetCpuMemoryUsageLimit(ramMB);
    if (kxrGetCpuMode() && !cpuBefore) {
        s.cpuMode = true;
        kxrSetCpuMode(true);
        showMessageBox(kCpuFallbackMessage, nullptr);
    }
    setupViewPages();
    // A width the user chose binds every LAS file the plug-in loads; none (0)
    // leaves each file the width its points show.
    s.lasColourWidth = lasColourWidth(settings());
    kxrSetRgbInputWidth(s.lasColourWidth);
    createViewLock();
    resetViewRecords();
    IViewManager::GetManager().AddViewTransientHandler(&viewTransients());
    SystemCallback_SetViewMotionFunction(motion);
    mdlSystem_setTimerFunction(&gPollTimer, 10, pollEngineUpdate, nullptr, 1);
    setDepthEstimation(false);
    mdlView_updateSingle(6);
}

void pluginStartOnTimer(void*, int) { pluginStart(); }

// Also runs after a failed engine start, so its steps must cope with parts that were never set up.
int pluginUnload(int) {
    PluginState& s = state();
    HostHandles& h = hostHandles();
    // The handler and the timer go before kxrFree, so that neither calls into an engine that is
    // gone.
    IViewManager::GetManager().DropViewTransientHandler(&viewTransients());
    if (gPollTimer) mdlSystem_cancelTimer(gPollTimer);
    gPollTimer = 0;
    closeViewLock();
    kxrDetachImageList();
    kxrFree();
    s.started = false;
    s.projectLoaded = false;
    // Lets an oversized view be reported once more after the next load.
    s.toldViewSizes.clear();
    // Must come before the release below, as the file is written from this table.
    if (writeSettingsIfChanged(&s.preferences))
        kxr::UpfTable::save(s.preferences, s.preferencesPath, kPreferencesHeader);
    s.preferences.release();
    stopDialogs();
    if (h.symbolSet) mdlCExpression_freeSet(h.symbolSet);
    if (h.resourceFile) mdlResource_closeFile(h.resourceFile);
    h.symbolSet = nullptr;
    h.resourceFile = nullptr;
    return 0;
}

}  // namespace brsca::ms

// Registers the hooks, commands and unload function even when the start is deferred; only
// pluginStart waits. Returns 0 even if the engine fails to start, which shows in the scheduled
// unload instead.
BRSCA_ENTRY int MdlMain(int argc, wchar_t** argv) {
    using namespace brsca;
    using namespace brsca::ms;
    // A fresh start: nothing of an earlier load of the application is kept.
    state().preferences.release();
    state() = PluginState{};
    resetTracker();
    resetAdapterState();
    PluginState& s = state();
    HostHandles& h = hostHandles();
    mdlResource_openFile(&h.resourceFile, nullptr, 0);
    const bool deferred = argc > 1 && argv[1] && std::wcscmp(argv[1], L"MS_DGNAPPS") == 0;
    if (argc >= 3 && argv[2]) {
        // Just the all-upper and all-lower spellings count: "Debug" matches neither test and is
        // ignored.
        if (!std::wcscmp(argv[2], L"CPUMODE") || !std::wcscmp(argv[2], L"cpumode")) s.cpuMode = true;
        if (!std::wcscmp(argv[2], L"DEBUG") || !std::wcscmp(argv[2], L"debug")) {
            openDebugConsole();
            kxrInitDebug(1);
        }
    }
    h.symbolSet = mdlCExpression_initializeSet(4, 0, 0);
    publishHooksAndVariables(h.symbolSet);
    mdlParse_loadCommandTable(h.resourceFile);
    // One entry more than kCommands, left zero: the registration takes no count, so this entry
    // ends the table.
    MsCommandNumber table[std::size(kCommands) + 1] = {};
    for (size_t i = 0; i < std::size(kCommands); ++i) table[i] = {kCommands[i].handler, kCommands[i].number};
    mdlSystem_registerCommandNumbers(table);
    bindDialogFramework(h.hostWindow, kApplicationName, kIconName);

    wchar_t modulePath[400] = L"";
    GetModuleFileNameW(GetModuleHandleA("brsca.dll"), modulePath, 400);
    installRootOf(s.installRoot, int(std::size(s.installRoot)), modulePath);
    // Set before pluginStart, which may itself schedule an unload.
    SystemCallback_SetUnloadProgramFunction(pluginUnload);
    if (deferred) {
        int timer = 0;
        // The last argument 0 makes this timer fire once, where the poll timer passes 1 to repeat.
        mdlSystem_setTimerFunction(&timer, 240, pluginStartOnTimer, nullptr, 0);
    } else {
        pluginStart();
    }
    return 0;
}
