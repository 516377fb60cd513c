// The one sink for the engine's log and its standard-output messages.
//
// glibc cannot mix byte and wide output on one FILE stream, so nothing in the
// project writes to stdout with printf and wprintf directly: narrow and wide
// printf-style calls both format here and reach the sink as UTF-8. By default the
// sink is standard output; tests capture it with LogCapture.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace plat {

// printf-style, narrow format (UTF-8 text).
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logVprintf(const char* format, va_list args);

// printf-style, wide format. Use glibc's conversions: %ls for a wide string,
// %s for a narrow one, %lc for a wide character.
void logWprintf(const wchar_t* format, ...);
void logVwprintf(const wchar_t* format, va_list args);

// Writes text as it is.
void logWrite(std::string_view utf8);

// While alive, everything written to the sink is collected here instead of
// reaching standard output. Captures nest; the innermost one receives the text.
// A capture may end before one it encloses (on another thread, say).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    void clear();

private:
    LogCapture* previous_;
    std::string text_;
    friend void logWrite(std::string_view);
};

}  // namespace plat
