// Stand-in of the Tavrik CAD host: the calls a mini-app makes (mini-app
// registration, command and key-in tables, main menu, toolbar, icon bundles,
// views and their parameter blocks, the current transform, raster drawing, snap
// and input filtering, command states, timers, module look-up, message windows),
// written as our own small declarations. The host state lives in the shared
// library kxr_tavrik, which both the host program and the loaded mini-app link;
// the functions under "Host side" are what the host program and tests use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define TVHOST_API __attribute__((visibility("default")))

extern "C" {

struct TvPoint3d {
    double x, y, z;
};

typedef void (*TvCommandHandler)(const char* unparsed);
typedef void (*TvMenuHandler)();
// The published command table: ended by an all-zero entry.
struct TvCommandEntry {
    uint64_t id;
    TvCommandHandler handler;
    const char* name;
    const char* caption;
};
static_assert(sizeof(TvCommandEntry) == 32);
// The published key-in table: ended by an all-zero entry.
struct TvKeyinEntry {
    const wchar_t* command;
    const wchar_t* keyin;
    uint64_t reserved;
};
static_assert(sizeof(TvKeyinEntry) == 24);
// A toolbar button: ended by an all-zero entry.
struct TvToolButton {
    const char* icon;
    const char* caption;
    uint64_t commandId;
    uint64_t reserved;
    const char* group;
};
static_assert(sizeof(TvToolButton) == 40);
struct TvToolBarDescriptor {
    const char* name;
    const TvToolButton* buttons;
    uint32_t layout[4];  // dock side, rows, icon size, flags
};

typedef int (*TvUnloadFunction)();
typedef void (*TvActivateFunction)();
typedef int (*TvViewUpdateFunction)(int flag, void* view);
typedef void (*TvTimerFunction)(void* window, unsigned message, uintptr_t id, uint32_t time);
typedef int (*TvSnapFilter)(int flag, TvPoint3d* point, void* view);
typedef void (*TvInputListener)(int kind, TvPoint3d* point, void* view);
typedef void (*TvDataPointFunction)(const TvPoint3d* point, int viewIndex);
typedef void (*TvResetFunction)();
typedef void (*TvStateFunction)(const TvPoint3d* point, int viewIndex);

// Byte offsets in a view's parameter block (VwParamsByView).
inline constexpr int kTvViewBlockRotation = 152;  // 3 x 3 doubles, row-major
inline constexpr int kTvViewBlockWords = 232;     // two 32-bit words
inline constexpr int kTvViewBlockBytes = 256;
// 32-bit word indices in a document's view block (VwParamsByDocAndIndex).
inline constexpr int kTvDocBlockWidth = 36;
inline constexpr int kTvDocBlockHeight = 37;
inline constexpr int kTvDocBlockScalar = 38;  // a float: the view's length scalar
inline constexpr int kTvDocBlockWordCount = 40;

// Mini-apps, commands, menus, toolbars, resources.
TVHOST_API int MAppThis(uint32_t id);
TVHOST_API int MAppCmdHooksPublish(const TvCommandEntry* table);
TVHOST_API int MAppCmdSpaccelsPublish(const TvKeyinEntry* table);
// Kind 2: unload function (TvUnloadFunction); kind 0: activation (TvActivateFunction).
TVHOST_API int MAppSetFunc(int kind, void* function);
TVHOST_API void* MAppByName(const char* name);
TVHOST_API int MAppPushActive(void* app);
TVHOST_API int MAppPopActive();
TVHOST_API void* WndGetTopWindowHandle();
// With no parent and no handler: creates a submenu and returns it (null on failure).
TVHOST_API void* WndMainMenuAddItem(const char* caption, TvMenuHandler handler, void* parent);
TVHOST_API int WndMainMenuAddSeparator(void* parent);
TVHOST_API int DlgToolBarCreate(const TvToolBarDescriptor* descriptor);
TVHOST_API bool RegisterResourceData(int version, const uint8_t* tree, const uint8_t* names, const uint8_t* data);
TVHOST_API bool UnregisterResourceData(int version, const uint8_t* tree, const uint8_t* names, const uint8_t* data);
// Library Tavrik.CadIO: two host version numbers (the other four are 0).
TVHOST_API void TavrikVersionGetInfo(int* major, int* minor, int* a, int* b, int* c, int* d);
// A positive result: found (the value copied, at most capacity - 1 bytes).
TVHOST_API int EnvVarGetCharValue(char* buffer, const char* name, const char* defaultValue, int capacity);

// The current transform.
TVHOST_API void CurrTransIdentity();
TVHOST_API void CurrTransBegin();
TVHOST_API void CurrTransSetMasterUnitsIdentity(int on);
TVHOST_API void CurrTransTransformPts(TvPoint3d* out, const TvPoint3d* in, int count);
TVHOST_API void CurrTransTransformDelta(TvPoint3d* out, const TvPoint3d* in, int count);
TVHOST_API void CurrTransTransformScalar(double* out, const double* in, int count);

// Views: indices 0..7; a view handle stands for one shown view.
TVHOST_API void ViewsSetFuncOnUpdate(TvViewUpdateFunction function);
TVHOST_API int VwGetIsVisible(int index);
TVHOST_API void VwUpdate(int index);
TVHOST_API int VwGetLastClick();
TVHOST_API int ViewGetIndex(void* view);
TVHOST_API const uint8_t* VwParamsByView(void* view);
// Origin, extent and rotation (rows: the view's axes in world coordinates).
TVHOST_API int VwGetParams(int index, TvPoint3d* origin, TvPoint3d* extent, double rotation[9]);
TVHOST_API void* DocGetActive();
// 0 and the block (kTvDocBlock... words), negative without such a view.
TVHOST_API int VwParamsByDocAndIndex(void* document, int index, const uint32_t** block);
TVHOST_API int VwIsPerspective(int index, TvPoint3d* camera, TvPoint3d* target, double scalar);
TVHOST_API int VwIsStereo(int index, double* eyeDistance);
// Pixels: 32-bit words, the first row at the bottom; format 5 = 0x00RRGGBB.
TVHOST_API int DrawRaster(void* view, int x, int y, int width, int height, int pixelsX, int pixelsY, int format,
                          const uint32_t* pixels);
TVHOST_API int DrawRasterStereo(void* view, int eye, int x, int y, int width, int height, int pixelsX, int pixelsY,
                                int format, const uint32_t* pixels);
TVHOST_API void* CadFileGetActive();
TVHOST_API void CadFileGetOrigin(void* file, TvPoint3d* origin);
TVHOST_API double CadFileGetWorldsPerMainUnit(void* file);

// Snaps, input, command states.
TVHOST_API void SnapSetFilterFunction(TvSnapFilter filter, int flags);
TVHOST_API void SetInputQueueEventListener(TvInputListener listener, int flags);
TVHOST_API int StateCmd(TvDataPointFunction dataPoint, TvResetFunction reset, const char* name, const char* prompt);
TVHOST_API void StateCmdUseCurrentTransform(int on);
TVHOST_API void StateCmdStop();
// Kind 4: the dynamics function (TvStateFunction); null removes it.
TVHOST_API void StateSetFunc(int kind, void* function);

// Operating-system calls of the host process.
TVHOST_API uintptr_t SetTimer(void* window, uintptr_t id, unsigned milliseconds, TvTimerFunction function);
TVHOST_API int KillTimer(void* window, uintptr_t id);
TVHOST_API int MessageBoxW(void* owner, const wchar_t* text, const wchar_t* caption, unsigned type);
// The host's status bar: a text for the user that asks nothing and is no failure.
TVHOST_API void WndStatusBarSetText(const wchar_t* text);
TVHOST_API int GetPhysicallyInstalledSystemMemory(uint64_t* kilobytes);
TVHOST_API void* GetModuleHandleA(const char* name);
TVHOST_API void* GetProcAddress(void* module, const char* name);
TVHOST_API int GetModuleFileNameW(void* module, wchar_t* out, int chars);
TVHOST_API int GetCursorPos(int* x, int* y);
TVHOST_API void* ShellExecuteW(void* window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                               const wchar_t* folder, int show);
}

// Host side.
namespace tvhost {

struct Command {
    uint64_t id;
    std::string name, caption;
};
struct Keyin {
    std::wstring command, keyin;
};
struct ToolButton {
    std::string icon, caption, group;
    uint64_t commandId;
};
struct MenuItem {
    std::string caption;  // "-" for a separator
    bool hasHandler;
    int parent;           // index of the submenu item, -1 for the main menu
};

// A view as the tests set it: parameters in master units (the current transform
// of a mini-app is the identity). The rotation's rows are the screen's axes in
// world coordinates as Tavrik keeps them: x to the right, y down the screen, z
// toward the viewer; the origin is the view box's upper-left rear corner. The
// per-view parameter block holds the transposed rotation (view to world) at
// kTvViewBlockRotation, filled by openView.
struct ViewSetup {
    TvPoint3d origin{0, 0, 0};
    TvPoint3d extent{1, 1, 1};
    double rotation[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    bool camera = false;
    TvPoint3d cameraPosition{0, 0, 0}, target{0, 0, 0};
    bool stereo = false;
    double eyeDistance = 0;
    int width = 64, height = 48;
    uint8_t block[kTvViewBlockBytes] = {};  // the per-view parameter block
};

struct RasterCall {
    int viewIndex;
    int eye;  // -1 mono, 0 left, 1 right
    int width, height, pixelsX, pixelsY, format;
};

// Loads a shared library as a module of the host process under a Windows module
// name ("pelva.ix"); null when it cannot, with the loader's reason in `reason`
// (logged when that is null).
TVHOST_API void* loadModule(const char* moduleName, const std::string& path, std::string* reason = nullptr);
TVHOST_API void unloadModules();
// Names code already in the process (a test program) as a module at a path.
TVHOST_API void registerModule(const char* moduleName, const std::string& path, void* handle);
// Loads the mini-app and calls its entry; false when it cannot be loaded or has no
// entry, with why in `reason` (logged when that is null).
TVHOST_API bool loadMiniApp(const std::string& path, const char* moduleName = "brsca.ix", std::string* reason = nullptr);
TVHOST_API int callUnload();  // -1 without an unload function
TVHOST_API void setEnvVar(const std::string& name, const std::string& value);
TVHOST_API void setInstalledMemoryKb(uint64_t kilobytes);
TVHOST_API void setHostVersion(int major, int minor);
// No active CAD file with worldsPerMainUnit <= 0.
TVHOST_API void setWorldsPerMainUnit(double worldsPerMainUnit);
TVHOST_API void openView(int index, const ViewSetup& setup, uint32_t background = 0x202020);
TVHOST_API void closeView(int index);
TVHOST_API ViewSetup& viewSetup(int index);
TVHOST_API void* viewHandle(int index);
TVHOST_API const std::vector<uint32_t>& viewPicture(int index);  // top row first, 0xRRGGBB; left eye for stereo
TVHOST_API const std::vector<uint32_t>& viewPictureRight(int index);
TVHOST_API void setLastClick(int index);
TVHOST_API void setCursor(int x, int y);
// Calls the view-update callback for each view whose update is pending (all
// open views with all); the count of calls.
TVHOST_API int updateViews(bool all = false);
TVHOST_API int pendingUpdates();  // bit per view index
// Fires the timers that are due after ms more milliseconds.
TVHOST_API void advanceMs(int ms);
TVHOST_API bool runCommand(uint64_t id);
TVHOST_API bool runKeyin(const std::wstring& keyin);
TVHOST_API bool runMenuItem(const std::string& caption);
// A snap or data point through the plug-in's filter or listener: what the
// filter returned (-1 without one); the point is changed in place.
TVHOST_API int snap(int flag, TvPoint3d& point, int viewIndex);
TVHOST_API bool inputEvent(int kind, TvPoint3d& point, int viewIndex);
TVHOST_API void dataPoint(int viewIndex, const TvPoint3d& point);
TVHOST_API void resetCommand();

TVHOST_API uint32_t miniAppId();
TVHOST_API const std::vector<Command>& commands();
TVHOST_API const std::vector<Keyin>& keyins();
TVHOST_API const std::string& toolbarName();
TVHOST_API const std::vector<ToolButton>& toolButtons();
TVHOST_API const std::vector<MenuItem>& menuItems();
TVHOST_API int registeredResources();  // registered minus unregistered bundles
TVHOST_API const std::vector<std::string>& hostCalls();  // the order of the calls the tests check
TVHOST_API const std::vector<std::wstring>& messages();  // "caption\ntext" of each message window
TVHOST_API const std::vector<std::wstring>& statusTexts();  // each text the status bar showed
// Where the status bar's texts go, each as a line "tavrik: output: <text>": the
// program's sink (null: the log).
TVHOST_API void setUserLines(void (*sink)(const std::string& line));
TVHOST_API const std::vector<RasterCall>& rasterCalls();
TVHOST_API const std::vector<std::wstring>& shellOpened();
TVHOST_API bool viewUpdateHooked();
TVHOST_API bool timerRunning();
TVHOST_API bool snapFilterSet();
TVHOST_API int activeDepth();  // pushes minus pops
TVHOST_API std::string currentCommandName();
// Forgets everything but the loaded modules.
TVHOST_API void reset();

}  // namespace tvhost
