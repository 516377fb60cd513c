/*
 * Turns photo files into pixel buffers for the image list and ranks the photos for a view. On the
 * loading path the file is read whole, its first bytes choose the JPEG or TIFF decoder, the rows
 * are turned by the camera's mount, copied into a buffer of the camera's declared size and
 * brightened in place. Size limits are checked before the pixel buffers are allocated. Scoring
 * needs no pixels: it works from the depth grid of the last pick, and flushing drops buffers and
 * scores together.
 */
#include "engine/render/photo_images.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <jpeglib.h>
#include <tiffio.h>

#include "engine/base/engine_log.h"
#include "engine/base/kxreng_view.h"
#include "engine/render/picking.h"
#include "engine/render/image_list.h"
#include "platform/files.h"

namespace kxr {

namespace {

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegFail casts
    // it to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default handler ends the process. The
// text is formatted while the decompressor still exists, before the jump to decodeJpeg.
void jpegFail(j_common_ptr info) {
    JpegError* e = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

void jpegQuiet(j_common_ptr, int) {}

bool decodeJpeg(const std::string& bytes, DecodedPhoto& photo, std::string& error, uint64_t maxPixels) {
    jpeg_decompress_struct info;
    JpegError e{};
    info.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = jpegFail;
    e.manager.emit_message = jpegQuiet;
    // Everything the jump may skip lives outside this frame's registers.
    std::vector<uint8_t>* rows = &photo.bgr;
    // Armed before jpeg_create_decompress, which can already fail; it gives 0 here and 1 after a
    // jump. The jump runs no destructors, so code below this block may create plain locals but no
    // std::string or vector.
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&info);
        error = std::string("damaged JPEG (") + e.message + ")";
        rows->clear();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Checked from the header alone, before jpeg_start_decompress allocates its working memory.
    // The product is taken in 64 bits because two 32-bit sides can overflow 32.
    if (uint64_t(info.image_width) * info.image_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        error = "JPEG size out of range";
        return false;
    }
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const uint64_t pixels = uint64_t(info.output_width) * info.output_height;
    if (pixels == 0 || pixels > maxPixels || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        error = "JPEG size out of range";
        return false;
    }
    photo.width = int(info.output_width);
    photo.height = int(info.output_height);
    rows->assign(size_t(pixels) * 3, 0);
    // The library advances output_scanline itself, so it also gives the row's place: in a photo 16
    // wide, scanline 5 starts at byte 5 x 16 x 3 = 240.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rows->data() + size_t(info.output_scanline) * size_t(photo.width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// ---- TIFF, read from memory ----

struct TiffMemory {
    const std::string* bytes;
    uint64_t at;
};

// Reads like a file: a request past the end gives the bytes that are left, then 0. A seek may have
// put the position beyond the end, and the comparison keeps the difference from wrapping to a huge
// count.
tmsize_t tiffRead(thandle_t h, void* buffer, tmsize_t size) {
    TiffMemory* m = static_cast<TiffMemory*>(h);
    const uint64_t left = m->bytes->size() > m->at ? m->bytes->size() - m->at : 0;
    const uint64_t n = std::min<uint64_t>(left, uint64_t(std::max<tmsize_t>(size, 0)));
    std::memcpy(buffer, m->bytes->data() + m->at, size_t(n));
    m->at += n;
    return tmsize_t(n);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }

// The offset is unsigned, so a step backwards arrives wrapped and the addition wraps it back: at
// 100, an offset of 2^64 - 8 gives 92.
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    TiffMemory* m = static_cast<TiffMemory*>(h);
    uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes->size() : 0;
    m->at = base + offset;
    return m->at;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes->size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

bool decodeTiff(const std::string& bytes, DecodedPhoto& photo, std::string& error, uint64_t maxPixels) {
    // The handlers are global to the process, so they are set once, whichever thread decodes
    // first.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        // libtiff's messages go nowhere: a failure is reported by its result.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    // Lives on this frame, so the handle that points to it is closed on each path below before the
    // function returns.
    TiffMemory memory{&bytes, 0};
    TIFF* tif =
        TIFFClientOpen("photo", "rm", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
    if (!tif) {
        error = "damaged TIFF header";
        return false;
    }
    // A missing tag leaves its zero, and the product is then refused as a size out of range.
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    const uint64_t pixels = uint64_t(w) * h;
    if (pixels == 0 || pixels > maxPixels) {
        TIFFClose(tif);
        error = "TIFF size out of range";
        return false;
    }
    std::vector<uint32_t> raster(size_t(pixels), 0);
    // ORIENTATION_TOPLEFT gives the rows top first, as DecodedPhoto keeps them. The final 0 asks
    // libtiff not to stop at the first read error.
    const int ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) {
        error = "damaged TIFF image";
        return false;
    }
    photo.width = int(w);
    photo.height = int(h);
    photo.bgr.resize(size_t(pixels) * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        photo.bgr[i * 3] = uint8_t(TIFFGetB(p));
        photo.bgr[i * 3 + 1] = uint8_t(TIFFGetG(p));
        photo.bgr[i * 3 + 2] = uint8_t(TIFFGetR(p));
    }
    return true;
}

}  // namespace

bool decodePhoto(const std::string& bytes, DecodedPhoto& photo, std::string& error, uint64_t maxPixels) {
    photo = DecodedPhoto{};
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return decodeJpeg(bytes, photo, error, maxPixels);
    // A TIFF starts with II or MM for its byte order, then the number 42 in that order.
    if (bytes.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                              (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)))
        return decodeTiff(bytes, photo, error, maxPixels);
    error = "neither a JPEG nor a TIFF file";
    return false;
}

bool readPhotoFile(const std::wstring& path, DecodedPhoto& photo, std::string& error, uint64_t maxPixels) {
    // An empty error after a failure means there was nothing to read, which loadPixels passes over
    // in silence; a decoder's failure leaves a reason to log.
    error.clear();
    std::string bytes;
    if (!plat::readFileBytes(path.c_str(), bytes) || bytes.empty()) return false;
    return decodePhoto(bytes, photo, error, maxPixels);
}

void orientPhoto(DecodedPhoto& photo, const std::wstring& mount) {
    const size_t stride = size_t(photo.width) * 3;
    // The word may stand anywhere in the mount, in capitals. Rows are swapped from the outside in,
    // so the middle row of an odd height stays.
    if (mount.find(L"BOTTOM") != std::wstring::npos) {
        for (int top = 0, bottom = photo.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(photo.bgr.begin() + ptrdiff_t(top * stride),
                             photo.bgr.begin() + ptrdiff_t((top + 1) * stride),
                             photo.bgr.begin() + ptrdiff_t(bottom * stride));
        return;
    }
    for (int y = 0; y < photo.height; ++y) {
        uint8_t* row = photo.bgr.data() + size_t(y) * stride;
        for (int l = 0, r = photo.width - 1; l < r; ++l, --r)
            for (int k = 0; k < 3; ++k) std::swap(row[l * 3 + k], row[r * 3 + k]);
    }
}

void brightnessTable(int32_t percent, uint8_t table[256]) {
    const double factor = 1.0 + double(percent) * 0.01;
    // With 25 percent, 100 gives 125 and 210 gives 262, held at 255. At -100 percent or less each
    // entry is 0.
    for (int i = 0; i < 256; ++i) table[i] = uint8_t(std::clamp(std::trunc(double(i) * factor), 0.0, 255.0));
}

void applyBrightness(uint8_t* bgr, size_t pixels, int32_t percent) {
    if (percent == 0) return;
    uint8_t table[256];
    brightnessTable(percent, table);
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = bgr + i * 3;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
        for (int k = 0; k < 3; ++k) p[k] = table[p[k]];
    }
}

// ---- ImageListImage pixels --------------------------------------------------------

void ImageListImage::freePixels() {
    std::free(pixels);
    pixels = nullptr;
}

// Fills the new buffer before the old one goes, so a failed allocation leaves the image as it was.
// calloc clears it, which makes the part the photo does not cover black.
bool ImageListImage::storePixels(const uint8_t* rows, size_t stride, int sourceWidth, int sourceHeight) {
    const int w = std::max(camera.width, 0), h = std::max(camera.height, 0);
    const size_t bytes = size_t(w) * size_t(h) * 3;
    // calloc of 0 bytes may return null, which would look like a failure, so at least one byte is
    // asked for.
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (!buffer) return false;
    // Only the overlap of the photo and the declared size is copied.
    const int cw = std::min(w, std::max(sourceWidth, 0)), ch = std::min(h, std::max(sourceHeight, 0));
    for (int y = 0; y < ch; ++y)
        std::memcpy(buffer + size_t(y) * size_t(w) * 3, rows + size_t(y) * stride, size_t(cw) * 3);
    freePixels();
    pixels = buffer;
    inHostMemory = 1;
    return true;
}

namespace {
// The most pixels a photo and its camera's declared size may differ by: either
// may hold up to four times the other, plus a small margin.
uint64_t photoPixelBound(uint64_t pixels) { return pixels * 4 + 4096; }
}  // namespace

int ImageListImage::loadPixels() {
    if (camera.width <= 0 || camera.height <= 0) return 0;
    DecodedPhoto photo;
    std::string error;
    // A photo far larger than its camera says is refused, not decoded.
    const uint64_t declared = uint64_t(camera.width) * uint64_t(camera.height);
    // A camera of 100 x 100 declares 10000 pixels, so a photo of up to 44096 is decoded;
    // kMaxPhotoPixels caps the bound for large cameras.
    if (!readPhotoFile(path, photo, error, std::min(kMaxPhotoPixels, photoPixelBound(declared)))) {
        if (!error.empty()) {
            logWprintf(L"Error in file op when reading file %ls\n", path.c_str());
            logPrintf("Photo not decoded: %s\n", error.c_str());
        }
        return 0;
    }
    // Nor is a camera whose size the photo is far from filling: the buffer would be
    // mostly black, and a calibration file could make it as large as it likes.
    if (declared > photoPixelBound(uint64_t(photo.width) * uint64_t(photo.height))) {
        logWprintf(L"Photo %ls is %dx%d, its camera %dx%d: far larger than the photo, not loaded\n", path.c_str(),
                   photo.width, photo.height, camera.width, camera.height);
        return 0;
    }
    if (photo.width != camera.width || photo.height != camera.height)
        logWprintf(L"Photo %ls is %dx%d, its camera %dx%d: the overlap is used\n", path.c_str(), photo.width,
                   photo.height, camera.width, camera.height);
    // Turned before the copy, because the overlap is taken from the top left corner of the turned
    // photo: with a BOTTOM mount, a camera with fewer rows keeps the file's last rows.
    orientPhoto(photo, mount);
    if (!storePixels(photo.bgr.data(), size_t(photo.width) * 3, photo.width, photo.height)) {
        logWprintf(L"Error in file op when reading file %ls\n", path.c_str());
        return 0;
    }
    applyBrightness(pixels, size_t(camera.width) * size_t(camera.height), brightness);
    return 1;
}

// ---- ranking ----------------------------------------------------------------------

namespace {
struct V3 {
    float x, y, z;
};
float len(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
}  // namespace

float imageViewScore(ImageListImage& image, const ProjectionImageData& view) {
    const ImageCamera& cam = image.camera;
    CoarseDepthGrid& grid = coarseDepthGrid();
    float score = 0;
    const V3 dV{float(cam.position[0] - view.cameraN), float(cam.position[1] - view.cameraE),
                float(cam.position[2] - view.cameraZ)};
    const float B = dV.x * dV.x + dV.y * dV.y + dV.z * dV.z;
    const int16_t W = int16_t(view.width), H = int16_t(view.height);
    // Cells are whole pixels and the remainder is split into margins: a view 810 wide has cells of
    // 20 and a margin of 5, so column 20 has its centre at 5 + 1 + 400 + 10 = 416.
    const int16_t gw = int16_t(W / 40), gh = int16_t(H / 20);
    const float* k = cam.matrix;
    const bool parallel = (view.viewFlags & kViewParallel) != 0;
    const float e = view.closestDepth;
    const V3 w{view.rotation[2][0], view.rotation[2][1], view.rotation[2][2]};
    const V3 u{-k[2], -k[5], -k[8]};
    const V3 ahead{dV.x + e * w.x, dV.y + e * w.y, dV.z + e * w.z};
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 40; ++j) {
            // Each cell is read atomically on its own, with no order between cells, so a grid
            // written meanwhile may give a mix of old and new depths.
            const float g = std::atomic_ref<float>(grid.cells[i][j]).load(std::memory_order_relaxed);
            if (!(g > 0)) continue;  // no surface in the cell
            // The cell's centre (grid rows count from the bottom, mouse rows from the top).
            SnapMouse snap{};
            snap.x = int16_t((W - 40 * gw) / 2 + 1 + j * gw + gw / 2);
            snap.y = int16_t(H - ((H - 20 * gh) / 2 + 1 + gh / 2 + i * gh));
            snap.state = kSnapUnproject;
            snap.depth = g;
            ProjectionImageData v = view;
            if (!kxrCalculateInverseProjection(&v, &snap)) continue;
            const V3 d{float(snap.world[0] - cam.position[0]), float(snap.world[1] - cam.position[1]),
                       float(snap.world[2] - cam.position[2])};
            float s;
            const float dl = len(d);
            if (image.panoramic) {
                // Falls with the product of two distances, from the photo's camera to the point
                // and to the view's camera: 50 and 10 give 1 / 501.
                s = 1.0f / (std::sqrt(dl * dl * B) + 1.0f);
            } else {
                const float a = k[0] * d.x + k[3] * d.y + k[6] * d.z;
                const float b = k[1] * d.x + k[4] * d.y + k[7] * d.z;
                const float c = k[2] * d.x + k[5] * d.y + k[8] * d.z;
                // A point in front has a negative c, and testing that first keeps a zero c out of
                // the divisions. The field limits are slopes: at fieldX 1 a point may lie as far
                // sideways as it lies ahead.
                if (!(c < 0) || std::fabs(a / c) > cam.fieldX || std::fabs(b / c) > cam.fieldY) continue;
                float f =
                    parallel ? 2.0f / (float(H) * view.zoom) : 2.0f * g / (view.focalLength * view.zoom * float(H));
                f *= cam.principalZ;
                if (!(f != 0) || !std::isfinite(f)) continue;  // no footprint without a focal distance
                // Each term is divided by f, so a larger f raises the score. The cross product
                // grows as the point leaves the camera's axis, and the cubed distance dominates
                // for far points.
                const float T = len(cross(u, d)) * dl / f + dl * dl * dl / f + dl / f + len(ahead) * dl / (f * (e + 1));
                s = 1.0f / (1.0f + 0.49751243f * T);
            }
            score = std::max(score, s);
        }
    }
    image.viewScore = score;
    return score;
}

void flushImages(ImageList& list, bool keepEnabled) {
    for (ImageListImage& im : list.images) {
        // A camera number outside the list counts as not enabled, so such an image is flushed in
        // both modes. The range test must come first, as it guards the index.
        const bool enabled =
            size_t(im.cameraNumber) < list.cameras.size() && cameraEnabled(list.cameras[size_t(im.cameraNumber)]);
        if (keepEnabled && enabled) continue;
        im.viewScore = 0;
        if (im.pixels) {
            im.inHostMemory = 0;
            im.newPixels = 0;
            im.freePixels();
        }
    }
}

}  // namespace kxr
