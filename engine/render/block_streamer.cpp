/*
 * Keeps the most wanted octree blocks of a project in memory for drawing, within a host budget
 * and, in GPU mode, a device pool. A view given to setView steers updateImages, which rates the
 * blocks and names the best one still missing; makeRoomAndLoad then reads it, unloading
 * lower-rated blocks where needed. In CPU mode an installed block is drawn from host memory; in
 * GPU mode it is placed in a segment and queued, streamFrame copies it, and uploadLoadedList tells
 * the kernels where it lies. Contexts come from addGpu and must exist before sizePools cuts their
 * segments. GPU context mutexes are taken before the slot table's.
 */
#include "engine/render/block_streamer.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/parallel_for.h"
#include "engine/base/view_matrices.h"
#include "engine/render/coverage.h"
#include "engine/render/cpu_render.h"
#include "engine/render/image_state.h"
#include "engine/store/channel_octree.h"
#include "engine/store/oct_alloc.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "engine/store/splat_records.h"
#include "engine/store/subtree_key.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {

namespace {

constexpr double kSlowWaitMs = 2000.0;

// Waits without limit on m and logs the wait when it was long.
void waitLogged(plat::Mutex& m, const char* label) {
    const uint64_t start = plat::perfCounter();
    m.wait();
    const double ms = double(plat::perfCounter() - start) * 1000.0 / double(plat::perfFrequency());
    if (ms > kSlowWaitMs) plat::logPrintf("%s:%lf ms\n", label, ms);
}

// Rounds up, so 130 bytes in units of 64 take 3. A divisor of 0 gives 0 instead of a division
// fault.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return b ? (a + b - 1) / b : 0; }

// Channel bytes a point takes in the channel pool for a channel of `width` bytes.
uint64_t channelBytesPerPoint(uint32_t width) { return std::max<uint64_t>(width, 4); }

// A block's counts as its shape record gives them (negative counts as 0).
struct ShapeCounts {
    uint64_t nodes, lists, points, g11, g5;
};
// The clamp comes before the cast to unsigned, since a count of -1 would otherwise turn into a
// huge number. Four list slots make one list and a remainder is dropped: 10 slots count as 2
// lists.
ShapeCounts countsOf(const BlockShapeRecord& r) {
    return {uint64_t(std::max(r.nodeUnits, 0)), uint64_t(std::max(r.listSlots, 0)) / 4,
            uint64_t(std::max(r.pointCount, 0)), uint64_t(std::max(r.g11Count, 0)), uint64_t(std::max(r.g5Count, 0))};
}

}  // namespace

// Points in neither the G11 nor the G5 array count as G16 at 6 bytes each; the min keeps the
// unsigned subtraction from wrapping when the two counts exceed the points. With 100 nodes, 10
// lists, 1000 points, 200 G11 and 300 G5, 500 points are G16 and the sum is 1260 + 3000 + 560 +
// 800 + 600 + 122 + 38 + 8 = 6388 bytes.
uint64_t blockTreeBytes(uint64_t nodeCount, uint64_t lists, uint64_t points, uint64_t g11, uint64_t g5) {
    const uint64_t g16 = points - std::min(points, g11 + g5);
    // The last terms: the G5 z bits and the rounding of the device layout's arrays.
    return 12 * (nodeCount + 5) + 6 * g16 + 56 * lists + 4 * g11 + 2 * g5 + 122 + (g5 + 7) / 8 + 8;
}

// A unit is a 64th of a segment, and one run of units addresses both the tree pool and the channel
// pool, so the larger of the two needs decides. A tree of 6388 bytes in segments of 6656 bytes
// needs 6388 * 64 / 6656, rounded up to 62 units. A segment size of 0 leaves that pool out, and
// without tree segments the result is 0.
uint32_t blockUnitCount(uint64_t nodeCount, uint64_t lists, uint64_t points, uint64_t g11, uint64_t g5,
                        uint32_t channelWidth, uint64_t treeSegmentBytes, uint64_t channelSegmentBytes) {
    if (!treeSegmentBytes) return 0;
    const uint64_t tree = blockTreeBytes(nodeCount, lists, points, g11, g5);
    uint64_t units = ceilDiv(tree * 64, treeSegmentBytes);
    if (channelSegmentBytes)
        units = std::max(units, ceilDiv(points * channelBytesPerPoint(channelWidth) * 64, channelSegmentBytes));
    // The callers refuse anything above 64 units, so the cap at 127 changes no decision; a block
    // far too large still reads as too large.
    return uint32_t(std::min<uint64_t>(units, 127));
}

// The tree segments are sized from the list counts of the block files and hold the
// largest block with at most 512 bytes to spare: with finer lists it, or a sparse
// block (a few points in many cells), outgrew its segment and could never be
// placed. Both modes judge alike (the CPU mode sizes its segments too), so that
// both draw from the same lists.
void refineLists(OctGrid& grid, uint64_t treeSegmentBytes) {
    // Only grids of 101 to 3999 lists are rebuilt; others keep the lists of their file.
    if (grid.listCount <= 100 || grid.listCount >= 4000) return;
    const uint32_t before = grid.listCount;
    // The file's arrays are taken out of the grid rather than freed, so that they can go back if
    // the finer lists make the block too large. The grid owns no lists until createLists has run.
    GridListRecord* lists = std::exchange(grid.lists, nullptr);
    GridC32Handle* handles = std::exchange(grid.listHandles, nullptr);
    uint32_t* words = std::exchange(grid.listWords, nullptr);
    grid.createLists(5000, 3);
    if (grid.listCount > 4 * before) grid.createLists(2048, 4);
    // Width 0 and channel segment 0 leave the channel pool out: only the tree bytes decide whether
    // the finer lists are kept.
    const uint32_t units = blockUnitCount(grid.lastNode, grid.listCount, grid.pointCount, grid.g11Count, grid.g5Count,
                                          0, treeSegmentBytes, 0);
    // After the swaps the locals hold the refined arrays and the grid the old ones. The count is
    // not swapped, so it is set back by hand; it must match the arrays, because later loops over
    // the lists run to listCount.
    if (units > 64) {  // the file's lists again
        std::swap(grid.lists, lists);
        std::swap(grid.listHandles, handles);
        std::swap(grid.listWords, words);
        grid.listCount = before;
    }
    // Whichever set the grid does not keep is freed here, the refined one after a swap and the
    // file's one otherwise.
    octFree(lists);
    octFree(handles);
    octFree(words);
}

// ---- GPU context ----------------------------------------------------------------

int32_t BlockStreamerGpu::findFreeRun(uint32_t segment, uint32_t units) const {
    // A width of 0 or above 64 is logged and answered with -1, the same answer as for a full
    // segment, so the caller has to rule such widths out first if it wants to tell them apart.
    if (units == 0 || units > 64) {
        plat::logPrintf("E (Width=%d)\n", int(units));
        return -1;
    }
    if (segment >= segmentBits.size()) return -1;
    const uint64_t used = segmentBits[segment];
    if (units == 64) return used == 0 ? 0 : -1;  // a whole segment never spills
    const bool last = segment + 1 >= segmentBits.size();
    // The last segment has no neighbour to spill into; treating that neighbour as fully used keeps
    // a run from reaching past the pool.
    const uint64_t next = last ? ~0ull : segmentBits[segment + 1];
    // Inside the segment first (starts 0..64 - units), then runs that spill into
    // the next one; the lowest start wins either way.
    for (uint32_t first = 0; first < 64; ++first) {
        // With 10 units the last start inside a segment is 54. In the last segment the search ends
        // there; in another one a start of 60 is possible and takes bits 60 to 63 here and 0 to 5
        // of the next segment.
        if (first > 64 - units && last) break;
        bool free = true;
        for (uint32_t u = first; u < first + units && free; ++u)
            free = u < 64 ? !(used >> u & 1) : !(next >> (u - 64) & 1);
        if (free) return int32_t(first);
    }
    return -1;
}

namespace {
// Calls f(segment, bit) for each unit of the slot's run.
template <typename F>
void forEachUnit(const BlockGpuPart& part, F f) {
    // Unit numbers run on past 63 and carry into the next segment: segment 2, first unit 60 and 10
    // units give bits 60 to 63 of segment 2 and bits 0 to 5 of segment 3.
    for (uint32_t u = part.firstUnit(); u < part.firstUnit() + part.unitCount(); ++u)
        f(part.segment() + u / 64, u % 64);
}
}  // namespace

// Writes the place into the slot, reserves its units and queues the copy. The caller holds the
// context's mutex, must have found the run free, and stores the slot in the table itself. Success
// shows only in kSlotPlaced: with a full queue the flag is cleared and no bit is set, so the place
// in the slot then means nothing.
void BlockStreamerGpu::placeBlock(BlockSlot& slot, uint32_t segment, uint32_t first) {
    slot.gpu.setPlace(segment, first);
    slot.gpuIndex = deviceIndex;
    if (int(pendingCopies.size()) >= kGpuQueueLimit) {
        // The renderer has not taken the queued copies yet: no units are reserved.
        slot.flags &= ~kSlotPlaced;
        return;
    }
    forEachUnit(slot.gpu, [&](uint32_t s, uint32_t bit) {
        if (s < segmentBits.size()) segmentBits[s] |= 1ull << bit;
    });
    slot.flags |= kSlotPlaced;
    // The queue holds a snapshot of the slot, so what the device copy adds to it has to be written
    // back to the table, which streamFrame does.
    pendingCopies.push_back(slot);
    updateFlag = 1;  // the renderer copies it
}

// Clears the bits by the place stored in the slot, whoever set them. Call it only for a slot with
// kSlotPlaced; a stale place would release units that now belong to another block.
void BlockStreamerGpu::freeUnits(const BlockSlot& slot) {
    forEachUnit(slot.gpu, [&](uint32_t s, uint32_t bit) {
        if (s < segmentBits.size()) segmentBits[s] &= ~(1ull << bit);
    });
}

// Counts are rounded up so that the arrays end on multiples of 8 bytes: G16 entries of 6 bytes go
// to fours, G11 of 4 bytes to twos, G5 of 2 bytes to fours. Five G16 entries thus become 8 and
// take 48 bytes. The place and unit count of the part are left alone, and firstList stays 0 until
// uploadLoadedList numbers the lists of all the blocks.
void describeBlock(BlockGpuPart& part, const OctGrid& grid) {
    part.root = grid.root;
    part.gridCellCount = (uint32_t(grid.lastNode) + 5 + 1) & ~1u;
    part.listCount = grid.listCount;
    part.firstList = 0;
    part.g16Count = uint32_t((grid.g16Count() + 3) & ~uint64_t(3));
    part.g11Count = uint32_t((grid.g11Count + 1) & ~uint64_t(1));
    part.g5Count = uint32_t((grid.g5Count + 3) & ~uint64_t(3));
}

// Adds up the layout that copyBlockToGpu writes, from the same padded counts of describeBlock. A
// new array or another padding has to be added in both places, or the room check passes blocks
// that do not fit. The z bits are counted from the padded G5 count, so they are never fewer than
// the bytes written.
uint64_t blockDeviceBytes(const OctGrid& grid) {
    BlockGpuPart p{};
    describeBlock(p, grid);
    return sizeof(BlockGpuPart) + uint64_t(p.gridCellCount) * sizeof(GridC8) +
           uint64_t(p.listCount) * sizeof(GridC32Handle) + uint64_t(p.g16Count) * 6 + uint64_t(p.g11Count) * 4 +
           uint64_t(p.g5Count) * 2 + (uint64_t(p.g5Count) + 7) / 8;
}

namespace {

// The list cells as the kernels read them: each record expanded, with the fitted
// normal of the list handle array where the plane fit left one.
std::vector<GridC32Handle> deviceListCells(const OctGrid& grid) {
    std::vector<GridC32Handle> cells(grid.listCount);
    for (uint32_t i = 0; i < grid.listCount; ++i) {
        GridC32Handle& h = cells[i];
        grid.cellFromList(&h, grid.lists[i]);
        if (grid.listHandles) {
            const GridC32Handle& fitted = grid.listHandles[i];
            // Handles and lists are paired by index; the comparison of the coordinates makes sure
            // that the handle still describes this very cell before its normal is taken over.
            if ((fitted.flags & GridC32Handle::kFlat) && fitted.x == h.x && fitted.y == h.y && fitted.z == h.z) {
                h.flags |= GridC32Handle::kFlat;
                std::memcpy(h.normal, fitted.normal, sizeof h.normal);
            }
        }
    }
    return cells;
}

// Advances `at` and returns true only when the bytes fit the room and were copied. A null source
// copies nothing but still moves `at` on, so an absent array keeps its space and those after it
// stay where the counts say.
bool copyToDevice(uint8_t*& at, const void* source, uint64_t bytes, uint64_t room, const char* error) {
    if (reinterpret_cast<uintptr_t>(at) % 8 != 0) {
        plat::logPrintf("------------------------------\n");
        plat::logPrintf("Invalid address %p\n", static_cast<void*>(at));
        plat::logPrintf("------------------------------\n");
    }
    if (bytes > room) return false;
    if (bytes && source &&
        gpu().memcpy(at, source, bytes, plat::gpu::CopyKind::HostToDevice) != plat::gpu::kSuccess) {
        plat::logPrintf("%s", error);
        return false;
    }
    at += bytes;
    return true;
}

}  // namespace

// Writes the block's tree arrays and the shown channel's values into the run that placeBlock
// reserved. The slot must already carry its place and unit count. In streamFrame it is a copy, so
// the descriptor, channel offset and kSlotOnDevice set here reach the table only when that method
// writes them back. On false kSlotOnDevice is not set, though some arrays may already have been
// written.
bool BlockStreamerGpu::copyBlockToGpu(BlockSlot& slot, const BlockSlotTable& table) {
    const OctGrid* grid = slot.block;
    if (!grid || !treePool || table.treeUnitBytes == 0) return false;
    describeBlock(slot.gpu, *grid);
    const uint64_t runUnits = slot.gpu.unitCount();
    // Units are numbered through all segments: segment 2, first unit 10 and units of 104 bytes
    // give (128 + 10) * 104 = 14352 bytes from the start of the pool.
    const uint64_t start = (uint64_t(slot.gpu.segment()) * 64 + slot.gpu.firstUnit()) * table.treeUnitBytes;
    const uint64_t room = runUnits * table.treeUnitBytes;
    const uint64_t treeRegion = table.segmentCount * table.treeSegmentBytes;
    // The first test keeps a run from reaching into the channel pool, which begins right behind
    // the tree segments; the second compares the block's real size with the units reserved for it,
    // which came from an estimating formula.
    if (start + room > treeRegion || blockDeviceBytes(*grid) > room) {
        plat::logPrintf("Copying error  (tree %p %p).\n", static_cast<void*>(static_cast<uint8_t*>(treePool) + start),
                        static_cast<const void*>(grid));
        return false;
    }
    // The shown channel's values: at the first value boundary of the block's run
    // in the channel pool (a boundary never lies before the run's start).
    const PointChannel* values = grid->channels[0];
    // The offset counts values, not bytes, from the start of the channel pool, and so has to be
    // multiplied by the width of the values to give an address.
    slot.gpu.channelOffset = 0;
    const uint64_t width = values && values->values ? values->width : 0;
    if (width && table.channelSegmentBytes) {
        const uint64_t byteStart = (uint64_t(slot.gpu.segment()) * 64 + slot.gpu.firstUnit()) * table.channelUnitBytes;
        // A run starting at byte 1000 with 16-byte values gets offset 1015 / 16 = 63, which is
        // byte 1008. The rounding can cost up to width - 1 bytes of the run, so the end is tested
        // with the offset applied.
        const uint64_t offset = (byteStart + width - 1) / width;
        const uint64_t bytes = width * values->count;
        // The offset must fit its 32-bit field, and the values must end inside both the block's
        // own run and the whole pool; otherwise they would overwrite a neighbour's values.
        if (offset > 0xFFFFFFFFu || offset * width + bytes > byteStart + runUnits * table.channelUnitBytes ||
            offset * width + bytes > table.segmentCount * table.channelSegmentBytes) {
            plat::logPrintf("Copying error (channel) %d:%s. %lld points %lld width\n", int(plat::gpu::kErrorInvalidValue),
                            plat::gpu::gpuErrorText(plat::gpu::kErrorInvalidValue), (long long)values->count,
                            (long long)width);
            return false;
        }
        slot.gpu.channelOffset = uint32_t(offset);
    }
    const std::vector<GridC32Handle> cells = deviceListCells(*grid);
    // Starts as zeros, so a grid without z bits still fills its part of the layout with defined
    // bytes.
    std::vector<uint8_t> zBits((grid->g5Count + 7) / 8, 0);
    if (grid->g5ZBits) std::memcpy(zBits.data(), grid->g5ZBits, zBits.size());
    uint8_t* at = static_cast<uint8_t*>(treePool) + start;
    uint64_t left = room;
    // Copies one array and then steps over its padding, whose device bytes keep what they held.
    // `padded` must not be below `bytes`, as the subtraction is unsigned. The padded sizes
    // together fit the room because blockDeviceBytes was tested before.
    auto put = [&](const void* source, uint64_t bytes, uint64_t padded, const char* error) {
        if (!copyToDevice(at, source, bytes, left, error)) return false;
        left -= bytes;
        at += padded - bytes;
        left -= padded - bytes;
        return true;
    };
    const BlockGpuPart& p = slot.gpu;
    const uint64_t nodes = (uint64_t(grid->lastNode) + 5) * sizeof(GridC8);
    char treeError[96];
    std::snprintf(treeError, sizeof treeError, "Copying error  (tree %p %p).\n", static_cast<void*>(at),
                  static_cast<const void*>(grid));
    // The order of these calls is the device layout: descriptor, nodes, lists, G16, G11, G5, z
    // bits. The chain stops at the first array that fails.
    const bool ok = put(&p, sizeof p, sizeof p, treeError) &&
                    put(grid->nodes, nodes, uint64_t(p.gridCellCount) * sizeof(GridC8), "Copying error (grid).\n") &&
                    put(cells.data(), cells.size() * sizeof(GridC32Handle), cells.size() * sizeof(GridC32Handle),
                        "Copying error (list).\n") &&
                    put(grid->g16, grid->g16Count() * 6, uint64_t(p.g16Count) * 6, "Copying error (G16).\n") &&
                    put(grid->g11, grid->g11Count * 4, uint64_t(p.g11Count) * 4, "Copying error (G11).\n") &&
                    put(grid->g5, grid->g5Count * 2, uint64_t(p.g5Count) * 2, "Copying error (G5).\n") &&
                    put(zBits.data(), zBits.size(), zBits.size(), "Copying error (G5).\n");
    if (!ok) return false;
    // An offset of 0 is valid for a block at the very start of the pool, so the width and the
    // segment size are tested as well to tell it from a block without values.
    if (slot.gpu.channelOffset || (width && table.channelSegmentBytes)) {
        if (!copyChannelValues(slot, table)) return false;
        record.channelWidth = int16_t(width);
        record.channelId = uint16_t(values->id);
    }
    slot.flags |= kSlotOnDevice;
    return true;
}

// Copies to the offset that copyBlockToGpu left in the slot, so it can also refresh the values of
// a block already on the device, as applyVisibility does. The value count and width must be those
// of that first copy, because the room is not tested again here.
bool BlockStreamerGpu::copyChannelValues(const BlockSlot& slot, const BlockSlotTable& table) {
    const PointChannel* values = slot.block ? slot.block->channels[0] : nullptr;
    if (!values || !values->values || !values->width || !treePool) return false;
    const uint64_t width = values->width;
    uint8_t* channelBase = static_cast<uint8_t*>(treePool) + table.segmentCount * table.treeSegmentBytes;
    uint8_t* target = channelBase + uint64_t(slot.gpu.channelOffset) * width;
    const uint64_t bytes = width * values->count;
    if (gpu().memcpy(target, values->values.get(), bytes, plat::gpu::CopyKind::HostToDevice) != plat::gpu::kSuccess) {
        const int error = gpu().lastError();
        plat::logPrintf("Copying error (channel) %d:%s. %lld points %lld width\n", error, gpu().errorText(error),
                        (long long)values->count, (long long)width);
        // The same copy is tried once more before the block is given up; the first error is read
        // and logged before this call can replace it.
        if (gpu().memcpy(target, values->values.get(), bytes, plat::gpu::CopyKind::HostToDevice) != plat::gpu::kSuccess) {
            plat::logPrintf("Copying error (channel2) %s.\n", gpu().errorText(gpu().lastError()));
            return false;
        }
        plat::logPrintf("RECOVERED!\n");
    }
    return true;
}

// Rebuilds the array of descriptors from the loaded list, uploads it, and then writes the record
// that points to it to the kernels' symbol. The array goes up first because the record carries its
// address. When a step fails listSlots is 0 and the result false.
bool BlockStreamerGpu::uploadLoadedList(const BlockSlotTable& table, void* symbolAddress) {
    std::vector<BlockGpuPart> descriptors;
    uint32_t next = 0;
    for (const LoadedBlockEntry& e : loaded) {
        // Entries whose slot is out of range or not on the device are passed over, so the
        // descriptor count can be smaller than the loaded list.
        if (e.slot < 0 || size_t(e.slot) >= table.slots.size()) continue;
        const BlockSlot& s = table.slots[size_t(e.slot)];
        if (!(s.flags & kSlotOnDevice)) continue;
        BlockGpuPart d = s.gpu;
        d.firstList = next;
        // Each block's lists begin at a multiple of 4: blocks with 10 and 7 lists get firstList 0
        // and 12, and listSlots ends at 20.
        next += (d.listCount + 3) & ~3u;
        descriptors.push_back(d);
    }
    listSlots = next;
    record.self = uint64_t(uintptr_t(symbolAddress));
    record.treePool = uint64_t(uintptr_t(treePool));
    record.treeSegmentBytes = table.treeSegmentBytes;
    record.treeUnitBytes = table.treeUnitBytes;
    record.channelSegmentBytes = table.channelSegmentBytes;
    record.segmentCount = uint32_t(table.segmentCount);
    // The channel pool is no allocation of its own but the part of the tree pool's allocation
    // behind the last tree segment; 0 tells that no channel room was set aside.
    record.channelPool = table.channelSegmentBytes
                             ? uint64_t(uintptr_t(static_cast<uint8_t*>(treePool) + table.segmentCount * table.treeSegmentBytes))
                             : 0;
    record.loadedBlocks = uint32_t(descriptors.size());
    if (deviceDescriptors) gpu().free(deviceDescriptors);
    deviceDescriptors = nullptr;
    record.descriptors = 0;
    if (!descriptors.empty()) {
        void* p = nullptr;
        const uint64_t bytes = descriptors.size() * sizeof(BlockGpuPart);
        if (gpu().malloc(&p, bytes) != plat::gpu::kSuccess ||
            gpu().memcpy(p, descriptors.data(), bytes, plat::gpu::CopyKind::HostToDevice) != plat::gpu::kSuccess) {
            if (p) gpu().free(p);
            plat::logPrintf("Copying error (loadedBlocks).\n");
            listSlots = 0;
            return false;
        }
        deviceDescriptors = static_cast<BlockGpuPart*>(p);
        record.descriptors = uint64_t(uintptr_t(p));
    }
    if (!symbolAddress ||
        gpu().memcpy(symbolAddress, &record, sizeof record, plat::gpu::CopyKind::HostToDevice) != plat::gpu::kSuccess) {
        plat::logPrintf("Copying error (nLoadedBlocks @constMem).\n");
        listSlots = 0;
        return false;
    }
    return true;
}

// In CPU mode the grid is deleted at once and the slot's pointer cleared, which the caller uses to
// avoid a second delete. In GPU mode a copy of the slot waits for streamFrame, which deletes the
// grid it names. A full queue takes nothing, so a caller must not leave the only pointer to a grid
// with it; unloadBlock queues its slots with a null grid.
void BlockStreamerGpu::queueDelete(BlockSlot& slot) {
    if (cpuMode) {
        delete slot.block;
        slot.block = nullptr;
        return;
    }
    if (int(pendingDeletes.size()) >= kGpuQueueLimit) return;
    pendingDeletes.push_back(slot);
    updateFlag = 1;
}

// Each entry's block names the slot of an entry in the list. Before an entry goes, the one that
// names its slot takes over its block, so the rest stay paired: from (slot 1, block 2) and (slot
// 2, block 1), dropping slot 2 leaves (1, 1). The entries kept are then closed up in their old
// order.
void BlockStreamerGpu::dropLoadedEntries(const std::function<bool(int32_t)>& gone) {
    std::vector<uint8_t> dropped(loaded.size(), 0);
    for (size_t i = 0; i < loaded.size(); ++i) {
        if (!gone(loaded[i].slot)) continue;
        dropped[i] = 1;
        for (LoadedBlockEntry& e : loaded) {
            if (e.block == loaded[i].slot) {
                e.block = loaded[i].block;
                break;
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < loaded.size(); ++i)
        if (!dropped[i]) loaded[kept++] = loaded[i];
    loaded.resize(kept);
}

// A list is whole when each entry's slot is named as some entry's block. The search runs over the
// whole list for each entry, so its cost grows with the square of the length. Repeats are reported
// only where two neighbours carry the same value.
bool BlockStreamerGpu::checkLoadedList(const std::vector<LoadedBlockEntry>& list) {
    bool whole = true;
    for (size_t i = 0; i < list.size(); ++i) {
        const bool paired = std::any_of(list.begin(), list.end(),
                                        [&](const LoadedBlockEntry& e) { return e.block == list[i].slot; });
        if (paired) continue;
        plat::logPrintf("Priority check failed - no counterpart for index %d\n", int(i));
        whole = false;
    }
    if (whole) return true;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i].slot == list[i + 1].slot) plat::logPrintf("Double loc\n");
        if (list[i].block == list[i + 1].block) plat::logPrintf("Double priority\n");
    }
    return false;
}

// ---- slot table -------------------------------------------------------------------

void BlockSlotTable::getSlot(BlockSlot* out, uint32_t index) {
    // The caller gets a copy, while the grid it points to still belongs to the table. An index out
    // of range leaves *out untouched, which is why callers pass a zeroed slot.
    waitLogged(mutex, "BSTRDATA2");
    if (index < slots.size()) *out = slots[index];
    mutex.release();
}

void BlockSlotTable::putSlot(const BlockSlot& slot, uint32_t index) {
    // The whole slot is replaced. The mutex covers only this assignment, so a change made to the
    // slot between getSlot and putSlot is lost unless the caller holds a further lock across both,
    // as makeRoomGpu does with the context's mutex.
    waitLogged(mutex, "BSTRDATA3");
    if (index < slots.size()) slots[index] = slot;
    mutex.release();
}

void BlockSlotTable::countBlocks(uint32_t* total, uint32_t* loaded, uint32_t* onDevice) {
    waitLogged(mutex, "BSTRDATA1");
    uint32_t l = 0, d = 0;
    for (const BlockSlot& s : slots) {
        l += (s.flags & kSlotLoaded) ? 1 : 0;
        d += (s.flags & kSlotOnDevice) ? 1 : 0;
    }
    if (total) *total = uint32_t(slots.size());
    if (loaded) *loaded = l;
    if (onDevice) *onDevice = d;
    mutex.release();
}

float blockPriority(const SubtreeKey& key, const ProjectionImageData& view) {
    ProjectedPriority rate;
    rate.view = &view;
    // Worked out in signed numbers, as the unsigned difference would wrap instead of going
    // negative. A key level of 8 and a depth of 3 rate level 4; a negative level gives priority 0,
    // which is not chosen for loading.
    const int32_t level = int32_t(key.keyLevel()) - int32_t(key.depth()) - 1;
    if (level < 0) return 0;
    rate.ratedLevel = uint32_t(level);
    const PointCloudSummary& g = view.summary;
    // A camera outside the grid's range stands at its edge.
    rate.viewPoint = {worldToGrid(view.cameraN, g.offsetX, g.scaleX), worldToGrid(view.cameraE, g.offsetY, g.scaleY),
                      worldToGrid(view.cameraZ, g.offsetZ, g.scaleZ)};
    key.walk([&](const Point3Di& centre, uint32_t l) { projectedPriority(rate, centre, l); }, key.startState());
    // A block the view sees weighs more than nothing, however far off: its weight,
    // a square over the cube of its squared distance, falls below the smallest
    // float thousands of kilometres from the camera (in centimetre units), and a
    // block rated 0 counts as one no view sees, never loaded. It keeps the least
    // weight a float holds, below every block nearer.
    const float priority = float(rate.priority[level]);
    // Written as !(priority > 0) so that a value that is not a number gets the least weight as
    // well, and not only a plain zero.
    if (rate.rated[level] > 0 && !(priority > 0)) return std::numeric_limits<float>::denorm_min();
    return priority;
}

// Rates the blocks outside the mutex, each worker writing only its own entry of `computed`, then
// stores the results and picks the best under it. A block takes its highest rating over all the
// views. Returns -1 when no missing block rates above 0.
int32_t BlockSlotTable::computePriorities(const ProjectionImageData* views, size_t viewCount, bool cpuMode) {
    // Each block's rating walks its subtree key through the view: a fifth of a
    // millisecond a block, so the blocks are rated on every processor.
    std::vector<float> computed(blockCount, 0.0f);
    const size_t rated = std::min<size_t>(blockCount, shapes.size());
    parallelFor(rated, plat::processorCount(), [&](size_t b) {
        const BlockShapeRecord& shape = shapes[b];
        float p = 0.0f;
        for (size_t v = 0; shape.key && v < viewCount; ++v) p = std::max(p, blockPriority(*shape.key, views[v]));
        // A modified block gains 100 even when no view sees it, so it stays above 0 and remains a
        // candidate.
        if (b < modified.size() && modified[b]) p += 100.0f;
        computed[b] = p;
    });
    waitLogged(mutex, "BSTRDATA1");
    int32_t best = -1;
    float bestPriority = 0;
    for (uint32_t b = 0; b < blockCount && b < slots.size(); ++b) {
        slots[b].priority = computed[b];
        priorities[b] = computed[b];
        const uint32_t f = slots[b].flags;
        // In CPU mode a loaded block is done. In GPU mode one that is only in host memory is still
        // wanted, since it has yet to be placed and copied.
        const bool candidate = cpuMode ? !(f & kSlotLoaded) : !(f & (kSlotPlaced | kSlotOnDevice));
        // The strict comparison leaves out blocks rated 0 and gives a tie to the lower index.
        if (candidate && computed[b] > bestPriority) {
            bestPriority = computed[b];
            best = int32_t(b);
        }
    }
    mutex.release();
    return best;
}

// Finds the block with the largest tree and sizes the segments after it. bMin is the smallest
// number of tree bytes per point of a block that has points, and bT that of the largest block;
// only the channel segment uses them.
SegmentSizes BlockSlotTable::computeSegmentSizes(uint32_t width, uint64_t pool) const {
    SegmentSizes out;
    uint64_t pMax = 0, tMax = 0;
    double bMin = 1000000.0, bT = 0.0;
    for (uint32_t i = 0; i < shapes.size(); ++i) {
        // The tree bytes a block is placed by (estimatedUnits), so that every block fits.
        const ShapeCounts c = countsOf(shapes[i]);
        const uint64_t points = c.points, g11 = c.g11, g5 = c.g5;
        const uint64_t t = blockTreeBytes(c.nodes, c.lists, points, g11, g5);
        const double b = points ? double(t) / double(points) : 0.0;
        if (b > 20)
            plat::logPrintf("Odd block %d / %lf G16:%lld G11:%d G5:%d\n", int(i), b,
                            (long long)(points - std::min(points, g11 + g5)), int(g11), int(g5));
        pMax = std::max(pMax, points);
        if (points) bMin = std::min(bMin, b);
        if (t > tMax) {
            tMax = t;
            bT = b;
        }
    }
    // The next multiple of 512 above the largest tree: 6388 bytes give 6656. An exact multiple
    // still gains 512, so 6656 gives 7168.
    out.treeSegment = tMax - tMax % 512 + 512;
    if (width > 0) {
        // Blocks with fewer tree bytes per point than the largest one hold more points in the same
        // units, so the channel room is widened by bT / bMin. With 1000 points at most, 12 and 8
        // bytes per point and 4-byte values this is 1500 * 4 + 512 = 6512 bytes. Without points it
        // is just 512.
        out.channelSegment = uint64_t(double(pMax) * bT / bMin * double(channelBytesPerPoint(width))) + 512;
        out.segmentCount = pool / (out.treeSegment + out.channelSegment);
        plat::logPrintf("MAXSIZE CHANNEL: %lld @%d\n", (long long)(out.channelSegment - 512), int(width));
        plat::logPrintf("LOT SIZE AT: %lld\n", (long long)out.treeSegment);
    } else {
        out.segmentCount = pool / out.treeSegment;
    }
    return out;
}

void BlockSlotTable::sizeSegments(uint32_t maxChannelWidth, uint64_t pool) {
    // The stored size is cut to 32 bits, but the segments are computed from the full pool.
    poolBytes = uint32_t(std::min<uint64_t>(pool, 0xFFFFFFFFu));
    // Never more segments than blocks; segments of multiples of 512 bytes keep
    // every block's run 8-aligned.
    const SegmentSizes sizes = computeSegmentSizes(maxChannelWidth, pool);
    segmentCount = std::min<uint64_t>(blockCount, sizes.segmentCount);
    treeSegmentBytes = sizes.treeSegment;
    channelSegmentBytes = sizes.channelSegment;
    // Whole division: a tree segment of 6656 bytes has units of 104 bytes, and a channel segment
    // of 6512 has units of 101, so that 64 units never reach past the end of their segment.
    treeUnitBytes = treeSegmentBytes / 64;
    channelUnitBytes = channelSegmentBytes / 64;
}

// ---- streamer -----------------------------------------------------------------------

BlockStreamer* BlockStreamer::create(BlockShapes shapes, const ProjectRecord* project, OctGrid* comTree, bool cpuMode,
                                     uint64_t budgetBytes) {
    // Sets up empty slots, with one entry per shape in each table so that a block index is valid
    // in all of them. The project and the com tree are borrowed: destroy deletes neither, and they
    // have to outlive the streamer.
    auto* s = new BlockStreamer;
    auto* t = new BlockSlotTable;
    t->mutex.create();
    t->blockCount = uint32_t(shapes.size());
    t->shapes = std::move(shapes);
    t->budgetBytes = budgetBytes;
    t->slots.assign(t->blockCount, BlockSlot{});
    t->priorities.assign(t->blockCount, 0.0f);
    t->modified.assign(t->blockCount, 0);
    t->lastBytes.assign(t->blockCount, 0);
    // The com tree counts against the same budget, so the blocks get only what it leaves.
    t->usedBytes = comTree ? comTree->memorySize() : 0;
    s->table = t;
    s->blockCount = t->blockCount;
    s->viewMutex.create();
    s->coverageMutex.create();
    s->cpuMode = cpuMode;
    s->project = project;
    s->comTree = comTree;
    s->failed.assign(t->blockCount, 0);
    // A low end past the last node and a high end of 0 stand for an empty range; min and max then
    // take over the first nodes that change.
    s->coverageLow = comTree ? int32_t(comTree->lastNode) + 5 : 0;
    s->coverageHigh = 0;
    return s;
}

void BlockStreamer::destroy(BlockStreamer* s) {
    // Takes each mutex once, so a thread still inside a locked step finishes first, but none may
    // come in afterwards. Grids are deleted from the slots and from pendingDeletes; pendingCopies
    // names grids that the slots own, so deleting those too would free them twice.
    if (!s) return;
    s->viewMutex.wait();
    s->coverageMutex.wait();
    if (BlockSlotTable* t = s->table) {
        t->mutex.wait();
        t->mutex.close();
        for (BlockSlot& slot : t->slots) delete slot.block;
        delete t;
    }
    for (BlockStreamerGpu*& g : s->gpus) {
        if (!g) continue;
        for (BlockSlot& d : g->pendingDeletes) delete d.block;
        if (g->treePool) gpu().free(g->treePool);
        if (g->channelPool) gpu().free(g->channelPool);
        if (g->deviceDescriptors) gpu().free(g->deviceDescriptors);
        g->mutex.close();
        delete g;
        g = nullptr;
    }
    s->viewMutex.close();
    s->coverageMutex.close();
    delete s;
}

void BlockStreamer::timedWait(plat::Mutex& m, const char* label) { waitLogged(m, label); }

// Contexts in rising order, the slot table last. Code that holds the table's mutex must not go on
// to wait for a context's, or it can deadlock with this. The pointer returned is for use until
// unlockAll.
BlockSlot* BlockStreamer::lockAll() {
    for (BlockStreamerGpu* g : gpus)
        if (g) waitLogged(g->mutex, "BSTRGPU1");
    waitLogged(table->mutex, "BSTRDATA1");
    return table->slots.data();
}

void BlockStreamer::unlockAll() {
    table->mutex.release();
    for (int i = kMaxGpuContexts - 1; i >= 0; --i)
        if (gpus[i]) gpus[i]->mutex.release();
}

namespace {
uint32_t hostViewNumber(const ProjectionImageData& v) {
    return (v.viewFlags & kViewHostNumberMask) >> kViewHostNumberShift;
}
}  // namespace

// Keeps the view twice, as the latest one for the loader and under its host view number, in a
// single lock so that the two agree. The number's bit marks it as open until forgetHostView clears
// it.
void BlockStreamer::setView(const ProjectionImageData* v) {
    plat::MutexLock lock(viewMutex);
    view = *v;
    hostViews[hostViewNumber(*v)] = *v;
    hostViewsSet |= uint8_t(1u << hostViewNumber(*v));
    viewSet = 1;
}

void BlockStreamer::forgetHostView(uint32_t number) {
    if (number >= 8) return;
    plat::MutexLock lock(viewMutex);
    hostViewsSet &= uint8_t(~(1u << number));
}

// Returns the given view first, if its host view is still open, and then the other open ones. The
// result is empty once all are closed; then only modified blocks rate above 0.
std::vector<ProjectionImageData> BlockStreamer::steeringViews(const ProjectionImageData& v) {
    std::vector<ProjectionImageData> views;
    plat::MutexLock lock(viewMutex);
    // The view the loader works on is the last one handed over: that of a host
    // view closed since then shows nobody anything.
    if (hostViewsSet >> hostViewNumber(v) & 1) views.push_back(v);
    for (uint32_t n = 0; n < 8; ++n)
        if ((hostViewsSet >> n & 1) && n != hostViewNumber(v)) views.push_back(hostViews[n]);
    return views;
}

void BlockStreamer::copyView(ProjectionImageData* out) {
    plat::MutexLock lock(viewMutex);
    *out = view;
}

int32_t BlockStreamer::updateImages(const ProjectionImageData& v) {
    // The photos of an attached image list first, then the block choice.
    runImagePass(*this, v);
    const std::vector<ProjectionImageData> views = steeringViews(v);
    int32_t best = table->computePriorities(views.data(), views.size(), cpuMode);
    // The usual way out. Otherwise the second scan goes by the priorities computePriorities has
    // just stored, with no new rating; its candidate test has to stay the same as the one there.
    if (best < 0 || !failure(uint32_t(best))) return best;
    // A block that failed to load stays out of the choice: take the best other one.
    float bestPriority = 0;
    best = -1;
    waitLogged(table->mutex, "BSTRDATA1");
    for (uint32_t b = 0; b < blockCount; ++b) {
        const BlockSlot& s = table->slots[b];
        const bool candidate = cpuMode ? !(s.flags & kSlotLoaded) : !(s.flags & (kSlotPlaced | kSlotOnDevice));
        if (candidate && !failure(b) && s.priority > bestPriority) {
            bestPriority = s.priority;
            best = int32_t(b);
        }
    }
    table->mutex.release();
    return best;
}

// Several reading threads can mark blocks while others ask, so the byte is accessed atomically.
// Relaxed order is enough because no other data is handed over with the mark. A value of 0 clears
// it.
void BlockStreamer::markFailed(int32_t index, uint8_t why) {
    std::atomic_ref<uint8_t>(failed[size_t(index)]).store(why, std::memory_order_relaxed);
}

uint8_t BlockStreamer::failure(uint32_t index) const {
    return std::atomic_ref<const uint8_t>(failed[index]).load(std::memory_order_relaxed);
}

// The mark keeps updateImages from naming the same block pass after pass; it lasts until
// setChannel clears it, since other values may need fewer units.
void BlockStreamer::refuseOversized(int32_t index, uint32_t units, uint32_t width) {
    markFailed(index, kBlockOversized);
    plat::logPrintf("Block %d needs %u units of a segment's 64 with %u-byte channel values: it cannot be placed\n",
                    index, units, width);
}

BlockStreamer::BlockCounts BlockStreamer::blockCounts() {
    BlockCounts c;
    plat::MutexLock lock(table->mutex);
    for (uint32_t b = 0; b < blockCount && b < table->slots.size(); ++b) {
        const BlockSlot& slot = table->slots[b];
        // Only blocks some view wants, or modified ones, are counted. What counts as drawn depends
        // on the mode: loaded in host memory for the CPU, copied to the device for the GPU.
        if (!(slot.priority > 0)) continue;
        const uint8_t why = failure(b);
        ++c.inView;
        c.drawnInView += (slot.flags & (cpuMode ? kSlotLoaded : kSlotOnDevice)) ? 1 : 0;
        c.unreadable += why == kBlockUnreadable ? 1 : 0;
        c.oversized += why == kBlockOversized ? 1 : 0;
    }
    c.loading = loadsUnderWay.load();
    return c;
}

std::atomic<uint32_t> BlockStreamer::loadPauseMsForTests{0};
std::atomic<int32_t> BlockStreamer::failReadForTests{-1};

bool BlockStreamer::makeRoomAndLoad(int32_t index) {
    // The range is tested here because the two methods behind it use the index without a test of
    // their own.
    if (index < 0 || uint32_t(index) >= blockCount) return false;
    return cpuMode ? makeRoomCpu(index) : makeRoomGpu(index);
}

// Uses the same formula as fillSlot, but on the counts of the shape record. The real count can
// come out higher, for instance after refineLists has made more lists, and loadAndPlace is
// prepared for that.
uint32_t BlockSlotTable::estimatedUnits(uint32_t index, uint32_t channelWidth) const {
    if (index >= shapes.size()) return 0;
    const ShapeCounts c = countsOf(shapes[index]);
    return blockUnitCount(c.nodes, c.lists, c.points, c.g11, c.g5, channelWidth, treeSegmentBytes,
                          channelSegmentBytes);
}

namespace {
// The units a block needs: from its slot after an earlier load, else estimated
// from its shape record.
uint32_t neededUnits(const BlockSlotTable& t, const BlockSlot& slot, uint32_t index, uint32_t channelWidth) {
    // A slot keeps its unit count after an unload, of a channel that may have changed since.
    if ((slot.flags & kSlotLoaded) && slot.gpu.unitCount()) return slot.gpu.unitCount();
    return t.estimatedUnits(index, channelWidth);
}
}  // namespace

// Host bytes a block will take: its size at an earlier load, else the estimate of
// its shape record (tree arrays, lists and channel values).
uint64_t BlockStreamer::expectedBytes(uint32_t index) const {
    const BlockSlotTable& t = *table;
    // readBlock notes the size after each read and setChannel clears it, so a remembered size
    // belongs to the current channel.
    if (index < t.lastBytes.size() && t.lastBytes[index]) return t.lastBytes[index];
    const ShapeCounts c = countsOf(t.shapes[index]);
    const uint64_t g16 = c.points - std::min(c.points, c.g11 + c.g5);
    const uint32_t width = channelActive && gpus[0] ? drawnValueWidth(uint32_t(gpus[0]->channelId)) : 0;
    return OctGrid::kRecordBytes + 12 * (c.nodes + 5) + 6 * g16 + 4 * c.g11 + 3 * c.g5 +
           c.lists * (sizeof(GridListRecord) + sizeof(GridC32Handle) + 4) + c.points * width;
}

// Unloads the lowest-rated blocks until the new one fits the budget and then loads it. With a
// budget of 100, 90 in use and 30 needed, 20 have to go.
bool BlockStreamer::makeRoomCpu(int32_t index) {
    BlockSlotTable& t = *table;
    BlockSlot slot{};
    t.getSlot(&slot, uint32_t(index));
    const uint64_t need = expectedBytes(uint32_t(index));
    if (t.usedBytes + need > t.budgetBytes) {
        const uint64_t over = t.usedBytes + need - t.budgetBytes;
        // What could go: loaded blocks of lower priority.
        uint64_t evictable = 0;
        {
            plat::MutexLock lock(t.mutex);
            for (const BlockSlot& s : t.slots)
                if ((s.flags & kSlotLoaded) && s.block && s.priority < slot.priority) evictable += s.block->memorySize();
        }
        // Summed up before anything is unloaded: if all the lower-rated blocks together would not
        // free enough, the call fails and none of them is lost.
        if (evictable < over) return false;
        uint64_t freed = 0;
        while (freed < over) {
            int32_t victim = -1;
            uint64_t bytes = 0;
            {
                // The lock ends before unloadBlock is called, which takes the same mutex itself.
                // The size is noted here because the grid no longer exists afterwards.
                plat::MutexLock lock(t.mutex);
                float lowest = slot.priority;
                for (uint32_t b = 0; b < t.blockCount; ++b) {
                    const BlockSlot& s = t.slots[b];
                    // Strictly lower: blocks of equal priority never push each other out, which
                    // would have them read again in turn.
                    if ((s.flags & kSlotLoaded) && s.block && s.priority < lowest) {
                        lowest = s.priority;
                        victim = int32_t(b);
                        bytes = s.block->memorySize();
                    }
                }
            }
            if (victim < 0) break;
            unloadBlock(victim, false);
            freed += bytes;
        }
    }
    return loadBlock(index);
}

// Tries a free run in any segment first. Without one it rates the segments by the blocks in them,
// empties the lowest if that is worth less than the new block, and places the block at its start.
// No context or table mutex may be held on entry, because the methods called take them.
bool BlockStreamer::makeRoomGpu(int32_t index) {
    BlockSlotTable& t = *table;
    BlockSlot slot{};
    t.getSlot(&slot, uint32_t(index));
    BlockStreamerGpu* g = gpus[0];
    if (!g || t.segmentCount == 0) return false;
    const uint32_t width = drawnValueWidth(uint32_t(g->channelId));
    // An estimate of 0 is raised to 1, since findFreeRun refuses a run without units.
    const uint32_t units = std::max<uint32_t>(neededUnits(t, slot, uint32_t(index), width), 1);
    if (units > 64) {
        refuseOversized(index, units, width);
        return false;
    }
    // Loads the block and places it in the free run of `units` units at `first`;
    // only a placed block counts toward the com tree's coverage (it is what the
    // device draws).
    auto loadAndPlace = [&](uint32_t segment, uint32_t first) {
        if (!loadBlock(index)) return false;
        BlockSlot loaded{};
        uint32_t got = 0;
        {
            plat::MutexLock lock(g->mutex);
            t.getSlot(&loaded, uint32_t(index));
            got = loaded.gpu.unitCount();
            // Checks the count found on reading against the run that was searched for. A smaller
            // count is fine: only the block's own units get reserved, and the rest of the run
            // stays free.
            if (got <= units) {
                g->placeBlock(loaded, segment, first);
                t.putSlot(loaded, uint32_t(index));
            }
        }
        if (got > 64) {
            // Larger than a segment once read: it can never be placed.
            unloadBlock(index, true);
            refuseOversized(index, got, width);
            return false;
        }
        // Larger than its estimate: it stays loaded, and the next pass places it
        // by its own count.
        if (got > units) return true;
        // Runs after the context's mutex is released, because the wait takes that mutex again and
        // again and the renderer needs it to take the copy.
        waitGpuIdle();
        // placeBlock leaves the flag off when the copy queue is full. The block then stays in host
        // memory without coverage, remains a candidate, and is placed in a later pass.
        if (loaded.flags & kSlotPlaced) {
            addCoverage(*loaded.block, true);
            // The com-tree nodes the block now covers go to the device at the next
            // update step: the one the placement asked for may have run already.
            plat::MutexLock lock(g->mutex);
            g->updateFlag = 1;
        }
        return true;
    };
    int32_t freeSegment = -1, freeFirst = -1;
    {
        plat::MutexLock lock(g->mutex);
        for (uint32_t s = 0; s < g->segmentBits.size() && freeSegment < 0; ++s) {
            // When no segment has room, this loop has passed through all of them and set each
            // rating to 0, so the rating below starts without values from an earlier call.
            freeFirst = g->findFreeRun(s, units);
            if (freeFirst >= 0) freeSegment = int32_t(s);
            else g->segmentPriority[s] = 0;
        }
    }
    if (freeSegment >= 0) return loadAndPlace(uint32_t(freeSegment), uint32_t(freeFirst));
    {
        plat::MutexLock lock(g->mutex);
        // No room: rate every segment by its placed blocks.
        const std::vector<BlockSlot> slots = [&] {
            // Table mutex inside the context's mutex, the same order as in lockAll.
            plat::MutexLock tl(t.mutex);
            return t.slots;
        }();
        for (uint32_t b = 0; b < slots.size(); ++b) {
            const BlockSlot& s = slots[b];
            if (!(s.flags & kSlotPlaced)) continue;
            const uint32_t seg = s.gpu.segment();
            if (seg >= g->segmentPriority.size()) continue;
            if (t.modified[b]) {
                // A rating far above any priority keeps the segment from being chosen, so a
                // modified block is not unloaded to make room. A run that spills over protects the
                // next segment as well.
                g->segmentPriority[seg] = 9e25f;
                if (s.gpu.firstUnit() + s.gpu.unitCount() > 64 && seg + 1 < g->segmentPriority.size())
                    g->segmentPriority[seg + 1] = 9e25f;
                continue;
            }
            // Blocks of fewer than 4 units do not speak for their segment: one that holds only
            // such blocks keeps the rating 0 and is the first to be emptied.
            if (s.gpu.unitCount() < 4) continue;
            // A segment is emptied as a whole, so it is worth as much as its best block, not the
            // average.
            g->segmentPriority[seg] = std::max(g->segmentPriority[seg], s.priority);
            if (s.gpu.firstUnit() + s.gpu.unitCount() > 64 && seg + 1 < g->segmentPriority.size())
                g->segmentPriority[seg + 1] = std::max(g->segmentPriority[seg + 1], s.priority);
        }
    }
    uint32_t chosen = 0;
    float lowest = 0;
    {
        plat::MutexLock lock(g->mutex);
        for (uint32_t s = 0; s < g->segmentPriority.size(); ++s)
            if (s == 0 || g->segmentPriority[s] < lowest) {
                lowest = g->segmentPriority[s];
                chosen = s;
            }
    }
    // Nothing is unloaded unless even the best rated block of the cheapest segment is worth less
    // than the new one.
    if (!(lowest < slot.priority)) return false;
    std::vector<uint32_t> victims;
    {
        plat::MutexLock lock(t.mutex);
        for (uint32_t b = 0; b < t.blockCount; ++b) {
            const BlockSlot& s = t.slots[b];
            if (!(s.flags & kSlotPlaced)) continue;
            const uint32_t seg = s.gpu.segment();
            // A block that starts in the segment before can hold the first units of the chosen
            // one: from unit 60 with 10 units it takes 0 to 5 here. It has to go too, because the
            // new block is placed from unit 0.
            const bool spillsIn = seg + 1 == chosen && s.gpu.firstUnit() + s.gpu.unitCount() > 64;
            if (seg == chosen || spillsIn) victims.push_back(b);
        }
    }
    // The victims were collected under the table mutex and are unloaded after its release, since
    // unloadBlock takes it too.
    for (uint32_t v : victims) unloadBlock(int32_t(v), false);
    return loadAndPlace(chosen, 0);
}

// Replaces the estimated unit count by one from the grid as read, refined lists included. Without
// an active channel the width and channel segment go in as 0 and the tree alone decides. The slot
// takes over the grid, so the caller must have given up its ownership.
void BlockStreamer::fillSlot(BlockSlot& slot, const OctGrid& grid) const {
    const uint32_t width = gpus[0] ? drawnValueWidth(uint32_t(gpus[0]->channelId)) : 4;
    slot.flags |= kSlotLoaded;
    slot.gpu.setUnitCount(blockUnitCount(uint64_t(grid.lastNode), grid.listCount, grid.pointCount, grid.g11Count,
                                         grid.g5Count, channelActive ? width : 0, table->treeSegmentBytes,
                                         channelActive ? table->channelSegmentBytes : 0));
    describeBlock(slot.gpu, grid);
    slot.block = const_cast<OctGrid*>(&grid);
}

bool BlockStreamer::loadBlock(int32_t index) {
    // The guard lowers the count on each way out, a failed read and an exception included, so that
    // blockCounts does not report a load for ever.
    ++loadsUnderWay;
    struct Underway {
        std::atomic<uint32_t>& count;
        ~Underway() { --count; }
    } underway{loadsUnderWay};
    BlockSlot slot{};
    table->getSlot(&slot, uint32_t(index));
    // Already in host memory (GPU mode keeps host copies): nothing to read.
    const bool read = !(slot.flags & kSlotLoaded);
    if (read && !readBlock(index, slot)) return false;
    installBlock(index, slot, read);
    return true;
}

// Reads a block and prepares it for drawing without touching its table slot. On success `slot`
// owns the grid and its bytes are already in usedBytes, so the caller must either install it or
// give it to discardRead. On false the block is marked as failed. It can run for several blocks at
// once, and it may throw when memory runs out.
bool BlockStreamer::readBlock(int32_t index, BlockSlot& slot) {
    if (const uint32_t pause = loadPauseMsForTests.load()) plat::sleepMs(pause);
    BlockSlotTable& t = *table;
    const int32_t channel = gpus[0] ? gpus[0]->channelId.load() : 0;
    // What is read here is drawn frame after frame: its large arrays go on
    // large pages.
    plat::LargePageScope drawn;
    // Held until it goes into the slot: a step that throws (no memory) frees it.
    std::unique_ptr<OctGrid> owned(project ? loadBlockOctree(*project, uint32_t(index), true, false) : nullptr);
    OctGrid* grid = owned.get();
    if (!grid) {
        markFailed(index, kBlockUnreadable);
        plat::logPrintf("Block %d could not be loaded\n", index);
        return false;
    }
    if (failReadForTests.load() == index) throw std::bad_alloc();
    grid->copyMarker = uint32_t(index);
    // The lists are settled before the normals are fitted and the units counted, as both go by
    // listCount.
    refineLists(*grid, t.treeSegmentBytes);
    if (channelActive) {
        const uint64_t count = grid->pointCount;
        PointChannelPtr values = loadBlockChannel(*project, uint32_t(index), uint32_t(channel), false, &count);
        if (!values) {
            markFailed(index, kBlockUnreadable);
            plat::logWprintf(L"Block %d: channel <%ls> could not be loaded\n", index, channelName(uint32_t(channel)));
            return false;
        }
        // High quality splats are drawn from the compressed record.
        if (uint32_t(channel) == kChannelGaussianSplatHq) convertToDrawnSplats(*values);
        grid->channels[0] = values.release();
        // Compressed splats carry the host's per-view visibility, when it gave one.
        if (uint32_t(channel) == kChannelGaussianSplatCompressed && project->visibilityFlags)
            applyProjectVisibility(*grid, *project);
    }
    if (grid->listCount == 0) {
        plat::logPrintf("No list loaded\n");
        grid->createLists(8192, 3);
    }
    // The CPU renderer's density bytes (the discs' alpha), from the store's Density
    // channel only: a store made without one has no density to shade by, and its
    // points take the view's point alpha, as on the device (a channel of zeros in
    // its place drew every point as the largest disc).
    if (cpuMode) {
        if (PointChannelPtr density = loadBlockChannel(*project, uint32_t(index), kChannelDensity, false, nullptr))
            grid->channels[1] = density.release();
    }
    const uint64_t count = grid->pointCount;
    const bool restricted = !channelEngineState().channelClassMask.holdsAllClasses();
    // The classes are needed for one of two reasons: the channel is drawn by groups, or the class
    // mask leaves some classes out.
    if (channelUsesGroups(channel) || restricted) {
        PointChannelPtr classes = loadBlockChannel(*project, uint32_t(index), 7, false, &count);
        if (classes) {
            delete grid->channels[2];
            grid->channels[2] = classes.release();
            // When the classes served only the mask, the points it excludes are removed from the
            // grid once and the class values dropped, which saves their memory. A channel with
            // groups keeps them, as the group states are set from them further down.
            if (!channelUsesGroups(channel)) {
                compactByMask(*grid, nullptr);
                delete grid->channels[2];
                grid->channels[2] = nullptr;
                // The order index no longer matches the points kept.
                std::free(grid->pointOrder);
                grid->pointOrder = nullptr;
                grid->orderLoaded = false;
            }
        }
    }
    // Each list's plane: the renderer draws lists seen edge-on with fewer points.
    // The lists are fitted on every processor (each writes only its own handle):
    // on one, the fits took most of a block's load.
    parallelFor(grid->listCount, plat::processorCount(), [grid](size_t a) { grid->fitListNormal(uint32_t(a)); });
    if (channelUsesGroups(channel)) setGroupStatesFromClassMasks(*grid, false);
    {
        plat::MutexLock lock(t.mutex);
        // Added once lists, channels and the class filter have settled, because decreaseUsed takes
        // off memorySize() as it is at the unload. A grid that changed size in between would leave
        // the sum wrong.
        t.usedBytes += grid->memorySize();
        t.lastBytes[size_t(index)] = grid->memorySize();
    }
    fillSlot(slot, *owned.release());
    return true;
}

// Makes a read block visible to the renderer. In CPU mode the slot and the entry in the loaded
// list change under one lockAll, so the two are seen together. In GPU mode only the slot is
// stored; coverage waits for the placement and the list entry for streamFrame.
void BlockStreamer::installBlock(int32_t index, BlockSlot& slot, bool read) {
    BlockSlotTable& t = *table;
    // The com tree's coverage counters are one block's at a time.
    if (read && cpuMode && slot.block) addCoverage(*slot.block, true);
    t.modified[size_t(index)] = 0;
    if (cpuMode) {
        lockAll();
        t.slots[size_t(index)] = slot;
        if (BlockStreamerGpu* g = gpus[0]) {
            // A repeated load must not add a second entry for the slot, or the block would be
            // listed twice.
            const bool listed = std::any_of(g->loaded.begin(), g->loaded.end(),
                                            [&](const LoadedBlockEntry& e) { return e.slot == index; });
            if (listed) {
                // Already drawn (a repeated load): nothing to add.
            } else if (g->loaded.size() < blockCount) {
                g->loaded.push_back({index, index, 1.0f});
            } else {
                plat::logPrintf("!@insert");
            }
            g->updateFlag = 1;
        }
        unlockAll();
    } else {
        t.putSlot(slot, uint32_t(index));
    }
    ++loadedCount;
}

// Reads the best block along with the next ones in parallel, in CPU mode only. The others are
// taken just as far as the budget has room, so looking ahead never unloads anything; if none fits
// beside the best one, makeRoomCpu makes room for that block alone.
bool BlockStreamer::makeRoomAndLoadAhead(int32_t index) {
    if (!cpuMode || index < 0 || uint32_t(index) >= blockCount) return makeRoomAndLoad(index);
    BlockSlotTable& t = *table;
    // The next blocks the views want, best first, as many as fit the budget beside
    // this one without unloading any.
    std::vector<int32_t> ahead;
    const int processors = plat::processorCount();
    if (processors > 1) {
        std::vector<std::pair<float, int32_t>> wanted;
        {
            plat::MutexLock lock(t.mutex);
            for (uint32_t b = 0; b < blockCount; ++b) {
                const BlockSlot& s = t.slots[b];
                if (int32_t(b) != index && s.priority > 0 && !(s.flags & kSlotLoaded) && !failure(b))
                    wanted.push_back({s.priority, int32_t(b)});
            }
        }
        // Equal priorities go by the lower index, as in computePriorities, so both agree on the
        // order.
        std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        });
        uint64_t need = t.usedBytes + expectedBytes(uint32_t(index));
        for (const auto& [priority, b] : wanted) {
            // One read per processor, the best block included: with 4 processors at most 3 others
            // go ahead.
            if (int(ahead.size()) + 1 >= processors) break;
            need += expectedBytes(uint32_t(b));
            // Stops at the first block that does not fit instead of looking for a smaller one.
            // With a budget of 100, 40 in use, 20 for the best and 25, 30 and 5 for the others,
            // the sums are 60, 85 and 115: only the first goes ahead.
            if (need > t.budgetBytes) break;
            ahead.push_back(b);
        }
    }
    if (ahead.empty()) return makeRoomCpu(index);
    // The best block first, then the others, read side by side; each goes in as
    // loadBlock puts it, best first.
    ahead.insert(ahead.begin(), index);
    // The reads count as loads under way until each block has gone in. A read that
    // throws (no memory) ends the pass once the others have ended: the guard then
    // gives back the blocks they read and their count, as loadBlock's does.
    struct AheadReads {
        BlockStreamer& streamer;
        std::vector<BlockSlot> slots;
        std::vector<uint8_t> read;
        size_t settled = 0;  // entries gone in (or not read), in order
        AheadReads(BlockStreamer& s, size_t n) : streamer(s), slots(n), read(n, 0) { s.loadsUnderWay += uint32_t(n); }
        ~AheadReads() {
            for (size_t k = settled; k < slots.size(); ++k)
                if (read[k]) streamer.discardRead(slots[k]);
            streamer.loadsUnderWay -= uint32_t(slots.size() - settled);
        }
    } reads(*this, ahead.size());
    parallelFor(ahead.size(), int(ahead.size()), [&](size_t k) {
        // Each call works on its own entries of slots and read, which were sized beforehand, so
        // the threads need no lock between them.
        t.getSlot(&reads.slots[k], uint32_t(ahead[k]));
        reads.read[k] = readBlock(ahead[k], reads.slots[k]);
    });
    // Noted before the loop below, which sets the read marks back to 0.
    const bool bestRead = reads.read[0] != 0;
    while (reads.settled < ahead.size()) {
        const size_t k = reads.settled;
        // Handed over first: a block whose install threw is its slot's, never freed here.
        const bool read = std::exchange(reads.read[k], 0) != 0;
        if (read) installBlock(ahead[k], reads.slots[k], true);
        // Moves on only after the install. Should that throw, the destructor still counts this
        // entry as under way and lowers the counter for it, but no longer frees its grid.
        ++reads.settled;
        --loadsUnderWay;
    }
    return bestRead;
}

// Undoes what readBlock did for a block that was never installed: frees the grid and takes its
// bytes off usedBytes. The size is read while the grid still exists, as the lock declared last
// ends first.
void BlockStreamer::discardRead(BlockSlot& slot) {
    std::unique_ptr<OctGrid> grid(std::exchange(slot.block, nullptr));
    slot.flags &= ~kSlotLoaded;
    if (!grid) return;
    plat::MutexLock lock(table->mutex);
    decreaseUsed(grid->memorySize());
}

bool BlockStreamer::applyVisibility() {
    if (!project || !project->visibilityFlags) {
        plat::logPrintf("No visibility mask available!\n");
        return false;
    }
    BlockStreamerGpu* g = gpus[0];
    bool ok = true;
    for (BlockSlot& slot : table->slots) {
        if (!(slot.flags & kSlotLoaded) || !slot.block) continue;
        // A block that cannot take the flags makes the result false, but the others are still
        // done.
        if (!applyProjectVisibility(*slot.block, *project)) {
            ok = false;
            continue;
        }
        // The device has its own copy of the values, so it gets the changed ones at the offset the
        // block already has; no new placement is needed.
        if ((slot.flags & kSlotOnDevice) && g && !g->cpuMode && !g->copyChannelValues(slot, *table)) ok = false;
    }
    return ok;
}

// Takes a loaded or placed block out of use. In CPU mode its grid is deleted. In GPU mode its
// units are freed, but the host copy stays for a quick return unless the budget is exceeded or
// `immediate` is set. It waits for the context and table mutexes, so the caller must hold neither.
void BlockStreamer::unloadBlock(int32_t index, bool immediate) {
    BlockSlotTable& t = *table;
    if (index < 0 || uint32_t(index) >= blockCount) return;
    --loadedCount;
    int32_t low, high;
    {
        plat::MutexLock lock(coverageMutex);
        low = coverageLow;
        high = coverageHigh;
    }
    if (cpuMode) {
        lockAll();
        BlockSlot& slot = t.slots[size_t(index)];
        OctGrid* grid = slot.block;
        if (grid) {
            // The coverage and the size are taken from the grid, so both steps come before its
            // deletion.
            updateCoverage(&low, &high, *grid, false);
            decreaseUsed(grid->memorySize());
        }
        slot.flags &= ~kSlotLoaded;
        slot.block = nullptr;
        if (BlockStreamerGpu* g = gpus[0]) {
            std::erase_if(g->loaded, [&](const LoadedBlockEntry& e) { return e.slot == index; });
            g->updateFlag = 1;
            if (!immediate) {
                BlockSlot gone = slot;
                gone.block = grid;
                g->queueDelete(gone);  // CPU mode: the grid goes at once
                // queueDelete has deleted the grid and cleared gone.block, so this sets the
                // pointer to null and the delete below does nothing.
                grid = gone.block;
            }
        }
        slot.flags &= ~(kSlotPlaced | kSlotOnDevice);
        delete grid;
        unlockAll();
    } else {
        BlockSlot slot{};
        t.getSlot(&slot, uint32_t(index));
        BlockStreamerGpu* g = gpus[size_t(std::clamp(slot.gpuIndex, 0, kMaxGpuContexts - 1))];
        if (!g) g = gpus[0];
        if ((slot.flags & kSlotPlaced) && slot.block) {
            // Only placed blocks added coverage in GPU mode, so only they take it back. The wait
            // stands before the context's mutex is taken, as it needs that mutex itself.
            waitGpuIdle();
            updateCoverage(&low, &high, *slot.block, false);
        }
        OctGrid* released = nullptr;
        OctGrid* const block = slot.block;  // a queued copy names the grid it copies
        if (g) waitLogged(g->mutex, "BSTRGPU1");
        if (slot.block && (t.usedBytes > t.budgetBytes || immediate)) {
            decreaseUsed(slot.block->memorySize());
            released = slot.block;
            slot.block = nullptr;
            slot.flags &= ~kSlotLoaded;
            if (immediate && g) g->updateFlag = 1;
        }
        if (g) {
            if (slot.flags & kSlotOnDevice) {
                BlockSlot gone = slot;
                // streamFrame deletes the grid of each queued entry; with a null pointer here, the
                // host copy is left to the slot or to `released`.
                gone.block = nullptr;
                g->queueDelete(gone);
                g->dropLoadedEntries([&](int32_t s) { return s == index; });
            }
            if (slot.flags & kSlotPlaced) {
                g->freeUnits(slot);
                // A copy still waiting would read a grid that may be deleted below and write into
                // units just given free. It is found by the saved pointer, as slot.block may
                // already be null.
                std::erase_if(g->pendingCopies, [&](const BlockSlot& p) { return p.block == block; });
            }
        }
        slot.flags &= ~(kSlotPlaced | kSlotOnDevice);
        t.putSlot(slot, uint32_t(index));
        delete released;
        t.modified[size_t(index)] = 0;
        if (g) g->mutex.release();
    }
    plat::MutexLock lock(coverageMutex);
    // Merged by min and max instead of assigned, because another thread may have widened the range
    // since it was read above.
    coverageLow = std::min(coverageLow, low);
    coverageHigh = std::max(coverageHigh, high);
}

void BlockStreamer::unloadAll() {
    for (uint32_t b = 0; b < blockCount; ++b) {
        BlockSlot slot{};
        table->getSlot(&slot, b);
        if (slot.flags & kSlotLoaded) unloadBlock(int32_t(b), true);
    }
}

// Polls until acknowledgeUpdate or a reset clears the update flag. After 5 seconds it logs and
// returns all the same, so callers cannot take the return as proof that the renderer has run. The
// caller must not hold the context's mutex, which isUpdated takes.
void BlockStreamer::waitGpuIdle() {
    if (cpuMode || !gpus[0]) return;
    const uint64_t start = plat::tickCountMs();
    while (isUpdated()) {
        if (plat::tickCountMs() - start > 5000) {
            plat::logPrintf("WaitGPU ");
            return;
        }
        plat::sleepMs(10);
    }
}

bool BlockStreamer::acknowledgeUpdate() {
    BlockStreamerGpu* g = gpus[0];
    if (!g) return false;
    waitLogged(g->mutex, "BSTRGPU1");
    // Reads and clears the flag in one step under the mutex, so a request made by a thread holding
    // it is either reported now or kept for the next call.
    const bool was = g->updateFlag.exchange(0) != 0;
    g->mutex.release();
    return was;
}

uint8_t BlockStreamer::isUpdated() {
    BlockStreamerGpu* g = gpus[0];
    if (!g) return 0;
    waitLogged(g->mutex, "BSTRGPU1");
    const uint8_t flag = g->updateFlag.load();
    g->mutex.release();
    return flag;
}

void BlockStreamer::resetGpuContexts(int32_t channel) {
    for (BlockStreamerGpu* g : gpus) {
        if (!g) continue;
        plat::MutexLock lock(g->mutex);
        // Grids in pendingDeletes have no other owner and are deleted; those in pendingCopies
        // belong to slots, so their queue is merely emptied.
        for (BlockSlot& d : g->pendingDeletes) delete d.block;
        g->pendingDeletes.clear();
        g->pendingCopies.clear();
        g->updateFlag = 0;
        g->channelId = channel;
    }
    plat::MutexLock lock(coverageMutex);
    coverageLow = comTree ? int32_t(comTree->lastNode) + 5 : 0;
    coverageHigh = 0;
}

// Unloads each loaded block, since a grid holds the values of the channel it was read with, and
// starts again with the new one. The blocks come back through the usual choice by priority.
bool BlockStreamer::setChannel(int32_t channel) {
    channelActive = 0;
    table->channelActive = 0;
    if (BlockStreamerGpu* g = gpus[0]) {
        plat::MutexLock lock(g->mutex);
        for (BlockSlot& d : g->pendingDeletes) delete d.block;
        g->pendingDeletes.clear();
    }
    resetGpuContexts(channel);
    for (uint32_t b = 0; b < blockCount; ++b) {
        BlockSlot slot{};
        table->getSlot(&slot, b);
        if (slot.flags & kSlotLoaded) {
            unloadBlock(int32_t(b), true);
            // An immediate unload sets the update flag. Without this reset the next unload of a
            // placed block would wait in waitGpuIdle, for up to 5 seconds if nothing acknowledges
            // the flag.
            resetGpuContexts(channel);
        }
    }
    resetGpuContexts(channel);
    for (uint32_t b = 0; b < blockCount; ++b) markFailed(int32_t(b), 0);  // another channel: other files, widths
    // The remembered sizes include the old channel's values, so expectedBytes has to go back to
    // its estimate.
    std::fill(table->lastBytes.begin(), table->lastBytes.end(), uint64_t(0));
    // Channels 0 and 10001 leave the flag off, and blocks are then read without channel values.
    channelActive = (channel != 0 && channel != 10001) ? 1 : 0;
    table->channelActive = channelActive;
    return true;
}

// Creates the context with one allocation that holds both tree and channel segments. Returns false
// for an index out of range or already taken, and when the allocation fails, in which case nothing
// is kept. The context has no segments until sizePools runs, so no block can be placed before
// that.
bool BlockStreamer::addGpu(int32_t deviceIndex, uint64_t poolBytes) {
    if (deviceIndex < 0 || deviceIndex >= kMaxGpuContexts || gpus[deviceIndex]) return false;
    auto* g = new BlockStreamerGpu;
    g->mutex.create();
    g->deviceIndex = deviceIndex;
    g->cpuMode = cpuMode;
    g->loaded.reserve(blockCount);
    g->poolBytes = poolBytes;
    if (!cpuMode) {
        if (gpu().malloc(&g->treePool, poolBytes) != plat::gpu::kSuccess) {
            g->treePool = nullptr;
            g->mutex.close();
            delete g;
            return false;
        }
    }
    gpus[deviceIndex] = g;
    ++gpuCount;
    return true;
}

void BlockStreamer::decreaseUsed(uint64_t bytes) {
    BlockSlotTable& t = *table;
    // The sum is unsigned and would wrap to a huge value, after which no block would fit the
    // budget; it is set to 0 instead.
    if (bytes > t.usedBytes) {
        plat::logPrintf("Mismatch in grid size - defaulting to zero\n");
        t.usedBytes = 0;
        return;
    }
    if (logLevel() > 2)
        plat::logPrintf("Decreasing %lld from %lld = %lld\n", (long long)bytes, (long long)t.usedBytes,
                        (long long)(t.usedBytes - bytes));
    t.usedBytes -= bytes;
}

// The device half of a placement: empties both queues under the context's mutex and copies with
// the mutex released, so that the loader can go on in the meantime. The caller must not hold the
// mutex.
void BlockStreamer::streamFrame(BlockStreamerGpu& g) {
    if (cpuMode) return;
    waitLogged(g.mutex, "BSTRGPU1");
    for (BlockSlot& d : g.pendingDeletes) delete d.block;
    g.pendingDeletes.clear();
    std::vector<BlockSlot> copies;
    copies.swap(g.pendingCopies);
    g.mutex.release();
    for (const BlockSlot& c : copies) {
        BlockSlot copy = c;
        if (!copy.block || !g.copyBlockToGpu(copy, *table)) continue;
        const OctGrid* grid = copy.block;
        lockAll();
        // Find the slot that still holds this placement.
        for (uint32_t b = 0; b < blockCount; ++b) {
            BlockSlot& s = table->slots[b];
            // The block may have been unloaded during the copy. Its slot then no longer has this
            // grid together with kSlotPlaced, nothing matches, and the copy is not listed for
            // drawing.
            if (s.block == grid && (s.flags & kSlotPlaced)) {
                // Brings the descriptor and the channel offset worked out during the copy into the
                // table, where uploadLoadedList and copyChannelValues read them.
                s.gpu = copy.gpu;
                s.flags |= kSlotOnDevice;
                g.loaded.push_back({int32_t(b), int32_t(b), 1.0f});
                g.updateFlag = 1;
            }
        }
        unlockAll();
    }
}

// Copies the shown channel's values back from the device into the host grids, for blocks on the
// device. A block that fails makes the result false but does not stop the others. All locks are
// held throughout, so no block can be unloaded from under a copy.
bool BlockStreamer::reflectChannels() {
    if (cpuMode || !table) return false;
    const BlockSlotTable& t = *table;
    const uint64_t channelRegion = t.segmentCount * t.channelSegmentBytes;
    bool ok = true;
    BlockSlot* slots = lockAll();
    for (uint32_t b = 0; b < blockCount && b < t.slots.size(); ++b) {
        BlockSlot& slot = slots[b];
        if (!(slot.flags & kSlotOnDevice) || !slot.block) continue;
        BlockStreamerGpu* g = nullptr;
        for (BlockStreamerGpu* candidate : gpus)
            if (candidate && candidate->deviceIndex == slot.gpuIndex) g = candidate;
        if (!g) g = gpus[0];
        if (!g || !g->treePool || !channelRegion) continue;
        PointChannel* values = slot.block->channels[0];
        if (!values || !values->values || !values->width) continue;
        // Where copyBlockToGpu put the values: the channel pool follows the tree segments.
        const uint64_t start = uint64_t(slot.gpu.channelOffset) * values->width;
        const uint64_t bytes = values->width * values->count;
        // Tested before the copy, so that an offset and count that do not fit the pool cannot read
        // past its end.
        if (start + bytes > channelRegion) {
            plat::logPrintf("Channel Reflect: block %u lies outside the channel pool\n", b);
            ok = false;
            continue;
        }
        const uint8_t* from = static_cast<const uint8_t*>(g->treePool) + t.segmentCount * t.treeSegmentBytes + start;
        if (gpu().memcpy(values->values.get(), from, bytes, plat::gpu::CopyKind::DeviceToHost) != plat::gpu::kSuccess) {
            plat::logPrintf("Channel Reflect: copy of block %u failed (%s)\n", b, gpu().errorText(gpu().lastError()));
            ok = false;
        }
    }
    unlockAll();
    return ok;  // no block on the device yet: nothing to copy back, which is no failure
}

void BlockStreamer::updateCoverage(int32_t* low, int32_t* high, OctGrid& block, bool add) {
    if (comTree) kxr::updateCoverage(*comTree, low, high, block, add);
}

// Works on a copy of the range and merges the result afterwards, so coverageMutex is not held
// during the walk through the com tree. The range only widens here; resetGpuContexts empties it.
void BlockStreamer::addCoverage(OctGrid& block, bool add) {
    int32_t low, high;
    {
        plat::MutexLock lock(coverageMutex);
        low = coverageLow;
        high = coverageHigh;
    }
    updateCoverage(&low, &high, block, add);
    plat::MutexLock lock(coverageMutex);
    coverageLow = std::min(coverageLow, low);
    coverageHigh = std::max(coverageHigh, high);
}

// Cuts the pools of the existing contexts into segments and marks all units free. Call it after
// addGpu and before any block is placed: the slots are not changed, so a block placed earlier
// would keep its flag while its units are given out again.
void BlockStreamer::sizePools(uint32_t maxChannelWidth, uint64_t poolBytes) {
    table->sizeSegments(maxChannelWidth, poolBytes);
    for (BlockStreamerGpu* g : gpus) {
        if (!g) continue;
        plat::MutexLock lock(g->mutex);
        g->segmentBits.assign(table->segmentCount, 0);
        g->segmentPriority.assign(table->segmentCount, 0.0f);
    }
    loadedCount = 0;
}

}  // namespace kxr
