// The CAD host's folder, guessed from the file associations in the registry.
#include <cwchar>
#include <string>

#include "common/utils/text_utils.h"
#include "platform/registry/registry.h"
#include "platform/shell/known_folders.h"
#include "setup/setup.h"

namespace {

// The classes root is the machine's "SOFTWARE\Classes".
constexpr wchar_t kClassesRoot[] = L"SOFTWARE\\Classes\\";
// Longest text, in characters, that a registry value or value name may give; textOf cuts longer
// data here, while firstValue refuses a longer name.
constexpr size_t kValueChars = 400;
// Longest path InstExecutableOfCommand copies, without the terminator, so its output buffer needs
// room for 399 characters.
constexpr int kExecutableChars = 398;

// A value's data as terminated wide text: the string up to its terminator, or
// up to the limit, whichever comes first; false for a value that is not text.
bool textOf(uint32_t type, const std::string& data, std::wstring* text) {
    if (type != plat::reg::kString) return false;
    text->clear();
    // Two bytes make one character; testing i + 1 leaves out an odd last byte instead of reading
    // past the data.
    for (size_t i = 0; i + 1 < data.size() && text->size() < kValueChars; i += 2) {
        // The low byte comes first. Going through uint8_t keeps a byte above 0x7F from being
        // sign-extended over the other half.
        const wchar_t c = wchar_t(uint8_t(data[i]) | uint8_t(data[i + 1]) << 8);
        if (c == 0) break;
        text->push_back(c);
    }
    return true;
}

// The data (or, with names, the name) of a key's first value.
bool firstValue(plat::reg::Root root, const std::wstring& path, std::wstring* out, bool name = false) {
    plat::reg::Key key = nullptr;
    if (plat::reg::openKey(root, path, &key) != plat::reg::kSuccess) return false;
    std::wstring valueName;
    uint32_t type = 0;
    std::string data;
    // Index 0 takes whichever value is enumerated first; no value is asked for by name.
    const bool found = plat::reg::enumValue(key, 0, &valueName, &type, &data) == plat::reg::kSuccess;
    // Closed before the result is judged, so each return below leaves no key open.
    plat::reg::closeKey(key);
    if (!found) return false;
    if (!name) return textOf(type, data, out);
    // An unnamed value cannot name a program class, so it counts as nothing found.
    if (valueName.empty() || valueName.size() > kValueChars) return false;
    *out = valueName;
    return true;
}

bool keyExists(plat::reg::Root root, const std::wstring& path) {
    plat::reg::Key key = nullptr;
    if (plat::reg::openKey(root, path, &key) != plat::reg::kSuccess) return false;
    plat::reg::closeKey(key);
    return true;
}

// Turns "C:\Host\ms.exe" into "C:\Host"; text without a backslash stays whole.
void cutAtLastBackslash(wchar_t* path) {
    if (wchar_t* slash = std::wcsrchr(path, L'\\')) *slash = 0;
}

}  // namespace

// Copies from the start, less one opening quote, through the first lower-case ".exe";
// "C:\a.exe.b\x.exe" therefore gives "C:\a.exe". On 0 the output is untouched.
int InstExecutableOfCommand(wchar_t* out, const wchar_t* command) {
    if (!out || !command) return 0;
    const wchar_t* exe = std::wcsstr(command, L".exe");
    if (!exe) return 0;
    const wchar_t* begin = command[0] == L'"' ? command + 1 : command;
    const wchar_t* end = exe + 4;
    if (end <= begin || end - begin > kExecutableChars) return 0;
    std::wmemcpy(out, begin, size_t(end - begin));
    out[end - begin] = 0;
    return 1;
}

int InstAssocDgnExecutable(wchar_t* folder, int capacity) {
    std::wstring executable;
    if (!folder || !plat::shell::associatedExecutable(L".dgn", &executable)) return 0;
    // A path as long as the capacity is refused too, since the terminator needs a place.
    if (executable.empty() || executable.size() >= size_t(capacity)) return 0;
    std::wcscpy(folder, executable.c_str());
    return 1;
}

int InstDgnClassCommand(wchar_t* folder) {
    const std::wstring dgn = std::wstring(kClassesRoot) + L".dgn";
    // The default class below is tried only when the ".dgn" key exists.
    if (!keyExists(plat::reg::Root::LocalMachine, dgn)) return 0;
    std::wstring className;
    std::wstring commandKey = L"Bentley MicroStation Design\\shell\\open\\command";
    // A readable first value replaces the default class; otherwise the default stays.
    if (firstValue(plat::reg::Root::LocalMachine, dgn, &className)) commandKey = className + L"\\shell\\open\\command";
    std::wstring command;
    if (!firstValue(plat::reg::Root::LocalMachine, kClassesRoot + commandKey, &command)) return 0;
    return InstExecutableOfCommand(folder, command.c_str());
}

// The class is the name of the first value under the key, not its data, hence the true passed to
// firstValue.
int InstDgnOpenWithCommand(wchar_t* folder) {
    std::wstring program;
    if (!firstValue(plat::reg::Root::LocalMachine, L"SOFTWARE\\Classes\\.dgn\\OpenWithProgIds", &program, true))
        return 0;
    std::wstring command;
    if (!firstValue(plat::reg::Root::LocalMachine, L"Software\\Classes\\" + program + L"\\shell\\open\\command",
                    &command))
        return 0;
    return InstExecutableOfCommand(folder, command.c_str());
}

// Unlike the ".dgn" look-ups it returns a folder, having cut off the executable itself.
int InstTavrikCommand(wchar_t* folder) {
    std::wstring command;
    if (!firstValue(plat::reg::Root::LocalMachine, std::wstring(kClassesRoot) + L"Tavrik File\\shell\\open\\command",
                    &command))
        return 0;
    if (!InstExecutableOfCommand(folder, command.c_str())) return 0;
    cutAtLastBackslash(folder);
    return 1;
}

void InstFindHostFolder(int32_t target) {
    if (target == TargetTavrik) {
        // A local buffer keeps the present Tavrik folder when the look-up fails; the MicroStation
        // folder is emptied first instead.
        wchar_t folder[kInstPathChars];
        if (InstTavrikCommand(folder)) std::wcscpy(gInstFolders.tavrikFolder, folder);
        return;
    }
    if (target != TargetMicroStation) return;
    wchar_t* folder = gInstFolders.microStationFolder;
    folder[0] = 0;
    wchar_t found[800] = {};
    // The first source that yields a path ends the search: shell, then document class, then listed
    // programs. Each yields an executable, so the cut follows here.
    if (InstAssocDgnExecutable(found, 800) || InstDgnClassCommand(found) || InstDgnOpenWithCommand(found)) {
        cutAtLastBackslash(found);
        std::wcscpy(folder, found);
    }
}
