// Material files: the input read as a .mtl file, then packed into an atlas with
// small textures for the materials it named. Every text read must stay
// terminated within its field, and the atlas must hold every texture.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/analysis/material_atlas.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("input.mtl", fuzz::bytesOf(data, size));
    std::vector<MaterialRecord> materials;
    if (!readMaterialFile(path.c_str(), materials)) return 0;
    // Every material has its "newmtl" line of at least 8 bytes.
    KXR_FUZZ_CHECK(materials.size() <= size / 8 + 1);
    for (const MaterialRecord& m : materials) {
        KXR_FUZZ_CHECK(memchr(m.name, 0, sizeof m.name) != nullptr);
        KXR_FUZZ_CHECK(memchr(m.texturePath, 0, sizeof m.texturePath) != nullptr);
        KXR_FUZZ_CHECK(m.pixels == nullptr && m.width == 0 && m.height == 0);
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
    KXR_FUZZ_CHECK(packMaterialAtlas(atlas));
    KXR_FUZZ_CHECK(atlas.atlasWidth == width);
    for (size_t i = 0; i < materials.size(); i += 2) {
        const MaterialRecord& m = materials[i];
        KXR_FUZZ_CHECK(m.atlasX + m.width <= atlas.atlasWidth && m.height <= atlas.atlasHeight);
        KXR_FUZZ_CHECK(atlas.atlasPixels[3 * size_t(m.atlasX)] == uint8_t(i));
    }
    free(atlas.atlasPixels);
    return 0;
}
