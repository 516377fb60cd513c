// The engine-wide state: one record per process that every export and every
// render worker reads and writes, and the API lock that serialises the exports.
//
// Flags that other threads poll without a lock (projectLoaded, frameChanged,
// updatePending, asyncRenderPending, and cpuMode, which the workers read while
// the host may set it) are atomics; barrierPassed, which workers sleep on, is a
// waitable word; single-field settings are plain fields, written by one party at
// a time.
//
// A run starts as a library just loaded, also when the library stayed in the process:
// kxrDllInit sets back what an earlier run found or was told (GPU settings and runtime
// choice, memory, colour-width, channel-width and shadow-block settings, the
// user-settings file, the pages' rendered views, class colours and masks, progress
// levels with an unread error, telemetry's state); called while the engine runs, it
// leaves the record alone. CPU mode and the log level, which the MicroStation plug-in
// sets before kxrDllInit, go back to their values at load at the end of kxrFree. At
// unload the record is destroyed only when no render worker runs.
//
// kxrInit, kxrReInit and kxrFree run one at a time under a start-stop lock of their
// own, taken before the API lock (the worker stop closes the API lock, so it cannot
// order them).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/class_mask.h"
#include "engine/base/point_types.h"
#include "engine/base/progress.h"
#include "engine/base/view_page.h"
#include "engine/base/upf_table.h"
#include "engine/base/view_record.h"
#include "engine/base/worker_mailbox.h"
#include "platform/threads.h"

namespace kxr {

struct BlockStreamer;
class OctGrid;
struct ProjectRecord;

constexpr int kViewPageCount = 8;

// The engine-wide state of the channel code: the three class masks and the
// group-state error counter.
struct ChannelEngineState {
    ClassificationMask256 channelClassMask;       // classes loaded for the current channel
    ClassificationMask256 pointVisibleClassMask;  // classes whose points are visible
    ClassificationMask256 pointSnapClassMask;     // classes whose points can be snapped
    uint32_t groupErrorCount = 0;                 // group-state look-ups in neither range
};
constexpr int kModuleFileChars = 400;
constexpr int kBaseFolderChars = 1024;
// The host settings' values at load (kxrSetImageMem, kxrSetCpuMemoryUsageLimit,
// kxrSetRgbInputWidth, kxrSetMaxChannelWidth); kxrDllInit sets them again.
constexpr double kInitialImageMemoryGb = 10.0;
constexpr uint64_t kInitialCpuMemoryLimitMB = 2000;
constexpr uint32_t kInitialRgbInputWidth = 16;
constexpr uint32_t kInitialChannelWidthLimit = 4;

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
    // kxrSetImageMem, in GB: photos and the Gaussian splat buffers.
    std::atomic<double> imageMemoryGb{kInitialImageMemoryGb};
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
    std::atomic<uint64_t> cpuMemoryLimitMB{kInitialCpuMemoryLimitMB};
    uint64_t shadowBlockSize = 0;
    std::atomic<uint32_t> rgbInputWidth{kInitialRgbInputWidth};
    std::atomic<uint32_t> lasColourWidth{0};  // kxrSetRgbInputWidth's explicit width; 0: each LAS file's own
    std::atomic<uint32_t> channelWidthLimit{kInitialChannelWidthLimit};  // kxrSetMaxChannelWidth, in bytes
    // The frame of the point source opened last (headerSummary) and the LAS adopt
    // flag, which readers on conversion threads read and write.
    std::mutex sourceSummaryMutex;
    PointCloudSummary sourceSummary{};
    std::atomic<bool> lasAdoptsFrame{false};
    ChannelEngineState channels;
    // The image numbers of the attached image list (attachedImageNumbers).
    std::mutex imageNumbersMutex;
    std::shared_ptr<const std::vector<uint64_t>> imageNumbers;
    uint32_t nextGroupId = 0;
    std::atomic<bool> octreeWriteBusy{false};  // one .oct file is written at a time (OctreeWriteGuard)
    float pickDepth = 0;

    // Workers and progress.
    WorkerMailbox mailboxes[kMaxWorkers];
    plat::Thread workerThreads[kMaxWorkers];
    plat::WaitableWord barrierPassed{1};  // 1 once worker 0 has let a barrier pass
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

// The channel code's masks and counter (engine().channels).
ChannelEngineState& channelEngineState();

// Settings the point readers and the project file read, on any thread.
// Bits per colour component of 16-bit RGB sources (kxrSetRgbInputWidth).
int rgbInputWidth();
void setRgbInputWidth(int bits);
// The colour width every LAS file is read at, as the host chose it
// (kxrSetRgbInputWidth with a width); 0, the default: each file's width is judged
// from its points (LasReader).
int lasColourWidth();
void setLasColourWidth(int bits);
// Widest channel value in bytes (kxrSetMaxChannelWidth), initially 4, and the CPU
// memory budget in MB (kxrSetCpuMemoryUsageLimit), initially 2000.
uint32_t maxChannelWidth();
void setMaxChannelWidth(uint32_t bytes);
uint64_t cpuMemoryLimitMB();
void setCpuMemoryLimitMB(uint64_t megabytes);
// The header summary: the frame of the point source opened last. Readers on
// different threads may open at the same time, so it is read and written whole,
// under a lock; each reader also keeps the frame of its own open.
PointCloudSummary headerSummary();
void setHeaderSummary(const PointCloudSummary& summary);
// Set while conversion opens block 0 of a project: that LAS file fixes the frame.
bool lasAdoptFlag();
void setLasAdoptFlag(bool adopt);

// The image numbers of the attached image list in list order, or null when none is
// attached: a copy that readers of stored image indices (on the block loader, the
// channel and conversion threads) take without the image-list mutex. Attaching
// and detaching a list replace it.
std::shared_ptr<const std::vector<uint64_t>> attachedImageNumbers();
void setAttachedImageNumbers(std::shared_ptr<const std::vector<uint64_t>> numbers);

// The class colour tables as the library loads them (entries 32 to 255 of the
// index table 0 until the first kxrInit).
void fillInitialColourTables(uint32_t classColors[256], uint32_t classColorIndex[256]);

}  // namespace kxr
