// The engine-wide state: one record per process that every export and every
// render worker reads and writes, and the API lock that serialises the exports.
//
// Flags that other threads poll without a lock (projectLoaded, frameChanged,
// updatePending, asyncRenderPending, barrierPassed, and cpuMode, which the
// workers read while the host may set it) are atomics; single-field settings
// are plain fields, written by one party at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

#include "engine/base/progress.h"
#include "engine/base/upf_table.h"
#include "engine/base/view_record.h"
#include "engine/base/worker_mailbox.h"
#include "engine/render/render_seam.h"
#include "platform/threads.h"

namespace kxr {

struct BlockStreamer;
class OctGrid;
struct ProjectRecord;

constexpr int kViewPageCount = 8;
constexpr int kModuleFileChars = 400;
constexpr int kBaseFolderChars = 1024;

struct EngineGlobals {
    EngineGlobals();

    // Diagnostics and API lock. logLevel is the value behind kxr::logLevel() and
    // kxr::setLogLevel() (engine_log.h); set only by kxrInitDebug.
    std::atomic<int32_t> logLevel{0};
    plat::Mutex apiMutex;

    // Start-up and platform.
    bool firstInit = true;
    std::atomic<bool> cpuMode{false};  // kxrSetCpuMode may change it while the workers poll
    bool tccMode = false;
    uint64_t gpuMemoryMB = 0;
    int32_t mappedMemory = 0;
    int32_t gpuCount = 0;
    int32_t renderThreadCount = 0;
    int32_t poolThreadCount = 0;
    int32_t jobThreadCount = 0;
    int32_t backgroundThreadCount = 0;
    int32_t coreCount = 0;
    int32_t workerCount = 0;

    // Frame and views.
    int32_t frameHeight = 0;
    int32_t frameWidth = 0;
    bool stereoBudget = false;
    uint64_t pointMemoryMB = 0;
    std::atomic<double> imageMemoryGb{10.0};  // kxrSetImageMem, in GB: photos and the Gaussian splat buffers
    wchar_t baseFolder[kBaseFolderChars] = L"";
    wchar_t moduleFile[kModuleFileChars] = L"";
    std::wstring installRoot;
    ProjectionImageData defaultView{};  // the frame template
    uint32_t* frameBuffer = nullptr;
    float* depthMap = nullptr;
    bool frameBufferPinned = false;  // page-locked through the GPU runtime, else heap
    bool depthMapPinned = false;
    ViewPage viewPages[kViewPageCount];
    int32_t viewPageCount = 0;
    // The records the pages were last rendered with (kxrSetView), as the host
    // asked for them: what a saved session stores of each page.
    ProjectionImageData renderedViews[kViewPageCount] = {};
    bool renderedViewSet[kViewPageCount] = {};
    int32_t activeViewId = 0;
    std::atomic<uint64_t> lastMouseMove{0};
    double depthOffsets[kViewPageCount] = {};
    uint32_t classColorIndex[256];
    uint32_t classColors[256];
    bool colorTablesSet = false;
    uint32_t symbologyColors[256] = {};

    // Project, streaming and requests.
    std::atomic<bool> projectLoaded{false};
    std::atomic<bool> frameChanged{false};
    std::atomic<bool> updatePending{false};
    std::atomic<bool> allowDeferredUpdate{false};
    std::atomic<bool> asyncRenderPending{false};
    int32_t asyncPage = 0;
    ProjectionImageData asyncView{};
    ViewPage asyncPageSave;
    BlockStreamer* blockStreamer = nullptr;
    std::atomic<OctGrid*> projectTree{nullptr};
    ProjectRecord* project = nullptr;
    // Read by the point readers on conversion threads while the host may set them.
    std::atomic<uint64_t> cpuMemoryLimitMB{2000};
    uint64_t shadowBlockSize = 0;
    std::atomic<uint32_t> rgbInputWidth{16};
    uint32_t nextGroupId = 0;
    std::atomic<bool> octreeWriteBusy{false};  // one .oct file is written at a time (OctreeWriteGuard)
    float pickDepth = 0;

    // Workers and progress.
    WorkerMailbox mailboxes[kMaxWorkers];
    Engine engines[kMaxWorkers];
    plat::Thread workerThreads[kMaxWorkers];
    std::atomic<bool> barrierPassed{true};
    ProgressLevel progressLevels[kProgressLevelCount];
    std::atomic<int32_t> progressDepth{0};

    // Names and host.
    std::wstring applicationName = L"Lumivex";
    std::wstring applicationShortName = L"LumiVx";
    void* hostDialogParent = nullptr;
    bool debugPattern = false;

    // User settings (kxrInitUserSettings): the path and the table.
    std::wstring userSettingsPath;
    UpfTable userSettings;
    // Set when the file at userSettingsPath exists but could not be loaded: it is
    // then never overwritten, so keys the engine could not read are not lost.
    bool userSettingsProtected = false;
    // Set by kxrCloseUserSettings: the file holds the saved keys and the table
    // only what came after, so later writes merge the table into the file.
    bool userSettingsClosed = false;
    // Upper-cased keys set by kxrSetUserSetting since that close: they replace the
    // file's values, while defaults created meanwhile only fill keys it lacks.
    std::set<std::wstring> userSettingsSetSinceClose;
};

// The one engine of the process.
EngineGlobals& engine();

// Takes the API lock (re-entrant for its holder). Waits at most 5000 ms; on a
// time-out prints "Lock wait failed" and returns false: the caller must not touch
// engine state then.
bool apiLock();
// Releases it; a failed release prints "Lock release failed!" and is otherwise ignored.
void apiUnlock();

// Holds the API lock for a scope.
class ApiLockGuard {
public:
    ApiLockGuard() : held_(apiLock()) {}
    ~ApiLockGuard() {
        if (held_) apiUnlock();
    }
    ApiLockGuard(const ApiLockGuard&) = delete;
    ApiLockGuard& operator=(const ApiLockGuard&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// The class colour tables as the library loads them (entries 32 to 255 of the
// index table 0 until the first kxrInit).
void fillInitialColourTables(uint32_t classColors[256], uint32_t classColorIndex[256]);

}  // namespace kxr
