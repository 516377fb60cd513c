// The files of a project's octree store, known by their names. In the store folder
// a block's files take the stem of its point file: its tree "<stem>.oct" and its
// channel files "<stem>.cNN" with "<stem>_LUT.cNN" and "<stem>_STATS.cNN"; a block
// split into sub-blocks adds those of "<stem>_NNNN". The project's own files (com
// tree, shape file, source record, project channels) take the project file's stem.
// A store made again goes whole: none of its old files may stay behind to be taken
// for the new store's (a block the new store no longer has, a channel it does not
// make), nor fill the disk.
//
// The plug-in compiles this file in to clear the store of its loaded points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kxr {

// Whether name (a file name without its folder) is a store file of stem: of a
// project's own files (block false), or of a block with its sub-blocks (block
// true). A write's leftover aside ("<file>.new") counts as the file's.
bool isStoreFileOf(std::wstring_view name, std::wstring_view stem, bool block);

// A file that could not be removed, and why (its errno).
struct RemovalFailure {
    std::wstring path;
    int error = 0;
};

// Removes from folder every file (not a folder) that is a store file of one of the
// project stems or block stems, and adds a failure for each that stays. A missing
// folder holds nothing; one that cannot be listed is a failure itself.
void removeStoreFiles(const std::wstring& folder, const std::vector<std::wstring>& projectStems,
                      const std::vector<std::wstring>& blockStems, std::vector<RemovalFailure>& failures);

// Removes one file; a file that is not there is no failure.
void removeFileIfPresent(const std::wstring& path, std::vector<RemovalFailure>& failures);

// What the user is told of failures: the first file that stayed with its reason,
// and how many more stayed.
std::wstring removalFailureText(const std::vector<RemovalFailure>& failures);

}  // namespace kxr
