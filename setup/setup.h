// The installer: the setup plan read from setup.inf, the folders of one run, and
// the install steps (folders, file copies, host configuration, services).
//
// Steps return 1 or 0; a step given no progress window (a silent run) shows no
// text, asks no question and shows no message. Everything setup.inf and the
// command line name is outside input: file and folder names are relative paths
// that stay under the program folder (sources) and under the targets
// (destinations), and only services whose program lies in the executables folder
// are stopped and removed.
//
// The program has no screen (InstSetScreen(false)). The executables and settings
// folders must be spelt in the 8-bit code page (the files that name them are 8-bit
// text); a silent run installs only into full paths whose drive has a folder here
// (plat::driveRootIsSet). A copy is written as "<destination>.setup-part" and renamed
// over the destination; configuration files likewise (InstWriteFileAside), so a link in
// a file's place is replaced, never written through, and a link among the folders below
// a target refuses the write (InstLinkBelow). Services are waited for with a time-out
// (InstSetServiceWait). The password field is the framework's string field with the
// password style; setup keeps the action log off and wipes the password after the
// install steps.
#pragma once

#include <cstdint>
#include <string>

#include "common/dialogs/dialogs.h"

// ---- the setup plan (setup_inf.cpp) ----------------------------------------------

constexpr int kInstNameChars = 80;     // names and files of entries, subfolders
constexpr int kInstAppNameChars = 40;  // the application name
constexpr int kInstPathChars = 400;    // folders
constexpr int kInstDirEntries = 80;
constexpr int kInstFileEntries = 800;

enum InstTarget : int32_t {
    TargetNone = 0,
    TargetMicroStation = 1,
    TargetWorkerService = 3,
    TargetTavrik = 4,
};

// Flag bits of a file entry.
constexpr uint32_t FileShortcut = 1;  // set by no letter of setup.inf
constexpr uint32_t FileService = 2;
constexpr uint32_t FileKeep = 4;
constexpr uint32_t FileConfigInclude = 8;

struct InstDirEntry {
    wchar_t folder[kInstNameChars];
};

struct InstFileEntry {
    wchar_t name[kInstNameChars];
    wchar_t file[kInstNameChars];
    uint32_t flags;
};

struct InstPlan {
    wchar_t appName[kInstAppNameChars];
    wchar_t defaultFolder[kInstPathChars];
    int32_t target;
    InstDirEntry exeDirs[kInstDirEntries];
    int32_t exeDirCount;
    InstDirEntry setDirs[kInstDirEntries];
    int32_t setDirCount;
    InstFileEntry exeFiles[kInstFileEntries];
    int32_t exeFileCount;
    InstFileEntry setFiles[kInstFileEntries];
    int32_t setFileCount;
};

extern InstPlan gInstPlan;

// Empties the plan.
void InstPlanReset();
// Reads setup.inf into the plan: 1 when the file could be opened, 0 when not.
int InstReadSetupInf(const wchar_t* path);
// The section number of a header line (1 to 7), 0 for an unknown header.
int InstSectionOf(const wchar_t* line);
// Takes one line of a section into the plan.
void InstParseLine(int section, const wchar_t* line);
int32_t InstParseTarget(const wchar_t* text);
uint32_t InstParseFileFlags(const wchar_t* text);
// True for a relative path that stays below the folder it is joined to: not
// empty, no drive, no UNC name, no leading separator, no "..", ":" or empty
// level ("\" and "/" both separate levels).
bool InstIsSafeRelativePath(const wchar_t* path);
// folder, a backslash unless it ends in a separator, relative: false (out
// unchanged) when that would reach kInstPathChars characters.
bool InstJoinPath(wchar_t* out, const wchar_t* folder, const wchar_t* relative);

// ---- the run (setup_run.cpp) -----------------------------------------------------------

struct InstFolders {
    wchar_t programFolder[kInstPathChars];
    wchar_t exeFolder[kInstPathChars];
    wchar_t setFolder[kInstPathChars];
    wchar_t microStationFolder[800];
    wchar_t tavrikFolder[kInstPathChars];
    wchar_t serviceUser[kInstNameChars];
    wchar_t servicePassword[kInstNameChars];
    int32_t folderChoice;
    int32_t silent;
};

extern InstFolders gInstFolders;

constexpr wchar_t kInstCaption[] = L"Zanth Setup";

// Exit codes of a run: interactive runs end with 0; a silent run, and a run
// without a readable setup.inf, give 1 when nothing or not everything was installed.
constexpr int kInstExitOk = 0;
constexpr int kInstExitFailed = 1;
// A silent run's command line names more than the folders its script takes:
// nothing is installed, and InstUsageProblem says which word is too many.
constexpr int kInstExitUsage = 2;

// The whole run, as the program's entry runs it: the program folder holds
// setup.inf and the files; programName is the running program's path or name,
// which the command line may start with.
int InstRun(const wchar_t* programFolder, const wchar_t* programName, const wchar_t* commandLine);
// Why the last InstRun ended with kInstExitUsage (empty when it did not).
std::wstring InstUsageProblem();
// The entry: the program folder is the folder of the running program.
int InstWinMain(HINSTANCE instance, HINSTANCE previous, const wchar_t* commandLine, int show);
// Fills the three folders from a command line: 1 silent, 0 interactive (and no
// folder changed). A first word that names the running program (programName,
// compared without its folder and ".exe") is skipped; arguments of 400 bytes or
// more are refused. When it returns 0, *problem (when given) says what the line
// lacks for a silent run. A word beyond the needed folders leaves the result as it
// is; *extra (when given) receives the first such word, else stays empty.
int InstReadCommandLine(wchar_t* exeFolder, wchar_t* setFolder, wchar_t* hostFolder, const wchar_t* commandLine,
                        int noHostFolder, const wchar_t* programName, std::wstring* problem = nullptr,
                        std::wstring* extra = nullptr);
// Whether the run has a screen for its pages (it has unless told otherwise). The
// program here has none: a run that would need its pages ends with a message
// saying what its command line lacks, and exit code 1.
void InstSetScreen(bool present);
// A message box captioned "Zanth Setup" with every "%s" of the text replaced by
// the argument (in one pass; at most 799 characters: InstExpandMessage).
int InstMessage(HWND owner, const wchar_t* text, UINT style, const wchar_t* argument);
std::wstring InstExpandMessage(const wchar_t* text, const wchar_t* argument);
void InstPumpMessages();
// The host folder of the run's target.
wchar_t* InstHostFolder();
// settings_path.txt, zanth.cfg and the Tavrik includes are 8-bit text: the
// executables or settings folder of the run that the code page cannot spell, or
// null when both can.
const wchar_t* InstFolderOutsideCodePage();

// ---- pages (setup_pages.cpp) --------------------------------------------------------------

bool InstAgreementPage();
bool InstFolderPage();
bool InstCheckFolders(HWND owner, int32_t target);
bool InstHasMicroStationExe(const wchar_t* folder);
bool InstHasPowerDraftExe(const wchar_t* folder);
// The folder picker with an 8-bit buffer of kInstPathChars bytes.
int InstBrowseFolderA(char* folder, HWND owner);
// Sets the executables and settings folders from the folder choice.
void InstApplyFolderChoice(int32_t choice);

// ---- host folder look-up (setup_host.cpp) --------------------------------------------------------

void InstFindHostFolder(int32_t target);
int InstAssocDgnExecutable(wchar_t* folder, int capacity);
int InstDgnClassCommand(wchar_t* folder);
int InstDgnOpenWithCommand(wchar_t* folder);
int InstTavrikCommand(wchar_t* folder);
// The executable of a command text: up to and with the first ".exe", without a
// leading quote (at most 398 characters); 0 without ".exe" or when longer.
int InstExecutableOfCommand(wchar_t* out, const wchar_t* command);

// ---- folders and copies (setup_copy.cpp) ---------------------------------------------------------

// InstCopyFileData results.
constexpr int kInstCopied = 0;
constexpr int kInstNoSource = -1;
constexpr int kInstNoDestination = -2;
constexpr int kInstNoMemory = -5;

int InstCreateFolders(DialogRec* progress, const wchar_t* folder);
int InstCreateSubfolders(DialogRec* progress, const wchar_t* base, const InstDirEntry* list, int count);
int InstMakePath(const wchar_t* path);
bool InstMakeDir(const wchar_t* path);
int InstCopyFiles(DialogRec* progress, const wchar_t* target, const InstFileEntry* list, int count);
int InstCopyEntry(DialogRec* progress, const wchar_t* target, const InstFileEntry* entry);
int InstCopyFileData(const wchar_t* source, const wchar_t* destination);
bool InstIsLibraryFile(const wchar_t* path);
// True when a level of path below folder (path itself included) is a link: the
// installer runs elevated and never writes through one. path starts with folder.
bool InstLinkBelow(const wchar_t* folder, const wchar_t* path);
// Writes bytes to "<destination>.setup-part" (a fresh file, never one a link
// names) and renames it over the destination, which replaces a link there
// instead of writing through it; 1, or 0 with nothing left behind.
int InstWriteFileAside(const wchar_t* destination, const std::string& bytes);
bool InstSameFile(const wchar_t* a, const wchar_t* b);
// Faults a test puts into the next copies: a read error or a short write once
// that many bytes have gone through (-1: none).
struct InstCopyFaults {
    int64_t readErrorAt = -1;
    int64_t shortWriteAt = -1;
};
void InstSetCopyFaults(const InstCopyFaults& faults);

// ---- host configuration (setup_config.cpp) --------------------------------------------------------

int InstWriteSettingsPath(const wchar_t* exeFolder, const wchar_t* setFolder);
// Always 1; when the copy in the MicroStation folder could not be written,
// *notConfigured (when given) says why, so that a silent run can report it.
int InstWriteHostConfig(DialogRec* progress, const wchar_t* exeFolder, const wchar_t* setFolder,
                        std::wstring* notConfigured = nullptr);
int InstWriteZanthCfg(const wchar_t* path, const wchar_t* exeFolder, const wchar_t* setFolder);
void PathToForwardSlashes(wchar_t* text);
int InstCopyConfigInclude(const InstFileEntry* entry);
int InstTavrikIncludesFolder(wchar_t* buffer);
int InstRewriteConfigFile(const wchar_t* destination, const wchar_t* source, const wchar_t* setFolder,
                          const wchar_t* exeFolder);

// ---- services (setup_services.cpp) --------------------------------------------------------------

constexpr wchar_t kInstLogonRight[] = L"SeServiceLogonRight";

int InstRemoveServices(const InstFileEntry* list, int count);
int InstRemoveService(const wchar_t* name);
int InstCreateServices(DialogRec* progress, const wchar_t* user, const wchar_t* password, const InstFileEntry* list,
                       int count);
int InstGrantServiceLogon(const wchar_t* user);
int InstCreateService(const wchar_t* binaryPath, const wchar_t* name, const wchar_t* user, const wchar_t* password);
// How long removal waits for a service to stop and to go (milliseconds).
void InstSetServiceWait(int milliseconds);
