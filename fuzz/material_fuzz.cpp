// Material files: the input read as a .mtl file, then packed into an atlas with
// small textures for the materials it named. Every text read must stay
// terminated within its field, and the atlas must hold every texture.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/analysis/material_atlas.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

using namespace kxr;

namespace {

const plat::test::TempDir& folder() {
    static const plat::test::TempDir dir;
    return dir;
}

void check(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "material_fuzz: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    plat::test::writeBytes(folder().file("input.mtl"), std::string(reinterpret_cast<const char*>(data), size));
    std::vector<MaterialRecord> materials;
    if (!readMaterialFile(folder().wideFile("input.mtl").c_str(), materials)) return 0;
    check(materials.size() <= size / 8 + 1, "more materials than newmtl lines");
    for (const MaterialRecord& m : materials) {
        check(memchr(m.name, 0, sizeof m.name) != nullptr, "name not terminated");
        check(memchr(m.texturePath, 0, sizeof m.texturePath) != nullptr, "texture path not terminated");
        check(m.pixels == nullptr && m.width == 0 && m.height == 0, "material not cleared");
    }

    // Textures of sizes taken from the names: every other material loaded.
    std::vector<std::vector<uint8_t>> textures(materials.size());
    uint64_t width = 0;
    for (size_t i = 0; i < materials.size(); i += 2) {
        MaterialRecord& m = materials[i];
        m.width = 1 + uint8_t(m.name[0]) % 7;
        m.height = 1 + uint8_t(m.name[1]) % 5;
        textures[i].assign(size_t(m.width) * m.height * 3, uint8_t(i));
        m.pixels = textures[i].data();
        width += m.width;
    }
    MaterialAtlas atlas{};
    atlas.materialCount = int32_t(materials.size());
    atlas.materials = materials.data();
    check(packMaterialAtlas(atlas), "a small atlas was refused");
    check(atlas.atlasWidth == width, "atlas width is not the sum of the widths");
    for (size_t i = 0; i < materials.size(); i += 2) {
        const MaterialRecord& m = materials[i];
        check(m.atlasX + m.width <= atlas.atlasWidth && m.height <= atlas.atlasHeight, "texture outside the atlas");
        check(atlas.atlasPixels[3 * size_t(m.atlasX)] == uint8_t(i), "texture not copied");
    }
    free(atlas.atlasPixels);
    return 0;
}
