#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: each case in a process of
# its own (CTest), then each test program whole in one process, so that state one
# case leaves behind for the next shows (scripts/whole_tests.py), then the race tests
# under ThreadSanitizer. Exits non-zero on any failure of any run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
build=${KXR_BUILD_DIR:-build}
status=0
ctest --test-dir "$build" --parallel "${KXR_JOBS:-$(nproc)}" --output-on-failure --no-tests=error || status=1
scripts/whole_tests.py "$build" || status=1
# The race tests (interface calls from one thread while another switches the shown
# channel) again under ThreadSanitizer, which stops at the first race it sees: a
# race fails them on every run, not only when its timing shows in the plain build.
# Each runs on the widest vector target and capped at avx2 and baseline, as CTest
# names them (engine_api_tests[.avx2|.baseline].ProjectApi.<case>). Only their
# program is built for it, in build-tsan/.
KXR_BUILD_TARGETS=engine_api_tests \
  scripts/tsan.sh '^engine_api_tests\.((avx2|baseline)\.)?ProjectApi\.[A-Za-z]+DuringASetChannel' || status=1
exit $status
