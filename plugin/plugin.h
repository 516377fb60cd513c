// The plug-in core shared by the MicroStation and the Tavrik builds.
#pragma once

// Exported entry points of a plug-in build.
#define BRSCA_ENTRY extern "C" __attribute__((visibility("default")))
