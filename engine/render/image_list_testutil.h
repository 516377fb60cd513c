// Files of a photo image list written by the tests: missions, calibrations,
// UTF-16 image lists, and JPEG and TIFF photos made with libjpeg and libtiff.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "engine/base/default_view.h"
#include "engine/base/kxreng_view.h"
#include "engine/render/picking.h"
#include "engine/base/view_testutil.h"
#include "platform/text.h"

namespace kxr::testutil {

// A key=value file under its header line, as the preferences store reads it.
inline void writeUpfFile(const std::string& path, const std::string& header, const std::string& body) {
    // Binary mode keeps each CR LF as written on every platform.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    const std::string text = header + "\r\n" + body;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A text file in UTF-16LE with its mark, lines ending in CR LF.
inline void writeUtf16File(const std::string& path, const std::wstring& text) {
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : text) {
        // The explicit length 4 keeps the zero bytes, at the first of which the string would
        // otherwise end. Other characters are written low byte first, 'A' as 41 00, and only their
        // low 16 bits survive, so the text must stay within that range.
        if (c == L'\n')
            bytes += std::string("\r\0\n\0", 4);
        else
            bytes += std::string{char(c & 0xFF), char((c >> 8) & 0xFF)};
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct Rgb {
    uint8_t r, g, b;
};
using PixelFunction = std::function<Rgb(int x, int y)>;

// Calls pixel row by row from the top, left to right. False means the file could not be opened;
// errors inside libjpeg go to its standard handler, which ends the process.
inline bool writeJpegPhoto(const std::string& path, int width, int height, const PixelFunction& pixel) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. The quality follows, because
    // the defaults also set the quantization tables.
    jpeg_set_defaults(&info);
    // Even quality 100 is lossy, so decoded pixels may differ slightly from what the pixel
    // function returned.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            row[size_t(x) * 3] = c.r, row[size_t(x) * 3 + 1] = c.g, row[size_t(x) * 3 + 2] = c.b;
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // libjpeg requires all image_height rows to be written by now. This call flushes the remaining
    // data to the file, so closing it has to wait until afterwards.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
    return true;
}

inline bool writeTiffPhoto(const std::string& path, int width, int height, const PixelFunction& pixel) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    // TIFFSetField takes variable arguments and cannot convert them, hence the casts to the type
    // the tag expects.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The whole photo is one strip; 8 x 4 pixels make a single strip of 96 bytes.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    std::vector<uint8_t> row(size_t(width) * 3);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            row[size_t(x) * 3] = c.r, row[size_t(x) * 3 + 1] = c.g, row[size_t(x) * 3 + 2] = c.b;
        }
        // A failed row ends the loop through ok, and the file is still closed before the failure
        // is returned.
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// The calibration file of a camera.
inline std::string calibrationText(const std::string& mount, int width, int height, double focal,
                                   const std::string& extra = "") {
    // std::to_string writes a double with six decimals, so a focal value of 800 appears as
    // 800.000000. The extra text goes last and must bring its own line ends.
    return "AttitudeCorrections(HRP)=0 0 0\r\nAntennaToCameraOffset=0.1 0.2 0.3\r\nLeverArm=1 2 3\r\nImageSize=" +
           std::to_string(width) + " " + std::to_string(height) + "\r\nPrincipalPoint(XoYoZo)=0 0 " +
           std::to_string(focal) + "\r\nOrientation=" + mount + "\r\nDescription=Camera " + mount + "\r\n" + extra;
}

// A perspective view 800 x 400 looking straight down from (0, 0, 100), with the
// coarse depth grid of a last pick whose cells all lie at `depth` (-1: nothing).
inline ProjectionImageData lookDownOnGrid(float depth) {
    // The size and position are set after the defaults, which could otherwise overwrite them.
    ProjectionImageData view{};
    setDefaultViewRecord(view);
    view.width = 800;
    view.height = 400;
    view.cameraN = 0, view.cameraE = 0, view.cameraZ = 100;
    lookFromAbove(view);
    kxrSetMatrixAndPLD(&view);
    // The grid is shared and not part of the returned view, so a later call with another depth
    // also changes what an earlier view is scored against.
    for (auto& row : coarseDepthGrid().cells)
        for (float& c : row) c = depth;
    return view;
}

}  // namespace kxr::testutil
