/*
 * Turns telemetry records into HTTPS posts. Handles come from newHandle, which reads the time-outs
 * and the CA file from the shared telemetry() state; the probe makes one for itself, while an
 * upload handle is made once and passed to each post. uploadLogFile and uploadMemoryLog fetch
 * their records and hand them to postTelemetry, which makes at most two attempts. The stopping
 * flag in telemetry() aborts a running transfer and suppresses the second attempt.
 */
#include "engine/telemetry/telemetry_transport.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/files.h"

namespace kxr {

namespace {

// Sent by the probe only. The test pins its length of 139 characters and its beginning, so the
// spaces around the slashes must stay.
constexpr char kProbeUserAgent[] =
    "Mozilla / 5.0 (Macintosh; U; Intel Mac OS X 10_5_8; pt - pt) AppleWebKit / 533.20.25 (KHTML, like Gecko) "
    "Version / 5.0.4 Safari / 533.20.27";
// Loopback addresses never go through a proxy of the environment.
constexpr char kNoProxy[] = "127.0.0.1,localhost,::1";

std::atomic<uint64_t> connectionsOpened{0};

// A socket counts as soon as it exists, before libcurl connects it, so a refused connection counts
// too.
curl_socket_t openCountedSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    connectionsOpened.fetch_add(1);
    return fd;
}

// libcurl asks this about once a second and more often while data moves: a
// transfer ends at once when telemetry is being stopped, so no stop waits for
// a server that accepts and never answers.
int endWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero value makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which the callers
    // see as a failed attempt.
    return telemetry().stopping.load() ? 1 : 0;
}

bool stopping() { return telemetry().stopping.load(); }

// A new easy handle with the options every telemetry transfer has.
CurlHandle newHandle(const std::string& url) {
    // The initialization runs once for all threads and its result is kept: after a failure each
    // later call returns no handle and does not try again.
    static std::once_flag globalInit;
    static bool globalReady = false;
    std::call_once(globalInit, [] {
        globalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (globalReady) std::atexit(curl_global_cleanup);
    });
    if (!globalReady) return nullptr;
    CurlHandle handle(curl_easy_init());
    if (!handle) return nullptr;
    const TelemetrySettings& s = telemetry().settings;
    CURL* h = handle.get();
    // libcurl copies string options, so url and caFile need not outlive this function. One refused
    // option drops the whole handle, so no transfer runs with, say, host verification left unset.
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, s.totalTimeoutMs) == CURLE_OK;
    // Without this libcurl may use signals for time-outs in name lookups, which is unsuitable in a
    // process with several threads.
    ok &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxy) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCountedSocket) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_VERBOSE, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, endWhenStopping) == CURLE_OK;
    // libcurl calls the progress callback only while NOPROGRESS is 0; without this line
    // endWhenStopping would never run.
    ok &= curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!s.caFile.empty()) {
        const std::string caFile = plat::nativePath(s.caFile);
        ok &= curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()) == CURLE_OK;
    }
    return ok ? std::move(handle) : nullptr;
}

// A transfer that got an answer with a 2xx status.
bool postSucceeded(CURL* handle) {
    if (curl_easy_perform(handle) != CURLE_OK) return false;
    // CURLE_OK covers error answers too, since CURLOPT_FAILONERROR is not set, so the status
    // decides: 204 passes, 302 and 500 fail.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The cast keeps the sum modulo 256: position 0 gives 0x5A, position 1 gives 0x7F, position 5
// gives 275 - 256 = 0x13.
unsigned char scrambleKey(size_t i) { return static_cast<unsigned char>(0x5A + 37 * i); }

}  // namespace

// Each byte is XORed with the key of its position and written high digit first. For "ht", 0x68 ^
// 0x5A = 0x32 and 0x74 ^ 0x7F = 0x0B, so the text is "320B".
std::wstring scrambleEndpoint(const std::wstring& address) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    const std::string bytes = wideToUtf8(address);
    std::wstring text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]) ^ scrambleKey(i);
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// XOR undoes itself, so the same key restores each byte. Two digits make one byte, hence position
// i / 2 for the key.
std::wstring unscrambleEndpoint(const std::wstring& scrambled) {
    if (scrambled.size() % 2 != 0) return {};
    std::string bytes;
    for (size_t i = 0; i < scrambled.size(); i += 2) {
        const int high = hexDigit(scrambled[i]), low = hexDigit(scrambled[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes += char(static_cast<unsigned char>(high * 16 + low) ^ scrambleKey(i / 2));
    }
    return utf8ToWide(bytes);
}

std::wstring probeFailureMessage(CURLcode result) {
    switch (result) {
        case CURLE_UNSUPPORTED_PROTOCOL: return L"Curl unsupported protocol";
        case CURLE_FAILED_INIT: return L"Failed CURL initialization";
        case CURLE_URL_MALFORMAT: return L"Malformed Telemetry URL";
        case CURLE_NOT_BUILT_IN: return L"Necessary CURL feature not present";
        case CURLE_COULDNT_RESOLVE_PROXY: return L"DNS error. Failed to resolve proxy";
        case CURLE_COULDNT_RESOLVE_HOST: return L"DNS error. Failed to resolve host";
        case CURLE_COULDNT_CONNECT: return L"Connection to server blocked or no internet connection.";
        default: return L"General CURL failure";
    }
}

bool probeTelemetryHost(const std::wstring& address, TelemetryStatus& status) {
    if (address.empty()) return false;
    CurlHandle handle = newHandle(wideToUtf8(address));
    if (!handle) return false;
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kProbeUserAgent);
    // Any HTTP status counts as an answer here, even 404; only a transfer error leads to the
    // second attempt.
    CURLcode result = curl_easy_perform(h);
    if (result == CURLE_OK) return true;
    if (!stopping()) {
        pauseBeforeRetry();
        result = curl_easy_perform(h);
    }
    if (result == CURLE_OK) return true;
    status.message = probeFailureMessage(result);
    return false;
}

CurlHandle makeUploadHandle(const std::wstring& endpoint) {
    if (endpoint.empty()) return nullptr;
    return newHandle(wideToUtf8(endpoint));
}

bool postTelemetry(const TelemetryIdentity& identity, const std::wstring& batch, CURL* handle) {
    if (!handle) return false;
    const std::string body = wideToUtf8(L"data=" + batch + L"&serial=" + identity.serial);
    // libcurl keeps only the pointer to the body, so body must live through both attempts. The
    // explicit size spares libcurl from measuring it up to the first null byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    bool posted = postSucceeded(handle);
    if (!posted && !stopping()) {
        pauseBeforeRetry();
        posted = postSucceeded(handle);
    }
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);  // the body goes out of scope
    return posted;
}

bool uploadLogFile(const TelemetryIdentity& identity, CURL* handle) {
    LockedLogFile log(telemetryLogPath(identity));
    if (!log.locked()) return false;
    std::string bytes;
    if (!log.readAll(bytes)) {
        pauseBeforeRetry();
        if (!log.readAll(bytes)) return false;
    }
    if (bytes.empty()) return false;  // nothing recorded yet
    // The empty check above has to come first, because back() on an empty string is undefined.
    if (bytes.back() == '$') bytes.pop_back();  // the service takes the last record unclosed
    if (!postTelemetry(identity, utf8ToWide(bytes), handle)) return false;
    return log.remove();
}

bool uploadMemoryLog(const TelemetryIdentity& identity, CURL* handle) {
    TelemetryState& t = telemetry();
    std::wstring batch;
    // The swap empties the log before the post. On failure the batch goes in at position 0, which
    // keeps the order: "A$" unsent and "B$" added since give "A$B$".
    batch.swap(t.memoryLog);
    if (postTelemetry(identity, batch, handle)) return true;
    t.memoryLog.insert(0, batch);
    return false;
}

uint64_t telemetryConnectionsOpened() { return connectionsOpened.load(); }

}  // namespace kxr
