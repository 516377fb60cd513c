// The store's record ("<project folder>octree/<project stem>.src"): what each
// block's point file was when the store was made from it, the stems of the files
// the store wrote, and the channel files that hold edits not yet committed into
// the point files. A point file changed under its name (re-exported, other points,
// even of the same size) has its store made again instead of shown; one only
// touched, copied with a new time or restored from a backup keeps its store.
//
// UTF-8 text, lines ending LF:
//   kxr store record 2                    the layout before, of no blocks (builds
//   0                                     that know only it make the store again)
//   kxr store record 3
//   <block count>
//   size modifiedNs ends digest path      one line per block of the project file
//   stem <stem>                           one line per stem of the store's files
//   block <index> <stem>                  the stem of each block's files
//   edited <file name>                    one line per channel file edited since
//   channels <id> <id> ...                the channels every stored block has a
//                                         file of, once a pass finished the store
// (the file's size in bytes, its modification time in nanoseconds since 1970, a
// 64-bit digest of its first and last 4 KiB and the digest of the whole file
// (FileDigest) in 16 hex digits each, "-" for a whole digest not taken yet, and its
// path as the project names it; records made before give its file name only). A
// file that could not be read is written with size -1. A file of other contents
// where the project now names another path is said to be another file, not a
// changed one.
//
// A file is the one the store was made of when its size and its ends are the
// recorded ones and either its time is too or the digest of its whole contents is.
// The conversion writes the record before it reads the files (the digests are
// added as each file is read), so that a store it leaves unfinished is taken up
// again only while the files are the same.
//
// A block without a "block" line (stores made before they were written) takes its
// point file's name less its extension. A record that gives two blocks one stem,
// or a block the project's own, is damaged; one that names a stem another record
// in the folder names too, as an older naming left them, does not say whose the
// files are: the store is made again under stems of its own (the other record's
// files stay).
//
// Records of layout 2 (the first two lines giving the real count) are read as this
// layout. Records made before it (the block count first, then "size modifiedNs
// ends name" lines) are read too: a store whose files still match them is kept, and
// its record written anew with the digests of its files. A store without a record
// is kept (and given one) when it is newer than its point files, and made again
// when it is older.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxr {

struct ProjectRecord;

// Tests: with the environment variable naming a folder, a run leaves a mark there
// and waits (five seconds at most) until another run has left one too, so that two
// runs started together both reach the place before either goes on, unless
// something keeps them apart (KXR_TEST_STEM_MEETING: a conversion that has chosen
// its blocks' stems; KXR_TEST_STORE_CHECK_MEETING: one that has checked its store).
void meetOtherRunsForTests(const char* variable);

// The record's path in the project's store folder.
std::wstring sourceRecordPath(const ProjectRecord& project);

// Whether the store of the project is of its point files as they are now.
struct SourceCheck {
    bool changed = false;
    // With changed, what the user is told when the store is made again: which file
    // changed, or why a store without a record is not kept (empty: a store never
    // finished, which is no store the user had).
    std::wstring why;
};

// Checks the project's point files against the store's record. A file that cannot
// be read now is taken as it was (its store stands for it: it cannot be made
// again); a project of host-memory points has no files and never changed (its host
// clears the store when it hands over other points). A file whose time alone moved
// has its whole contents compared, and its record gets the new time; a store the
// check keeps without a record of this layout gets one.
SourceCheck checkStoreSources(const ProjectRecord& project);

// checkStoreSources(project).changed.
bool sourcesChanged(const ProjectRecord& project);

// The stems of the store's files: those its record names, or for a store without
// them the project's own, each block's and those of the sub-blocks its shadow
// project names; never one another project's record in the folder names.
std::vector<std::wstring> storeStems(const ProjectRecord& project);

// The names (in the store folder) of the channel files of the store that hold edits
// not committed: those its record lists, or for a store without a record of this
// layout its class, group and image channel files written after its com tree;
// only files of its own stems (storeStems).
std::vector<std::wstring> editedStoreFiles(const ProjectRecord& project);

// Why the project's own files (com tree, shape file, record, project channels, all
// of its file's stem) cannot go into its store folder: another project's record
// names a stem whose files would be among them (area.prj beside a block "area", a
// sub-block "area_0000" or a look-up table's "area_LUT"); empty when they can.
std::wstring projectStemClaim(const ProjectRecord& project);

// The first file a finished store lacks, or holds at another size than its
// block's point count gives (one stat a file): each stored block's tree, and its
// file of each channel the record names (for a store whose record does not name
// them: of each channel any block has a file of); "The store file <path> of the
// project <path> is missing" (or "is cut short", "is not of its points' size"),
// empty when the store is whole or not finished. stored: the project as its
// store holds it (its shadow project, where there is one).
std::wstring storeFileMissing(const ProjectRecord& stored);

// Records the channels every block of the finished store has a file of (stored as
// for storeFileMissing).
void recordStoreChannels(const ProjectRecord& stored);

// Whether a new record chooses the blocks' stems (a store about to be made: each
// block's point file name less its extension where it is free, else one of its
// own, set into the project) or keeps those the project has (a store kept).
enum class BlockStems { chosen, kept };

// Writes the record of a new store of the project's point files as they are now
// (replacing the old one in one step): no whole digests yet, the stems of the
// project and its blocks, no edits. False, with the system's reason, when it
// cannot be written.
bool writeSourceRecord(ProjectRecord& project, BlockStems choice, std::wstring* reason);

// The record after a commit rewrote point files: each file as it is now with the
// digest of its contents (read whole); the channel files named in committed (paths
// or names in the store folder: those of the blocks whose point files took their
// edits) no longer count as edited, every other edited file still does. False,
// with the system's reason, when it cannot be written.
bool recordSourcesAsTheyAre(const ProjectRecord& project, const std::vector<std::wstring>& committed,
                            std::wstring* reason);

// Takes the digest of block's point file, read whole while it stood at size and
// modifiedNs, into the record when its line is of the file as it was then.
void recordSourceDigest(const ProjectRecord& project, uint32_t block, int64_t size, int64_t modifiedNs,
                        uint64_t digest);

// Takes block's point file, which the conversion rewrote (sorted into tree order),
// into the record as it is now, with the digest of what was written.
void recordRewrittenSource(const ProjectRecord& project, uint32_t block, uint64_t digest);

// Completes the record of a converted store: the files it did not read this time
// (their trees were kept) get the digests of their contents.
void completeSourceDigests(const ProjectRecord& project);

// Adds stems (sub-blocks the store writes) to the record.
void recordStoreStems(const ProjectRecord& project, const std::vector<std::wstring>& stems);

// Notes that the channel file at path (a block's, in the store folder) holds edits
// not committed. False, with the record's path and the system's reason, when the
// record cannot be rewritten: a change of the point files would then make the
// store again without keeping the file aside. A store without a record of this
// layout needs no note (its edited files are found by their times).
bool recordEditedFile(const ProjectRecord& project, const std::wstring& path, std::wstring* reason);

// Notes that the channel files (paths or names in the store folder) no longer hold
// edits of the store: they were moved out of it, kept aside. False, with the
// record's path and the system's reason, when the record cannot be rewritten.
bool forgetEditedFiles(const ProjectRecord& project, const std::vector<std::wstring>& files, std::wstring* reason);

}  // namespace kxr
