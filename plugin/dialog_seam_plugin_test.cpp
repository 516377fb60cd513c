/*
 * Checks the in-place path helpers on short case lists, then runs the choosers against a
 * preferences table to see which start path they use, what they store and what a cancel leaves
 * behind.
 */
#include "plugin/dialog_seam_plugin.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace brsca {
namespace {

TEST(PluginDialogSeam, DotSegmentsAndExtensions) {
    const struct {
        const wchar_t* in;
        // The second case drops two segments in a row with mixed separators; in the third no dot
        // stands alone between separators, so nothing goes.
        const wchar_t* out;
    } dots[] = {{L"c:\\a\\.\\b.prj", L"c:\\a\\b.prj"}, {L"/a/./.\\b", L"/a/b"}, {L"a.b\\.c", L"a.b\\.c"}};
    for (const auto& c : dots) {
        wchar_t path[400];
        std::wcscpy(path, c.in);
        removeDotSegments(path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
    // The second case has a dot only in its folder, so the extension is appended; the third
    // replaces only what follows the last dot.
    const struct {
        const wchar_t* in;
        const wchar_t* extension;
        const wchar_t* out;
    } extensions[] = {{L"c:\\d\\x.ply", L".prj", L"c:\\d\\x.prj"},
                      {L"c:\\d.x\\name", L"prj", L"c:\\d.x\\name.prj"},
                      {L"a.b.c", L"prj", L"a.b.prj"}};
    for (const auto& c : extensions) {
        wchar_t path[400];
        std::wcscpy(path, c.in);
        replaceExtension(path, 400, c.extension);
        EXPECT_STREQ(path, c.out) << c.in;
    }
}

TEST(PluginDialogSeam, ChoosersRememberTheirPathOrCancel) {
    kxr::UpfTable table;
    ASSERT_EQ(kxr::UpfTable::setString(&table, L"Splat Project", L"c:\\old\\.\\p.ply"), 1);
    wchar_t path[400] = L"";
    // No scripted answer: cancelled, the table as it was.
    clearScriptedFileChoices();
    // With no script the environment is asked, so this cancel relies on BRSCA_SAVE_FILE being
    // unset.
    EXPECT_EQ(DlgChooseSaveFilePref(path, L"", L"prj", L"Save", &table, L"Splat Project", 1, nullptr), 0);
    EXPECT_STREQ(lastChooserStartPath(), L"c:\\old\\p.prj");  // filled, extension replaced, dots removed
    wchar_t kept[400];
    kxr::UpfTable::getString(kept, table, L"Splat Project", 399);
    // The new extension and the dot removal changed only the path buffer.
    EXPECT_STREQ(kept, L"c:\\old\\.\\p.ply");

    setScriptedFileChoice(false, L"d:\\new\\a.ply");
    path[0] = 0;
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"Open", &table, L"Ply file with Splats", nullptr), 1);
    EXPECT_STREQ(path, L"d:\\new\\a.ply");
    kxr::UpfTable::getString(kept, table, L"Ply file with Splats", 399);
    EXPECT_STREQ(kept, L"d:\\new\\a.ply");
    EXPECT_STREQ(lastChooserTitle(), L"Open");
    // An empty scripted path cancels without asking the environment.
    setScriptedFileChoice(false, L"");
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"Open", &table, L"Ply file with Splats", nullptr), 0);
    clearScriptedFileChoices();
    table.release();
}

}  // namespace
}  // namespace brsca
