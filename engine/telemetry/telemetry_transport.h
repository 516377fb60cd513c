// Telemetry over HTTPS with libcurl's easy interface: the probe that tells
// whether an address answers, the post of one batch of records, and the uploads
// of the log file (read under a lock on its first byte, deleted once posted) and
// of the memory log. Every transfer verifies the peer and its host name, allows
// HTTPS only (redirects too) and has a connect and a total time-out.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/telemetry/telemetry_identity.h"
#include "engine/telemetry/telemetry_log.h"

namespace kxr {

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

// The endpoint is kept scrambled in the settings: each UTF-8 byte mixed with a
// running key, written as two upper-case hex digits. Unscrambling text that is
// not such a form gives an empty address (and so no connection).
std::wstring scrambleEndpoint(const std::wstring& address);
std::wstring unscrambleEndpoint(const std::wstring& scrambled);

// The probe's text for a libcurl result.
std::wstring probeFailureMessage(CURLcode result);

// A HEAD request to the address, once more after a short pause; true when either
// got an answer. On failure the message of the second result goes to status.message.
// An empty address is not probed: false, message unchanged, no connection.
bool probeTelemetryHost(const std::wstring& address, TelemetryStatus& status);

// The handle of an upload thread, set to post to the endpoint; none for an empty
// endpoint or when libcurl cannot make one.
CurlHandle makeUploadHandle(const std::wstring& endpoint);
// Posts "data=" + batch + "&serial=" + serial, once more after a short pause;
// true when an attempt was answered with a 2xx status.
bool postTelemetry(const TelemetryIdentity& identity, const std::wstring& batch, CURL* handle);
// Posts the log file without its closing "$" and deletes it; true only when the
// post succeeded and the file was deleted. An empty file, a lock held by another
// process or a failed post leave the file as it is.
bool uploadLogFile(const TelemetryIdentity& identity, CURL* handle);
// Posts the memory log and empties it; records of a failed post go back in front
// of the log, so the next upload carries them.
bool uploadMemoryLog(const TelemetryIdentity& identity, CURL* handle);

// Sockets the transport has opened since the process started (tests check that
// nothing connects without an endpoint).
uint64_t telemetryConnectionsOpened();

}  // namespace kxr
