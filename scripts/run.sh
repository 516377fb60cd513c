#!/usr/bin/env bash
# The system's main job on this machine: installs what is missing, builds, and runs
# the MicroStation stand-in host with the plug-in and the Pelvado stand-in holding
# the point file's points (a PLY file or a project is loaded through the
# plug-in's load command instead); the plug-in's Update Loaded converts and opens
# them, the host redraws its views and writes one PNG per view (see README.md,
# "Run it"). The host runs in the folder the script was started from, so relative
# paths (the point file, --out) are the user's, and the default output folder
# msstation-views is made there.
set -euo pipefail
main_job_targets="msstation_host brsca_microstation pelva"
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KXR_BUILD_DIR:-build}
case "$build" in
  /*) ;;
  *) build=$root/$build ;;
esac
"$root/scripts/deps.sh"
# Only what the main job runs: the host, and the plug-in and Pelvado libraries it
# loads (the engine and the host library come with them); the tests build the rest.
KXR_BUILD_DIR=$build KXR_BUILD_TARGETS="$main_job_targets" "$root/scripts/build.sh"
exec "$build/bin/msstation_host" "$@"
