/*
 * Runs the three start-up helpers over tables of inputs and expected results. Device size, command
 * line and module path are plain arguments, so no GPU or host is needed.
 */
#include "plugin/startup.h"

#include <gtest/gtest.h>

namespace brsca {
namespace {

TEST(Startup, GpuBudget) {
    // A megabyte is 1000000 bytes here, so 8000000000 bytes count as 8000 MB and 1.5 GB as 1500.
    const struct {
        double pointGb, imageGb;
        uint64_t totalBytes;
        uint64_t pointMB, imageMB;
        bool invalid;
    } cases[] = {
        {0, 0, 8000000000ull, 2400, 4000, false},  // automatic on an 8 GB device
        {0, 0, 10000000000ull, 3000, 5000, false}, // automatic on a 10 GB device
        {0, 12, 8000000000ull, 0, 12000, true},    // images alone, beyond the device
        {0, 9, 8000000000ull, 0, 9000, true},      // images alone, larger than the device
        {0, 2, 8000000000ull, 0, 2000, false},     // images alone, within the device
        {1.5, 0, 8000000000ull, 1500, 0, false},   // points alone stay
        {2, 3, 8000000000ull, 2000, 3000, false},
        {0, 0, 0, 0, 0, false},                    // no device
    };
    for (const auto& c : cases) {
        const GpuBudget b = gpuBudget(c.pointGb, c.imageGb, c.totalBytes);
        EXPECT_EQ(b.pointMB, c.pointMB) << c.pointGb << " " << c.imageGb;
        EXPECT_EQ(b.imageMB, c.imageMB) << c.pointGb << " " << c.imageGb;
        EXPECT_EQ(b.invalid, c.invalid) << c.pointGb << " " << c.imageGb;
    }
}

TEST(Startup, HostIdFromCommandLine) {
    // The second line names two hosts: 2 wins although MicroStation stands first, since the order
    // of the tests decides, not the place in the line.
    const struct {
        const char* line;
        int id;
    } cases[] = {{"C:\\Bentley\\MicroStation.exe -wsX", 1},
                 {"microstation.exe powercivil.exe", 2},
                 {"PowerMap.exe", 3},
                 {"other.exe", 0},
                 {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(hostIdFromCommandLine(c.line), c.id) << c.line;
    // Null returns before any conversion, a path the empty line above does not take.
    EXPECT_EQ(hostIdFromCommandLine(nullptr), 0);
}

TEST(Startup, InstallRoot) {
    // "ms\brsca.dll" has one separator: the first cut leaves "ms", the second finds none, and the
    // default replaces the whole path.
    const struct {
        const wchar_t* module;
        const wchar_t* root;
    } cases[] = {{L"c:\\zanth64\\ms\\brsca.dll", L"c:\\zanth64"},
                 {L"/opt/kxr/lib/libbrsca.so", L"/opt/kxr"},
                 {L"ms\\brsca.dll", L"c:\\zanth64"},
                 {L"", L"c:\\zanth64"}};
    for (const auto& c : cases) {
        wchar_t out[400];
        installRootOf(out, 400, c.module);
        EXPECT_STREQ(out, c.root) << c.module;
    }
}

}  // namespace
}  // namespace brsca
