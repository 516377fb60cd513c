// What the engine frame needs of the renderer until the render engine, the block
// streamer and the view pages arrive in full: the per-worker render engine record
// with its allocation and release, the view pages, and the frame-memory estimate.
// The worker commands whose bodies belong to the renderer reach stubs here.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/render/gpu_engine.h"
#include "engine/base/view_page.h"
#include "platform/threads.h"

namespace kxr {

struct BlockStreamer;

// One render worker's engine. On the GPU it owns a device buffer the size of the
// frame budget (its pixel words); in CPU mode it renders into the host buffers.
struct Engine {
    const ProjectionImageData* frameTemplate = nullptr;  // EngineGlobals::defaultView
    float* depthMap = nullptr;
    int32_t workerIndex = 0;
    bool cpuMode = true;
    uint64_t pixelCapacity = 0;  // pixels of the frame budget
    // Per view page: the depth map holds the frame a pick rendered (CPU mode); a
    // new render of the page clears it.
    uint8_t frameCopied[8] = {};
    GpuEngine gpu;               // device buffers and tree, GPU only
};

// GPU: allocates the engine's device buffers. False when the device refused.
bool allocateEngine(Engine& engine);
// Frees what allocateEngine took (also after a failed allocation).
void releaseEngine(Engine& engine);

// Frame memory estimate in MB: pixels x (2 in stereo) x (20 bytes in CPU mode,
// else 24 bytes, plus 3072) / 1,000,000.
uint64_t frameBufferMegabytes(int rows, int columns, bool stereo, bool cpuMode);

// Applies a visibility mask to the loaded in-memory project: the function answers
// bit `bit` of mask byte `byteIndex`. False (nothing applied) without such a
// project.
using VisibilityBitFunction = int (*)(uint32_t byteIndex, int bit);
bool setVisibilityByFunc(VisibilityBitFunction function);

// Worker-side bodies that belong to the renderer, picking, edits, images and
// cells. Each runs on its worker and returns with the worker's state set.
struct WorkerMailbox;
void runRendererCommand(WorkerMailbox& mailbox, int command);

// Command 37: worker 0 copies the display channel of the GPU-resident blocks back
// into their host channels (BlockStreamer::reflectChannels); every worker then
// meets at barrier 12. Sets worker 0's stepResult to 1 only when it copied:
// without a block streamer it is 0 and "Channel Reflect: no block streamer,
// nothing copied" is logged.
void channelReflectStep(WorkerMailbox& mailbox);
// Command 43 (posted under the loader mutex): worker 0 writes the project's
// visibility bytes into the loaded blocks of channel 50 (under every streamer
// lock) and copies
// the values of those on the device again; every worker then meets. Worker 0's
// stepResult is 1 only when every loaded block took them.
void visibilityUpdateStep(WorkerMailbox& mailbox);
// Command 38 (the render engine's depth estimation) on one worker: a user clip
// range of at most 30 gives the depths from the clip planes (stepResult 1). With a
// loaded com tree, in both modes, every worker samples its share of the tree
// (renderDepthEstimationCpu) into the sample block in its parameter block, and
// worker 0 merges the blocks into the depths of its view copy (stepResult 1), so
// the CPU and the device draw a view between the same planes. In GPU mode without
// a host tree the worker samples the device's com tree (estimateDepthGpu). Without
// a com tree stepResult is 0 and the view copy is left as it was.
void estimateDepthStep(WorkerMailbox& mailbox);

}  // namespace kxr
