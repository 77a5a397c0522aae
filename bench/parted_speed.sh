#!/usr/bin/env bash
# Times a parted archive on N cores against a plain one on one core, taking
# turns, and writes the medians and their ratios to bench/PARTED.md:
#
#   bench/parted_speed.sh [--cores LIST] [--pairs K] [--level L:NAMES]...
#                         [--trees DIR] [--zorvix PATH] [--big GIB] [--out FILE]
#
#   --cores LIST   the processors of the parted runs (taskset's list, default
#                  1-4); the plain runs get the first of them alone
#   --pairs K      plain and parted runs taken in turn K times (default 3),
#                  the order swapped every pair; medians of K
#   --level L:NAMES a level and the trees compressed together at it, names
#                  of folders in the trees folder joined by commas; default
#                  1:source,docs,text,binary (all four, 158 MB) and
#                  5:source (41 MB)
#   --trees DIR    where the trees are (default bench/trees, which
#                  bench/trees.sh makes)
#   --zorvix PATH  the binary (default: build-bench/zorvix, built here)
#   --big GIB      also a sparse file of GIB GiB at level 0 (default 0: none):
#                  compressed and extracted once each way, which reads and
#                  writes files of 2 GiB and more
#   --out FILE     where the table goes (default bench/PARTED.md)
#
# Every extraction is compared with its input (diff -r). Each time is the
# wall-clock time of the whole run, start-up included. The machine must be
# quiet: nothing else should run on the processors named.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
cores=1-4
trees="$here/trees"
pairs=3
levels=()
zorvix=
big=0
out="$here/PARTED.md"
while (($#)); do
  case "$1" in
    --cores) cores=$2; shift ;;
    --pairs) pairs=$2; shift ;;
    --level) levels+=("$2"); shift ;;
    --trees) trees=$2; shift ;;
    --zorvix) zorvix=$2; shift ;;
    --big) big=$2; shift ;;
    --out) out=$2; shift ;;
    -h | --help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "parted_speed: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
((${#levels[@]})) || levels=("1:source,docs,text,binary" "5:source")
trees=$(realpath "$trees")
if [[ -z $zorvix ]]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DZORVIX_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" -j4 --target zorvix >/dev/null
  zorvix="$root/build-bench/zorvix"
fi
zorvix=$(realpath "$zorvix")
first=${cores%%[,-]*}
# The processors named: as many threads as there are of them.
threads=$(taskset -c "$cores" nproc)
work=$(mktemp -d "$here/parted-work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command pinned to the given processors; prints its seconds.
timed() {
  local cpus=$1
  shift
  local start end
  start=$(date +%s%N)
  taskset -c "$cpus" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    echo "parted_speed: failed: $*" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

# One kind of run: compress the trees (parted or plain) and extract them
# again, checking the extraction; appends the two times to the named arrays.
run_kind() {
  local kind=$1 level=$2
  shift 2
  local names=("$@")
  local cpus=$first options=("-$level") env=(ZORVIX_THREADS=1)
  if [[ $kind == parted ]]; then
    cpus=$cores
    options=(-p "-$level")
    env=(ZORVIX_THREADS="$threads")
  fi
  rm -rf "$work/$kind.zorvix" "$work/out-$kind"
  local c x
  c=$(cd "$trees" && timed "$cpus" env "${env[@]}" "$zorvix" "${options[@]}" "$work/$kind" "${names[@]}")
  x=$(timed "$cpus" env "${env[@]}" "$zorvix" -d "$work/$kind.zorvix" "$work/out-$kind")
  local n
  for n in "${names[@]}"; do
    diff -r "$trees/$n" "$work/out-$kind/$n" >/dev/null || {
      echo "parted_speed: $kind extraction of $n differs" >&2
      exit 1
    }
  done
  rm -rf "$work/out-$kind"
  eval "${kind}_c+=($c); ${kind}_x+=($x)"
}

{
  echo "# A parted archive on $threads cores against a plain one on one"
  echo
  echo "$(date -u +%Y-%m-%d), $(lscpu | sed -n 's/^Model name: *//p'), \`bench/parted_speed.sh --cores $cores --pairs $pairs\`;"
  echo "medians of $pairs runs each, plain and parted in turn; times in seconds, start-up included."
  echo
  echo "| level | input | bytes | plain | parted | cost | compress plain | parted | speed-up (range) | extract plain | parted | speed-up (range) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$out"

for plan in "${levels[@]}"; do
  level=${plan%%:*}
  IFS=, read -r -a names <<<"${plan#*:}"
  bytes=$(cd "$trees" && find "${names[@]}" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  plain_c=() plain_x=() parted_c=() parted_x=()
  for ((k = 0; k < pairs; ++k)); do
    if ((k % 2 == 0)); then
      run_kind plain "$level" "${names[@]}"
      run_kind parted "$level" "${names[@]}"
    else
      run_kind parted "$level" "${names[@]}"
      run_kind plain "$level" "${names[@]}"
    fi
  done
  plain_bytes=$(stat -c %s "$work/plain.zorvix")
  parted_bytes=$(stat -c %s "$work/parted.zorvix")
  cost=$(awk -v a="$parted_bytes" -v b="$plain_bytes" 'BEGIN {printf "%+.2f", 100 * (a - b) / b}')
  ratios_c=() ratios_x=()
  for ((k = 0; k < pairs; ++k)); do
    ratios_c+=("$(ratio "${plain_c[k]}" "${parted_c[k]}")")
    ratios_x+=("$(ratio "${plain_x[k]}" "${parted_x[k]}")")
  done
  range() { printf '%s\n' "$@" | sort -g | sed -n '1p;$p' | paste -sd- -; }
  printf '| %s | %s | %s | %s | %s | %s %% | %s | %s | %s (%s) | %s | %s | %s (%s) |\n' \
    "$level" "${plan#*:}" "$bytes" "$plain_bytes" "$parted_bytes" "$cost" \
    "$(median "${plain_c[@]}")" "$(median "${parted_c[@]}")" "$(median "${ratios_c[@]}")" "$(range "${ratios_c[@]}")" \
    "$(median "${plain_x[@]}")" "$(median "${parted_x[@]}")" "$(median "${ratios_x[@]}")" "$(range "${ratios_x[@]}")" >>"$out"
done

if ((big > 0)); then
  mkdir -p "$work/big"
  truncate -s "${big}G" "$work/big/sparse"
  c=$(cd "$work/big" && timed "$cores" env ZORVIX_THREADS="$threads" "$zorvix" -p -0 "$work/big" sparse)
  x=$(timed "$cores" env ZORVIX_THREADS="$threads" "$zorvix" -d "$work/big.zorvix" "$work/big-out")
  cmp "$work/big/sparse" "$work/big-out/sparse" || {
    echo "parted_speed: the ${big} GiB file came back different" >&2
    exit 1
  }
  {
    echo
    echo "A sparse file of $big GiB at level 0 (parted by itself), on $threads cores: compressed in $c s, extracted in $x s."
  } >>"$out"
fi
cat "$out"
