// The files that tell the product and its hosts where it was installed:
// settings_path.txt, the MicroStation configuration zanth.cfg and the Tavrik
// configuration includes.
#include <cwchar>
#include <string>

#include "common/utils/files.h"
#include "common/utils/paths.h"
#include "common/utils/text_utils.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/shell/known_folders.h"
#include "setup/setup.h"

namespace {

// Builds small 8-bit text files in memory and hands each to InstWriteFileAside, so a target is
// touched only once the whole content is ready. Folder names go through joined where they become
// paths and through slashForm where they become content of the hosts' files. InstWriteHostConfig
// and InstCopyConfigInclude take folders of the running installation from the shared gInstFolders,
// which has to be filled before they are called. A null progress window means a silent run, in
// which problems go to the log or to an output string instead of a message.
constexpr int kIncludePiece = 799;  // a source line is read in pieces of 798 characters

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder with slashes and one trailing slash, as the hosts' files name folders.
std::wstring slashForm(const wchar_t* folder) {
    // A null folder is turned into an empty text first, because a std::wstring must not be built
    // from a null pointer.
    std::wstring form = folder ? folder : L"";
    for (auto& c : form)
        if (c == L'\\') c = L'/';
    // The empty test has to come before back(), which is undefined on an empty string. An empty
    // folder becomes a lone slash, and D:\Q set becomes D:/Q set/.
    if (form.empty() || form.back() != L'/') form += L'/';
    return form;
}

// Adds a backslash only when the folder does not already end in a separator. A null or empty
// folder gives the bare name, which is then a relative path.
std::wstring joined(const wchar_t* folder, const wchar_t* name) {
    std::wstring path = folder ? folder : L"";
    if (!path.empty() && !isSeparator(path.back())) path += L'\\';
    return path + name;
}

// One 8-bit text line ended by CR LF.
std::string lineBytes(const std::wstring& line) { return plat::ansiFromWide(line) + "\r\n"; }

// Writes 8-bit text lines, each ended by CR LF, aside and renames them over the
// path (a link there is replaced, never written through); false when anything failed.
bool writeLines(const std::wstring& path, const std::wstring* lines, size_t count) {
    // The limit counts the terminator, so the longest accepted path has kInstPathChars - 1
    // characters.
    if (path.size() >= size_t(kInstPathChars)) return false;
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += lineBytes(lines[i]);
    return InstWriteFileAside(path.c_str(), bytes) == 1;
}

void showProgress(DialogRec* progress, const std::wstring& path) {
    if (!progress) return;
    DlgProgressSetText(progress, 0, L"Writing configuration...", nullptr);
    // The path is passed as an argument and not as the format, so a percent sign in a folder name
    // is shown as it is.
    DlgProgressSetText(progress, 1, L"%s", path.c_str());
}

}  // namespace

// Works in place and never changes the length, so the caller's buffer needs no spare room. Null is
// accepted, and a doubled backslash stays doubled.
void PathToForwardSlashes(wchar_t* text) {
    for (wchar_t* p = text; p && *p; ++p)
        if (*p == L'\\') *p = L'/';
}

int InstWriteSettingsPath(const wchar_t* exeFolder, const wchar_t* setFolder) {
    // The folder is written as given, backslashes included, unlike in zanth.cfg. A null folder
    // gives a file with one empty line.
    const std::wstring line = setFolder ? setFolder : L"";
    return writeLines(joined(exeFolder, L"settings_path.txt"), &line, 1) ? 1 : 0;
}

int InstWriteZanthCfg(const wchar_t* path, const wchar_t* exeFolder, const wchar_t* setFolder) {
    const std::wstring rule = L"#" + std::wstring(67, L'-');
    // The test compares this text byte for byte with kGoldenCfg, so a change here needs the same
    // change there.
    const std::wstring lines[] = {
        rule,
        L"#",
        L"#  ZANTH.CFG - Configuration for Zanth Applications",
        L"#",
        rule,
        L"",
        L"ZANTHDIR=" + slashForm(setFolder),
        L"ZANTHEXEDIR=" + slashForm(exeFolder),
        L"ZANTHCFG=$(ZANTHDIR)config/",
        L"",
        L"MS_MDLAPPS < $(ZANTHEXEDIR)ma/",
        L"MS_HELPPATH < $(ZANTHDIR)docs/",
        L"MS_LIBRARY_PATH < $(ZANTHEXEDIR)ma/",
        L"",
        L"%if exists ($(ZANTHCFG)*.cfg)",
        L"%   include $(ZANTHCFG)*.cfg",
        L"%endif",
    };
    // The condition covers both operands, so a null path gives 0 without writing. The count comes
    // from the array and follows added lines by itself.
    return path && writeLines(path, lines, sizeof lines / sizeof lines[0]) ? 1 : 0;
}

// Writes zanth.cfg twice, into the set folder and into config\appl of the host. The result is 1 on
// every path, so a host that cannot be configured does not stop the installation. The caller
// learns of a missing second copy from notConfigured, which is left untouched otherwise and so
// should be empty on entry.
int InstWriteHostConfig(DialogRec* progress, const wchar_t* exeFolder, const wchar_t* setFolder,
                        std::wstring* notConfigured) {
    const wchar_t* host = gInstFolders.microStationFolder;
    if (!host[0]) return 1;
    HWND owner = progress ? progress->window : nullptr;
    // A message shown with a progress window, and the reason a silent run reports.
    const auto tell = [&](const wchar_t* text, const std::wstring& argument) {
        if (progress) InstMessage(owner, text, MB_ICONINFORMATION, argument.c_str());
        if (notConfigured) *notConfigured = InstExpandMessage(text, argument.c_str());
    };
    const std::wstring first = joined(setFolder, L"zanth.cfg");
    showProgress(progress, first);
    if (!InstWriteZanthCfg(first.c_str(), exeFolder, setFolder)) {
        plat::logWprintf(L"setup: cannot write %ls\n", first.c_str());
        if (progress) InstMessage(owner, L"Unable to write %s.", MB_ICONINFORMATION, first.c_str());
    }
    const std::wstring configFolder = joined(host, L"config\\appl");
    // Only the levels below the host folder are examined, config and then appl; the host folder
    // may itself be a link. This has to precede the write, which would follow a linked folder.
    if (InstLinkBelow(host, configFolder.c_str())) {
        plat::logWprintf(L"setup: %ls passes through a link; zanth.cfg is not written there\n", configFolder.c_str());
        tell(L"%s passes through a link: setup writes through no link.", configFolder);
        return 1;
    }
    // The folder is not created here: a host without config\appl gets no copy of its own.
    if (FolderExists(configFolder.c_str()) != 1) {
        tell(L"Configuration directory %s not found. This application will not be fully configured.", configFolder);
        return 1;
    }
    const std::wstring second = joined(configFolder.c_str(), L"zanth.cfg");
    showProgress(progress, second);
    if (!InstWriteZanthCfg(second.c_str(), exeFolder, setFolder))
        tell(L"Failed to write \\config\\appl\\zanth.cfg into MicroStation folder. Please copy file manually "
             L"from %s.",
             first);
    return 1;
}

// The buffer must hold kInstPathChars characters and is filled only on success. The result ends in
// a backslash, so a file name can be appended directly. Whether the folder exists is not checked.
int InstTavrikIncludesFolder(wchar_t* buffer) {
    std::wstring profile;
    if (!plat::shell::knownFolder(plat::shell::KnownFolder::Profile, &profile)) return 0;
    const std::wstring folder = joined(profile.c_str(), L"Tavrik\\config\\includes\\");
    if (folder.size() >= size_t(kInstPathChars)) return 0;
    std::wcscpy(buffer, folder.c_str());
    return 1;
}

int InstCopyConfigInclude(const InstFileEntry* entry) {
    if (!entry || !InstIsSafeRelativePath(entry->file)) return 0;
    const std::wstring source = joined(gInstFolders.programFolder, entry->file);
    wchar_t folder[kInstPathChars];
    if (!InstTavrikIncludesFolder(folder)) return 0;
    // Only the part after the last separator is kept for the destination: cfg\zanth.inc is read
    // from cfg below the program folder but written as zanth.inc directly in the includes folder.
    const wchar_t* name = entry->file;
    for (const wchar_t* p = entry->file; *p; ++p)
        if (isSeparator(*p)) name = p + 1;
    const std::wstring destination = std::wstring(folder) + name;
    if (source.size() >= size_t(kInstPathChars) || destination.size() >= size_t(kInstPathChars)) return 0;
    std::wstring profile;
    plat::shell::knownFolder(plat::shell::KnownFolder::Profile, &profile);
    if (InstLinkBelow(profile.c_str(), folder)) {
        plat::logWprintf(L"setup: %ls passes through a link; %ls is not written\n", folder, name);
        return 0;
    }
    return InstRewriteConfigFile(destination.c_str(), source.c_str(), gInstFolders.setFolder, gInstFolders.exeFolder);
}

// Copies a text file while replacing the two folder markers, whatever their case. The slash that
// ends each folder comes from slashForm, so with C:\Q the text %EXEDIR%bin becomes C:/Q/bin.
int InstRewriteConfigFile(const wchar_t* destination, const wchar_t* source, const wchar_t* setFolder,
                          const wchar_t* exeFolder) {
    const std::wstring setForm = slashForm(setFolder), exeForm = slashForm(exeFolder);
    TextStream* in = source && destination ? TextFileOpenNarrow(source) : nullptr;
    if (!in) return 0;
    std::string out;
    wchar_t piece[kIncludePiece];
    std::wstring line;  // grows with the folders it takes in
    // Each piece becomes an output line of its own, so a line of 1000 characters comes out as two,
    // of 798 and 202.
    while (FileReadLine(piece, kIncludePiece, in, 1)) {
        line.clear();
        for (const wchar_t* p = piece; *p;) {
            if (StrStartsNoCase(p, L"%ZANTHDIR%")) {
                line += setForm;
                // The step is the length of the marker, 10 here and 8 for %EXEDIR%, and must
                // change with it. Only the piece is scanned, so inserted folder text is not
                // searched for markers again.
                p += 10;
            } else if (StrStartsNoCase(p, L"%EXEDIR%")) {
                line += exeForm;
                p += 8;
            } else {
                line += *p++;
            }
        }
        out += lineBytes(line);
    }
    TextFileClose(in);
    return InstWriteFileAside(destination, out);
}
