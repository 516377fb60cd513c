// Start-up pieces both host builds share: the GPU memory budget, the host id of
// the command line and the install root.
#pragma once

#include <cstdint>

namespace brsca {

inline constexpr const wchar_t* kInvalidGpuMemoryMessage =
    L"             Invalid GPU memory configuration detected.  \n                      Using default values \n";
inline constexpr const wchar_t* kEngineStartFailedMessage =
    L"Error - Environment variables are not correctly set.\nPlease re-install software.\n";
inline constexpr const wchar_t* kCpuFallbackMessage =
    L"Warning - Unable to use accelerated GPU mode\nReverting to slower CPU rendering mode\nPlease close other "
    L"instances of Lumivex and/or Microstation or update nVidia drivers (581.15 or newer) to clear this warning\n";

struct GpuBudget {
    uint64_t pointMB = 0;
    uint64_t imageMB = 0;
    bool invalid = false;  // the configuration message is due
};

// The budgets from the preferences (GB) and the device's total bytes.
GpuBudget gpuBudget(double pointMemGb, double imageMemGb, uint64_t totalDeviceBytes);

// 2 "POWERCIVIL.EXE", 1 "MICROSTATION.EXE", 3 "POWERMAP.EXE" (tested in that
// order on the upper-cased line), otherwise 0 (also for no line).
int hostIdFromCommandLine(const char* commandLine);

// The folder two levels above the module file, without a trailing separator;
// "c:\zanth64" when the path has fewer than two separators.
void installRootOf(wchar_t* out, int chars, const wchar_t* modulePath);

}  // namespace brsca
