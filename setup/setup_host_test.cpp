// The host folder from the file associations: the shell's answer, the document
// class in the registry, the programs listed for ".dgn", and the Tavrik class.
#include <string>

#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;
using plat::reg::Root;

// Checks how the host folder is found by planting shell associations and registry classes and then
// running the look-up. classValue writes the keys the look-ups read, and microStation puts a
// marker in the global folder before it calls InstFindHostFolder, so a result left over from
// before cannot pass for an answer. Tests that plant several sources give them different folders,
// which shows the one that won. The Tavrik look-up and the command parser are also called
// directly, to see return values and untouched buffers.
class SetupHost : public SetupTest {
protected:
    // Sets the values of a key under the classes root (the machine's SOFTWARE\Classes).
    static void classValue(const std::wstring& key, const std::wstring& name, const std::wstring& data) {
        plat::reg::Key k = nullptr;
        // A fatal assertion returns from the function without a value, which is why this helper is
        // void.
        ASSERT_EQ(plat::reg::createKey(Root::LocalMachine, L"SOFTWARE\\Classes\\" + key, &k), plat::reg::kSuccess);
        plat::reg::setString(k, name, data);
        plat::reg::closeKey(k);
    }
    static std::wstring microStation() {
        gInstFolders.microStationFolder[0] = L'x';  // cleared by the look-up
        gInstFolders.microStationFolder[1] = 0;
        InstFindHostFolder(TargetMicroStation);
        return gInstFolders.microStationFolder;
    }
};

// With nothing registered the marker must be gone, which proves the MicroStation folder is cleared
// even when every look-up fails.
TEST_F(SetupHost, NoAssociationLeavesTheFieldEmpty) {
    EXPECT_EQ(microStation(), L"");
    InstFindHostFolder(TargetTavrik);
    EXPECT_STREQ(gInstFolders.tavrikFolder, L"");
}

// Both sources could answer; only the folder differs, so "Shell Host" proves the registry class
// was not used.
TEST_F(SetupHost, TheShellsAnswerComesFirst) {
    plat::shell::setAssociation(L".dgn", L"C:\\Program Files\\Shell Host\\microstation.exe");
    classValue(L".dgn", L"", L"Design.File");
    classValue(L"Design.File\\shell\\open\\command", L"", L"\"C:\\Other\\microstation.exe\" \"%1\"");
    EXPECT_EQ(microStation(), L"C:\\Program Files\\Shell Host");
}

TEST_F(SetupHost, DocumentClassCommand) {
    classValue(L".dgn", L"", L"Design.File");
    classValue(L"Design.File\\shell\\open\\command", L"",
               L"\"C:\\Program Files\\Host\\microstation.exe\" \"%1\" -wsX");
    // The quotes and the arguments after ".exe" are dropped, then the executable's name.
    EXPECT_EQ(microStation(), L"C:\\Program Files\\Host");
    // Without a class name (a first value that is no text) the default class is asked.
    plat::reg::deleteKey(Root::LocalMachine, L"SOFTWARE\\Classes\\.dgn");
    // The key is made anew because it must exist for the default class to be tried, yet hold no
    // text.
    plat::reg::Key k = nullptr;
    plat::reg::createKey(Root::LocalMachine, L"SOFTWARE\\Classes\\.dgn", &k);
    plat::reg::setDword(k, L"", 5);  // not text
    plat::reg::closeKey(k);
    classValue(L"Bentley MicroStation Design\\shell\\open\\command", L"", L"D:\\Bentley\\ustation.exe %1");
    // This command has no quotes, so the copy starts at its first character.
    EXPECT_EQ(microStation(), L"D:\\Bentley");
}

TEST_F(SetupHost, UpperCaseExeFallsThroughToTheListedPrograms) {
    classValue(L".dgn", L"", L"Design.File");
    classValue(L"Design.File\\shell\\open\\command", L"", L"\"C:\\Host\\MICROSTATION.EXE\" \"%1\"");
    // The search for ".exe" is case-sensitive, so the class command yields nothing, and no program
    // is listed yet.
    EXPECT_EQ(microStation(), L"");
    // The class stands in the value's name; its data is left empty.
    classValue(L".dgn\\OpenWithProgIds", L"Listed.Program", L"");
    classValue(L"Listed.Program\\shell\\open\\command", L"", L"C:\\Listed\\microstation.exe /open");
    EXPECT_EQ(microStation(), L"C:\\Listed");
}

TEST_F(SetupHost, RegistryTextIsTakenUpToItsTerminatorAndBounded) {
    // Data with bytes after the terminator, and data without any terminator.
    plat::reg::Key k = nullptr;
    ASSERT_EQ(plat::reg::createKey(Root::LocalMachine, L"SOFTWARE\\Classes\\Tavrik File\\shell\\open\\command", &k),
              plat::reg::kSuccess);
    const std::wstring command = L"\"C:\\Tavrik\\bin\\tavrik.exe\" \"%1\"";
    std::string bytes;
    // Writes each character low byte first, the order in which textOf puts them together.
    for (wchar_t c : command) bytes += {char(c & 0xFF), char(c >> 8)};
    // The explicit length of 10 keeps the two zero bytes and the eight after them; without it the
    // string would end at the first zero.
    bytes += std::string("\0\0junk.exe", 10);
    plat::reg::setValue(k, L"", plat::reg::kString, bytes.data(), uint32_t(bytes.size()));
    InstFindHostFolder(TargetTavrik);
    EXPECT_STREQ(gInstFolders.tavrikFolder, L"C:\\Tavrik\\bin");
    // 2000 bytes are 1000 code units, of which textOf keeps 400.
    const std::string endless(2000, 'a');  // "aa" code units, no terminator, no ".exe"
    plat::reg::setValue(k, L"", plat::reg::kString, endless.data(), uint32_t(endless.size()));
    plat::reg::closeKey(k);
    wchar_t folder[kInstPathChars] = L"unchanged";
    EXPECT_EQ(InstTavrikCommand(folder), 0);
    // The parser writes only after its checks pass, so the caller's buffer keeps its text.
    EXPECT_STREQ(folder, L"unchanged");
}

// The association would give "C:\Host"; the kept text shows that other targets return before the
// folder is cleared.
TEST_F(SetupHost, OtherTargetsTouchNoFolder) {
    plat::shell::setAssociation(L".dgn", L"C:\\Host\\microstation.exe");
    std::wcscpy(gInstFolders.microStationFolder, L"as given");
    InstFindHostFolder(TargetWorkerService);
    InstFindHostFolder(TargetNone);
    EXPECT_STREQ(gInstFolders.microStationFolder, L"as given");
    EXPECT_STREQ(gInstFolders.tavrikFolder, L"");
}

TEST_F(SetupHost, ExecutableOfACommand) {
    const struct {
        const wchar_t* command;
        const wchar_t* executable;  // null: none
    } cases[] = {
        {L"\"C:\\Program Files\\Host\\microstation.exe\" \"%1\"", L"C:\\Program Files\\Host\\microstation.exe"},
        {L"C:\\a.exe.b\\x.exe", L"C:\\a.exe"},
        {L"C:\\Host\\ms.EXE", nullptr},
        {L"", nullptr},
    };
    // Each row gets a fresh buffer, so no text from the row before can satisfy a comparison.
    for (const auto& c : cases) {
        wchar_t out[kInstPathChars] = {};
        EXPECT_EQ(InstExecutableOfCommand(out, c.command), c.executable ? 1 : 0);
        if (c.executable) {
            EXPECT_STREQ(out, c.executable);
        }
    }
    // 3 + 400 + 4 = 407 characters, above the limit of 398.
    const std::wstring tooLong = L"C:\\" + std::wstring(400, L'x') + L".exe";
    wchar_t out[kInstPathChars] = {};
    EXPECT_EQ(InstExecutableOfCommand(out, tooLong.c_str()), 0);
}

}  // namespace
