// What the host program tests that convert, draw and edit stores share: small
// LAS clouds and projects of them, pixel counts of pictures, and the engine driven
// in the test's own process as a host drives it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/frame/kxreng.h"
#include "engine/store/las_testutil.h"
#include "platform/files.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace plat::test {

// The sample file's path, or "" when KXR_TEST_DATA is not set or lacks it.
inline std::string autzenTrim() {
    const char* data = std::getenv("KXR_TEST_DATA");
    if (!data) return "";
    const std::string las = std::string(data) + "/las/autzen_trim.las";
    return std::filesystem::exists(las) ? las : "";
}

// Pixels that are not the black background.
inline size_t drawnPixels(const plat::RgbImage& image) {
    size_t n = 0;
    for (uint32_t p : image.pixels) n += p != 0 ? 1 : 0;
    return n;
}

// 60 x 60 points 0.1 m apart in a LAS file of point format 3, of intensity rising
// from west to east, each coloured by colour(i) (red, green, blue); eastward
// units (of 0.01 m) east of the origin.
inline void writeGridLas(const std::string& path, const std::function<std::array<uint16_t, 3>(int)>& colour,
                  int32_t eastward = 0) {
    kxr::testutil::LasTestFile las;
    las.pointFormat = 3;
    for (int i = 0; i < 3600; ++i) {
        kxr::testutil::LasTestPoint p;
        p.x = eastward + 10 * (i % 60), p.y = 10 * (i / 60), p.z = 5 * (i % 7);
        p.intensity = uint16_t(333 * (i % 60));
        p.classification = 2;
        const std::array<uint16_t, 3> rgb = colour(i);
        p.red = rgb[0], p.green = rgb[1], p.blue = rgb[2];
        las.points.push_back(p);
    }
    kxr::testutil::boundLasFile(las);
    plat::test::writeBytes(path, kxr::testutil::makeLasFile(las));
}

// A project file of one LAS file.
inline void writeLasProject(const std::string& project, const std::string& las) {
    plat::test::writeBytes(project, "\xEF\xBB\xBF[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock " + las + "\r\n");
}

// The engine in this process as a host drives it on the CPU: a converted project
// shown with its groups (added to the store when it lacks them), every block
// loaded, the points classified as a host classifies them: selected through their
// groups, no commit.
class HostEdits {
public:
    explicit HostEdits(const std::string& project) : project_(plat::widePath(project.c_str())) {
        kxrDllInit();
        kxrSetCpuMode(true);
        wchar_t folder[] = L"";
        started_ = kxrInit(64, 64, 256, false, folder) != nullptr;
    }
    ~HostEdits() { kxrFree(); }
    HostEdits(const HostEdits&) = delete;
    HostEdits& operator=(const HostEdits&) = delete;

    // Loads the project and shows its groups with every block in; empty, or what failed.
    std::string showGroups() {
        if (!started_) return "the engine did not start";
        if (kxrConvertPelvadoProject(project_.c_str(), 0, nullptr, 0, false, false) != 2) return "not loaded";
        uint64_t available = 0;
        kxrGetAvailableChannels(&available);
        if (!(available >> 31 & 1)) {
            if (kxrCreateProjectChannel(project_.c_str(), 31, nullptr) != 1) return "groups not added";
            if (const std::string failed = finished(); !failed.empty()) return failed;
            if (kxrConvertPelvadoProject(project_.c_str(), 0, nullptr, 0, false, false) != 2) return "not reloaded";
        }
        kxrSetProjectChannel(31, nullptr);
        if (const std::string failed = finished(); !failed.empty()) return failed;
        ProjectionImageData view;
        kxrSetDefaultView(&view);
        kxrSetMatrixAndPLD(&view);
        kxrFitView(&view);
        for (int waited = 0; waited < 60000; waited += 10) {
            uint32_t blocks = 0, loaded = 0;
            if (kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, &blocks, &loaded, nullptr) && blocks &&
                loaded == blocks)
                return "";
            plat::sleepMs(10);
        }
        return "the blocks did not load";
    }

    // Asks for channel id to be made in the store, as a host's Create Channel does;
    // empty, or what refused or failed it.
    std::string createChannel(int id) {
        if (kxrCreateProjectChannel(project_.c_str(), id, nullptr) != 1) return "refused";
        return finished();
    }

    // Selects every point of class cls (every point: -1); how many were selected.
    uint32_t select(int cls) {
        kxr::ClassificationMask256 visible, snap;
        if (cls >= 0) {
            snap.count = 8;
            snap.bits[cls / 32] = 1u << (cls % 32);
        }
        kxrSetFlagsWithClassification(&visible, &snap, true);
        kxrGroupSelect(0, nullptr, 101);
        kxrGroupSelect(0, nullptr, 1);
        return kxrGetSelectedPointCnt();
    }

private:
    // Waits for the job that runs; empty, or its error.
    static std::string finished() {
        for (int waited = 0; kxrCalculateGetProgressStatus() < 100; waited += 2) {
            if (waited > 120000) return "the job did not end";
            plat::sleepMs(2);
        }
        wchar_t error[1024] = L"";
        return kxrGetError(error) ? plat::utf8FromWide(error) : "";
    }

    std::wstring project_;
    bool started_ = false;
};

// A LAS cloud of count points of the test cloud, its x and y stretched and x moved
// by shift grid units, in one colour.
inline std::string lasCloud(uint64_t count, double stretch, uint16_t red, uint16_t blue, int32_t shift = 0) {
    kxr::testutil::LasTestFile file;
    for (int a = 0; a < 3; ++a) {
        file.minimum[a] = 1e300;
        file.maximum[a] = -1e300;
    }
    for (uint64_t i = 0; i < count; ++i) {
        kxr::testutil::LasTestPoint p = kxr::testutil::lasTestPoint(i);
        p.x = int32_t(p.x * stretch) + shift;
        p.y = int32_t(p.y * stretch);
        p.red = p.green = red;
        p.blue = blue;
        file.points.push_back(p);
        const int32_t raw[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            file.minimum[a] = std::min(file.minimum[a], raw[a] * file.scale[a]);
            file.maximum[a] = std::max(file.maximum[a], raw[a] * file.scale[a]);
        }
    }
    return kxr::testutil::makeLasFile(file);
}

// Clouds of their own for the projects of one folder, keyed by file name.
inline std::string folderCloud(const std::string& name) {
    if (name.find("t1") != std::string::npos) return lasCloud(12000, 1.0, 0xFF00, 0x0000, 150000);
    if (name.find("t2") != std::string::npos) return lasCloud(9000, 0.4, 0x0000, 0xFF00);
    return lasCloud(7000, 0.7, 0x8000, 0x8000);
}

// Pixels in which two pictures of one size differ (all of them when the sizes do).
inline size_t differingPixels(const plat::RgbImage& a, const plat::RgbImage& b) {
    if (a.pixels.size() != b.pixels.size()) return std::max(a.pixels.size(), b.pixels.size());
    size_t n = 0;
    for (size_t p = 0; p < a.pixels.size(); ++p) n += a.pixels[p] != b.pixels[p] ? 1 : 0;
    return n;
}

}  // namespace plat::test
