/*
 * Makes the session ids, version and time texts and file paths that telemetry records are built
 * from. The functions keep no state between calls, and where an id or text cannot be made they
 * return an empty string.
 */
#include "engine/telemetry/telemetry_identity.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <cwchar>

#include "platform/text.h"

namespace kxr {

namespace {

// Fills the buffer from the kernel's random source; false when it cannot.
bool randomBytes(unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop continues from what it has.
        const ssize_t n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::wstring makeSessionId() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr unsigned kAlphabetSize = 62;
    // 248 is the largest multiple of 62 up to 256: bytes at or above it are drawn
    // again, so every character is equally likely.
    constexpr unsigned kAccepted = 256 - 256 % kAlphabetSize;
    std::wstring id;
    id.reserve(kSessionIdLength);
    unsigned char pool[64];
    while (id.size() < size_t(kSessionIdLength)) {
        // A partly built id is dropped, so the result has full length or is empty.
        if (!randomBytes(pool, sizeof pool)) return {};
        for (unsigned char byte : pool) {
            // Byte 247 gives 247 % 62 = 61, the last character, while 248 would start again at "0"
            // and favour the first eight.
            if (byte >= kAccepted) continue;
            id.push_back(wchar_t(kAlphabet[byte % kAlphabetSize]));
            if (id.size() == size_t(kSessionIdLength)) break;
        }
    }
    return id;
}

std::wstring utf8ToWide(std::string_view bytes) { return plat::wideFromUtf8(bytes); }

std::string wideToUtf8(std::wstring_view text) { return plat::utf8FromWide(text); }

std::wstring engineVersionText(int major, int minor) {
    wchar_t text[32];
    // A negative result means the text did not fit.
    if (std::swprintf(text, 32, L"%03d.%03d", major, minor) < 0) return {};
    return text;
}

std::wstring telemetryLogPath(const TelemetryIdentity& identity) {
    // No separator is added, so logFolder must already end in "/".
    return identity.logFolder + identity.appShortName + L"Log.txt";
}

std::wstring telemetryInfoPath(const TelemetryIdentity& identity) {
    return identity.logFolder + identity.appShortName + L"LogInfo.txt";
}

std::wstring telemetryTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t text[64];
    if (std::wcsftime(text, 64, L"%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    return text;
}

}  // namespace kxr
