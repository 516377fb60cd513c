// Project conversion: a project's source blocks become the octree store beside
// the project file ("<project folder>octree/"): one .oct per block, the channel
// files of the requested channels, the com tree (all blocks merged, tree only,
// "<project stem>.oct") and the shape file ("<project stem>.inf").
//
// kxrConvertPelvadoProject loads a converted store at once, or starts one
// conversion thread and returns when it has opened its progress level:
//  - shadow road (mode bit 0, no shadow project yet): blocks are split into
//    sub-blocks and "<project stem>_shadow.prj" lists them; then, on the shadow
//    project, the channel pass or the final stage;
//  - direct road: the channel pass, which builds the block trees, writes the basic
//    channels, runs the final stage (shape file, merges, com tree) when the com
//    tree is to be built, the derived and project channels, and at its end loads
//    the store by calling the export again.
// An interruption (the abort flag of the outermost progress level) ends every
// loop; a store whose final stage did not complete is not taken as converted.
//
// At most one conversion thread runs; while it runs the export refuses to replace the
// project, and kxrFree stops it (abort flag, no error text) and waits for it before
// stopping the workers. A store made of other files than the project's
// (source_record.h) goes whole with its shadow project, by the store's file names; a
// file of it that cannot be removed is the user's error, and nothing is loaded. A
// project named like one of its point files is refused before anything is written.
//
// The shape file's last block is written after the com tree and, in the channel pass,
// only once every requested channel is stored (shapeTail): a conversion killed or
// failed part way leaves the store unconverted. A tree or channel file that cannot be
// written whole is removed, and its path and reason become the job's error. A block
// whose points cannot all be stored raises "Cannot build the octree of block <path>:
// <reason>": no block is stored short. A final stage that did not write the com tree
// removes the shape file, and an interrupted shadow road removes its half-written
// shadow project.
//
// Every thread a conversion starts is joined before its stage returns. Once the block
// trees are written, and before the store's blocks are loaded, the heap's free memory
// goes back to the system (plat::releaseFreeHeap). The channel pass's stages are
// weighted by their work per point (channelPassWeights).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/shape_file.h"

namespace kxr {

class OctGrid;
struct ProjectRecord;

constexpr int32_t kSlotIdle = 30;    // no merge runs into the slot
constexpr int32_t kSlotMerging = 0;  // a merge into the slot is running

// One block slot of the final stage's merge tree.
struct MergeEntry {
    uint16_t index = 0;
    std::wstring sourcePath;
    OctGrid* left = nullptr;
    OctGrid* right = nullptr;
    OctGrid* grid = nullptr;  // the block's tree, later the merge result
    int32_t ready = 0;
    std::atomic<int32_t> state{kSlotIdle};
};

// One conversion run.
struct ConversionJob {
    int32_t blocksInShapeFile = 0;  // leading blocks whose shape the shape file gave
    int32_t blockCount = 0;
    int32_t slotCount = 1;  // the merge width: blockCount rounded up to a power of two
    int32_t densityClass = 5;
    uint64_t channelMask = 0;  // bit c requests channel id c
    bool rebuild = false;
    std::atomic<bool> started{false};
    bool loadWhenDone = true;
    bool keepComTree = false;
    std::wstring projectPath;
    std::wstring dataDirectory;
    std::wstring progressText = L"Converting Pelvado Project";
    std::unique_ptr<MergeEntry[]> entries;  // slotCount + 1
    // blockCount records: those of the shape file's leading blocks, and those
    // worked out while this run stored a block's tree (shapeFromTree), so that the
    // final stage need not read the tree's points back; zero elsewhere.
    BlockShapes shapes;
    std::vector<uint8_t> shapeFromTree;  // blockCount flags
    OctGrid* comTree = nullptr;             // handed back when keepComTree is set
    // Started by the export, which wrote the store's source record: a run that
    // rewrites sorted sources records them again at its end.
    bool recordsSources = false;
    // Started by kxrCreateProjectChannel on a store that may be whole: a pass that
    // does not make its channels leaves the store as whole as it found it.
    bool addsChannels = false;
    // With keepComTree, the shape file's last block: the channel pass writes it once
    // every channel is stored, so a store stopped before is never taken as converted.
    std::wstring shapeTail;
};

// The merge width for a block count: 2^ceil(log2(blockCount)), 1 for one block.
int32_t mergeSlotCount(int32_t blockCount);

// A job for the project: its entries, and the shapes read from its shape file
// (shapesRead of them complete).
std::shared_ptr<ConversionJob> newConversionJob(const ProjectRecord& project, BlockShapes shapes, uint32_t shapesRead,
                                                uint64_t channelMask, bool rebuild, const std::wstring& path);

// Loads the com tree of path (its extension replaced by ".oct") into the render
// workers and makes it the engine's project tree; false when it cannot be read or
// the workers refuse it.
bool loadComTree(const std::wstring& path);

// Loads a converted store: its com tree (path's extension replaced by ".oct"), then
// the project's blocks into the block streamer and loader. Only then is the project
// marked loaded; false when either load failed.
bool loadConvertedStore(const std::wstring& path);

// The final stage: the shape file, the com tree merged from the block trees and
// written, and (loadWhenDone) the load. False when it stopped on an error or an
// interruption.
bool finishConversion(ConversionJob& job);
// The channel pass; 1 when it reached its end, 0 when it stopped on an error.
int channelConversionThread(ConversionJob& job);
// The channel pass's stages (block trees and basic channels, com tree, derived
// channels, project channels, load) weighted by their work per point, so that the
// bar moves with the time they take. buildsTrees: the block trees are built from
// their sources, not loaded.
constexpr int kChannelPassStages = 5;
struct ChannelPassWeights {
    float stage[kChannelPassStages] = {};
    float total() const;
};
ChannelPassWeights channelPassWeights(int basicChannels, int derivedChannels, bool buildsTrees);
// The shadow road.
void shadowConversionThread(ConversionJob& job);

// The channel ids a pass produces, in their order: ascending, classification (7)
// first when requested (it swaps places with the lowest id).
std::vector<uint32_t> channelOrder(uint64_t channelMask);

// Starts the channel pass on the current project for the channels of
// channelMask (bit i: channel i), as kxrCreateProjectChannel does: the "Creating
// Channel" job, which loads the store again at its end. 1 once the thread has
// opened its progress level; 0, with a message, without a project or while a
// conversion runs.
int startChannelConversion(const wchar_t* projectPath, uint64_t channelMask);

// Called on the conversion thread after each merge of the final stage has been
// started (tests interrupt there); null for none.
void setMergeStartedHook(void (*hook)());

// Conversion threads still running (the one started last included).
int conversionsRunning();
// Waits until the conversion thread started last has ended.
void waitForConversion();
// Stops a running conversion (its abort flag, no error text) and waits for it
// (kxrFree does so before it stops the workers).
void endConversion();

}  // namespace kxr
