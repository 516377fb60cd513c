/*
 * Hands each shell request to the one handler installed for the process, or logs it and fails when
 * there is none.
 */
#include "platform/shell/shell.h"

#include <mutex>

#include "platform/log.h"

namespace plat::shell {

namespace {
std::mutex handlerMutex;
Handler installed;
}  // namespace

void setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    installed = std::move(handler);
}

bool execute(const std::wstring& verb, const std::wstring& target) {
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        // The handler is copied and then called outside the lock, so it may itself call setHandler
        // or execute without a deadlock.
        handler = installed;
    }
    if (handler) return handler(verb, target);
    logWprintf(L"No shell to %ls %ls\n", verb.c_str(), target.c_str());
    return false;
}

}  // namespace plat::shell
