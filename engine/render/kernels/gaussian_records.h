// The Gaussian-splat renderer's record (224 bytes), shared by the host and the
// kernels through gaussianRenderMemory_c. Every pointer is a device address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

// The splat cells' tables as the kernels find them (engine/render/cells.h).
struct CellTables {
    int32_t cellCount;
    int32_t cellCapacity;
    int32_t instanceCount;
    int32_t instanceCapacity;
    uint64_t cells;      // device address of the DeviceCell table
    uint64_t instances;  // device address of the DeviceCellInstance table
};
static_assert(sizeof(CellTables) == 32);

struct GaussianRenderMemory {
    uint64_t self;           // device address of gaussianRenderMemory_c (where uploads go)
    uint32_t capacity;       // Gaussians the per-Gaussian arrays hold
    uint32_t count;          // Gaussians drawn in this frame
    uint32_t pairs;          // (tile, Gaussian) pairs of the eye being rendered
    uint32_t reserved20;
    uint32_t tilesX, tilesY; // 24 x 24 pixel tiles
    // Primary arrays (48 bytes a Gaussian) and the tile start table.
    uint64_t positions;      // 3 x f32, view-rotated position
    uint64_t covariances;    // 6 x f32: xx, xy, xz, yy, yz, zz
    uint64_t centresLeft;    // u32 packed centre words
    uint64_t centresRight;
    uint64_t centres;        // the eye being rendered: centresLeft or centresRight
    uint64_t colours;        // u32: opacity << 24 | red << 16 | green << 8 | blue
    uint64_t tileStarts;     // u32 x (tilesX x tilesY + 1)
    CellTables cells;        // the splat cells' tables
    // Projection buffer (per frame, for the drawn count).
    uint64_t depths;         // f32, the low half of the pair keys; the buffer's base
    uint64_t radii;          // f32 pixels, 0 = not rendered
    uint64_t conics;         // 3 x f32: inverse 2D covariance
    uint64_t tileCounts;     // u32
    uint64_t prefixSums;     // u32, inclusive
    uint64_t scanScratchBytes;
    uint64_t scanScratch;
    // Sort buffer (per eye, for the pair count).
    uint64_t keysIn;         // u64: tile << 32 | depth bits; the buffer's base
    uint64_t keysOut;
    uint64_t valuesIn;       // u32 Gaussian index
    uint64_t valuesOut;
    uint64_t sortScratchBytes;
    uint64_t sortScratch;
};
static_assert(sizeof(GaussianRenderMemory) == 224);
static_assert(offsetof(GaussianRenderMemory, tilesX) == 24);
static_assert(offsetof(GaussianRenderMemory, centres) == 64);
static_assert(offsetof(GaussianRenderMemory, tileStarts) == 80);
static_assert(offsetof(GaussianRenderMemory, cells) == 88);
static_assert(offsetof(GaussianRenderMemory, depths) == 120);
static_assert(offsetof(GaussianRenderMemory, prefixSums) == 152);
static_assert(offsetof(GaussianRenderMemory, keysIn) == 176);
static_assert(offsetof(GaussianRenderMemory, sortScratch) == 216);

}  // namespace kxr
