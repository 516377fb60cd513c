#!/usr/bin/env bash
# The system's main job on this machine: installs what is missing, builds, and runs
# the stand-in host, which brings the engine up and reports what it renders on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec "${KXR_BUILD_DIR:-build}/bin/kxrhost" "$@"
