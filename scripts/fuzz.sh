#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (clang++), writes their seed corpora and
# runs each harness (or the named ones), one after another or --parallel at once,
# printing executions, their rate, coverage (cov: edges, ft: features) and seconds.
#
#   scripts/fuzz.sh [--time SECONDS] [--runs N] [--jobs J] [--parallel P] [harness...]
#   scripts/fuzz.sh --replay [harness...]
#
#   --time SECONDS  fuzz each harness for this long (default 60)
#   --runs N        instead, stop each harness after N executions (the long run:
#                   scripts/fuzz.sh --runs 10000000); with --time as well, at
#                   whichever comes first
#   --jobs J        fuzzing processes per harness (default: KXR_JOBS, else 1); the
#                   build uses KXR_JOBS (default: all cores)
#   --parallel P    harnesses fuzzed at once (default 1): P x J processes in all
#   --replay        instead of fuzzing, run each input kept in fuzz/findings/<harness>/
#                   (faults found and not yet mended) once and say whether it still fails
#   harness         a harness of fuzz/ by name, with or without "_fuzz" (las, oct,
#                   block_road, conversion_road, ... : ls fuzz/*_fuzz.cpp); default all
#
# Runs in libFuzzer's fork mode: a crash, leak, time-out (30 s) or memory blow-up (a
# single allocation over 64 MB, which no input of a few kilobytes justifies) is kept
# under build-fuzz/artifacts/<harness>/ and the run goes on. The corpus grows in
# build-fuzz/corpus/<harness>/ from run to run; each harness's output is in
# build-fuzz/logs/<harness>.log. Reproduce one artifact with
#   LSAN_OPTIONS=suppressions=fuzz/lsan.supp build-fuzz/fuzz/<harness>_fuzz <artifact>
# The exit status is 1 when any harness did not end clean.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
timed=0
runs=""
replay=0
jobs=${KXR_JOBS:-1}
parallel=1
harnesses=()
while (($#)); do
  case "$1" in
    --time) seconds=$2; timed=1; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --replay) replay=1; shift ;;
    -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) harnesses+=("${1%_fuzz}"); shift ;;
  esac
done

# The engine's packages, clang and the libFuzzer runtime.
scripts/deps.sh clang libclang-rt-dev

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKXR_FUZZ=ON \
  -DKXR_WITH_CUDA=OFF -DKXR_BUILD_TESTS=OFF -DKXR_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target kxr_fuzz --parallel "${KXR_JOBS:-$(nproc)}"

# Seeds: written afresh from the generators, plus the small sample LAS files.
seeds=$build/seeds
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"
data=${KXR_TEST_DATA:-data}
if [ -d "$data/las" ]; then
  find "$data/las" -maxdepth 1 -name '*.las' -size -128k -exec cp {} "$seeds/las_fuzz/" \;
fi

if ((${#harnesses[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do
    f=${f##*/}
    harnesses+=("${f%_fuzz.cpp}")
  done
fi

# Engine-wide state that lives for the whole process is not a leak (see lsan.supp).
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1"
# The harnesses write their inputs as files: on the memory file system when there is one.
if [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
mkdir -p "$build/logs"
if ((replay)); then
  for h in "${harnesses[@]}"; do
    for input in fuzz/findings/"$h"/*; do
      [ -f "$input" ] || continue
      if "$build/fuzz/${h}_fuzz" -malloc_limit_mb=64 -rss_limit_mb=2560 "$input" >"$build/logs/replay.log" 2>&1; then
        echo "passes       $input"
      else
        echo "still fails  $input"
        status=1
      fi
    done
  done
  exit $status
fi

budget=(-max_total_time="$seconds")
if [ -n "$runs" ]; then
  budget=(-runs="$runs")
  ((timed)) && budget+=(-max_total_time="$seconds")
fi
# Fuzzes one harness and prints its line; fails when it did not end clean.
fuzzHarness() {
  local h=$1
  local binary=$build/fuzz/${h}_fuzz
  if [ ! -x "$binary" ]; then
    echo "no harness named $h" >&2
    return 1
  fi
  local corpus=$build/corpus/$h artifacts=$build/artifacts/$h log=$build/logs/$h.log
  mkdir -p "$corpus" "$artifacts"
  local before start code elapsed stats executions coverage features failures ooms timeouts crashes after rate result
  before=$(find "$artifacts" -type f | wc -l)
  start=$(date +%s)
  # A harness may add libFuzzer options of its own (fuzz/<harness>_fuzz.flags, one
  # line; see fuzz/README.md for why).
  local flags=()
  if [ -f "fuzz/${h}_fuzz.flags" ]; then read -ra flags <"fuzz/${h}_fuzz.flags"; fi
  set +e
  "$binary" "${flags[@]}" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 -timeout=30 -report_slow_units=30 -rss_limit_mb=2560 -malloc_limit_mb=64 \
    -artifact_prefix="$artifacts/" "${budget[@]}" "$corpus" "$seeds/${h}_fuzz" >"$log" 2>&1
  code=$?
  set -e
  elapsed=$(($(date +%s) - start))
  # The last statistics line of the fork mode: "#<executions>: cov: C ft: F ... oom/timeout/crash: a/b/c ...".
  stats=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
  executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$stats")
  executions=${executions:-0}
  coverage=$(sed -nE 's/.* cov: ([0-9]+) .*/\1/p' <<<"$stats")
  features=$(sed -nE 's/.* ft: ([0-9]+) .*/\1/p' <<<"$stats")
  failures=$(sed -nE 's@.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*@\1 \2 \3@p' <<<"$stats")
  read -r ooms timeouts crashes <<<"${failures:-0 0 0}"
  after=$(find "$artifacts" -type f | wc -l)
  rate=$((executions / (elapsed > 0 ? elapsed : 1)))
  if ((code == 0 && ooms + timeouts + crashes == 0 && after == before)); then
    result=clean
  else
    result="NOT clean: $crashes crashes, $ooms out of memory, $timeouts time-outs, $((after - before)) new artifacts (exit $code; $log)"
  fi
  printf '%-20s %12s %9s %7s %8s %7s %s\n' "$h" "$executions" "$rate" "${coverage:-0}" "${features:-0}" "$elapsed" "$result"
  [ "$result" = clean ]
}

printf '%-20s %12s %9s %7s %8s %7s %s\n' harness executions exec/s cov ft seconds result
running=0
for h in "${harnesses[@]}"; do
  if ((running >= parallel)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzzHarness "$h" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
