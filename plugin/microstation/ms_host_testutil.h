// The plug-in in the MicroStation stand-in host, for tests: a temporary settings
// folder as BRSCA_SET, drive C a folder of its own, the Pelvado stand-in loaded as "pelva.dll" (holding a
// sample file's points when asked), views of the points' box and the plug-in
// started through its entry. The engine finds no usable GPU device (a simulated
// runtime without devices), so it renders on the CPU on every machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/msstation/msstation.h"
#include "platform/testing/test_support.h"

namespace brsca::test {

class PluginHost {
public:
    PluginHost();
    ~PluginHost();

    // BRSCA_SET's folder, ending in "/".
    std::string settingsFolder() const { return dir_.path() + "/"; }
    std::string dataFolder() const { return dir_.path() + "/data"; }
    const plat::test::TempDir& dir() const { return dir_; }
    // The folder that drive C stands for while the host lives.
    std::string driveC() const { return dir_.path() + "/c"; }

    // Loads the Pelvado stand-in; with a file it holds its points (false when it
    // cannot). The box of the points is kept for the views.
    bool loadPelvado(const std::string& pointFile = "");
    // Starts the plug-in through its entry: argv[1] and argv[2] as given.
    int startPlugin(const wchar_t* arg1 = L"", const wchar_t* arg2 = L"cpumode");
    // A top view (index 0) and a perspective view (index 1) of the held points; the
    // perspective view takes a size of its own when one is given.
    void openViews(int width = 320, int height = 240, int cameraWidth = 0, int cameraHeight = 0);
    // Redraws until every block is in and the engine reports no news for half a
    // second (at most 30 s).
    void redrawUntilQuiet();
    double bounds[6] = {};

private:
    plat::test::TempDir dir_;
    std::optional<std::string> driveCBefore_;
    void* pelva_ = nullptr;
};

// A top view (parallel, looking down) that holds the box {min x, y, z, max x, y, z}
// in world units exactly, widened to the aspect of width x height pixels.
ViewGeomInfo topViewOf(const double box[6], int width, int height);

// The sample LAS file of that name, or empty when the samples are absent.
std::string sampleLas(const std::string& name);

}  // namespace brsca::test
