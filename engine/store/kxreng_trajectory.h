// Trajectories (the path of the scanning platform with its time stamps), the
// trajectory override folder, the project-wide time stamp and the scanner list.
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/base/point_types.h"

// One trajectory position; also the 64-byte record of a ".trj" file. The second
// vector is stored in the order x, z, y.
struct KxrTrajPos {
    double time;
    double x, y, z;
    double secondX, secondZ, secondY;
    double reserved;  // written as 0
};
static_assert(sizeof(KxrTrajPos) == 64);
static_assert(offsetof(KxrTrajPos, secondX) == 32);
static_assert(offsetof(KxrTrajPos, secondZ) == 40);
static_assert(offsetof(KxrTrajPos, secondY) == 48);

// Trajectory index of the current project: its positions (owned by the project,
// valid until the project is replaced) and their count, closing record included.
// 0 with a null array and count 0 when there is no such trajectory.
KXR_EXTERN_C KXR_API int kxrGetTrajectory(KxrTrajPos** positions, uint32_t* count, uint32_t index);
KXR_EXTERN_C KXR_API int kxrGetTrajectoryCnt();
// The project's time range; both 0 without a project.
KXR_EXTERN_C KXR_API void kxrGetTrajectoryGlobalDuration(double* first, double* last);
// Time of one position; 0 without a project or for an index out of range.
KXR_EXTERN_C KXR_API double kxrGetTrajectoryTimeStamp(int trajectory, int position);

// The folder that replaces the projects' trajectory folders at their next reading
// (unless a project file names one). At most 1023 characters are kept.
KXR_EXTERN_C KXR_API void kxrSetTrajectoryOverideFolder(const wchar_t* folder);
// Copies the folder (room for 1024 characters) and returns true while it is set.
KXR_EXTERN_C KXR_API bool kxrGetTrajectoryOverideFolder(wchar_t* out);
KXR_EXTERN_C KXR_API void kxrClearTrajectoryOverideFolder();

// Writes a new ".trj" file of count positions (secondVectors and times may be null)
// into the current project's trajectory folder and reads the project again. False
// without a project, when the file cannot be written or the project not read.
KXR_EXTERN_C KXR_API bool kxrStoreTrajectory(const Point3Dd* positions, const Point3Dd* secondVectors,
                                             const double* times, int count);
// Reads a text file of "x y z time" lines into a new array for the caller (release
// it with kxrFreeTrajectory) and, with a project loaded, stores it as a ".trj" file
// of the project (it joins the project's trajectories at its next reading). False
// only when the file cannot be opened; the outputs are then untouched.
KXR_EXTERN_C KXR_API bool kxrCreateTrajectory(KxrTrajPos** positions, uint32_t* count, const char* path);
// Releases an array that kxrCreateTrajectory handed out.
KXR_EXTERN_C KXR_API void kxrFreeTrajectory(KxrTrajPos* positions);

// A time at a fraction (0 to 1) of the project's trajectories laid end to end; 0
// without a project or trajectories, or beyond their summed durations.
KXR_API double kxrGetProjectWideTimeStamp(double fraction);
// The trajectory time the view looks along; 0 without a project.
KXR_API double kxrGetProjectWideTimeStamp(ProjectionImageData* view);

// The scanner list (at most 10 id and frequency pairs) the surfel generators use.
KXR_EXTERN_C KXR_API void kxrClearScanners();
// 1 when stored (a known id gets the new frequency), 0 for an eleventh distinct id.
KXR_EXTERN_C KXR_API int kxrSetScanner(int id, double frequency);
// Copies the pairs into arrays of room for 10 each; returns their count.
KXR_EXTERN_C KXR_API int kxrGetScanners(int* ids, double* frequencies);
