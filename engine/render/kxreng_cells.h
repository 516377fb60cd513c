// Cells: small clouds of Gaussian splats a host defines (records of 64 bytes, see
// CellSplat in engine/render/cells.h), and instances that place a cell at a world
// position. The engine keeps both in lists of its own; creating a cell uploads
// its splats to the render workers' devices, kxrSynchCellInstances uploads every
// instance's position. A device holds at most 100 cells and 1000 instances: the
// rest are refused. The com tree must be loaded (its grid defines the positions).
// Calls come from one thread at a time.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/class_mask.h"

// A cell of count splats (recordSize must be 64; a null array with a non-zero
// count is refused): the splats are copied. Null when refused.
KXR_EXTERN_C KXR_API void* kxrCreateCell(unsigned int count, unsigned int recordSize, void* splats);
// Takes the cell and every instance of it out of the lists (a cell not listed: no
// change). The records stay valid until kxrFree.
KXR_EXTERN_C KXR_API void kxrDeleteCell(void* cell);
// A new instance of a listed cell at the three doubles at position (rotation and
// scale are not used); null for a cell not listed.
KXR_EXTERN_C KXR_API void* kxrAddCellInstance(void* cell, double* position, float* rotation, float* scale);
// Uploads every listed instance; 1 when worker 0's device took them, else 0.
KXR_EXTERN_C KXR_API int kxrSynchCellInstances();
// Empties the instance list (the devices keep their tables until the next synchronisation).
KXR_EXTERN_C KXR_API void kxrRemoveCellInstances();
// No effect.
KXR_EXTERN_C KXR_API void kxrSetCellVisibility(void* cell, unsigned char visible, kxr::ClassificationMask256 classes);
// No effect; 0.
KXR_EXTERN_C KXR_API int kxrSynchSingleInstance(void* instance);
