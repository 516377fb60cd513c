/*
 * Stands in for the file choosers without showing a picker. A chooser fills an empty path from the
 * preferences table, tidies it, notes title and start path for later queries, and takes its answer
 * from the scripted choice or else from the environment. The table is written only after an answer
 * was accepted, so a cancel leaves it alone. The scripted choices and the noted texts are globals
 * that last from one chooser to the next.
 */
#include "plugin/dialog_seam_plugin.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "plugin/host_adapter.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace brsca {
namespace {

// set tells a scripted empty path, which cancels, from no script at all, which lets the
// environment answer.
struct ScriptedChoice {
    bool set = false;
    std::wstring path;
};
ScriptedChoice gChoices[2];  // open, save
std::wstring gLastTitle, gLastStart;
bool gStarted = false;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The scripted answer of a chooser kind: false to cancel.
bool scriptedAnswer(bool save, std::wstring& path) {
    const ScriptedChoice& c = gChoices[save ? 1 : 0];
    // The choice is not used up: it answers each chooser of its kind until it is replaced or
    // cleared.
    if (c.set) {
        path = c.path;
        return !path.empty();
    }
    const char* env = std::getenv(save ? "BRSCA_SAVE_FILE" : "BRSCA_OPEN_FILE");
    if (!env || !*env) return false;
    path = plat::widePath(env);
    return true;
}

// The chooser both kinds share once their start path is made: the dialog's
// answer replaces the path (at most 399 characters).
int runChooser(bool save, wchar_t* path, const wchar_t* title) {
    // Noted before the answer is looked up, so that a cancelled chooser can be queried too.
    gLastTitle = title ? title : L"";
    gLastStart = path;
    std::wstring answer;
    if (!scriptedAnswer(save, answer) || answer.size() > 399) return 0;
    // The + 1 copies the ending zero; 399 characters and the zero fill a buffer of 400.
    std::wmemcpy(path, answer.c_str(), answer.size() + 1);
    return 1;
}

void fillFromTable(wchar_t* path, const kxr::UpfTable* table, const wchar_t* key) {
    // A path the caller already gave wins over the remembered one.
    if (table && key && path[0] == 0) kxr::UpfTable::getString(path, *table, key, 399);
}

}  // namespace

int DlgInit(void*, int, const char*, const wchar_t*, void*, int) {
    gStarted = true;
    return 1;
}

void DlgExit() { gStarted = false; }

int DlgMessage(const wchar_t* text) {
    showMessageBox(nullptr, text ? text : L"");
    return 1;
}

void removeDotSegments(wchar_t* path) {
    size_t out = 0;
    // Looking at the last character written, not read, lets a run of segments collapse: "/a/././b"
    // becomes "/a/b". A "." at the very start stays, as nothing has been written before it.
    for (size_t in = 0; path[in];) {
        // A "." right after a separator and before another goes, with the second.
        if (out > 0 && isSeparator(path[out - 1]) && path[in] == L'.' && isSeparator(path[in + 1])) {
            in += 2;
            continue;
        }
        path[out++] = path[in++];
    }
    path[out] = 0;
}

void replaceExtension(wchar_t* path, int chars, const wchar_t* extension) {
    if (!path || !extension) return;
    if (extension[0] == L'.') ++extension;
    size_t nameStart = 0;
    for (size_t i = 0; path[i]; ++i)
        if (isSeparator(path[i]) || path[i] == L':') nameStart = i + 1;
    // Searching only the file name keeps a folder's dot out of it: "c:\d.x\name" has no extension
    // to replace.
    wchar_t* dot = std::wcsrchr(path + nameStart, L'.');
    const size_t stem = dot ? size_t(dot - path) : std::wcslen(path);
    // Room is needed for the stem, the dot, the extension and the ending zero: "c:\d\x.ply" with
    // "prj" takes 6 + 1 + 3 + 1 = 11. If it does not fit, the path stays unchanged.
    if (stem + 1 + std::wcslen(extension) + 1 > size_t(chars)) return;
    path[stem] = L'.';
    std::wcscpy(path + stem + 1, extension);
}

int DlgChooseOpenFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, void* owner) {
    fillFromTable(path, table, key);
    removeDotSegments(path);
    if (!runChooser(false, path, title)) return 0;
    if (table && key) kxr::UpfTable::setString(table, key, path);
    return 1;
}

int DlgChooseSaveFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, int replace,
                          void* owner) {
    fillFromTable(path, table, key);
    // Comes after the fill, so that a remembered path gets the extension as well.
    if (replace && path[0] && defaultExtension && defaultExtension[0]) replaceExtension(path, 400, defaultExtension);
    removeDotSegments(path);
    if (!runChooser(true, path, title)) return 0;
    if (table && key) kxr::UpfTable::setString(table, key, path);
    return 1;
}

void setScriptedFileChoice(bool save, const wchar_t* path) {
    gChoices[save ? 1 : 0] = {true, path ? path : L""};
}

void clearScriptedFileChoices() {
    gChoices[0] = {};
    gChoices[1] = {};
}

const wchar_t* lastChooserTitle() { return gLastTitle.c_str(); }
const wchar_t* lastChooserStartPath() { return gLastStart.c_str(); }

}  // namespace brsca
