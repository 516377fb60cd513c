/*
 * Converts between 32-bit colour frames and RGB PNG files through libpng. Both directions follow
 * the same path: open the file, create libpng's structures, set the jump point, then move one row
 * at a time through a byte buffer. A libpng error does not return to the line that caused it but
 * jumps back to that point, where the structures are destroyed and the caller's message is built.
 * The message text travels in a string given to libpng as its error pointer, and the cause of a
 * failed write travels in the sink.
 */
#include "platform/image/png.h"

#include <png.h>

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace plat {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Returns false so that a caller can report and leave in one statement; a null error pointer just
// drops the text.
bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

namespace {

// Where libpng's bytes go, and why a write failed (errno; 0 while none did).
struct PngSink {
    FILE* file;
    int failure = 0;
};

void writeToSink(png_structp png, png_bytep data, size_t length) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->file) != length) {
        // The failure must end up nonzero, because zero later means that libpng itself found the
        // error; EIO covers a short write that left errno unset.
        sink->failure = errno ? errno : EIO;
        // Does not return: it reaches keepError, which jumps to the setjmp in writePng.
        png_error(png, "write failed");
    }
}

void flushSink(png_structp png) { std::fflush(static_cast<PngSink*>(png_get_io_ptr(png))->file); }

// libpng's own error and warning handlers print to the standard error: these keep
// the error's text for the caller's one message (the error pointer is a
// std::string) and drop the warnings.
[[noreturn]] void keepError(png_structp png, png_const_charp message) {
    if (auto* text = static_cast<std::string*>(png_get_error_ptr(png))) *text = message ? message : "";
    // libpng requires that an error handler never returns, so control leaves by the jump.
    png_longjmp(png, 1);
}

void dropWarning(png_structp, png_const_charp) {}

}  // namespace

bool writePng(const std::string& path, const uint32_t* words, int width, int height, int stride, bool bottomUp,
              std::string* error) {
    if (!words || width <= 0 || height <= 0 || stride < width) return fail(error, "no picture to write");
    // Written aside and renamed over the path when whole: a failed write (a full
    // disk) leaves no partial picture behind.
    const std::string aside = path + ".part";
    FilePtr file(std::fopen(aside.c_str(), "wb"));
    if (!file) return fail(error, "cannot create " + path + ": " + writeFailureReason(errno));
    PngSink sink{file.get()};
    std::string libpngError;
    // Expects the libpng structures to be destroyed already. It closes the side file, removes it
    // and picks the reason: a nonzero code is an errno value, zero means the text kept by
    // keepError.
    auto abandon = [&](int code) {
        file.reset();
        ::unlink(aside.c_str());
        const std::string why = code ? writeFailureReason(code) : "libpng: " + libpngError;
        return fail(error, "cannot write " + path + ": " + why);
    };
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &libpngError, keepError, dropWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failures, since info is also null when png could not be created.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        file.reset();
        ::unlink(aside.c_str());
        return fail(error, "libpng could not start");
    }
    // Built before the setjmp, so that a jump back does not skip its destructor.
    std::vector<png_byte> row(size_t(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return abandon(sink.failure);
    }
    png_set_write_fn(png, &sink, writeToSink, flushSink);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // With height 2 and bottomUp, y = 0 takes memory row 1 and y = 1 takes row 0.
        const int source = bottomUp ? height - 1 - y : y;
        const uint32_t* in = words + size_t(source) * size_t(stride);
        for (int x = 0; x < width; ++x) {
            // The casts keep the low eight bits: 0x40123456 gives 0x12, 0x34, 0x56, and the top
            // byte is lost.
            row[size_t(x) * 3 + 0] = png_byte(in[x] >> 16);
            row[size_t(x) * 3 + 1] = png_byte(in[x] >> 8);
            row[size_t(x) * 3 + 2] = png_byte(in[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Bytes still buffered by stdio may meet a full disk only here, after libpng has finished.
    if (std::fflush(file.get()) != 0) return abandon(errno);
    // Ownership is released first because fclose ends the stream even when it fails; the deleter
    // must not close it again.
    if (std::fclose(file.release()) != 0) {
        // Saved before unlink, which may change errno.
        const int code = errno;
        ::unlink(aside.c_str());
        return fail(error, "cannot write " + path + ": " + writeFailureReason(code));
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(aside.c_str());
        return fail(error, "cannot write " + path + ": " + writeFailureReason(code));
    }
    return true;
}

bool readPng(const std::string& path, RgbImage& image, std::string* error) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(error, "cannot open " + path);
    png_byte signature[8];
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return fail(error, path + " is not a PNG file");
    std::string libpngError;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &libpngError, keepError, dropWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(error, "libpng could not start");
    }
    // Declared before the setjmp but sized after it, once the header is known.
    std::vector<png_byte> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(error, "cannot read " + path + ": libpng: " + libpngError);
    }
    png_init_io(png, file.get());
    // The signature was consumed by the check above, so libpng must be told not to expect it
    // again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // The loop below reads each row once and takes three or four bytes per pixel, so palette,
    // grey, 16-bit and interlaced pictures are refused.
    if (depth != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA) ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(error, path + " is not an 8-bit RGB picture");
    }
    const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    image.width = int(png_get_image_width(png, info));
    image.height = int(png_get_image_height(png, info));
    image.pixels.assign(size_t(image.width) * size_t(image.height), 0);
    row.resize(png_get_rowbytes(png, info));
    // Guards the indexing below: the last pixel ends at width * channels bytes.
    if (row.size() < size_t(image.width) * size_t(channels)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(error, path + " has short rows");
    }
    for (int y = 0; y < image.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < image.width; ++x) {
            const png_byte* p = &row[size_t(x) * size_t(channels)];
            image.pixels[size_t(y) * size_t(image.width) + size_t(x)] =
                (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace plat
