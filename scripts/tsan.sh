#!/usr/bin/env bash
# Builds the project with ThreadSanitizer in build-tsan/ and runs the tests under it:
# scripts/sanitize.sh thread. The optional argument is the CTest name pattern
# (default: every test); KXR_JOBS sets how many build and test jobs run at once
# (default: all cores), KXR_BUILD_TARGETS which targets are built (default: all).
set -euo pipefail
exec "$(dirname "$0")/sanitize.sh" thread "$@"
