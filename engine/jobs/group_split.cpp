// Group search and split: the distinct groups near a world point, the other loaded
// blocks that hold them, the size of a group in a block, and the split workflow
// that moves part of one group (the active group) into a new one (the target).
//
// A split pauses the block loader from its start to its end, so no block taking
// part is unloaded or reloaded while its group words change.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/jobs/kxreng_edits.h"
#include "engine/store/kxreng_project.h"
#include "engine/base/projection.h"
#include "engine/render/view_fit.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/store/groups.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "engine/render/project_load.h"
#include "platform/log.h"

namespace kxr {

namespace {

// Capacity of splitBlocks and relabel. kxrSplitStart stops collecting at this number, so a later
// block that also holds the group keeps a zero in splitBlockMap and its points are not relabelled.
constexpr uint32_t kMaxSplitBlocks = 100;

// The run of Relabelling::indices that one block added during a kxrSearchProjectGroupId call:
// points entries beginning at first. A record with points 0 has nothing to send to the workers.
struct RelabelRecord {
    uint32_t slot = 0;
    uint32_t points = 0;
    uint32_t first = 0;
};

// There is one split at a time, and activeGroupId 0 means none is running. kxrSplitStart fills
// this state, the search and fill steps work from it, and kxrSplitEnd empties it through
// clearSplit.
struct SplitState {
    uint32_t activeGroupId = 0;
    uint32_t targetGroupId = 0;
    uint32_t splitBlocks[kMaxSplitBlocks] = {};
    uint32_t splitBlockCount = 0;
    std::vector<uint32_t> splitBlockMap;  // per slot: 1 + index into splitBlocks (0: not taking part)
    // Indexed like splitBlocks: entry k belongs to the block in slot splitBlocks[k].
    RelabelRecord relabel[kMaxSplitBlocks];
    uint32_t relabelState = 0;
    bool groupSearchActive = false;
    // Kept here so that Relabelling::planeNormal can point at the turned normal while the cells
    // are walked.
    Point3Dd splitPlaneNormal{};
};

SplitState& split() {
    static SplitState state;
    return state;
}

// The block's current channel with its group words (first four bytes of a value).
PointChannel* currentChannel(OctGrid* block) {
    // A null block, missing values or a value narrower than the 32-bit group word all give null,
    // so callers have one test to make before reading words.
    PointChannel* c = block ? block->channels[0] : nullptr;
    return c && c->values && c->width >= 4 ? c : nullptr;
}

// The loaded flag is tested before the block pointer is used. Callers that read or change group
// words hold the block table lock for as long as they use the channel.
PointChannel* loadedChannel(const BlockSlot& slot) {
    return (slot.flags & kSlotLoaded) ? currentChannel(slot.block) : nullptr;
}

// Coordinates become double before the subtraction, so two distant grid points cannot overflow an
// integer difference or its square.
double squaredDistance(const Point3Di& p, const Point3Di& g) {
    const double x = double(p.x) - g.x, y = double(p.y) - g.y, z = double(p.z) - g.z;
    return x * x + y * y + z * z;
}

// Results are distinct as pairs of block and group: group 7 found in blocks 2 and 4 gives two
// entries. The scan is linear over the entries stored so far.
bool hasResult(const GroupSearchResult* results, uint32_t count, uint32_t block, uint32_t id) {
    return std::any_of(results, results + count, [&](const GroupSearchResult& r) { return r.block == block && r.group == id; });
}

// Calls visit(index, grid point) for every point of cell in stored order until it
// returns false; returns false when stopped.
template <typename Visit>
bool forCellPoints(const OctGrid& block, const GridC32Handle& cell, Visit&& visit) {
    // An empty cell counts as completed, not stopped, so the walk goes on with its siblings.
    if (cell.count() == 0) return true;
    if (!cell.leaf()) {
        GridC32Handle children[8];
        block.getChildrenAny(children, cell);
        // A false from one child is passed straight up, which ends the whole walk and not just the
        // current leaf.
        for (const GridC32Handle& child : children)
            if (!forCellPoints(block, child, visit)) return false;
        return true;
    }
    // The index runs over the block's stored points, so the visitor can use it directly as an
    // index into the channel's values.
    for (uint64_t i = cell.firstPoint(); i < cell.firstPoint() + cell.count(); ++i) {
        Point3Di p;
        block.pointGrid(&p, i, cell);
        if (!visit(i, p)) return false;
    }
    return true;
}

// Accumulates across cells and blocks: count is both the number of results so far and the next
// free entry. The state member matters only when filterState is set.
struct GroupSearch {
    GroupSearchResult* results;
    uint32_t count;
    uint32_t maxResults;
    bool filterState;
    int8_t state;
    bool cpuMode;

    // The caller must ensure count < maxResults, because the leaf visitor stores a result before
    // it checks for a full array. Both the recursion and kxrSearchProjectGroups test this before
    // calling.
    void searchCellGroups(const SearchBlock& b, const PointChannel& channel, const GridC32Handle& cell, double r2) {
        if (!cell.leaf()) {
            GridC32Handle children[8];
            b.block->getChildrenAny(children, cell);
            for (const GridC32Handle& child : children)
                if (child.count() && count < maxResults) searchCellGroups(b, channel, child, r2);
            return;
        }
        // Neighbouring points often share a group, so a repeat of the previous id is skipped
        // before the costlier tests. Without a state filter, ids 5, 5, 5, 9 need two result
        // lookups instead of four.
        uint32_t lastSeen = uint32_t(INT32_MAX);
        forCellPoints(*b.block, cell, [&](uint64_t i, const Point3Di& p) {
            // A point past the end of the channel has no group word, so it is passed over rather
            // than read.
            if (squaredDistance(p, b.centre) > r2 || i >= channel.count) return true;
            const uint32_t word = groupWordAt(channel, i);
            if (word & kStateBit31) return true;
            const uint32_t id = groupIdOf(word);
            if (id == lastSeen) return true;
            lastSeen = id;
            if (filterState) {
                // In CPU mode the state comes from the point's own word, otherwise from the
                // channel's state byte for the group. A negative state byte counts as state 0.
                const int s = cpuMode ? int(pointStateOf(word)) : std::max(groupStateByte(channel, id), 0);
                if (s != state) return true;
            }
            if (hasResult(results, count, b.slot, id)) return true;
            results[count++] = {b.slot, id};
            // Returning false as soon as the array is full stops the leaf before another entry
            // could be written.
            return count < maxResults;
        });
    }
};

// What kxrSearchProjectGroupId does to the points it finds.
struct Relabelling {
    Point3Dd* out;
    uint32_t* values;
    uint32_t maxPoints;
    uint32_t count = 0;
    uint32_t matchGroup = 0, newGroup = 0, newState = 0;
    const Point3Dd* planeNormal = nullptr;
    const ProjectionImageData* view = nullptr;
    std::vector<uint32_t> indices;  // index of every relabelled point in its block

    // Tests run before any change: sphere, free room, view, group, then plane. Returning true
    // passes over a point, while false ends the walk because out is full.
    void relabelCellPoints(const SearchBlock& b, PointChannel* channel, const GridC32Handle& cell, double rho2) {
        const OctGrid& grid = *b.block;
        // Without a channel that uses groups nothing is relabelled; points that pass the sphere
        // and view tests are just listed in out.
        const bool groupMode = matchGroup != 0 && channel && channelUsesGroups(channel->id);
        forCellPoints(grid, cell, [&](uint64_t i, const Point3Di& p) {
            if (squaredDistance(p, b.centre) > rho2) return true;
            if (count >= maxPoints) return false;
            if (logLevel() >= 3) logPrintf("kxrCalculateProjection %d %d %d\n", p.x, p.y, p.z);
            const Point3Dd w = grid.toWorld(p);
            // With a view, a point that does not project into it is left alone. The projected
            // values themselves are not used.
            double left, right, row, depth, size;
            if (view && projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(w.x, w.y, w.z), *view) != 1)
                return true;
            if (groupMode) {
                if (i >= channel->count) return true;
                const uint32_t word = groupWordAt(*channel, i);
                if ((word & kStateBit31) || groupIdOf(word) != matchGroup) return true;
                if (planeNormal) {
                    // Signed side of the plane through the centre, in grid units. With normal (0,
                    // 0, 1) and centre z 100, a point at z 98 gives -2 and is passed over; one at
                    // z 100 gives 0 and is taken.
                    const double d = (double(p.x) - b.centre.x) * planeNormal->x +
                                     (double(p.y) - b.centre.y) * planeNormal->y +
                                     (double(p.z) - b.centre.z) * planeNormal->z;
                    if (d < 0) return true;
                }
                // The word is written before values is filled below, so the caller receives the
                // new group and state, not the old ones.
                setGroupWordAt(*channel, i, makeGroupWord(newState, newGroup));
                setGroup(*channel, uint8_t(newState), newGroup, false);
                // Indices are appended block by block, which lets a RelabelRecord describe a
                // block's share as one contiguous run.
                indices.push_back(uint32_t(i));
            }
            out[count] = w;
            if (values && channel && i < channel->count) values[count] = groupWordAt(*channel, i);
            ++count;
            return true;
        });
    }
};

// Command 33 for every split block with a current channel: the workers bring
// their copy of its groups up to date (nothing in CPU mode).
void updateSplitBlocks(BlockStreamer& s) {
    SplitState& sp = split();
    for (uint32_t k = 0; k < sp.splitBlockCount; ++k) {
        const uint32_t slot = sp.splitBlocks[k];
        // The slot is checked again because the table is read here without the lock that was held
        // when the block was chosen.
        if (slot >= s.blockCount || !loadedChannel(s.table->slots[slot])) continue;
        // Zero points and a null index list ask for the block as a whole, unlike the indexed form
        // sent by kxrSearchProjectGroupId.
        const UpdateGroupsParams p{slot, 0, nullptr, 0};
        setCommandParams(&p, sizeof p);
        postCommand(kCmdUpdateGroups);
        // Waiting here keeps the next block's parameters from replacing these before the posted
        // command has used them.
        sWaitIdle(false);
    }
}

// Old entries in splitBlocks and relabel may stay, since a count of 0 keeps the loops from
// reaching them. Zeroing activeGroupId is what allows the next kxrSplitStart.
void clearSplit() {
    SplitState& sp = split();
    sp.activeGroupId = sp.targetGroupId = 0;
    sp.splitBlockCount = 0;
    sp.splitBlockMap.clear();
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

}  // namespace kxr

// ---- exports -------------------------------------------------------------------------

using namespace kxr;

// Works in two passes under one lock: first it gathers the loaded blocks with cells near the
// centre, then it searches those cells. Returns the number of entries written, in slot order, and
// 0 when the engine, project or arguments are not ready.
uint32_t kxrSearchProjectGroups(GroupSearchResult* results, uint32_t maxResults, Point3Dd* centre, float radius,
                                bool filterState, int8_t state) {
    EngineGlobals& e = engine();
    BlockStreamer* s = e.blockStreamer;
    if (!s || !e.projectLoaded.load() || !results || !centre || maxResults == 0) return 0;
    BlockSlot* slots = s->lockAll();
    std::vector<SearchBlock> candidates;
    for (uint32_t b = 0; b < s->blockCount; ++b) {
        if (!(slots[b].flags & kSlotLoaded)) continue;
        // A loaded block without usable group words is logged and dropped here, which is why the
        // second pass may dereference currentChannel without a test.
        if (!currentChannel(slots[b].block)) {
            logPrintf("\n************* GROUP SEARCH FAILURE ***********\nGRID:%d/%p %d %d\n", int(b),
                      static_cast<void*>(slots[b].block), int((slots[b].flags >> 1) & 1), int((slots[b].flags >> 2) & 1));
            continue;
        }
        SearchBlock entry{};
        if (findSearchCells(slots[b].block, b, *centre, radius, &entry)) candidates.push_back(entry);
    }
    GroupSearch search{results, 0, maxResults, filterState, state, e.cpuMode.load()};
    for (const SearchBlock& b : candidates) {
        if (search.count >= maxResults) break;
        // Whole grid units, in double: a radius of any size is no 64-bit integer.
        const double r = std::trunc(double(radius) / b.block->summary.scaleX);
        const PointChannel& channel = *currentChannel(b.block);
        // The squared radius is in grid units: radius 0.257 at scale 0.01 gives 25.7, truncated to
        // 25, so points are compared with 625.
        for (const GridC32Handle& cell : b.cells)
            if (cell.count() && search.count < maxResults) search.searchCellGroups(b, channel, cell, r * r);
    }
    s->unlockAll();
    return search.count;
}

// The first count entries of results are input and matches are appended after them; the return
// value is the new total. With {2, 7} given and group 7 also in blocks 4 and 5, the array becomes
// {2, 7}, {4, 7}, {5, 7} and 3 is returned.
uint32_t kxrFindMatchingBlocks(GroupSearchResult* results, uint32_t capacity, uint32_t count, BlockSlot* slots) {
    EngineGlobals& e = engine();
    BlockStreamer* s = e.blockStreamer;
    if (!s || !results) return count;
    // A caller that passes slots must already hold the lock; the table is then neither locked nor
    // unlocked here.
    const bool locking = slots == nullptr;
    if (locking) slots = s->lockAll();
    // Fixes the number of input entries, so the inner loop does not run over matches appended on
    // the way.
    const uint32_t matched = count;
    const uint32_t blocks = e.project ? std::min(e.project->blockCount, s->blockCount) : s->blockCount;
    for (uint32_t j = 0; j < blocks && count < capacity; ++j) {
        const PointChannel* channel = loadedChannel(slots[j]);
        if (!channel) continue;
        for (uint32_t k = 0; k < matched && count < capacity; ++k) {
            const uint32_t id = results[k].group;
            // Leaves out the entry's own block, and a pair already stored because two input
            // entries name the same group.
            if (results[k].block == j || hasResult(results, count, j, id)) continue;
            if (groupExists(*channel, id, true)) results[count++] = {j, id};
        }
    }
    if (locking) s->unlockAll();
    return count;
}

// groupExists is asked first, which spares a scan of the points when the block does not hold the
// group. An unloaded or out-of-range slot gives 0. Unlike the searches, the count does not test
// kStateBit31.
uint32_t kxrGetGroupCnt(uint32_t id, uint32_t slot) {
    BlockStreamer* s = engine().blockStreamer;
    if (!s) return 0;
    BlockSlot* slots = s->lockAll();
    uint32_t n = 0;
    if (slot < s->blockCount)
        if (const PointChannel* channel = loadedChannel(slots[slot]); channel && groupExists(*channel, id, false))
            for (uint64_t i = 0; i < channel->count; ++i) n += groupIdOf(groupWordAt(*channel, i)) == id ? 1 : 0;
    s->unlockAll();
    return n;
}

// Returns the active group id, or 0 if a split is already running, the id is 0 or there is no
// streamer. Those refusals come before the loader is paused, so they leave it as it was.
int32_t kxrSplitStart(uint32_t id, uint32_t ignored) {
    (void)ignored;
    EngineGlobals& e = engine();
    SplitState& sp = split();
    BlockStreamer* s = e.blockStreamer;
    if (sp.activeGroupId != 0 || id == 0 || !s) return 0;
    kxrSetBlockLoaderEnable(false);
    sp.activeGroupId = id;
    BlockSlot* slots = s->lockAll();
    sp.splitBlockMap.assign(s->blockCount, 0);
    sp.splitBlockCount = 0;
    for (uint32_t b = 0; b < s->blockCount && sp.splitBlockCount < kMaxSplitBlocks; ++b) {
        const PointChannel* channel = loadedChannel(slots[b]);
        if (!channel || !groupExists(*channel, id, true)) continue;
        // Stored one higher than the index so that 0 can mean not taking part: if slot 6 is the
        // third block found, splitBlockMap[6] is 3 and splitBlocks[2] is 6.
        sp.splitBlockMap[b] = sp.splitBlockCount + 1;
        sp.splitBlocks[sp.splitBlockCount++] = b;
    }
    // nextGroupId holds the last id given out, so with 41 stored the target becomes 42 and 42 is
    // stored back.
    sp.targetGroupId = e.nextGroupId + 1;
    e.nextGroupId = sp.targetGroupId;
    const uint32_t target = sp.targetGroupId;
    for (uint32_t k = 0; k < sp.splitBlockCount; ++k) {
        PointChannel& c = *loadedChannel(slots[sp.splitBlocks[k]]);
        if (c.highGroupLast >= target) continue;
        // The channel can describe highStateCount ids from highGroupFirst on: with first 1000 and
        // count 64, a target up to 1063 fits. The lower bound is tested first because the unsigned
        // subtraction would wrap for a smaller target.
        if (target >= c.highGroupFirst && target - c.highGroupFirst < c.highStateCount) c.highGroupLast = target;
        else logPrintf("ERROR! %d vs %d\n", int(c.highStateCount), int(target - c.highGroupFirst - 1));
    }
    s->unlockAll();
    for (uint32_t k = 0; k < sp.splitBlockCount; ++k) {
        GroupSearchResult entry{sp.splitBlocks[k], sp.activeGroupId};
        kxrGroupSelect(1, &entry, 0);
    }
    return int32_t(sp.activeGroupId);
}

// State 1 moves points from the active group to the target; any other value moves them back. The
// sphere can be narrowed by a plane and by a view. Returns the number of points written to out,
// and needs a split started by kxrSplitStart.
uint32_t kxrSearchProjectGroupId(Point3Dd* out, uint32_t* values, uint32_t maxPoints, Point3Dd* centre, float radius,
                                 Point3Dd* planeNormal, uint32_t ignored, uint32_t state, ProjectionImageData* view) {
    (void)ignored;
    EngineGlobals& e = engine();
    SplitState& sp = split();
    ApiLockGuard api;
    if (!api.held()) return 0;
    if (sp.activeGroupId == 0) {
        logPrintf("**********Invalid search without init\n");
        return 0;
    }
    BlockStreamer* s = e.blockStreamer;
    if (!s || !out || !centre || maxPoints == 0) return 0;
    sp.relabelState = state;
    sp.groupSearchActive = true;
    BlockSlot* slots = s->lockAll();
    std::vector<SearchBlock> candidates;
    for (uint32_t b = 0; b < s->blockCount; ++b) {
        // The map has the size the table had at the start of the split, so the slot is compared
        // with it before indexing.
        if (!(slots[b].flags & kSlotLoaded) || !slots[b].block || b >= sp.splitBlockMap.size() || !sp.splitBlockMap[b])
            continue;
        // Clears the run left by an earlier call; otherwise a block untouched this time would send
        // old offsets into the new index list.
        sp.relabel[sp.splitBlockMap[b] - 1] = RelabelRecord{};
        SearchBlock entry{};
        if (findSearchCells(slots[b].block, b, *centre, radius, &entry)) candidates.push_back(entry);
    }
    ProjectionImageData copy{};
    if (view) copy = *view;
    Relabelling r{out, values, maxPoints};
    r.view = view ? &copy : nullptr;
    r.newState = sp.relabelState;
    // With active group 12 and target 42, state 1 matches 12 and writes 42, while state 0 matches
    // 42 and writes 12.
    r.matchGroup = state == 1 ? sp.activeGroupId : sp.targetGroupId;
    r.newGroup = state == 1 ? sp.targetGroupId : sp.activeGroupId;
    if (planeNormal) {
        // The normal is turned towards the camera.
        const double toCamera = view ? (view->cameraN - centre->x) * planeNormal->x +
                                           (view->cameraE - centre->y) * planeNormal->y +
                                           (view->cameraZ - centre->z) * planeNormal->z
                                     : 0.0;
        // Points on the normal's side are the ones relabelled, so this picks the half facing the
        // camera. Normal (0, 0, 1), centre z 10 and camera z 4 give -6, and the normal becomes (0,
        // 0, -1). Without a view the value is 0 and the normal stays.
        sp.splitPlaneNormal = toCamera >= 0 ? *planeNormal : Point3Dd{-planeNormal->x, -planeNormal->y, -planeNormal->z};
        r.planeNormal = &sp.splitPlaneNormal;
    }
    for (const SearchBlock& b : candidates) {
        if (r.count >= maxPoints) break;
        const size_t before = r.indices.size();
        // Not truncated, unlike the radius in kxrSearchProjectGroups: 0.257 at scale 0.01 stays
        // 25.7.
        const double rho = double(radius) / b.block->summary.scaleX;
        PointChannel* channel = currentChannel(b.block);
        for (const GridC32Handle& cell : b.cells)
            if (cell.count() && r.count < maxPoints) r.relabelCellPoints(b, channel, cell, rho * rho);
        // If the first block adds 40 indices and the second 10, their records hold points 40,
        // first 0 and points 10, first 40.
        if (r.indices.size() > before && sp.activeGroupId != 0)
            sp.relabel[sp.splitBlockMap[b.slot] - 1] = {b.slot, uint32_t(r.indices.size() - before), uint32_t(before)};
    }
    s->unlockAll();
    sp.groupSearchActive = false;
    // The host copy is the one drawn in CPU mode; in GPU mode the workers bring
    // their device copies of the relabelled blocks up to date.
    if (!e.cpuMode.load() && r.matchGroup != 0 && !r.indices.empty()) {
        for (uint32_t k = 0; k < sp.splitBlockCount; ++k) {
            const RelabelRecord& rec = sp.relabel[k];
            if (!rec.points) continue;
            // The workers get the block's run of indices and the same word that was written to the
            // host copy. The pointer goes into r.indices, which lives until this function returns.
            const UpdateGroupsParams p{rec.slot, rec.points, r.indices.data() + rec.first,
                                       makeGroupWord(sp.relabelState, r.newGroup)};
            if (!runCommand(kCmdUpdateGroups, &p, sizeof p))
                logPrintf("Split: the workers are held, block %u's device groups were not updated\n", rec.slot);
        }
    }
    return std::min(maxPoints, r.count);
}

// Moves what is left of the active group in the split's blocks to the target, wherever the points
// lie, and returns how many moved. Points marked with kStateBit31 stay as they are.
int32_t kxrSplitFill() {
    EngineGlobals& e = engine();
    SplitState& sp = split();
    BlockStreamer* s = e.blockStreamer;
    if (sp.activeGroupId == 0 || !s) return 0;
    BlockSlot* slots = s->lockAll();
    int32_t moved = 0;
    for (uint32_t k = 0; k < sp.splitBlockCount; ++k) {
        PointChannel* channel = sp.splitBlocks[k] < s->blockCount ? loadedChannel(slots[sp.splitBlocks[k]]) : nullptr;
        if (!channel) continue;
        for (uint64_t i = 0; i < channel->count; ++i) {
            const uint32_t word = groupWordAt(*channel, i);
            if ((word & kStateBit31) || groupIdOf(word) != sp.activeGroupId) continue;
            setGroupWordAt(*channel, i, makeGroupWord(kPointSelected, sp.targetGroupId));
            ++moved;
        }
        setGroup(*channel, kPointSelected, sp.targetGroupId, false);
    }
    s->unlockAll();
    // Follows the unlock and sends whole blocks, since no index list was gathered.
    updateSplitBlocks(*s);
    return moved;
}

// With commit, blocks that hold target points keep both groups. Without it, or in a block where no
// target point was found, target points go back to the active group and the channel's id range is
// shortened again.
void kxrSplitEnd(bool commit) {
    EngineGlobals& e = engine();
    SplitState& sp = split();
    BlockStreamer* s = e.blockStreamer;
    if (sp.activeGroupId == 0 || !s) return;
    const auto start = std::chrono::steady_clock::now();
    updateIfStreamerPending();
    // The active group is read again after the call above. Both ways out from here release the
    // loader mutex and enable the loader, so a new early return must do the same.
    if (sp.activeGroupId == 0) {
        logPrintf("ERROR! Search group id (%d/%d) not set!\n", 0, int(sp.targetGroupId));
        releaseLoaderMutex();
        kxrSetBlockLoaderEnable(true);
        return;
    }
    BlockSlot* slots = s->lockAll();
    const uint32_t A = sp.activeGroupId, T = sp.targetGroupId;
    logPrintf("Ending split (%d) with %d -> %d\n", int(commit), int(A), int(T));
    const double startMs = msSince(start);
    bool cancelled = false;
    for (uint32_t k = 0; k < sp.splitBlockCount; ++k) {
        const uint32_t slot = sp.splitBlocks[k];
        if (slot >= s->blockCount) {
            logPrintf("Error: too big array index%d\n", int(slot));
            continue;
        }
        PointChannel* channel = loadedChannel(slots[slot]);
        if (!channel) continue;
        bool holdsTarget = false;
        if (commit) {
            setGroup(*channel, kPointNormal, A, false);
            setGroup(*channel, kPointSelected, T, false);
            for (uint64_t i = 0; i < channel->count; ++i) {
                const uint32_t word = groupWordAt(*channel, i);
                if (word & kStateBit31) continue;
                // The bare id drops the selected state from the point. word still holds the value
                // read before this write, so the next test looks at the old id.
                if (groupIdOf(word) == A) setGroupWordAt(*channel, i, A);
                if (groupIdOf(word) == T) {
                    setGroupWordAt(*channel, i, makeGroupWord(kPointSelected, T));
                    holdsTarget = true;
                }
            }
            // Set on commit alone; a cancelled split leaves the flag as it was.
            channel->groupsModified = true;
        }
        // From here on the block is rolled back, which is skipped once a committed target point
        // has been seen in it.
        if (holdsTarget) continue;
        for (uint64_t i = 0; i < channel->count; ++i)
            if (groupIdOf(groupWordAt(*channel, i)) == T) setGroupWordAt(*channel, i, A);
        setGroup(*channel, kPointNormal, A, false);
        setGroup(*channel, kPointNormal, T, false);
        // Takes the target id back out of the range that kxrSplitStart extended for this channel.
        channel->highGroupLast = T - 1;
        cancelled = true;
    }
    if (cancelled) e.nextGroupId = T - 1;
    const double relabelMs = msSince(start);
    s->unlockAll();
    const double unlockMs = msSince(start);
    // Must come before clearSplit, which empties the list of blocks this call walks.
    updateSplitBlocks(*s);
    clearSplit();
    releaseLoaderMutex();
    const double totalMs = msSince(start);
    // The four values in brackets are consecutive phases that add up to the total: marks at 2, 10,
    // 11 and 15 ms print 15 (2 8 1 4).
    logPrintf("End Split %lf (%lf %lf %lf %lf)ms\n", totalMs, startMs, relabelMs - startMs, unlockMs - relabelMs,
              totalMs - unlockMs);
    // Comes last, so loading resumes only after the group words are final and the split state is
    // cleared.
    kxrSetBlockLoaderEnable(true);
}

// Gives 0 when no split is running, as does kxrSplitGetTgtGroupId.
int32_t kxrSplitGetActiveGroupId() { return int32_t(split().activeGroupId); }
int32_t kxrSplitGetTgtGroupId() { return int32_t(split().targetGroupId); }
// Changes nothing and just reports the target id; the plane itself is passed to
// kxrSearchProjectGroupId.
int32_t kxrSplitPlane(SnapMouse* ignored) {
    (void)ignored;
    return kxrSplitGetTgtGroupId();
}
