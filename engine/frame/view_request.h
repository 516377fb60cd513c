// Internals of the view requests shared with the render workers and the tests.
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"

namespace kxr {

struct WorkerMailbox;

// The worker side of render command 1 and update command 2.
void renderCommand(WorkerMailbox& mailbox);
void updateCommand(WorkerMailbox& mailbox);

// The depth words a pick reads of the page's last CPU frame when its discs were
// shaded in depth by a contrast: the same discs drawn flat, as a frame without
// contrast draws them. Null when the page's own depth words are those (no discs,
// no contrast, or a hires reduction).
const uint32_t* flatDepthOf(int page);

// How many of a CPU frame's `workers` draw and colour it: one per processor, at
// most all of them (the others meet the drawing ones at the frame's barriers).
int drawingWorkers(int workers);
// Fixes drawingWorkers for the frame about to be posted: every worker of the frame
// reads the same count, whatever the processors the process may use meanwhile (they
// meet at its barriers by that count).
void fixFrameWorkers();

// The frame budget in 32-bit words of the frame buffer (and of the depth map):
// the default view's pixels, x 2 with the stereo budget, x 2 in CPU mode.
uint64_t frameCapacityWords();

// ORs function(byteIndex, bit) << bit into every visibility byte of the loaded
// host-memory project, as kxrSetVisibilityByFunc does (kxrDebug's pattern). False
// (nothing applied) without a loaded in-memory project.
using VisibilityBitFunction = int (*)(uint32_t byteIndex, int bit);
bool setVisibilityByFunc(VisibilityBitFunction function);

}  // namespace kxr
