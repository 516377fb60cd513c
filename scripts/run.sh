#!/usr/bin/env bash
# The system's main job on this machine: installs what is missing, builds, and runs
# the stand-in host, which converts and loads the point files (or .prj) named and
# writes PNG pictures of standard views of them (see README.md, "Run it").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec "${KXR_BUILD_DIR:-build}/bin/kxrhost" "$@"
