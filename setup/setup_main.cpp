// The installer program. Its command line is handed on as the system would hand
// it: the program's path first, then the arguments, each quoted when it holds a
// blank. The messages the run showed are written to the standard error, since
// nobody sits at this program's message boxes.
#include <cstdio>
#include <string>

#include "platform/host/host_program.h"
#include "platform/text.h"
#include "platform/win32/win32_sim.h"
#include "setup/setup.h"

namespace {

constexpr const char* kUsage = "usage: setup [<executables folder> <settings folder> [<host folder>]]";
constexpr const char* kHelp =
    "Installs the system from the folder that holds this program, as its setup.inf says.\n"
    "With the executables folder, the settings folder and (unless the script installs the worker\n"
    "service) the host folder it runs silently; without them it shows its pages.\n"
    "A silent run says what it installed where, and after a failure what it did not install.\n"
    "  --help, --version\n"
    "Exit status: 0 everything was installed, 1 otherwise, 2 a word beyond the folders setup.inf takes.\n";

}  // namespace

int main(int argc, char** argv) {
    // --help and --version stand alone: anything else is the installer's own command line.
    if (argc == 2) {
        const std::string only = argv[1];
        if (only == "--help" || only == "-h" || only == "--version")
            return plat::host::commandLineExit(true, "setup", kUsage, kHelp, only != "--version", only == "--version", "");
    }
    std::wstring commandLine;
    for (int i = 0; i < argc; ++i) {
        const std::wstring word = plat::wideFromUtf8(argv[i]);
        if (i) commandLine += L' ';
        if (word.empty() || word.find_first_of(L" \t") != std::wstring::npos)
            commandLine += L"\"" + word + L"\"";
        else
            commandLine += word;
    }
    InstSetScreen(false);  // nobody sits at this program's pages
    const int code = InstWinMain(GetModuleHandleW(nullptr), nullptr, commandLine.c_str(), 1);
    if (code == kInstExitUsage)
        return plat::host::commandLineExit(false, "setup", kUsage, kHelp, false, false,
                                           "setup: " + plat::utf8FromWide(InstUsageProblem()));
    for (const auto& shown : plat::win32::shownMessageBoxes())
        std::fprintf(stderr, "%s: %s\n", plat::utf8FromWide(shown.caption).c_str(),
                     plat::utf8FromWide(shown.text).c_str());
    return code;
}
