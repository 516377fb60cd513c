// Coordinate transformations.
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/store/point_types.h"
