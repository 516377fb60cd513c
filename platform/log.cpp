/*
 * Formats narrow and wide printf-style text and sends it as UTF-8 to the innermost active capture,
 * or to standard output when there is none. Every formatting call ends in logWrite. One mutex
 * guards both the chain of captures and the text they collect, so a capture can be read while
 * another thread logs.
 */
#include "platform/log.h"

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/text.h"

namespace plat {

namespace {
std::mutex sinkMutex;
LogCapture* activeCapture = nullptr;
}  // namespace

void logWrite(std::string_view utf8) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (activeCapture) {
        activeCapture->text_.append(utf8);
        return;
    }
    fwrite(utf8.data(), 1, utf8.size(), stdout);
    fflush(stdout);
}

void logVprintf(const char* format, va_list args) {
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets a copy and args stays fresh for a
    // second pass.
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    // The count leaves out the terminator: 1023 characters still fit, 1024 need the larger buffer.
    if (size_t(n) < sizeof small) {
        logWrite(std::string_view(small, size_t(n)));
        return;
    }
    std::vector<char> big(size_t(n) + 1);
    vsnprintf(big.data(), big.size(), format, args);
    logWrite(std::string_view(big.data(), size_t(n)));
}

void logPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    logVprintf(format, args);
    va_end(args);
}

void logVwprintf(const wchar_t* format, va_list args) { logWrite(utf8FromWide(formatWide(format, args))); }

void logWprintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    logVwprintf(format, args);
    va_end(args);
}

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    // Links the captures into a chain, innermost first.
    previous_ = activeCapture;
    activeCapture = this;
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    // Usually the innermost capture ends; one that ends before a capture it
    // enclosed is taken out of the chain, so nothing points at it afterwards.
    for (LogCapture** link = &activeCapture; *link; link = &(*link)->previous_) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> lock(sinkMutex);
    return text_;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(sinkMutex);
    text_.clear();
}

}  // namespace plat
