// Known folders and file associations of the shell stand-in.
#include "platform/shell/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace plat::shell;

// Climbs from the weakest source to the strongest. The variables are unset first, since the
// environment of the test run may already hold them.
TEST(KnownFolders, SettingsThenVariablesThenDefaults) {
    std::wstring path;
    unsetenv("KXR_PROGRAM_FILES");
    EXPECT_TRUE(knownFolder(KnownFolder::ProgramFiles, &path));
    EXPECT_EQ(path, L"C:\\Program Files");
    setenv("KXR_PROGRAM_FILES", "D:\\Programs", 1);
    EXPECT_TRUE(knownFolder(KnownFolder::ProgramFiles, &path));
    EXPECT_EQ(path, L"D:\\Programs");
    setKnownFolder(KnownFolder::ProgramFiles, L"E:\\Set");
    EXPECT_TRUE(knownFolder(KnownFolder::ProgramFiles, &path));
    EXPECT_EQ(path, L"E:\\Set");
    setKnownFolder(KnownFolder::ProgramFiles, L"");  // unknown
    // The variable still holds D:\Programs here, so an empty setting hides it instead of falling
    // through to it.
    EXPECT_FALSE(knownFolder(KnownFolder::ProgramFiles, &path));
    // Settings last for the process, so they are taken back for the tests that follow.
    setKnownFolder(KnownFolder::ProgramFiles, nullptr);
    unsetenv("KXR_PROGRAM_FILES");

    setKnownFolder(KnownFolder::Profile, L"C:\\Users\\me");
    unsetenv("KXR_START_PROGRAMS");
    EXPECT_TRUE(knownFolder(KnownFolder::Programs, &path));
    EXPECT_EQ(path, L"C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    // Programs has neither setting nor variable here, so it is unknown as soon as the profile is.
    setKnownFolder(KnownFolder::Profile, L"");
    EXPECT_FALSE(knownFolder(KnownFolder::Programs, &path));
    setKnownFolder(KnownFolder::Profile, nullptr);
}

// Registers in upper case, then looks up and removes in lower case, so both sides must fold the
// extension. The removal also leaves nothing behind for other tests.
TEST(KnownFolders, AssociationsByExtension) {
    std::wstring exe;
    EXPECT_FALSE(associatedExecutable(L".dgn", &exe));
    setAssociation(L".DGN", L"C:\\Host\\microstation.exe");
    EXPECT_TRUE(associatedExecutable(L".dgn", &exe));
    EXPECT_EQ(exe, L"C:\\Host\\microstation.exe");
    setAssociation(L".dgn", L"");
    EXPECT_FALSE(associatedExecutable(L".dgn", &exe));
}

}  // namespace
