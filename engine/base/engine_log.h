// The engine's log: lines to standard output through the platform sink, gated by
// the log level that kxrInitDebug sets. Trace lines of the exports test the level
// (signed) before they print; fixed messages about inconsistent data print always.
#pragma once

#include "platform/log.h"

namespace kxr {

int logLevel();
void setLogLevel(int level);

using plat::logPrintf;
using plat::logWprintf;

}  // namespace kxr
