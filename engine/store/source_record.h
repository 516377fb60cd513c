// The store's source record ("<project folder>octree/<project stem>.src"): what
// each block's point file was when the store was made from it, so that a file
// changed under its name (re-exported, other points, even of the same size) has
// its store made again instead of shown.
//
// UTF-8 text, lines ending LF: the block count, then per block of the project file
//   size modifiedNs digest name
// (the file's size in bytes, its modification time in nanoseconds since 1970, a
// 64-bit digest of its first and last 4 KiB in 16 hex digits, and its file name).
// A file that could not be read is written with size -1. The conversion writes the
// record before it reads the files, so that a store it leaves unfinished is taken
// up again only while the files are the same; a store without a record was made of
// files no one knows and is made again.
#pragma once

#include <string>

namespace kxr {

struct ProjectRecord;

// The record's path in the project's store folder.
std::wstring sourceRecordPath(const ProjectRecord& project);

// Whether the project's point files are not those its store was made of: there is
// no record, it lists another number of blocks, or a block's file differs from its
// line. A file that cannot be read now is taken as it was (its store stands for
// it: it cannot be made again); a project of host-memory points has no files and
// never changed (its host clears the store when it hands over other points).
bool sourcesChanged(const ProjectRecord& project);

// Writes the record of the project's point files as they are now (replacing the old
// one in one step). False, with the system's reason, when it cannot be written.
bool writeSourceRecord(const ProjectRecord& project, std::wstring* reason);

}  // namespace kxr
