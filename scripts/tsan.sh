#!/usr/bin/env bash
# Builds the engine and platform tests with ThreadSanitizer in build-tsan/ and runs them.
# The optional argument is the CTest name pattern (default: platform_tests|engine_);
# KXR_JOBS sets how many build and test jobs run at once (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=build-tsan
jobs=${KXR_JOBS:-$(nproc)}
# Configured on every run: a folder first configured without the sanitizer gets it here.
cmake -S . -B "$build" -G Ninja -DKXR_SANITIZE=thread -DKXR_WITH_CUDA=OFF -DKXR_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" --parallel "$jobs" --output-on-failure --no-tests=error -R "${1:-platform_tests|engine_}"
