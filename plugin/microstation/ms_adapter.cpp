/*
 * Carries out the plug-in core's host calls through MicroStation's C functions. The host calls
 * fixed thunks, which note the view and pass control to the handlers the core last stored, so
 * handlers need not know the host's signatures. Those handlers, the state view and the last
 * percentage are file-level variables, which outlive a command and go back to their starting
 * values in resetAdapterState. The window handle that hostWindow returns is set by
 * bindDialogFramework, so that call comes first.
 */
#include "plugin/microstation/ms_adapter.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "common/utils/text_utils.h"
#include "platform/msstation/msstation.h"
#include "platform/pelvado/pelvado.h"
#include "platform/text.h"
#include "plugin/file_choosers.h"
#include "plugin/host_adapter.h"
#include "plugin/microstation/ms_view_geometry.h"
#include "plugin/microstation/ms_views.h"

namespace brsca {
namespace {

int gLastPercent = -1;
int gStateView = -1;
DataPointHandler gDataPoint = nullptr;
ResetHandler gReset = nullptr;
DynamicsHandler gDynamics = nullptr;

// The view is noted before the handler runs, so a handler that asks currentStateView gets the view
// of its own point.
void dataPointThunk(const DPoint3d*, int viewIndex) {
    gStateView = viewIndex;
    if (gDataPoint) gDataPoint(viewIndex);
}
void resetThunk() {
    if (gReset) gReset();
}
// Dynamics also move the state view: after a data point in view 2, a dynamics call for view 5
// makes currentStateView return 5.
void dynamicsThunk(const DPoint3d*, int viewIndex, int) {
    gStateView = viewIndex;
    if (gDynamics) gDynamics(viewIndex);
}

}  // namespace

namespace ms {

void resetAdapterState() {
    gLastPercent = -1;
    gStateView = -1;
    gDataPoint = nullptr;
    gReset = nullptr;
    gDynamics = nullptr;
}

HostHandles& hostHandles() {
    static HostHandles h;
    return h;
}

void bindDialogFramework(void* instance, const char* applicationName, const wchar_t* iconName) {
    hostHandles().hostWindow = mdlNativeWindow_getMainHandle(0);
    mdlNativeWindow_initialize(applicationName);
    startDialogs(instance, applicationName, iconName);
}

void openDialog(int id) {
    int result = 0;
    mdlDialog_openWithMD(&result, id, hostHandles().resourceFile, hostHandles().mdlDescriptor);
}

}  // namespace ms

const HostTraits& hostTraits() {
    static const HostTraits traits{kPelvadoModule, true, true, false};
    return traits;
}

void showMessageBox(const wchar_t* format, const wchar_t* text) {
    // At most 800 characters: a longer text is cut.
    wchar_t message[800] = L"";
    // A lone text goes through %ls, so a percent sign in it is printed and not read as a
    // conversion.
    if (format && text) StrFormat(message, int(std::size(message)), format, text);
    else StrFormat(message, int(std::size(message)), L"%ls", format ? format : text ? text : L"");
    NotificationManager_OpenMessageBox(-97, message, 3);
}

void hostOutput(int messageType, const wchar_t* format, ...) {
    wchar_t text[2048] = L"";
    va_list args;
    va_start(args, format);
    // vswprintf returns a negative value when the text does not fit; the zero in the last element
    // keeps the print below inside the buffer.
    if (std::vswprintf(text, std::size(text), format, args) < 0) text[std::size(text) - 1] = 0;
    va_end(args);
    mdlOutput_printf(messageType, L"%ls", text);
}

void* openCompletionBar(const wchar_t* text) {
    void* bar = mdlDialog_completionBarOpen(text);
    if (bar) mdlDialog_show(bar);
    gLastPercent = -1;
    return bar;
}

void updateCompletionBar(void* bar, const wchar_t* text, int percent) {
    // An unchanged percentage returns before the events are handled, and a new text alone is not
    // shown: 40 after 40 does nothing. Opening a bar sets -1, so its first 0 passes.
    if (!bar || percent == gLastPercent) return;
    gLastPercent = percent;
    mdlDialog_completionBarUpdate(bar, text, percent);
    mdlWindow_windowEventsProcessAll();
    mdlSystem_pumpMessages();
}

void closeCompletionBar(void* bar) {
    if (bar) mdlDialog_completionBarClose(bar);
}

bool getCfgVar(wchar_t* out, int chars, const wchar_t* name) {
    wchar_t* value = nullptr;
    // A value longer than the buffer counts as missing: a cut path names another file.
    const bool defined = mdlSystem_getCfgVar(&value, name) == 0 && value && std::wcslen(value) < size_t(chars);
    if (defined) StrFormat(out, chars, L"%ls", value);
    // The host's string is released on both paths, and after the copy, which still reads it.
    mdlSystem_freeString(value);
    return defined;
}

void resetCurrentTransform() {
    mdlCurrTrans_clear();
    mdlCurrTrans_begin();
    mdlCurrTrans_masterUnitsIdentity(1);
}

void* findHostProc(const char* moduleName, const char* functionName) {
    void* module = GetModuleHandleA(moduleName);
    // GetModuleHandleA finds a module already in the process without loading it or adding a
    // reference.
    return module ? GetProcAddress(module, functionName) : nullptr;
}

bool dataFolder(wchar_t* out, int chars) {
    wchar_t base[1024] = L"";
    getCfgVar(base, int(std::size(base)), L"BRSCA_SET");
    return StrFormat(out, chars, L"%lsdata", base) >= 0;
}

void* hostWindow() { return ms::hostHandles().hostWindow; }

// The range test comes first, so the host is not asked about an index outside 0 to 7.
bool isViewOpen(int viewIndex) { return viewIndex >= 0 && viewIndex <= 7 && mdlView_isVisible(viewIndex); }

void requestViewRedraw(int viewIndex) { mdlView_updateSingle(viewIndex); }

int viewChannel(int viewIndex) { return ms::viewRecord(viewIndex).channel; }

void trackedMouse(int* x, int* y) { ms::trackedMouseState(x, y, nullptr, nullptr); }

void startPrimitive(DataPointHandler dataPoint, ResetHandler reset, const wchar_t* name, const wchar_t* prompt) {
    gDataPoint = dataPoint;
    gReset = reset;
    mdlState_startPrimitive(dataPointThunk, resetThunk, 0, 0);
    if (name) mdlOutput_printf(4, L"%ls", name);
    if (prompt) mdlOutput_printf(2, L"%ls", prompt);
    if (name) mdlState_setCurrentCommandName(name);
}

void setDynamics(DynamicsHandler dynamics) {
    gDynamics = dynamics;
    // Null goes to the host as null, not as a thunk with nothing to call.
    StateCallback_SetComplexDynamicsFunction(dynamics ? dynamicsThunk : nullptr);
}

void startDefaultCommand() { mdlState_startDefaultCommand(); }

int currentStateView() { return gStateView; }

void openDocument(const wchar_t* pathOrAddress) { ShellExecuteW(nullptr, L"open", pathOrAddress, nullptr, nullptr, 1); }

void enableDepthEstimation() { ms::setDepthEstimation(true); }

}  // namespace brsca
