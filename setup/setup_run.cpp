// The installer run: setup.inf, the command line (silent mode), the pages and the
// install steps in their order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/utils/text_utils.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"
#include "setup/setup.h"

InstFolders gInstFolders;

namespace {

bool gScreen = true;
std::wstring gUsageProblem;

constexpr int kCommandLineBytes = 400;  // the command line, with its terminator
constexpr size_t kValueChars = 398;
constexpr int kMessageChars = 800;

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The name of a program without its folder and without ".exe", folded.
std::wstring programStem(const std::wstring& path) {
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (isSeparator(path[i])) start = i + 1;
    std::wstring stem = path.substr(start);
    if (stem.size() > 4 && StrCmpNoCase(stem.c_str() + stem.size() - 4, L".exe") == 0) stem.resize(stem.size() - 4);
    for (auto& c : stem) c = ChrUpper(c);
    return stem;
}

// One value: quoted to the next quote, else to the next blank or quote.
std::wstring takeValue(const wchar_t*& p) {
    const wchar_t* begin = p;
    if (*p == L'"') {
        begin = ++p;
        while (*p && *p != L'"') ++p;
    } else {
        while (*p && !isBlank(*p) && *p != L'"') ++p;
    }
    return std::wstring(begin, size_t(p - begin));
}

void wipe(wchar_t* text, size_t chars) {
    volatile wchar_t* p = text;
    for (size_t i = 0; i < chars; ++i) p[i] = 0;
}

// Why a file cannot be opened for reading, as the system says it.
std::string openFailure(const std::wstring& path) {
    errno = 0;
    FILE* file = plat::openFile(path.c_str(), "rb");
    if (!file) return std::strerror(errno ? errno : EIO);
    std::fclose(file);
    return "it cannot be read";
}

// Why a folder given on a silent run's command line is no place to install into:
// not a full path (it would land under whatever folder the run started in), or on
// a drive that has no folder here (it would land in the root of the file system).
// Empty when it is one.
std::wstring silentFolderProblem(const wchar_t* what, const wchar_t* folder) {
    const std::wstring f = folder;
    const std::wstring named = std::wstring(L"the ") + what + L" folder \"" + f + L"\"";
    const bool letter = f.size() >= 2 && ((f[0] | 0x20) >= L'a' && (f[0] | 0x20) <= L'z') && f[1] == L':';
    if (letter && f.size() >= 3 && isSeparator(f[2])) {
        if (plat::driveRootIsSet(f[0])) return {};
        const wchar_t drive = ChrUpper(f[0]);
        return named + L" is on drive " + drive + L":, which has no folder here (KXR_DRIVE_" + drive + L" names it)";
    }
    if (f.size() >= 2 && isSeparator(f[0]) && isSeparator(f[1])) return {};  // a share
    if (!letter && !f.empty() && f[0] == L'/') return {};                     // a folder of this machine
    return named + L" is not a full path (a drive and its folders, such as C:\\Zanth)";
}

// "1 file", "2 files", "no files".
std::wstring countedFiles(int count) {
    if (count == 0) return L"no files";
    return std::to_wstring(count) + (count == 1 ? L" file" : L" files");
}

// The files of a list that the copy puts into its target (configuration includes
// go to the user profile instead).
int filesIntoTarget(const InstFileEntry* list, int count) {
    int files = 0;
    for (int i = 0; i < count; ++i)
        if (!(list[i].flags & FileConfigInclude)) ++files;
    return files;
}

// "a", "a and b", "a, b and c".
std::wstring listed(const std::vector<std::wstring>& parts, size_t begin, size_t end) {
    std::wstring text;
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) text += i + 1 == end ? L" and " : L", ";
        text += parts[i];
    }
    return text;
}

// What a silent run puts in place, part by part in the order the steps finish
// them, so that its last line says what is installed where, and after a failed
// step what is and what is not.
struct SilentReport {
    std::vector<std::wstring> parts;
    size_t servicesEnd = 0;  // the parts up to the host's configuration
    size_t done = 0;

    SilentReport() {
        const InstFolders& f = gInstFolders;
        const InstPlan& plan = gInstPlan;
        parts.push_back(std::wstring(L"the settings folder \"") + f.setFolder + L"\" (" +
                        countedFiles(filesIntoTarget(plan.setFiles, plan.setFileCount)) + L")");
        parts.push_back(std::wstring(L"the executables folder \"") + f.exeFolder + L"\" (" +
                        countedFiles(filesIntoTarget(plan.exeFiles, plan.exeFileCount)) + L" and settings_path.txt)");
        for (int i = 0; i < plan.exeFileCount; ++i)
            if (plan.exeFiles[i].flags & FileService) parts.push_back(std::wstring(L"the service ") + plan.exeFiles[i].name);
        servicesEnd = parts.size();
        if (plan.target == TargetMicroStation && f.microStationFolder[0])
            parts.push_back(std::wstring(L"the configuration of MicroStation in \"") + f.microStationFolder + L"\"");
    }
    // The parts up to and with those the step that just succeeded finished.
    void finished(size_t count) { done = count; }

    void print(bool complete) const {
        if (complete) {
            plat::logWprintf(L"setup: installed%ls%ls: %ls\n", gInstPlan.appName[0] ? L" " : L"", gInstPlan.appName,
                             listed(parts, 0, parts.size()).c_str());
            return;
        }
        const std::wstring installed = done ? listed(parts, 0, done) : L"nothing";
        plat::logWprintf(L"setup: the silent installation did not complete: installed: %ls; not installed: %ls\n",
                         installed.c_str(), listed(parts, done, parts.size()).c_str());
    }
};

// Step 8: the install steps, each only after every one before it succeeded. A
// silent run (no progress window) also fails when the host it was given could not
// be configured, and says why; its report (when given) learns what is in place.
bool installSteps(DialogRec* progress, SilentReport* report) {
    InstFolders& f = gInstFolders;
    const InstPlan& plan = gInstPlan;
    const auto finished = [&](size_t parts) {
        if (report) report->finished(parts);
    };
    if (!InstCreateFolders(progress, f.exeFolder) ||
        !InstCreateSubfolders(progress, f.exeFolder, plan.exeDirs, plan.exeDirCount))
        return false;
    if (!InstCreateFolders(progress, f.setFolder) ||
        !InstCreateSubfolders(progress, f.setFolder, plan.setDirs, plan.setDirCount))
        return false;
    if (!InstCopyFiles(progress, f.setFolder, plan.setFiles, plan.setFileCount)) return false;
    finished(1);
    if (!InstWriteSettingsPath(f.exeFolder, f.setFolder)) {
        if (progress)
            InstMessage(progress->window, L"Unable to write to %s. You may need to run setup as administrator.",
                        MB_ICONINFORMATION, f.exeFolder);
        return false;
    }
    InstRemoveServices(plan.exeFiles, plan.exeFileCount);
    if (!InstCopyFiles(progress, f.exeFolder, plan.exeFiles, plan.exeFileCount)) return false;
    finished(2);
    if (!InstCreateServices(progress, f.serviceUser, f.servicePassword, plan.exeFiles, plan.exeFileCount)) {
        if (progress) DlgMessage(GetFocus(), L"Failed to create service.", nullptr);
        return false;
    }
    if (report) finished(report->servicesEnd);
    if (plan.target == TargetMicroStation) {
        std::wstring notConfigured;
        InstWriteHostConfig(progress, f.exeFolder, f.setFolder, &notConfigured);
        if (!progress && !notConfigured.empty()) {
            plat::logWprintf(L"setup: %ls\n", notConfigured.c_str());
            return false;
        }
    }
    if (report) finished(report->parts.size());
    return true;
}

}  // namespace

const wchar_t* InstFolderOutsideCodePage() {
    for (const wchar_t* folder : {gInstFolders.exeFolder, gInstFolders.setFolder})
        if (!plat::isAnsiText(folder)) return folder;
    return nullptr;
}

wchar_t* InstHostFolder() {
    return gInstPlan.target == TargetTavrik ? gInstFolders.tavrikFolder : gInstFolders.microStationFolder;
}

std::wstring InstExpandMessage(const wchar_t* text, const wchar_t* argument) {
    std::wstring message;
    for (const wchar_t* p = text ? text : L""; *p;) {
        if (p[0] == L'%' && p[1] == L's') {
            message += argument ? argument : L"";
            p += 2;
        } else {
            message += *p++;
        }
    }
    if (message.size() > size_t(kMessageChars - 1)) message.resize(kMessageChars - 1);
    return message;
}

int InstMessage(HWND owner, const wchar_t* text, UINT style, const wchar_t* argument) {
    return MessageBoxW(owner, InstExpandMessage(text, argument).c_str(), kInstCaption, style);
}

void InstPumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void InstSetScreen(bool present) { gScreen = present; }

int InstReadCommandLine(wchar_t* exeFolder, wchar_t* setFolder, wchar_t* hostFolder, const wchar_t* commandLine,
                        int noHostFolder, const wchar_t* programName, std::wstring* problem, std::wstring* extra) {
    if (extra) extra->clear();
    const wchar_t* const folderNames[3] = {L"executables", L"settings",
                                           gInstPlan.target == TargetTavrik ? L"Tavrik" : L"MicroStation"};
    const auto lacking = [&](const std::wstring& what) {
        if (problem) *problem = what;
        return 0;
    };
    const wchar_t* p = commandLine ? commandLine : L"";
    // The program's own path may stand first, as the system passes it.
    const wchar_t* word = p;
    const std::wstring first = takeValue(word);
    if (!first.empty() && programName && programStem(first) == programStem(programName)) {
        if (*word == L'"') ++word;
        while (isBlank(*word)) ++word;
        p = word;
    }
    // The limit is for the arguments.
    if (plat::utf8FromWide(p).size() >= size_t(kCommandLineBytes)) {
        plat::logPrintf("setup: the command line is too long for a silent run\n");
        return lacking(L"the command line is too long: its arguments take 400 bytes or more");
    }
    const int needed = noHostFolder ? 2 : 3;
    std::wstring values[3];
    for (int i = 0; i < needed; ++i) {
        if (i > 0) {
            if (*p == L'"') ++p;
            while (isBlank(*p)) ++p;
        }
        values[i] = takeValue(p);
        if (values[i].size() > kValueChars) return lacking(L"a folder on the command line is too long");
        if (values[i].empty())
            return lacking(std::wstring(L"the command line does not name the ") + folderNames[i] + L" folder");
    }
    wchar_t* const outputs[3] = {exeFolder, setFolder, hostFolder};
    for (int i = 0; i < needed; ++i) std::wcscpy(outputs[i], values[i].c_str());
    if (*p == L'"') ++p;
    while (isBlank(*p)) ++p;
    if (*p && extra) *extra = L"\"" + takeValue(p) + L"\"";
    return 1;
}

std::wstring InstUsageProblem() { return gUsageProblem; }

int InstRun(const wchar_t* programFolder, const wchar_t* programName, const wchar_t* commandLine) {
    InstPlanReset();
    std::memset(static_cast<void*>(&gInstFolders), 0, sizeof gInstFolders);
    InstFolders& f = gInstFolders;
    StrCopyN(f.programFolder, kInstPathChars - 2, programFolder);
    const size_t length = std::wcslen(f.programFolder);
    if (length && !isSeparator(f.programFolder[length - 1])) std::wcscat(f.programFolder, L"\\");
    const std::wstring inf = std::wstring(f.programFolder) + L"setup.inf";
    if (!InstReadSetupInf(inf.c_str())) {
        plat::logWprintf(L"setup: cannot read %ls: %s\n", inf.c_str(), openFailure(inf).c_str());
        InstMessage(nullptr, L"Could not read setup.inf file.", MB_TASKMODAL | MB_ICONINFORMATION, nullptr);
        return kInstExitFailed;
    }
    StrCopyN(f.exeFolder, kInstPathChars - 1, gInstPlan.defaultFolder);
    StrCopyN(f.setFolder, kInstPathChars - 1, gInstPlan.defaultFolder);
    std::wstring problem, extra;
    gUsageProblem.clear();
    f.silent = InstReadCommandLine(f.exeFolder, f.setFolder, InstHostFolder(), commandLine,
                                   gInstPlan.target == TargetWorkerService, programName, &problem, &extra);
    if (f.silent && !extra.empty()) {
        // A folder with a blank that was not quoted lands here too: install nothing on a guess.
        gUsageProblem = L"an argument too many: " + extra + L" (this setup.inf takes the executables folder, the "
                        L"settings folder" + (gInstPlan.target == TargetWorkerService ? L""
                                                                         : gInstPlan.target == TargetTavrik
                                                                               ? L" and the Tavrik folder"
                                                                               : L" and the MicroStation folder") +
                        L"; quote a folder that holds a blank)";
        return kInstExitUsage;
    }
    if (!f.silent && !gScreen) {
        InstMessage(nullptr, (L"Setup cannot show its pages without a screen, and " + problem + L".").c_str(),
                    MB_TASKMODAL | MB_ICONINFORMATION, nullptr);
        plat::logPrintf("setup: no screen for the pages; nothing was installed\n");
        return kInstExitFailed;
    }
    if (f.silent) {
        if (const wchar_t* folder = InstFolderOutsideCodePage()) {
            plat::logWprintf(L"setup: the folder %ls cannot be written into the settings files (8-bit text); "
                             L"nothing was installed\n",
                             folder);
            return kInstExitFailed;
        }
        const wchar_t* const named[3][2] = {{L"executables", f.exeFolder},
                                            {L"settings", f.setFolder},
                                            {L"MicroStation", f.microStationFolder}};
        for (int i = 0; i < (gInstPlan.target == TargetMicroStation ? 3 : 2); ++i) {
            const std::wstring problem = silentFolderProblem(named[i][0], named[i][1]);
            if (problem.empty()) continue;
            plat::logWprintf(L"setup: %ls; nothing was installed\n", problem.c_str());
            return kInstExitFailed;
        }
        SilentReport report;
        const bool ok = installSteps(nullptr, &report);
        report.print(ok);
        return ok ? kInstExitOk : kInstExitFailed;
    }

    InstFindHostFolder(gInstPlan.target);
    DlgInit(GetModuleHandleW(nullptr), 0, 0, L"setup", L"quorvane", nullptr, 12);
    DlgSetActionLog(nullptr);  // the pages hold a password
    if (InstAgreementPage() && InstFolderPage()) {
        DialogRec* progress = DlgProgressOpen(L"Installing...", L"", nullptr, kInstCaption);
        const bool ok = installSteps(progress, nullptr);
        wipe(f.servicePassword, kInstNameChars);
        InstMessage(progress ? progress->window : nullptr, ok ? L"Setup is complete." : L"Setup was not completed.",
                    MB_TASKMODAL | MB_ICONINFORMATION, nullptr);
        DlgProgressClose(&progress);
    }
    wipe(f.servicePassword, kInstNameChars);
    DlgExit();
    return kInstExitOk;
}

int InstWinMain(HINSTANCE, HINSTANCE, const wchar_t* commandLine, int) {
    const std::wstring program = plat::modulePath(reinterpret_cast<const void*>(&InstWinMain));
    const std::wstring folder = plat::moduleFolder(reinterpret_cast<const void*>(&InstWinMain));
    return InstRun(folder.c_str(), program.c_str(), commandLine);
}
