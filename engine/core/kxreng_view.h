// Views: the view record, view matrices, stereo and projection.
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/store/point_types.h"
#include "engine/core/view_record.h"
