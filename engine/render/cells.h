// Cells: small clouds of Gaussian splats that a caller defines (a symbol, a piece
// of equipment), and instances that place a cell at a world position. Cells and
// instances live in two engine-wide lists (kxreng_cells.h). Creating a cell
// uploads its splats, compressed, to every render worker's device (command 45);
// synchronising the instances uploads their positions in the com tree's grid units
// (command 47). The device tables are fixed: 100 cells and 1000 instances per
// engine; uploads beyond them are refused, and nothing is written past them.
// Their counts and addresses go to the kernels in the Gaussian render record.
//
// Deleted cells and removed instances leave the lists but stay allocated until kxrFree,
// so pointers a host still holds stay valid. A cell created before the project's tree
// waits in its engine and goes up once command 9 has set the tree up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/render/kernels/gaussian_records.h"
#include "engine/base/point_types.h"

namespace kxr {

struct GpuEngine;

// A splat of a cell as the caller passes it (64 bytes).
struct CellSplat {
    float position[3];  // world units from the cell's origin
    float rotation[4];  // quaternion
    float scale[3];
    float opacity;      // before the logistic function
    float colour[3];    // spherical-harmonic degree 0
    uint8_t unused56[4];
    uint8_t classByte;
    uint8_t unused61[3];
};
static_assert(sizeof(CellSplat) == 64);
static_assert(offsetof(CellSplat, opacity) == 40 && offsetof(CellSplat, classByte) == 60);

// A cell of the engine's list: the caller's splats copied.
struct Cell {
    uint32_t splatCount = 0;
    uint32_t kind = 8;
    uint8_t reserved[40] = {};   // the first 36 go to the device record
    CellSplat* splats = nullptr;
    uint64_t deviceRecord = 0;  // worker 0's device record, 0 when the upload failed
};

// An instance: a cell at a world position (40 bytes).
struct CellInstance {
    Cell* cell;
    uint64_t reserved;
    double position[3];
};
static_assert(sizeof(CellInstance) == 40);

// The cell table's record of a cell on the device (64 bytes).
struct DeviceCell {
    uint32_t splatCount;
    uint32_t kind;
    uint8_t reserved[36];
    uint32_t zero;
    uint64_t gridCoordinates;  // Point3Di a splat
    uint64_t splats;           // CompressedSplat a splat
};
static_assert(sizeof(DeviceCell) == 64);
static_assert(offsetof(DeviceCell, gridCoordinates) == 48 && offsetof(DeviceCell, splats) == 56);

// An instance on the device (24 bytes): grid units of the com tree.
struct DeviceCellInstance {
    uint64_t reserved;
    int32_t x, y, z;
    uint32_t zero;
};
static_assert(sizeof(DeviceCellInstance) == 24);

// A splat compressed as the "Gaussian Splat Compressed" channel stores it (16 bytes).
struct CompressedSplat {
    int8_t rotation[4];
    uint16_t scale[3];  // half precision
    uint8_t opacity;
    uint8_t colour[3];
    uint8_t classByte;
    uint8_t flag;       // 255
};
static_assert(sizeof(CompressedSplat) == 16);
static_assert(offsetof(CompressedSplat, scale) == 4 && offsetof(CompressedSplat, opacity) == 10 &&
              offsetof(CompressedSplat, classByte) == 14);

// The cell part of the Gaussian render record, `CellTables`, is declared with the
// record (kernels/gaussian_records.h).

constexpr int32_t kCellCapacity = 100;
constexpr int32_t kCellInstanceCapacity = 1000;

// One engine's cells on the device: both tables with their host mirrors, and the
// grid-coordinate and splat arrays of every uploaded cell.
struct GpuCells {
    DeviceCell* cellTable = nullptr;
    DeviceCellInstance* instanceTable = nullptr;
    std::vector<DeviceCell> hostCells;
    std::vector<DeviceCellInstance> hostInstances;
    std::vector<void*> arrays;
    std::vector<Cell*> waiting;  // created before the engine had the project's tree
};

// The conversions of an upload. Grid coordinates: position / grid scale per axis
// (doubles), narrowed to float and rounded half away from zero (saturated).
Point3Di cellGridPoint(const float position[3], const PointCloudSummary& grid);
CompressedSplat compressCellSplat(const CellSplat& splat);
// Half precision of a scale: round to nearest even, finite values beyond the
// largest half stay the largest half, infinities stay, not a number is 0x7FFF.
uint16_t cellScaleHalf(float value);
// (int)((position - offset) / scale) per axis, saturated.
DeviceCellInstance quantiseCellInstance(const CellInstance& instance, const PointCloudSummary& grid);

// Command 45 on one engine: the cell's record goes to the next entry of the cell
// table (allocated with the first cell) and its arrays to the device. Returns the
// device address of the record, or 0 when the table is full (refused, logged), the
// engine has no device or com tree, or a device allocation or copy failed (what
// this upload took goes back).
uint64_t uploadCell(GpuEngine& engine, const Cell& cell);
// Once the engine has the project's tree: the cells that waited for it go up in
// creation order (a cell deleted meanwhile too, as one deleted after its upload
// stays on the device). With keepRecords (worker 0) each cell takes its record.
void uploadWaitingCells(GpuEngine& engine, bool keepRecords);
// Command 47 on one engine: n instances into the instance table (allocated with the
// first synchronisation). Returns the table's device address, or 0 when n exceeds
// the table (refused, logged; the table keeps what it held), the engine has no
// device or com tree, or a copy failed (the table then counts no instance).
uint64_t uploadCellInstances(GpuEngine& engine, uint32_t n, const CellInstance* instances);
// Frees both tables and every cell's arrays (the engine's release).
void releaseGpuCells(GpuEngine& engine);

// The engine-wide lists (the exports' side, kxreng_cells.h).
// A new list holding the instance records in list order; the caller owns the list.
std::vector<CellInstance*> copyCellInstances();
// Frees every cell and instance record, listed or not (kxrFree).
void freeCellLists();

}  // namespace kxr
