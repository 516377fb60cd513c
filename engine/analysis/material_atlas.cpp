/*
 * Reads materials from .mtl text and copies their textures side by side into one image of 3 bytes
 * a pixel. readMaterialFile takes the file line by line: a named "newmtl" line opens a record and
 * the lines after it fill that record. packMaterialAtlas sizes the image first, then allocates,
 * then copies, and writes to the materials and the atlas only once nothing can fail any more.
 */
#include "engine/analysis/material_atlas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/engine_log.h"
#include "platform/files.h"

namespace kxr {

namespace {

constexpr int kLineChars = 1024;

// One line as the C runtime's text mode reads it: at most 1023 characters, a
// CR LF ending read as LF.
char* readTextLine(char* line, FILE* file) {
    if (!fgets(line, kLineChars, file)) return nullptr;
    const size_t n = strlen(line);
    // The file is opened in binary mode, so the CR is removed here.
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        line[n - 2] = '\n';
        line[n - 1] = '\0';
    }
    return line;
}

// The name of a "newmtl" line: the first word from its 8th character on. False
// for a line too short to have one.
bool materialName(const char* line, char name[1024]) {
    // line + 7 must not pass the terminator: a last line "newmtl" has 6 characters.
    if (strlen(line) < 7) return false;
    return sscanf(line + 7, "%1023s", name) == 1;
}

// Kd r g b (the components that convert) and the map_Kd texture of a line.
void readMaterialLine(const char* line, MaterialRecord& material) {
    if (const char* kd = strstr(line, "Kd")) sscanf(kd + 2, "%f %f %f", &material.kd[0], &material.kd[1], &material.kd[2]);
    if (const char* map = strstr(line, "map_Kd")) sscanf(map + 6, "%1023s", material.texturePath);
}

}  // namespace

bool readMaterialFile(const wchar_t* path, std::vector<MaterialRecord>& materials) {
    FILE* file = plat::openFile(path, "rb");
    if (!file) {
        logWprintf(L"Material file %ls cannot be opened\n", path);
        return false;
    }
    materials.clear();
    char line[kLineChars];
    MaterialRecord* current = nullptr;
    while (readTextLine(line, file)) {
        if (strncmp(line, "newmtl", 6) == 0) {
            // Lines after a newmtl without a name must not reach the material before it.
            current = nullptr;
            MaterialRecord material{};
            if (!materialName(line, material.name)) continue;
            materials.push_back(material);
            // push_back may move the records, so the pointer is taken afresh after each one.
            current = &materials.back();
        } else if (current) {
            readMaterialLine(line, *current);
        }
    }
    fclose(file);
    return true;
}

bool packMaterialAtlas(MaterialAtlas& atlas) {
    const int32_t count = atlas.materials ? std::max(atlas.materialCount, 0) : 0;
    uint64_t width = 0;
    uint32_t height = 0;
    for (int32_t i = 0; i < count; ++i) {
        const MaterialRecord& m = atlas.materials[i];
        if (!m.pixels) continue;
        width += m.width;
        height = std::max(height, m.height);
    }
    uint64_t bytes = 0;
    // The sum of the widths is kept in 64 bits, so it cannot wrap before this check.
    if (width > UINT32_MAX || __builtin_mul_overflow(width, uint64_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, uint64_t(3), &bytes)) {
        logPrintf("The texture atlas of %llu x %u pixels is too large\n", (unsigned long long)width, height);
        return false;
    }
    uint8_t* image = nullptr;
    if (bytes > 0) {
        image = static_cast<uint8_t*>(calloc(size_t(bytes), 1));
        if (!image) {
            logPrintf("No memory for the texture atlas of %llu x %u pixels\n", (unsigned long long)width, height);
            return false;
        }
    }
    const size_t atlasRow = size_t(width) * 3;
    uint32_t x = 0;
    for (int32_t i = 0; i < count; ++i) {
        MaterialRecord& m = atlas.materials[i];
        if (!m.pixels) continue;
        const size_t textureRow = size_t(m.width) * 3;
        // image is null only when the width or the height is 0, and then no row is copied.
        for (uint32_t row = 0; row < m.height && textureRow > 0; ++row)
            memcpy(image + row * atlasRow + size_t(x) * 3, m.pixels + row * textureRow, textureRow);
        m.atlasX = x;
        m.atlasY = 0;
        x += m.width;
    }
    // The image comes from calloc and belongs to the caller, who releases it with free.
    atlas.atlasPixels = image;
    atlas.atlasHeight = height;
    atlas.atlasWidth = uint32_t(width);
    return true;
}

}  // namespace kxr
