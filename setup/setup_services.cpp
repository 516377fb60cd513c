// The worker services: removed before the executables are copied, created and
// started after, with the right to log on as a service for their account.
#include <cwchar>
#include <string>

#include "common/utils/text_utils.h"
#include "platform/log.h"
#include "platform/services/services.h"
#include "platform/threads.h"
#include "setup/setup.h"

namespace {

// Services that may be removed wherever their program lies: the product's own,
// which an earlier installation may have put into another folder.
const wchar_t* const kRemovableServices[] = {L"MorvathService"};

constexpr int kPollMs = 50;
int gServiceWaitMs = 30000;

std::wstring folded(std::wstring text) {
    for (auto& c : text) {
        if (c == L'/') c = L'\\';
        c = ChrUpper(c);
    }
    return text;
}

// The program of a service's command: the quoted text, or up to the first blank.
std::wstring programOf(const std::wstring& command) {
    if (!command.empty() && command[0] == L'"') {
        const size_t close = command.find(L'"', 1);
        return command.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    return command.substr(0, command.find(L' '));
}

bool removable(const std::wstring& name, const std::wstring& command) {
    for (const wchar_t* allowed : kRemovableServices)
        if (StrCmpNoCase(name.c_str(), allowed) == 0) return true;
    std::wstring folder = folded(gInstFolders.exeFolder);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const std::wstring program = folded(programOf(command));
    return !folder.empty() && program.size() > folder.size() + 1 && program.compare(0, folder.size(), folder) == 0 &&
           program[folder.size()] == L'\\' && program.find(L"\\..\\", folder.size()) == std::wstring::npos;
}

// Polls until the service has stopped; false at the time-out.
bool waitStopped(plat::svc::Service service) {
    for (int waited = 0;; waited += kPollMs) {
        plat::svc::State state = plat::svc::State::Running;
        if (plat::svc::queryState(service, &state) != plat::svc::kSuccess || state == plat::svc::State::Stopped)
            return true;
        if (waited >= gServiceWaitMs) return false;
        plat::sleepMs(kPollMs);
    }
}

// Polls until the service is gone; false at the time-out.
bool waitDeleted(plat::svc::Manager manager, const wchar_t* name) {
    for (int waited = 0;; waited += kPollMs) {
        plat::svc::Service service = nullptr;
        const long r = plat::svc::openService(manager, name, &service);
        if (r == plat::svc::kServiceDoesNotExist) return true;
        if (service) plat::svc::closeService(service);
        if (waited >= gServiceWaitMs) return false;
        plat::sleepMs(kPollMs);
    }
}

}  // namespace

void InstSetServiceWait(int milliseconds) { gServiceWaitMs = milliseconds < 0 ? 0 : milliseconds; }

int InstRemoveService(const wchar_t* name) {
    plat::svc::Manager manager = nullptr;
    if (plat::svc::openManager(&manager) != plat::svc::kSuccess) return 1;
    plat::svc::Service service = nullptr;
    if (plat::svc::openService(manager, name, &service) != plat::svc::kSuccess) {
        plat::svc::closeManager(manager);
        return 1;
    }
    plat::svc::Config config;
    if (plat::svc::queryConfig(service, &config) != plat::svc::kSuccess || !removable(name, config.binaryPath)) {
        plat::logWprintf(L"setup: service %ls (%ls) is not ours and stays\n", name, config.binaryPath.c_str());
        plat::svc::closeService(service);
        plat::svc::closeManager(manager);
        return 1;
    }
    plat::svc::stopService(service);
    if (!waitStopped(service)) plat::logWprintf(L"setup: service %ls did not stop in time\n", name);
    plat::svc::deleteService(service);
    plat::svc::closeService(service);
    if (!waitDeleted(manager, name)) plat::logWprintf(L"setup: service %ls was not removed in time\n", name);
    plat::svc::closeManager(manager);
    return 1;
}

int InstRemoveServices(const InstFileEntry* list, int count) {
    for (int i = 0; i < count; ++i)
        if (list[i].flags & FileService) InstRemoveService(list[i].name);
    return 1;
}

int InstGrantServiceLogon(const wchar_t* user) {
    if (!user || !user[0] || plat::svc::openPolicy() != plat::svc::kSuccess) return 0;
    // The right goes to the very account the service logs on with.
    const std::wstring name = std::wstring(L".\\") + user;
    std::wstring account;
    if (plat::svc::lookupAccount(name, &account) != plat::svc::kSuccess) return 0;
    return plat::svc::addAccountRight(account, kInstLogonRight) == plat::svc::kSuccess ? 1 : 0;
}

int InstCreateService(const wchar_t* binaryPath, const wchar_t* name, const wchar_t* user, const wchar_t* password) {
    if (!binaryPath || !name || std::wcschr(binaryPath, L'"')) return 0;
    plat::svc::Manager manager = nullptr;
    if (plat::svc::openManager(&manager) != plat::svc::kSuccess) return 0;
    plat::svc::Config config;
    config.name = name;
    config.displayName = name;
    // Quoted, so that a folder with blanks cannot be read as another program.
    config.binaryPath = std::wstring(L"\"") + binaryPath + L"\"";
    config.startType = plat::svc::kAutoStart;
    const bool withUser = user && user[0];
    if (withUser) config.account = std::wstring(L".\\") + user;
    plat::svc::Service service = nullptr;
    const long created = plat::svc::createService(manager, config, withUser ? (password ? password : L"") : nullptr,
                                                  &service);
    int result = 0;
    if (created == plat::svc::kSuccess) {
        const long started = plat::svc::startService(service);
        result = started == plat::svc::kSuccess || started == plat::svc::kServiceAlreadyRunning ? 1 : 0;
        if (!result) plat::logWprintf(L"setup: service %ls did not start (%ld)\n", name, started);
        plat::svc::closeService(service);
    } else {
        plat::logWprintf(L"setup: service %ls not created (%ld)\n", name, created);
    }
    plat::svc::closeManager(manager);
    return result;
}

int InstCreateServices(DialogRec* progress, const wchar_t* user, const wchar_t* password, const InstFileEntry* list,
                       int count) {
    int result = 1;
    bool grant = user && user[0];
    for (int i = 0; i < count && result == 1; ++i) {
        if (!(list[i].flags & FileService)) continue;
        if (grant) {
            grant = false;
            if (!InstGrantServiceLogon(user)) {
                if (progress)
                    InstMessage(progress->window, L"Failed to add 'Logon as service' right to user %s.",
                                MB_ICONINFORMATION, user);
                result = 0;
            }
        }
        wchar_t binary[kInstPathChars];
        if (!InstIsSafeRelativePath(list[i].file) || !InstJoinPath(binary, gInstFolders.exeFolder, list[i].file)) {
            result = 0;
            continue;
        }
        if (!InstCreateService(binary, list[i].name, user, password)) result = 0;
    }
    return result;
}
