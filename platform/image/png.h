// PNG files of 32-bit colour frames (libpng): the stand-in host writes the views
// the engine renders with it, and tests read them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// An 8-bit RGB picture, top row first; a pixel is 0xRRGGBB.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Writes width x height colour words (0x..RRGGBB; the top byte is ignored) as an
// 8-bit RGB PNG. Rows are `stride` words apart; with bottomUp the first row in
// memory is the bottom row of the picture. False with `error` set on failure.
bool writePng(const std::string& path, const uint32_t* words, int width, int height, int stride, bool bottomUp,
              std::string* error);

// Reads an 8-bit RGB or RGBA PNG (alpha dropped). False with `error` set when the
// file cannot be read or has another format.
bool readPng(const std::string& path, RgbImage& image, std::string* error);

}  // namespace plat
