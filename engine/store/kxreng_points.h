// Projects and point files: project files, point-file readers and host-memory points.
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/store/point_types.h"
