// The files of a project's octree store, known by the stems its record names. In
// the store folder a block's files take the block's stem: its tree "<stem>.oct"
// and its channel files "<stem>.cNN" with "<stem>_LUT.cNN" and "<stem>_STATS.cNN";
// a block split into sub-blocks writes those of each sub-block ("<stem>_NNNN", as
// its shadow project names it). A block's stem is its point file's name less its
// extension where that is free, else that name with "~N" (freeBlockStem), and the
// record keeps it; it claims its sub-blocks' and companions' stems with it, so that
// no other store's file is ever written as a sub-block's. The project's own files
// (com tree, shape file, source record, project channels) take the project file's
// stem, which it cannot choose: a project whose stem would share a file with
// another record's stems is refused (the user renames it).
// A file belongs to a store only by one of its stems exactly: other projects' files
// in the same folder whose names merely start alike ("scan_0001" beside "scan")
// are never taken for its own. A store made again goes whole: none of its old
// files may stay behind to be taken for the new store's, nor fill the disk.
//
// The plug-in compiles this file in to clear the store of its loaded points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxr {

// Whether name (a file name without its folder) is a store file of the stem
// exactly. A write's leftover aside ("<file>.new") counts as the file's.
bool isStoreFileOf(std::wstring_view name, std::wstring_view stem);

// Whether name can name a file in the store folder itself: not empty, no folder
// separator, not "." or "..". A record is outside input: a name it holds that is
// not such is not taken.
bool isPlainFileName(std::wstring_view name);

// The stems a store's record names ("stem <name>" lines of its UTF-8 text; plain
// file names only).
std::vector<std::wstring> recordedStoreStems(const std::string& recordText);

// The block stems a store's record gives ("block <index> <stem>" lines; plain file
// names only), by block index: empty where it gives none (the block's file name
// less its extension).
std::vector<std::wstring> recordedBlockStems(const std::string& recordText, size_t blockCount);

// A stem a record can hold (isPlainFileName) for a point file's bare name: its
// control characters (which a record's line cannot carry) become "_", and an
// empty name "block".
std::wstring recordableStem(std::wstring stem);

// The file name of path after its last "/" (or "\\"), cut at its last ".".
std::wstring bareBlockStem(std::wstring_view path);

// A stem as files of it collide on a file system that ignores letter case: every
// letter folded (the simple case folding of Unicode, whatever the process's locale).
std::wstring foldedStem(std::wstring_view stem);

// A block's stem claims a family of stems: its own, those of the sub-blocks the
// shadow road may cut it into ("<stem>_0000", "<stem>_0001", ...: "_" and four
// digits or more) and those its companion files take ("<stem>_LUT",
// "<stem>_STATS": "<stem>_LUT.c05" is a look-up table of the stem's and channel 5
// of a stem "<stem>_LUT" alike). Whether two stems claim a stem in common: they
// are alike, or one is of the other's family.
bool stemFamiliesMeet(std::wstring_view a, std::wstring_view b);

// Whether a project's own stem (its com tree, shape file, record, project channels
// and their companions: never cut into sub-blocks) and another stem (which may be)
// can name one file; folded stems.
bool projectStemMeets(std::wstring_view projectStem, std::wstring_view other);

// The stem of a block's sub-block index: "<stem>_0000", "<stem>_0001", ...
std::wstring subBlockStem(std::wstring_view stem, uint32_t index);

// What is taken in a store folder: the stems other projects' records name (every
// "<stem>.src" there but ownRecord), and the names of the files in it.
struct TakenStems {
    std::vector<std::wstring> recorded;  // folded
    std::vector<std::wstring> records;   // the record file that names each of recorded
    // Each of recorded as its record writes it, where it is that record's project's
    // own stem (empty for a block's): two project files of one folder that differ
    // in letter case alone are two files only where their files are too.
    std::vector<std::wstring> projectStems;
    std::vector<std::wstring> files;
    // Recorded by another project exactly (in any letter case).
    bool recordedBy(std::wstring_view stem) const;
    // Another project's record names a stem whose family meets the stem's.
    bool claimedBy(std::wstring_view stem) const;
    // The record (its file name) of another project whose stems would share a file
    // with a project of the stem's own files; empty when none.
    std::wstring recordClaimingProjectStem(std::wstring_view stem) const;
    // Claimed by another project, or a store file of the stem's family is in the
    // folder.
    bool taken(std::wstring_view stem) const;
    // Whether the file (a name in the folder) is one of the family of a stem
    // another project's record names: no other store removes or moves it.
    bool protects(std::wstring_view fileName) const;
};
TakenStems takenStems(const std::wstring& folder, std::wstring_view ownRecord);

// The first of "<bare>", "<bare>~2", "<bare>~3"... that taken does not hold and
// whose family meets none of used (folded stems this project already gave out).
std::wstring freeBlockStem(const std::wstring& bare, const TakenStems& taken, const std::vector<std::wstring>& used);

// Whether the stems a record gives its blocks (recordedBlockStems: empty where it
// gives none, the block's file name less its extension then) are sound for a
// project of the block paths and the project stem: no two blocks take one stem in
// any letter case, and no recorded stem is the project's own.
bool blockStemsAreSound(const std::vector<std::wstring>& recorded, const std::vector<std::wstring>& blockPaths,
                        std::wstring_view projectStem);

// The stems of the blocks a shadow project names (its "Block <path>" lines: the
// file name of each path, less its extension); none when it cannot be read.
std::vector<std::wstring> shadowProjectStems(const std::wstring& shadowPath);

// The store folder's lock file ("<folder>/store.lock"). A conversion holds its lock
// (plat::FileLock) from the removal of an old store's files through the choice of
// the new store's stems to the write of its record, so that conversions of
// projects that share the folder, in other processes or threads, never take the
// same stems. It is no store file of any stem: no store's removal takes it.
std::wstring storeLockPath(const std::wstring& folder);

// The lock of one project's store work ("<folder>/<project stem>.project.lock"): a
// program holds it from the check of the project's store, through its removal and
// conversion, to the record of the finished store, so that another program on the
// same project waits and then finds the store finished, never half-made. It is no
// store file of any stem, nor the folder's lock.
std::wstring projectLockPath(const std::wstring& folder, std::wstring_view projectStem);

// A file that could not be removed, and why (its errno).
struct RemovalFailure {
    std::wstring path;
    int error = 0;
};

// Removes from folder every file (not a folder) that is a store file of one of the
// stems and of no stem another record than ownRecord (a file name in the folder)
// names, and adds a failure for each that stays. A missing folder holds nothing;
// one that cannot be listed is a failure itself.
void removeStoreFiles(const std::wstring& folder, const std::vector<std::wstring>& stems, std::wstring_view ownRecord,
                      std::vector<RemovalFailure>& failures);

// Removes one file; a file that is not there is no failure.
void removeFileIfPresent(const std::wstring& path, std::vector<RemovalFailure>& failures);

// What the user is told of failures: the first file that stayed with its reason,
// and how many more stayed.
std::wstring removalFailureText(const std::vector<RemovalFailure>& failures);

}  // namespace kxr
