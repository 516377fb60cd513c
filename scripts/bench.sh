#!/usr/bin/env bash
# The system's figures as the point files grow: for each size it writes a seeded
# terrain LAS 1.2 point-format-3 file (build/bin/kxr_terrain_las; the same file for
# the same size on any machine) and, for each core count (the programs are held to
# the first N of the processors the script may run on, with taskset), runs
#   - the main job: msstation_host on the file (Pelvado holds the points, the plug-in's
#     Update Loaded converts them with its channels and both views are written);
#   - kxrhost --channels rgb on the file: its conversion (start to "project loaded")
#     and its whole run (three views written);
#   - kxr_render_bench on kxrhost's store: the 1920 x 1080 frame at the plug-in's
#     default quality (3, render mode 5), the first pick after a frame and later
#     picks, and the frame against the same view at full quality (every point):
#     the reference's pixels the frame leaves empty (holes) and the mean colour
#     difference of the pixels both show, and the vector target its frames ran on
#     (KXR_SIMD_MAX=avx512|avx2|baseline in the environment caps it). Its frames are
#     timed once the store's blocks have streamed in (every block in memory, or all
#     the point memory holds, at most 600 s); a cell whose store the frames did not
#     show whole is marked "partial" in its blocks column and gets no frame figures;
# each run starting with its point file in the file cache and the other sizes'
# files dropped from it. It prints one table (wall times; peak resident memory
# from /usr/bin/time; the other work on the cell's processors while its runs ran).
# The machine may be shared: the "other" column tells how much other work ran on
# the runs' processors beside the figures. With --repeat N the runs go round every cell (size and core count:
# main job, kxrhost, frame) N times, and the table holds the median of each time
# (and the largest peak memory).
#
#   scripts/bench.sh [--sizes 10,50,100,200] [--cores 1,2,4,all] [--frames N]
#                    [--repeat N] [--work DIR] [--keep] [--no-build]
#
# Sizes are millions of points; "all" is every processor the script may use (those
# taskset or a container allow it, e.g. taskset -c 4-7 scripts/bench.sh --cores 4). A quick
# run: scripts/bench.sh --sizes 10 --cores 4. Disk: about 3.4 GB per 100 M points for
# the LAS file, and as much again for the stores of the run under way (each run's
# output folder is removed once its figures are taken, unless --keep); the LAS files
# stay in the work folder (default ${TMPDIR:-/tmp}/kxr-bench) for the next run:
# remove the folder when done. The build uses KXR_BUILD_DIR (default build) and
# KXR_JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=10,50,100,200
cores=1,2,4,all
frames=10
repeat=1
work=${TMPDIR:-/tmp}/kxr-bench
keep=0
build_first=1
usage() { sed -n '2,/^set -euo/{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-2}"; }
while (($#)); do
  case "$1" in
    --sizes) sizes=${2:?}; shift 2 ;;
    --cores) cores=${2:?}; shift 2 ;;
    --frames) frames=${2:?}; shift 2 ;;
    --repeat) repeat=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-build) build_first=0; shift ;;
    -h|--help) usage 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; usage ;;
  esac
done
for s in ${sizes//,/ }; do [[ $s =~ ^[0-9]+$ && $s -gt 0 ]] || { echo "bench.sh: --sizes takes millions of points, e.g. 10,50" >&2; exit 2; }; done
# The processors this script may run on, in order: the runs are held to the first N.
allowed=()
allowed_list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
for part in ${allowed_list//,/ }; do
  if [[ $part == *-* ]]; then first=${part%-*} last=${part#*-}; else first=$part last=$part; fi
  for ((p = first; p <= last; ++p)); do allowed+=("$p"); done
done
((${#allowed[@]})) || mapfile -t allowed < <(seq 0 $(($(nproc) - 1)))
all=${#allowed[@]}
core_list=()
for c in ${cores//,/ }; do
  [ "$c" = all ] && c=$all
  [[ $c =~ ^[0-9]+$ && $c -ge 1 && $c -le $all ]] || { echo "bench.sh: --cores takes 1 to $all or all" >&2; exit 2; }
  core_list+=("$c")
done
[[ $frames =~ ^[0-9]+$ && $frames -ge 1 ]] || { echo "bench.sh: --frames takes a count" >&2; exit 2; }
[[ $repeat =~ ^[0-9]+$ && $repeat -ge 1 ]] || { echo "bench.sh: --repeat takes a count" >&2; exit 2; }

build=${KXR_BUILD_DIR:-build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
if ((build_first)); then
  "$root/scripts/deps.sh" time util-linux
  KXR_BUILD_DIR=$build KXR_BUILD_TARGETS="kxr_terrain_las kxr_render_bench kxrhost msstation_host brsca_microstation pelva" \
    "$root/scripts/build.sh"
fi
bin=$build/bin
mkdir -p "$work"
work=$(cd "$work" && pwd)
log=$work/bench.log
: > "$log"

# The busy time (clock ticks) of the processors listed in $1 (0,1,...) so far.
busy_ticks() {
  awk -v list="$1" 'BEGIN { n = split(list, l, ","); for (i = 1; i <= n; ++i) want["cpu" l[i]] = 1 }
    $1 in want { busy += $2 + $3 + $4 + $7 + $8 + $9 } END { printf "%d\n", busy }' /proc/stat
}
ticks_per_second=$(getconf CLK_TCK)

# Runs a program held to the first $1 allowed processors, its output lines stamped
# with the seconds since its start into $2 (the log gets them too); sets `seconds`
# (wall time), `peak_mb`, `status` and `other` (the seconds of processor time that
# other programs took on those processors meanwhile: their busy time less the run's
# own processor time).
run_timed() {
  local count=$1 lines=$2; shift 2
  local cpus before user system
  cpus=$(IFS=,; echo "${allowed[*]:0:count}")
  before=$(busy_ticks "$cpus")
  local start=${EPOCHREALTIME/./}
  set +e
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" taskset -c "$cpus" "$@" 2>&1 |
    while IFS= read -r line; do
      local us=$((${EPOCHREALTIME/./} - start))
      printf '%d.%03d %s\n' $((us / 1000000)) $((us % 1000000 / 1000)) "$line"
    done > "$lines"
  status=${PIPESTATUS[0]}
  set -e
  cat "$lines" >> "$log"
  read -r seconds kb user system < <(tail -n 1 "$work/time.txt")
  peak_mb=$((kb / 1024))
  other=$(awk -v b="$before" -v a="$(busy_ticks "$cpus")" -v hz="$ticks_per_second" -v u="$user" -v s="$system" \
    'BEGIN { o = (a - b) / hz - u - s; printf "%.2f", (o > 0 ? o : 0) }')
}

# Adds the last run's wall time and other work to the cell's.
count_other() {
  other_s[$1]=$(awk -v a="${other_s[$1]:-0}" -v b="$other" 'BEGIN { print a + b }')
  wall_s[$1]=$(awk -v a="${wall_s[$1]:-0}" -v b="$seconds" 'BEGIN { print a + (b == "-" ? 0 : b) }')
}

# Reads the file $1 whole and drops the other sizes' files from the file cache, so
# that every run starts alike: its own file in the cache (the larger cells' runs
# push it out in part, and a run that read the 50 M point file from the disk took
# 0.4 s longer on one core and on four) and the other files' memory free (the
# 200 M point main job on 8 cores took 10.0-10.2 s with the others dropped against
# 10.1-10.7 s with all four files cached, about 12 GB).
warm() {
  local other
  for other in "$work"/terrain_*M.las; do
    [ "$other" = "$1" ] || dd if="$other" iflag=nocache count=0 status=none
  done
  cat "$1" > /dev/null
}

# The first stamped line of $1 that holds $2, its seconds; "-" when none.
stamp_of() { awk -v what="$2" 'index($0, what) { print $1; found = 1; exit } END { if (!found) print "-" }' "$1"; }

# The median of the numbers given ("-" when one of them is "-").
median() {
  if printf '%s\n' "$@" | grep -qx -- '-'; then echo -; return; fi
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "-" && b != "-") printf "%.2f", a / b; else print "-" }'; }

header=$(printf '%6s %5s | %9s %8s | %9s %9s %8s | %6s | %11s %9s %9s %8s %8s %8s %8s | %6s' \
  "Mpts" "cores" "main s" "main MB" "conv s" "kxrhost s" "host MB" "main/h" \
  "blocks" "frame ms" "points" "1st pick" "pick ms" "holes %" "col diff" "other")
declare -A row_of
echo "work folder $work; processors ${allowed[*]}; load average $(cut -d' ' -f1-3 /proc/loadavg) of the whole machine at the start; log $log"
for size in ${sizes//,/ }; do
  las=$work/terrain_${size}M.las
  if [ ! -f "$las" ]; then
    echo "writing $las"
    "$bin/kxr_terrain_las" "$((size * 1000000))" "$las" >> "$log"
  fi
done
# The goals compare cells: growth across sizes at one core count, the conversion's
# speed-up across core counts. A shared machine's speed drifts while the runs go on,
# so the runs go round every cell, repeat after repeat: each cell's runs are spread
# over the whole run.
declare -A mains=() hosts=() convs=() frame_runs=() main_mb=() host_mb=() holes_of=() colour_of=() other_s=() wall_s=()
declare -A blocks_of=() partial_of=()
vector_target=-
for ((r = 1; r <= repeat; ++r)); do
  for c in "${core_list[@]}"; do
    for size in ${sizes//,/ }; do
      cell="$size $c" las=$work/terrain_${size}M.las
      echo "$size M points, $c cores, run $r of $repeat"
      main_out=$work/main_${size}M_$c host_out=$work/kxrhost_${size}M_$c
      rm -rf "$main_out" "$host_out"
      warm "$las"
      run_timed "$c" "$work/main.txt" "$bin/msstation_host" --out "$main_out" --wait 3600 "$las"
      ((status == 0)) || { echo "  msstation_host failed (status $status), see $log"; seconds=-; }
      count_other "$cell"
      mains[$cell]+=" $seconds" main_mb[$cell]=$((peak_mb > ${main_mb[$cell]:-0} ? peak_mb : ${main_mb[$cell]:-0}))
      ((keep)) || rm -rf "$main_out"

      warm "$las"
      run_timed "$c" "$work/kxrhost.txt" "$bin/kxrhost" --channels rgb --out "$host_out" --wait 3600 "$las"
      ((status == 0)) || { echo "  kxrhost failed (status $status), see $log"; seconds=-; }
      count_other "$cell"
      hosts[$cell]+=" $seconds" host_mb[$cell]=$((peak_mb > ${host_mb[$cell]:-0} ? peak_mb : ${host_mb[$cell]:-0}))
      convs[$cell]+=" $(stamp_of "$work/kxrhost.txt" "kxrhost: project loaded")"

      # The frame and picks on the store this run wrote.
      figures="- - - -"
      project=$host_out/terrain_${size}M_project.prj
      if [ -f "$project" ]; then
        run_timed "$c" "$work/frame.txt" "$bin/kxr_render_bench" --project "$project" --procs "$c" --frames "$frames" \
          --quality 3 --mode 5 --reference --out "$work/frame_${size}M_$c.ppm"
        count_other "$cell"
        vector_target=$(awk '/vector target/ { for (i = 1; i < NF; ++i) if ($i == "target") { print $(i + 1); exit } }' "$work/frame.txt")
        # The row of figures: procs workers blocks loaded stream ms/frame cpu draw points
        # Mpoints/s scaling fit search found 1st-pick pick-ms hits below load store
        # (whole or partial); a partial store's figures are left out.
        read -r blocks store figures < <(awk -v c="$c" '$2 == c && NF >= 21 && $4 ~ /\// { print $4, $NF, $7, $10, $16, $17; found = 1; exit } END { if (!found) print "- - - - - -" }' "$work/frame.txt")
        blocks_of[$cell]=$blocks
        holes= colour=
        if [ "$store" = whole ]; then
          read -r holes colour < <(awk '/against the full-quality frame/ { for (i = 1; i <= NF; ++i) { if ($i == "holes") h = $(i + 1); if ($i == "difference") d = $(i + 1) } print h, d; exit }' "$work/frame.txt") || true
        else
          figures="- - - -"
          [ "$store" = partial ] && partial_of[$cell]=partial
        fi
        holes_of[$cell]=${holes%\%} colour_of[$cell]=$colour
      fi
      frame_runs[$cell]+="$figures;"
      ((keep)) || rm -rf "$host_out"
    done
  done
done
for size in ${sizes//,/ }; do
  for c in "${core_list[@]}"; do
    cell="$size $c"
    # shellcheck disable=SC2086 # the runs' figures, a word each
    main_s=$(median ${mains[$cell]}) host_s=$(median ${hosts[$cell]}) conv_s=$(median ${convs[$cell]})
    ((repeat == 1)) || echo "  $size M, $c cores: main${mains[$cell]}; kxrhost${hosts[$cell]}; conversion${convs[$cell]}; frame ms, points, 1st pick, pick ms: ${frame_runs[$cell]}"
    # The frame's figures: each the median of the runs' (points: the last run's).
    frame_column() { tr ';' '\n' <<< "${frame_runs[$cell]}" | awk -v k="$1" 'NF { print $k }'; }
    # shellcheck disable=SC2046
    frame_ms=$(median $(frame_column 1)) first_pick=$(median $(frame_column 3)) pick_ms=$(median $(frame_column 4))
    points=$(frame_column 2 | tail -n 1)
    blocks=${blocks_of[$cell]:--}
    [ -z "${partial_of[$cell]:-}" ] || blocks="$blocks partial"
    row_of[$cell]=$(printf '%6s %5s | %9s %8s | %9s %9s %8s | %6s | %11s %9s %9s %8s %8s %8s %8s | %6s' \
      "$size" "$c" "$main_s" "${main_mb[$cell]}" "$conv_s" "$host_s" "${host_mb[$cell]}" "$(ratio "$main_s" "$host_s")" \
      "$blocks" "${frame_ms:--}" "${points:--}" "${first_pick:--}" "${pick_ms:--}" "${holes_of[$cell]:--}" "${colour_of[$cell]:--}" \
      "$(ratio "${other_s[$cell]:-0}" "${wall_s[$cell]:-0}")")
  done
done
echo
((repeat == 1)) || echo "main, conv, kxrhost, frame and picks: the median of $repeat runs each, taken in turn over every cell (peak memory: the largest)"
echo "main: msstation_host, the main job, whole run (s) and peak memory (MB); conv: kxrhost from its start to"
echo "\"project loaded\" (conversion and loading); kxrhost: its whole run with --channels rgb; main/h: main job over"
echo "the kxrhost run; blocks: the store's blocks in memory when the frames were timed, of all its blocks (\"partial\":"
echo "the frames of a run did not show the whole store, and the cell has no frame figures: see the log for why);"
echo "frame: 1920 x 1080 at quality 3, render mode 5 (the plug-in's defaults) on kxrhost's store, once its blocks"
echo "streamed in, ms per frame and points drawn; 1st pick: the first kxrFindPoint after a frame; pick ms: later picks; holes:"
echo "pixels of the full-quality frame that the frame leaves empty (% of the reference's); col diff: mean colour"
echo "difference of the pixels both show (0-255), the frames drawn with the vector target ${vector_target:--};"
echo "other: the processors' worth of other programs' work on the cell's processors while its runs ran (their busy"
echo "time in /proc/stat less the runs' own processor time, over the runs' wall time; processors ${allowed[*]} allowed)"
echo "$header"
for size in ${sizes//,/ }; do
  for c in "${core_list[@]}"; do echo "${row_of["$size $c"]}"; done
done
