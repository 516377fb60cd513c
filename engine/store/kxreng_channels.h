// Point channels: channel kinds, names and widths.
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/store/point_types.h"
