// What a file is (kPointFile... of kxreng_points.h), decided in one place for the
// readers, projects, conversion, the Pelvado stand-in and the host programs: by
// its extension in any letter case, else by its first bytes.
#pragma once

#include <cstdint>

#include "engine/store/kxreng_points.h"
#include "engine/store/point_reader.h"

namespace kxr {

// The kind of the file at path. ".las", ".fbi", ".ply" or ".prj" ending its name
// (a to z folded) decides; a file of another extension, or of none, is known by
// its first bytes: "LASF" (LAS), a first line "ply" (PLY), a first line starting
// with a project header in any encoding a project is read in, or a fast binary
// header (a header size within the header record that the file holds, coordinate
// units set; the format has no signature of its own, so it is tried last).
// kPointFileUnknown when it is none of these or cannot be read.
int32_t pointFileKind(const wchar_t* path);

// The kind's extension, lower case (".las", ".fbi", ".ply", ".prj"); null for
// kPointFileUnknown.
const wchar_t* pointFileExtension(int32_t kind);

// A reader of point files of the kind; null for a project or an unknown kind.
PointReaderPtr createPointFileReader(int32_t kind);

}  // namespace kxr
