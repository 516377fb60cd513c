// The splat record the blocks are drawn from. The draw reads every Gaussian channel
// but 49 as a 16-byte record (rotation quaternion as four signed bytes, three half-
// float log scales, opacity, colour, class, visibility: channel 50's layout). A
// High Quality Gaussian Splat (51) is stored as 224 bytes (axis-angle rotation code,
// eigenvalue codes, opacity, colour and 45 coefficient bytes); a block loaded for
// drawing holds it in the 16-byte form.
#pragma once

#include <cstdint>

#include "engine/store/point_channel.h"

namespace kxr {

class OctGrid;
struct ProjectRecord;

constexpr uint64_t kDrawnSplatBytes = 16;

// The bytes a block holds per point of channel id once loaded for drawing.
uint32_t drawnValueWidth(uint32_t id);

// The 16-byte drawn record of a 224-byte record of channel 51: the quaternion of
// the decoded axes, the log of each decoded extent (undoing the store's factor
// 1/4), the opacity and colour bytes; class 0; visible in every view (255).
void drawnSplatRecord(const uint8_t* stored, uint8_t out[16]);

// Turns a channel 51 of 224-byte values into the drawn 16-byte form in place
// (same id and count). False, with the channel unchanged, for any other channel or
// when the memory cannot be had.
bool convertToDrawnSplats(PointChannel& channel);

// Channel 50 of a block: byte 15 of each value := the project's visibility byte of
// the point (the mask is in source order; the block's order index, read from its
// file when it is not in memory, says which byte is whose). False when the block
// does not show channel 50, the project has no mask, or the order index cannot be
// read (the values are then left as they were).
bool applyProjectVisibility(OctGrid& block, const ProjectRecord& project);

}  // namespace kxr
