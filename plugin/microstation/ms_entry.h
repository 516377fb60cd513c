// The MicroStation build's entry, start-up and unload.
#pragma once

namespace brsca::ms {

// The start-up sequence: called by the entry at once, or once by a timer when the
// start is deferred.
void pluginStart();
void pluginStartOnTimer(void* argument, int timerId);
// Shuts down; registered with the host; returns 0.
int pluginUnload(int reason);
// Attaches the console and switches the engine's debug output on.
void openDebugConsole();

}  // namespace brsca::ms
