// Folder creation and file copies: sizes around the copy block, times, the keep
// flag, read and write failures, files in use and the questions they ask.
#include <filesystem>
#include <string>

#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;

// Runs the folder and copy steps on the fixture's drives and compares bytes, times, messages and
// return values. A test usually creates the target, writes sources into the program folder, copies
// them and then looks at the result through native paths. Answers to questions are queued with
// clickLater before the call, because the dialogs open inside it. Faults set through
// InstSetCopyFaults outlast a call, so the test that sets them also clears them. The entry helper
// gives an item the same text as name and as file.
InstFileEntry entry(const wchar_t* file, uint32_t flags = 0) {
    InstFileEntry e{};
    std::wcscpy(e.name, file);
    std::wcscpy(e.file, file);
    e.flags = flags;
    return e;
}

// Makes repeatable content that starts 7, 138, 13. The factor 131 is odd, so each run of 256 bytes
// holds every byte value once, zero and the line-end characters among them; a copy that altered
// such bytes would show.
std::string pattern(size_t bytes) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) data[i] = char((i * 131 + 7) & 0xFF);
    return data;
}

// Adds the target folder to the common fixture in two forms: target is the wide path handed to the
// code under test, and installed is the native path used to look at the outcome.
class SetupCopy : public SetupTest {
protected:
    std::wstring target() const { return plat::widePath(native("c/Zanth")); }
    std::string installed(const std::string& name) const { return native("c/Zanth/" + name); }
    void makeTarget() const { fs::create_directories(native("c/Zanth")); }
    // Leftovers of copies beside their destinations.
    int partFiles() const {
        // Searches the whole c drive with its subfolders, so that folder has to exist, which
        // makeTarget sees to.
        int n = 0;
        for (const auto& f : fs::recursive_directory_iterator(native("c")))
            if (f.path().string().find(".setup-part") != std::string::npos) ++n;
        return n;
    }
    // The caller owns the window and closes it with DlgProgressClose.
    DialogRec* progress() { return DlgProgressOpen(L"Installing...", L"", nullptr, L"Zanth Setup"); }
};

TEST_F(SetupCopy, FoldersAreCreatedLevelByLevel) {
    // Three levels in one call, with a separator at the end that must not matter.
    EXPECT_EQ(InstMakePath(L"C:\\Zanth\\a\\b\\"), 1);
    EXPECT_TRUE(fs::is_directory(native("c/Zanth/a/b")));
    EXPECT_EQ(InstMakePath(L"D:"), 1);  // a bare drive creates nothing
    // The level ma has no entry of its own; it is made on the way to ma\sub.
    const InstDirEntry dirs[] = {{L"ma\\sub"}, {L"docs"}};
    EXPECT_EQ(InstCreateSubfolders(nullptr, L"C:\\Zanth", dirs, 2), 1);
    EXPECT_TRUE(fs::is_directory(native("c/Zanth/ma/sub")));
    EXPECT_TRUE(fs::is_directory(native("c/Zanth/docs")));

    // A file where a level should be: the folder cannot be created.
    plat::test::writeBytes(native("c/blocked"), "x");
    EXPECT_EQ(InstCreateFolders(nullptr, L"C:\\blocked\\inner"), 0);
    EXPECT_TRUE(messages().empty());  // silent
    DialogRec* p = progress();
    EXPECT_EQ(InstCreateFolders(p, L"C:\\blocked\\inner"), 0);
    // The middle entry fails because blocked is a file, and the third must then not be tried.
    const InstDirEntry blocked[] = {{L"ok"}, {L"blocked\\x"}, {L"never"}};
    EXPECT_EQ(InstCreateSubfolders(p, L"C:", blocked, 3), 0);
    EXPECT_FALSE(exists(native("c/never")));
    DlgProgressClose(&p);
    const auto shown = messages();
    // The silent call added none, so there is one message from each of the two calls with a
    // window.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], L"Unable to create folder C:\\blocked\\inner. You may need to run setup as administrator.");
    EXPECT_EQ(shown[1], L"Unable to create folder C:\\blocked\\x.");
}

TEST_F(SetupCopy, CopiesAreByteIdenticalWithTheSourceTime) {
    makeTarget();
    // The sizes sit at the edges of the 16384-byte block: an empty file, one full block followed
    // by an empty read, one byte in a second block, and 49157 bytes, which is three full blocks
    // and 5 more.
    for (size_t size : {size_t(0), size_t(16384), size_t(16385), size_t(3 * 16384 + 5)}) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size) + ".bin";
        writeProgramFile("sub/" + name, pattern(size));
        // A time 30 days back cannot be mistaken for the moment of copying, so the comparison
        // below fails if the source's time is not carried over.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30 * 24) + std::chrono::nanoseconds(123457);
        fs::last_write_time(native("prog/sub/" + name), when);
        const std::wstring relative = L"sub\\" + plat::widePath(name);
        // InstCopyEntry creates no folders, so sub has to be there first.
        fs::create_directories(native("c/Zanth/sub"));
        InstFileEntry e = entry(relative.c_str());
        EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &e), 1);
        EXPECT_EQ(read(installed("sub/" + name)), pattern(size));
        EXPECT_EQ(fs::last_write_time(installed("sub/" + name)), fs::last_write_time(native("prog/sub/" + name)));
        const std::wstring source = programFolder() + relative, destination = target() + L"\\" + relative;
        // Same time and same size count as the same file, except at size 0, where InstSameFile
        // answers false.
        EXPECT_EQ(InstSameFile(source.c_str(), destination.c_str()), size != 0);
    }
    EXPECT_EQ(partFiles(), 0);
}

TEST_F(SetupCopy, KeptFilesStay) {
    makeTarget();
    writeProgramFile("user.cfg", "new settings");
    plat::test::writeBytes(installed("user.cfg"), "the user's settings");
    InstFileEntry keep = entry(L"user.cfg", FileKeep);
    // Returns 1 before any copy is tried, because the destination exists.
    EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &keep), 1);
    EXPECT_EQ(read(installed("user.cfg")), "the user's settings");
    // Without the flag it is replaced; a kept entry whose source is missing passes.
    InstFileEntry plain = entry(L"user.cfg");
    EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &plain), 1);
    EXPECT_EQ(read(installed("user.cfg")), "new settings");
    InstFileEntry missing = entry(L"missing.cfg", FileKeep);
    // Here the copy is tried, since there is no destination yet; it finds no source, and the keep
    // flag turns that into a 1.
    EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &missing), 1);
}

TEST_F(SetupCopy, ReadErrorsAndShortWritesLeaveNoPartialFile) {
    makeTarget();
    writeProgramFile("big.bin", pattern(40000));
    const std::wstring source = programFolder() + L"big.bin";
    const std::wstring destination = target() + L"\\big.bin";
    // The 40000 bytes are read as blocks of 16384, 16384 and 7232. A read error at 20000 therefore
    // hits the second block and one at 39999 the last; a short write at 100 stops within the
    // first.
    const struct {
        const char* what;
        InstCopyFaults faults;
    } cases[] = {
        {"read error in the second block", {20000, -1}},
        {"read error at the very end", {40000 - 1, -1}},
        {"short write in the first block", {-1, 100}},
        {"short write of the last block", {-1, 39999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From the second case on, this removes the version 1 file that the case before left
        // behind.
        fs::remove(installed("big.bin"));
        InstSetCopyFaults(c.faults);
        // Read errors give the same code as write errors, so one expectation serves all the cases.
        EXPECT_EQ(InstCopyFileData(source.c_str(), destination.c_str()), kInstNoDestination);
        EXPECT_FALSE(exists(installed("big.bin")));
        // An earlier version stays whole.
        plat::test::writeBytes(installed("big.bin"), "version 1");
        EXPECT_EQ(InstCopyFileData(source.c_str(), destination.c_str()), kInstNoDestination);
        EXPECT_EQ(read(installed("big.bin")), "version 1");
        EXPECT_EQ(partFiles(), 0);
    }
    // Without this the last case's fault would still be in force and the copies below would fail
    // too.
    InstSetCopyFaults({});
    EXPECT_EQ(InstCopyFileData(source.c_str(), destination.c_str()), kInstCopied);
    EXPECT_EQ(read(installed("big.bin")), pattern(40000));
    EXPECT_EQ(InstCopyFileData((programFolder() + L"none.bin").c_str(), destination.c_str()), kInstNoSource);
    // A destination folder that nobody created.
    EXPECT_EQ(InstCopyFileData(source.c_str(), (target() + L"\\nofolder\\big.bin").c_str()), kInstNoDestination);
}

TEST_F(SetupCopy, FilesInUseAskRetrySkipOrCancel) {
    makeTarget();
    writeProgramFile("viewer.dll", "new library");
    writeProgramFile("next.txt", "next");
    plat::test::writeBytes(installed("viewer.dll"), "old version of the library");
    const std::wstring held = target() + L"\\viewer.dll";
    // Marks the file as in use, which makes InstCopyFileData give up before it writes a part file.
    plat::holdFile(held);
    const InstFileEntry list[] = {entry(L"viewer.dll"), entry(L"next.txt")};

    // Silent: the question counts as a failure and the rest is not copied.
    EXPECT_EQ(InstCopyFiles(nullptr, target().c_str(), list, 2), 0);
    EXPECT_FALSE(exists(installed("next.txt")));

    DialogRec* p = progress();
    std::vector<std::wstring> asked;
    // Retry (still in use), then Skip: the file stays as it was, the next is copied.
    clickLater(L"Retry", &asked);
    clickLater(L"Skip", &asked);
    EXPECT_EQ(InstCopyFiles(p, target().c_str(), list, 2), 1);
    EXPECT_EQ(read(installed("viewer.dll")), "old version of the library");
    EXPECT_EQ(read(installed("next.txt")), "next");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], L"Unable to write file " + held +
                            L". Do you want to continue, skip this file or cancel installation?");
    // Cancel ends the list.
    fs::remove(installed("next.txt"));
    // The file removed just above came from the run before; without its removal the check after
    // Cancel could not tell whether the list had gone on.
    clickLater(L"Cancel");
    EXPECT_EQ(InstCopyFiles(p, target().c_str(), list, 2), 0);
    EXPECT_FALSE(exists(installed("next.txt")));
    // Retry once the program let go.
    sim::queueIdleAction([held] { plat::releaseFile(held); });
    // The release was queued before this click, so the second attempt finds the file free and
    // replaces it.
    clickLater(L"Retry");
    EXPECT_EQ(InstCopyFiles(p, target().c_str(), list, 2), 1);
    EXPECT_EQ(read(installed("viewer.dll")), "new library");
    DlgProgressClose(&p);
    // No queued answer is left over, so each expected question was really asked.
    EXPECT_EQ(sim::pendingIdleActions(), 0u);
    EXPECT_EQ(partFiles(), 0);
}

TEST_F(SetupCopy, AnIdenticalLibraryInUseCountsAsInstalled) {
    makeTarget();
    writeProgramFile("viewer.ix", "library");
    const std::wstring source = programFolder() + L"viewer.ix", destination = target() + L"\\viewer.ix";
    // The first copy gives the installed file the source's time and size, the two things
    // InstSameFile compares when the next copy finds it held.
    ASSERT_EQ(InstCopyFileData(source.c_str(), destination.c_str()), kInstCopied);
    plat::holdFile(destination);
    InstFileEntry e = entry(L"viewer.ix");
    EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &e), 1);  // no question, even silent
    // A different one is not.
    writeProgramFile("viewer.ix", "library 2");
    // The new source has 9 bytes against 7 installed, so the sizes differ and the held file counts
    // as a failure in a silent run.
    EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &e), 0);
    EXPECT_TRUE(InstIsLibraryFile(L"a\\b.Dll"));
    EXPECT_TRUE(InstIsLibraryFile(L"x.IX"));
    EXPECT_FALSE(InstIsLibraryFile(L"x.dll.txt"));
    EXPECT_FALSE(InstIsLibraryFile(L"dll"));
}

TEST_F(SetupCopy, MissingSourcesAsk) {
    makeTarget();
    writeProgramFile("b.txt", "b");
    const InstFileEntry list[] = {entry(L"a.txt"), entry(L"b.txt")};
    // The missing file comes first, so a silent run ends before b.txt is reached.
    EXPECT_EQ(InstCopyFiles(nullptr, target().c_str(), list, 2), 0);
    EXPECT_FALSE(exists(installed("b.txt")));
    DialogRec* p = progress();
    std::vector<std::wstring> asked;
    // Yes goes on without the missing file, and No further down ends the list.
    clickLater(L"Yes", &asked);
    EXPECT_EQ(InstCopyFiles(p, target().c_str(), list, 2), 1);
    EXPECT_EQ(read(installed("b.txt")), "b");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], L"Source file " + programFolder() + L"a.txt not found. Do you want to continue installation?");
    clickLater(L"No");
    EXPECT_EQ(InstCopyFiles(p, target().c_str(), list, 2), 0);
    DlgProgressClose(&p);
}

TEST_F(SetupCopy, EntriesThatLeaveTheirFoldersAreRefused) {
    makeTarget();
    plat::test::writeBytes(native("outside.txt"), "secret");
    // Three ways out of a folder: steps to the parent, a path with a drive, and a path from the
    // root. Each is refused before a source is opened.
    for (const wchar_t* name : {L"..\\..\\outside.txt", L"C:\\outside.txt", L"\\outside.txt"}) {
        InstFileEntry e = entry(name);
        EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &e), 0);
    }
    // An iterator equal to the end iterator means that the target folder is empty.
    EXPECT_EQ(fs::directory_iterator(native("c/Zanth")) == fs::directory_iterator(), true);
    const InstDirEntry up[] = {{L"..\\escape"}};
    EXPECT_EQ(InstCreateSubfolders(nullptr, target().c_str(), up, 1), 0);
    EXPECT_FALSE(exists(native("c/escape")));
}

TEST_F(SetupCopy, ALeftoverPartNameCannotRedirectTheCopy) {
    makeTarget();
    writeProgramFile("a.txt", "new");
    plat::test::writeBytes(native("outside.txt"), "untouched");
    // The link occupies the very name the copy writes to first. InstCopyFileData removes it and
    // then insists on creating a new file, so nothing is written through it to outside.txt.
    fs::create_symlink(native("outside.txt"), installed("a.txt.setup-part"));
    InstFileEntry e = entry(L"a.txt");
    EXPECT_EQ(InstCopyEntry(nullptr, target().c_str(), &e), 1);
    EXPECT_EQ(read(installed("a.txt")), "new");
    EXPECT_EQ(read(native("outside.txt")), "untouched");
    // Renaming the link itself into place would also read back as text, so the installed file is
    // checked to be a file of its own.
    EXPECT_FALSE(fs::is_symlink(installed("a.txt")));
}

}  // namespace
