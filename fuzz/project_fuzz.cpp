// Project files (.prj) and trajectories (.trj). The input holds the project text,
// one trajectory file, which lies in the folder "traj" beside the project, and the
// record of the project's store ("octree/p.src", which gives the blocks' stems);
// the project is read as itself and as a shadow project, its paths are derived and
// its trajectories searched; the trajectory is also read alone.
#include <filesystem>

#include "engine/store/project_file.h"
#include "engine/store/store_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

namespace {

void walk(ProjectRecord& project) {
    KXR_FUZZ_CHECK(project.blockPaths.size() == project.blockCount);
    KXR_FUZZ_CHECK(project.sourcePaths.size() == project.blockCount);
    KXR_FUZZ_CHECK(project.trajectories.size() == project.trajectoryCount);
    KXR_FUZZ_CHECK(project.blockStems.empty() || project.blockStems.size() == project.blockCount);
    for (const std::wstring& stem : project.blockStems) KXR_FUZZ_CHECK(stem.empty() || isPlainFileName(stem));
    for (uint32_t b = 0; b < project.blockCount && b < 64; ++b) {
        project.blockOctreePath(b, L".oct");
        project.channelPath(b, kChannelIntensity);
    }
    project.projectOctreePath(L".oct");
    project.shadowProjectPath();
    project.createReader();
    const double camera[3] = {5, 3, 0};
    const float axis[3] = {1, 0, 0};
    trajectoryTimeAt(project, camera, axis);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    static const bool folderMade = std::filesystem::create_directories(fuzz::folder() + "/traj");
    static const bool storeFolderMade = std::filesystem::create_directories(fuzz::folder() + "/octree");
    (void)folderMade;
    (void)storeFolderMade;
    const auto parts = fuzz::splitParts(fuzz::bytesOf(data, size), 3);
    const std::wstring path = fuzz::writeFile("p.prj", parts[0]);
    fuzz::writeFile("p_shadow.prj", parts[0]);
    if (parts.size() > 1)
        fuzz::writeFile("traj/t.trj", parts[1]);
    else
        fuzz::removeFile("traj/t.trj");
    if (parts.size() > 2)
        fuzz::writeFile("octree/p.src", parts[2]);
    else
        fuzz::removeFile("octree/p.src");

    for (const bool shadow : {false, true}) {
        ProjectRecord project;
        if (project.read(path.c_str(), shadow))
            walk(project);
        else
            KXR_FUZZ_CHECK(project.error != kProjectOk);
        project.free();
    }
    if (parts.size() > 1) {
        TrajectoryRecord trajectory;
        if (readTrajectoryFile(trajectory, fuzz::widePath("traj/t.trj").c_str()))
            KXR_FUZZ_CHECK(trajectory.positions.size() * 64 <= parts[1].size());
    }
    return 0;
}
