// The shell stand-in: opening a document or a web address with the program the
// user chose for it (as ShellExecuteW with a verb). There is no desktop here: a
// request goes to the handler a test or host installed, and fails without one.
#pragma once

#include <functional>
#include <string>

namespace plat::shell {

// Receives (verb, target) and answers whether it opened the target.
using Handler = std::function<bool(const std::wstring& verb, const std::wstring& target)>;
// Installs the handler; an empty one removes it.
void setHandler(Handler handler);

// Asks the shell to run the verb ("open") on the target; false when nothing did.
bool execute(const std::wstring& verb, const std::wstring& target);

}  // namespace plat::shell
