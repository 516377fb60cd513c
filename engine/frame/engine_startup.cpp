// Bring-up and shutdown of the engine: kxrDllInit, kxrInit, kxrReInit, kxrFree
// and the small setting exports around them.
#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "engine/base/engine_dialogs.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/kxreng_core.h"
#include "engine/render/kxreng_images.h"
#include "engine/frame/worker_loop.h"
#include "engine/base/user_settings.h"
#include "engine/base/workers.h"
#include "engine/features/feature_startup.h"
#include "engine/render/image_state.h"
#include "engine/render/render_engine.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/conversion.h"
#include "engine/render/project_load.h"
#include "engine/telemetry/telemetry_log.h"
#include "engine/telemetry/telemetry_notice.h"
#include "engine/telemetry/telemetry_service.h"
#include "platform/heap.h"
#include "platform/module.h"

using kxr::engine;
using kxr::EngineGlobals;
using kxr::gpu;
using kxr::logLevel;
using kxr::logPrintf;
using kxr::logWprintf;

namespace {

constexpr int kVersionMajor = 25;
constexpr int kVersionMinor = 7;

// kxrInit, kxrReInit and kxrFree run one at a time, whichever host threads call
// them. The API lock cannot order them: the worker stop closes it, and an export
// waiting for it then fails, while kxrFree goes on as on an engine that never
// started. Taken before the API lock, and never while holding it; recursive,
// since kxrReInit ends in kxrInit.
std::recursive_mutex startStopMutex;

// The folder above the library's folder, with its trailing separator; empty when
// the path has fewer than two separators.
std::wstring installRootOf(const std::wstring& moduleFile) {
    auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const auto last = std::find_if(moduleFile.rbegin(), moduleFile.rend(), isSeparator);
    if (last == moduleFile.rend()) return {};
    const auto previous = std::find_if(last + 1, moduleFile.rend(), isSeparator);
    if (previous == moduleFile.rend()) return {};
    return moduleFile.substr(0, size_t(moduleFile.rend() - previous));
}

void startTelemetryService(EngineGlobals& e, const wchar_t* folder) {
    logWprintf(L"Starting telemetry service\n");
    const kxr::TelemetryIdentity& values = kxr::telemetry().sessionValues;
    kxr::TelemetryIdentity id;
    id.sessionId = kxr::makeSessionId();
    // Without an install folder the log stays off rather than going to "/log/".
    if (folder && *folder) id.logFolder = std::wstring(folder) + L"/log/";
    id.appShortName = e.applicationShortName;
    id.platformId = values.platformId;
    for (int i = 0; i < 4; ++i) id.platformVersion[i] = values.platformVersion[i];
    id.engineVersion = kxr::engineVersionText(kVersionMajor, kVersionMinor);
    kxr::loadTelemetrySettings(e.userSettings);
    // Shorter periods when the log cannot be written.
    if (kxr::telemetryLogWritable(id)) kxr::startTelemetry(id, 300, 302, 3600);
    else kxr::startTelemetry(id, 200, 202, 603);
}

// The engine's own user settings, when the host named no file of its own
// (kxrInitUserSettings): "kxreng_user.upf" in the folder given to kxrInit, so
// what the engine remembers (the feature list opened last, its sort order)
// is there again at the next start. kxrFree writes it back.
std::wstring ownUserSettingsPath;

void loadEngineUserSettings(EngineGlobals& e) {
    if (e.baseFolder[0] == 0) return;
    if (!e.userSettingsPath.empty() && e.userSettingsPath != ownUserSettingsPath) return;
    std::wstring path = e.baseFolder;
    if (path.back() != L'\\' && path.back() != L'/') path += L'/';
    path += L"kxreng_user.upf";
    ownUserSettingsPath = path;
    kxrInitUserSettings(path.c_str());
}

// Chooses the GPU runtime and asks it for its devices; CPU mode without a usable driver.
void detectDevices(EngineGlobals& e) {
    kxr::selectGpuRuntime();
    int count = 0;
    if (gpu().getDeviceCount(&count) != plat::gpu::kSuccess || count <= 0) {
        gpu().lastError();
        logPrintf("Error - insufficient driver or invalid device - reverting to CPU mode\n");
        e.cpuMode = true;
        return;
    }
    if (count > 1) {
        logPrintf("*** WARNING - Multiple cuda devices available - using the first one by default. *** \n"
                  "        If this is not your intention, disable cuda from nVidia control panel for the primary GPU.\n");
    }
    for (int device = 0; device < count; ++device) {
        plat::gpu::DeviceProperties p;
        if (gpu().getDeviceProperties(&p, device) != plat::gpu::kSuccess) continue;
        logPrintf("kxrInit...Device %d has compute capability %d.%d. WarpSize %d\n", device, p.major, p.minor,
                  p.warpSize);
    }
}

void refuseGpu(EngineGlobals& e, const char* message) {
    logPrintf("%s", message);
    e.cpuMode = true;
    e.gpuMemoryMB = 0;
}

// The GPU check of every kxrInit: device 0 must be recent enough and have more
// than 1500 MB; then the frame buffer and depth map go into mapped host memory.
void checkGpu(EngineGlobals& e, uint64_t eyes) {
    plat::gpu::DeviceProperties p;
    if (gpu().getDeviceProperties(&p, 0) != plat::gpu::kSuccess) {
        gpu().lastError();
        refuseGpu(e, "Error - insufficient driver or invalid device - reverting to CPU mode\n");
        return;
    }
    e.gpuMemoryMB = p.totalGlobalMem / 1000000;
    if (p.major < 1 || (p.major == 1 && p.minor < 3) || p.minor < 0 || p.major >= 100) {
        refuseGpu(e, "kxrInit...Unsupported GPU - too old version of CUDA\n");
        return;
    }
    if (e.gpuMemoryMB <= 1500) {
        refuseGpu(e, "kxrInit...Unsupported GPU - too little memory available\n");
        return;
    }
    e.workerCount = e.gpuCount;
    logPrintf("kxrInit...Device version %d.%d\nMax Global memory %lld Mbyte\nDedicated for computing:%d\n", p.major,
              p.minor, (long long)e.gpuMemoryMB, p.tccDriver);
    gpu().setDevice(0);
    e.mappedMemory = p.canMapHostMemory ? 1 : 0;
    e.tccMode = p.tccDriver != 0;
    if (!e.tccMode) {
        logPrintf("*** WARNING - GPU driver not set to compute mode *** \n"
                  "This can result failures during batch processing.\n"
                  "To fix this warning goto admin cmd prompt,\n"
                  "program files/nvidia corporation/nvsmi and type <./nvidia-smi.exe -i 0 -dm 1>.\n");
    }
    if (!e.mappedMemory) {
        logPrintf("*** Warning - device does not support mapped memory ***\n");
        return;
    }
    const size_t bytes = size_t(uint16_t(e.defaultView.height)) * size_t(uint16_t(e.defaultView.width)) * eyes * 4;
    void* block = nullptr;
    if (gpu().hostAlloc(&block, bytes, plat::gpu::kHostAllocPortable) == plat::gpu::kSuccess) {
        e.frameBuffer = static_cast<uint32_t*>(block);
        e.frameBufferPinned = true;
    } else {
        gpu().lastError();
        logPrintf("*** Mapped memory allocation error (frameBuf) ***\n");
    }
    block = nullptr;
    if (gpu().hostAlloc(&block, bytes, plat::gpu::kHostAllocPortable) == plat::gpu::kSuccess) {
        e.depthMap = static_cast<float*>(block);
        e.depthMapPinned = true;
    } else {
        gpu().lastError();
        logPrintf("*** Mapped memory allocation error (depthMap) ***\n");
    }
}

void setThreadCounts(EngineGlobals& e) {
    const int p = plat::processorCount();
    int b;
    if (e.cpuMode) {
        e.jobThreadCount = e.renderThreadCount;
        e.mappedMemory = 0;
        e.workerCount = std::min(e.renderThreadCount, kxr::kMaxWorkers);
        e.gpuCount = 1;
        b = p / 2;
    } else {
        e.jobThreadCount = e.gpuCount;
        b = p > 2 ? p - 2 : p;
    }
    b = std::max(b, 1);
    e.coreCount = std::min(p, 64);
    e.octreeWriteBusy = false;
    if (b > 1) b -= 1;
    e.backgroundThreadCount = std::min(b, 64);
}

// Frees a frame block with the allocator that gave it.
void freeFrameBlock(void* block, bool pinned) {
    if (!block) return;
    if (pinned) gpu().freeHost(block);
    else std::free(block);
}

void freeFrameMemory(EngineGlobals& e) {
    freeFrameBlock(e.depthMap, e.depthMapPinned);
    freeFrameBlock(e.frameBuffer, e.frameBufferPinned);
    e.depthMap = nullptr;
    e.frameBuffer = nullptr;
    e.depthMapPinned = e.frameBufferPinned = false;
    // The page locks guard the pages' halves of these buffers: a frame a host held
    // is gone, and the next frame of its page must not wait for its release.
    for (auto& page : e.viewPages) page.releaseLocks();
}

// Ordinary memory for whichever frame block the GPU path did not provide; false
// when the heap refused.
bool allocateFrameMemory(EngineGlobals& e, uint64_t eyes) {
    const size_t pixels = size_t(uint16_t(e.defaultView.height)) * size_t(uint16_t(e.defaultView.width)) * eyes;
    if (!e.frameBuffer) {
        if (!e.cpuMode) logPrintf("kxrInit...******** Warning! CPU mode memory used for frame buffer ********\n");
        e.frameBuffer = static_cast<uint32_t*>(std::calloc(pixels ? pixels : 1, 8));
        e.frameBufferPinned = false;
    }
    if (!e.depthMap) {
        e.depthMap = static_cast<float*>(std::calloc(pixels ? pixels : 1, e.cpuMode ? 8 : 4));
        e.depthMapPinned = false;
    }
    return e.frameBuffer && e.depthMap;
}

// A GPU worker that could not have its device buffers would draw nothing: such a
// start fails, so that the host can start again in CPU mode.
bool gpuWorkersEquipped(const EngineGlobals& e) {
    if (e.cpuMode) return true;
    for (int i = 0; i < e.workerCount; ++i)
        if (!kxr::workerEngine(i).gpu.pixelWords) return false;
    return true;
}

// A start that cannot finish leaves nothing running: the workers end, the frame
// memory goes, and the telemetry service a first start began stops, so that the
// next kxrInit starts from scratch.
void abandonStart(EngineGlobals& e, bool workersStarted) {
    if (workersStarted) kxr::stopWorkers();
    freeFrameMemory(e);
    if (e.firstInit) kxr::stopTelemetry();
}

// The threads that read the project record (a conversion, a channel job) end
// before a stop frees it; called before the API lock, which they may take.
void endProjectJobs() {
    kxr::endConversion();
    kxr::endCreateChannelJob();
}

// The stop before a restart, under the API lock (which the worker stop closes),
// after endProjectJobs: the project (its record freed), the image list and the
// workers end, then the frame memory of CPU workers goes too (a GPU worker gives
// back its own as it ends). That is the memory still there, also when the host
// switched the mode while they ran.
void stopForRestart(EngineGlobals& e) {
    kxr::stopAndFreeProject();
    kxr::detachImageList();
    kxr::stopWorkers();
    kxr::releaseWorkerTrees();
    if (logLevel() >= 3) logPrintf("kxrGetCpuMode %d\n", int(e.cpuMode));
    freeFrameMemory(e);
}

// Gives the view pages consecutive slices of the frame buffer and depth map, and
// their mutexes again where kxrFree closed them.
void sliceViewPages(EngineGlobals& e, uint64_t eyes) {
    const uint64_t pixels = uint64_t(uint16_t(e.defaultView.height)) * uint64_t(uint16_t(e.defaultView.width)) * eyes;
    const uint64_t capacityWords = e.cpuMode ? pixels * 2 : pixels;
    uint64_t offset = 0;
    for (int i = 0; i < e.viewPageCount && i < kxr::kViewPageCount; ++i) {
        kxr::ViewPage& page = e.viewPages[i];
        kxr::ViewPage::openMutex(page);
        const uint64_t words = uint64_t(page.wordsPerHalf) * (page.cpuMode ? 2 : 1);
        if (offset + words > capacityWords) {
            page.colourSlice = nullptr;  // does not fit the budget: the page draws nothing
            page.depthSlice = nullptr;
            continue;
        }
        page.colourSlice = e.frameBuffer + offset;
        page.depthSlice = e.depthMap + offset;
        offset += words;
    }
}

// The library's start, when the library stayed in the process (a host that loaded
// it again, a program that brings the engine up more than once): what the last run
// found or was told goes, so that this run starts as a library just loaded, CPU mode
// included (a host chooses it after kxrDllInit; kxrFree keeps it, so that the next
// kxrInit starts in the mode the host chose). The log level, which the MicroStation
// plug-in sets before kxrDllInit, is given back by kxrFree instead. Called while
// the engine runs (a host's fault), it leaves the engine alone.
void startAsLoaded(EngineGlobals& e) {
    if (kxr::workersRunning()) return;
    kxr::forgetGpuRuntimeChoice();
    e.cpuMode = false;
    e.tccMode = false;
    e.gpuMemoryMB = 0;
    e.mappedMemory = 0;
    e.imageMemoryGb = kxr::kInitialImageMemoryGb;
    e.cpuMemoryLimitMB = kxr::kInitialCpuMemoryLimitMB;
    e.shadowBlockSize = 0;
    e.rgbInputWidth = kxr::kInitialRgbInputWidth;
    e.lasColourWidth = 0;
    e.channelWidthLimit = kxr::kInitialChannelWidthLimit;
    for (bool& set : e.renderedViewSet) set = false;
    for (auto& view : e.renderedViews) view = ProjectionImageData{};
    kxr::fillInitialColourTables(e.classColors, e.classColorIndex);
    e.colorTablesSet = false;
    for (uint32_t& colour : e.symbologyColors) colour = 0;
    kxr::setHeaderSummary(PointCloudSummary{});
    kxr::setLasAdoptFlag(false);
    e.channels = kxr::ChannelEngineState{};
    e.hostDialogParent = nullptr;
    e.debugPattern = false;
    e.userSettingsPath.clear();
    ownUserSettingsPath.clear();
    e.userSettings.release();
    e.userSettingsProtected = false;
    e.userSettingsClosed = false;
    e.userSettingsSetSinceClose.clear();
    kxr::resetProgress();
}

}  // namespace

void kxrDllInit() {
    EngineGlobals& e = engine();
    startAsLoaded(e);
    e.firstInit = true;
    kxr::resetTelemetryState();
    e.applicationName = L"Brisca";
    e.applicationShortName = L"BrSca";
}

void kxrDlgSystemInit(void* parentWindow) {
    engine().hostDialogParent = parentWindow;
    kxr::dlgInit(reinterpret_cast<void*>(&kxrDlgSystemInit));
}

void kxrSetTelemetrySession(int a, int b, int c, int d, int e) {
    kxr::TelemetryIdentity& values = kxr::telemetry().sessionValues;
    values.platformId = std::to_wstring(a);
    const int versions[4] = {b, c, d, e};
    for (int i = 0; i < 4; ++i) values.platformVersion[i] = std::to_wstring(versions[i]);
}

void kxrTelemetryWindow(bool force) {
    if (!kxr::telemetryNoticeCheck() || force) kxr::showTelemetryNotice(force);
}

uint64_t kxrGetTotalCudaMemory_bytes(unsigned device) {
    plat::gpu::DeviceProperties p;
    if (gpu().getDeviceProperties(&p, int(device)) != plat::gpu::kSuccess) {
        gpu().lastError();
        return 0;
    }
    return p.totalGlobalMem;
}

uint32_t* kxrInit(int rows, int columns, uint64_t pointMemoryMB, bool stereo, wchar_t* folder) {
    std::lock_guard<std::recursive_mutex> startStop(startStopMutex);
    EngineGlobals& e = engine();
    if (logLevel() != 0)
        logWprintf(L"kxrInit %d %d %lld %d %ls\n", rows, columns, (long long)pointMemoryMB, int(stereo),
                   folder ? folder : L"");
    // Called again while the engine runs, it restarts it as kxrReInit does: the
    // running workers end before their mailboxes are cleared for the new ones.
    if (kxr::workersRunning()) {
        endProjectJobs();
        if (!kxr::apiLock()) return nullptr;  // another export keeps the engine busy
        stopForRestart(e);
    }
    e.frameChanged = false;
    e.projectLoaded = false;
    e.updatePending = false;
    e.asyncRenderPending = false;
    e.allowDeferredUpdate = true;
    e.blockStreamer = nullptr;
    e.projectTree = nullptr;
    logPrintf("Sw version %d.%d\n", kVersionMajor, kVersionMinor);

    if (e.firstInit) {
        plat::keepFreeHeapSmall();
        const std::wstring module = plat::modulePath(reinterpret_cast<void*>(&kxrInit));
        const size_t n = std::min(module.size(), size_t(kxr::kModuleFileChars - 1));
        std::wmemcpy(e.moduleFile, module.data(), n);
        e.moduleFile[n] = 0;
        const std::wstring root = installRootOf(e.moduleFile);
        if (!root.empty()) e.installRoot = root;
        kxr::resetImageList();
        for (auto& page : e.viewPages) page.mutex = nullptr;
        e.defaultView = ProjectionImageData{};
        e.frameHeight = rows;
        e.frameWidth = columns;
        e.stereoBudget = stereo;
        e.pointMemoryMB = pointMemoryMB;
        const std::wstring base = folder ? folder : L"";
        const size_t m = std::min(base.size(), size_t(kxr::kBaseFolderChars - 1));
        std::wmemcpy(e.baseFolder, base.data(), m);
        e.baseFolder[m] = 0;
        loadEngineUserSettings(e);
        startTelemetryService(e, e.baseFolder);
        if (!e.cpuMode) detectDevices(e);
        const int p = plat::processorCount();
        logPrintf("kxrInit...Detected %d core in CPU system\n", p);
        e.renderThreadCount = int(std::min(unsigned(p) * 3u / 2u, 64u));
        e.poolThreadCount = e.renderThreadCount;
        e.gpuCount = 1;
        e.projectLoaded = false;
        if (stereo) e.defaultView.viewFlags |= kViewStereo;
        else e.defaultView.viewFlags &= ~uint32_t(kViewStereo);
        e.defaultView.height = int32_t(uint16_t(rows));
        e.defaultView.width = int32_t(uint16_t(columns));
        e.pickDepth = 9e25f;
        for (uint32_t i = 32; i < 256; ++i) e.classColorIndex[i] = i;
        e.colorTablesSet = false;
        e.nextGroupId = 0x30000000u;
    }
    // Every initialisation sets the feature list up again (the start-up list).
    kxr::initFeatureList();
    const uint64_t eyes = (e.defaultView.viewFlags & kViewStereo) ? 2 : 1;
    if (!e.cpuMode) checkGpu(e, eyes);
    setThreadCounts(e);
    if (!allocateFrameMemory(e, eyes)) {
        logPrintf("kxrInit...frame memory allocation failed\n");
        abandonStart(e, false);
        return nullptr;
    }
    kxr::startWorkers();
    if (!gpuWorkersEquipped(e)) {
        logPrintf("kxrInit...GPU frame buffers could not be allocated: the engine did not start\n");
        abandonStart(e, true);
        return nullptr;
    }
    e.activeViewId = -1;
    if (e.firstInit) {
        e.viewPageCount = 1;
        kxr::ViewPage& page = e.viewPages[0];
        kxr::ViewPage::init(page, &e.defaultView);
        page.view = &e.defaultView;
        page.colourSlice = e.frameBuffer;
        page.depthSlice = e.depthMap;
        page.depthOffset = 0;
        page.pixelOffset = 0;
    } else {
        kxr::ApiLockGuard lock;
        if (lock.held()) sliceViewPages(e, eyes);
    }
    e.firstInit = false;
    return e.frameBuffer;
}

uint32_t* kxrReInit() {
    endProjectJobs();
    std::lock_guard<std::recursive_mutex> startStop(startStopMutex);
    EngineGlobals& e = engine();
    if (!kxr::apiLock()) return nullptr;
    if (logLevel() != 0) logPrintf("kxrReInit\n");
    e.firstInit = false;
    stopForRestart(e);
    return kxrInit(e.frameHeight, e.frameWidth, e.pointMemoryMB, e.stereoBudget, e.baseFolder);
}

void kxrFree() {
    EngineGlobals& e = engine();
    if (logLevel() != 0) logPrintf("kxrFree\n");
    endProjectJobs();  // their threads must not outlive the engine
    std::lock_guard<std::recursive_mutex> startStop(startStopMutex);
    if (!kxr::apiLock() && e.apiMutex.isCreated()) return;  // another export keeps the lock
    kxr::stopAndFreeProject();
    kxr::stopWorkers();
    kxr::releaseWorkerTrees();
    freeFrameMemory(e);
    for (auto& page : e.viewPages) kxr::ViewPage::closeMutex(page);
    if (e.userSettingsPath.size() > 2) kxr::saveUserSettingsAtShutdown();
    kxr::closeImageList();
    kxr::freeCellLists();

    kxr::stopTelemetry();  // waits for exactly the telemetry threads that started
    kxr::dlgDestroyAll();
    // The log level, which a host may set before kxrDllInit, goes back to its value
    // at load: a host that loads the engine again and says nothing logs nothing, as
    // in a fresh process. CPU mode stays as the host chose it until kxrDllInit.
    kxr::setLogLevel(0);
}

void kxrSetCpuMode(bool on) {
    if (logLevel() != 0) logPrintf("kxrSetCpuMode %d\n", int(on));
    engine().cpuMode = on;
}

bool kxrGetCpuMode() {
    if (logLevel() >= 3) logPrintf("kxrGetCpuMode %d\n", int(engine().cpuMode));
    return engine().cpuMode;
}

bool kxrGetTeslaMode() {
    if (logLevel() != 0) logPrintf("kxrGetTeslaMode %d\n", int(engine().tccMode));
    return engine().tccMode;
}

uint64_t kxrGetGPUDetectedMemory() {
    if (logLevel() != 0) logPrintf("kxrGetGPUDetectedMemory\n");
    return engine().gpuMemoryMB;
}

uint64_t kxrCalcFrameBufMemory(int rows, int columns, bool stereo) {
    if (logLevel() != 0) logPrintf("kxrCalcFrameBufMemory %d %d %d\n", rows, columns, int(stereo));
    return kxr::frameBufferMegabytes(rows, columns, stereo, engine().cpuMode);
}

void kxrSetCpuMemoryUsageLimit(uint64_t megabytes) {
    if (logLevel() != 0) logPrintf("kxrSetCpuMemoryUsageLimit %lld\n", (long long)megabytes);
    engine().cpuMemoryLimitMB = megabytes;
    // A loaded project's streamer takes the new budget at once; one the interface
    // lock could not be had for keeps its budget, and the log says so.
    kxr::ApiLockGuard lock;
    if (lock.held())
        kxr::setStreamerBudget(megabytes * 1000000ull);
    else if (engine().blockStreamer)
        logPrintf("kxrSetCpuMemoryUsageLimit: the engine is busy; the loaded project keeps its point memory until it "
                  "is loaded again\n");
}

void kxrSetShadowBlockSize(unsigned size) { engine().shadowBlockSize = size; }

void kxrSetRgbInputWidth(unsigned bits) {
    // A width the host chose binds LAS files too; 0 leaves each LAS file its own
    // and reads other 16-bit colours as 16 bits.
    engine().rgbInputWidth = bits ? bits : kxr::kInitialRgbInputWidth;
    engine().lasColourWidth = bits;
}

void kxrSetImageMem(unsigned megabytes) {
    engine().imageMemoryGb = double(megabytes) * 0.001;
    logPrintf("Set Image Memory Limit to %.2lf\n", engine().imageMemoryGb.load());
}
