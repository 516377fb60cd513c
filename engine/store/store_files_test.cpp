#include "engine/store/store_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/test_support.h"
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
    // A point file's name that a record's line could not carry gives a stem it can.
    EXPECT_EQ(recordableStem(L"a\x0elas\r"), L"a_las_");
    EXPECT_EQ(recordableStem(L".."), L"block");
    EXPECT_EQ(recordableStem(L""), L"block");
    EXPECT_EQ(recordableStem(L"scan~2"), L"scan~2");
}

// A block's stem claims its sub-blocks' stems too ("scan_0000", "scan_0001", ...:
// the shadow road cuts a block into those): a stem is free only where no other
// record and no file in the folder has a stem of its family, and no other record's
// block could be cut into it; the project's own blocks likewise.
TEST(StoreFiles, ABlockStemClaimsTheStemsOfItsSubBlocks) {
    TakenStems taken;
    taken.recorded = {L"scan_0000", L"area", L"dated_20240101", L"a"};
    taken.files = {L"tile_0003.oct", L"old_0001_LUT.c05", L"web_0001.txt"};
    const struct {
        const wchar_t* bare;
        std::vector<std::wstring> used;
        const wchar_t* stem;
    } cases[] = {
        {L"scan", {}, L"scan~2"},                        // another record names a sub-block of it
        {L"area_0000", {}, L"area_0000~2"},              // another record's block may be cut into it
        {L"area_12345", {}, L"area_12345~2"},            // the ten-thousandth sub-block and on
        {L"dated", {}, L"dated~2"},                      // digits alone end a sub-block's stem
        {L"tile", {}, L"tile~2"},                        // a store without a record has a sub-block's file
        {L"old", {}, L"old~2"},                          // ... or its companion
        {L"web", {}, L"web"},                            // a file of no store
        {L"a_0001_b", {}, L"a_0001_b"},                  // no sub-block of a
        {L"area_000", {}, L"area_000"},                  // three digits are none
        {L"scan_0000_0000", {}, L"scan_0000_0000~2"},    // a sub-block of a recorded stem
        {L"day_0001", {L"day"}, L"day_0001~2"},          // the project's own block may be cut into it
        {L"day", {L"day_0001"}, L"day~2"},               // ... or has a sub-block's stem
        {L"p_project_0000", {L"p_project"}, L"p_project_0000~2"},
        {L"area_LUT", {}, L"area_LUT~2"},                // another store's look-up table, "area_LUT.c05"
        {L"Area_Stats", {}, L"Area_Stats~2"},            // ... or statistics, in any letter case
        {L"scan_0000_LUT", {}, L"scan_0000_LUT~2"},      // a sub-block's look-up table
        {L"area_LUTx", {}, L"area_LUTx"},                // no companion's mark
        {L"area_0000_lut", {}, L"area_0000_lut~2"},      // the look-up table of a sub-block area may be cut into
        {L"site_LUT", {L"site"}, L"site_LUT~2"},         // the project's own look-up table
    };
    for (const auto& c : cases)
        EXPECT_EQ(freeBlockStem(c.bare, taken, c.used), c.stem) << plat::utf8FromWide(c.bare);
}

// A project's own files take its file's stem, which it cannot choose: the record
// of another project whose stems would share a file with them is found (a block
// named so, a sub-block or look-up table of a block, or a block named like the
// project's look-up table), and the files another record names are never removed
// with a store's own.
TEST(StoreFiles, AProjectsOwnStemIsClaimedByAnotherRecordThatWouldShareItsFiles) {
    TakenStems taken;
    taken.recorded = {L"area", L"scan", L"site_lut", L"z", L"\u00e4rzte_project"};
    taken.records = {L"a_project.src", L"o.src", L"z.src", L"z.src", L"\u00c4rzte_project.src"};
    taken.projectStems = {L"", L"", L"", L"z", L"\u00c4rzte_project"};
    const struct {
        const wchar_t* project;
        const wchar_t* record;  // that claims it, or none
    } cases[] = {
        {L"AREA", L"a_project.src"},  // a block's stem, in another letter case
        {L"scan_0000", L"o.src"},     // a sub-block the block scan is cut into
        {L"scan_0000_LUT", L"o.src"}, // that sub-block's look-up table
        {L"area_LUT", L"a_project.src"},
        {L"site", L"z.src"},          // a block named like the project's look-up table
        {L"z_stats", L"z.src"},
        {L"scan_000", L""},           // three digits are no sub-block
        {L"are", L""},
        {L"zz", L""},
        {L"sit", L""},
        {L"site_0000", L""},          // no file of the block site_LUT, nor of a project site_0000
        {L"Z", L""},                  // another project's own stem in another letter case: another file
        {L"\u00e4rzte_project", L""},
        {L"\u00c4rzte_project_LUT", L"\u00c4rzte_project.src"},  // its look-up table's name, as a project's
        {L"z_0000", L""},             // a project is cut into no sub-blocks
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::utf8FromWide(taken.recordClaimingProjectStem(c.project)), plat::utf8FromWide(c.record))
            << plat::utf8FromWide(c.project);

    plat::test::TempDir dir;
    for (const char* file : {"a.oct", "a.c05", "a_LUT.c05", "a_STATS.c08", "a.src", "a.inf", "b.src", "notes.txt"})
        plat::test::writeBytes(dir.file(file), "x");
    plat::test::writeBytes(dir.file("b.src"), "kxr store record 2\n0\nkxr store record 3\n1\n1 2 0 - x.las\nstem b\n"
                                              "stem a_LUT\nblock 0 a_LUT\n");
    std::vector<RemovalFailure> failures;
    removeStoreFiles(dir.widePath(), {L"a"}, L"a.src", failures);
    EXPECT_TRUE(failures.empty());
    for (const char* gone : {"a.oct", "a.c05", "a_STATS.c08", "a.src", "a.inf"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(gone))) << gone;
    for (const char* kept : {"a_LUT.c05", "b.src", "notes.txt"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(kept))) << kept;
}

// Stems are compared as a file system that ignores letter case compares names: in
// every script wchar_t holds, whatever the process's locale.
TEST(StoreFiles, StemsFoldTheLetterCaseOfEveryScript) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool alike;
    } cases[] = {
        {L"SCAN", L"scan", true},
        {L"\u00C4rzte", L"\u00E4rzte", true},                            // Ärzte, ärzte
        {L"\u039B\u039F\u0393\u039F\u03A3", L"\u03BB\u03BF\u03B3\u03BF\u03C2", true},  // ΛΟΓΟΣ, λογος (final sigma)
        {L"\u041C\u041E\u0421\u041A\u0412\u0410", L"\u043C\u043E\u0441\u043A\u0432\u0430", true},  // МОСКВА, москва
        {L"\u1E9E", L"\u00DF", true},                                    // capital and small sharp s
        {L"\u017F", L"s", true},                                          // long s
        {L"\u212A", L"k", true},                                          // Kelvin sign
        {L"\U00010400", L"\U00010428", true},                            // Deseret, beyond 16 bits
        {L"\u00E4rzte", L"arzte", false},
        {L"scan~2", L"scan_2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foldedStem(c.a) == foldedStem(c.b), c.alike) << plat::utf8FromWide(c.a) << " " << plat::utf8FromWide(c.b);
    // A file of a stem in another letter case takes the stem.
    TakenStems taken;
    taken.files = {L"\u03BB\u03BF\u03B3\u03BF\u03C2.oct", L"\u00E4rzte_0000.c05"};
    EXPECT_EQ(freeBlockStem(L"\u039B\u039F\u0393\u039F\u03A3", taken, {}), L"\u039B\u039F\u0393\u039F\u03A3~2");
    EXPECT_EQ(freeBlockStem(L"\u00C4rzte", taken, {}), L"\u00C4rzte~2");
}

// The store folder's lock file is no file of any store, not even of a project
// named "store": no block's stem yields to it, and no store's removal takes it
// from a conversion that holds it.
TEST(StoreFiles, TheFolderLockIsNoStoresFile) {
    plat::test::TempDir dir;
    const std::wstring lock = storeLockPath(dir.widePath());
    EXPECT_EQ(plat::utf8FromWide(lock), dir.file("store.lock"));
    EXPECT_EQ(storeLockPath(dir.widePath() + L"/"), lock);
    plat::test::writeBytes(dir.file("store.lock"), "");
    plat::test::writeBytes(dir.file("store.oct"), "tree");
    EXPECT_EQ(freeBlockStem(L"store", takenStems(dir.widePath(), L""), {}), L"store~2");
    std::vector<RemovalFailure> failures;
    removeStoreFiles(dir.widePath(), {L"store"}, L"", failures);
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("store.oct")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("store.lock")));
    EXPECT_EQ(freeBlockStem(L"store", takenStems(dir.widePath(), L""), {}), L"store");
}

}  // namespace
}  // namespace kxr
