// An image list with its photos, as the image pass takes them: the mission file
// (its "@CAL@" standing for the calibration's path and "@DIR@" for the folder the
// photo lies in), the calibration, the image-list file and one photo, which every
// image of the list names. The first images' photos are loaded into the sizes
// their cameras declare (the memory limit of the run catches a size far beyond
// what the photo holds).
#include <string>

#include "engine/render/image_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {

void substitute(std::string& text, const std::string& marker, const std::string& value) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const auto parts = kxr::fuzz::splitParts(kxr::fuzz::bytesOf(data, size), 4);
    const auto part = [&](size_t i) { return parts.size() > i ? parts[i] : std::string_view(); };
    const std::wstring calibration = kxr::fuzz::writeFile("c.cal", part(1));
    std::string mission(parts[0]);
    substitute(mission, "@CAL@", plat::nativePath(calibration));
    substitute(mission, "@DIR@", kxr::fuzz::folder() + "/");
    const std::wstring missionPath = kxr::fuzz::writeFile("m.txt", mission);
    const std::wstring listPath = kxr::fuzz::writeFile("l.txt", part(2));
    for (const char* name : {"a.jpg", "a.tif"}) kxr::fuzz::writeFile(name, part(3));

    kxr::ImageList list;
    if (list.readMission(missionPath.c_str()) && list.readImageList(listPath.c_str())) {
        for (size_t i = 0; i < list.images.size() && i < 4; ++i) {
            kxr::ImageListImage& im = list.images[i];
            if (im.loadPixels() != 1) continue;
            KXR_FUZZ_CHECK(im.pixels != nullptr);
            im.freePixels();
        }
    }
    list.destroy();
    return 0;
}
