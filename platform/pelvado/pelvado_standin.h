// What the host program (and tests) call in the Pelvado stand-in besides the nine
// functions of pelvado.h.
#pragma once

#include <cstdint>

extern "C" {
// Reads a LAS, fast binary or PLY file into the library: 1, or 0 with the reason in error.
typedef int (*PelvaStandInLoadFn)(const wchar_t* path, wchar_t* error, int errorChars);
// What the last load has for the user that is no error (points stored coarser than
// their file's scale, and why): 1 with the text in out (cut to outChars - 1), or 0.
typedef int (*PelvaStandInTakeNoticeFn)(wchar_t* out, int outChars);
// The world box of the held points (min x, y, z, max x, y, z): 1, or 0 without points.
typedef int (*PelvaStandInBoundsFn)(double bounds[6]);
// Sets the version word of a view's display-mode record: 1, or 0 for a bad index.
typedef int (*PelvaStandInSetDisplayModeVersionFn)(int viewIndex, int32_t version);
// Sets a byte of a view's display-mode record past its version word: 1, or 0 for
// a bad index or offset.
typedef int (*PelvaStandInSetDisplayModeByteFn)(int viewIndex, uint32_t offset, uint8_t value);
// How many times the visibility function was asked for the first point's first
// bit since the library was loaded: one for each pass over the points.
typedef uint64_t (*PelvaStandInVisibilityPassesFn)();
// Replaces the resolution FnPelvaGetCoordSetup reports (tests of bad set-ups).
typedef int (*PelvaStandInSetResolutionFn)(int32_t resolution);
typedef void (*PelvaStandInUnloadFn)();
// Sets how many points a file is read at a time (at least 1): the arrays handed
// out are the same for any size (tests of reads in parts).
typedef void (*PelvaStandInSetReadPartPointsFn)(uint64_t points);
// The world box of a point file's points (a splat file's: of its splats as they
// are drawn), read without holding them: 1, or 0 with the reason in error.
typedef int (*PelvaStandInFileBoundsFn)(const wchar_t* path, double bounds[6], wchar_t* error, int errorChars);
// The world box of the points (splats) of a project's blocks, the project read as
// the engine reads it: 1, or 0 with the reason in error.
typedef int (*PelvaStandInProjectBoundsFn)(const wchar_t* path, double bounds[6], wchar_t* error, int errorChars);
}
