// Damaged preferences files: every load either refuses the file or gives a table
// whose keys can be read, changed and saved again.
#include <gtest/gtest.h>

#include "engine/frame/kxreng.h"
#include "engine/base/upf_table.h"
#include "engine/base/upf_testutil.h"
#include "platform/files.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

const wchar_t* const kKeys[] = {L"Width", L"Scale", L"Name", L"Missing", L"", L"W", L"Name=Width"};

// Reads every key each way, changes two and saves; with the user settings too.
void exercise(UpfTable& table, const std::wstring& path) {
    for (const wchar_t* key : kKeys) testutil::readKeyEveryWay(table, key);
    UpfTable::setString(&table, L"Name", L"a much longer value than before, to move the rest of the text");
    UpfTable::setInt(&table, L"Added", -7);
    UpfTable::save(table, (path + L".saved").c_str());
}

TEST(UpfTableRobustness, DamagedFilesAreRefusedOrRead) {
    plat::test::TempDir dir;
    const std::string valid = "[Zanth preferences]\r\nWidth=640\r\nScale=-0.25e3\r\nName=K\xC3\xA4se\r\nW=\r\n";
    const std::wstring path = dir.wideFile("p.upf");
    auto variants = plat::test::mutateFile(valid, 91, valid.size(), 800, valid.size());
    variants.push_back({"no line ends", "[Zanth preferences]\n" + std::string(5000, '=')});
    variants.push_back({"only breaks", "[Zanth preferences]\r\n" + std::string(3000, '\r')});
    variants.push_back({"huge number", "[Zanth preferences]\r\nWidth=" + std::string(500, '9') + "\r\n"});
    variants.push_back({"over a megabyte", "[Zanth preferences]\r\n" + std::string(1 << 20, 'x')});
    for (const auto& m : variants) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("p.upf"), m.bytes);
        UpfTable table;
        const int result = UpfTable::load(table, path.c_str());
        if (result == 1) {
            EXPECT_LE(size_t(table.used), m.bytes.size());
            exercise(table, path);
        } else {
            EXPECT_EQ(table.text, nullptr);
        }
        table.release();
    }
}

// Each damaged user-settings file is either read, and then its keys read, change
// and read back changed after a save, the other key unchanged; or refused, and
// then the defaults are given and closing leaves the file's bytes as they were.
TEST(UpfTableRobustness, DamagedUserSettingsAreRefusedOrRead) {
    plat::test::TempDir dir;
    const std::string valid = "[Lumivex CAD Plugin]\r\nColour=12\r\nFolder=C:\\x\r\n";
    const std::wstring path = dir.wideFile("user.upf");
    int read = 0, refused = 0;
    for (const auto& m : plat::test::mutateFile(valid, 92, valid.size(), 300, valid.size())) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("user.upf"), m.bytes);
        const int result = kxrInitUserSettings(path.c_str());
        wchar_t colour[1025] = L"?", folder[1025] = L"?";
        ASSERT_EQ(kxrGetDefaultUserSetting(colour, L"Colour", L"3"), 1);
        ASSERT_EQ(kxrGetDefaultUserSetting(folder, L"Folder", L""), 1);
        kxrSetUserSetting(L"4", L"Colour");
        kxrCloseUserSettings();
        if (result == 1) {
            ++read;
            ASSERT_EQ(kxrInitUserSettings(path.c_str()), 1) << "a file read once is read again after its save";
            wchar_t again[1025] = L"?";
            EXPECT_EQ(kxrGetDefaultUserSetting(again, L"Colour", L"3"), 1);
            EXPECT_STREQ(again, L"4");
            EXPECT_EQ(kxrGetDefaultUserSetting(again, L"Folder", L"unset"), 1);
            EXPECT_STREQ(again, folder);
            kxrCloseUserSettings();
        } else {
            ++refused;
            EXPECT_EQ(result, -1);
            EXPECT_STREQ(colour, L"3");
            EXPECT_STREQ(folder, L"");
            // Only a file that holds no more than the header may be written over.
            if (m.bytes.size() > std::string("[Lumivex CAD Plugin]\r\n").size()) {
                EXPECT_EQ(plat::test::readBytes(dir.file("user.upf")), m.bytes) << "a refused file is not overwritten";
            }
        }
    }
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kxr
