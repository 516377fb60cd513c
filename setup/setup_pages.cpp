// The installer's pages: the licence agreement and the folder page of the target.
#include <cwchar>
#include <string>

#include "common/utils/files.h"
#include "common/utils/text_utils.h"
#include "platform/shell/known_folders.h"
#include "platform/win32/win32_dialogs.h"
#include "setup/setup.h"

namespace {

// ---- agreement page ---------------------------------------------------------------------

constexpr int kAgreementChars = 50000;

// State of one run of the agreement page: the values behind the two check boxes, the text shown,
// and the items the change hook compares and updates.
struct AgreementPage {
    int accept = 0;
    int decline = 0;
    ReportText text{};
    DlgItem* acceptBox = nullptr;
    DlgItem* declineBox = nullptr;
    DlgItem* ok = nullptr;
};
// Lets the change hook reach the page, as it receives only the dialog and the item. Points to a
// local of InstAgreementPage and is null outside it.
AgreementPage* gAgreement = nullptr;

// Headings (bold) and their paragraphs, a blank line between paragraphs.
const wchar_t* const kAgreement[][2] = {
    {L"END USER LICENSE AGREEMENT",
     L"This agreement is between you and Quorvane. By installing the software you agree to be bound by its terms."},
    {L"1. Licence",
     L"Quorvane grants you a non-exclusive, non-transferable licence to install and use the software on the "
     L"computers for which you have obtained licences."},
    {L"2. Restrictions",
     L"You may not rent, lease, sublicense or distribute the software, nor reverse engineer, decompile or "
     L"disassemble it, except as the law expressly permits."},
    {L"3. Ownership",
     L"The software is licensed, not sold. Quorvane and its suppliers keep all rights not expressly granted."},
    {L"4. Usage data",
     L"The software may send anonymous usage information to Quorvane, as described in its telemetry notice."},
    {L"5. No warranty",
     L"The software is provided \"as is\", without warranty of any kind. The whole risk as to its quality and "
     L"performance is with you."},
    {L"6. Limitation of liability",
     L"In no event shall Quorvane be liable for any damages arising out of the use of or inability to use the "
     L"software."},
    {L"7. Termination",
     L"This licence ends automatically when you fail to comply with its terms; you must then remove the "
     L"software."},
};

// Writes the whole agreement while the text is open, then scrolls to the top so that the reader
// starts at the first heading.
void fillAgreement(ReportText* text) {
    RepOpen(text);
    for (const auto& section : kAgreement) {
        RepAddLine(text, section[0], RepLineBold);
        RepAddLine(text, section[1], 0);
        RepAddLine(text, L"", 0);
    }
    RepScrollTop(text);
    RepUpdate(text);
    RepCloseFile(text);
}

// Change hook of the agreement page. Called without an item it fills the text; called with a check
// box it clears the other one, so the two are never both ticked after a change.
void agreementChanged(DialogRec*, DlgItem* item) {
    AgreementPage& page = *gAgreement;
    if (!item) {
        fillAgreement(&page.text);
    } else if (item == page.acceptBox && page.accept) {
        page.decline = 0;
        DlgRefreshItem(page.declineBox);
    } else if (item == page.declineBox && page.decline) {
        page.accept = 0;
        DlgRefreshItem(page.acceptBox);
    }
    // Either answer enables OK, and no answer disables it. InstAgreementPage therefore still has
    // to look at which box was ticked.
    DlgEnableItem(page.ok, page.accept || page.decline);
}

// ---- folder page --------------------------------------------------------------------------

struct FolderPage {
    // The folder choice last applied to the fields; folderChanged compares against it to tell a
    // new choice from a repeated notification.
    int32_t shownChoice = 0;
    DlgItem* choice = nullptr;
    DlgItem* exeField = nullptr;
    DlgItem* exeBrowse = nullptr;
    DlgItem* setField = nullptr;
    DlgItem* setBrowse = nullptr;
};
// Gives folderChanged its page in the same way as gAgreement; valid only while InstFolderPage
// runs.
FolderPage* gFolderPage = nullptr;

// Lets the user pick a folder, starting from the present one, and stores it only if the picker
// succeeds and the path fits with its terminator. Otherwise the field keeps its text.
int64_t browseInto(DialogRec* page, wchar_t* folder, int capacity, const wchar_t* title) {
    wchar_t chosen[kInstPathChars];
    // The picker works on a copy, so a cancelled or overlong choice cannot damage the caller's
    // folder.
    StrCopyN(chosen, kInstPathChars - 1, folder);
    if (DlgBrowseFolder(chosen, page->window, title) && int(std::wcslen(chosen)) < capacity) {
        std::wcscpy(folder, chosen);
        // The folder's address identifies the variable whose field has to be redrawn, so the
        // global buffer itself must be passed, not a copy.
        DlgRefreshVar(page, folder);
    }
    return 0;  // the page stays open
}

// A button action receives only the dialog, so each Browse button has its own small function that
// names the folder it fills.
int64_t browseMicroStation(DialogRec* page) {
    return browseInto(page, gInstFolders.microStationFolder, kInstPathChars, L"MicroStation installation folder");
}
int64_t browseTavrik(DialogRec* page) {
    return browseInto(page, gInstFolders.tavrikFolder, kInstPathChars, L"Tavrik installation folder");
}
int64_t browseExe(DialogRec* page) {
    return browseInto(page, gInstFolders.exeFolder, kInstPathChars, L"Zanth executable folder");
}
int64_t browseSet(DialogRec* page) {
    return browseInto(page, gInstFolders.setFolder, kInstPathChars, L"Zanth settings folder");
}

// Change hook of the folder page. A new choice rewrites both installation folders and redraws
// them; then the fields are enabled or disabled to suit. Without an item only the enabling is
// done, which leaves the folders as they were.
void folderChanged(DialogRec* dialog, DlgItem* item) {
    FolderPage& page = *gFolderPage;
    // Typing in a folder field also notifies; returning here keeps that text from being handled as
    // a change of choice.
    if (item && item != page.choice) return;
    // Applying a choice overwrites both folders, so it happens only when the choice really differs
    // from the last one applied.
    if (item && gInstFolders.folderChoice != page.shownChoice) {
        page.shownChoice = gInstFolders.folderChoice;
        InstApplyFolderChoice(gInstFolders.folderChoice);
        DlgRefreshVar(dialog, gInstFolders.exeFolder);
        DlgRefreshVar(dialog, gInstFolders.setFolder);
    }
    // Choice 2 is the one with freely selectable folders; for the others the fields merely show
    // what the choice gave.
    const int free = gInstFolders.folderChoice == 2;
    DlgEnableItem(page.exeField, free);
    DlgEnableItem(page.exeBrowse, free);
    DlgEnableItem(page.setField, free);
    DlgEnableItem(page.setBrowse, free);
}

// Strips each backslash at the end, one per round: "C:\Zanth\\" becomes "C:\Zanth". Forward
// slashes stay, and empty text ends the loop at once.
void removeTrailingBackslashes(wchar_t* folder) {
    for (size_t n = std::wcslen(folder); n && folder[n - 1] == L'\\'; --n) folder[n - 1] = 0;
}

// A field with its label and, right of it, a Browse button.
DlgItem* addFolderField(DialogRec* page, double y, const wchar_t* label, wchar_t* folder, DlgAction browse,
                        DlgItem** browseButton) {
    DlgItem* field = DlgAddStringField(page, 14, y, 49, folder, kInstPathChars - 1, DlgItemFlagNotify, label, nullptr);
    DlgItem* button = DlgAddButton(page, 64, y, 12, 0, browse, L"Browse...", nullptr, 0);
    // The button is handed back only to callers that must enable or disable it later; the host
    // fields pass null.
    if (browseButton) *browseButton = button;
    return field;
}

// The picker's callback. It can select the starting folder only once its window exists, hence the
// wait for the initialized message; TRUE says that data is a path string and not an item list.
int CALLBACK pickerReady(HWND window, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

// Shows the licence text as a modal page and returns true only for OK together with the accept
// box. If the dialog cannot be created, the result stays 0 and the answer is no.
bool InstAgreementPage() {
    AgreementPage page;
    // Set before the dialog is made, because the hook uses it without a null check.
    gAgreement = &page;
    RepInit(&page.text, kAgreementChars);
    DialogRec* d = DlgCreate(L"Zanth Setup - License Agreement", 78, 24.5, DlgKindModal, 0, nullptr);
    int result = 0;
    if (d) {
        DlgAddText(d, 1, 0.2, 76, L"Please read the following End User License Agreement.", 2, 1, 10);
        DlgAddText(d, 1, 1.1, 76, L"You need to accept this agreement to install the software.", 2, 1, 10);
        DlgAddFrame(d, 1, 2.1, 76);
        // Ties the box to the text both ways: the box is given the text, and the text keeps the
        // box.
        page.text.textBox = DlgAddTextBox(d, 1, 2.4, 76, 18, nullptr, 0, &page.text);
        page.acceptBox = DlgAddCheck(d, 1, 20.8, 30, &page.accept, DlgItemFlagNotify, L"I accept the agreement");
        page.declineBox =
            DlgAddCheck(d, 38, 20.8, 38, &page.decline, DlgItemFlagNotify, L"I do not accept the agreement");
        DlgAddFrame(d, 1, 22.1, 76);
        page.ok = DlgAddButton(d, 1, 22.5, 16, 0, DlgResultOk, L"OK", nullptr, 0);
        DlgAddButton(d, 61, 22.5, 16, 0, DlgResultCancel, L"Cancel", nullptr, 0);
        // Installed after all items exist, since the hook uses the boxes and the OK button.
        DlgSetChangeHook(d, agreementChanged);
        result = DlgRunModal(d);
    }
    // Done whether or not the dialog was created, because the text was initialized before it.
    RepFree(&page.text);
    gAgreement = nullptr;
    // OK can also be pressed with the decline box ticked, so the result alone is no consent.
    return result == 1 && page.accept;
}

// Choice 0 puts both folders at the script's default; choice 1 puts only the settings there and
// the executables under Program Files. Other values, such as 2, change nothing, so the folders
// shown become the starting point for editing.
void InstApplyFolderChoice(int32_t choice) {
    if (choice == 0) {
        StrCopyN(gInstFolders.exeFolder, kInstPathChars - 1, gInstPlan.defaultFolder);
        StrCopyN(gInstFolders.setFolder, kInstPathChars - 1, gInstPlan.defaultFolder);
    } else if (choice == 1) {
        StrCopyN(gInstFolders.setFolder, kInstPathChars - 1, gInstPlan.defaultFolder);
        std::wstring programFiles;
        // If the system folder is unknown or the joined path too long, the executables folder
        // keeps its previous text.
        if (plat::shell::knownFolder(plat::shell::KnownFolder::ProgramFiles, &programFiles)) {
            programFiles += L"\\Quorvane";
            if (programFiles.size() < size_t(kInstPathChars)) std::wcscpy(gInstFolders.exeFolder, programFiles.c_str());
        }
    }
}

// Builds the page for the plan's target, runs it and leaves the answers in gInstFolders, which the
// fields edit directly. The plan must have been read before, as the title, the target and the
// default folder come from it. False means cancelled or not created.
bool InstFolderPage() {
    FolderPage page;
    // Starts from the present choice, so the hook does not apply it again over folders that are
    // already set.
    page.shownChoice = gInstFolders.folderChoice;
    gFolderPage = &page;
    const int32_t target = gInstPlan.target;
    const bool host = target == TargetMicroStation || target == TargetTavrik;
    const bool service = !host;
    const std::wstring title = std::wstring(L"Zanth Setup - ") + gInstPlan.appName;
    DialogRec* d = DlgCreate(title.c_str(), 78, service ? 14.5 : 13.5, DlgKindModal, 0, nullptr);
    if (!d) {
        gFolderPage = nullptr;
        return false;
    }
    // Running row of the layout. Each "y +=" moves down and passes the new position in one step:
    // the welcome text is at 0.3, the frame below it at 1.5. Reordering these calls changes the
    // layout.
    double y = 0.3;
    DlgAddText(d, 1, y, 76, L"Welcome to Zanth Setup. This will install a Quorvane application on your computer.", 4,
               1, 10);
    DlgAddFrame(d, 1, y += 1.2, 76);
    if (target == TargetMicroStation) {
        DlgAddText(d, 1, y += 0.4, 76, L"Enter directory where MicroStation been installed.", 4, 1, 10);
        // Null for the button: the host folder can be edited under each folder choice, so nothing
        // needs to reach it later.
        addFolderField(d, y += 1.1, L"MicroStation:", gInstFolders.microStationFolder, browseMicroStation, nullptr);
    } else if (target == TargetTavrik) {
        DlgAddText(d, 1, y += 0.4, 76, L"Enter directory where Tavrik has been installed.", 4, 1, 10);
        addFolderField(d, y += 1.1, L"Tavrik:", gInstFolders.tavrikFolder, browseTavrik, nullptr);
    }
    if (host) DlgAddFrame(d, 1, y += 1.3, 76);
    DlgAddText(d, 1, y += 0.4, 76, L"Zanth installation folders:", 4, 1, 10);
    page.choice = DlgAddCombo(d, 14, y += 1.1, 30, &gInstFolders.folderChoice, DlgItemFlagNotify, L"Folder choice:");
    const std::wstring firstChoice = std::wstring(L"Default ") + gInstPlan.defaultFolder;
    DlgComboAddItem(page.choice, 0, firstChoice.c_str());
    DlgComboAddItem(page.choice, 1, L"Default 'Program Files'");
    DlgComboAddItem(page.choice, 2, L"Freely selectable folders");
    DlgComboRefresh(page.choice);
    // This field and the next keep their Browse buttons, so folderChanged can switch field and
    // button together.
    page.exeField = addFolderField(d, y += 1.2, L"Executables:", gInstFolders.exeFolder, browseExe, &page.exeBrowse);
    page.setField = addFolderField(d, y += 1.2, L"Settings:", gInstFolders.setFolder, browseSet, &page.setBrowse);
    DlgAddFrame(d, 1, y += 1.3, 76);
    if (service) {
        DlgAddText(d, 1, y += 0.4, 76, L"Specify user name and password for MorvathService.", 4, 1, 10);
        DlgAddStringField(d, 14, y += 1.1, 51, gInstFolders.serviceUser, kInstNameChars - 1, 0, L"User name:",
                          nullptr);
        // Masked, and without a field name, so the action log never names it.
        DlgItem* password = DlgAddStringField(d, 14, y += 1.2, 51, gInstFolders.servicePassword, kInstNameChars - 1,
                                              0, L"Password:", nullptr);
        // The control is changed directly after creation, and only if there is one; the mask
        // character makes it show asterisks in place of the typed text.
        if (password && password->control) {
            SetWindowLongPtrW(password->control, GWL_STYLE,
                              GetWindowLongPtrW(password->control, GWL_STYLE) | ES_PASSWORD);
            SendMessageW(password->control, EM_SETPASSWORDCHAR, L'*', 0);
        }
        DlgAddFrame(d, 1, y += 1.3, 76);
    }
    DlgAddButton(d, 1, y += 0.5, 16, 0, DlgResultOk, L"OK", nullptr, 0);
    // Uses y unchanged, which puts Cancel on the same row as OK.
    DlgAddButton(d, 61, y, 16, 0, DlgResultCancel, L"Cancel", nullptr, 0);
    DlgSetChangeHook(d, folderChanged);
    const int result = DlgRunModal(d);
    gFolderPage = nullptr;
    if (result != 1) return false;
    // Done only after OK, so later code can add its own backslash without doubling it.
    removeTrailingBackslashes(gInstFolders.exeFolder);
    removeTrailingBackslashes(gInstFolders.setFolder);
    removeTrailingBackslashes(gInstFolders.microStationFolder);
    removeTrailingBackslashes(gInstFolders.tavrikFolder);
    return true;
}

// The folder must come without a trailing backslash, since one is added here.
bool InstHasMicroStationExe(const wchar_t* folder) {
    const std::wstring path = std::wstring(folder ? folder : L"") + L"\\microstation.exe";
    return FileExists(path.c_str()) == 1;
}

bool InstHasPowerDraftExe(const wchar_t* folder) {
    const std::wstring path = std::wstring(folder ? folder : L"") + L"\\powerdraft.exe";
    return FileExists(path.c_str()) == 1;
}

// Decides whether the installation may go on with the chosen folders, asking or telling the user
// as needed. The checks run from plain refusals to a question, and the first failing one ends
// them, so at most one box appears.
bool InstCheckFolders(HWND owner, int32_t target) {
    if (!gInstFolders.exeFolder[0]) {
        DlgMessage(owner, L"Executable folder is not valid.", nullptr);
        return false;
    }
    // A non-null result is the offending folder itself, which the message then shows.
    if (const wchar_t* folder = InstFolderOutsideCodePage()) {
        DlgMessage(owner,
                   L"The folder %s holds characters that the settings files (8-bit text) cannot hold. Please choose "
                   L"another folder.",
                   folder);
        return false;
    }
    // The checks below look for the MicroStation programs, so other targets are finished here.
    if (target != TargetMicroStation) return true;
    // Either program in the executables folder means that the installation would land in the
    // host's own folder.
    if (InstHasMicroStationExe(gInstFolders.exeFolder) || InstHasPowerDraftExe(gInstFolders.exeFolder)) {
        DlgMessage(owner, L"Can not install to MicroStation or Tavrik directory.", nullptr);
        return false;
    }
    const wchar_t* host = gInstFolders.microStationFolder;
    // An empty host folder is not searched; it goes straight to the question.
    if (host[0] && (InstHasMicroStationExe(host) || InstHasPowerDraftExe(host))) return true;
    // A missing host is no refusal: the user may answer yes and continue.
    return DlgAskYesNo(owner,
                       L"MicroStation not found.  Setup needs to know the location of MicroStation for full "
                       L"configuration.  Continue anyway?",
                       nullptr) == 1;
}

// Narrow-text folder picker. The buffer gives the starting folder and receives the chosen one, so
// it must have room for kInstPathChars characters. It changes only when the function returns 1.
int InstBrowseFolderA(char* folder, HWND owner) {
    if (!folder) return 0;
    wchar_t initial[kInstPathChars] = {};
    // Stops one short of the end; the zeroed array then terminates even a starting path that was
    // cut.
    for (int i = 0; i < kInstPathChars - 1 && folder[i]; ++i) initial[i] = ChrToWide(folder[i]);
    CoInitialize(nullptr);
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpfn = pickerReady;
    // Reaches pickerReady as its data argument; the array outlives the call, so the pointer stays
    // valid while the picker is open.
    info.lParam = reinterpret_cast<LPARAM>(initial);
    int result = 0;
    if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info)) {
        wchar_t path[kInstPathChars] = {};
        // Fails for a chosen item that has no file system path; the caller's folder then stays as
        // it was.
        if (SHGetPathFromIDListW(chosen, path)) {
            int i = 0;
            for (; i < kInstPathChars - 1 && path[i]; ++i) folder[i] = ChrToNarrow(path[i]);
            folder[i] = 0;
            result = 1;
        }
        // The item list belongs to the caller of the picker and is freed whether or not it gave a
        // path.
        CoTaskMemFree(chosen);
    }
    CoUninitialize();
    return result;
}
