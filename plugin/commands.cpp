/*
 * Maps command numbers to their handlers and runs the two mouse adjustments. adjustCommand starts
 * a primitive with hueStart or sizeStart, which records the mouse position and the view's present
 * values in gAdjust, then starts a second primitive and its dynamics function. The dynamics
 * function writes new settings and redraws as the mouse moves, and the end function stops it and
 * leaves the last values in place.
 */
#include "plugin/commands.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "plugin/host_adapter.h"
#include "plugin/loading.h"
#include "plugin/pelvado_link.h"
#include "plugin/plugin_settings.h"

namespace brsca {

const CommandEntry kCommands[5] = {
    {kCommandLoadPly, loadPlyOrSplatProject}, {kCommandUpdateLoaded, updateLoaded}, {kCommandReload, reloadProject},
    {kCommandHelp, openHelp},                 {kCommandAdjust, adjustCommand},
};

namespace {

constexpr const wchar_t* kHueCommand = L"Classification Hue Mix and Brightness Adjustment";
constexpr const wchar_t* kSizeCommand = L"Point Size Adjustment";
constexpr const wchar_t* kStartPrompt = L"Start adjustment by entering a datapoint";

// Shared by both adjustments. Each dynamics step computes from these start values, not from the
// last step, so moving the mouse back to where it began gives the start value again.
struct Adjustment {
    int x0 = 0, y0 = 0;
    double startHue = 0, startBrightness = 0;
    int startSize = 0;
} gAdjust;

void hueStart(int viewIndex);
void hueEnd(int viewIndex);
void sizeStart(int viewIndex);
void sizeEnd(int viewIndex);

void hueReset() {
    setDynamics(nullptr);
    startDefaultCommand();
    const int v = currentStateView();
    if (v < 0 || v > 7) return;
    settings().classHueMix[v] = gAdjust.startHue;
    settings().brightness[v] = gAdjust.startBrightness;
    if (isViewOpen(v)) requestViewRedraw(v);
}

void hueDynamics(int viewIndex) {
    if (viewIndex < 0 || viewIndex > 7) return;
    int x = 0, y = 0;
    trackedMouse(&x, &y);
    settings().classHueMix[viewIndex] = adjustedLevel(gAdjust.startHue, halfTravel(x, gAdjust.x0));
    settings().brightness[viewIndex] = adjustedLevel(gAdjust.startBrightness, halfTravel(y, gAdjust.y0));
    requestViewRedraw(viewIndex);
}

void hueStart(int viewIndex) {
    if (viewIndex < 0 || viewIndex > 7) return;
    trackedMouse(&gAdjust.x0, &gAdjust.y0);
    gAdjust.startHue = settings().classHueMix[viewIndex];
    gAdjust.startBrightness = settings().brightness[viewIndex];
    startPrimitive(hueEnd, hueReset, kHueCommand, L"Move mouse to Adjust (Hue = x, Brightness = y)");
    setDynamics(hueDynamics);
}

void hueEnd(int) {
    setDynamics(nullptr);
    // Sent once when the adjustment ends; while the mouse moves, hueDynamics only changes the
    // settings and redraws.
    sendVisibilityFunction();
    startDefaultCommand();
}

void sizeReset() {
    setDynamics(nullptr);
    startDefaultCommand();
    const int v = currentStateView();
    if (v < 0 || v > 7) return;
    setPointSizeOfView(settings(), v, gAdjust.startSize);
    if (isViewOpen(v)) requestViewRedraw(v);
}

void sizeDynamics(int viewIndex) {
    if (viewIndex < 0 || viewIndex > 7) return;
    int x = 0, y = 0;
    trackedMouse(&x, &y);
    const int size = adjustedPointSize(gAdjust.startSize, halfTravel(x, gAdjust.x0), halfTravel(y, gAdjust.y0));
    setPointSizeOfView(settings(), viewIndex, size);
    // When flag 2 is clear, flag 4 is added; otherwise the mode stays as it is. Mode 1 becomes 5,
    // mode 2 stays 2.
    if (!(settings().renderingMode & 2)) settings().renderingMode |= 4;
    requestViewRedraw(viewIndex);
}

void sizeStart(int viewIndex) {
    if (viewIndex < 0 || viewIndex > 7) return;
    trackedMouse(&gAdjust.x0, &gAdjust.y0);
    gAdjust.startSize = int(pointSizeOfView(settings(), viewIndex));
    startPrimitive(sizeEnd, sizeReset, kSizeCommand, L"Move mouse to Adjust");
    setDynamics(sizeDynamics);
}

void sizeEnd(int) {
    setDynamics(nullptr);
    startDefaultCommand();
}

}  // namespace

// The square makes short travel fine and long travel coarse: from 0.5, d = 10 adds 50 of 10000 and
// gives 0.505, while d = 100 adds 5000 and gives 1.0. Squaring loses the sign of d, so it is put
// back by hand.
double adjustedLevel(double start, int d) {
    const double step = double(d) * double(d) * 0.5;
    const double v = start * 10000 + (d < 0 ? -step : step);
    return std::clamp(v, 0.0, 10000.0) / 10000;
}

int adjustedPointSize(int start, int dx, int dy) {
    // Squared in 64 bits, so that long travel cannot overflow before the clamp. Only dx decides
    // the direction: with dx = 0, moving up or down both enlarge the point.
    const int64_t d = (int64_t(dx) * dx + int64_t(dy) * dy) / 3;
    const int64_t size = dx < 0 ? start - d : start + d;
    return int(std::clamp<int64_t>(size, 0, 10000));
}

void openHelp(const wchar_t*) {
    const std::wstring address = std::wstring(kHelpServer) + L"/guides/brsca/index.html";
    openDocument(address.c_str());
}

void adjustCommand(const wchar_t* argument) {
    resetCurrentTransform();
    // In the hue case the argument is not read; a typed number counts only for the point size.
    if (hostTraits().adjustsHueAlways || viewChannel(0) == 50) {
        startPrimitive(hueStart, hueReset, kHueCommand, kStartPrompt);
        return;
    }
    int size = 0;
    wchar_t rest = 0;
    // The extra character detects trailing text: "12" converts one item and sets the size at once,
    // "12 x" converts two and "x" none, so both go on to the mouse adjustment.
    if (argument && std::swscanf(argument, L"%d %lc", &size, &rest) == 1) {
        settings().pointSize = size;
        return;
    }
    startPrimitive(sizeStart, sizeReset, kSizeCommand, kStartPrompt);
}

}  // namespace brsca
