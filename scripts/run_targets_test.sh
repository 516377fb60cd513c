#!/usr/bin/env bash
# The main job's script builds only what the main job runs: its build step asks for
# the host and the libraries it loads, each a target of the real build (argument 1,
# its build folder), and nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
real_build=${1:?usage: run_targets_test.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A cmake that records what it is asked and makes what the script looks for.
mkdir -p "$work/stubs" "$work/build/bin"
cat > "$work/stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >> "$KXR_STUB_LOG"
if [ "$1" = "-S" ]; then touch "$4/build.ninja"; fi
STUB
printf '#!/usr/bin/env bash\necho "main job $*"\n' > "$work/build/bin/msstation_host"
chmod +x "$work/stubs/cmake" "$work/build/bin/msstation_host"

out=$(cd "$work" && PATH="$work/stubs:$PATH" KXR_STUB_LOG="$work/log" KXR_BUILD_DIR="$work/build" \
    "$root/scripts/run.sh" --size 64x48 file.las)
[ "$out" = "main job --size 64x48 file.las" ] || { echo "FAIL: the host got: $out"; exit 1; }

build_line=$(grep -- '--build' "$work/log") || { echo "FAIL: no build step"; cat "$work/log"; exit 1; }
targets=$(sed -n 's/.*--target //p' <<< "$build_line")
[ -n "$targets" ] || { echo "FAIL: the build step builds everything: $build_line"; exit 1; }
for t in $targets; do
  grep -q "^build $t: phony" "$real_build/build.ninja" || { echo "FAIL: $t is not a target of the build"; exit 1; }
done
for t in msstation_host brsca_microstation pelva; do
  grep -qw "$t" <<< "$targets" || { echo "FAIL: $t is not built: $targets"; exit 1; }
done
echo "1 passed, 0 failed"
