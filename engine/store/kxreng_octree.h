// Octree blocks (oct grids) and point search in them.
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/store/oct_records.h"
#include "engine/store/point_types.h"
