#!/usr/bin/env bash
# Coding speed of this checkout against an older revision, side by side in one
# run: bench/model_speed.cpp is built against both libraries and run in turn.
#
#   bench/speed_vs.sh REV [-n RUNS] [-l "1 3 5 8"] [FILE...]
#
# Writes bench/SPEED.md (median of RUNS, default 3); the default files are
# Calgary book1 and the Calgary corpus as one tar.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:?usage: bench/speed_vs.sh REV [-n RUNS] [-l LEVELS] [FILE...]}
shift
runs=3
levels="1 3 5 8"
while (($#)); do
  case $1 in
    -n) runs=$2; shift 2 ;;
    -l) levels=$2; shift 2 ;;
    *) break ;;
  esac
done
work=$root/bench/work/speed
rm -rf "$work"
mkdir -p "$work"
corpus=$root/../shared/corpus/calgary
files=("$@")
if ((${#files[@]} == 0)); then
  tar --format=ustar -b 1 --owner=0 --group=0 --mode=644 --mtime=@0 -cf "$work/calgary.tar" -C "$corpus" \
    bib book1 book2 geo news obj1 obj2 paper1 paper2 pic progc progl progp trans
  files=("$corpus/book1" "$work/calgary.tar")
fi

# model_speed DIR NAME: builds the library of the tree in DIR and the tool,
# each tree's own, since the library's interface changes from one revision
# to another.
build_tool() {
  local tree=$1 name=$2
  cmake -S "$tree" -B "$work/build-$name" -DCMAKE_BUILD_TYPE=Release -DZORVIX_TESTS=OFF >/dev/null
  cmake --build "$work/build-$name" -j8 --target zorvix_core >/dev/null
  g++ -std=c++20 -O2 -I"$tree/src" "$tree/bench/model_speed.cpp" "$work/build-$name/libzorvix_core.a" \
    -o "$work/model_speed-$name"
}

git -C "$root" worktree add -q --detach "$work/old" "$rev"
trap 'git -C "$root" worktree remove --force "$work/old" 2>/dev/null || true' EXIT
build_tool "$work/old" old
build_tool "$root" new
old_id=$(git -C "$root" rev-parse --short "$rev")
new_id=$(git -C "$root" rev-parse --short HEAD)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

{
  echo "# Coding speed before and after"
  echo
  echo "Written by \`bench/speed_vs.sh $rev -n $runs -l \"$levels\"\` on $(date -u '+%Y-%m-%d %H:%M UTC')," \
    "CPU $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
  echo "The coding core alone (block stream, coder and models, no front end), one thread, median of $runs"
  echo "runs with the two builds taking turns. KB/s = 1000 input bytes per wall-clock second."
  echo
  echo "| file | level | before ($old_id) compress | after ($new_id) compress | ratio | before extract | after extract | ratio |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for f in "${files[@]}"; do
    for l in $levels; do
      : >"$work/old.c"; : >"$work/old.x"; : >"$work/new.c"; : >"$work/new.x"
      for ((i = 0; i < runs; i++)); do
        for v in old new; do
          read -r _ _ coded c x < <("$work/model_speed-$v" "$l" "$f")
          echo "$c" >>"$work/$v.c"
          echo "$x" >>"$work/$v.x"
          echo "$coded" >"$work/$v.size"
        done
      done
      if ! cmp -s "$work/old.size" "$work/new.size"; then
        echo "the two builds code $(basename "$f") at level $l to different sizes" >&2
        exit 1
      fi
      oc=$(median <"$work/old.c"); nc=$(median <"$work/new.c")
      ox=$(median <"$work/old.x"); nx=$(median <"$work/new.x")
      awk -v f="$(basename "$f")" -v l="$l" -v oc="$oc" -v nc="$nc" -v ox="$ox" -v nx="$nx" \
        'BEGIN { printf "| %s | %s | %s | %s | %.2f | %s | %s | %.2f |\n", f, l, oc, nc, nc / oc, ox, nx, nx / ox }'
    done
  done
} >"$root/bench/SPEED.md.tmp"
mv "$root/bench/SPEED.md.tmp" "$root/bench/SPEED.md"
cat "$root/bench/SPEED.md"
