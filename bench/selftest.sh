#!/usr/bin/env bash
# Checks bench/run.sh itself, with the stand-in binary fake_zorvix.py: a clean
# run writes every output, and a damaged extraction or a missing archive stops
# the run with an error.  Needs xz and GNU time; installs nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export BENCH_WORK="$tmp/work"

mkdir -p "$tmp/in/sub"
printf 'the quick brown fox\n%.0s' {1..200} > "$tmp/in/text"
seq 1 5000 > "$tmp/in/sub/numbers"
: > "$tmp/in/empty"

bench() {
  "$here/run.sh" --zorvix "$here/fake_zorvix.py" --no-corpus --no-install \
    -p xz -l "1 5" -t "1 2" -n 2 -o "$tmp/out" "$@" "$tmp/in" > "$tmp/log" 2>&1
}

passed=0 failed=0
check() {
  if "$@"; then passed=$((passed + 1)); else
    failed=$((failed + 1)); echo "FAILED: $*"; sed 's/^/  | /' "$tmp/log"; fi
}

clean_run() {
  bench &&
    grep -q '^| in/sub/numbers | 23,893 | 23,920 | 23,920 |$' "$tmp/out/sizes.md" &&
    grep -q '^| \*\*in total\*\* | 27,893 | 27,964 | 27,964 |$' "$tmp/out/sizes.md" &&
    grep -q '^in,text,4000,xz -9e,' "$tmp/out/results.csv" &&
    grep -q '^in,text,4000,zorvix -5 t2,ZORVIX_THREADS=2 zorvix -5,' "$tmp/out/results.csv" &&
    grep -q '2 runs per measurement' "$tmp/out/RESULTS.md"
}
# Another binary beside each zorvix run: its rows, and the ratios against it.
beside_run() {
  bench --vs-zorvix "$here/fake_zorvix.py" --vs-label old &&
    grep -q '^in,text,4000,zorvix old -5 t2,ZORVIX_THREADS=2 zorvix old -5,' "$tmp/out/results.csv" &&
    grep -q '^## Speed against zorvix old (in)$' "$tmp/out/RESULTS.md" &&
    grep -q '^| zorvix -5 t2 | [0-9.]*x | [0-9.]*x |$' "$tmp/out/RESULTS.md"
}
# Pinned pairs: every command under taskset, the pairs' ratios; too few pairs,
# or pairs without processors or an older build, are refused.
pairs_run() {
  bench --vs-zorvix "$here/fake_zorvix.py" --vs-label old --pin 0 --pairs 5 &&
    grep -q '^## Pinned pairs against zorvix old$' "$tmp/out/RESULTS.md" &&
    grep -q '^| zorvix -5 t2 | in/sub/numbers | 5 | [0-9.]* / [0-9.]* | [0-9.]* ([0-9.]*-[0-9.]*) |' "$tmp/out/RESULTS.md" &&
    grep -q 'held to processors 0 (taskset -c)' "$tmp/out/RESULTS.md"
}
# The other build at one thread count in every row: the default against one
# thread.
vs_threads_run() {
  bench --vs-zorvix "$here/fake_zorvix.py" --vs-label one --vs-threads 1 &&
    grep -q '^in,text,4000,zorvix one -5 t1,ZORVIX_THREADS=1 zorvix one -5,' "$tmp/out/results.csv" &&
    ! grep -q '^in,text,4000,zorvix one -5 t2,' "$tmp/out/results.csv" &&
    grep -q '^| zorvix -5 t2 | [0-9.]*x | [0-9.]*x |$' "$tmp/out/RESULTS.md"
}
refused() {  # expected message, options
  local message=$1
  shift
  ! bench "$@" && grep -q "$message" "$tmp/log"
}
caught() {  # fault, expected message
  ! FAKE_ZORVIX_FAULT=$1 bench && grep -q "$2" "$tmp/log"
}

check clean_run
check beside_run
check pairs_run
check vs_threads_run
check refused 'at least 5 pairs' --vs-zorvix "$here/fake_zorvix.py" --pin 0 --pairs 4
check refused 'wants the processors' --vs-zorvix "$here/fake_zorvix.py" --pairs 5
check refused 'wants an older build' --pin 0 --pairs 5
check refused 'wants the other build' --vs-threads 1
check caught corrupt 'ROUND TRIP FAILED'
check caught noarchive 'made no archive'
check caught threads 'the thread count changed bytes'
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
