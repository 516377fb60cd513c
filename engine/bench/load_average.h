// The machine's load over the last minute, printed with benchmark figures (other
// work on the machine slows them down).
#pragma once

#include <cstdio>
#include <string>

inline std::string loadAverage() {
    std::string text;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f)) text = std::string(line).substr(0, std::string(line).find(' '));
        std::fclose(f);
    }
    return text;
}
