#!/usr/bin/env bash
# Builds the project with a sanitizer and runs the tests under it.
#
#   scripts/sanitize.sh address [pattern]   AddressSanitizer, its leak check and
#                                           UndefinedBehaviorSanitizer (with float to
#                                           integer conversions), in build-asan/
#   scripts/sanitize.sh thread [pattern]    ThreadSanitizer, in build-tsan/ (scripts/tsan.sh)
#
# pattern is the CTest name pattern; the default is every test. KXR_JOBS sets how many
# build and test jobs run at once (default: all cores); KXR_BUILD_TARGETS (blank-separated)
# builds only those targets and what they need. Any finding fails its test, and the
# script exits non-zero when a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  address) build=build-asan; sanitize=address,undefined ;;
  thread) build=build-tsan; sanitize=thread ;;
  -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
  *) echo "usage: scripts/sanitize.sh address|thread [pattern]" >&2; exit 2 ;;
esac
pattern=${2:-.}
scripts/deps.sh
jobs=${KXR_JOBS:-$(nproc)}
# Configured on every run: a folder first configured without the sanitizer gets it here.
# The flags each sanitizer takes are cmake/KxrSanitize.cmake's.
cmake -S . -B "$build" -G Ninja -DKXR_SANITIZE="$sanitize" -DKXR_WITH_CUDA=OFF -DKXR_BUILD_BENCHMARKS=OFF >/dev/null
read -r -a targets <<< "${KXR_BUILD_TARGETS:-}"
cmake --build "$build" --parallel "$jobs" ${targets[@]+--target "${targets[@]}"}
# A finding ends the test that made it: undefined behaviour and leaks too, and a
# stack frame used after its function returned is caught as well.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$build" --parallel "$jobs" --output-on-failure --no-tests=error -R "$pattern"
