// Image lists of a mission: the input holds the mission file, one calibration file
// and the image-list file. "@CAL@" in the mission stands for the calibration's
// path, so the mission can reach it. Every image that is kept names a camera and
// a folder that exist; the calibration is then written back.
#include <string>

#include "engine/render/image_list.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::vector<std::string_view> parts = kxr::fuzz::splitParts(kxr::fuzz::bytesOf(data, size), 3);
    const std::wstring calibration = kxr::fuzz::writeFile("c.cal", parts.size() > 1 ? parts[1] : std::string_view());
    std::string mission(parts[0]);
    const std::string calPath = plat::nativePath(calibration);
    for (size_t at = mission.find("@CAL@"); at != std::string::npos; at = mission.find("@CAL@", at + calPath.size()))
        mission.replace(at, 5, calPath);
    const std::wstring missionPath = kxr::fuzz::writeFile("m.txt", mission);
    const std::wstring listPath = kxr::fuzz::writeFile("l.txt", parts.size() > 2 ? parts[2] : std::string_view());

    kxr::ImageList list;
    if (!list.readMission(missionPath.c_str())) return 0;
    list.readImageList(listPath.c_str());
    for (size_t i = 0; i < list.images.size(); ++i) {
        const kxr::ImageListImage& im = list.images[i];
        KXR_FUZZ_CHECK(im.listPosition == i);
        KXR_FUZZ_CHECK(im.cameraNumber >= 0 && size_t(im.cameraNumber) < list.cameras.size());
        KXR_FUZZ_CHECK(im.camera.width >= 0 && im.camera.height >= 0);
        KXR_FUZZ_CHECK(!im.path.empty());
    }
    if (!list.cameras.empty()) {
        list.cameras[0].principalDelta[2] = 1;
        kxr::writeCalibration(list, 0);
    }
    list.destroy();
    return 0;
}
