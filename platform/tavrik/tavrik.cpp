/*
 * Plays the host program for a plug-in inside one process, without a real display, clock or user.
 * The plug-in calls the extern "C" functions, which store its callbacks and record its requests in
 * a single HostState; the tvhost functions are the other side, firing those callbacks and reading
 * the records. The usual order is loadMiniApp, whose entry publishes commands and hooks, then
 * opening views and sending events, then callUnload and unloadModules. Nothing here takes a lock,
 * so both sides belong on one thread.
 */
#include "platform/tavrik/tavrik.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// One view; its address is the handle the plug-in gets. The pictures hold setup.width *
// setup.height pixels, and picture doubles as the left eye's image when drawing in stereo.
struct HostView {
    bool open = false;
    tvhost::ViewSetup setup;
    uint32_t docBlock[kTvDocBlockWordCount] = {};
    uint32_t background = 0;
    std::vector<uint32_t> picture, right;
};

// The due time is a reading of the host's own clockMs, not of the real clock, so timers fire only
// inside advanceMs.
struct Timer {
    uintptr_t id;
    unsigned period;
    int64_t due;
    TvTimerFunction function;
};

struct Module {
    std::string name;  // Windows name, as given
    std::string path;
    void* handle;
    bool owned;  // loaded here, closed by unloadModules
};

// sysconf gives -1 when it cannot tell, which ends here as 0, "not known". The factors are widened
// before multiplying: 2097152 pages of 4096 bytes make 8388608 KB.
uint64_t installedMemoryKb() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 1024 : 0;
}

// The initial values are the host's defaults, which reset brings back. The lists menu and
// menuHandlers share their indexes and must grow together. The command entries are copied but
// still point to the plug-in's own strings, which must outlive them.
struct HostState {
    std::map<std::string, std::string> envVars;
    uint64_t memoryKb = installedMemoryKb();
    int version[2] = {24, 1};
    double worldsPerMainUnit = 1000;
    HostView views[8];
    // One bit per view: requests for views 0 and 3 make 1 | 8 = 9.
    int pending = 0;
    int lastClick = 0;
    int cursorX = 0, cursorY = 0;
    int64_t clockMs = 0;
    std::vector<Timer> timers;
    uint32_t appId = 0;
    std::vector<TvCommandEntry> commandEntries;
    std::vector<tvhost::Command> commands;
    std::vector<tvhost::Keyin> keyins;
    std::string toolbarName;
    std::vector<tvhost::ToolButton> buttons;
    std::vector<tvhost::MenuItem> menu;
    std::vector<TvMenuHandler> menuHandlers;
    int resources = 0;
    std::vector<std::string> calls;
    std::vector<std::wstring> messages;
    std::vector<std::wstring> statusTexts;
    std::vector<tvhost::RasterCall> rasters;
    std::vector<std::wstring> shellOpened;
    TvUnloadFunction unload = nullptr;
    TvActivateFunction activate = nullptr;
    TvViewUpdateFunction viewUpdate = nullptr;
    TvSnapFilter snapFilter = nullptr;
    TvInputListener inputListener = nullptr;
    TvDataPointFunction dataPoint = nullptr;
    TvResetFunction resetFunction = nullptr;
    TvStateFunction dynamics = nullptr;
    std::string commandName;
    int activeDepth = 0;
};

HostState& host() {
    static HostState h;
    return h;
}

// Kept apart from HostState so that reset does not forget which libraries are loaded and still
// have to be closed.
std::vector<Module>& modules() {
    static std::vector<Module> list;
    return list;
}

// The casts are needed because tolower takes no negative values, which a plain char above 127 may
// have. The length check keeps the loop inside both texts; b must not be null.
bool sameNameNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Handles are the addresses of the views' records.
int indexOf(void* view) {
    // Compares addresses only, so a null or foreign pointer is never read; callers turn the 100
    // down with a test against 7 or 8.
    for (int i = 0; i < 8; ++i)
        if (view == &host().views[i]) return i;
    return 100;  // not a plug-in view
}

void call(const char* name) { host().calls.push_back(name); }

// Where the lines meant for the user go: the program's sink, else the log.
void (*userLines)(const std::string& line) = nullptr;

// Copies the part that fits both the raster and the view, turning it upside down: in a view 480
// high, source row 0 lands in row 479. The mask drops the top byte and leaves 24 bits of colour.
// The picture must already have the view's size, as openView makes it.
void drawInto(std::vector<uint32_t>& picture, const HostView& v, int width, int height, const uint32_t* pixels) {
    const int w = std::min(width, v.setup.width), h = std::min(height, v.setup.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            picture[size_t(v.setup.height - 1 - y) * v.setup.width + x] = pixels[size_t(y) * width + x] & 0xFFFFFF;
}

}  // namespace

extern "C" {

// An id of 0 is stored as 1, so a nonzero miniAppId shows that the plug-in has registered.
int MAppThis(uint32_t id) {
    call("MAppThis");
    host().appId = id ? id : 1;
    return 1;
}

// The table ends at an entry with all four fields empty; one with only a caption still counts.
// Each entry is kept twice, with its handler for runCommand and as plain texts for commands().
int MAppCmdHooksPublish(const TvCommandEntry* table) {
    call("MAppCmdHooksPublish");
    if (!table) return 0;
    for (; table->id || table->handler || table->name || table->caption; ++table) {
        host().commandEntries.push_back(*table);
        host().commands.push_back({table->id, table->name ? table->name : "", table->caption ? table->caption : ""});
    }
    return 1;
}

// Ends at the entry where both texts are null. Key-ins name their command by text, which runKeyin
// resolves later, so the two tables may be published in either order.
int MAppCmdSpaccelsPublish(const TvKeyinEntry* table) {
    call("MAppCmdSpaccelsPublish");
    if (!table) return 0;
    for (; table->command || table->keyin; ++table)
        host().keyins.push_back({table->command ? table->command : L"", table->keyin ? table->keyin : L""});
    return 1;
}

// Kind 2 sets the unload function and kind 0 the activate function; other kinds are refused with
// 0. A null function clears the hook.
int MAppSetFunc(int kind, void* function) {
    if (kind == 2) host().unload = reinterpret_cast<TvUnloadFunction>(function);
    else if (kind == 0) host().activate = reinterpret_cast<TvActivateFunction>(function);
    else return 0;
    return 1;
}

// The address of appId serves only as a non-null token, which MAppPushActive tests before it
// counts.
void* MAppByName(const char* name) { return name && std::strcmp(name, "brsca") == 0 ? &host().appId : nullptr; }
int MAppPushActive(void* app) {
    if (!app) return 0;
    ++host().activeDepth;
    return 1;
}
int MAppPopActive() {
    --host().activeDepth;
    return 1;
}

void* WndGetTopWindowHandle() { return &host(); }

// A menu handle is the item's index plus one, so that null can mean "no parent". The first item is
// handed out as 1, and a child that passes 1 gets parent index 0. A parent outside the list adds
// nothing and returns null.
void* WndMainMenuAddItem(const char* caption, TvMenuHandler handler, void* parent) {
    HostState& h = host();
    int parentIndex = -1;
    if (parent) {
        parentIndex = int(reinterpret_cast<uintptr_t>(parent)) - 1;
        if (parentIndex < 0 || parentIndex >= int(h.menu.size())) return nullptr;
    }
    h.menu.push_back({caption ? caption : "", handler != nullptr, parentIndex});
    h.menuHandlers.push_back(handler);
    return reinterpret_cast<void*>(uintptr_t(h.menu.size()));  // index + 1
}

int WndMainMenuAddSeparator(void* parent) {
    host().menu.push_back({"-", false, int(reinterpret_cast<uintptr_t>(parent)) - 1});
    // A separator takes an index as well, so an empty handler is added to keep the two lists in
    // step.
    host().menuHandlers.push_back(nullptr);
    return 1;
}

// The list ends at a button without icon, caption and command; a group alone does not keep it
// going. A second call replaces the name but adds to the buttons.
int DlgToolBarCreate(const TvToolBarDescriptor* d) {
    if (!d || !d->name || !d->buttons) return 0;
    host().toolbarName = d->name;
    for (const TvToolButton* b = d->buttons; b->icon || b->caption || b->commandId; ++b)
        host().buttons.push_back({b->icon ? b->icon : "", b->caption ? b->caption : "", b->group ? b->group : "",
                                  b->commandId});
    return 1;
}

bool RegisterResourceData(int version, const uint8_t* tree, const uint8_t* names, const uint8_t* data) {
    if (version != 1 || !tree || !names || !data) return false;
    ++host().resources;
    return true;
}
// Makes the same checks as the registration, so a refused call leaves the count alone and matched
// calls bring it back to 0.
bool UnregisterResourceData(int version, const uint8_t* tree, const uint8_t* names, const uint8_t* data) {
    if (version != 1 || !tree || !names || !data) return false;
    --host().resources;
    return true;
}

void TavrikVersionGetInfo(int* major, int* minor, int* a, int* b, int* c, int* d) {
    call("TavrikVersionGetInfo");
    if (major) *major = host().version[0];
    if (minor) *minor = host().version[1];
    for (int* p : {a, b, c, d})
        if (p) *p = 0;
}

// Returns the length with its terminator when the variable is set, and 0 when it is not, even
// though the default is then in the buffer. The length is that of the whole value: "abcdef" with a
// capacity of 4 leaves "abc" and returns 7.
int EnvVarGetCharValue(char* buffer, const char* name, const char* defaultValue, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    const auto found = name ? host().envVars.find(name) : host().envVars.end();
    const std::string value = found != host().envVars.end() ? found->second : defaultValue ? defaultValue : "";
    std::snprintf(buffer, size_t(capacity), "%s", value.c_str());
    return found != host().envVars.end() ? int(value.size()) + 1 : 0;
}

void CurrTransIdentity() { call("CurrTransIdentity"); }
void CurrTransBegin() { call("CurrTransBegin"); }
void CurrTransSetMasterUnitsIdentity(int) { call("CurrTransSetMasterUnitsIdentity"); }
// Views are set in master units: the current transform is the identity.
void CurrTransTransformPts(TvPoint3d* out, const TvPoint3d* in, int count) { std::copy(in, in + count, out); }
void CurrTransTransformDelta(TvPoint3d* out, const TvPoint3d* in, int count) { std::copy(in, in + count, out); }
void CurrTransTransformScalar(double* out, const double* in, int count) { std::copy(in, in + count, out); }

void ViewsSetFuncOnUpdate(TvViewUpdateFunction function) { host().viewUpdate = function; }
int VwGetIsVisible(int index) { return index >= 0 && index < 8 && host().views[index].open; }
// Only marks the view; drawing waits for updateViews, so several requests before it cost one call.
void VwUpdate(int index) {
    if (index >= 0 && index < 8) host().pending |= 1 << index;
}
int VwGetLastClick() { return host().lastClick; }
int ViewGetIndex(void* view) { return indexOf(view); }
const uint8_t* VwParamsByView(void* view) {
    const int i = indexOf(view);
    return i < 8 ? host().views[i].setup.block : nullptr;
}
// The three outputs must not be null. They are written only for an open view, and the rotation is
// given as set, not transposed as in the view's block.
int VwGetParams(int index, TvPoint3d* origin, TvPoint3d* extent, double rotation[9]) {
    if (index < 0 || index > 7 || !host().views[index].open) return 0;
    const tvhost::ViewSetup& s = host().views[index].setup;
    *origin = s.origin;
    *extent = s.extent;
    std::copy(s.rotation, s.rotation + 9, rotation);
    return 1;
}
void* DocGetActive() { return &host().views; }
// Success is 0 here and failure -1, unlike the neighbouring calls. The size is copied from the
// setup on each call, so a change made through viewSetup is seen the next time.
int VwParamsByDocAndIndex(void* document, int index, const uint32_t** block) {
    if (document != &host().views || index < 0 || index > 7 || !host().views[index].open) return -1;
    HostView& v = host().views[index];
    v.docBlock[kTvDocBlockWidth] = uint32_t(v.setup.width);
    v.docBlock[kTvDocBlockHeight] = uint32_t(v.setup.height);
    *block = v.docBlock;
    return 0;
}
int VwIsPerspective(int index, TvPoint3d* camera, TvPoint3d* target, double) {
    if (index < 0 || index > 7 || !host().views[index].open || !host().views[index].setup.camera) return 0;
    *camera = host().views[index].setup.cameraPosition;
    *target = host().views[index].setup.target;
    return 1;
}
// The eye distance is written for any open view, even when the answer is that it is not in stereo.
int VwIsStereo(int index, double* eyeDistance) {
    if (index < 0 || index > 7 || !host().views[index].open) return 0;
    if (eyeDistance) *eyeDistance = host().views[index].setup.eyeDistance;
    return host().views[index].setup.stereo;
}

// The raster is drawn pixel for pixel from pixelsX and pixelsY; width, height and format are only
// recorded for rasterCalls. An eye of -1 marks a raster that is not stereo.
int DrawRaster(void* view, int, int, int width, int height, int pixelsX, int pixelsY, int format,
               const uint32_t* pixels) {
    const int i = indexOf(view);
    if (i > 7 || !pixels) return 0;
    host().rasters.push_back({i, -1, width, height, pixelsX, pixelsY, format});
    drawInto(host().views[i].picture, host().views[i], pixelsX, pixelsY, pixels);
    return 1;
}

int DrawRasterStereo(void* view, int eye, int, int, int width, int height, int pixelsX, int pixelsY, int format,
                     const uint32_t* pixels) {
    const int i = indexOf(view);
    if (i > 7 || !pixels || eye < 0 || eye > 1) return 0;
    host().rasters.push_back({i, eye, width, height, pixelsX, pixelsY, format});
    HostView& v = host().views[i];
    // Eye 0 draws into the same picture as DrawRaster, eye 1 into the right one.
    drawInto(eye == 0 ? v.picture : v.right, v, pixelsX, pixelsY, pixels);
    return 1;
}

// A scale of 0 or less means that no file is active, so setWorldsPerMainUnit(0) is the way to test
// that case.
void* CadFileGetActive() { return host().worldsPerMainUnit > 0 ? &host().worldsPerMainUnit : nullptr; }
void CadFileGetOrigin(void*, TvPoint3d* origin) { *origin = {0, 0, 0}; }
double CadFileGetWorldsPerMainUnit(void* file) { return file ? host().worldsPerMainUnit : 0; }

void SnapSetFilterFunction(TvSnapFilter filter, int) { host().snapFilter = filter; }
void SetInputQueueEventListener(TvInputListener listener, int) { host().inputListener = listener; }

// Replaces the running command without telling it: its reset function is not called.
int StateCmd(TvDataPointFunction dataPoint, TvResetFunction reset, const char* name, const char*) {
    host().dataPoint = dataPoint;
    host().resetFunction = reset;
    host().commandName = name ? name : "";
    return 1;
}
void StateCmdUseCurrentTransform(int) {}
// After this, data points and resets reach nobody until the next StateCmd.
void StateCmdStop() {
    host().dataPoint = nullptr;
    host().resetFunction = nullptr;
    host().dynamics = nullptr;
    host().commandName.clear();
}
void StateSetFunc(int kind, void* function) {
    if (kind == 4) host().dynamics = reinterpret_cast<TvStateFunction>(function);
}

// A timer with the same id is replaced, so its wait starts again from now. A period of 0 is
// refused because advanceMs would never get past such a timer.
uintptr_t SetTimer(void*, uintptr_t id, unsigned milliseconds, TvTimerFunction function) {
    call("SetTimer");
    if (!function || milliseconds == 0) return 0;
    auto& timers = host().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; }),
                 timers.end());
    timers.push_back({id, milliseconds, host().clockMs + milliseconds, function});
    return id;
}

int KillTimer(void*, uintptr_t id) {
    auto& timers = host().timers;
    const size_t before = timers.size();
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.id == id; }),
                 timers.end());
    return timers.size() != before;
}

// Does not wait for anyone: the text is recorded as caption, line break, message, and the answer
// is 1 at once.
int MessageBoxW(void*, const wchar_t* text, const wchar_t* caption, unsigned) {
    host().messages.push_back(std::wstring(caption ? caption : L"") + L"\n" + (text ? text : L""));
    return 1;
}

// The recorded text stays as given, while the printed line loses its trailing line breaks:
// "Done\n\n" comes out as "tavrik: output: Done" with a single one.
void WndStatusBarSetText(const wchar_t* text) {
    host().statusTexts.push_back(text ? text : L"");
    // One line of the host's own (the text's last line break is its end).
    std::string line = plat::utf8FromWide(text ? text : L"");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line = "tavrik: output: " + line + "\n";
    if (userLines)
        userLines(line);
    else
        plat::logWrite(line);
}

int GetPhysicallyInstalledSystemMemory(uint64_t* kilobytes) {
    if (!host().memoryKb) return 0;
    *kilobytes = host().memoryKb;
    return 1;
}
// Compares the name given at loading, not the path, and ignores case; the first match wins.
void* GetModuleHandleA(const char* name) {
    if (!name) return nullptr;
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
            // The terminator needs a place too: a path of 10 characters takes a buffer of 11. If
            // it does not fit, the buffer is left untouched, while an unknown module gives an
            // empty text.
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
// Opens nothing; the request is kept as verb, space, file for shellOpened.
void* ShellExecuteW(void*, const wchar_t* verb, const wchar_t* file, const wchar_t*, const wchar_t*, int) {
    host().shellOpened.push_back(std::wstring(verb ? verb : L"") + L" " + (file ? file : L""));
    return nullptr;
}

}  // extern "C"

namespace tvhost {

// A caller that passes reason gets the error there and nothing is logged; without it the log is
// the only trace.
void* loadModule(const char* moduleName, const std::string& path, std::string* reason) {
    std::string why;
    void* handle = plat::loadLibrary(path, why);
    if (!handle) {
        if (reason) *reason = why;
        else plat::logPrintf("tavrik: cannot load %s: %s\n", path.c_str(), why.c_str());
        return nullptr;
    }
    modules().push_back({moduleName, path, handle, true});
    return handle;
}

// For a library someone else opened: GetModuleHandleA finds it, but unloadModules only drops it
// from the list and does not close it.
void registerModule(const char* moduleName, const std::string& path, void* handle) {
    modules().push_back({moduleName, path, handle, false});
}

// Closes in reverse order, so a module goes before those loaded ahead of it. HostState still holds
// the callbacks, which may now point into code that is gone, so none may be fired until reset.
void unloadModules() {
    auto& list = modules();
    for (auto m = list.rbegin(); m != list.rend(); ++m)
        if (m->owned) dlclose(m->handle);
    list.clear();
}

// A module already listed under the name is used as it is, and the path then serves only for
// messages. The entry runs on each call and its result is ignored. True means that it was found
// and called.
bool loadMiniApp(const std::string& path, const char* moduleName, std::string* reason) {
    void* module = GetModuleHandleA(moduleName);
    if (!module) module = loadModule(moduleName, path, reason);
    if (!module) return false;
    auto entry = reinterpret_cast<int (*)()>(dlsym(module, "MiniAppMain"));
    if (!entry) {
        if (reason) *reason = "it has no entry MiniAppMain";
        else plat::logPrintf("tavrik: %s has no entry MiniAppMain\n", path.c_str());
        return false;
    }
    entry();
    return true;
}

int callUnload() {
    // The hook is cleared before it is called, so one registration runs at most once, even if the
    // function leads back here. The -1 says that none was set.
    TvUnloadFunction unload = host().unload;
    host().unload = nullptr;
    return unload ? unload() : -1;
}

void setEnvVar(const std::string& name, const std::string& value) { host().envVars[name] = value; }
void setInstalledMemoryKb(uint64_t kilobytes) { host().memoryKb = kilobytes; }
void setHostVersion(int major, int minor) {
    host().version[0] = major;
    host().version[1] = minor;
}
void setWorldsPerMainUnit(double worldsPerMainUnit) { host().worldsPerMainUnit = worldsPerMainUnit; }

void openView(int index, const ViewSetup& setup, uint32_t background) {
    if (index < 0 || index > 7) return;
    HostView& v = host().views[index];
    v.open = true;
    v.setup = setup;
    // The block holds the transpose of setup.rotation, which for a pure rotation is its inverse:
    // rotation[1] goes to viewToWorld[3]. It is copied as bytes because the block is a byte array
    // with no promise of alignment for doubles.
    double viewToWorld[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) viewToWorld[3 * r + c] = setup.rotation[3 * c + r];
    std::memcpy(v.setup.block + kTvViewBlockRotation, viewToWorld, sizeof viewToWorld);
    v.background = background;
    // Opening again gives both pictures the new size and wipes what was drawn.
    v.picture.assign(size_t(setup.width) * size_t(setup.height), background);
    v.right = v.picture;
}

void closeView(int index) {
    // The record is emptied in place, so an old handle still maps to its index but finds the view
    // closed.
    if (index >= 0 && index < 8) host().views[index] = HostView{};
}

// Indexes are forced into range here and below: -3 means view 0 and 12 means view 7. Changes
// through this reference neither resize the pictures nor renew the rotation in the block; openView
// does both.
ViewSetup& viewSetup(int index) { return host().views[std::clamp(index, 0, 7)].setup; }
void* viewHandle(int index) { return &host().views[std::clamp(index, 0, 7)]; }
const std::vector<uint32_t>& viewPicture(int index) { return host().views[std::clamp(index, 0, 7)].picture; }
const std::vector<uint32_t>& viewPictureRight(int index) { return host().views[std::clamp(index, 0, 7)].right; }
void setLastClick(int index) { host().lastClick = index; }
void setCursor(int x, int y) {
    host().cursorX = x;
    host().cursorY = y;
}

int updateViews(bool all) {
    HostState& h = host();
    int calls = 0;
    const int due = all ? 0xFF : h.pending;
    // Cleared before the callbacks run, so that a VwUpdate made from inside one is kept for the
    // next round. A request for a closed view is dropped here.
    h.pending = 0;
    for (int i = 0; i < 8; ++i)
        if ((due >> i & 1) && h.views[i].open && h.viewUpdate) {
            h.viewUpdate(1, &h.views[i]);
            ++calls;
        }
    return calls;
}

int pendingUpdates() { return host().pending; }

// Fires timers in the order they fall due, with the clock set to each due time. With a 100 ms
// timer set at 0, advancing by 250 fires at 100 and 200 and leaves the clock at 250 and the next
// due time at 300. On a tie the one earlier in the list goes first.
void advanceMs(int ms) {
    HostState& h = host();
    const int64_t end = h.clockMs + ms;
    for (;;) {
        Timer* next = nullptr;
        for (Timer& t : h.timers)
            if (t.due <= end && (!next || t.due < next->due)) next = &t;
        if (!next) break;
        h.clockMs = next->due;
        next->due += next->period;
        // The callback may set or kill timers, which moves the list's elements, so it is called
        // from a copy, and the next due time is stored before the call. The search then starts
        // afresh.
        const Timer fired = *next;
        fired.function(nullptr, 0x113, fired.id, uint32_t(h.clockMs));
    }
    h.clockMs = end;
}

bool runCommand(uint64_t id) {
    for (const TvCommandEntry& c : host().commandEntries)
        if (c.id == id && c.handler) {
            c.handler("");
            return true;
        }
    return false;
}

// Goes from the exact key-in text to a command name, then to the entry with that name, and runs it
// by id. If entries share an id, runCommand takes the first that has a handler.
bool runKeyin(const std::wstring& keyin) {
    for (const Keyin& k : host().keyins)
        if (k.keyin == keyin)
            for (const TvCommandEntry& c : host().commandEntries)
                if (c.name && plat::wideFromUtf8(c.name) == k.command) return runCommand(c.id);
    return false;
}

bool runMenuItem(const std::string& caption) {
    // An item without a handler, such as a submenu's parent, is passed over, so a later item with
    // the same caption can still run.
    for (size_t i = 0; i < host().menu.size(); ++i)
        if (host().menu[i].caption == caption && host().menuHandlers[i]) {
            host().menuHandlers[i]();
            return true;
        }
    return false;
}

// The filter gets the caller's point itself and may move it; -1 means that no filter is set.
int snap(int flag, TvPoint3d& point, int viewIndex) {
    return host().snapFilter ? host().snapFilter(flag, &point, viewHandle(viewIndex)) : -1;
}

bool inputEvent(int kind, TvPoint3d& point, int viewIndex) {
    if (!host().inputListener) return false;
    host().inputListener(kind, &point, viewHandle(viewIndex));
    return true;
}

void dataPoint(int viewIndex, const TvPoint3d& point) {
    // Stored before the call, so a command that asks VwGetLastClick from its handler gets this
    // view.
    host().lastClick = viewIndex;
    if (host().dataPoint) host().dataPoint(&point, viewIndex);
}

void resetCommand() {
    if (host().resetFunction) host().resetFunction();
}

uint32_t miniAppId() { return host().appId; }
const std::vector<Command>& commands() { return host().commands; }
const std::vector<Keyin>& keyins() { return host().keyins; }
const std::string& toolbarName() { return host().toolbarName; }
const std::vector<ToolButton>& toolButtons() { return host().buttons; }
const std::vector<MenuItem>& menuItems() { return host().menu; }
int registeredResources() { return host().resources; }
const std::vector<std::string>& hostCalls() { return host().calls; }
const std::vector<std::wstring>& messages() { return host().messages; }
const std::vector<std::wstring>& statusTexts() { return host().statusTexts; }
// The sink lives outside HostState, so reset leaves it in place; null sends the lines back to the
// log.
void setUserLines(void (*sink)(const std::string& line)) { userLines = sink; }
const std::vector<RasterCall>& rasterCalls() { return host().rasters; }
const std::vector<std::wstring>& shellOpened() { return host().shellOpened; }
bool viewUpdateHooked() { return host().viewUpdate != nullptr; }
bool timerRunning() { return !host().timers.empty(); }
bool snapFilterSet() { return host().snapFilter != nullptr; }
int activeDepth() { return host().activeDepth; }
std::string currentCommandName() { return host().commandName; }

// Assigns over the same object, so view handles keep their addresses, though all views are closed.
// Loaded modules stay loaded, but their hooks and commands are forgotten.
void reset() { host() = HostState{}; }

}  // namespace tvhost
