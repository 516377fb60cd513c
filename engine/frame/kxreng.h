// The exported interface of the engine library libkxreng.so.
//
// Hosts include this header only. The exports are grouped by family, one header
// each; every export is named kxr plus a verb phrase.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

#include "engine/analysis/kxreng_surfaces.h"
#include "engine/analysis/kxreng_tetra.h"
#include "engine/analysis/kxreng_fits.h"
#include "engine/base/kxreng_core.h"
#include "engine/base/kxreng_transform.h"
#include "engine/base/kxreng_view.h"
#include "engine/render/kxreng_frame.h"
#include "engine/frame/kxreng_session.h"
#include "engine/frame/kxreng_view_request.h"
#include "engine/render/kxreng_images.h"
#include "engine/render/kxreng_user_render.h"
#include "engine/render/kxreng_cells.h"
#include "engine/render/kxreng_picking.h"
#include "engine/features/kxreng_features.h"
#include "engine/store/kxreng_channels.h"
#include "engine/store/kxreng_octree.h"
#include "engine/store/kxreng_points.h"
#include "engine/store/kxreng_trajectory.h"
#include "engine/store/kxreng_project.h"
#include "engine/jobs/kxreng_edits.h"
