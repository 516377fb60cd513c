// The plug-in's commands besides loading: help, and the interactive adjustment of
// the classification hue and brightness (channel 50) or of the point size.
#pragma once

#include <cstdint>

namespace brsca {

// Command numbers of the host's command table.
inline constexpr uint64_t kCommandLoadPly = 0x0103000000000000ull;
inline constexpr uint64_t kCommandUpdateLoaded = 0x0113010000000000ull;
inline constexpr uint64_t kCommandReload = 0x0115000000000000ull;
inline constexpr uint64_t kCommandHelp = 0x0110000000000000ull;
inline constexpr uint64_t kCommandAdjust = 0x0106000000000000ull;

typedef void (*CommandHandler)(const wchar_t* argument);
struct CommandEntry {
    uint64_t number;
    CommandHandler handler;
};
// The five commands, in the order above.
extern const CommandEntry kCommands[5];

// Address of the help pages' server; the page path follows it.
inline constexpr const wchar_t* kHelpServer = L"https://help.lumivex.com";

void openHelp(const wchar_t* argument);
void adjustCommand(const wchar_t* argument);

// Half the mouse travel, truncated toward zero.
inline int halfTravel(int now, int start) { return (now - start) / 2; }
// A hue or brightness (0..1) moved by d: start x 10000 plus or minus d^2 / 2,
// clamped to 0..10000, over 10000.
double adjustedLevel(double start, int d);
// A point size moved by dx, dy: start plus or minus (dx^2 + dy^2) / 3 by the sign
// of dx, clamped to 0..10000.
int adjustedPointSize(int start, int dx, int dy);

}  // namespace brsca
