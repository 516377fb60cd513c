#!/usr/bin/env bash
# The system's main job on this machine: installs what is missing, builds, and runs
# the MicroStation stand-in host with the plug-in and the Pelvado stand-in holding
# the point file's points (a PLY file or splat project is loaded through the
# plug-in's load command instead); the plug-in's Update Loaded converts and opens
# them, the host redraws its views and writes one PNG per view (see README.md,
# "Run it").
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec "${KXR_BUILD_DIR:-build}/bin/msstation_host" "$@"
