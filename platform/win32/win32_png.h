// PNG pictures of windows of the headless window system. Header-only, so that the
// window system itself does not depend on libpng: a program that saves pictures
// links kxr_image as well.
#pragma once

#include "platform/image/png.h"
#include "platform/win32/win32_sim.h"

#include <string>

namespace plat::win32 {

// Paints the window afresh (snapshot) and writes its window rectangle as a PNG.
inline bool saveSnapshotPng(HWND w, const std::string& path, std::string* error) {
    Picture picture;
    if (!snapshot(w, picture)) {
        if (error) *error = "no window to take a picture of";
        return false;
    }
    return writePng(path, picture.pixels.data(), picture.width, picture.height, picture.width, false, error);
}

}  // namespace plat::win32
