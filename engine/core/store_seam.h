// What the engine frame needs of the point-cloud store until the store is linked
// in: the octree block (opaque here) and the few questions the workers ask of it.
// With no store every tree is null: it has no lists, and the worker steps that
// hand trees over keep nothing.
#pragma once

#include <cstdint>

#include "engine/store/point_types.h"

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
// Prepares the engine's device copy of the tree: 1 prepared, 0 failed.
int prepareEngineTree(Engine& engine, OctGrid* tree);
// The summary of the tree that worker 0's engine draws; false without one.
bool engineTreeSummary(const Engine& engine, PointCloudSummary* summary);
// The loaded project's spacing value; false without a project.
bool projectSpacing(float* spacing);

// Bytes the tree takes in host memory (0 for null).
uint64_t treeMemorySize(const OctGrid* tree);
// The block loader's lock: the caller keeps it until its command is posted.
void acquireLoaderMutex();
void releaseLoaderMutex();
// The Set Channel job on one worker, for the given channel; with reload the
// blocks are read again.
void setChannelJob(WorkerMailbox& mailbox, int32_t channel, bool reload);

// Worker sides of commands 11 (project load) and 15 (set channel); each returns
// with every worker idle.
void loadProjectStep(WorkerMailbox& mailbox);
void setChannelStep(WorkerMailbox& mailbox);

}  // namespace kxr
