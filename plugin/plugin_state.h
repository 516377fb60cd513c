// The plug-in's process-wide state, from the host's call of its entry to unload.
#pragma once

#include <cstdint>
#include <set>
#include <tuple>

#include "engine/base/upf_table.h"
#include "engine/base/class_mask.h"

namespace brsca {

struct PluginState {
    bool cpuMode = false;              // CPU rendering (load argument or the engine's fallback)
    wchar_t installRoot[400] = L"";    // two levels above the plug-in module
    wchar_t engineFolder[1024] = L"";  // ZANTHDIR, handed to kxrInit
    wchar_t preferencesPath[1024] = L"";
    kxr::UpfTable preferences;
    bool started = false;              // the engine runs (kxrInit succeeded)
    bool projectLoaded = false;        // a project was opened since the last engine start
    unsigned lasColourWidth = 0;       // handed to kxrSetRgbInputWidth at the start; 0: each LAS file its own
    // Loading.
    bool convertFlag = false;
    uint64_t channelMask = 0;
    int32_t currentChannel = 0;
    int32_t defaultChannel = 0;
    // Views: bit n, view index n went to the engine and steers its block loading.
    uint8_t steeringViews = 0;
    // The sizes of views too large for the engine that the user was told of since
    // the load (width, height, frame pixels needed): each is told once.
    std::set<std::tuple<int32_t, int32_t, long long>> toldViewSizes;
};

PluginState& state();

// Every class (word count 1, all 256 bits) and no class restriction (all zero).
kxr::ClassificationMask256 allClassesMask();
kxr::ClassificationMask256 zeroMask();

}  // namespace brsca
