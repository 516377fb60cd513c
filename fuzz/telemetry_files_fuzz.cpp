// The telemetry files a start finds in its log folder: the info file ("<app>LogInfo.txt",
// the time of the last upload) and the log file ("<app>Log.txt", records in UTF-8).
// The input holds the info file and the log file; the time since the last upload
// is read, run and use records are appended to the log, and the log is read for an
// upload (without a connection: nothing is posted and the log stays).
#include <string>

#include "engine/telemetry/telemetry_identity.h"
#include "engine/telemetry/telemetry_log.h"
#include "engine/telemetry/telemetry_transport.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const auto parts = fuzz::splitParts(fuzz::bytesOf(data, size), 2);
    TelemetryIdentity identity;
    identity.appShortName = L"BrSca";
    identity.sessionId = L"0123456789abcdefghijklmnopqrst";
    identity.logFolder = plat::wideFromUtf8(fuzz::folder()) + L"/";
    fuzz::writeFile("BrScaLogInfo.txt", parts[0]);
    const std::wstring log = fuzz::writeFile("BrScaLog.txt", parts.size() > 1 ? parts[1] : std::string_view());

    secondsSinceLastUpload(identity);
    writeRunRecord(log, identity.sessionId, L"2026-01-01 00:00:00");
    writeUseRecord(log, identity.sessionId, 3, 4, L"2026-01-01 00:00:01");
    KXR_FUZZ_CHECK(!uploadLogFile(identity, nullptr));
    std::string bytes;
    if (plat::readFileBytes(log.c_str(), bytes)) wideToUtf8(utf8ToWide(bytes));
    return 0;
}
