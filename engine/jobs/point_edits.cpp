#include "engine/jobs/point_edits.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/progress.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/store/channel_file.h"
#include "engine/store/fbi_reader.h"
#include "engine/store/groups.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "engine/store/project_view.h"
#include "engine/store/source_record.h"
#include "engine/render/project_load.h"
#include "engine/jobs/kxreng_edits.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {

namespace {

constexpr int kClassSlot = 2;

// Holds every streamer lock for a scope.
class StreamerLock {
public:
    explicit StreamerLock(BlockStreamer& s) : s_(s), slots_(s.lockAll()) {}
    ~StreamerLock() { s_.unlockAll(); }
    BlockSlot* slots() const { return slots_; }

private:
    BlockStreamer& s_;
    BlockSlot* slots_;
};

// The block of a slot the edits may change: loaded in host memory.
OctGrid* loadedBlock(const BlockSlot& slot) { return (slot.flags & kSlotLoaded) ? slot.block : nullptr; }

// The block's display channel when it is a group channel with values.
PointChannel* groupDisplay(OctGrid& block) {
    PointChannel* c = block.channels[0];
    if (!c || !c->values || c->width < 4 || !channelUsesGroups(c->id)) return nullptr;
    return c;
}

void markModified(BlockStreamer& s, uint32_t block, int32_t mark) {
    if (block < s.table->modified.size()) s.table->modified[block] = mark;
}

int32_t modifiedMark(const BlockStreamer& s, uint32_t block) {
    return block < s.table->modified.size() ? s.table->modified[block] : 0;
}

const ChannelEngineState& classMasks() { return channelEngineState(); }

// The class of point i, or -1 without a class channel.
int classOf(const PointChannel* classes, uint64_t i) {
    return classes && i < classes->count ? classes->value(i)[0] : -1;
}

bool snappable(int cls) { return cls < 0 || classMasks().pointSnapClassMask.contains(unsigned(cls)); }

std::wstring blockTreePath(uint32_t block) {
    const ProjectRecord* project = engine().project;
    return project ? project->blockOctreePath(block, L".oct") : std::wstring();
}

// An edit written into a channel file of the store: until it is committed the file
// is the only place that holds it, and the store's record says so. False (the error
// raised) when the record cannot say so: the edit would not be kept aside should
// its point files change.
bool noteEdited(const std::wstring& channelFile) {
    const ProjectRecord* project = engine().project;
    std::wstring reason;
    if (!project || recordEditedFile(*project, channelFile, &reason)) return true;
    plat::logWprintf(L"The edit in %ls is not noted in the store's record %ls\n", channelFile.c_str(), reason.c_str());
    raiseError((L"The edit in <" + channelFile + L"> cannot be noted in the store's record " + reason +
                L": it would not be kept should the point files change.\n")
                   .c_str());
    return false;
}

// An edit of a block's channel id written into the store (written: the channel
// file was), and noted. False, with the error raised, when it is not kept: its
// channel file could not be written (the edit is only shown) or not noted.
bool keepEdit(uint32_t id, const std::wstring& treePath, bool written, const wchar_t* what) {
    if (written) return noteEdited(channelFileName(treePath, id));
    plat::logWprintf(L"Cannot write the %ls channel of %ls\n", what, treePath.c_str());
    raiseError((L"Cannot write the " + std::wstring(what) + L" channel of <" + treePath +
                L">: the edit is shown but not kept.\n")
                   .c_str());
    return false;
}

// The selected points of a block: the group's state byte is 1 and the point's
// class can be snapped.
template <typename Visit>
void forSelectedPoints(PointChannel& display, const PointChannel* classes, Visit visit) {
    for (uint64_t i = 0; i < display.count; ++i) {
        const uint32_t word = groupWordAt(display, i);
        if (groupStateByte(display, groupIdOf(word)) != 1) continue;
        if (!snappable(classOf(classes, i))) continue;
        visit(i, word);
    }
}

// Runs visit(block index, block, display channel) for every loaded block shown
// with a group channel, under every streamer lock and a progress level of its own.
template <typename Visit>
void forEachGroupBlock(BlockStreamer& s, const wchar_t* progressName, Visit visit) {
    StreamerLock lock(s);
    openProgressLevel(progressName);
    for (uint32_t b = 0; b < s.blockCount; ++b) {
        ProgressLevel::setValue(deepestProgressLevel(), int(b), int(s.blockCount));
        OctGrid* block = loadedBlock(lock.slots()[b]);
        PointChannel* display = block ? groupDisplay(*block) : nullptr;
        if (display) visit(b, *block, *display);
    }
    progressEnd();
}

}  // namespace

bool projectShowsGroups() {
    // The shown channel as worker 0 published it: a Set Channel frees and replaces
    // the tree's channel on worker 0 while a host edits.
    const ViewProjectFacts shown = loadedTreeFacts();
    if (!engine().projectLoaded.load() || !shown.treeLoaded || shown.channel < 0) return false;
    return channelUsesGroups(uint32_t(shown.channel));
}

PointChannel* blockClassChannel(OctGrid& block, uint32_t blockIndex, bool fill) {
    PointChannel*& slot = block.channels[kClassSlot];
    if (slot && slot->id == kChannelClassification && slot->values) return slot;
    const ProjectRecord* project = engine().project;
    if (!project) return nullptr;
    const uint64_t count = block.pointCount;
    PointChannelPtr loaded = loadBlockChannel(*project, blockIndex, kChannelClassification, fill, fill ? &count : nullptr);
    if (!loaded || loaded->count != block.pointCount || loaded->width != 1) return nullptr;
    if (slot) slot->release();
    slot = loaded.release();
    return slot;
}

uint32_t selectGroupsJob(BlockStreamer& s, uint32_t count, const GroupSearchResult* entries, uint32_t operation) {
    EngineGlobals& e = engine();
    StreamerLock lock(s);
    BlockSlot* slots = lock.slots();
    if (count > 0 && entries) {
        uint32_t result = 0;
        bool first = true;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t b = entries[k].block, g = entries[k].group;
            if (b >= s.blockCount) continue;
            const BlockSlot& slot = slots[b];
            const bool usable = (slot.flags & kSlotOnDevice) || (e.cpuMode && (slot.flags & kSlotLoaded));
            if (!usable || !slot.block) continue;
            PointChannel* display = groupDisplay(*slot.block);
            if (!display) continue;
            const int current = std::max(groupStateByte(*display, g), 0);
            const uint32_t next = operation == 100 ? (current != 1 ? 1u : 0u) : operation;
            if (e.cpuMode && int(next) == current) continue;
            markModified(s, b, kBlockGroupsTouched);
            if (first) result = next;
            first = false;
            setGroup(*display, uint8_t(next), g, true);
        }
        return result;
    }
    const bool clearing = operation == 101;
    openProgressLevel(clearing ? L"Clear All Selections" : L"Select All");
    for (uint32_t b = 0; b < s.blockCount; ++b) {
        ProgressLevel::setValue(deepestProgressLevel(), int(b), int(s.blockCount));
        OctGrid* block = loadedBlock(slots[b]);
        if (!block || (clearing && modifiedMark(s, b) == 0)) continue;
        if (PointChannel* display = groupDisplay(*block)) setAllGroupStates(*display, clearing ? 0 : 1, true);
    }
    progressEnd();
    return clearing ? 0 : 1;
}

void setClassVisibilityJob(BlockStreamer& s, bool reset) {
    forEachGroupBlock(s, L"Setting Point Visibility and Snapping based on Classification",
                      [&](uint32_t b, OctGrid& block, PointChannel& display) {
                          PointChannel* classes = blockClassChannel(block, b, false);
                          markModified(s, b, 0);
                          if (!classes) return;
                          if (reset) setAllGroupStates(display, 0, false);
                          setGroupStatesFromClassMasks(display, classes->values.get(), classes->count, reset);
                      });
}

bool classifySelectedJob(BlockStreamer& s, uint32_t newClass) {
    const ChannelEngineState& masks = classMasks();
    bool kept = true;
    forEachGroupBlock(s, L"Handle each Block", [&](uint32_t b, OctGrid& block, PointChannel& shown) {
        PointChannel* display = &shown;
        PointChannel* classes = block.channels[kClassSlot];
        if (!classes || classes->id != kChannelClassification) {
            logPrintf("***Caution: No classification file found in the memory - loading the file form the disk!***\n");
            classes = blockClassChannel(block, b, false);
        }
        if (!classes) return;
        const uint32_t newState = !masks.pointVisibleClassMask.contains(newClass) ? 3
                                  : !masks.pointSnapClassMask.contains(newClass) ? 2
                                                                                  : 0;
        std::map<uint32_t, uint32_t> noted;
        bool any = false;
        const uint64_t n = std::min(display->count, classes->count);
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t word = groupWordAt(*display, i);
            if (pointStateOf(word) != kPointSelected) continue;
            any = true;
            uint32_t state = 0;
            if (masks.pointSnapClassMask.contains(classes->value(i)[0])) {
                classes->value(i)[0] = uint8_t(newClass);
                state = newState;
                if (display->id == kChannelGroupsSurfelClass && display->width > 12) display->value(i)[12] = uint8_t(newClass);
            }
            setGroupWordAt(*display, i, makeGroupWord(state, groupIdOf(word)));
            noted.emplace(groupIdOf(word), state);
        }
        if (any) {
            for (const auto& [id, state] : noted) setGroup(*display, uint8_t(state), id, false);
            markModified(s, b, kBlockValuesChanged);
            const std::wstring path = blockTreePath(b);
            plat::logWprintf(L"Writing classification changes (selected points to %d class to %ls\n", int(newClass),
                             path.c_str());
            kept = keepEdit(classes->id, path, writeChannelFile(*classes, path), L"class") && kept;
        }
        if (display->groupsModified) {
            logPrintf("Writing group changes\n");
            const bool saved = saveGroupsChannel(*display, blockTreePath(b));
            if (saved) display->groupsModified = false;
            kept = keepEdit(kChannelGroups, blockTreePath(b), saved, L"group") && kept;
        }
    });
    return kept;
}

bool assignImageIdJob(BlockStreamer& s, uint32_t imageNumber) {
    bool kept = true;
    forEachGroupBlock(s, L"Handle each Block", [&](uint32_t b, OctGrid&, PointChannel& shown) {
        PointChannel* display = &shown;
        // Only the surfel-class group channel carries an image number (bytes 10-11,
        // with the class in byte 12): the other group channels are left alone.
        if (display->id != kChannelGroupsSurfelClass || display->width < 13) return;
        bool any = false;
        for (uint64_t i = 0; i < display->count; ++i) {
            uint8_t* v = display->value(i);
            if (groupStateByte(*display, groupIdOf(groupWordAt(*display, i))) != 1) continue;
            if (!classMasks().pointSnapClassMask.contains(v[12])) continue;
            v[10] = uint8_t(imageNumber);
            v[11] = uint8_t(imageNumber >> 8);
            any = true;
        }
        if (!any) return;
        markModified(s, b, kBlockValuesChanged);
        setAllGroupStates(*display, 0, true);
        PointChannelPtr images = PointChannel::create(kChannelImageNumber, display->count, false);
        const std::wstring path = blockTreePath(b);
        if (!images) {
            kept = keepEdit(kChannelImageNumber, path, false, L"image number");
            return;
        }
        for (uint64_t i = 0; i < display->count; ++i) {
            const uint16_t number = uint16_t(display->value(i)[10] | display->value(i)[11] << 8);
            std::memcpy(images->value(i), &number, std::min<uint64_t>(images->width, sizeof number));
        }
        kept = keepEdit(images->id, path, writeChannelFile(*images, path), L"image number") && kept;
    });
    return kept;
}

// ---- committing ----------------------------------------------------------------------

uint32_t sameSourceRun(const ProjectRecord& project, uint32_t blockIndex) {
    const std::vector<std::wstring>& sources = project.sourcePaths.size() == project.blockCount ? project.sourcePaths
                                                                                                : project.blockPaths;
    uint32_t n = 1;
    while (blockIndex + n < project.blockCount && blockIndex + n < sources.size() &&
           sources[blockIndex + n] == sources[blockIndex])
        ++n;
    return n;
}

namespace {

const std::wstring& sourceOf(const ProjectRecord& project, uint32_t block) {
    return project.sourcePaths.size() == project.blockCount ? project.sourcePaths[block] : project.blockPaths[block];
}

void raiseCommitError(const wchar_t* format, const std::wstring& path) {
    wchar_t text[2048];
    if (swprintf(text, 2048, format, path.c_str()) < 0) std::wcsncpy(text, format, 2047), text[2047] = 0;
    plat::logWprintf(L"Progress bar error %ls\n", text);
    raiseError((std::wstring(text) + L"\n").c_str());
}

// The values of one run of blocks gathered into source order over the source
// file's current values (so a value no block supplies keeps the file's). Null
// when the source cannot be read, or (error raised, blockFailed set) a block's
// channel or order index cannot be loaded.
PointChannelPtr gatherRun(const ProjectRecord& project, const BlockSlot* slots, uint32_t first, uint32_t n,
                          uint32_t channelId, bool* blockFailed) {
    const std::wstring& source = sourceOf(project, first);
    const std::wstring firstTree = project.blockOctreePath(first, L".oct");
    PointChannelPtr commit = readSourceChannel(project.storageKind, source.c_str(), channelId, nullptr, 0);
    if (!commit) return nullptr;
    const uint64_t total = commit->count;
    const uint64_t width = commit->width;
    bool complete = true;
    for (uint32_t k = first; k < first + n; ++k) {
        const std::wstring tree = project.blockOctreePath(k, L".oct");
        plat::logWprintf(L"Creating octree %d %ls\n", int(k), tree.c_str());
        OctGrid* grid = slots && (slots[k].flags & kSlotLoaded) ? slots[k].block : nullptr;
        std::unique_ptr<OctGrid> owned;
        if (!grid) {
            owned.reset(loadBlockOctree(project, k, false, true));
            grid = owned.get();
        }
        if (!grid) continue;
        // Group edits live in the display channel of a loaded block: committed from
        // memory, so a merge or split not yet saved is never committed stale.
        PointChannel* values = channelId == kChannelGroups ? groupDisplay(*grid) : nullptr;
        // A sorted source holds the block's points in tree order: point m is record m.
        // The edits not yet committed are in the block's channel file, which
        // loadBlockChannel reads on every kind of project.
        const bool treeOrder = project.sortedFbi;
        PointChannelPtr loaded;
        if (!values) loaded = loadBlockChannel(project, k, channelId, false, nullptr);
        if (!values) values = loaded.get();
        if (!treeOrder && !grid->orderLoaded) grid->loadPointOrder();
        if (!values || values->count < grid->pointCount) {
            raiseCommitError(L"Cannot load channel for block <%ls>", firstTree);
            complete = false;
            continue;
        }
        if (!treeOrder && (!grid->orderLoaded || !grid->pointOrder)) {
            raiseCommitError(L"Cannot load indexes for block <%ls>", firstTree);
            complete = false;
            continue;
        }
        const uint64_t take = std::min(width, values->width);
        for (uint64_t m = 0; m < grid->pointCount; ++m) {
            const uint64_t o = treeOrder ? m : grid->pointOrder[m];
            if (o < total) std::memcpy(commit->value(o), values->value(m), take);
        }
    }
    if (!complete) {
        *blockFailed = true;
        return nullptr;
    }
    return commit;
}

// Group ids made by edits (the high range) become low ids above every low id of
// the project, one new id per edited id across all source files.
struct GroupRenumbering {
    uint32_t nextLow = 1;
    std::map<uint32_t, uint32_t> newIds;

    void apply(PointChannel& channel) {
        std::set<uint32_t> high;
        for (uint64_t i = 0; i < channel.count; ++i) {
            const uint32_t id = groupIdOf(groupWordAt(channel, i));
            if (id > kLastLowGroupId) high.insert(id);
        }
        for (uint32_t id : high) {
            if (newIds.count(id)) continue;
            newIds[id] = nextLow;
            logPrintf("ID:%d->%d\n", int(id), int(nextLow));
            ++nextLow;
        }
        for (uint64_t i = 0; i < channel.count; ++i) {
            const uint32_t id = groupIdOf(groupWordAt(channel, i));
            const auto found = id > kLastLowGroupId ? newIds.find(id) : newIds.end();
            setGroupWordAt(channel, i, found != newIds.end() ? found->second : id);
        }
        rescanGroupRanges(channel);
    }
};

}  // namespace

bool commitChannelToBlocks(uint32_t channelId) {
    EngineGlobals& e = engine();
    BlockStreamer* s = e.blockStreamer;
    const ProjectRecord* project = e.project;
    if (!s || !project) return false;
    StreamerLock lock(*s);
    const BlockSlot* slots = lock.slots();
    openProgressLevel(L"Commit each modified block");
    ProgressLevel& master = masterLevel();
    GroupRenumbering renumbering;
    if (channelId == kChannelGroups) {
        // The new ids start above the highest low id of the whole project.
        uint32_t highestLow = 0;
        bool failed = false;
        for (uint32_t d = 0; d < project->blockCount && !master.abort.load();) {
            const uint32_t n = sameSourceRun(*project, d);
            if (PointChannelPtr run = gatherRun(*project, slots, d, n, channelId, &failed))
                for (uint64_t i = 0; i < run->count; ++i) {
                    const uint32_t id = groupIdOf(groupWordAt(*run, i));
                    if (id <= kLastLowGroupId) highestLow = std::max(highestLow, id);
                }
            d += n;
        }
        renumbering.nextLow = highestLow + 1;
    }
    // A block that cannot be read ends the commit after its run; a source that
    // cannot be written does not: every run reports its own write error. The
    // channel files of the runs written hold no edit the sources lack any more.
    bool ok = true, blockFailed = false, raised = false;
    std::vector<std::wstring> committed;
    for (uint32_t d = 0; d < project->blockCount && !blockFailed;) {
        if (master.abort.load() && !raised) {  // interrupted by the user
            ok = false;
            break;
        }
        ProgressLevel::setValue(deepestProgressLevel(), int(d), int(s->blockCount));
        const uint32_t n = sameSourceRun(*project, d);
        const std::wstring& source = sourceOf(*project, d);
        PointChannelPtr commit = gatherRun(*project, slots, d, n, channelId, &blockFailed);
        if (commit && channelId == kChannelGroups) renumbering.apply(*commit);
        logPrintf("Writing channel back to fbi for block %d using %d subGrids\n", int(d), int(n));
        bool readOnly = false;
        if (!commit || !writeChannelToFbi(source.c_str(), *commit, &readOnly)) {
            if (readOnly)
                raiseCommitError(L"The source file <%ls> is read-only: its edits were not committed", source);
            else
                raiseCommitError(L"Error while writing - the source file cannot be accessed or point count does not "
                                 L"match the original<%ls>",
                                 project->blockOctreePath(d, L".oct"));
            ok = false;
            raised = true;
        } else {
            for (uint32_t k = d; k < d + n; ++k)
                committed.push_back(channelFileName(project->blockOctreePath(k, L".oct"), channelId));
        }
        d += n;
    }
    // The sources written now hold what the store shows: the store stays theirs (a
    // source a write could not change is as it was, and its edits are still only
    // in the store). Without this a commit would have the next open make the whole
    // store again.
    std::wstring reason;
    if (!recordSourcesAsTheyAre(*project, committed, &reason))
        logWprintf(L"The record of the project's point files was not updated: %ls\n", reason.c_str());
    progressEnd();
    return ok;
}

// ---- worker side ------------------------------------------------------------------------

void reloadStep(WorkerMailbox& m, bool reload) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    barrierAndWait(17, w);
    if (reload) {
        if (w == 0) {
            e.frameChanged = false;
            e.projectLoaded = false;
            setStreamerChannel(m.blockStreamer, m.view.channel);
            setStreamerMemoryInUse(m.blockStreamer, treeMemorySize(e.projectTree.load()));
        }
        setChannelJob(m, m.view.channel, true);
        if (w == 0) {
            e.frameChanged = true;
            e.projectLoaded = true;
        }
    }
    if (w == 0) {
        releaseStreamerMainLock(m.blockStreamer);
        progressEnd();
    }
    barrierAndWait(kStateIdle, w);
}

void editCommandStep(WorkerMailbox& m, int command) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    barrierAndWait(19, w);
    BlockStreamer* s = e.blockStreamer;
    if (w == 0 && s) {
        switch (command) {
            case kCmdSelectGroups: {
                GroupSelectParams p;
                std::memcpy(&p, m.params, sizeof p);
                p.result = selectGroupsJob(*s, p.count, p.entries, p.operation);
                std::memcpy(m.params, &p, sizeof p);
                break;
            }
            case kCmdClassVisibility: {
                ClassVisibilityParams p;
                std::memcpy(&p, m.params, sizeof p);
                setClassVisibilityJob(*s, p.reset != 0);
                break;
            }
            case kCmdUpdateGroups:
                // The host copy of a block's groups is the one drawn in CPU mode:
                // there is no device copy to bring up to date.
                break;
            case kCmdClassifySelected:
            case kCmdAssignImageId: {
                uint32_t value = 0;
                std::memcpy(&value, m.params, sizeof value);
                const int32_t kept = (command == kCmdClassifySelected ? classifySelectedJob(*s, value)
                                                                      : assignImageIdJob(*s, value))
                                         ? 1
                                         : 0;
                std::memcpy(m.params, &kept, sizeof kept);
                break;
            }
            case kCmdCommitClassification:
            case kCmdCommitGroup:
            case kCmdCommitImageIndex: {
                const uint32_t channel = command == kCmdCommitClassification ? uint32_t(kChannelClassification)
                                         : command == kCmdCommitGroup        ? uint32_t(kChannelGroups)
                                                                             : uint32_t(kChannelImageNumber);
                const int32_t committed = commitChannelToBlocks(channel) ? 1 : 0;
                std::memcpy(m.params, &committed, sizeof committed);
                break;
            }
            default: break;
        }
    }
    barrierAndWait(kStateIdle, w);
}

}  // namespace kxr

// ---- exports ------------------------------------------------------------------------------

using namespace kxr;

namespace {

// Posts an edit command with its parameters to every worker and waits until it
// has run, holding the block loader so that no block is swapped meanwhile. False,
// with nothing done, while a job holds the workers.
bool runEditCommand(int command, const void* params, size_t bytes) {
    updateIfStreamerPending();
    const bool ran = runCommand(command, params, bytes);
    releaseLoaderMutex();
    return ran;
}

// Runs an edit command whose worker 0 leaves its own result (1 or 0) in its
// parameter block, over the value it was given there: 0 when it did not run.
int resultCommand(int command, uint32_t value) {
    if (!projectShowsGroups()) return 0;
    ApiLockGuard api;
    if (!api.held() || !engine().blockStreamer) return 0;
    if (!runEditCommand(command, &value, sizeof value)) return 0;
    int32_t result = 0;
    std::memcpy(&result, engine().mailboxes[0].params, sizeof result);
    return result;
}

}  // namespace

uint32_t kxrGroupSelect(uint32_t count, GroupSearchResult* entries, uint32_t operation) {
    if (!projectShowsGroups()) return 0;
    ApiLockGuard api;
    if (!api.held() || !engine().blockStreamer) return 0;
    if (logLevel() > 2) logPrintf("kxrSetGroupSelect %d %d\n", int(count), int(operation));
    GroupSelectParams p{operation, entries ? count : 0, 0, 0, entries};
    if (!runEditCommand(kCmdSelectGroups, &p, sizeof p)) return 0;
    if (p.count == 0 && (operation == 101 || operation == 102)) return 1;
    GroupSelectParams done;
    std::memcpy(&done, engine().mailboxes[0].params, sizeof done);
    return done.result;
}

int kxrSetFlagsWithClassification(ClassificationMask256* visibleMask, ClassificationMask256* snapMask, bool update) {
    EngineGlobals& e = engine();
    const ClassificationMask256 visible = visibleMask ? *visibleMask : ClassificationMask256::allClasses();
    const ClassificationMask256 snap = snapMask ? *snapMask : ClassificationMask256::allClasses();
    ChannelEngineState& masks = channelEngineState();
    if (!e.projectLoaded.load() || !e.blockStreamer || !update) {
        logPrintf("Setting group masks (just the masks): %x: %d %x %d %x\n", masks.channelClassMask.bits[0],
                  int(visible.count), visible.bits[0], int(snap.count), snap.bits[0]);
        setPointClassMasks(visible, snap);
        return 0;
    }
    ApiLockGuard api;
    if (!api.held()) return 0;
    updateIfStreamerPending();
    const auto sameMask = [](const ClassificationMask256& a, const ClassificationMask256& b) {
        return a.count == b.count && std::equal(a.bits, a.bits + std::min<uint32_t>(a.count, 8), b.bits);
    };
    ClassVisibilityParams p{};
    p.reset = (masks.pointVisibleClassMask.holdsAllClasses() && masks.pointSnapClassMask.holdsAllClasses()) ||
              !sameMask(visible, masks.pointVisibleClassMask);
    setPointClassMasks(visible, snap);
    p.visible = masks.pointVisibleClassMask;
    p.snap = masks.pointSnapClassMask;
    if (!projectShowsGroups()) {
        releaseLoaderMutex();
        logPrintf("No update needed - just changed the snap mask\n");
        return 0;
    }
    const bool ran = runCommand(kCmdClassVisibility, &p, sizeof p);
    releaseLoaderMutex();
    return ran ? 1 : 0;
}

int kxrClassifySelected(uint32_t newClass) { return resultCommand(kCmdClassifySelected, newClass); }
int kxrAssignImageIdSelected(uint32_t imageNumber) { return resultCommand(kCmdAssignImageId, imageNumber); }

int kxrCommitClassification() { return resultCommand(kCmdCommitClassification, 0); }
int kxrCommitGroup() { return resultCommand(kCmdCommitGroup, 0); }
int kxrCommitImageIndex() { return resultCommand(kCmdCommitImageIndex, 0); }

uint32_t kxrGetSelectedPointCnt() {
    EngineGlobals& e = engine();
    if (!projectShowsGroups()) return 0;
    ApiLockGuard api;
    if (!api.held() || !e.blockStreamer) return 0;
    BlockStreamer& s = *e.blockStreamer;
    StreamerLock lock(s);
    uint64_t selected = 0;
    for (uint32_t b = 0; b < s.blockCount; ++b) {
        OctGrid* block = loadedBlock(lock.slots()[b]);
        PointChannel* display = block ? groupDisplay(*block) : nullptr;
        if (!display) continue;
        const PointChannel* classes = blockClassChannel(*block, b, true);
        forSelectedPoints(*display, classes, [&](uint64_t, uint32_t) { ++selected; });
    }
    return uint32_t(std::min<uint64_t>(selected, UINT32_MAX));
}

int kxrMergeSelectedGroups() {
    EngineGlobals& e = engine();
    if (!projectShowsGroups()) return 0;
    ApiLockGuard api;
    if (!api.held() || !e.blockStreamer) return 0;
    BlockStreamer& s = *e.blockStreamer;
    std::vector<uint32_t> changed;
    {
        StreamerLock lock(s);
        const uint32_t a = e.nextGroupId, merged = (a + 1) & kGroupIdMask;
        // Which blocks hold selected points, and whether each can take the new id:
        // a merge that one block's high range cannot hold is refused before any
        // point is rewritten.
        std::vector<uint32_t> touched;
        for (uint32_t b = 0; b < s.blockCount; ++b) {
            OctGrid* block = loadedBlock(lock.slots()[b]);
            PointChannel* display = block ? groupDisplay(*block) : nullptr;
            if (!display) continue;
            const PointChannel* classes = blockClassChannel(*block, b, true);
            bool any = false;
            forSelectedPoints(*display, classes, [&](uint64_t, uint32_t) { any = true; });
            if (!any) continue;
            const uint64_t span = uint64_t(merged) - display->highGroupFirst;
            if (!display->highGroupStates || merged < display->highGroupFirst || span >= display->highStateCount) {
                logPrintf("ERROR (Merge)! %d vs %d\n", int(display->highStateCount), int(a - display->highGroupFirst));
                return 0;
            }
            touched.push_back(b);
        }
        for (uint32_t b : touched) {
            OctGrid* block = lock.slots()[b].block;
            PointChannel* display = groupDisplay(*block);
            const PointChannel* classes = block->channels[kClassSlot];
            std::vector<uint64_t> points;
            forSelectedPoints(*display, classes, [&](uint64_t i, uint32_t) { points.push_back(i); });
            for (uint64_t i : points) setGroupWordAt(*display, i, makeGroupWord(kPointNormal, merged));
            display->highGroupLast = std::max(display->highGroupLast, merged);
            display->groupsModified = true;
            setGroup(*display, kPointNormal, merged, false);
            markModified(s, b, kBlockGroupsTouched);
            changed.push_back(b);
        }
        if (!changed.empty()) e.nextGroupId = merged;
    }
    updateIfStreamerPending();
    for (uint32_t b : changed) {
        UpdateGroupsParams p{b, 0, nullptr, 0};
        setCommandParams(&p, sizeof p);
        postCommand(kCmdUpdateGroups);
        sWaitIdle(false);
    }
    releaseLoaderMutex();
    return 1;
}

bool kxrSplitGroupByClipping(ProjectionImageData* view, SnapMouse* snap) {
    (void)view;
    (void)snap;
    return projectShowsGroups();
}
