/*
 * Runs the choosers against simulated system pickers, which take scripted answers and record each
 * dialog shown. The tests follow a path from the preferences table into the picker and back, then
 * check the answers taken from the environment and the filter lists as the picker receives them.
 * Answers and records are shared by the whole process, so a test clears them before its first
 * chooser.
 */
#include "plugin/file_choosers.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_dialogs.h"

namespace brsca {
namespace {

TEST(PluginFileChoosers, DotSegmentsAndExtensions) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } dots[] = {{L"c:\\a\\.\\b.prj", L"c:\\a\\b.prj"}, {L"/a/./.\\b", L"/a/b"}, {L"a.b\\.c", L"a.b\\.c"}};
    // Both helpers edit in place, so each case is copied into a buffer of its own first.
    for (const auto& c : dots) {
        wchar_t path[400];
        std::wcscpy(path, c.in);
        removeDotSegments(path);
        EXPECT_STREQ(path, c.out) << c.in;
    }
    const struct {
        const wchar_t* in;
        const wchar_t* extension;
        // A leading dot in the extension is skipped, so ".prj" and "prj" give the same form of
        // name.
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

TEST(PluginFileChoosers, ChoosersRememberTheirPathOrCancel) {
    namespace sim = plat::win32;
    // An answer left by another test would turn the expected cancel below into a choice.
    sim::clearCommonDialogAnswers();
    kxr::UpfTable table;
    ASSERT_EQ(kxr::UpfTable::setString(&table, L"Splat Project", L"c:\\old\\.\\p.ply"), 1);
    wchar_t path[400] = L"";
    // No answer: cancelled, the table as it was.
    EXPECT_EQ(DlgChooseSaveFilePref(path, L"", L"prj", L"Save", &table, L"Splat Project", 1, nullptr), 0);
    // The table's "c:\old\.\p.ply" first becomes "c:\old\.\p.prj" and then loses its dot segment.
    EXPECT_EQ(sim::shownCommonDialogs().back().initialPath, L"c:\\old\\p.prj");  // filled, extension replaced, dots removed
    EXPECT_EQ(sim::shownCommonDialogs().back().kind, L"save");
    wchar_t kept[400];
    kxr::UpfTable::getString(kept, table, L"Splat Project", 399);
    // The choosers write the table only for result 1, so the stored text keeps its dot segment and
    // old extension.
    EXPECT_STREQ(kept, L"c:\\old\\.\\p.ply");

    plat::test::TempDir dir;
    // The open picker is run with OFN_FILEMUSTEXIST, so the chosen file has to be on disk.
    plat::test::writeBytes(dir.file("a.ply"), "ply");
    const std::wstring chosen = dir.wideFile("a.ply");
    sim::scriptFileChoice({chosen});
    // The cancelled save left its start path here; only an empty path is looked up in the table.
    path[0] = 0;
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"Open", &table, L"Ply file with Splats", nullptr), 1);
    EXPECT_EQ(path, chosen);
    kxr::UpfTable::getString(kept, table, L"Ply file with Splats", 399);
    EXPECT_EQ(kept, chosen);
    const sim::ShownCommonDialog& shown = sim::shownCommonDialogs().back();
    EXPECT_EQ(shown.title, L"Open");
    // The mask joins the four flags of an open: 0x800000 sizing, 0x80000 explorer style, 0x1000
    // file must exist and 0x800 path must exist.
    EXPECT_EQ(shown.flags & 0x881800u, 0x881800u);
    // A file that is not there cannot be opened; a cancel gives 0 as well.
    sim::scriptFileChoice({dir.wideFile("missing.ply")});
    // Results other than a choice give 0 unless the picker reports a buffer that is too small,
    // which gives -1.
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"Open", &table, L"Ply file with Splats", nullptr), 0);
    sim::scriptFileCancel();
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"Open", &table, L"Ply file with Splats", nullptr), 0);

    // A new project file may be named: only its folder must exist.
    const std::wstring fresh = dir.wideFile("new.prj");
    sim::scriptFileChoice({fresh});
    // Emptied so that the chooser starts from the remembered project path, which the cancelled
    // save at the top left in the table.
    path[0] = 0;
    EXPECT_EQ(DlgChooseSaveFilePref(path, L"", nullptr, L"Save", &table, L"Splat Project", 0, nullptr), 1);
    EXPECT_EQ(path, fresh);
    EXPECT_FALSE(sim::shownCommonDialogs().back().flags & OFN_FILEMUSTEXIST);
    table.release();
}

TEST(PluginFileChoosers, EnvironmentAnswersAHostWithoutAUser) {
    namespace sim = plat::win32;
    sim::clearCommonDialogAnswers();
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("scan.ply"), "ply");
    setenv("BRSCA_OPEN_FILE", dir.file("scan.ply").c_str(), 1);
    setenv("BRSCA_SAVE_FILE", dir.file("scan_splat.prj").c_str(), 1);
    wchar_t path[400] = L"";
    // With a null table and key nothing is looked up or stored; the path buffer alone carries the
    // result.
    EXPECT_EQ(DlgChooseOpenFilePref(path, L"", nullptr, L"Open", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(path, dir.wideFile("scan.ply"));
    path[0] = 0;
    EXPECT_EQ(DlgChooseSaveFilePref(path, L"", nullptr, L"Save", nullptr, nullptr, 0, nullptr), 1);
    EXPECT_EQ(path, dir.wideFile("scan_splat.prj"));
    // The choosers read the variables on each run, so values left set would answer later tests
    // that expect a cancel.
    unsetenv("BRSCA_OPEN_FILE");
    unsetenv("BRSCA_SAVE_FILE");
    // Each chooser hands over one answer and its picker uses it up; one left over would answer the
    // next chooser.
    EXPECT_EQ(sim::pendingCommonDialogAnswers(), 0u);
}

// The plug-in's filter lists ("description|pattern|...") reach the picker as the
// system's list of texts, ending where the plug-in's text ends.
TEST(PluginFileChoosers, FilterListsReachThePickerAsPairsOfTexts) {
    namespace sim = plat::win32;
    // Each "|" becomes a zero, while the ";" inside a pattern stays, so "*.prj;*.tss" is one text.
    // The third list has no "|" before its first zero and is passed on untouched; its written zero
    // and the literal's own form the double zero that ends it.
    const struct {
        const wchar_t* filters;
        std::vector<std::wstring> shown;
    } cases[] = {
        {L"Ply or Prj Files|*.ply;*.prj|Ply Files|*.ply|Splat Project Files|*.prj|",
         {L"Ply or Prj Files", L"*.ply;*.prj", L"Ply Files", L"*.ply", L"Splat Project Files", L"*.prj"}},
        {L"Project or session files|*.prj;*.tss", {L"Project or session files", L"*.prj;*.tss"}},
        {L"Ply Files\0*.ply\0", {L"Ply Files", L"*.ply"}},  // already the system's form
        {L"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::wstring(c.filters));
        sim::clearCommonDialogAnswers();
        wchar_t path[400] = L"";
        // No answer is scripted, so the chooser cancels, yet the dialog and its filter are still
        // recorded.
        EXPECT_EQ(DlgChooseOpenFilePref(path, c.filters, nullptr, L"Open", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(sim::shownCommonDialogs().back().filter, c.shown);
        // The save chooser shares the conversion, so it must show the same texts.
        EXPECT_EQ(DlgChooseSaveFilePref(path, c.filters, nullptr, L"Save", nullptr, nullptr, 0, nullptr), 0);
        EXPECT_EQ(sim::shownCommonDialogs().back().filter, c.shown);
    }
}

}  // namespace
}  // namespace brsca
