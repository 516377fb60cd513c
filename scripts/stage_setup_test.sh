#!/usr/bin/env bash
# The staged installer installs what its example setup.inf names, silently, into a
# drive and a MicroStation folder of the test's own (argument 1: the build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
KXR_NO_BUILD=1 KXR_BUILD_DIR=${1:?usage: stage_setup_test.sh BUILD_DIR} "$root/scripts/stage_setup.sh" "$work/dist" >/dev/null
mkdir -p "$work/c/MS/config/appl"
fail() { echo "FAIL: $*"; exit 1; }
KXR_DRIVE_C="$work/c" KXR_REGISTRY_DIR="$work/reg" "$work/dist/setup" 'C:\Zanth' 'C:\Zanth settings' 'C:\MS' \
    > "$work/out.txt" 2>&1 || fail "setup exited $?: $(cat "$work/out.txt")"
expected='setup: installed Zanth: the settings folder "C:\Zanth settings" (1 file), the executables folder "C:\Zanth" (2 files and settings_path.txt) and the configuration of MicroStation in "C:\MS"'
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "a silent run that installed everything said: $(cat "$work/out.txt")"
for f in Zanth/ma/libbrsca_microstation.so Zanth/ma/libkxreng.so Zanth/settings_path.txt \
         'Zanth settings/docs/README.md' 'Zanth settings/zanth.cfg' MS/config/appl/zanth.cfg; do
  [ -f "$work/c/$f" ] || fail "C:/$f was not installed"
done
for d in data config; do [ -d "$work/c/Zanth settings/$d" ] || fail "settings folder $d missing"; done
grep -q '^ZANTHEXEDIR=C:/Zanth/' "$work/c/MS/config/appl/zanth.cfg" || fail "zanth.cfg does not name the folders"
echo "1 passed, 0 failed"
