// Stand-in of the MicroStation host: the host calls an MDL application makes
// (configuration variables, views and viewports, units, the current transform,
// timers, transient view handlers, the primitive-command states, messages, the
// completion bar, raster drawing, module look-up), written as our own small
// declarations. The host state lives in the shared library kxr_msstation, which
// both the host program and the loaded application link; the functions under
// "Host side" are what the host program and tests use to drive it.
//
// The host program loads modules under their Windows names
// (mshost::loadModule("pelva.dll", ...)), and GetModuleHandleA finds only those, never
// loading one. The lines meant for the user (messages, output lines, the completion bar
// when its text changes or moves on by a tenth) reach the program through
// mshost::setUserLines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define MSHOST_API __attribute__((visibility("default")))

struct DPoint3d {
    double x, y, z;
};

// Rows are the view's axes in world coordinates (world to view).
struct RotMatrix {
    double form3d[3][3];
    double GetComponentByRowAndColumn(int row, int column) const { return form3d[row][column]; }
};

struct BSIRect {
    struct {
        int x, y;
    } origin, corner;
};

// Bits of the view-flag words.
inline constexpr uint32_t kMsViewCameraOn = 1u << 22;       // first word
inline constexpr uint32_t kMsViewNoFrontClip = 1u << 18;    // second word
inline constexpr uint32_t kMsViewNoBackClip = 1u << 19;     // second word

// A view's geometry in host units (UOR). The view box is origin + rotation^T *
// (a, b, c) for a in [0, delta.x], b in [0, delta.y], c in [0, delta.z]; c grows
// toward the viewer. A camera view measures delta.x and delta.y at the target's
// depth; its box is the frustum through those edges from the camera.
struct ViewGeomInfo {
    uint32_t flags[2];
    DPoint3d origin;
    DPoint3d delta;
    RotMatrix rotation;
    DPoint3d camera;
    DPoint3d target;
    DPoint3d GetTargetPoint() const { return target; }
};

// A colour of the host's (the view background).
struct RgbColorDef {
    uint8_t red, green, blue;
};

class ViewInfo {
public:
    ViewGeomInfo geometry{};
    const ViewGeomInfo& GetGeomInfo() const { return geometry; }
};

class Viewport {
public:
    int viewNumber = 0;
    BSIRect rect{};
    ViewInfo info;
    RgbColorDef background{};
    int GetViewNumber() const { return viewNumber; }
    void GetViewRect(BSIRect* out) const { *out = rect; }
    bool IsCameraOn() const { return (info.geometry.flags[0] & kMsViewCameraOn) != 0; }
    ViewInfo* GetViewInfoP() { return &info; }
    const ViewInfo& GetViewInfo() const { return info; }
    RgbColorDef GetBackgroundColor() const { return background; }
    // The eight corners of the view box in world coordinates (host units): index
    // bit 0 x end, bit 1 y end, bit 2 front. Coordinate system 4 is the world's.
    MSHOST_API void GetViewBox(DPoint3d corners[8], int coordinateSystem, bool adjusted) const;
};

// The drawing of one view update.
class IViewOutput {
public:
    MSHOST_API void EnableZTesting(bool on);
    MSHOST_API void EnableZWriting(bool on);
    // points: world corners of the first texel row's start, its end, the last
    // row's start and its end; texels are 32-bit words (format 1: blue in the
    // low byte, alpha in the high byte), pitch bytes apart.
    MSHOST_API void DrawRaster(const DPoint3d points[4], int pitch, int texelsX, int texelsY, int enableAlpha,
                               int format, const uint8_t* texels, const DPoint3d* range);
    MSHOST_API void DrawLineString3d(int count, const DPoint3d* points, uint32_t colour, int weight);
    int viewIndex = 0;
    bool zTesting = true;
    bool zWriting = true;
};

class ViewContext {
public:
    Viewport* viewport = nullptr;
    int drawPurpose = 1;
    IViewOutput* output = nullptr;
    Viewport* GetViewport() { return viewport; }
    int GetDrawPurpose() const { return drawPurpose; }
    IViewOutput* GetIViewDraw() { return output; }
};

// A handler the host calls before (pre-update) and after each view update.
class IViewTransients {
public:
    virtual ~IViewTransients() = default;
    virtual void DrawViewTransients(ViewContext& context, bool isPreUpdate) = 0;
};

class IViewManager {
public:
    MSHOST_API static IViewManager& GetManager();
    MSHOST_API void AddViewTransientHandler(IViewTransients* handler);
    MSHOST_API void DropViewTransientHandler(IViewTransients* handler);
};

extern "C" {
typedef void (*MsTimerFunction)(void* argument, int timerId);
typedef int (*MsUnloadFunction)(int reason);
typedef void (*MsCommandFunction)(const wchar_t* argument);
typedef void (*MsDataPointFunction)(const DPoint3d* point, int viewIndex);
typedef void (*MsResetFunction)();
typedef void (*MsDynamicsFunction)(const DPoint3d* point, int viewIndex, int drawMode);
typedef void (*MsMotionFunction)(int x, int y, int viewIndex);
typedef int (*MsDialogHookFunction)(int message, int dialogId);

struct MsCommandNumber {
    MsCommandFunction function;
    uint64_t number;
};
// A message to a dialog item's hook: the host marks nothing itself; the hook sets
// msgUnderstood for the messages it handles.
struct MsDialogItemMessage {
    int messageType;  // 50 create, 51 destroy, others
    bool msgUnderstood;
    int hookId;
    void* comboBox;   // the item's combo box
};
typedef void (*MsItemHookFunction)(MsDialogItemMessage* message);
// A published hook: a dialog hook or a dialog item hook.
struct MsDialogHook {
    int id;
    MsDialogHookFunction dialogHook;
    MsItemHookFunction itemHook;
};
struct MsListModel;

// Resources, symbols, dialogs.
MSHOST_API int mdlResource_openFile(void** handle, const wchar_t* name, int readWrite);
MSHOST_API void mdlResource_closeFile(void* handle);
MSHOST_API void* mdlCExpression_initializeSet(int visibility, int a, int b);
MSHOST_API void mdlCExpression_freeSet(void* set);
MSHOST_API int mdlDialog_hookPublish(int count, const MsDialogHook* hooks);
// A primitive C type of the set by its code, and the pointer type to a type.
MSHOST_API void* mdlCExpression_typePrimitive(void* set, int typeCode);
MSHOST_API void* mdlCExpression_typePointer(void* set, void* type);
MSHOST_API int mdlDialog_publishBasicVariable(void* set, void* type, const char* name, void* address);
// List models of combo boxes: rows of a text, a value and an icon (or null).
MSHOST_API MsListModel* mdlListModel_create(int columns);
MSHOST_API void mdlListModel_destroy(MsListModel* model);
MSHOST_API int mdlListModel_addRow(MsListModel* model, const wchar_t* text, int64_t value, const void* icon);
MSHOST_API void mdlDialog_comboBoxSetListModel(void* comboBox, MsListModel* model);
MSHOST_API MsListModel* mdlDialog_comboBoxGetListModel(void* comboBox);
// An icon of the resource file tinted with two colours (0xRRGGBB); null when missing.
MSHOST_API const void* mdlIcon_createTinted(void* resourceFile, int iconId, uint32_t iconType, uint32_t tint,
                                           uint32_t secondTint);
// The active model's 256 colours (0xRRGGBB): 0, or -1 without a model.
MSHOST_API int mdlColor_getColorTable(void* model, uint32_t colours[256]);
// The levels of a model, one by one: 1 and the level's code and name (at most
// nameChars - 1 characters), 0 at the end.
MSHOST_API void* mdlLevelIterator_create(void* model, int iterateType);
MSHOST_API int mdlLevelIterator_next(void* iterator, int64_t* code, wchar_t* name, int nameChars);
MSHOST_API void mdlLevelIterator_free(void* iterator);
MSHOST_API void* mdlSystem_getCurrMdlDesc();
MSHOST_API int mdlParse_loadCommandTable(void* resourceHandle);
MSHOST_API int mdlSystem_registerCommandNumbers(const MsCommandNumber* table);
MSHOST_API void* mdlDialog_openWithMD(int* result, int resourceId, void* resourceHandle, void* mdlDescriptor);
MSHOST_API void* mdlNativeWindow_getMainHandle(int index);
MSHOST_API int mdlNativeWindow_initialize(const char* applicationName);

// System: configuration, version, timers, unload.
// 0 and a copy of the value (free with mdlSystem_freeString) when defined.
MSHOST_API int mdlSystem_getCfgVar(wchar_t** value, const wchar_t* name);
MSHOST_API void mdlSystem_freeString(wchar_t* text);
MSHOST_API void mdlVersion_getVersionNumbers(uint16_t numbers[4]);
MSHOST_API int mdlSystem_setTimerFunction(int* timerId, double ticks, MsTimerFunction function, void* argument,
                                          int repeat);
MSHOST_API void mdlSystem_cancelTimer(int timerId);
MSHOST_API void SystemCallback_SetUnloadProgramFunction(MsUnloadFunction function);
MSHOST_API void SystemCallback_SetViewMotionFunction(MsMotionFunction function);
MSHOST_API void mdlSystem_scheduleUnload(int a, int b, int c);
MSHOST_API void mdlSystem_pumpMessages();
MSHOST_API void mdlWindow_windowEventsProcessAll();

// Messages and progress.
MSHOST_API int NotificationManager_OpenMessageBox(int type, const wchar_t* text, int icon);
MSHOST_API void mdlOutput_printf(int messageType, const wchar_t* format, ...);
MSHOST_API void* mdlDialog_completionBarOpen(const wchar_t* text);
MSHOST_API void mdlDialog_show(void* dialog);
MSHOST_API void mdlDialog_completionBarUpdate(void* bar, const wchar_t* text, int percent);
MSHOST_API void mdlDialog_completionBarClose(void* bar);

// Units and the current transform.
MSHOST_API void* mdlModelRef_getActive();
MSHOST_API void mdlModelRef_getGlobalOrigin(void* model, DPoint3d* origin);
MSHOST_API double mdlModelRef_getUorPerMaster(void* model);
MSHOST_API void mdlCnv_masterToUOR(double* uor, double master, void* model);
MSHOST_API void mdlCurrTrans_clear();
MSHOST_API void mdlCurrTrans_begin();
MSHOST_API void mdlCurrTrans_masterUnitsIdentity(int on);

// Views.
MSHOST_API int mdlView_isValidIndex(int index);
MSHOST_API int mdlView_isVisible(int index);
MSHOST_API Viewport* mdlView_getViewport(int index);
MSHOST_API void mdlView_updateSingle(int index);
MSHOST_API void mdlView_updateMulti(const bool views[8], bool incremental, int drawMode);

// Primitive commands.
MSHOST_API void mdlState_startPrimitive(MsDataPointFunction dataPoint, MsResetFunction reset, int a, int b);
MSHOST_API void mdlState_setCurrentCommandName(const wchar_t* name);
MSHOST_API void mdlState_startDefaultCommand();
MSHOST_API void StateCallback_SetComplexDynamicsFunction(MsDynamicsFunction function);

// Operating-system calls of the host process.
MSHOST_API const char* GetCommandLineA();
MSHOST_API int GetPhysicallyInstalledSystemMemory(uint64_t* kilobytes);
MSHOST_API void* GetModuleHandleA(const char* name);
MSHOST_API void* GetProcAddress(void* module, const char* name);
MSHOST_API int GetModuleFileNameW(void* module, wchar_t* out, int chars);
MSHOST_API int GetCursorPos(int* x, int* y);
MSHOST_API int SetCursorPos(int x, int y);
MSHOST_API void* ShellExecuteW(void* window, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                               const wchar_t* folder, int show);
}

// Host side.
namespace mshost {

// A raster as the application drew it.
struct RasterCall {
    int viewIndex;
    DPoint3d points[4];
    int pitch, texelsX, texelsY, enableAlpha, format;
};

struct CompletionBarEvent {
    std::wstring text;
    int percent;  // -1 open, -2 close
};

// Loads a shared library as a module of the host process under a Windows module
// name ("pelva.dll"); null when it cannot, with the loader's reason in `reason`
// (logged when that is null).
MSHOST_API void* loadModule(const char* moduleName, const std::string& path, std::string* reason = nullptr);
MSHOST_API void unloadModules();
MSHOST_API void setCfgVar(const std::wstring& name, const std::wstring& value);
MSHOST_API void setCommandLine(const std::string& text);
MSHOST_API void setInstalledMemoryKb(uint64_t kilobytes);  // 0: the call fails
MSHOST_API void setActiveModel(bool present, DPoint3d globalOrigin, double uorPerMaster);
// Opens a view with its geometry and pixel rectangle; its picture is cleared to
// the background colour (0xRRGGBB).
MSHOST_API void openView(int index, const ViewGeomInfo& geometry, int widthPixels, int heightPixels,
                         uint32_t background = 0x202020);
MSHOST_API void closeView(int index);
MSHOST_API const std::vector<uint32_t>& viewPicture(int index);  // top row first, 0xRRGGBB
// Whether a raster reached the view's picture since it was opened.
MSHOST_API bool viewDrawn(int index);
// Redraws the views whose update is pending (all open views when `all`): the
// transient handlers before and after each update; with renderAllFirst every
// view's pre-update pass runs before the first view's update.
MSHOST_API void updateViews(bool all = false, bool renderAllFirst = false);
// Advances the host clock by ticks, firing due timers.
MSHOST_API void advanceTicks(int ticks);
MSHOST_API bool runCommand(uint64_t number, const wchar_t* argument);
MSHOST_API void dataPoint(int viewIndex, int x, int y);
MSHOST_API void resetPrimitive();
MSHOST_API void moveMouse(int viewIndex, int x, int y);
MSHOST_API int callUnload();
MSHOST_API bool unloadScheduled();
MSHOST_API int openedDialog();
MSHOST_API int callDialogHook(int id, int message);
// Sends an item message to the item hook of that id: whether it was understood
// (false without such a hook).
MSHOST_API bool sendItemMessage(int id, int messageType, void* comboBox);
// The rows of a combo box's list model (empty without one).
struct ListRow {
    std::wstring text;
    int64_t value;
    uint32_t tint, secondTint;  // of the row's icon; 0 without one
    bool hasIcon;
};
MSHOST_API std::vector<ListRow> comboBoxRows(void* comboBox);
MSHOST_API int liveListModels();
// The published variables (name and whether the type was the set's type 3).
MSHOST_API std::vector<std::string> publishedVariables(int typeCode);
MSHOST_API void setLevels(const std::vector<std::pair<int64_t, std::wstring>>& levels);
MSHOST_API void setColourTable(const uint32_t colours[256]);
MSHOST_API const std::vector<std::wstring>& messages();  // message boxes and dialog messages
MSHOST_API void recordMessage(const std::wstring& text);
// The lines meant for the user (messages, output lines, the completion bar as it
// moves) go to `sink` instead of the log (null: the log).
MSHOST_API void setUserLines(void (*sink)(const std::string& line));
MSHOST_API const std::vector<std::pair<int, std::wstring>>& outputs();  // mdlOutput_printf
MSHOST_API const std::vector<RasterCall>& rasterCalls();
MSHOST_API const std::vector<CompletionBarEvent>& completionBar();
MSHOST_API const std::vector<std::wstring>& shellOpened();
MSHOST_API std::wstring currentCommandName();
MSHOST_API bool dynamicsInstalled();
MSHOST_API int cursorX();
MSHOST_API int pendingRedraws();  // bit per view index
// Forgets everything: views, timers, handlers, records (modules stay loaded).
MSHOST_API void reset();

}  // namespace mshost
