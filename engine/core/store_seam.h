// What the engine frame asks of the point-cloud store: the few questions the
// workers ask of a tree (answered by the octree block), the com-tree load step,
// and stand-ins for what the renderer's device copy, the block loader and the Set
// Channel job will bring (project load and set channel only end their steps).
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"
#include "engine/render/project_load.h"

namespace kxr {

class OctGrid;
struct WorkerMailbox;
struct Engine;

// Number of point lists of a tree (0 for null).
int32_t treeListCount(const OctGrid* tree);
// The tree's x scale (1 for null).
double treeScaleX(const OctGrid* tree);
// Frees the two temporary coordinate arrays that channel preparation fills.
void freeTreeCoordinates(OctGrid* tree);
// Load request: drops the tree the mailbox held and takes the given one (worker
// 0 the tree itself, the others a borrowed copy).
void adoptWorkerTree(WorkerMailbox& mailbox, OctGrid* tree);
// Once the workers have ended: frees the tree worker 0 owned and clears every
// mailbox's pointer to it.
void releaseWorkerTrees();
// Prepares the engine's device copy of the tree: 1 prepared, 0 failed.
int prepareEngineTree(Engine& engine, OctGrid* tree);
// The summary of the tree that worker 0's engine draws; false without one.
bool engineTreeSummary(const Engine& engine, PointCloudSummary* summary);
// The loaded project's spacing value; false without a project.
bool projectSpacing(float* spacing);

// Bytes the tree takes in host memory (0 for null).
uint64_t treeMemorySize(const OctGrid* tree);
}  // namespace kxr
