// Photos (JPEG and TIFF): decoded, oriented, brightened and stored into a buffer
// of another declared size, which must never be written past.
#include <cstring>

#include "engine/render/image_list.h"
#include "engine/render/photo_images.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    kxr::DecodedPhoto photo;
    std::string error;
    const std::string bytes(kxr::fuzz::bytesOf(data, size));
    if (!kxr::decodePhoto(bytes, photo, error, uint64_t(1) << 20)) {
        KXR_FUZZ_CHECK(!error.empty());
        return 0;
    }
    KXR_FUZZ_CHECK(photo.width > 0 && photo.height > 0);
    KXR_FUZZ_CHECK(photo.bgr.size() == size_t(photo.width) * size_t(photo.height) * 3);
    kxr::orientPhoto(photo, (size & 1) ? L"BOTTOM" : L"TOP");
    kxr::ImageListImage im;
    im.camera.width = photo.width + 1;
    im.camera.height = photo.height > 1 ? photo.height - 1 : 1;
    KXR_FUZZ_CHECK(im.storePixels(photo.bgr.data(), size_t(photo.width) * 3, photo.width, photo.height));
    kxr::applyBrightness(im.pixels, size_t(im.camera.width) * size_t(im.camera.height), int32_t(size % 200) - 100);
    im.freePixels();
    return 0;
}
