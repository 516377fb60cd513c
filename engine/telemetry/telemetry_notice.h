// The telemetry notice: what telemetry collects, shown once for each new engine
// version (remembered per user in the registry) and whenever a host asks for it.
#pragma once

#include <string>

namespace kxr {

// The web page of the maker's telemetry disclaimer, the caption of the notice's
// address button.
extern const wchar_t kDisclaimerAddress[];

// "SOFTWARE\Quorvane\" followed by the application's long name.
std::wstring telemetryNoticeKeyPath();
// True when the notice was shown for this engine version already; when it is due,
// records this version first and answers false.
bool telemetryNoticeCheck();
// Shows the notice modally: with force at once, else only when a fresh check
// finds the version recorded.
void showTelemetryNotice(bool force);
// The details window, run modally over the notice.
void showTelemetryDetails(void* parentWindow);

}  // namespace kxr
