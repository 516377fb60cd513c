// Running a built program from a test: its exit status, standard output and
// standard error apart, in a folder of the test's own.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/testing/test_support.h"

namespace plat::test {

struct ProgramRun {
    int status = -1;  // the exit status; 124 when the time-out ended it, -1 killed otherwise
    std::string out, err;
};

// A text as one shell word.
inline std::string shellQuoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A time a program is given in a plain build (seconds), as long as this build
// needs: a sanitizer's build runs the programs several times slower, and gives
// them three times as long (as CTest gives its tests, cmake/KxrTargets.cmake).
constexpr int sanitizerScaled(int seconds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 3 * seconds;
#else
    return seconds;
#endif
}

// Runs `command` (a shell command line, arguments already quoted) in `folder`
// with no standard input, ended after `seconds` (sanitizerScaled).
inline ProgramRun runProgram(const std::string& command, const TempDir& folder, int seconds = 240) {
    const std::string out = folder.file("run.out"), err = folder.file("run.err");
    const std::string line = "cd " + shellQuoted(folder.path()) + " && timeout -k 5 " +
                             std::to_string(sanitizerScaled(seconds)) + " " +
                             command + " < /dev/null > " + shellQuoted(out) + " 2> " + shellQuoted(err);
    const int raw = std::system(line.c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readBytes(out);
    run.err = readBytes(err);
    return run;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace plat::test
