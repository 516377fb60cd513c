#!/usr/bin/env bash
# The sanitizer build's flags catch undefined behaviour and stop there: a tiny
# program built with the compiler and flags given converts a float too large for
# an int, and must end non-zero with UndefinedBehaviorSanitizer's report, before
# the line after the conversion.
#
#   scripts/sanitizer_flags_test.sh COMPILER FLAG...
set -euo pipefail
compiler=${1:?usage: sanitizer_flags_test.sh COMPILER FLAG...}
shift
flags="$*"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/cast.cpp" <<'CPP'
#include <cstdio>
int main() {
    volatile float scale = 0.0f;  // a scale that vanished to nothing
    volatile int byte = int(127.0f / scale);
    std::printf("ran on with %d\n", byte);
    return 0;
}
CPP
"$compiler" "$@" -g -O1 -o "$work/cast" "$work/cast.cpp"
# No runtime options: the build's own flags must stop it.
set +e
out=$(env -u UBSAN_OPTIONS ASAN_OPTIONS=detect_leaks=0 "$work/cast" 2>&1)
status=$?
set -e
fail() { echo "FAIL: $1 ($compiler $flags)"; echo "$out"; exit 1; }
[ $status -ne 0 ] || fail "the conversion ran on, exit status 0"
grep -q "runtime error: .*outside the range of representable values" <<< "$out" || fail "no report of the conversion"
! grep -q "ran on" <<< "$out" || fail "the program went on past the report"
echo "1 passed, 0 failed"
