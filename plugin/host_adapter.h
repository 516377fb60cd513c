// What the plug-in core asks of its CAD host. Each host build implements these in
// its adapter folder (the MicroStation build in plugin/microstation/). Missing
// host objects come back as none (null, false or empty) and the caller skips its
// step.
//
// Both adapters define these calls, so they never share a program (plugin_tests links
// the MicroStation one, plugin_tavrik_tests the Tavrik one); where the builds differ
// inside the shared code, the code asks hostTraits(). The MicroStation view records
// take the host view's background colour: the CPU-mode raster is opaque and the
// GPU-mode raster blends by alpha, so both show the view's own background where nothing
// is drawn.
#pragma once

#include <cstdint>

namespace brsca {

// Where the host builds differ in the shared code.
struct HostTraits {
    const char* pelvadoModule;      // the module name of Pelvado's library
    bool setsShadowBlockSize;       // Update Loaded hands the shadow block size to the engine
    bool setsMemoryPointsTwice;     // the points are handed again when they hold no splats
    bool adjustsHueAlways;          // the adjust command is always the hue adjustment
};
const HostTraits& hostTraits();

// A modal message of up to 800 characters: format with text as its one argument,
// or either alone.
void showMessageBox(const wchar_t* format, const wchar_t* text);
// Prints to the host's message output (message type as the host numbers them).
void hostOutput(int messageType, const wchar_t* format, ...);

// The completion bar: open (the last percentage shown becomes -1), update (only
// when the percentage changed; the host then handles its pending events), close.
void* openCompletionBar(const wchar_t* text);
void updateCompletionBar(void* bar, const wchar_t* text, int percent);
void closeCompletionBar(void* bar);

// True and the value copied (at most chars - 1 characters) when defined; the
// buffer is untouched otherwise.
bool getCfgVar(wchar_t* out, int chars, const wchar_t* name);
// Later coordinate conversions work in master units.
void resetCurrentTransform();
// The address of a function of a module the host process has already loaded;
// null otherwise. The module is never loaded.
void* findHostProc(const char* moduleName, const char* functionName);
// The folder that holds the plug-in's data ("LoadedPoints.prj" and its store),
// ending without a separator; false when it cannot be known.
bool dataFolder(wchar_t* out, int chars);
// The window that owns the plug-in's messages and file dialogs.
void* hostWindow();

// Views.
bool isViewOpen(int viewIndex);
void requestViewRedraw(int viewIndex);
// The saved view record's channel of a view index (0..7).
int viewChannel(int viewIndex);
// The last mouse position tracked in view pixels.
void trackedMouse(int* x, int* y);

// The primitive-command state machine.
typedef void (*DataPointHandler)(int viewIndex);
typedef void (*ResetHandler)();
typedef void (*DynamicsHandler)(int viewIndex);
void startPrimitive(DataPointHandler dataPoint, ResetHandler reset, const wchar_t* name, const wchar_t* prompt);
void setDynamics(DynamicsHandler dynamics);  // null removes them
void startDefaultCommand();
// The view of the host's current state (the last data point's view), or -1.
int currentStateView();

// Opens a document or address with the shell.
void openDocument(const wchar_t* pathOrAddress);

// Switches the depth estimation of the render pass on (after an open).
void enableDepthEstimation();

}  // namespace brsca
