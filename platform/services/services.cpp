/*
 * Simulates a service manager on registry keys: a service is a key under the machine root whose
 * values hold its configuration, its state and a deletion mark. Starting and stopping run no
 * program but rewrite the State value, and a pending stop moves on as queryState is called.
 * Deletion sets the mark, and closeService removes the key once the service is stopped and no
 * counted handle is left. Handle counts, stop countdowns and the failures that tests ask for live
 * in memory under stateMutex, so unlike the keys they end with the process.
 */
#include "platform/services/services.h"

#include <map>
#include <mutex>

#include "platform/log.h"
#include "platform/registry/registry.h"

namespace plat::svc {

// Has no content; the manager calls only test the handle for null.
struct ManagerRecord {};
// Holds the name alone, so each call reads the service's current state from the registry and can
// find it gone.
struct ServiceRecord {
    std::wstring name;
};

namespace {

// Ends in a separator so that a service name can be appended directly.
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr wchar_t kAccountsKey[] = L"SECURITY\\Accounts\\";

// What tests can make go wrong. The default value means no failures and stops that finish at once.
struct TestState {
    // Error to return per operation, each used up by the first call that meets it.
    std::map<Operation, long> failures;
    bool startFails = false;
    bool stopHangs = false;
    int stopQueries = 0;
};

// Guards the three variables below. It is released before any registry call, so it is never held
// together with the registry's own lock.
std::mutex stateMutex;
TestState testState;
// Counts handles opened by this process; removeIfDone keeps a service while its count is above 0.
std::map<std::wstring, int> openHandles;        // by folded name
// State queries still to come before a pending stop completes; -1 means that it never does.
std::map<std::wstring, int> stopQueriesLeft;    // by folded name

std::wstring fold(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    return out;
}

// Takes the failure set for an operation and removes it, so the next call of that operation goes
// through. Functions that call each other use up each other's entries: createService also meets
// those for Lookup and Open.
long injected(Operation operation) {
    std::lock_guard<std::mutex> lock(stateMutex);
    const auto it = testState.failures.find(operation);
    if (it == testState.failures.end()) return kSuccess;
    const long error = it->second;
    testState.failures.erase(it);
    return error;
}

// A separator in the name would address a deeper key instead of a service. Names have 1 to 256
// characters.
bool validName(const std::wstring& name) {
    if (name.empty() || name.size() > 256) return false;
    for (wchar_t c : name)
        if (c == L'\\' || c == L'/' || c < 32) return false;
    return true;
}

// On true the caller must close the key. False covers an invalid name, an absent key and a
// registry that cannot be read alike, and most callers report all of them as kServiceDoesNotExist.
bool openServiceKey(const std::wstring& name, reg::Key* key) {
    return validName(name) && reg::openKey(reg::Root::LocalMachine, kServicesKey + name, key) == reg::kSuccess;
}

State readState(reg::Key key) {
    uint32_t value = 0;
    // A missing State value, or a number outside 1 to 4, counts as stopped, so the cast below sees
    // only 1 to 4.
    if (reg::queryDword(key, L"State", &value) != reg::kSuccess || value < 1 || value > 4) return State::Stopped;
    return State(value);
}

bool readConfig(reg::Key key, const std::wstring& name, Config* config) {
    Config c;
    c.name = name;
    // A query that fails leaves its target alone, so a missing value keeps the default of Config.
    reg::queryString(key, L"DisplayName", &c.displayName);
    reg::queryString(key, L"ImagePath", &c.binaryPath);
    reg::queryString(key, L"ObjectName", &c.account);
    // Undoes what writeService does: an empty account is stored as kLocalSystem and comes back
    // empty.
    if (c.account == kLocalSystem) c.account.clear();
    reg::queryDword(key, L"Start", &c.startType);
    if (config) *config = c;
    return true;
}

// Creates the key or updates an existing one; values not written here, such as DeletePending,
// stay. Each setter saves on its own, so a failure midway leaves the earlier values in place, and
// any registry error is reported as kAccessDenied.
long writeService(const Config& config, State state) {
    reg::Key key = nullptr;
    if (reg::createKey(reg::Root::LocalMachine, kServicesKey + config.name, &key) != reg::kSuccess) return kAccessDenied;
    long r = reg::setString(key, L"DisplayName", config.displayName);
    if (r == reg::kSuccess) r = reg::setString(key, L"ImagePath", config.binaryPath);
    if (r == reg::kSuccess) r = reg::setString(key, L"ObjectName", config.account.empty() ? kLocalSystem : config.account);
    if (r == reg::kSuccess) r = reg::setDword(key, L"Start", config.startType);
    if (r == reg::kSuccess) r = reg::setDword(key, L"Type", 0x10);  // a service in its own process
    if (r == reg::kSuccess) r = reg::setDword(key, L"ErrorControl", 1);
    if (r == reg::kSuccess) r = reg::setDword(key, L"State", uint32_t(state));
    reg::closeKey(key);
    return r == reg::kSuccess ? kSuccess : kAccessDenied;
}

long setState(const std::wstring& name, State state) {
    reg::Key key = nullptr;
    if (!openServiceKey(name, &key)) return kServiceDoesNotExist;
    const long r = reg::setDword(key, L"State", uint32_t(state));
    reg::closeKey(key);
    return r == reg::kSuccess ? kSuccess : kAccessDenied;
}

bool deletePending(reg::Key key) {
    uint32_t value = 0;
    return reg::queryDword(key, L"DeletePending", &value) == reg::kSuccess && value != 0;
}

// Removes a service marked for deletion once it is stopped and nobody holds it.
void removeIfDone(const std::wstring& name) {
    reg::Key key = nullptr;
    if (!openServiceKey(name, &key)) return;
    // Both are read while the key is open; the key is closed before it may be deleted.
    const bool done = deletePending(key) && readState(key) == State::Stopped;
    reg::closeKey(key);
    bool held;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        held = openHandles[fold(name)] > 0;
    }
    // A service closed while still running stays marked, and goes when a later handle is closed
    // after it has stopped.
    if (done && !held) reg::deleteKey(reg::Root::LocalMachine, kServicesKey + name);
}

std::wstring accountKeyName(const std::wstring& account) {
    // "DOMAIN\name" keeps its domain as a level of its own.
    return kAccountsKey + account;
}

}  // namespace

long openManager(Manager* manager) {
    if (!manager) return kInvalidParameter;
    *manager = nullptr;
    if (const long e = injected(Operation::OpenManager)) return e;
    *manager = new ManagerRecord;
    return kSuccess;
}

long closeManager(Manager manager) {
    if (!manager) return kInvalidHandle;
    delete manager;
    return kSuccess;
}

long createService(Manager manager, const Config& config, const wchar_t* password, Service* service) {
    if (!manager || !service) return kInvalidHandle;
    *service = nullptr;
    if (const long e = injected(Operation::Create)) return e;
    if (!validName(config.name) || config.binaryPath.empty()) return kInvalidName;
    // Account and password come together or not at all: an account without a password is refused,
    // and so is a password without an account.
    if (config.account.empty() != (password == nullptr)) return kInvalidParameter;
    reg::Key key = nullptr;
    if (openServiceKey(config.name, &key)) {
        const bool pending = deletePending(key);
        reg::closeKey(key);
        // A marked service still occupies its name until its key is removed.
        return pending ? kServiceMarkedForDelete : kServiceExists;
    }
    // The account must be known, but is stored as the caller wrote it, with any ".\" in front. A
    // failed lookup gives kNoneMapped whatever its own error was.
    if (!config.account.empty() && lookupAccount(config.account, nullptr) != kSuccess) return kNoneMapped;
    if (const long r = writeService(config, State::Stopped); r != kSuccess) return r;
    // The service is written by now, so an error set for Operation::Open is returned with the
    // service already registered.
    return openService(manager, config.name, service);
}

long openService(Manager manager, const std::wstring& name, Service* service) {
    if (!manager || !service) return kInvalidHandle;
    *service = nullptr;
    if (const long e = injected(Operation::Open)) return e;
    if (!validName(name)) return kInvalidName;
    reg::Key key = nullptr;
    if (!openServiceKey(name, &key)) return kServiceDoesNotExist;
    reg::closeKey(key);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Counted under the folded name, so handles opened as "Foo" and "FOO" keep the same
        // service alive.
        ++openHandles[fold(name)];
    }
    *service = new ServiceRecord{name};
    return kSuccess;
}

long closeService(Service service) {
    if (!service) return kInvalidHandle;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Comes before removeIfDone, which would otherwise count this handle as a holder. The
        // record is freed last because its name is needed until then.
        --openHandles[fold(service->name)];
    }
    removeIfDone(service->name);
    delete service;
    return kSuccess;
}

long startService(Service service) {
    if (!service) return kInvalidHandle;
    if (const long e = injected(Operation::Start)) return e;
    reg::Key key = nullptr;
    if (!openServiceKey(service->name, &key)) return kServiceDoesNotExist;
    const State state = readState(key);
    const bool pending = deletePending(key);
    reg::closeKey(key);
    // Tested before the state, so a marked service reports the mark even while it runs.
    if (pending) return kServiceMarkedForDelete;
    if (state != State::Stopped) return kServiceAlreadyRunning;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // The service stays stopped, as after a start that timed out.
        if (testState.startFails) return kServiceRequestTimeout;
    }
    return setState(service->name, State::Running);
}

long stopService(Service service) {
    if (!service) return kInvalidHandle;
    if (const long e = injected(Operation::Stop)) return e;
    reg::Key key = nullptr;
    if (!openServiceKey(service->name, &key)) return kServiceDoesNotExist;
    const State state = readState(key);
    reg::closeKey(key);
    if (state == State::Stopped) return kServiceNotActive;
    // A repeated stop succeeds without restarting the countdown.
    if (state == State::StopPending) return kSuccess;
    int queries;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // With stopQueries at 2, the first queryState takes the count to 1 and still sees
        // StopPending; the second takes it to 0 and sees Stopped. A hang stores -1, which is never
        // counted down.
        queries = testState.stopHangs ? -1 : testState.stopQueries;
        stopQueriesLeft[fold(service->name)] = queries;
    }
    return setState(service->name, queries == 0 ? State::Stopped : State::StopPending);
}

// Not a pure read: on a pending stop each call uses up one query, and the one that reaches 0
// writes the stopped state.
long queryState(Service service, State* state) {
    if (!service || !state) return kInvalidHandle;
    reg::Key key = nullptr;
    if (!openServiceKey(service->name, &key)) return kServiceDoesNotExist;
    State now = readState(key);
    reg::closeKey(key);
    if (now == State::StopPending) {
        bool stopped = false;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // A service with no countdown, for instance after resetTestState, gets 0 here and
            // stays pending.
            int& left = stopQueriesLeft[fold(service->name)];
            if (left > 0 && --left == 0) stopped = true;
        }
        if (stopped) {
            setState(service->name, State::Stopped);
            now = State::Stopped;
        }
    }
    *state = now;
    return kSuccess;
}

long queryConfig(Service service, Config* config) {
    if (!service || !config) return kInvalidHandle;
    reg::Key key = nullptr;
    if (!openServiceKey(service->name, &key)) return kServiceDoesNotExist;
    readConfig(key, service->name, config);
    reg::closeKey(key);
    return kSuccess;
}

// Only sets the mark. The key itself goes in closeService, so the caller's handle keeps working
// until then.
long deleteService(Service service) {
    if (!service) return kInvalidHandle;
    if (const long e = injected(Operation::Delete)) return e;
    reg::Key key = nullptr;
    if (!openServiceKey(service->name, &key)) return kServiceDoesNotExist;
    const bool pending = deletePending(key);
    const long r = pending ? reg::kSuccess : reg::setDword(key, L"DeletePending", 1);
    reg::closeKey(key);
    if (pending) return kServiceMarkedForDelete;
    return r == reg::kSuccess ? kSuccess : kAccessDenied;
}

// There is no policy object to open; the call exists to return a failure set for it.
long openPolicy() { return injected(Operation::OpenPolicy); }

long lookupAccount(const std::wstring& name, std::wstring* account) {
    if (const long e = injected(Operation::Lookup)) return e;
    std::wstring local = name;
    // ".\name" means an account of this machine, which is stored without the prefix, so ".\bob" is
    // looked up as "bob".
    if (local.rfind(L".\\", 0) == 0) local = local.substr(2);
    if (local.empty() || local.find(L'/') != std::wstring::npos) return kNoneMapped;
    reg::Key key = nullptr;
    if (reg::openKey(reg::Root::LocalMachine, accountKeyName(local), &key) != reg::kSuccess) return kNoneMapped;
    reg::closeKey(key);
    // Gives back the name without the prefix, in the caller's spelling; this is the form that
    // addAccountRight needs.
    if (account) *account = local;
    return kSuccess;
}

// A right is a value of the account's key, named after the right, so granting it twice leaves one.
// The name is not stripped of ".\" here.
long addAccountRight(const std::wstring& account, const std::wstring& right) {
    if (const long e = injected(Operation::AddRight)) return e;
    reg::Key key = nullptr;
    if (reg::openKey(reg::Root::LocalMachine, accountKeyName(account), &key) != reg::kSuccess) return kNoneMapped;
    const long r = reg::setDword(key, right, 1);
    reg::closeKey(key);
    return r == reg::kSuccess ? kSuccess : kAccessDenied;
}

// A second call for the same operation before it is used replaces the first error.
void failNext(Operation operation, long error) {
    std::lock_guard<std::mutex> lock(stateMutex);
    testState.failures[operation] = error;
}

void setStartFails(bool fails) {
    std::lock_guard<std::mutex> lock(stateMutex);
    testState.startFails = fails;
}

void setStopQueries(int queries) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Negative counts become 0, as -1 is what stopService stores for a stop that hangs.
    testState.stopQueries = queries < 0 ? 0 : queries;
}

void setStopHangs(bool hangs) {
    std::lock_guard<std::mutex> lock(stateMutex);
    testState.stopHangs = hangs;
}

// Leaves openHandles alone: those handles are still open, and closing one after a clear would take
// its count to -1 and hide the next handle from removeIfDone.
void resetTestState() {
    std::lock_guard<std::mutex> lock(stateMutex);
    testState = TestState{};
    stopQueriesLeft.clear();
}

long addAccount(const std::wstring& account) {
    // An empty name would address the parent of all accounts, and one with ".\" could never be
    // found, since lookupAccount strips the prefix.
    if (account.empty() || account.rfind(L".\\", 0) == 0) return kInvalidName;
    reg::Key key = nullptr;
    // An account that already exists is accepted and keeps its rights.
    if (reg::createKey(reg::Root::LocalMachine, accountKeyName(account), &key) != reg::kSuccess) return kAccessDenied;
    reg::closeKey(key);
    return kSuccess;
}

// An unknown account gives an empty list, the same as one without rights. The order is that of the
// folded names.
std::vector<std::wstring> accountRights(const std::wstring& account) {
    std::vector<std::wstring> rights;
    reg::Key key = nullptr;
    if (reg::openKey(reg::Root::LocalMachine, accountKeyName(account), &key) != reg::kSuccess) return rights;
    std::wstring name;
    for (uint32_t i = 0; reg::enumValue(key, i, &name, nullptr, nullptr) == reg::kSuccess; ++i) rights.push_back(name);
    reg::closeKey(key);
    return rights;
}

// Looks without a handle: it meets no set failure, and does not advance a pending stop as
// queryState would. config and state may be null.
bool findService(const std::wstring& name, Config* config, State* state) {
    reg::Key key = nullptr;
    if (!openServiceKey(name, &key)) return false;
    readConfig(key, name, config);
    if (state) *state = readState(key);
    reg::closeKey(key);
    return true;
}

// Puts a service in place in any state, without the account, password and existence checks of
// createService; an existing service of that name is overwritten.
long installService(const Config& config, State state) {
    if (!validName(config.name)) return kInvalidName;
    return writeService(config, state);
}

}  // namespace plat::svc
