// Projects and point files: project files, point-file readers and host-memory points.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/class_mask.h"
#include "engine/base/point_types.h"

// The kinds of file kxrGetPointFileKind tells apart.
inline constexpr int32_t kPointFileUnknown = 0;     // none of the others
inline constexpr int32_t kPointFileLas = 1;         // LAS (".las")
inline constexpr int32_t kPointFileFastBinary = 2;  // fast binary (".fbi")
inline constexpr int32_t kPointFilePly = 3;         // PLY (".ply")
inline constexpr int32_t kPointFileProject = 4;     // project file (".prj")
// What kxrGetProjectPointFileKind says of a project whose blocks are the points a
// host hands over in memory (kxrSetMemoryPoints): no files.
inline constexpr int32_t kPointFileHostPoints = 5;

// The kind of the file at path: by its extension in any letter case; a file of
// another extension, or of none, by its first bytes ("LASF", a "ply" line, a
// project's header line, a fast binary header). kPointFileUnknown when it is none
// of these or cannot be read.
KXR_EXTERN_C KXR_API int32_t kxrGetPointFileKind(const wchar_t* path);
// The kind of the point files the blocks of the project file at path are, as its
// storage line names them: kPointFileLas, kPointFileFastBinary or kPointFilePly;
// kPointFileHostPoints for a project of the host's points. kPointFileUnknown for a
// file that is no project and one that cannot be read.
KXR_EXTERN_C KXR_API int32_t kxrGetProjectPointFileKind(const wchar_t* path);

// Reads the header of one LAS, fast binary or PLY file (its kind as
// kxrGetPointFileKind finds it) into summary: a LAS file's own summary, or the
// grid frame of the other kinds with the file's point count. False when the file
// cannot be read or is of no point-file kind; the reason is then the pending error
// text (kxrGetError), unless a job (a conversion) runs, which would take it for
// its own.
KXR_EXTERN_C KXR_API bool kxrReadPointCloudFileHdr(PointCloudSummary* summary, const wchar_t* path);

// Reads every point of one LAS, fast binary or PLY file, or of every block of a
// project file, and gives their count and two world boxes (minimum x y z, then
// maximum x y z; either box may be null): where the points lie, and how far they
// are drawn (a Gaussian splat reaches along its largest axis to where its alpha
// falls below 1/255: 3.33 deviations when opaque). The header of a PLY file gives no box at all. False as
// kxrReadPointCloudFileHdr is, with the reason pending unless a job runs.
KXR_EXTERN_C KXR_API bool kxrMeasurePointCloudFile(const wchar_t* path, uint64_t* count, double* pointsBox,
                                                   double* drawnBox);

// Hands over the host's point arrays (any may be null) with their summary. The
// arrays stay owned by the caller and must stay valid and unchanged until the
// project is unloaded or new arrays are handed over.
KXR_EXTERN_C KXR_API void kxrSetMemoryPoints(Point3Di* points, uint8_t* classes, uint16_t* intensities,
                                              uint16_t* colours, PointCloudSummary* summary);
// Takes the Gaussian-splat attributes of the host's point record when they are
// complete (rotation, scales, opacity, colour); false otherwise.
KXR_EXTERN_C KXR_API bool kxrSetMemoryPointsCheckGS(void* record, PointCloudSummary* summary);

// Converts the project file (".prj") at path into the octree store beside it, or
// loads the store when it is converted already. channelMask: bit c requests channel
// c; classMask: the classes to show (null: unchanged); mode bit 0 allows splitting
// large blocks into a shadow project; sortedFbi keeps fast binary coordinates in
// the source files; rebuild rebuilds the com tree. A store made of other point
// files than the project's now (a file changed under its name) is removed whole
// and made again. Returns 2 when the store was loaded, 1 when a conversion thread
// runs (poll the progress), 0 on failure (the error text is set).
KXR_EXTERN_C KXR_API int kxrConvertPelvadoProject(const wchar_t* path, uint64_t channelMask,
                                                  kxr::ClassificationMask256* classMask, uint32_t mode,
                                                  bool sortedFbi, bool rebuild);
// Before a host removes the store of the project file at path to have it made again
// (it hands over other points): moves the store's channel files that hold edits
// not committed into "<project>_uncommitted_edits_<time>/" beside the store and
// says where (kxrGetNotice), as a store made again for changed point files does.
// 1 when there was nothing to keep (no notice) or everything was kept; 0 when the
// edits could not all be kept (the error is set: kxrGetError; the store must stay).
KXR_EXTERN_C KXR_API int kxrKeepUncommittedEditsAside(const wchar_t* path);
// 1 when the project file can be read, its com tree and shape file exist and its
// store was made of its point files as they are now.
KXR_EXTERN_C KXR_API int kxrIsProjectConverted(const wchar_t* path);
