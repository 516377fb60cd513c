// The block streamer: keeps the octree blocks of the loaded project inside a
// memory budget, one slot per block, and decides one block at a time which block
// to bring in next and which to give up.
//
// CPU mode: blocks live in host memory inside a byte budget; GPU context 0 still
// exists as the holder of the loaded-block list and the update flag the renderer
// reads. GPU mode: a drawn block occupies a run of 1/64-segment units in a device
// pool of equal segments (the bitmap of BlockStreamerGpu); its host copy may stay
// while the used bytes are within the budget.
//
// Lock order: GPU context mutexes in index order, then the table mutex; the view
// and coverage mutexes are taken alone and only for copies.
//
// What is drawn is the loaded-block list of GPU context 0 (CPU mode keeps context 0 as
// its holder). A load or unload sets the context's update flag, and the render worker's
// update step takes the list (acknowledgeUpdate). On the device the loader loads
// nothing while the flag is set and the worker's update step copies the queued blocks
// (streamFrame, at most 20 queued), so that no run changes under a draw; the CPU
// renderer draws under lockAll, and a CPU loader pass reads the next best blocks on
// other processors too (makeRoomAndLoadAhead).
//
// Every view the host draws steers the block choice, not only the last: the streamer
// keeps the last view of each host view number (hostViews), a block's priority is its
// best over them, and a view the host has closed (kxrHostViewClosed) steers no more
// (forgetHostView). A block that failed to load or needs more than a segment is skipped
// until the channel changes (failed). A block keeps the finer lists the loader makes
// only while its tree still fits a tree segment, and both modes judge alike, so both
// draw from the same lists.
//
// kxrGetBlockLoaderState says which blocks the views want, how many are drawn, and why
// the others are left out; the host programs' settled views report from it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/view_record.h"
#include "engine/render/kernels/kernel_records.h"
#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"
#include "engine/store/shape_file.h"
#include "platform/threads.h"

namespace kxr {

class OctGrid;
struct ProjectRecord;
struct BlockSlotTable;

// BlockSlot::flags bits.
constexpr uint32_t kSlotLoaded = 1u << 0;    // an OctGrid exists in host memory
constexpr uint32_t kSlotPlaced = 1u << 1;    // GPU: units reserved and the block queued for copying
constexpr uint32_t kSlotOnDevice = 1u << 2;  // GPU: the copy to the device pool has been made

// One slot per project block; copied whole under the table mutex.
struct BlockSlot {
    uint32_t flags;     // kSlot... bits
    int32_t gpuIndex;   // device index of the context that holds the block
    float priority;     // last priority stored for the block
    OctGrid* block;     // the loaded block, or null
    BlockGpuPart gpu;
};
static_assert(offsetof(BlockSlot, block) == 16);
static_assert(offsetof(BlockSlot, gpu) == 24);
static_assert(sizeof(BlockSlot) == 112);

// An entry of the loaded-block list that the renderer draws: CPU mode appends
// {index, index, 1.0} per loaded block.
struct LoadedBlockEntry {
    int32_t block;
    int32_t slot;
    float weight;
};

// Why a block is left out of the block choice (BlockStreamer::failed).
constexpr uint8_t kBlockUnreadable = 1;  // its tree or channel file could not be read
constexpr uint8_t kBlockOversized = 2;   // it needs more than a whole segment of the device pool

constexpr int kGpuQueueLimit = 20;  // blocks waiting for the renderer, per queue
constexpr int kMaxGpuContexts = 2;

// The per-device part of the streamer: the loaded-block list, the update flag, and
// in GPU mode the device pools with their unit bitmaps.
struct BlockStreamerGpu {
    plat::Mutex mutex;
    int32_t deviceIndex = 0;
    std::atomic<int32_t> channelId{0};  // read by the loader without the mutex
    std::atomic<uint8_t> updateFlag{0};
    std::vector<LoadedBlockEntry> loaded;      // drawn blocks (capacity = block count)
    std::vector<BlockSlot> pendingCopies;      // placed, waiting for their device copy
    std::vector<BlockSlot> pendingDeletes;     // unloaded, waiting for the renderer to drop them
    // GPU mode: one bitmap word and one priority per segment (bit u = unit u used).
    std::vector<uint64_t> segmentBits;
    std::vector<float> segmentPriority;
    void* treePool = nullptr;
    void* channelPool = nullptr;
    uint64_t poolBytes = 0;
    bool cpuMode = true;
    // GPU mode: what the draw kernels read. The record goes to blockStreamer_c, the
    // descriptors (one per loaded-list entry) to a device array.
    ConstMemoryBlockStreamer record{};
    BlockGpuPart* deviceDescriptors = nullptr;
    uint32_t listSlots = 0;  // the blocks' list counts, each raised to a multiple of 4

    // First unit of a free run of `units` units (1..64; else "E (Width=%d)" and -1)
    // starting in segment s, or -1. A run may spill into the next segment, never
    // past the last one; a whole segment (64 units) must be empty.
    int32_t findFreeRun(uint32_t segment, uint32_t units) const;
    // Marks the units used and queues a copy of the slot; with 20 copies already
    // queued it clears the slot's placed flag and reserves nothing.
    void placeBlock(BlockSlot& slot, uint32_t segment, uint32_t first);
    // Frees the units of a placed slot.
    void freeUnits(const BlockSlot& slot);
    // Queues an unloaded block for the renderer; in CPU mode the grid goes at once.
    // With 20 deletions already queued the slot is not queued (the block loader
    // waits for the update step before it unloads more).
    void queueDelete(BlockSlot& slot);
    // Drops the loaded-list entries whose stored slot is gone: the entry that holds
    // a dropped slot in priority order takes over the dropped entry's priority slot,
    // so both columns keep naming the same slots. Order is kept.
    void dropLoadedEntries(const std::function<bool(int32_t)>& gone);
    // Whether every entry's stored slot is some entry's priority-order slot; a
    // missing one is logged with its index, and equal neighbours are named.
    static bool checkLoadedList(const std::vector<LoadedBlockEntry>& list);
    // Writes a placed block into its run of the pools: the device tree header, node
    // units, list cells, G16, G11 and G5 points (with the G5 z bits), and the values
    // of its shown channel into the channel pool. False (with its message) when a
    // copy failed or the run is too small.
    bool copyBlockToGpu(BlockSlot& slot, const BlockSlotTable& table);
    // Copies a block's shown channel values to its place in the channel pool again
    // (after they changed on the host). False when there are none or the copy failed.
    bool copyChannelValues(const BlockSlot& slot, const BlockSlotTable& table);
    // The render worker's update: descriptors of the loaded list (running list
    // indices) and the record, uploaded to the device and to the symbol at
    // `symbolAddress`. False when an upload failed.
    bool uploadLoadedList(const BlockSlotTable& table, void* symbolAddress);
};

// The GPU part of a slot for a grid: counts and root (the unit count is left).
void describeBlock(BlockGpuPart& part, const OctGrid& grid);
// Device bytes of a block in the tree pool: header, node units, list cells and the points.
uint64_t blockDeviceBytes(const OctGrid& grid);

// Pool segment sizes for the project's blocks: every block's tree fits one tree
// segment, its channel values one channel segment (0 without a channel).
struct SegmentSizes {
    uint64_t segmentCount = 0;
    uint64_t treeSegment = 0;
    uint64_t channelSegment = 0;
};

struct BlockSlotTable {
    plat::Mutex mutex;
    std::vector<BlockSlot> slots;
    uint64_t usedBytes = 0;
    std::vector<float> priorities;
    uint8_t channelActive = 0;
    uint32_t poolBytes = 0;
    uint64_t budgetBytes = 0;
    uint32_t blockCount = 0;
    BlockShapes shapes;
    std::vector<int32_t> modified;  // per block: modified mark (group edits on the device)
    std::vector<uint64_t> lastBytes;  // per block: host bytes at its last load (0: never loaded)
    uint64_t segmentCount = 0;
    uint64_t treeSegmentBytes = 0;
    uint64_t treeUnitBytes = 0;
    uint64_t channelSegmentBytes = 0;
    uint64_t channelUnitBytes = 0;

    void getSlot(BlockSlot* out, uint32_t index);
    void putSlot(const BlockSlot& slot, uint32_t index);
    void countBlocks(uint32_t* total, uint32_t* loaded, uint32_t* onDevice);
    // Stores a priority in every slot; the best candidate (CPU mode: not loaded;
    // GPU mode: neither placed nor on the device) with a priority above 0, or -1.
    // With several views a block's priority is its best over them.
    int32_t computePriorities(const ProjectionImageData* views, size_t viewCount, bool cpuMode);
    int32_t computePriorities(const ProjectionImageData& view, bool cpuMode) {
        return computePriorities(&view, 1, cpuMode);
    }
    // Segment sizes from the blocks' shapes for a channel of `width` bytes (0: none):
    // the tree segment is the largest block's tree bytes raised to the next multiple
    // of 512 above; the channel segment holds the most points at the densest
    // block's rate. Logs "Odd block" for blocks above 20 bytes a point and, with a
    // channel, the "MAXSIZE CHANNEL" and "LOT SIZE AT" lines.
    SegmentSizes computeSegmentSizes(uint32_t width, uint64_t poolBytes) const;
    // Divides the pool: at most one segment per block, sized by computeSegmentSizes.
    void sizeSegments(uint32_t maxChannelWidth, uint64_t poolBytes);
    // The units (1/64 segment) block `index` is estimated to take from its shape
    // record, with a shown channel of `channelWidth` bytes, in the current segments.
    uint32_t estimatedUnits(uint32_t index, uint32_t channelWidth) const;
};

// The priority of one block's key for a view (grid scale and offset from the view).
float blockPriority(const SubtreeKey& key, const ProjectionImageData& view);

struct BlockStreamer {
    plat::Mutex viewMutex;
    plat::Mutex coverageMutex;
    int32_t coverageLow = 0;
    int32_t coverageHigh = 0;
    BlockSlotTable* table = nullptr;
    std::atomic<int32_t> loadedCount{0};
    ProjectionImageData view{};
    // The last view of each host view number (viewFlags bits 6-8) handed over, under
    // viewMutex: every view the host draws steers block loading, so that a view
    // drawn before the last one still gets its blocks once the last one has all of
    // its own.
    ProjectionImageData hostViews[8]{};
    uint8_t hostViewsSet = 0;  // bit n: hostViews[n] holds a view of a host view still open
    std::atomic<uint32_t> gpuCount{0};
    BlockStreamerGpu* gpus[kMaxGpuContexts] = {};
    uint8_t channelActive = 0;
    std::atomic<uint8_t> viewSet{0};
    uint32_t blockCount = 0;
    bool cpuMode = true;
    const ProjectRecord* project = nullptr;  // where blocks are read from
    OctGrid* comTree = nullptr;              // coverage target (none: no coverage)
    // Blocks that failed (kBlockUnreadable, kBlockOversized; 0 for none): skipped
    // by the priority choice so that one bad file or one block that fits no
    // segment cannot stop all loading, until the channel changes. Written by the
    // loader, read by any thread (markFailed, failure).
    std::vector<uint8_t> failed;

    void markFailed(int32_t index, uint8_t why);
    uint8_t failure(uint32_t index) const;

    // The blocks as the loader's last pass rated them for the host's views.
    struct BlockCounts {
        uint32_t inView = 0;       // rated above 0 in some view
        uint32_t drawnInView = 0;  // of those: drawn (on the device; in CPU mode, loaded),
        uint32_t unreadable = 0;   // left out as their files could not be read,
        uint32_t oversized = 0;    // left out as larger than a segment of the device pool
        uint32_t loading = 0;      // blocks the loader is reading now
    };
    BlockCounts blockCounts();
    // Blocks being read by loadBlock now, and a pause every read takes first (tests:
    // a block read as slowly as a large one on a busy processor).
    std::atomic<uint32_t> loadsUnderWay{0};
    static std::atomic<uint32_t> loadPauseMsForTests;
    // Tests: the read of this block throws std::bad_alloc once its tree is read, as
    // a read that runs out of memory does (-1: none).
    static std::atomic<int32_t> failReadForTests;

    // Project load: the table, the slots and the budget; the view and coverage
    // mutexes. The com tree's memory is the first used bytes.
    static BlockStreamer* create(BlockShapes shapes, const ProjectRecord* project, OctGrid* comTree, bool cpuMode,
                                 uint64_t budgetBytes);
    static void destroy(BlockStreamer* streamer);

    BlockSlot* lockAll();
    void unlockAll();
    // Waits without limit on m; a wait over 2 s is logged as "<label>:<ms> ms".
    void timedWait(plat::Mutex& m, const char* label);
    void setView(const ProjectionImageData* view);
    void copyView(ProjectionImageData* out);
    // The host closed its view of this number (0..7): its views steer block
    // loading no more, until the host hands over one of that number again.
    void forgetHostView(uint32_t number);
    // `view` first, then the last view of every other host view number; a view of
    // a closed host view is left out, `view` too.
    std::vector<ProjectionImageData> steeringViews(const ProjectionImageData& view);
    // The image pass for `view`, then the block choice over the steering views.
    int32_t updateImages(const ProjectionImageData& view);
    bool makeRoomAndLoad(int32_t index);
    // The loader's pass: makeRoomAndLoad, and in CPU mode the next best blocks the
    // views want, as many as fit the budget without unloading any (at most one a
    // processor), read at the same time on other processors. True when `index`
    // was loaded.
    bool makeRoomAndLoadAhead(int32_t index);
    bool loadBlock(int32_t index);
    void unloadBlock(int32_t index, bool immediate);
    void waitGpuIdle();
    // The update flag of context 0: set when a load or unload changed what is
    // drawn; the loader loads nothing while it is set.
    uint8_t isUpdated();
    // The render worker's update step: takes the loaded-block list as it is now and
    // clears the flag (true when it was set). Call under no streamer lock.
    bool acknowledgeUpdate();
    void resetGpuContexts(int32_t channel);
    bool setChannel(int32_t channel);
    bool addGpu(int32_t deviceIndex, uint64_t poolBytes);
    void decreaseUsed(uint64_t bytes);
    void unloadAll();
    // GPU mode: the streaming step of a context, run by the render worker's update
    // step (placed blocks are copied to the device pool and marked on device;
    // queued deletions are dropped).
    void streamFrame(BlockStreamerGpu& context);
    // Coverage of the com tree by a block's points (add or remove), widening the range.
    void updateCoverage(int32_t* low, int32_t* high, OctGrid& block, bool add);
    // The same, with the streamer's own range (read and stored under the coverage mutex).
    void addCoverage(OctGrid& block, bool add);
    // GPU mode: copies the shown channel of every block on the device back from the
    // channel pool into the block's host channel (the group edits the kernels made
    // there), under lockAll. False when a copy failed; true with no block on the
    // device (nothing to copy back).
    bool reflectChannels();
    // After the contexts exist: divides the pool into segments, clears every
    // context's unit bitmap and the loaded-block counter.
    void sizePools(uint32_t maxChannelWidth, uint64_t poolBytes);
    // Channel 50: the project's visibility bytes into every loaded block's values,
    // and the values of the blocks on the device copied there again. Run under
    // lockAll. False without a mask ("No visibility mask available!") or when a
    // loaded block could not take them.
    bool applyVisibility();

private:
    // The reading half of loadBlock: the block's tree and channels, counted in the
    // used bytes, into slot; false (marked failed, with its message) when they
    // cannot be read. Several blocks may be read at once.
    bool readBlock(int32_t index, BlockSlot& slot);
    // The other half, one block at a time: a block just read adds its coverage;
    // the slot goes into the table and, in CPU mode, the drawn list.
    void installBlock(int32_t index, BlockSlot& slot, bool read);
    bool makeRoomCpu(int32_t index);
    uint64_t expectedBytes(uint32_t index) const;
    bool makeRoomGpu(int32_t index);
    // Marks a block of `units` units (more than a segment's 64) as never placed.
    void refuseOversized(int32_t index, uint32_t units, uint32_t width);
    void fillSlot(BlockSlot& slot, const OctGrid& grid) const;
    // A block readBlock read into slot that is not to go in: freed, and its bytes
    // no longer counted.
    void discardRead(BlockSlot& slot);
};

// Device bytes of a block's tree: node units, G16/G11/G5 points, list records.
uint64_t blockTreeBytes(uint64_t nodeCount, uint64_t lists, uint64_t points, uint64_t g11, uint64_t g5);
// Units (1/64 segment) a block of these counts takes, at most 127 (0 when the tree
// segment size is 0); the channel term is left out without a channel segment.
uint32_t blockUnitCount(uint64_t nodeCount, uint64_t lists, uint64_t points, uint64_t g11, uint64_t g5,
                        uint32_t channelWidth, uint64_t treeSegmentBytes, uint64_t channelSegmentBytes);
// Finer lists for a loaded block of 100 to 4000 lists, so that its level of detail
// has more steps, kept only while its tree still fits a tree segment of
// treeSegmentBytes (0: no limit); else the block keeps its lists.
void refineLists(OctGrid& grid, uint64_t treeSegmentBytes);

}  // namespace kxr
