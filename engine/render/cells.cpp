/*
 * Keeps cells (groups of splats) and their placed instances in engine-wide host lists and mirrors
 * them in device tables for the Gaussian kernels. The kxr calls change the lists, and creating a
 * cell or synchronising the instances also posts a command to the workers. The worker side
 * converts positions to the grid of the loaded tree, fills the tables and then sends the Gaussian
 * record, which carries their addresses and counts. Adding, removing or deleting touches the host
 * lists alone, so kxrSynchCellInstances has to follow before the device sees a changed set of
 * instances.
 */
#include "engine/render/cells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <new>

#include "engine/store/encodings.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/workers.h"
#include "engine/render/gpu_engine.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/render/kxreng_cells.h"
#include "engine/store/oct_grid.h"
#include "engine/store/ply_reader.h"

namespace kxr {

namespace {

using plat::gpu::CopyKind;
using plat::gpu::kSuccess;

bool toDevice(void* target, const void* source, size_t bytes) {
    return gpu().memcpy(target, source, bytes, CopyKind::HostToDevice) == kSuccess;
}

// The record behind gaussianRenderMemory_c after a change of its cell part.
bool uploadGaussianRecord(GpuEngine& engine) {
    // Without the symbol there is no target to copy to, which counts as a failed upload.
    void* symbol = engine.symbol(KernelSymbol::GaussianRecord);
    return symbol && toDevice(symbol, &engine.gaussianRecord, sizeof engine.gaussianRecord);
}

// The tree is required because its summary holds the scale and offset of the grid that positions
// are converted to.
bool hasDeviceAndTree(const GpuEngine& engine) {
    return engine.pixelWords && engine.tree && engine.symbol(KernelSymbol::GaussianRecord);
}

// A device table of `capacity` records with its zeroed host mirror, allocated once
// (the first upload); its capacity and address go to the Gaussian render record.
template <typename Record>
bool haveTable(Record** table, std::vector<Record>& mirror, int32_t capacity, int32_t* capacityField,
               uint64_t* addressField) {
    if (*table) return true;
    void* memory = nullptr;
    // The table pointer is still null after a failure, so a later upload tries the allocation
    // again.
    if (gpu().malloc(&memory, sizeof(Record) * size_t(capacity)) != kSuccess) return false;
    *table = static_cast<Record*>(memory);
    // Only the host mirror is zeroed. The device memory is not written here, so the counts in the
    // record must limit what is read from it.
    mirror.assign(size_t(capacity), Record{});
    *capacityField = capacity;
    *addressField = uint64_t(uintptr_t(memory));
    return true;
}

// The engine-wide lists. Records stay allocated until kxrFree, so a pointer a caller
// still holds (or a copied instance list) never dangles; deleted cells and removed
// instances wait in `retired`.
struct CellLists {
    // Each record belongs to one of these four containers; deleting or removing moves its pointer
    // to a retired one and frees nothing.
    std::list<Cell*> cells;
    std::list<CellInstance*> instances;
    std::vector<Cell*> retiredCells;
    std::vector<CellInstance*> retiredInstances;
};

CellLists& lists() {
    static CellLists l;
    return l;
}

// Compares addresses without following the pointer, so null, a deleted cell or an unknown address
// simply gives false.
bool listed(const Cell* cell) {
    const std::list<Cell*>& cells = lists().cells;
    return cell && std::find(cells.begin(), cells.end(), cell) != cells.end();
}

void freeCell(Cell* cell) {
    if (!cell) return;
    delete[] cell->splats;
    delete cell;
}

// Posts a cell command to every worker with its parameter block and returns what
// worker 0 left at `resultAt`; 0 without workers.
uint64_t postCellCommand(int command, const void* params, size_t bytes, size_t resultAt) {
    EngineGlobals& e = engine();
    if (e.workerCount <= 0) return 0;
    ApiLockGuard lock;
    if (!lock.held() || !runCommand(command, params, bytes)) return 0;
    uint64_t result = 0;
    // The answer is taken from worker 0's mailbox, since the caller's block is const and stays as
    // it was. The lock lives until the return and so covers this read.
    std::memcpy(&result, e.mailboxes[0].params + resultAt, sizeof result);
    return result;
}

}  // namespace

// ---- conversions ------------------------------------------------------------------------

Point3Di cellGridPoint(const float position[3], const PointCloudSummary& grid) {
    // The grid offset is not subtracted here, unlike in quantiseCellInstance. With a scale of 0.5,
    // 1.25 becomes 2.5 and rounds to 3, and -1.25 gives -3, since std::round moves halves away
    // from zero. An axis with scale 0 gives 0.
    const double scale[3] = {grid.scaleX, grid.scaleY, grid.scaleZ};
    int32_t g[3];
    for (int a = 0; a < 3; ++a) {
        // The quotient is narrowed to float before rounding, so beyond 2^24 not every whole grid
        // step can be told apart.
        const float q = scale[a] != 0.0 ? float(double(position[a]) / scale[a]) : 0.0f;
        g[a] = rules::saturateInt(double(std::round(q)));
    }
    return Point3Di{g[0], g[1], g[2]};
}

// NaN is given one fixed pattern, 0x7FFF, which is itself a half-precision NaN, and does not go
// through halfFromFloat.
uint16_t cellScaleHalf(float value) { return std::isnan(value) ? 0x7FFF : halfFromFloat(value); }

CompressedSplat compressCellSplat(const CellSplat& splat) {
    CompressedSplat c{};
    for (int k = 0; k < 4; ++k) c.rotation[k] = quaternionByte(splat.rotation[k]);
    for (int k = 0; k < 3; ++k) c.scale[k] = cellScaleHalf(splat.scale[k]);
    c.opacity = plyOpacityByte(splat.opacity);
    for (int k = 0; k < 3; ++k) c.colour[k] = plyColourByte(splat.colour[k]);
    c.classByte = splat.classByte;
    c.flag = 255;
    return c;
}

DeviceCellInstance quantiseCellInstance(const CellInstance& instance, const PointCloudSummary& grid) {
    const double scale[3] = {grid.scaleX, grid.scaleY, grid.scaleZ};
    // An instance is placed in the cloud's coordinates, so the offset comes off first: position
    // 103, offset 100 and scale 0.5 give grid step 6.
    const double offset[3] = {grid.offsetX, grid.offsetY, grid.offsetZ};
    int32_t g[3];
    for (int a = 0; a < 3; ++a)
        g[a] = scale[a] != 0.0 ? rules::saturateInt((instance.position[a] - offset[a]) / scale[a]) : 0;
    return DeviceCellInstance{instance.reserved, g[0], g[1], g[2], 0};
}

// ---- the worker side --------------------------------------------------------------------

uint64_t uploadCell(GpuEngine& engine, const Cell& cell) {
    if (!hasDeviceAndTree(engine)) return 0;
    GpuCells& cells = engine.cells;
    CellTables& t = engine.gaussianRecord.cells;
    // The count doubles as the next free slot. Slots are only appended; deleting a cell on the
    // host gives none back, and releaseGpuCells starts again from 0.
    const int32_t i = t.cellCount;
    if (i >= kCellCapacity) {
        logPrintf("Cell table full (%d cells): the cell was not uploaded\n", int(kCellCapacity));
        return 0;
    }
    if (!haveTable(&cells.cellTable, cells.hostCells, kCellCapacity, &t.cellCapacity, &t.cells)) return 0;
    DeviceCell record{};
    record.splatCount = cell.splatCount;
    record.kind = cell.kind;
    std::memcpy(record.reserved, cell.reserved, sizeof record.reserved);
    const uint64_t n = cell.splatCount;
    std::vector<Point3Di> grid;
    std::vector<CompressedSplat> splats;
    // The splat count comes from the caller and may be larger than host memory allows; that ends
    // as a failed upload, not as an exception in the worker.
    try {
        grid.resize(n);
        splats.resize(n);
    } catch (const std::bad_alloc&) {
        return 0;  // no host memory for the converted arrays
    }
    for (uint64_t k = 0; k < n; ++k) {
        grid[k] = cellGridPoint(cell.splats[k].position, engine.tree->summary);
        splats[k] = compressCellSplat(cell.splats[k]);
    }
    void* gridArray = nullptr;
    void* splatArray = nullptr;
    // Frees whichever arrays exist and yields the 0 that means failure. It relies on a pointer
    // being null unless its allocation succeeded, which is why both are reset after a failed
    // malloc.
    auto undo = [&] {
        if (gridArray) gpu().free(gridArray);
        if (splatArray) gpu().free(splatArray);
        return uint64_t(0);
    };
    if (gpu().malloc(&gridArray, n * sizeof(Point3Di)) != kSuccess) gridArray = nullptr;
    if (!gridArray || gpu().malloc(&splatArray, n * sizeof(CompressedSplat)) != kSuccess) {
        splatArray = nullptr;
        return undo();
    }
    record.gridCoordinates = uint64_t(uintptr_t(gridArray));
    record.splats = uint64_t(uintptr_t(splatArray));
    // The arrays go first and the record that points to them last. If a copy fails, the count has
    // not moved, so slot i is simply used again by the next cell.
    if (!toDevice(gridArray, grid.data(), n * sizeof(Point3Di)) ||
        !toDevice(splatArray, splats.data(), n * sizeof(CompressedSplat)) ||
        !toDevice(cells.cellTable + i, &record, sizeof record))
        return undo();
    // Counted only once its record and arrays are on the device.
    cells.hostCells[size_t(i)] = record;
    // Kept so that releaseGpuCells can free them; from here on undo must not run.
    cells.arrays.push_back(gridArray);
    cells.arrays.push_back(splatArray);
    t.cellCount = i + 1;
    // A failure here is only logged. The cell stays counted in the host record, so the next
    // successful upload of that record makes it known to the kernels.
    if (!uploadGaussianRecord(engine)) logPrintf("Cell record not uploaded to the kernels\n");
    return uint64_t(uintptr_t(cells.cellTable + i));
}

void uploadWaitingCells(GpuEngine& engine, bool keepRecords) {
    // Takes the whole queue at once. A cell whose upload fails is not put back.
    const std::vector<Cell*> waiting = std::move(engine.cells.waiting);
    engine.cells.waiting.clear();
    for (Cell* cell : waiting) {
        const uint64_t record = uploadCell(engine, *cell);
        // The cell is a host object with a single deviceRecord, while each engine has a table of
        // its own, so the caller decides whose address is stored.
        if (keepRecords) cell->deviceRecord = record;
    }
}

// Replaces the whole instance table on each call instead of appending. An empty list is valid: it
// copies nothing, sets the count to 0 and still returns the table's address, because 0 is reserved
// for failure.
uint64_t uploadCellInstances(GpuEngine& engine, uint32_t n, const CellInstance* instances) {
    if (!hasDeviceAndTree(engine)) return 0;
    GpuCells& cells = engine.cells;
    CellTables& t = engine.gaussianRecord.cells;
    if (n > uint32_t(kCellInstanceCapacity)) {
        logPrintf("Too many cell instances (%u of at most %d): none were uploaded\n", n, int(kCellInstanceCapacity));
        return 0;
    }
    if (!haveTable(&cells.instanceTable, cells.hostInstances, kCellInstanceCapacity, &t.instanceCapacity,
                   &t.instances))
        return 0;
    for (uint32_t k = 0; k < n; ++k) cells.hostInstances[k] = quantiseCellInstance(instances[k], engine.tree->summary);
    const bool copied = n == 0 || toDevice(cells.instanceTable, cells.hostInstances.data(), n * sizeof(DeviceCellInstance));
    // After a failed copy the table may be partly overwritten, so the count drops to 0 and the
    // record is sent in either case.
    t.instanceCount = copied ? int32_t(n) : 0;
    uploadGaussianRecord(engine);
    return copied ? uint64_t(uintptr_t(cells.instanceTable)) : 0;
}

void releaseGpuCells(GpuEngine& engine) {
    GpuCells& cells = engine.cells;
    for (void* a : cells.arrays) gpu().free(a);
    if (cells.cellTable) gpu().free(cells.cellTable);
    if (cells.instanceTable) gpu().free(cells.instanceTable);
    // Clearing the table pointers makes haveTable allocate afresh on the next upload; the waiting
    // queue is dropped too.
    cells = GpuCells{};
    engine.gaussianRecord.cells = CellTables{};
}

// ---- the lists ----------------------------------------------------------------------------

std::vector<CellInstance*> copyCellInstances() {
    // Copies the pointers, not the instances. They stay valid after a removal, until freeCellLists
    // runs.
    const std::list<CellInstance*>& l = lists().instances;
    return std::vector<CellInstance*>(l.begin(), l.end());
}

void freeCellLists() {
    CellLists& l = lists();
    for (Cell* c : l.cells) freeCell(c);
    for (Cell* c : l.retiredCells) freeCell(c);
    for (CellInstance* i : l.instances) delete i;
    for (CellInstance* i : l.retiredInstances) delete i;
    // Forgets the freed pointers, so a second call finds nothing to free.
    l = CellLists{};
}

}  // namespace kxr

using kxr::Cell;
using kxr::CellInstance;
using kxr::CellSplat;

void* kxrCreateCell(unsigned int count, unsigned int recordSize, void* splats) {
    using namespace kxr;
    // The record size must match CellSplat exactly, because the splats are copied as raw bytes.
    // Null splats are accepted only with a count of 0.
    if (recordSize != sizeof(CellSplat) || (count > 0 && !splats)) return nullptr;
    auto cell = std::make_unique<Cell>();
    cell->splatCount = count;
    // At least one element is allocated, so an empty cell has a non-null array too.
    cell->splats = new (std::nothrow) CellSplat[count ? count : 1];
    if (!cell->splats) return nullptr;
    if (count) std::memcpy(cell->splats, splats, size_t(count) * sizeof(CellSplat));
    struct {
        Cell* cell;
        uint64_t result;
    } params{cell.get(), 0};
    // A result of 0 does not undo the creation: the cell is listed and returned all the same, with
    // deviceRecord 0.
    cell->deviceRecord = postCellCommand(kCmdUploadCell, &params, sizeof params, offsetof(decltype(params), result));
    lists().cells.push_back(cell.get());
    return cell.release();
}

void kxrDeleteCell(void* cell) {
    using namespace kxr;
    CellLists& l = lists();
    const auto at = std::find(l.cells.begin(), l.cells.end(), static_cast<Cell*>(cell));
    // A pointer that is not listed, such as a cell already deleted, is ignored.
    if (at == l.cells.end()) return;
    l.retiredCells.push_back(*at);
    l.cells.erase(at);
    // Instances of the cell are retired with it, so the next synchronisation no longer sends them.
    // erase returns the following element, so the loop advances by itself only when nothing was
    // removed.
    for (auto i = l.instances.begin(); i != l.instances.end();) {
        if ((*i)->cell == cell) {
            l.retiredInstances.push_back(*i);
            i = l.instances.erase(i);
        } else {
            ++i;
        }
    }
}

void* kxrAddCellInstance(void* cell, double* position, float*, float*) {
    using namespace kxr;
    // Refuses deleted cells as well, since those are no longer in the list.
    if (!listed(static_cast<Cell*>(cell)) || !position) return nullptr;
    auto* instance = new CellInstance{static_cast<Cell*>(cell), 0, {position[0], position[1], position[2]}};
    lists().instances.push_back(instance);
    return instance;
}

int kxrSynchCellInstances() {
    using namespace kxr;
    // The list holds pointers, but the worker side reads one contiguous array, so the records are
    // copied by value. The parameter block points into this vector, which lives until the return.
    std::vector<CellInstance> records;
    for (const CellInstance* i : lists().instances) records.push_back(*i);
    struct {
        int32_t count;
        int32_t unused;
        const CellInstance* instances;
        uint64_t result;
    } params{int32_t(records.size()), 0, records.data(), 0};
    // Tested against 0 instead of being cast to int: an address such as 0x700000000 has 32 zero
    // low bits and would look like a failure.
    return postCellCommand(kCmdUploadCellInstances, &params, sizeof params, offsetof(decltype(params), result)) ? 1
                                                                                                                   : 0;
}

void kxrRemoveCellInstances() {
    using namespace kxr;
    CellLists& l = lists();
    // The pointers move to the retired list before the clear, so handles that callers hold keep
    // pointing at live records.
    l.retiredInstances.insert(l.retiredInstances.end(), l.instances.begin(), l.instances.end());
    l.instances.clear();
}

void kxrSetCellVisibility(void*, unsigned char, kxr::ClassificationMask256) {}

int kxrSynchSingleInstance(void*) { return 0; }
