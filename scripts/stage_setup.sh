#!/usr/bin/env bash
# Stages an installer folder: builds the installer and the MicroStation plug-in and
# puts the setup program beside setup/example/setup.inf and the files that script
# names, ready to run (see README.md, "Install it"). KXR_NO_BUILD=1 takes the
# build folder as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: stage_setup.sh FOLDER}
build=${KXR_BUILD_DIR:-build}
case "$build" in
  /*) ;;
  *) build=$root/$build ;;
esac
if [ "${KXR_NO_BUILD:-0}" != 1 ]; then
  "$root/scripts/deps.sh"
  KXR_BUILD_DIR=$build KXR_BUILD_TARGETS="setup brsca_microstation" "$root/scripts/build.sh"
fi
mkdir -p "$out/ma" "$out/docs"
cp "$build/bin/setup" "$root/setup/example/setup.inf" "$out/"
cp "$build/lib/libbrsca_microstation.so" "$build/lib/libkxreng.so" "$out/ma/"
cp "$root/README.md" "$out/docs/"
echo "staged the installer in $out"
