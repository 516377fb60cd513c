// The render engine of one worker: the record each render worker draws with (on
// the GPU its device buffers and tree, in CPU mode what it needs to draw into the
// host buffers), its allocation and release, the tree it draws, and the frame
// memory a frame budget takes.
//
// Each worker's engine (workerEngine(i)) lives as long as the process, like the engine
// state. The com-tree load (command 9) keeps worker 0 the owner of the loaded tree and,
// in CPU mode, succeeds without a device copy (prepareEngineTree).
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"
#include "engine/base/view_record.h"
#include "engine/render/gpu_engine.h"

namespace kxr {

class OctGrid;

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

// The engine of render worker `index` (0 to kMaxWorkers - 1). The engines live as
// long as the process: a host that ends without kxrFree leaves its workers polling
// with them.
Engine& workerEngine(int index);

// GPU: allocates the engine's device buffers. False when the device refused.
bool allocateEngine(Engine& engine);
// Frees what allocateEngine took (also after a failed allocation).
void releaseEngine(Engine& engine);

// Prepares the engine to draw the tree: a CPU engine draws the host tree itself, a
// GPU engine puts it on the device. 1 prepared, 0 failed (or no tree).
int prepareEngineTree(Engine& engine, OctGrid* tree);

// The summary of the tree that the engine draws; false without one.
bool engineTreeSummary(const Engine& engine, PointCloudSummary* summary);
// Hands a view to every worker (each mailbox gets a full copy): the colours into
// the frame template, the summary of the tree worker 0's engine draws, the worker
// stride, grid unit, aspect and the loaded project's spacing, then each worker's
// device and worker index.
void distributeView(ProjectionImageData* view);

// Frame memory estimate in MB: pixels x (2 in stereo) x (20 bytes in CPU mode,
// else 24 bytes, plus 3072) / 1,000,000.
uint64_t frameBufferMegabytes(int rows, int columns, bool stereo, bool cpuMode);

}  // namespace kxr
