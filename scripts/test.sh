#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
ctest --test-dir "${KXR_BUILD_DIR:-build}" --parallel "${KXR_JOBS:-$(nproc)}" --output-on-failure --no-tests=error
