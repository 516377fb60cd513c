#include "engine/store/store_files.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kxr {
namespace {

// The names a store's files take, and the names of others beside them that only
// look alike.
TEST(StoreFiles, KnowsTheFilesOfAStoreByName) {
    struct Case {
        const wchar_t* name;
        const wchar_t* stem;
        bool block;
        bool belongs;
    };
    const Case cases[] = {
        {L"area.oct", L"area", true, true},
        {L"area.c05", L"area", true, true},
        {L"area_LUT.c05", L"area", true, true},
        {L"area_STATS.c08", L"area", true, true},
        {L"area_0000.oct", L"area", true, true},
        {L"area_0012_LUT.c50", L"area", true, true},
        {L"area_12345.c01", L"area", true, true},
        {L"area.inf.new", L"area", false, true},
        {L"area.src", L"area", false, true},
        {L"area_0000.oct", L"area", false, false},  // a project has no sub-blocks
        {L"area_12.oct", L"area", true, false},     // no sub-block number
        {L"area.b.oct", L"area", true, false},      // the block "area.b"
        {L"area2.oct", L"area", true, false},
        {L"area_LUT.oct", L"area", true, false},
        {L"area.c", L"area", true, false},
        {L"area.c5", L"area", true, false},
        {L"area.txt", L"area", true, false},
        {L"area", L"area", true, false},
        {L"Area.oct", L"area", true, false},
        {L".oct", L"", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isStoreFileOf(c.name, c.stem, c.block), c.belongs) << plat::utf8FromWide(c.name);
}

}  // namespace
}  // namespace kxr
