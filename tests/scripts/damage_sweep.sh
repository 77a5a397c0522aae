#!/usr/bin/env bash
# Damages archives at their end in every way and checks what extraction
# names: the long set's sweep, and the figure doc/reliability.md gives for
# the cuts no check can see.
#
#   tests/scripts/damage_sweep.sh ZORVIX_BINARY sweep [BYTES]
#     Archives at levels 0, 1 and 5, of one text file and of 200 files: every
#     cut of the last BYTES (default 300) bytes and every one of those bytes
#     changed (XOR 0x01 and XOR 0x80), each extracted from the file and from
#     a pipe. No file may be named with other bytes than its original's, and
#     no run may end with status 0 while a file is missing or wrong, except
#     where the cut leaves an archive that looks like one without a trailer
#     cut by one to three bytes (the trailer, its FF bytes and 1-3 body bytes
#     gone), which the format cannot tell from a whole one: those are counted.
#     Fails (status 1) on any other wrong file.
#
#   tests/scripts/damage_sweep.sh ZORVIX_BINARY rate [ARCHIVES]
#     The cuts that may pass, measured: ARCHIVES (default 3400) archives of one
#     600-2,500-byte text at levels 1 and 5, each cut by its trailer, the FF
#     bytes and k = 1, 2, 3 body bytes (three cuts each), and, beside them,
#     by 4 to 12 body bytes; prints how many of each were named wrong with
#     status 0.
set -euo pipefail
zorvix=$(realpath "${1:?usage: damage_sweep.sh ZORVIX_BINARY sweep|rate [N]}")
mode=${2:?usage: damage_sweep.sh ZORVIX_BINARY sweep|rate [N]}
jobs=${ZORVIX_SWEEP_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export zorvix work

# The text the archives hold: lines that repeat with small changes, as text
# does, so the models learn and a cut's missing bytes decode cheaply.
make_text() {  # make_text FILE BYTES SEED
  awk -v n="$2" -v seed="$3" 'BEGIN {
    srand(seed); s = "";
    split("the of and a to in is was that he for it with as his on be at by had", w, " ");
    while (length(s) < n) { s = s w[int(rand() * 20) + 1] (rand() < 0.1 ? ".\n" : " ") }
    printf "%s", substr(s, 1, n) }' >"$1"
}

# trailer_length FILES: the bytes of a trailer for that many files.
trailer_length() { echo $((64 + 24 * $1)); }

# One damaged archive, extracted and judged. Prints one word:
#   ok      nothing wrong was named (whatever the status said)
#   passed  a cut that may pass named a wrong file with status 0
#   WRONG   a wrong file under its own name, or status 0 with a file missing
# Arguments: case directory (holding in/ and arc.zorvix), how (cut N |
# flip POS MASK), source (file | pipe), may_pass (0 | 1).
judge() {
  local dir=$1 how=$2 n=$3 mask=$4 source=$5 may_pass=$6
  local run
  run=$(mktemp -d "$work/run.XXXXXX")
  local size
  size=$(stat -c %s "$dir/arc.zorvix")
  if [[ $how == cut ]]; then
    head -c $((size - n)) "$dir/arc.zorvix" >"$run/d.zorvix"
  else
    cp "$dir/arc.zorvix" "$run/d.zorvix"
    local byte
    byte=$(od -An -tu1 -j "$n" -N1 "$run/d.zorvix" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ mask)))" | dd of="$run/d.zorvix" bs=1 seek="$n" conv=notrunc status=none
  fi
  local status=0
  if [[ $source == file ]]; then
    (cd "$run" && "$zorvix" -d d.zorvix out </dev/null >/dev/null 2>&1) || status=$?
  else
    (cd "$run" && "$zorvix" -d /dev/stdin out <d.zorvix >/dev/null 2>&1) || status=$?
  fi
  local verdict=ok wrong=0 missing=0 f
  while IFS= read -r f; do
    if [[ -e $run/out/$f ]]; then
      cmp -s "$dir/in/$f" "$run/out/$f" || wrong=1
    else
      missing=1
    fi
  done <"$dir/names"
  if [[ -n $(find "$run/out" -name '.zorvix.tmp*' 2>/dev/null) ]]; then wrong=1; fi
  if ((status == 0 && (wrong || missing))) || ((wrong && status != 0)); then
    verdict=WRONG
    ((may_pass && status == 0)) && verdict=passed
  fi
  [[ $verdict == WRONG ]] && echo "WRONG $dir $how $n $mask $source status=$status" >&2
  echo "$verdict"
  rm -rf "$run"
}
export -f judge

# make_case DIR LEVEL FILES: in/ with FILES files, names, arc.zorvix.
make_case() {
  local dir=$1 level=$2 files=$3 i
  mkdir -p "$dir/in"
  if ((files == 1)); then
    make_text "$dir/in/letter.txt" 1500 "$level"
  else
    for ((i = 0; i < files; ++i)); do make_text "$dir/in/f$i.txt" $((20 + i % 50)) $((i + 7)); done
  fi
  (cd "$dir/in" && ls) >"$dir/names"
  (cd "$dir/in" && "$zorvix" "-$level" ../arc $(cat ../names) >/dev/null)
}

case $mode in
  sweep)
    bytes=${3:-300}
    list=$work/list
    : >"$list"
    for level in 0 1 5; do
      for files in 1 200; do
        dir=$work/L${level}_$files
        make_case "$dir" "$level" "$files"
        size=$(stat -c %s "$dir/arc.zorvix")
        t=$(trailer_length "$files")
        for ((n = 1; n <= bytes && n < size; ++n)); do
          may_pass=0
          ((level > 0 && n > t + 3 && n <= t + 6)) && may_pass=1
          for source in file pipe; do echo "$dir cut $n 0 $source $may_pass" >>"$list"; done
        done
        for ((p = size - bytes; p < size; ++p)); do
          for mask in 1 128; do
            for source in file pipe; do echo "$dir flip $p $mask $source 0" >>"$list"; done
          done
        done
      done
    done
    results=$(xargs -P "$jobs" -L 1 bash -c 'judge "$@"' _ <"$list")
    total=$(wc -l <"$list")
    wrong=$(grep -c WRONG <<<"$results" || true)
    passed=$(grep -c passed <<<"$results" || true)
    echo "damage sweep: $total damaged archives, $wrong named a wrong file or passed with one missing," \
      "$passed of the cuts that may pass did"
    ((wrong == 0))
    ;;
  rate)
    archives=${3:-3400}
    list=$work/list
    : >"$list"
    for ((a = 0; a < archives; ++a)); do
      level=$((a % 2 ? 5 : 1))
      dir=$work/R$a
      mkdir -p "$dir/in"
      make_text "$dir/in/letter.txt" $((600 + a * 7919 % 1901)) "$a"
      echo letter.txt >"$dir/names"
      (cd "$dir/in" && "$zorvix" "-$level" ../arc letter.txt >/dev/null)
      t=$(trailer_length 1)
      for k in 1 2 3 4 5 6 8 12; do echo "$dir cut $((t + 3 + k)) $k file 1" >>"$list"; done
    done
    xargs -P "$jobs" -L 1 bash -c 'echo "$4 $(judge "$@")"' _ <"$list" | sort | uniq -c |
      awk '{ n[$2] += $1; if ($3 == "passed") p[$2] += $1 }
           END { for (k in n) printf "body cut by %2d byte(s): %d of %d named a wrong file with status 0\n", k, p[k], n[k] }' |
      sort -k4 -n
    ;;
  *)
    echo "usage: damage_sweep.sh ZORVIX_BINARY sweep|rate [N]" >&2
    exit 2
    ;;
esac
