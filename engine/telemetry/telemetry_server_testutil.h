// A local HTTPS server for the telemetry tests: python3's http.server behind TLS
// on 127.0.0.1 (a free port), with a certificate authority and server
// certificates the test makes with the openssl command. It answers HEAD with 200
// and POST with 200, or 500 on paths under "/fail"; "/to-http" redirects to plain
// HTTP; a POST under "/hang" is answered only after two minutes. Every request
// is recorded (as it arrives).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace kxr::test {

struct RecordedRequest {
    std::string method, path, body, userAgent;
};

class TelemetryServer {
public:
    enum class Certificate { ForLoopback, ForOtherHost };
    explicit TelemetryServer(Certificate certificate = Certificate::ForLoopback);
    ~TelemetryServer();
    TelemetryServer(const TelemetryServer&) = delete;
    TelemetryServer& operator=(const TelemetryServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "https://127.0.0.1:<port><path>" as wide text.
    std::wstring url(const std::string& path) const;
    // The test authority's certificate (wide path), for TelemetrySettings::caFile.
    std::wstring caFile() const;
    std::vector<RecordedRequest> requests() const;

private:
    plat::test::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port on which nothing listens.
int closedLoopbackPort();

// A loopback port that takes connections (the system completes them) and never
// answers on them: a server that accepts and stays silent.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool running() const { return port_ > 0; }
    std::wstring url(const std::string& path) const;
    // Whether a connection came in, waiting up to the time given.
    bool connectionWaiting(int timeoutMs) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace kxr::test
