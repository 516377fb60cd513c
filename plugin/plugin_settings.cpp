/*
 * Keeps the plug-in's settings as one global struct and moves them to and from a UpfTable. Lists
 * of keys map each name to a kind and a byte offset, so reading and writing run through the same
 * lists. readSettings starts from the defaults, overlays what the table holds and takes a byte
 * copy; writeSettingsIfChanged compares with that copy and writes the full set only when something
 * differs. The rest converts colours and doubles to text and picks values that depend on other
 * settings or on the view number.
 */
#include "plugin/plugin_settings.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace brsca {
namespace {

PluginSettings gSettings;
PluginSettings gSnapshot;

enum class Kind { Int, Colour, Double, Text };

// The offset counts from the start of PluginSettings, and the kind fixes how many bytes are copied
// there. The kind must therefore match the field's type: a Double on a 4-byte field would
// overwrite its neighbour.
struct Key {
    const wchar_t* name;
    Kind kind;
    size_t offset;
    const wchar_t* format;  // doubles
};

#define BRSCA_FIELD(field) offsetof(PluginSettings, field)
const Key kKeys[] = {
    {L"DepthIncrement_mm", Kind::Int, BRSCA_FIELD(depthIncrementMm), nullptr},
    {L"CrossInvColor", Kind::Colour, BRSCA_FIELD(crossInvColor), nullptr},
    {L"CrossColor", Kind::Colour, BRSCA_FIELD(crossColor), nullptr},
    {L"SnappingMask", Kind::Int, BRSCA_FIELD(snappingMask), nullptr},
    {L"CrossHairRadius_100", Kind::Int, BRSCA_FIELD(crossHairRadius100), nullptr},
    {L"RotationSpeedZ_100", Kind::Int, BRSCA_FIELD(rotationSpeedZ100), nullptr},
    {L"RotationSpeedX_100", Kind::Int, BRSCA_FIELD(rotationSpeedX100), nullptr},
    {L"PointSize", Kind::Double, BRSCA_FIELD(pointSize), L"%.2lf"},
    {L"PointSizeCross", Kind::Double, BRSCA_FIELD(pointSizeCross), L"%.2lf"},
    {L"PointSizeParallel", Kind::Double, BRSCA_FIELD(pointSizeParallel), L"%.2lf"},
    {L"RenderingMode", Kind::Int, BRSCA_FIELD(renderingMode), nullptr},
    {L"CrossSectionThicknessAdjust", Kind::Int, BRSCA_FIELD(crossSectionThicknessAdjust), nullptr},
    {L"SnapType", Kind::Int, BRSCA_FIELD(snapType), nullptr},
    {L"SnapRadius_m", Kind::Double, BRSCA_FIELD(snapRadiusM), L"%.3lf"},
    {L"DefaultPtcFile", Kind::Text, BRSCA_FIELD(defaultPtcFile), nullptr},
    {L"wheelSpeed_100", Kind::Int, BRSCA_FIELD(wheelSpeed100), nullptr},
    {L"CursorMask", Kind::Int, BRSCA_FIELD(cursorMask), nullptr},
    {L"FollowMask", Kind::Int, BRSCA_FIELD(followMask), nullptr},
    {L"PassiveCrossInvColor", Kind::Colour, BRSCA_FIELD(passiveCrossInvColor), nullptr},
    {L"PassiveCrossColor", Kind::Colour, BRSCA_FIELD(passiveCrossColor), nullptr},
    {L"SynchCameraDistance_m", Kind::Double, BRSCA_FIELD(synchCameraDistanceM), L"%.3lf"},
    {L"MaxChannelWidth", Kind::Int, BRSCA_FIELD(maxChannelWidth), nullptr},
    {L"StaticStereoLimit_m", Kind::Double, BRSCA_FIELD(staticStereoLimitM), L"%.3lf"},
    {L"PredictNextPoint", Kind::Int, BRSCA_FIELD(predictNextPoint), nullptr},
    {L"RgbInputBitWidth_bits", Kind::Int, BRSCA_FIELD(rgbInputBitWidthBits), nullptr},
    {L"RgbInputBitWidthFixed", Kind::Int, BRSCA_FIELD(rgbInputBitWidthFixed), nullptr},
    {L"ScreenHeight_cm", Kind::Double, BRSCA_FIELD(screenHeightCm), L"%.1lf"},
    {L"PointMem_Gb", Kind::Double, BRSCA_FIELD(pointMemGb), L"%.2lf"},
    {L"ImageMem_Gb", Kind::Double, BRSCA_FIELD(imageMemGb), L"%.2lf"},
    {L"lastActiveZx_m", Kind::Double, BRSCA_FIELD(lastActiveZ[0]), L"%.3lf"},
    {L"lastActiveZy_m", Kind::Double, BRSCA_FIELD(lastActiveZ[1]), L"%.3lf"},
    {L"lastActiveZz_m", Kind::Double, BRSCA_FIELD(lastActiveZ[2]), L"%.3lf"},
};
// Separate from kKeys because the per-view keys are read and written between the two lists.
const Key kLastKeys[] = {
    {L"LastSessionFile", Kind::Text, BRSCA_FIELD(lastSessionFile), nullptr},
    {L"shadowBlockSize_MP", Kind::Int, BRSCA_FIELD(shadowBlockSizeMP), nullptr},
};
#undef BRSCA_FIELD

// The per-view keys "classHueMix_0".."brightness_7", in record order.
struct ViewKey {
    wchar_t name[64];
    double* value;
};

// Entries 0 to 7 are the hue mixes and 8 to 15 the brightness values. The pointers lead into s, so
// the array must not outlive it.
void viewKeys(PluginSettings& s, ViewKey (&out)[16]) {
    for (int i = 0; i < 8; ++i) {
        std::swprintf(out[i].name, std::size(out[i].name), L"%.40ls%d", L"classHueMix_", i);
        out[i].value = &s.classHueMix[i];
        std::swprintf(out[8 + i].name, std::size(out[8 + i].name), L"%.40ls%d", L"brightness_", i);
        out[8 + i].value = &s.brightness[i];
    }
}

void readKey(const kxr::UpfTable& table, const Key& key, PluginSettings& s) {
    char* field = reinterpret_cast<char*>(&s) + key.offset;
    switch (key.kind) {
        case Kind::Int: {
            int32_t v;
            // v is uninitialised until getInt returns 1; on other results the field keeps the
            // default set before.
            if (kxr::UpfTable::getInt(&v, table, key.name) == 1) std::memcpy(field, &v, sizeof v);
            break;
        }
        case Kind::Double: {
            double v;
            if (kxr::UpfTable::getDouble(&v, table, key.name) == 1) std::memcpy(field, &v, sizeof v);
            break;
        }
        case Kind::Colour: {
            wchar_t text[100];
            if (kxr::UpfTable::getString(text, table, key.name, 99) == 1) {
                const uint32_t v = parseColour(text);
                std::memcpy(field, &v, sizeof v);
            }
            break;
        }
        case Kind::Text:
            kxr::UpfTable::getString(reinterpret_cast<wchar_t*>(field), table, key.name, kSettingsTextChars - 1);
            break;
    }
}

void writeKey(kxr::UpfTable* table, const Key& key, const PluginSettings& s) {
    const char* field = reinterpret_cast<const char*>(&s) + key.offset;
    switch (key.kind) {
        case Kind::Int: {
            int32_t v;
            std::memcpy(&v, field, sizeof v);
            kxr::UpfTable::setInt(table, key.name, v);
            break;
        }
        case Kind::Double: {
            double v;
            std::memcpy(&v, field, sizeof v);
            setDouble(table, key.name, key.format, v);
            break;
        }
        case Kind::Colour: {
            uint32_t v;
            std::memcpy(&v, field, sizeof v);
            wchar_t text[21];
            formatColour(text, 21, v);
            kxr::UpfTable::setString(table, key.name, text);
            break;
        }
        case Kind::Text:
            kxr::UpfTable::setString(table, key.name, reinterpret_cast<const wchar_t*>(field));
            break;
    }
}

}  // namespace

PluginSettings& settings() { return gSettings; }
const PluginSettings& settingsSnapshot() { return gSnapshot; }

void setDefaultSettings(PluginSettings& s) {
    // Must come first: it also clears padding bytes, which the memcmp in writeSettingsIfChanged
    // compares, and zeroes the fields not set below, such as classHueMix and lastActiveZ.
    std::memset(&s, 0, sizeof s);
    s.depthIncrementMm = 20;
    s.crossInvColor = 255u << 24;
    s.crossColor = 0xFFFFFFFFu;
    s.snappingMask = 127;
    s.crossHairRadius100 = 30;
    s.rotationSpeedZ100 = 50;
    s.rotationSpeedX100 = 50;
    s.pointSize = 0;
    s.pointSizeCross = 3000;
    s.pointSizeParallel = 3000;
    s.renderingMode = 5;
    s.crossSectionThicknessAdjust = 100;
    s.snapType = 0;
    s.snapRadiusM = 0.1;
    s.wheelSpeed100 = 50;
    s.cursorMask = 127;
    s.followMask = 255;
    s.passiveCrossInvColor = 255u << 24;
    s.passiveCrossColor = 0xFF808080u;
    s.synchCameraDistanceM = 20;
    s.maxChannelWidth = 16;
    s.staticStereoLimitM = 0;
    s.predictNextPoint = 0;
    // Each LAS file at the width its points show, stored as every earlier build
    // stored it, so that each reads a file this one wrote as it meant it.
    s.rgbInputBitWidthBits = 16;
    s.rgbInputBitWidthFixed = 0;
    s.screenHeightCm = 40;
    s.pointMemGb = 0;
    s.imageMemGb = 0;
    for (double& b : s.brightness) b = 0.5;
    s.shadowBlockSizeMP = 1;
}

void readSettings(const kxr::UpfTable& table) {
    PluginSettings& s = gSettings;
    setDefaultSettings(s);
    for (const Key& k : kKeys) readKey(table, k, s);
    ViewKey views[16];
    viewKeys(s, views);
    for (ViewKey& v : views) kxr::UpfTable::getDouble(v.value, table, v.name);
    for (const Key& k : kLastKeys) readKey(table, k, s);
    // Taken after all keys are in, so that loading values other than the defaults does not count
    // as a change.
    std::memcpy(&gSnapshot, &s, sizeof s);
}

// Compares with the values as last read, since the snapshot is not renewed here. 0 means that the
// table was left untouched, 1 that the whole set was written, whichever setting had changed.
int writeSettingsIfChanged(kxr::UpfTable* table) {
    PluginSettings& s = gSettings;
    if (std::memcmp(&s, &gSnapshot, sizeof s) == 0) return 0;
    for (const Key& k : kKeys) writeKey(table, k, s);
    ViewKey views[16];
    viewKeys(s, views);
    for (ViewKey& v : views) setDouble(table, v.name, L"%.3lf", *v.value);
    for (const Key& k : kLastKeys) writeKey(table, k, s);
    return 1;
}

// Width 16 alone is not taken as a fixed choice: with the flag at 0 the result is 0, with 1 it is
// 16. Other positive widths, such as 12, count whatever the flag says, and zero or less gives 0.
unsigned lasColourWidth(const PluginSettings& s) {
    if (s.rgbInputBitWidthBits <= 0) return 0;
    if (s.rgbInputBitWidthBits == 16 && s.rgbInputBitWidthFixed != 1) return 0;
    return unsigned(s.rgbInputBitWidthBits);
}

// The format rounds what is stored: 0.126 with %.2lf becomes 0.13. Text that does not fit into 100
// characters, as for 1e120, makes swprintf return a negative number, and the table is left alone.
int setDouble(kxr::UpfTable* table, const wchar_t* key, const wchar_t* format, double value) {
    wchar_t text[100];
    if (std::swprintf(text, std::size(text), format ? format : L"%.3f", value) < 0) return 0;
    return kxr::UpfTable::setString(table, key, text);
}

// Reads up to four numbers parted by semicolons, the first into the top byte: 255;128;0;64 gives
// 0xFF800040. Missing fields count as 0, so 1;2 gives 0x01020000, and null text gives 0.
uint32_t parseColour(const wchar_t* text) {
    uint32_t colour = 0;
    const wchar_t* p = text;
    for (int i = 0; i < 4; ++i) {
        long v = 0;
        if (p && *p) {
            wchar_t* end = nullptr;
            v = std::wcstol(p, &end, 10);
            // wcstol stops at the first character that is not part of the number, and the loop
            // below skips the rest of the field, so 12x;5 yields 12 and 5. A field without a
            // number yields 0.
            p = end;
            while (*p && *p != L';') ++p;
            if (*p == L';') ++p;
            else p = nullptr;
        }
        // Only the low byte counts: 256 becomes 0 and -1 becomes 255.
        colour |= (uint32_t(v) & 0xFF) << (24 - 8 * i);
    }
    return colour;
}

void formatColour(wchar_t* out, int chars, uint32_t colour) {
    std::swprintf(out, size_t(chars), L"%d;%d;%d;%d", int(colour >> 24), int((colour >> 16) & 0xFF),
                  int((colour >> 8) & 0xFF), int(colour & 0xFF));
}

// Numbers below 4, negative ones included, take the parallel size, 4 and 5 the cross size, 6 and
// above pointSize. setPointSizeOfView has to split at the same numbers, or a size set for one view
// would be read for another.
double pointSizeOfView(const PluginSettings& s, int viewIndex) {
    if (viewIndex >= 6) return s.pointSize;
    if (viewIndex >= 4) return s.pointSizeCross;
    return s.pointSizeParallel;
}

// One setting serves several views: a size set for view 5 changes view 4 too.
void setPointSizeOfView(PluginSettings& s, int viewIndex, double size) {
    if (viewIndex >= 6) s.pointSize = size;
    else if (viewIndex >= 4) s.pointSizeCross = size;
    else s.pointSizeParallel = size;
}

}  // namespace brsca
