#include "engine/store/store_files.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kxr {
namespace {

// The names a store's files take by one of its stems, and the names of others
// beside them that only look alike (another project's "area_0000" is no sub-block
// of "area": the store names its sub-blocks' stems itself).
TEST(StoreFiles, KnowsTheFilesOfAStoreByItsStemsExactly) {
    struct Case {
        const wchar_t* name;
        const wchar_t* stem;
        bool belongs;
    };
    const Case cases[] = {
        {L"area.oct", L"area", true},
        {L"area.c05", L"area", true},
        {L"area_LUT.c05", L"area", true},
        {L"area_STATS.c08", L"area", true},
        {L"area_0000.oct", L"area_0000", true},
        {L"area_0012_LUT.c50", L"area_0012", true},
        {L"area.inf.new", L"area", true},
        {L"area.src", L"area", true},
        {L"area_0000.oct", L"area", false},
        {L"area_0012_LUT.c50", L"area", false},
        {L"area_20240101.c05", L"area", false},
        {L"area_0001_b.oct", L"area", false},
        {L"area.b.oct", L"area", false},
        {L"area2.oct", L"area", false},
        {L"area_LUT.oct", L"area", false},
        {L"area.c", L"area", false},
        {L"area.c5", L"area", false},
        {L"area.txt", L"area", false},
        {L"area", L"area", false},
        {L"Area.oct", L"area", false},
        {L".oct", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isStoreFileOf(c.name, c.stem), c.belongs) << plat::utf8FromWide(c.name);
    // A record is outside input: a stem that would reach out of the store folder is
    // not taken.
    EXPECT_EQ(recordedStoreStems("kxr store record 2\n1\n1 2 0 - a.las\nstem a\nstem a_0001\nedited a.c07\n"
                                 "stem ../b\nstem ..\nstem \nstem c\\d\n"),
              (std::vector<std::wstring>{L"a", L"a_0001"}));
}

// A block takes its file's name where it is free, else the first "<name>~N" that
// is: free of what other records name and of the names of the files in the store
// folder, in any letter case, and of the stems the project gave its other blocks.
// The record gives the stems back by block; lines that are not plain file names
// or name no block of the record are not taken.
TEST(StoreFiles, BlockStemsAreFreeOfEveryOtherStoreAndBlockInTheFolder) {
    TakenStems taken;
    taken.recorded = {L"t2", L"other_project", L"scan_0000"};
    taken.files = {L"t2.oct", L"LEGACY.c05", L"Scan~2_LUT.c07", L"notes.txt", L"web_lut.c07"};
    const struct {
        const wchar_t* bare;
        std::vector<std::wstring> used;
        const wchar_t* stem;
    } cases[] = {
        {L"t1", {}, L"t1"},                       // free
        {L"T2", {}, L"T2~2"},                     // another record names it
        {L"legacy", {}, L"legacy~2"},             // a store without a record has files of it
        {L"notes", {}, L"notes"},                 // a file of no store
        {L"scan", {L"scan"}, L"scan~3"},          // the project's block before, then a file
        {L"Scan", {L"p", L"scan"}, L"Scan~3"},    // the same in another letter case
        {L"scan_0000", {}, L"scan_0000~2"},       // a sub-block another record names
        {L"web", {}, L"web~2"},                   // a companion file in another letter case
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeBlockStem(c.bare, taken, c.used), c.stem) << plat::utf8FromWide(c.bare);

    const std::string record = "kxr store record 2\n3\n1 2 0 - a.las\n1 2 0 - a.LAS\n1 2 0 - b.las\nstem p\n"
                               "block 0 a\nblock 1 a~2\nblock 3 c\nblock 2 ../b\nblock x b\nblock 2\n"
                               "block -1 b\nblock 18446744073709551617 b\n";
    EXPECT_EQ(recordedBlockStems(record, 3), (std::vector<std::wstring>{L"a", L"a~2", L""}));
    EXPECT_EQ(recordedBlockStems("kxr store record 2\n0\n", 2), (std::vector<std::wstring>{L"", L""}));
}

}  // namespace
}  // namespace kxr
