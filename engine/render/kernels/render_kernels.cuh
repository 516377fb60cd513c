// Every render kernel of the frame, in one unit (they share the constant symbols).
#pragma once

#include "engine/render/kernels/filter_kernels.cuh"
#include "engine/render/kernels/frame_kernels.cuh"
#include "engine/render/kernels/group_kernels.cuh"
#include "engine/render/kernels/point_kernels.cuh"
#include "engine/render/kernels/tree_kernels.cuh"
#include "engine/render/kernels/gaussian_kernels.cuh"
#include "engine/render/kernels/geometry_splat_kernels.cuh"
