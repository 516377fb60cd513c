// The Tavrik host adapter: what the plug-in core asks of its host
// (host_adapter.h), through the host's calls.
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>

#include "common/utils/text_utils.h"
#include "platform/log.h"
#include "platform/tavrik/tavrik.h"
#include "platform/text.h"
#include "plugin/host_adapter.h"
#include "plugin/plugin_state.h"
#include "plugin/tavrik/tv_views.h"

namespace brsca {
namespace {

// The core's handlers, set by startPrimitive and setDynamics. The host's callbacks also carry a
// point, so the thunks below are what it gets; they pass on the view index alone and do nothing
// while a handler is null.
DataPointHandler gDataPoint = nullptr;
ResetHandler gReset = nullptr;
DynamicsHandler gDynamics = nullptr;

void dataPointThunk(const TvPoint3d*, int viewIndex) {
    if (gDataPoint) gDataPoint(viewIndex);
}
void resetThunk() {
    if (gReset) gReset();
}
void dynamicsThunk(const TvPoint3d*, int viewIndex) {
    if (gDynamics) gDynamics(viewIndex);
}

// Narrow text of at most bytes - 1 bytes.
std::string narrow(const wchar_t* text, size_t bytes) {
    // The size counts the terminator, so 256 keeps 255 bytes; it must be at least 1, as 0 - 1
    // would wrap and cut nothing.
    std::string s = plat::utf8FromWide(text ? text : L"");
    if (s.size() > bytes - 1) s.resize(bytes - 1);
    return s;
}

}  // namespace

const HostTraits& hostTraits() {
    static const HostTraits traits{"pelva.ix", false, false, true};
    return traits;
}

void showMessageBox(const wchar_t* format, const wchar_t* text) {
    // The format is applied only when there is a text for it. A message on its own goes through
    // "%ls", so a percent sign in it is printed and not read as a conversion.
    wchar_t message[800] = L"";
    if (format && text) StrFormat(message, int(std::size(message)), format, text);
    else StrFormat(message, int(std::size(message)), L"%ls", format ? format : text ? text : L"");
    MessageBoxW(WndGetTopWindowHandle(), message, L"Brisca", 0);
}

// Every message type shows in the host's status bar.
void hostOutput(int, const wchar_t* format, ...) {
    wchar_t text[2048] = L"";
    va_list args;
    va_start(args, format);
    // A negative result means the text did not fit or could not be converted; the terminator keeps
    // the buffer a valid string, so what was written still shows.
    if (std::vswprintf(text, std::size(text), format, args) < 0) text[std::size(text) - 1] = 0;
    va_end(args);
    WndStatusBarSetText(text);
}

// The host has no completion bar: the engine's progress goes to the log.
void* openCompletionBar(const wchar_t*) { return nullptr; }
void updateCompletionBar(void*, const wchar_t* text, int percent) {
    plat::logPrintf("%ls %d%%\n", text ? text : L"", percent);
}
void closeCompletionBar(void*) {}

bool getCfgVar(wchar_t* out, int chars, const wchar_t* name) {
    char value[1024] = "";
    // A result of 0 or less counts as not set. On each false return out keeps what it held.
    if (EnvVarGetCharValue(value, narrow(name, 256).c_str(), "", int(sizeof value)) <= 0) return false;
    std::wstring wide = plat::wideFromUtf8(value);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.size() >= size_t(chars)) return false;  // a cut path names another file
    StrFormat(out, chars, L"%ls", wide.c_str());
    return true;
}

// startEngine makes the same three calls in the same order; keep the two in step.
void resetCurrentTransform() {
    CurrTransIdentity();
    CurrTransBegin();
    CurrTransSetMasterUnitsIdentity(1);
}

void* findHostProc(const char* moduleName, const char* functionName) {
    // GetModuleHandleA finds only modules already loaded and adds no reference, so there is
    // nothing to free here.
    void* module = GetModuleHandleA(moduleName);
    return module ? GetProcAddress(module, functionName) : nullptr;
}

bool dataFolder(wchar_t* out, int chars) {
    // Needs the installRoot that MiniAppMain sets; false when the path does not fit.
    return StrFormat(out, chars, L"%ls\\brsca\\data", state().installRoot) >= 0;
}

void* hostWindow() { return WndGetTopWindowHandle(); }

// The range is tested first, so the host is asked only about views 0 to 7.
bool isViewOpen(int viewIndex) { return viewIndex >= 0 && viewIndex <= 7 && VwGetIsVisible(viewIndex); }
void requestViewRedraw(int viewIndex) { VwUpdate(viewIndex); }
// All views share the one current channel, whatever the index.
int viewChannel(int) { return state().currentChannel; }
void trackedMouse(int* x, int* y) { tv::trackCursor(x, y, nullptr, nullptr); }

void startPrimitive(DataPointHandler dataPoint, ResetHandler reset, const wchar_t* name, const wchar_t* prompt) {
    // Stored before StateCmd, so that a callback made during that call already reaches the new
    // handlers.
    gDataPoint = dataPoint;
    gReset = reset;
    StateCmd(dataPointThunk, resetThunk, narrow(name, 256).c_str(), narrow(prompt, 1025).c_str());
    StateCmdUseCurrentTransform(1);
}

void setDynamics(DynamicsHandler dynamics) {
    // Null ends dynamics on both sides: the thunk has no handler left and the host no function to
    // call.
    gDynamics = dynamics;
    StateSetFunc(4, dynamics ? reinterpret_cast<void*>(&dynamicsThunk) : nullptr);
}

void startDefaultCommand() { StateCmdStop(); }

// A last click outside views 0 to 7 counts as view 0, so the result can serve as an index.
int currentStateView() {
    const int v = VwGetLastClick();
    return v >= 0 && v <= 7 ? v : 0;
}

void openDocument(const wchar_t* pathOrAddress) { ShellExecuteW(nullptr, L"open", pathOrAddress, nullptr, nullptr, 1); }

// Every render of this build asks for the depth estimate.
void enableDepthEstimation() {}

}  // namespace brsca
