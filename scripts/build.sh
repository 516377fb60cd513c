#!/usr/bin/env bash
# Configures (once) and builds everything into build/ with all cores (KXR_JOBS sets fewer);
# KXR_BUILD_TARGETS (blank-separated) builds only those targets and what they need.
# Extra arguments go to the first configure, e.g. -DKXR_WITH_CUDA=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KXR_BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja "$@"
fi
read -r -a targets <<< "${KXR_BUILD_TARGETS:-}"
cmake --build "$build" --parallel "${KXR_JOBS:-$(nproc)}" ${targets[@]+--target "${targets[@]}"}
