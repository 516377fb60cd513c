// The service control manager and account-rights stand-in. Services live in the
// registry stand-in, where Windows keeps them (a key per service under
// "SYSTEM\CurrentControlSet\Services" of the machine's root: "ImagePath",
// "DisplayName", "Start", "Type", "ErrorControl", "ObjectName", and the
// stand-in's own "State"), so they outlive the process that created them and
// other processes see them. Accounts and their
// rights are keys under "SECURITY\Accounts". Nothing runs: a started service is
// just marked running. A password is taken and never stored.
//
// Handles belong to the process. Tests inject failures of single operations and
// make a stop take a number of status queries. Results are Win32 error numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::svc {

constexpr long kSuccess = 0;
constexpr long kAccessDenied = 5;              // ERROR_ACCESS_DENIED
constexpr long kInvalidHandle = 6;             // ERROR_INVALID_HANDLE
constexpr long kInvalidParameter = 87;         // ERROR_INVALID_PARAMETER
constexpr long kInvalidName = 123;             // ERROR_INVALID_NAME
constexpr long kServiceRequestTimeout = 1053;  // ERROR_SERVICE_REQUEST_TIMEOUT: the program did not start
constexpr long kServiceAlreadyRunning = 1056;  // ERROR_SERVICE_ALREADY_RUNNING
constexpr long kServiceDoesNotExist = 1060;    // ERROR_SERVICE_DOES_NOT_EXIST
constexpr long kServiceNotActive = 1062;       // ERROR_SERVICE_NOT_ACTIVE
constexpr long kServiceMarkedForDelete = 1072; // ERROR_SERVICE_MARKED_FOR_DELETE
constexpr long kServiceExists = 1073;          // ERROR_SERVICE_EXISTS
constexpr long kNoneMapped = 1332;             // ERROR_NONE_MAPPED: no such account

enum class State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// Start types, under their Win32 numbers.
constexpr uint32_t kAutoStart = 2;
constexpr uint32_t kDemandStart = 3;

// The local system account, as the service manager names it.
constexpr wchar_t kLocalSystem[] = L"LocalSystem";

struct Config {
    std::wstring name;
    std::wstring displayName;
    std::wstring binaryPath;  // as given: may be quoted and carry arguments
    std::wstring account;     // empty: the local system account
    uint32_t startType = kDemandStart;
};

struct ManagerRecord;
struct ServiceRecord;
using Manager = ManagerRecord*;
using Service = ServiceRecord*;

// ---- the service control manager --------------------------------------------
long openManager(Manager* manager);
long closeManager(Manager manager);
// A new service, stopped. The name may not be empty nor hold "\" or "/". A
// password is needed with an account and refused without one.
long createService(Manager manager, const Config& config, const wchar_t* password, Service* service);
long openService(Manager manager, const std::wstring& name, Service* service);
long closeService(Service service);
long startService(Service service);
// Asks a running service to stop: it is stopping until its status has been
// queried as many times as setStopQueries says (0: stopped at once).
long stopService(Service service);
long queryState(Service service, State* state);
long queryConfig(Service service, Config* config);
// Marks the service for deletion: it goes once it is stopped and its last handle
// of this process is closed.
long deleteService(Service service);

// ---- accounts and rights (the local security policy) ------------------------
long openPolicy();
// The account's identity for a name: ".\name" and "name" both name the local
// account "name"; an account with a domain must match "DOMAIN\name" exactly.
long lookupAccount(const std::wstring& name, std::wstring* account);
long addAccountRight(const std::wstring& account, const std::wstring& right);

// ---- the test side ------------------------------------------------------------
enum class Operation { OpenManager, Create, Open, Start, Stop, Delete, OpenPolicy, Lookup, AddRight };
// The next call of that operation fails with the error.
void failNext(Operation operation, long error);
// Starting fails with kServiceRequestTimeout until cleared (a program that exits).
void setStartFails(bool fails);
void setStopQueries(int queries);
// Stopping is accepted but the service never stops (a hung program).
void setStopHangs(bool hangs);
// Clears injected failures and the settings above.
void resetTestState();
long addAccount(const std::wstring& account);  // "name" or "DOMAIN\name"
std::vector<std::wstring> accountRights(const std::wstring& account);
// The state and configuration of a service by name, without a handle.
bool findService(const std::wstring& name, Config* config, State* state);
// A service as another installation left it (any binary, running or not).
long installService(const Config& config, State state);

}  // namespace plat::svc
