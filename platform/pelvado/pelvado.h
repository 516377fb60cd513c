// The Pelvado library's exported functions, as the plug-in finds them in the host
// process and as the stand-in library implements them: one declaration of the
// calls and of the records they hand over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/point_types.h"

// Marks the functions a library exports.
#define PELVA_EXPORT __attribute__((visibility("default")))

// The module the functions are looked up in (MicroStation build).
inline constexpr const char* kPelvadoModule = "pelva.dll";

// The coordinate set-up: grid point p lies at origin + p / resolution.
struct PelvaCoordSetup {
    double origin[3];
    uint8_t reserved24[40];
};
static_assert(sizeof(PelvaCoordSetup) == 64);

// One entry of the class table.
#pragma pack(push, 1)
struct PelvaClassEntry {
    uint32_t classNumber;
    uint8_t reserved4[132];
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t reserved139[213];
};
#pragma pack(pop)
static_assert(sizeof(PelvaClassEntry) == 352);
static_assert(offsetof(PelvaClassEntry, red) == 136);

// The display-mode record of one view; only the version word is read.
inline constexpr int32_t kPelvaDisplayModeVersion = 39;
inline constexpr size_t kPelvaDisplayModeBytes = 71600;
struct PelvaDisplayMode {
    uint8_t reserved0[8];
    int32_t version;
    uint8_t settings[kPelvaDisplayModeBytes - 12];
};
static_assert(sizeof(PelvaDisplayMode) == kPelvaDisplayModeBytes);
static_assert(offsetof(PelvaDisplayMode, version) == 8);

// The point table whose address FnPelvaGetTable hands out: the engine reads the
// plain arrays and the named per-point attributes (Gaussian splats) from it.
#pragma pack(push, 1)
struct PelvaPointTable {
    uint8_t reserved0[48];
    const uint16_t* colours;
    const uint16_t* intensities;
    uint8_t reserved64[56];
    const uint8_t* classes;
    uint8_t reserved128[200];
    char16_t attributeNames[80][92];
    const void* attributes[80];
    int32_t attributeCount;
};
#pragma pack(pop)
static_assert(offsetof(PelvaPointTable, colours) == 48);
static_assert(offsetof(PelvaPointTable, classes) == 120);
static_assert(offsetof(PelvaPointTable, attributes) == 15048);
static_assert(offsetof(PelvaPointTable, attributeCount) == 15688);

// The nine exported functions, by type; the exported names are the type names
// without the trailing "Fn".
extern "C" {
// The point array; the count (0 or less: none).
typedef int64_t (*FnPelvaGetPntFn)(Point3Di** points);
// One class byte per point.
typedef void (*FnPelvaGetClsFn)(uint8_t** classes);
// One intensity per point.
typedef void (*FnPelvaGetIntFn)(uint16_t** intensities);
// Three colour components per point.
typedef void (*FnPelvaGetClrFn)(uint16_t** colours);
// Fills the set-up; returns the resolution (grid units per world unit).
typedef int32_t (*FnPelvaGetCoordSetupFn)(PelvaCoordSetup* setup);
// The point table; non-zero when there is one.
typedef int (*FnPelvaGetTableFn)(void** table);
// The display-mode record of a view index; non-zero on success.
typedef int (*FnPelvaGetDisplayModeFn)(const PelvaDisplayMode** record, int viewIndex);
// Writes the address of its entries into the first 8 bytes of buffer; the count.
typedef int (*FnPelvaClassTableFn)(void* buffer);
// Whether a point shows for a visibility bit.
typedef int (*FnPelvaPointVisibleFn)(int bit, int64_t index);
}
