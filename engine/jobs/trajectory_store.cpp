// Storing a trajectory into the loaded project (kxrStoreTrajectory): the file is
// written, the project file read again, and the new trajectories handed to the
// project record under the loader mutex and the streamer's locks.
#include "engine/base/engine_state.h"
#include "engine/jobs/conversion.h"
#include "engine/render/block_streamer.h"
#include "engine/render/project_load.h"
#include "engine/store/kxreng_trajectory.h"
#include "engine/store/project_file.h"
#include "engine/store/trajectory.h"
#include "platform/log.h"

using kxr::engine;
using kxr::ProjectRecord;

bool kxrStoreTrajectory(const Point3Dd* positions, const Point3Dd* secondVectors, const double* times, int count) {
    kxr::ApiLockGuard lock;
    if (!lock.held()) return false;
    kxr::EngineGlobals& e = engine();
    if (!e.project) return false;
    if (kxr::conversionsRunning() > 0) {
        // The conversion thread reads the project's trajectories.
        plat::logPrintf("A project conversion is running; the trajectory is not stored\n");
        return false;
    }
    const bool written = kxr::writeTrajectoryFile(positions, secondVectors, times, count);
    // The project file is read again as it was read (a shadow project as the
    // shadow project). The block loader, the renderers and the edits keep reading
    // the current record, so it stays: it takes the new trajectories. A file that
    // cannot be read again leaves it as it was.
    ProjectRecord fresh;
    fresh.sortedFbi = e.project->sortedFbi;
    if (!fresh.read(e.project->projectPath.c_str(), e.project->shadow)) return false;
    kxr::BlockStreamer* streamer = e.blockStreamer;
    if (streamer) {
        kxr::acquireLoaderMutex();
        streamer->lockAll();
    }
    ProjectRecord& project = *e.project;
    std::swap(project.trajectories, fresh.trajectories);
    project.trajectoryCount = fresh.trajectoryCount;
    project.trajectoryFolder = fresh.trajectoryFolder;
    project.firstTime = fresh.firstTime;
    project.lastTime = fresh.lastTime;
    if (streamer) {
        streamer->unlockAll();
        kxr::releaseLoaderMutex();
    }
    return written;
}
