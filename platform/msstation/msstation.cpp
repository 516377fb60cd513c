/*
 * Plays the host for a plug-in inside one process. The plug-in calls the global functions, which
 * store its handlers, timers, commands and hooks in one shared HostState and record what it
 * outputs. The mshost functions set up that state, call the stored functions back and let a caller
 * inspect the results. A picture takes the path updateViews, transient handler, DrawRaster,
 * composite, and ends in the view's own pixel array. Nothing here takes a lock, so the calls must
 * not overlap between threads.
 */
#include "platform/msstation/msstation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// One view slot; a default-made one is closed. The picture holds width * height words 0xRRGGBB,
// top row first.
struct HostView {
    bool open = false;
    Viewport viewport;
    int width = 0, height = 0;
    uint32_t background = 0;
    std::vector<uint32_t> picture;
    bool drawn = false;
};

struct Timer {
    int id;
    // An absolute value of HostState::tick, not a remaining time.
    int64_t due;
    int interval;
    MsTimerFunction function;
    void* argument;
    bool repeat;
};

struct TintedIcon {
    int id;
    uint32_t tint, secondTint;
};

// A library loaded by loadModule. The name is what GetModuleHandleA looks up, and the handle comes
// from the dynamic loader.
struct Module {
    std::string name;  // Windows name, as given
    std::string path;
    void* handle;
};

// The machine's memory, as the host reports it to applications.
uint64_t installedMemoryKb() {
    // sysconf gives -1 for a value it does not know, which ends as 0 here. 4194304 pages of 4096
    // bytes give 16777216 KB; the product is taken in 64 bits.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 1024 : 0;
}

// Everything the host remembers between calls, except the loaded modules. The initial values are
// those of a fresh host, which mshost::reset restores.
struct HostState {
    std::map<std::wstring, std::wstring> cfgVars;
    std::string commandLine = "MicroStation.exe";
    uint64_t memoryKb = installedMemoryKb();
    bool modelPresent = true;
    DPoint3d globalOrigin{0, 0, 0};
    double uorPerMaster = 1.0;
    HostView views[8];
    // One bit for each view: views 0 and 3 waiting give 1 + 8 = 9.
    int pendingRedraws = 0;
    // Not owned: a handler must be dropped before it is destroyed.
    std::vector<IViewTransients*> handlers;
    std::vector<Timer> timers;
    int nextTimerId = 1;
    int64_t tick = 0;
    std::vector<MsCommandNumber> commands;
    std::vector<MsDialogHook> hooks;
    MsUnloadFunction unload = nullptr;
    MsMotionFunction motion = nullptr;
    bool unloadScheduled = false;
    int openedDialog = 0;
    MsDataPointFunction dataPoint = nullptr;
    MsResetFunction reset = nullptr;
    MsDynamicsFunction dynamics = nullptr;
    std::wstring commandName;
    std::vector<std::wstring> messages;
    std::vector<std::pair<int, std::wstring>> outputs;
    std::vector<mshost::RasterCall> rasters;
    // Steps in call order; percent -1 marks the opening and -2 the closing.
    std::vector<mshost::CompletionBarEvent> bar;
    std::vector<std::wstring> shellOpened;
    int cursorX = 0, cursorY = 0;
    bool currTransMaster = false;
    int resourceFile = 0;
    int symbolSet = 0;
    int primitiveTypes[17] = {};  // handles of the primitive C types by code
    std::vector<std::pair<std::string, int>> variables;  // name, type code (0: other)
    // Refers to the models without owning them; mdlListModel_destroy is what frees one.
    std::map<void*, MsListModel*> comboModels;
    int liveModels = 0;
    std::vector<std::unique_ptr<TintedIcon>> icons;
    std::vector<std::pair<int64_t, std::wstring>> levels = {{1, L"Default"}, {2, L"Points"}};
    // Used once coloursSet is true; until then mdlColor_getColorTable answers with a grey ramp.
    uint32_t colours[256] = {};
    bool coloursSet = false;
};

// Made on first use and never deleted, so it can also be reached from static constructors and
// destructors, whatever their order.
HostState& host() {
    static HostState* state = new HostState;
    return *state;
}

// Kept apart from HostState so that mshost::reset does not lose the handles unloadModules has to
// close.
std::vector<Module>& modules() {
    static std::vector<Module>* list = new std::vector<Module>;
    return *list;
}

bool sameNameNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    // std::tolower is undefined for negative values, which a plain char above 127 may be, hence
    // the casts.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

DPoint3d add(const DPoint3d& a, const DPoint3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
DPoint3d sub(const DPoint3d& a, const DPoint3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// World to view axes: M * v.
DPoint3d toView(const RotMatrix& m, const DPoint3d& v) {
    const double in[3] = {v.x, v.y, v.z};
    double out[3];
    // The matrix rows are the view's axes in world coordinates, so each result is the vector's
    // component along one axis.
    for (int r = 0; r < 3; ++r) out[r] = m.form3d[r][0] * in[0] + m.form3d[r][1] * in[1] + m.form3d[r][2] * in[2];
    return {out[0], out[1], out[2]};
}
// View axes to world: M^T * v.
DPoint3d toWorld(const RotMatrix& m, const DPoint3d& v) {
    const double in[3] = {v.x, v.y, v.z};
    double out[3];
    // Reads the matrix by columns. The transpose undoes toView only while the matrix is a pure
    // rotation.
    for (int c = 0; c < 3; ++c) out[c] = m.form3d[0][c] * in[0] + m.form3d[1][c] * in[1] + m.form3d[2][c] * in[2];
    return {out[0], out[1], out[2]};
}

// The pixel position (x from the left, y from the top, continuous) of a world point.
bool pixelOf(const HostView& view, const DPoint3d& world, double& x, double& y) {
    const ViewGeomInfo& g = view.viewport.info.geometry;
    const double w = view.width, h = view.height;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(g.delta.x > 0) || !(g.delta.y > 0)) return false;
    if (g.flags[0] & kMsViewCameraOn) {
        const DPoint3d v = toView(g.rotation, sub(world, g.camera));
        // The camera looks along the negative z axis of the view, so depths in front of it are
        // negated z values.
        const double targetDepth = -toView(g.rotation, sub(g.target, g.camera)).z;
        const double depth = -v.z;
        // A point level with the eye or behind it has no position on the screen.
        if (!(depth > 0) || !(targetDepth > 0)) return false;
        // Scales the point onto the target plane, where delta is measured. A point twice as deep
        // as the target gets 0.5: with v.x = 20, delta.x = 100 and a width of 200, x is (10 / 100
        // + 0.5) * 200 = 120.
        const double s = targetDepth / depth;
        x = (v.x * s / g.delta.x + 0.5) * w;
        y = h - (v.y * s / g.delta.y + 0.5) * h;
        return true;
    }
    // Without a camera the origin is the lower left corner. A quarter of the way up a view 100
    // pixels high is y = 100 - 25 = 75, since pixel rows count downwards.
    const DPoint3d q = toView(g.rotation, sub(world, g.origin));
    x = q.x / g.delta.x * w;
    y = h - q.y / g.delta.y * h;
    return true;
}

// Paints a raster by picking the nearest texel for each pixel. Corner 0 is the start of the
// texels, corner 1 the end of a row and corner 2 the end of the columns. The area is taken as
// upright on the screen, so points[3] and any slant are ignored.
void composite(HostView& view, const DPoint3d points[4], int pitch, int texelsX, int texelsY, bool alpha,
               const uint8_t* texels) {
    double x0, y0, x1, y1, x2, y2;
    if (!pixelOf(view, points[0], x0, y0) || !pixelOf(view, points[1], x1, y1) || !pixelOf(view, points[2], x2, y2))
        return;
    const double spanX = x1 - x0, spanY = y2 - y0;
    // The spans are divisors below; a raster seen edge on is left out.
    if (std::fabs(spanX) < 1e-9 || std::fabs(spanY) < 1e-9) return;
    // A pixel belongs to the raster when its centre lies inside. Edges at 2.3 and 5.6 give left 2
    // and right 6, so pixels 2 to 5 are painted; the max and min clip to the view.
    const int left = std::max(0, int(std::floor(std::min(x0, x1) + 0.5)));
    const int right = std::min(view.width, int(std::floor(std::max(x0, x1) + 0.5)));
    const int top = std::max(0, int(std::floor(std::min(y0, y2) + 0.5)));
    const int bottom = std::min(view.height, int(std::floor(std::max(y0, y2) + 0.5)));
    for (int py = top; py < bottom; ++py) {
        // Samples at the pixel's centre: with y0 = 10, a span of 4 and 2 rows, py = 12 gives 2.5 /
        // 4 * 2 = 1.25, so row 1. A negative span mirrors the picture, and the clamp catches
        // rounding at the edges.
        const int row = std::clamp(int((py + 0.5 - y0) / spanY * texelsY), 0, texelsY - 1);
        const uint8_t* line = texels + size_t(row) * size_t(pitch);
        for (int px = left; px < right; ++px) {
            const int column = std::clamp(int((px + 0.5 - x0) / spanX * texelsX), 0, texelsX - 1);
            uint32_t word;
            // The pitch is in bytes and need not keep rows aligned for 32-bit reads, so the texel
            // is copied out.
            std::memcpy(&word, line + size_t(column) * 4, 4);
            uint32_t& out = view.picture[size_t(py) * size_t(view.width) + size_t(px)];
            if (!alpha) {
                out = word & 0xFFFFFF;
                continue;
            }
            const uint32_t a = word >> 24;
            uint32_t mixed = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t s = (word >> shift) & 0xFF, d = (out >> shift) & 0xFF;
                // Blends with an alpha that is not multiplied in beforehand: source 200, alpha 128
                // over 100 gives (25600 + 12700) / 255 = 150.
                mixed |= ((s * a + d * (255 - a)) / 255) << shift;
            }
            out = mixed;
        }
    }
    // Set even when clipping left no pixel to paint, but not after the early returns above.
    view.drawn = true;
}

// Where the lines meant for the user go: the program's sink, else the log.
void (*userLines)(const std::string& line) = nullptr;

void userLine(const std::string& line) {
    if (userLines)
        userLines(line);
    else
        plat::logWrite(line);
}

// One line of the host's own for a text of the plug-in's (its last line break is
// the line's end, not an empty line after it).
void logText(const char* what, const std::wstring& text) {
    std::string line = plat::utf8FromWide(text.c_str());
    while (!line.empty() && line.back() == '\n') line.pop_back();
    userLine(std::string("msstation: ") + what + ": " + line + "\n");
}

}  // namespace

struct MsListModel {
    int columns;
    std::vector<mshost::ListRow> rows;
};

namespace {

// Holds an index rather than a pointer into the list, so it stays usable when setLevels replaces
// the levels.
struct LevelIterator {
    size_t next = 0;
};

}  // namespace

// Viewport and drawing.

void Viewport::GetViewBox(DPoint3d corners[8], int, bool) const {
    // Bits 0, 1 and 2 of a corner's number choose the far end in x, y and z, so corner 5 is far in
    // x and z. With the camera on, the box becomes a frustum that has its nominal size at the
    // target's depth.
    const ViewGeomInfo& g = info.geometry;
    const bool camera = (g.flags[0] & kMsViewCameraOn) != 0;
    const double eyeDepth = toView(g.rotation, sub(g.camera, g.origin)).z;
    const double targetDepth = eyeDepth - toView(g.rotation, sub(g.target, g.origin)).z;
    for (int i = 0; i < 8; ++i) {
        const double a = (i & 1) ? g.delta.x : 0, b = (i & 2) ? g.delta.y : 0, c = (i & 4) ? g.delta.z : 0;
        double s = 1;
        // With the eye at 100 and the target at 50 above the origin, targetDepth is 50: the plane
        // c = 0 is scaled by 2 and the plane c = 75 by 0.5.
        if (camera && targetDepth > 0) s = (eyeDepth - c) / targetDepth;
        // Scales about the middle of the view: a width of 10 with s = 2 runs from -5 to 15.
        const DPoint3d local{g.delta.x / 2 + (a - g.delta.x / 2) * s, g.delta.y / 2 + (b - g.delta.y / 2) * s, c};
        corners[i] = add(g.origin, toWorld(g.rotation, local));
    }
}

void IViewOutput::EnableZTesting(bool on) { zTesting = on; }
void IViewOutput::EnableZWriting(bool on) { zWriting = on; }

void IViewOutput::DrawRaster(const DPoint3d points[4], int pitch, int texelsX, int texelsY, int enableAlpha,
                             int format, const uint8_t* texels, const DPoint3d*) {
    HostState& s = host();
    mshost::RasterCall call{viewIndex, {points[0], points[1], points[2], points[3]}, pitch, texelsX, texelsY,
                            enableAlpha, format};
    // Recorded before the checks, so calls that paint nothing show up in rasterCalls too.
    s.rasters.push_back(call);
    // Format 1 is the only one composite is given; it reads four bytes per texel.
    if (viewIndex < 0 || viewIndex > 7 || !texels || texelsX <= 0 || texelsY <= 0 || format != 1) return;
    HostView& view = s.views[viewIndex];
    if (view.open) composite(view, points, pitch, texelsX, texelsY, enableAlpha != 0, texels);
}

// Lines are neither painted nor recorded.
void IViewOutput::DrawLineString3d(int, const DPoint3d*, uint32_t, int) {}

IViewManager& IViewManager::GetManager() {
    static IViewManager manager;
    return manager;
}

void IViewManager::AddViewTransientHandler(IViewTransients* handler) { host().handlers.push_back(handler); }

// Removes each entry of this handler, as one added twice is also called twice.
void IViewManager::DropViewTransientHandler(IViewTransients* handler) {
    auto& list = host().handlers;
    list.erase(std::remove(list.begin(), list.end(), handler), list.end());
}

extern "C" {

int mdlResource_openFile(void** handle, const wchar_t*, int) {
    *handle = &host().resourceFile;
    return 0;
}
void mdlResource_closeFile(void*) {}
// Handles such as this are just addresses inside the host: callers test them for null or hand them
// back.
void* mdlCExpression_initializeSet(int, int, int) { return &host().symbolSet; }
void mdlCExpression_freeSet(void*) {}
int mdlDialog_hookPublish(int count, const MsDialogHook* hooks) {
    for (int i = 0; i < count; ++i) host().hooks.push_back(hooks[i]);
    return 0;
}
void* mdlCExpression_typePrimitive(void* set, int typeCode) {
    if (!set || typeCode < 1 || typeCode > 16) return nullptr;
    // The element's address identifies the type; its content is not used.
    // mdlDialog_publishBasicVariable finds the code again by comparing addresses.
    return &host().primitiveTypes[typeCode];
}
void* mdlCExpression_typePointer(void* set, void* type) {
    // One handle serves all pointer types. It lies outside primitiveTypes, so such variables are
    // recorded with code 0.
    static int pointerType;
    return set && type ? &pointerType : nullptr;
}
int mdlDialog_publishBasicVariable(void* set, void* type, const char* name, void* address) {
    HostState& s = host();
    if (!set || !type || !name || !address) return -1;
    int code = 0;
    for (int c = 1; c <= 16; ++c)
        if (type == &s.primitiveTypes[c]) code = c;
    s.variables.emplace_back(name, code);
    return 0;
}
MsListModel* mdlListModel_create(int columns) {
    // Counts up here and down in mdlListModel_destroy, so liveListModels shows models that were
    // not destroyed.
    ++host().liveModels;
    return new MsListModel{columns, {}};
}
void mdlListModel_destroy(MsListModel* model) {
    if (!model) return;
    --host().liveModels;
    delete model;
}
int mdlListModel_addRow(MsListModel* model, const wchar_t* text, int64_t value, const void* icon) {
    if (!model) return -1;
    const auto* tinted = static_cast<const TintedIcon*>(icon);
    // The tints are copied into the row, which therefore does not depend on the icon later.
    model->rows.push_back({text ? text : L"", value, tinted ? tinted->tint : 0, tinted ? tinted->secondTint : 0,
                           tinted != nullptr});
    return 0;
}
void mdlDialog_comboBoxSetListModel(void* comboBox, MsListModel* model) { host().comboModels[comboBox] = model; }
MsListModel* mdlDialog_comboBoxGetListModel(void* comboBox) {
    const auto found = host().comboModels.find(comboBox);
    return found == host().comboModels.end() ? nullptr : found->second;
}
const void* mdlIcon_createTinted(void* resourceFile, int iconId, uint32_t, uint32_t tint, uint32_t secondTint) {
    if (!resourceFile) return nullptr;
    // The host owns the icon. Each is allocated separately, so the returned pointer survives
    // growth of the list and ends with mshost::reset.
    host().icons.push_back(std::make_unique<TintedIcon>(TintedIcon{iconId, tint, secondTint}));
    return host().icons.back().get();
}
int mdlColor_getColorTable(void* model, uint32_t colours[256]) {
    if (!model) return -1;
    HostState& s = host();
    // The default ramp repeats the index in the three channels: entry 128 is 0x808080.
    for (int i = 0; i < 256; ++i) colours[i] = s.coloursSet ? s.colours[i] : uint32_t(i * 0x010101);
    return 0;
}
void* mdlLevelIterator_create(void* model, int) { return model ? new LevelIterator : nullptr; }
int mdlLevelIterator_next(void* iterator, int64_t* code, wchar_t* name, int nameChars) {
    auto* it = static_cast<LevelIterator*>(iterator);
    const auto& levels = host().levels;
    // Zero tells the caller that the levels are used up, and leaves code and name untouched.
    if (!it || it->next >= levels.size()) return 0;
    const auto& level = levels[it->next++];
    *code = level.first;
    if (nameChars > 0) {
        // Cuts the name to leave room for the terminator: "Default" with nameChars 4 becomes
        // "Def".
        const size_t n = std::min(level.second.size(), size_t(nameChars - 1));
        std::wmemcpy(name, level.second.c_str(), n);
        name[n] = 0;
    }
    return 1;
}
void mdlLevelIterator_free(void* iterator) { delete static_cast<LevelIterator*>(iterator); }
void* mdlSystem_getCurrMdlDesc() {
    static int descriptor;
    return &descriptor;
}
int mdlParse_loadCommandTable(void*) { return 0; }
int mdlSystem_registerCommandNumbers(const MsCommandNumber* table) {
    // The table ends at the first entry without a function; a null table adds nothing.
    for (; table && table->function; ++table) host().commands.push_back(*table);
    return 0;
}
void* mdlDialog_openWithMD(int* result, int resourceId, void*, void*) {
    host().openedDialog = resourceId;
    if (result) *result = 0;
    return &host().openedDialog;
}
void* mdlNativeWindow_getMainHandle(int) { return &host().views[0]; }
int mdlNativeWindow_initialize(const char*) { return 0; }

// On success the caller owns the string and gives it back through mdlSystem_freeString, which
// matches the new[] used here. On failure the value is null and the result -1.
int mdlSystem_getCfgVar(wchar_t** value, const wchar_t* name) {
    *value = nullptr;
    if (!name) return -1;
    const auto found = host().cfgVars.find(name);
    if (found == host().cfgVars.end()) return -1;
    *value = new wchar_t[found->second.size() + 1];
    std::wmemcpy(*value, found->second.c_str(), found->second.size() + 1);
    return 0;
}
void mdlSystem_freeString(wchar_t* text) { delete[] text; }
void mdlVersion_getVersionNumbers(uint16_t numbers[4]) {
    const uint16_t version[4] = {10, 17, 2, 61};
    std::memcpy(numbers, version, sizeof version);
}
int mdlSystem_setTimerFunction(int* timerId, double ticks, MsTimerFunction function, void* argument, int repeat) {
    HostState& s = host();
    // Fractions are cut off and at least one tick is kept: 2.9 becomes 2 and 0.5 becomes 1. A
    // timer set inside a callback thus cannot fire in the same tick.
    const int interval = std::max(1, int(ticks));
    const Timer t{s.nextTimerId++, s.tick + interval, interval, function, argument, repeat != 0};
    s.timers.push_back(t);
    if (timerId) *timerId = t.id;
    return 0;
}
void mdlSystem_cancelTimer(int timerId) {
    auto& timers = host().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == timerId; }),
                 timers.end());
}
void SystemCallback_SetUnloadProgramFunction(MsUnloadFunction function) { host().unload = function; }
void SystemCallback_SetViewMotionFunction(MsMotionFunction function) { host().motion = function; }
// Only notes the request; the unload function runs when callUnload is called.
void mdlSystem_scheduleUnload(int, int, int) { host().unloadScheduled = true; }
void mdlSystem_pumpMessages() {}
void mdlWindow_windowEventsProcessAll() {}

// Records the text and answers 1 at once, without waiting for anyone.
int NotificationManager_OpenMessageBox(int, const wchar_t* text, int) {
    mshost::recordMessage(text ? text : L"");
    return 1;
}
void mdlOutput_printf(int messageType, const wchar_t* format, ...) {
    wchar_t text[2048] = L"";
    va_list args;
    va_start(args, format);
    // Unlike vsnprintf, vswprintf reports text that does not fit as a negative result, not as the
    // needed length; the end of the buffer is then closed so that it can be read as a string.
    if (std::vswprintf(text, std::size(text), format, args) < 0) text[std::size(text) - 1] = 0;
    va_end(args);
    host().outputs.emplace_back(messageType, text);
    logText("output", text);
}
void* mdlDialog_completionBarOpen(const wchar_t* text) {
    host().bar.push_back({text ? text : L"", -1});
    return &host().bar;
}
void mdlDialog_show(void*) {}
void mdlDialog_completionBarUpdate(void*, const wchar_t* text, int percent) {
    // The user sees the bar when its text changes or it moves on by a tenth; the
    // log gets every step.
    static std::wstring shownText;
    // Low enough that the first update is shown whatever its percentage.
    static int shownPercent = -100;
    const std::wstring now = text ? text : L"";
    host().bar.push_back({now, percent});
    char line[64];
    std::snprintf(line, sizeof line, "msstation: %3d%% ", percent);
    const std::string whole = line + plat::utf8FromWide(now.c_str()) + "\n";
    // After 20 was shown with the same text, 25 goes to the log alone and 30 is shown. A step
    // backwards, or reaching 100, is shown at once.
    if (now != shownText || percent >= shownPercent + 10 || percent < shownPercent || (percent == 100 && shownPercent != 100)) {
        shownText = now;
        shownPercent = percent;
        userLine(whole);
    } else {
        plat::logWrite(whole);
    }
}
void mdlDialog_completionBarClose(void*) { host().bar.push_back({L"", -2}); }

// The address serves as the model's handle; the functions that take a model here test it only for
// null.
void* mdlModelRef_getActive() { return host().modelPresent ? &host().globalOrigin : nullptr; }
void mdlModelRef_getGlobalOrigin(void* model, DPoint3d* origin) {
    if (model && origin) *origin = host().globalOrigin;
}
double mdlModelRef_getUorPerMaster(void* model) { return model ? host().uorPerMaster : 0.0; }
void mdlCnv_masterToUOR(double* uor, double master, void* model) {
    // With 1000 units per master unit, 2.5 becomes 2500; without a model the value passes
    // unchanged.
    if (uor) *uor = master * (model ? host().uorPerMaster : 1.0);
}
void mdlCurrTrans_clear() { host().currTransMaster = false; }
void mdlCurrTrans_begin() {}
void mdlCurrTrans_masterUnitsIdentity(int on) { host().currTransMaster = on != 0; }

int mdlView_isValidIndex(int index) { return index >= 0 && index < 8; }
int mdlView_isVisible(int index) { return mdlView_isValidIndex(index) && host().views[index].open; }
Viewport* mdlView_getViewport(int index) {
    // Null for a closed view as well as for a bad index. The pointer leads into the host's slot,
    // so closing the view resets what it shows.
    return mdlView_isVisible(index) ? &host().views[index].viewport : nullptr;
}
void mdlView_updateSingle(int index) {
    // Nothing is drawn yet: the bit waits for updateViews.
    if (mdlView_isVisible(index)) host().pendingRedraws |= 1 << index;
}
void mdlView_updateMulti(const bool views[8], bool, int) {
    for (int i = 0; i < 8; ++i)
        if (views[i]) mdlView_updateSingle(i);
}

void mdlState_startPrimitive(MsDataPointFunction dataPoint, MsResetFunction reset, int, int) {
    HostState& s = host();
    s.dataPoint = dataPoint;
    s.reset = reset;
    // A new primitive starts without dynamics, so StateCallback_SetComplexDynamicsFunction has to
    // be called after this, not before.
    s.dynamics = nullptr;
}
void mdlState_setCurrentCommandName(const wchar_t* name) { host().commandName = name ? name : L""; }
void mdlState_startDefaultCommand() {
    HostState& s = host();
    s.dataPoint = nullptr;
    s.reset = nullptr;
    s.dynamics = nullptr;
    s.commandName.clear();
}
void StateCallback_SetComplexDynamicsFunction(MsDynamicsFunction function) { host().dynamics = function; }

const char* GetCommandLineA() { return host().commandLine.c_str(); }
int GetPhysicallyInstalledSystemMemory(uint64_t* kilobytes) {
    // An unknown size counts as failure, and the caller's variable keeps its value.
    if (!host().memoryKb) return 0;
    *kilobytes = host().memoryKb;
    return 1;
}
void* GetModuleHandleA(const char* name) {
    if (!name) return nullptr;
    // Searches just the modules that loadModule added, in load order, ignoring case.
    for (const Module& m : modules())
        if (sameNameNoCase(m.name, name)) return m.handle;
    return nullptr;
}
void* GetProcAddress(void* module, const char* name) { return module && name ? dlsym(module, name) : nullptr; }
int GetModuleFileNameW(void* module, wchar_t* out, int chars) {
    if (!out || chars <= 0) return 0;
    for (const Module& m : modules())
        if (m.handle == module) {
            const std::wstring path = plat::widePath(m.path.c_str());
            // The terminator needs a place too: a path of 10 characters takes a buffer of 11. A
            // smaller one gives 0 and is left untouched.
            if (int(path.size()) >= chars) return 0;
            std::wmemcpy(out, path.c_str(), path.size() + 1);
            return int(path.size());
        }
    out[0] = 0;
    return 0;
}
int GetCursorPos(int* x, int* y) {
    *x = host().cursorX;
    *y = host().cursorY;
    return 1;
}
int SetCursorPos(int x, int y) {
    host().cursorX = x;
    host().cursorY = y;
    return 1;
}
void* ShellExecuteW(void*, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t*, int) {
    // Opens nothing: the verb and the file are noted, joined by a space.
    host().shellOpened.push_back(std::wstring(verb ? verb : L"") + L" " + (file ? file : L""));
    return nullptr;
}

}  // extern "C"

namespace mshost {

// Loads a library and lists it under the given name. A caller that passes no reason string gets
// the failure in the log instead.
void* loadModule(const char* moduleName, const std::string& path, std::string* reason) {
    std::string why;
    void* handle = plat::loadLibrary(path, why);
    if (!handle) {
        if (reason) *reason = why;
        else plat::logPrintf("msstation: cannot load %s: %s\n", path.c_str(), why.c_str());
        return nullptr;
    }
    // Added after loading has returned, so code the library runs while it loads cannot find itself
    // through GetModuleHandleA.
    modules().push_back({moduleName, path, handle});
    return handle;
}

void unloadModules() {
    auto& list = modules();
    // Closes in reverse order, because a later library may use symbols of an earlier one.
    for (auto m = list.rbegin(); m != list.rend(); ++m) dlclose(m->handle);
    list.clear();
}

void setCfgVar(const std::wstring& name, const std::wstring& value) { host().cfgVars[name] = value; }
void setCommandLine(const std::string& text) { host().commandLine = text; }
void setInstalledMemoryKb(uint64_t kilobytes) { host().memoryKb = kilobytes; }
void setActiveModel(bool present, DPoint3d globalOrigin, double uorPerMaster) {
    host().modelPresent = present;
    host().globalOrigin = globalOrigin;
    host().uorPerMaster = uorPerMaster;
}

// Opens a view or replaces an open one, with a picture filled with the background; a bad index or
// size changes nothing.
void openView(int index, const ViewGeomInfo& geometry, int widthPixels, int heightPixels, uint32_t background) {
    if (index < 0 || index > 7 || widthPixels <= 0 || heightPixels <= 0) return;
    HostView& v = host().views[index];
    v.open = true;
    v.viewport.viewNumber = index;
    // The rectangle's far corner is inclusive: a width of 640 runs from 0 to 639.
    v.viewport.rect = {{0, 0}, {widthPixels - 1, heightPixels - 1}};
    v.viewport.info.geometry = geometry;
    v.viewport.background = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
    v.width = widthPixels;
    v.height = heightPixels;
    v.background = background;
    v.picture.assign(size_t(widthPixels) * size_t(heightPixels), background);
    v.drawn = false;
}

void closeView(int index) {
    if (index >= 0 && index < 8) host().views[index] = HostView{};
}

// An index out of range is clamped to the nearest view, and a closed view gives an empty picture.
const std::vector<uint32_t>& viewPicture(int index) { return host().views[std::clamp(index, 0, 7)].picture; }
bool viewDrawn(int index) { return index >= 0 && index < 8 && host().views[index].drawn; }

void updateViews(bool all, bool renderAllFirst) {
    HostState& s = host();
    const int which = s.pendingRedraws;
    // Cleared before any handler runs, so a redraw requested during drawing is kept for the next
    // update.
    s.pendingRedraws = 0;
    IViewOutput outputs[8];
    ViewContext contexts[8];
    std::vector<int> chosen;
    for (int i = 0; i < 8; ++i) {
        if (!s.views[i].open || !(all || (which & (1 << i)))) continue;
        outputs[i].viewIndex = i;
        contexts[i].viewport = &s.views[i].viewport;
        contexts[i].drawPurpose = 1;
        // The contexts point into local arrays, so a handler must not keep them beyond the call.
        contexts[i].output = &outputs[i];
        chosen.push_back(i);
    }
    const auto pass = [&](int i, bool preUpdate) {
        // A handler may close views; the pass of a closed view is skipped.
        if (!s.views[i].open) return;
        // A copy, as a handler may add or drop handlers while it draws. One dropped now is still
        // called in this pass, so it has to live until the pass ends.
        const std::vector<IViewTransients*> handlers = s.handlers;
        if (!preUpdate) {
            // The host's own update: the view is cleared to its background.
            HostView& v = s.views[i];
            std::fill(v.picture.begin(), v.picture.end(), v.background);
            v.drawn = false;
        }
        for (IViewTransients* h : handlers) h->DrawViewTransients(contexts[i], preUpdate);
    };
    // For views 0 and 1 this runs pre 0, pre 1, update 0, update 1; the other order is pre 0,
    // update 0, pre 1, update 1.
    if (renderAllFirst) {
        for (int i : chosen) pass(i, true);
        for (int i : chosen) pass(i, false);
        return;
    }
    for (int i : chosen) {
        pass(i, true);
        pass(i, false);
    }
}

void advanceTicks(int ticks) {
    HostState& s = host();
    for (int i = 0; i < ticks; ++i) {
        ++s.tick;
        for (size_t k = 0; k < s.timers.size(); ++k) {
            if (s.timers[k].due > s.tick) continue;
            // Copied because the callback may set or cancel timers and so move the list's
            // elements.
            const Timer t = s.timers[k];
            if (t.repeat) {
                // Set anew before the callback, which can therefore cancel its own timer for good.
                s.timers[k].due = s.tick + t.interval;
            } else {
                s.timers.erase(s.timers.begin() + long(k));
                // Makes the loop visit the element that moved into this place. At k = 0 the
                // unsigned value wraps and the loop's ++k brings it back to 0.
                --k;
            }
            t.function(t.argument, t.id);
        }
    }
}

bool runCommand(uint64_t number, const wchar_t* argument) {
    // The first entry with the number wins, and the loop is left right after the call, so a
    // command may register more commands.
    for (const MsCommandNumber& c : host().commands)
        if (c.number == number) {
            c.function(argument ? argument : L"");
            return true;
        }
    plat::logPrintf("msstation: no command 0x%016llx\n", (unsigned long long)number);
    return false;
}

void dataPoint(int viewIndex, int x, int y) {
    // The cursor arrives first, so the motion and dynamics functions run before the data point
    // does.
    moveMouse(viewIndex, x, y);
    // The point carries the pixel position as it is, with z = 0; it is not turned into world
    // coordinates.
    const DPoint3d point{double(x), double(y), 0};
    if (host().dataPoint) host().dataPoint(&point, viewIndex);
}

void resetPrimitive() {
    if (host().reset) host().reset();
}

void moveMouse(int viewIndex, int x, int y) {
    HostState& s = host();
    s.cursorX = x;
    s.cursorY = y;
    if (s.motion) s.motion(x, y, viewIndex);
    const DPoint3d point{double(x), double(y), 0};
    if (s.dynamics) s.dynamics(&point, viewIndex, 0);
}

int callUnload() {
    MsUnloadFunction f = host().unload;
    // Cleared before the call, so the function runs at most once for each registration; -1 means
    // none was set.
    host().unload = nullptr;
    return f ? f(0) : -1;
}

bool unloadScheduled() { return host().unloadScheduled; }
int openedDialog() { return host().openedDialog; }

int callDialogHook(int id, int message) {
    // Takes the first hook that has both the id and a dialog function; -1 means none.
    for (const MsDialogHook& h : host().hooks)
        if (h.id == id && h.dialogHook) return h.dialogHook(message, id);
    return -1;
}

bool sendItemMessage(int id, int messageType, void* comboBox) {
    for (const MsDialogHook& h : host().hooks)
        if (h.id == id && h.itemHook) {
            // msgUnderstood starts as false, so the result is true only if the hook sets it.
            MsDialogItemMessage message{messageType, false, id, comboBox};
            h.itemHook(&message);
            return message.msgUnderstood;
        }
    return false;
}

std::vector<ListRow> comboBoxRows(void* comboBox) {
    MsListModel* model = mdlDialog_comboBoxGetListModel(comboBox);
    return model ? model->rows : std::vector<ListRow>{};
}

int liveListModels() { return host().liveModels; }

// Code 0 lists the variables whose type is not one of the primitive handles, pointers among them.
std::vector<std::string> publishedVariables(int typeCode) {
    std::vector<std::string> names;
    for (const auto& v : host().variables)
        if (v.second == typeCode) names.push_back(v.first);
    return names;
}

void setLevels(const std::vector<std::pair<int64_t, std::wstring>>& levels) { host().levels = levels; }

void setColourTable(const uint32_t colours[256]) {
    std::memcpy(host().colours, colours, sizeof host().colours);
    host().coloursSet = true;
}

const std::vector<std::wstring>& messages() { return host().messages; }
void setUserLines(void (*sink)(const std::string& line)) { userLines = sink; }

void recordMessage(const std::wstring& text) {
    host().messages.push_back(text);
    logText("message", text);
}
const std::vector<std::pair<int, std::wstring>>& outputs() { return host().outputs; }
const std::vector<RasterCall>& rasterCalls() { return host().rasters; }
const std::vector<CompletionBarEvent>& completionBar() { return host().bar; }
const std::vector<std::wstring>& shellOpened() { return host().shellOpened; }
std::wstring currentCommandName() { return host().commandName; }
bool dynamicsInstalled() { return host().dynamics != nullptr; }
int cursorX() { return host().cursorX; }
int pendingRedraws() { return host().pendingRedraws; }

void reset() {
    HostState& s = host();
    // Assigns in place, so references from host() stay valid, while icon pointers handed out
    // earlier do not. Loaded modules, the user line sink and the last shown progress step are kept
    // elsewhere and survive.
    s = HostState{};
}

}  // namespace mshost
