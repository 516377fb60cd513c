// The plug-in's preferences: the typed record PluginSettings, read from the
// preferences table at start-up and written back at unload only when it changed.
// A stored value keeps the meaning the build that wrote it gave it: every earlier
// build wrote each key, the colour width at its default of 16 ("each LAS file at
// the width its points show"), and this one writes that default as they did.
#pragma once

#include <cstdint>

#include "engine/base/upf_table.h"

namespace brsca {

inline constexpr const wchar_t* kPreferencesFile = L"brsca.upf";
inline constexpr const wchar_t* kPreferencesHeader = L"[Lumivex CAD Plugin]";
inline constexpr int kSettingsTextChars = 1024;

// Fields in the order of the preferences; compared byte for byte with the
// snapshot taken after reading (the record is zero-filled before defaults).
struct PluginSettings {
    int32_t depthIncrementMm;
    uint32_t crossInvColor;
    uint32_t crossColor;
    int32_t snappingMask;
    int32_t crossHairRadius100;
    int32_t rotationSpeedZ100;
    int32_t rotationSpeedX100;
    double pointSize;
    double pointSizeCross;
    double pointSizeParallel;
    int32_t renderingMode;
    int32_t crossSectionThicknessAdjust;
    int32_t snapType;
    double snapRadiusM;
    wchar_t defaultPtcFile[kSettingsTextChars];
    int32_t wheelSpeed100;
    int32_t cursorMask;
    int32_t followMask;
    uint32_t passiveCrossInvColor;
    uint32_t passiveCrossColor;
    double synchCameraDistanceM;
    int32_t maxChannelWidth;
    double staticStereoLimitM;
    int32_t predictNextPoint;
    int32_t rgbInputBitWidthBits;   // as stored: see lasColourWidth
    int32_t rgbInputBitWidthFixed;  // 1: rgbInputBitWidthBits binds every LAS file, 16 too
    double screenHeightCm;
    double pointMemGb;
    double imageMemGb;
    double lastActiveZ[3];
    double classHueMix[8];
    double brightness[8];
    wchar_t lastSessionFile[kSettingsTextChars];
    int32_t shadowBlockSizeMP;
};

// The process-wide record and its snapshot.
PluginSettings& settings();
const PluginSettings& settingsSnapshot();

// Every field to its default.
void setDefaultSettings(PluginSettings& s);
// Defaults, then every key present and valid in the table, then the snapshot.
void readSettings(const kxr::UpfTable& table);
// 0 without touching the table when the record equals the snapshot; otherwise
// stores every key and returns 1.
int writeSettingsIfChanged(kxr::UpfTable* table);
// The colour width every LAS file the plug-in loads is read at, for
// kxrSetRgbInputWidth: 0, each file at the width its points show, for
// RgbInputBitWidth_bits 0 or 16 (every earlier build wrote its default of 16 with
// that meaning), unless RgbInputBitWidthFixed is 1; otherwise the width stored.
unsigned lasColourWidth(const PluginSettings& s);
// Stores value formatted with format ("%.3f" when null) under key.
int setDouble(kxr::UpfTable* table, const wchar_t* key, const wchar_t* format, double value);

// "a;b;c;d" (most significant byte first; missing numbers count as 0) and back.
uint32_t parseColour(const wchar_t* text);
void formatColour(wchar_t* out, int chars, uint32_t colour);

// The point size of a view index's group: PointSize for 6 and 7, PointSizeCross
// for 4 and 5, PointSizeParallel for 0 to 3.
double pointSizeOfView(const PluginSettings& s, int viewIndex);
void setPointSizeOfView(PluginSettings& s, int viewIndex, double size);

}  // namespace brsca
