#!/usr/bin/env bash
# Builds the engine and platform tests with ThreadSanitizer in build-tsan/ and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export KXR_BUILD_DIR=build-tsan
scripts/build.sh -DKXR_SANITIZE=thread -DKXR_WITH_CUDA=OFF -DKXR_BUILD_BENCHMARKS=OFF
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir build-tsan --parallel "$(nproc)" --output-on-failure --no-tests=error -R "${1:-platform_tests|engine_}"
