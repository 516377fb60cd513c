#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: each case in a process of
# its own (CTest), then each test program whole in one process, so that state one
# case leaves behind for the next shows (scripts/whole_tests.py). Exits non-zero on
# any failure of either run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
build=${KXR_BUILD_DIR:-build}
status=0
ctest --test-dir "$build" --parallel "${KXR_JOBS:-$(nproc)}" --output-on-failure --no-tests=error || status=1
scripts/whole_tests.py "$build" || status=1
exit $status
