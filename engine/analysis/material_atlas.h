// Wavefront material files (.mtl) and the texture atlas built from their textures.
#pragma once

#include <vector>

#include "engine/analysis/kxreng_surfaces.h"

namespace kxr {

// The materials of a .mtl file in file order: for each "newmtl" line with a name,
// its name, the diffuse colour of the "Kd" lines and the texture of "map_Kd" that
// follow it, everything else cleared. Lines reach 1023 characters; a longer line is
// read as several. False, with a message, when the file cannot be opened.
bool readMaterialFile(const wchar_t* path, std::vector<MaterialRecord>& materials);

// Packs the textures of the materials with pixels into a new atlas image (as
// kxrCreateMaterialAtlas). Pixels no texture covers are black. False, with a
// message and the atlas untouched, when the image size does not fit or cannot be
// allocated.
bool packMaterialAtlas(MaterialAtlas& atlas);

}  // namespace kxr
