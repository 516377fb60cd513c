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

}  // namespace
}  // namespace kxr
