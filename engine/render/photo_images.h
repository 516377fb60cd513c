// The photos of the image list: decoding (JPEG through libjpeg-turbo, TIFF
// through libtiff), orientation by the camera's mount, the brightness table, the
// view score that ranks photos for the current view, and flushing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/view_record.h"

namespace kxr {

struct ImageList;
struct ImageListImage;

// A decoded photo: rows top first, 3 bytes a pixel in the order blue, green, red.
struct DecodedPhoto {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
};

// Photos of more pixels are refused rather than decoded (400 MB of pixels).
inline constexpr uint64_t kMaxPhotoPixels = uint64_t(1) << 27;

// Decodes JPEG or TIFF bytes (told apart by their signature). False with the
// reason in `error` for anything else, a damaged file or one of more than
// maxPixels pixels.
bool decodePhoto(const std::string& bytes, DecodedPhoto& photo, std::string& error,
                 uint64_t maxPixels = kMaxPhotoPixels);
// Reads and decodes a photo file; a missing or empty file fails with an empty error.
bool readPhotoFile(const std::wstring& path, DecodedPhoto& photo, std::string& error,
                   uint64_t maxPixels = kMaxPhotoPixels);

// BOTTOM mounts flip the photo vertically, every other mount mirrors it.
void orientPhoto(DecodedPhoto& photo, const std::wstring& mount);

// table[i] = min(255, max(0, trunc(i x (1 + percent / 100)))).
void brightnessTable(int32_t percent, uint8_t table[256]);
// Maps every pixel that is not black through the table.
void applyBrightness(uint8_t* bgr, size_t pixels, int32_t percent);

// The score of a photo for a view (also stored in the image), from the coarse
// depth grid of the last pick: 0 when it sees none of the grid's cells.
float imageViewScore(ImageListImage& image, const ProjectionImageData& view);

// Drops the photos' pixels and scores; with keepEnabled those of enabled cameras stay.
void flushImages(ImageList& list, bool keepEnabled);

}  // namespace kxr
