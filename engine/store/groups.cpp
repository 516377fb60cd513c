/*
 * Keeps the groups of a point channel: each point has a 32-bit word with its group id and state
 * bits, and each group has a state byte in one of two arrays, one for a low and one for a high
 * range of ids. Loading settles the ranges first, rescanning the words if needed, and then
 * allocates the arrays to match. Look-ups and changes of a group's state go through stateSlot,
 * which checks an id against both the range and the array's size. The class masks and the error
 * count live in the engine state, outside the channel.
 */
#include "engine/store/groups.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/store/channel_file.h"

namespace kxr {

namespace {

// The state byte of id in the low range, the high range or as group 0, in that
// order; null when the id has none.
template <typename Channel>
auto stateSlot(Channel& channel, uint32_t id) -> decltype(channel.lowGroupStates.get()) {
    // Both ends of a range are inclusive, and the size is checked on its own because a rescan can
    // move the range without resizing the array. With a range of 10 to 20 over 5 bytes, id 14 has
    // a slot and id 15 has none.
    if (channel.lowGroupStates && id >= channel.lowGroupFirst && id <= channel.lowGroupLast &&
        id - channel.lowGroupFirst < channel.lowStateCount)
        return channel.lowGroupStates.get() + (id - channel.lowGroupFirst);
    if (channel.highGroupStates && id >= channel.highGroupFirst && id <= channel.highGroupLast &&
        id - channel.highGroupFirst < channel.highStateCount)
        return channel.highGroupStates.get() + (id - channel.highGroupFirst);
    return nullptr;
}

}  // namespace

// memcpy makes no demand on the alignment of the channel's values. The index is not checked here,
// so callers keep it below channel.count.
uint32_t groupWordAt(const PointChannel& channel, uint64_t index) {
    uint32_t word;
    std::memcpy(&word, channel.value(index), sizeof word);
    return word;
}

void setGroupWordAt(PointChannel& channel, uint64_t index, uint32_t word) {
    std::memcpy(channel.value(index), &word, sizeof word);
}

// Gives two separate states: the point's own, taken from its word, as the result, and its group's
// through groupState. A null id returns 0 before anything is read, and a null groupState skips the
// group look-up with its error handling.
unsigned getGroup(PointChannel& channel, uint32_t* id, uint8_t* groupState, uint64_t index) {
    if (id == nullptr) return 0;
    const uint32_t word = groupWordAt(channel, index);
    *id = groupIdOf(word);
    if (groupState != nullptr) {
        if (const uint8_t* slot = stateSlot(channel, *id)) {
            *groupState = *slot;
        } else if (*id == 0) {
            *groupState = channel.groupZeroState;
        } else {
            ChannelEngineState& state = channelEngineState();
            if (state.groupErrorCount == 0) logPrintf("ERROR @getGroup for group %d\n", static_cast<int>(*id));
            // Logs the first failure and then one in 100000, so that a loop over many points does
            // not flood the log.
            if (state.groupErrorCount % 100000 == 0) {
                logPrintf("Error at getGroup %d [%d/%d] [%d/%d]\n", static_cast<int>(*id),
                          static_cast<int>(channel.lowGroupFirst), static_cast<int>(channel.lowGroupLast),
                          static_cast<int>(channel.highGroupFirst), static_cast<int>(channel.highGroupLast));
                // The ranges are rebuilt once; the state arrays stay as they are, so
                // the look-ups keep checking them against their sizes.
                if (state.groupErrorCount == 0) rescanGroupRanges(channel);
            }
            *groupState = 0;
            // Raised last, because the tests for the first failure above need the count from
            // before this one.
            ++state.groupErrorCount;
        }
    }
    return pointStateOf(word);
}

// Returns -1 for an id without a state, which no state byte can equal.
int groupStateByte(const PointChannel& channel, uint32_t id) {
    if (const uint8_t* slot = stateSlot(channel, id)) return *slot;
    return id == 0 ? channel.groupZeroState : -1;
}

// Without checkPoints an id exists as soon as it has a state slot, and group 0 always does. With
// it, the words are scanned until one point of the group has kStateBit31 clear, so a group whose
// points all carry that bit counts as missing.
bool groupExists(const PointChannel& channel, uint32_t id, bool checkPoints) {
    if (id != 0 && stateSlot(channel, id) == nullptr) return false;
    if (!checkPoints) return true;
    for (uint64_t i = 0; i < channel.count; ++i) {
        const uint32_t word = groupWordAt(channel, i);
        if (groupIdOf(word) == id && (word & kStateBit31) == 0) return true;
    }
    return false;
}

// Returns the number of points rewritten, so 0 can mean an unknown id, no rewrite asked for or no
// matching point. The state byte is stored whole but the words take just its low two bits: state 5
// is kept as 5 and written to the points as 1.
uint64_t setGroup(PointChannel& channel, uint8_t state, uint32_t id, bool rewrite) {
    // The slot is tried before group 0's own field, as in the look-ups. A channel without low ids
    // has the range 0 to 0 and one low byte, so group 0 then lives in that byte and groupZeroState
    // is not consulted.
    if (uint8_t* slot = stateSlot(channel, id)) {
        *slot = state;
    } else if (id == 0) {
        channel.groupZeroState = state;
    } else {
        logPrintf("Error at setGroup %d\n", static_cast<int>(id));
        return 0;
    }
    if (!rewrite) return 0;
    uint64_t rewritten = 0;
    const uint32_t newWord = makeGroupWord(state & 3u, id);
    for (uint64_t i = 0; i < channel.count; ++i) {
        const uint32_t word = groupWordAt(channel, i);
        // Points with kStateBit31 set keep their word, and so their present state.
        if (groupIdOf(word) != id || (word & kStateBit31) != 0) continue;
        setGroupWordAt(channel, i, newWord);
        ++rewritten;
    }
    return rewritten;
}

void setAllGroupStates(PointChannel& channel, uint8_t state, bool rewrite) {
    auto fillRange = [state](uint8_t* states, uint32_t size, uint32_t first, uint32_t last) {
        if (states == nullptr || last < first) return;
        // Fills the smaller of array and range, so the headroom behind the high range keeps its
        // bytes. The span is computed in 64 bits because adding 1 to a full 32-bit range would
        // wrap to 0.
        std::fill_n(states, std::min<uint64_t>(size, uint64_t{last} - first + 1), state);
    };
    fillRange(channel.lowGroupStates.get(), channel.lowStateCount, channel.lowGroupFirst, channel.lowGroupLast);
    fillRange(channel.highGroupStates.get(), channel.highStateCount, channel.highGroupFirst, channel.highGroupLast);
    channel.groupZeroState = state;
    if (!rewrite) return;
    // Moves the low two bits of the state to the top of the word: state 1 becomes 0x40000000.
    // groupIdOf removes the old state bits before these are put in.
    const uint32_t bits = static_cast<uint32_t>(state & 3u) << 30;
    for (uint64_t i = 0; i < channel.count; ++i) {
        const uint32_t word = groupWordAt(channel, i);
        if ((word & kStateBit31) == 0) setGroupWordAt(channel, i, groupIdOf(word) | bits);
    }
}

// Derives both ranges from the words alone, leaving the state arrays and their sizes untouched. Id
// 0 belongs to neither range: ids 0, 12, 5 and 12 give a low range of 5 to 12. Without low ids
// that range is 0 to 0, while the high range starts at kFirstHighGroupId and holds at least that
// id.
void rescanGroupRanges(PointChannel& channel) {
    uint32_t highMax = kFirstHighGroupId;
    uint32_t lowMin = UINT32_MAX, lowMax = 0;
    uint64_t lowSeen = 0;
    for (uint64_t i = 0; i < channel.count; ++i) {
        const uint32_t id = groupIdOf(groupWordAt(channel, i));
        if (id > kLastLowGroupId) {
            highMax = std::max(highMax, id);
        } else if (id != 0) {
            ++lowSeen;
            lowMin = std::min(lowMin, id);
            lowMax = std::max(lowMax, id);
        }
    }
    channel.lowGroupFirst = lowSeen != 0 ? lowMin : 0;
    channel.lowGroupLast = lowSeen != 0 ? lowMax : 0;
    channel.highGroupFirst = kFirstHighGroupId;
    channel.highGroupLast = highMax;
    // Conversion threads read groups channels side by side: the engine-wide id is
    // raised one thread at a time.
    static std::mutex raiseMutex;
    std::lock_guard<std::mutex> lock(raiseMutex);
    uint32_t& nextGroupId = engine().nextGroupId;
    // The engine's id is only ever raised here, so a channel with smaller ids cannot pull it back.
    nextGroupId = std::max(nextGroupId, channel.highGroupLast);
}

namespace {

// No range ends before it starts or reaches outside its part of the id space.
bool groupRangesWellFormed(const PointChannel& channel) {
    return channel.lowGroupFirst <= channel.lowGroupLast && channel.highGroupFirst <= channel.highGroupLast &&
           channel.lowGroupLast <= kLastLowGroupId && channel.highGroupLast <= kGroupIdMask;
}

// Neither range spans more ids than the points allow.
bool groupRangesFitPoints(const PointChannel& channel) {
    // Relies on groupRangesWellFormed having passed, since a range that ends before it starts
    // would wrap in the subtractions below.
    const uint64_t limit = channel.count + kGroupSpanAllowance;
    return uint64_t{channel.lowGroupLast} - channel.lowGroupFirst + 1 <= limit &&
           uint64_t{channel.highGroupLast} - channel.highGroupFirst + 1 <= limit;
}

// Every id the words hold is 0 or lies in one of the ranges.
bool groupRangesHoldWords(const PointChannel& channel) {
    for (uint64_t i = 0; i < channel.count; ++i) {
        const uint32_t id = groupIdOf(groupWordAt(channel, i));
        if (id != 0 && !(id >= channel.lowGroupFirst && id <= channel.lowGroupLast) &&
            !(id >= channel.highGroupFirst && id <= channel.highGroupLast))
            return false;
    }
    return true;
}

}  // namespace

bool allocateGroupStates(PointChannel& channel) {
    if (!groupRangesWellFormed(channel) || !groupRangesFitPoints(channel)) return false;
    const uint64_t lowCount = uint64_t{channel.lowGroupLast} - channel.lowGroupFirst + 1;
    // The headroom leaves room for the high range to grow without a new array. stateSlot does not
    // reach those bytes until highGroupLast is raised.
    const uint64_t highCount = uint64_t{channel.highGroupLast} - channel.highGroupFirst + kHighGroupHeadroom + 1;
    ByteArray low = zeroedBytes(lowCount);
    ByteArray high = zeroedBytes(highCount);
    // Both arrays are held in locals until here, so a failed allocation leaves the channel's old
    // arrays and counts in place.
    if (!low || !high) return false;
    channel.lowGroupStates = std::move(low);
    channel.highGroupStates = std::move(high);
    channel.lowStateCount = static_cast<uint32_t>(lowCount);
    channel.highStateCount = static_cast<uint32_t>(highCount);
    channel.groupsModified = false;
    return true;
}

// A low range of 0 to 0 counts as not stated and leads to a rescan. Stated ranges that are
// malformed fail the load, while those that are too wide or miss an id are rebuilt from the words.
// allocateGroupStates can still refuse afterwards, when the ids themselves spread further than the
// point count allows.
bool loadedGroupRangesAndStates(PointChannel& channel) {
    const bool stated = !(channel.lowGroupFirst == 0 && channel.lowGroupLast == 0);
    if (stated && !groupRangesWellFormed(channel)) return false;
    // The two cheap tests come first, so the pass over all words runs only when they have not
    // already called for a rescan.
    if (!stated || !groupRangesFitPoints(channel) || !groupRangesHoldWords(channel)) rescanGroupRanges(channel);
    return allocateGroupStates(channel);
}

bool saveGroupsChannel(const PointChannel& channel, const std::wstring& path) {
    PointChannelPtr stored = PointChannel::create(kChannelGroups, channel.count, false);
    if (!stored) return false;
    stored->copyDescriptionFrom(channel);
    stored->classMask = channel.classMask;
    // Only the ids are stored. The state bits are masked off in the copy, and the caller's channel
    // keeps them.
    for (uint64_t i = 0; i < channel.count; ++i) setGroupWordAt(*stored, i, groupWordAt(channel, i) & kGroupIdMask);
    return writeChannelFile(*stored, path);
}

// Turns each point's class into its state: not visible gives kPointHidden, visible but not
// snappable gives kPointNoSnap, and both clears kStateBit31. Points beyond the shorter of the two
// counts keep their words.
void setGroupStatesFromClassMasks(PointChannel& display, const uint8_t* classes, uint64_t classCount, bool reset) {
    const ChannelEngineState& state = channelEngineState();
    const uint64_t n = std::min(display.count, classCount);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t cls = classes[i];
        uint32_t word = groupWordAt(display, i);
        if (state.pointVisibleClassMask.contains(cls)) {
            // Without reset, a visible and snappable point loses just kStateBit31, and its other
            // state bit survives.
            if (reset) word &= kGroupIdMask;
            if (state.pointSnapClassMask.contains(cls))
                word &= ~kStateBit31;
            else
                word = makeGroupWord(kPointNoSnap, word);
        } else {
            word = makeGroupWord(kPointHidden, word);
        }
        setGroupWordAt(display, i, word);
    }
}

// Returns true when the mask is empty, judged by the count after normalise.
bool setChannelClassMask(const ClassificationMask256& mask) {
    ClassificationMask256& stored = channelEngineState().channelClassMask;
    stored = mask;
    stored.normalise();
    return stored.count == 0;
}

// Changes the masks alone. The words of the points follow when setGroupStatesFromClassMasks next
// runs over them.
void setPointClassMasks(const ClassificationMask256& visible, const ClassificationMask256& snap) {
    ChannelEngineState& state = channelEngineState();
    state.pointVisibleClassMask = visible;
    state.pointVisibleClassMask.normalise();
    state.pointSnapClassMask = snap;
    state.pointSnapClassMask.normalise();
}

void invertChannelClassMask() { channelEngineState().channelClassMask.invert(); }

}  // namespace kxr
