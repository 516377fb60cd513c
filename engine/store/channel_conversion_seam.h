// Stand-in for the channel conversion pass of project conversion (another
// subsystem) that kxrCreateProjectChannel starts: until it arrives, starting it
// fails with a message.
#pragma once

#include <cstdint>

namespace kxr {

// Starts the channel conversion thread for the current project, converting the
// channels of channelMask (bit i: channel i) into the project at projectPath, and
// returns once it has started: 1; 0 when it could not be started.
int startChannelConversion(const wchar_t* projectPath, uint64_t channelMask);

}  // namespace kxr
