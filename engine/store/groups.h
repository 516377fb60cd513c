// Groups and class masks.
//
// The groups channel (31) holds one 32-bit group word per point: the group id in bits
// 0-29 and the point state in bits 30-31. The composite group channels (23, 27, 44,
// 45) carry the same word in their first four bytes. Per group id the channel keeps
// one state byte, in two ranges: ids with which the channel was created (low range,
// 1 to 0x2FFFFFFF) and ids made by edits (high range, from 0x30000000, with room for
// 10000 more beyond the last).
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/class_mask.h"
#include "engine/store/point_channel.h"

namespace kxr {

constexpr uint32_t kGroupIdMask = 0x3FFFFFFF;
constexpr uint32_t kLastLowGroupId = 0x2FFFFFFF;
constexpr uint32_t kFirstHighGroupId = 0x30000000;
constexpr uint32_t kHighGroupHeadroom = 10000;

// Point states (bits 30-31 of the group word). Points with bit 31 set (no snapping,
// hidden) are left alone by group state changes.
enum PointState : uint32_t {
    kPointNormal = 0,
    kPointSelected = 1,
    kPointNoSnap = 2,
    kPointHidden = 3,
};

constexpr uint32_t kStateBit30 = 1u << 30;
constexpr uint32_t kStateBit31 = 1u << 31;

inline uint32_t groupIdOf(uint32_t word) { return word & kGroupIdMask; }
inline uint32_t pointStateOf(uint32_t word) { return word >> 30; }
inline uint32_t makeGroupWord(uint32_t state, uint32_t id) { return state << 30 | (id & kGroupIdMask); }

uint32_t groupWordAt(const PointChannel& channel, uint64_t index);
void setGroupWordAt(PointChannel& channel, uint64_t index, uint32_t word);

// Point state of point index (below count). With id, stores the group id; with
// groupState also the state byte of that id (an id in neither range is counted,
// logged and, the first time, makes the ranges be rescanned). Without id: 0.
unsigned getGroup(PointChannel& channel, uint32_t* id, uint8_t* groupState, uint64_t index);
// The state byte of a group id (low range, high range, id 0); -1 when the id has none.
int groupStateByte(const PointChannel& channel, uint32_t id);
// False when the id lies in neither range (or the range has no states) and is not 0;
// with checkPoints, true only when some point has the id and bit 31 clear.
bool groupExists(const PointChannel& channel, uint32_t id, bool checkPoints);
// Stores the state byte of the id; with rewrite every point of the id whose bit 31 is
// clear gets state << 30 | id. Returns the points rewritten.
uint64_t setGroup(PointChannel& channel, uint8_t state, uint32_t id, bool rewrite);
// Every state byte of both ranges and of id 0; with rewrite, the state bits of every
// point whose bit 31 is clear.
void setAllGroupStates(PointChannel& channel, uint8_t state, bool rewrite);
// Recomputes both ranges from the words and raises the engine's nextGroupId to the
// high range's last id. The state arrays are not touched.
void rescanGroupRanges(PointChannel& channel);
// Ids a range may span beyond one per point: the state arrays of a channel of n
// points take at most about n + 16 MB, whatever ids its words hold.
constexpr uint64_t kGroupSpanAllowance = uint64_t{1} << 24;
// Allocates zeroed state arrays for the ranges: lowLast - lowFirst + 1 and
// highLast - highFirst + 10001 bytes. False (nothing allocated) for a range whose
// last id is below its first, an id outside the group-id space, a range spanning
// more than count + kGroupSpanAllowance ids, or no memory.
bool allocateGroupStates(PointChannel& channel);
// Settles the ranges of a groups channel read from a file and allocates their
// states. Ranges that end before they start or leave their part of the id space
// make the file bad (false). Others are kept when they hold every id of the words
// and span no more ids than the points allow; otherwise (and when both low words
// are 0) they are rescanned from the words. False as well when even the words'
// ids span more than the points allow, or memory is short.
bool loadedGroupRangesAndStates(PointChannel& channel);
// Writes the groups channel with every state bit cleared (the channel in memory keeps
// its states), as the channel file of path.
bool saveGroupsChannel(const PointChannel& channel, const std::wstring& path);

// Sets the state bits of every group word of display (a group channel) from the
// class byte of the point (classes, one per point) and the engine's visible and snap
// class masks.
void setGroupStatesFromClassMasks(PointChannel& display, const uint8_t* classes, uint64_t classCount, bool reset);

// The engine-wide class masks, normalised on storing.
bool setChannelClassMask(const ClassificationMask256& mask);
void setPointClassMasks(const ClassificationMask256& visible, const ClassificationMask256& snap);
void invertChannelClassMask();

}  // namespace kxr
