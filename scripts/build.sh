#!/usr/bin/env bash
# Configures (once) and builds everything into build/ with all cores (KXR_JOBS sets fewer).
# Extra arguments go to the first configure, e.g. -DKXR_WITH_CUDA=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KXR_BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja "$@"
fi
cmake --build "$build" --parallel "${KXR_JOBS:-$(nproc)}"
