#!/usr/bin/env bash
# Builds the project with AddressSanitizer (and its leak check) and
# UndefinedBehaviorSanitizer in build-asan/ and runs the tests under it:
# scripts/sanitize.sh address. The optional argument is the CTest name pattern
# (default: every test); KXR_JOBS sets how many build and test jobs run at once
# (default: all cores).
set -euo pipefail
exec "$(dirname "$0")/sanitize.sh" address "$@"
