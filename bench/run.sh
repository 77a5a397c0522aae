#!/usr/bin/env bash
# Benchmark zorvix against general-purpose compressors on the public corpora.
#
#   bench/run.sh [options] [extra folders...]
#
# Builds a release binary into build-bench/, installs missing peers with
# apt-get, measures every file of ../shared/corpus (plus the Calgary corpus as
# one tar, plus every file under each extra folder) and writes RESULTS.md,
# results.csv and sizes.md into bench/.  See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/run.sh [options] [extra folders...]

  -l, --levels "L..."   zorvix levels to measure (default "1 3 5 8"; "none" for
                        the peers alone, without building zorvix)
  -t, --threads "T..."  ZORVIX_THREADS values to run each level with (default
                        "1"); "default" runs without the variable
  -n, --runs N          runs per measurement; times and memory are the
                        median of N (default 1)
  -p, --peers "P..."    peers to compare with, from: xz zstd bzip2 brotli ppmd
                        zpaq-m4-t1 zpaq-m4 zpaq-m5-t1 zpaq-m5
                        (default all of them; "none" for zorvix alone)
      --zorvix PATH     use this zorvix binary instead of building one
      --vs REV          also build revision REV (from a clone of this
                        repository, in build-bench-vs/) and run it beside
                        each zorvix measurement, with the speed ratios
      --vs-zorvix PATH  the same with a given binary of another revision
      --vs-label NAME   what the rows of --vs-zorvix are called (default
                        its file name; --vs names them by the revision)
      --vs-threads T    run the other build with this ZORVIX_THREADS value
                        (or "default") in every row, not each row's own: with
                        --vs-zorvix naming this build, the default against
                        one thread
      --pin CPUS        hold every command to these processors (taskset -c,
                        e.g. 4,5), the same for both builds
      --pairs N         pinned pairs: with --vs or --vs-zorvix and --pin, N
                        runs (at least 5) of this build and the older one in
                        turn, with the median and range of each pair's
                        speed ratio
      --no-corpus       measure only the extra folders
      --no-install      never call apt-get; fail if a tool is missing
      --chart           also draw ratio_speed.png (needs gnuplot)
  -o, --out DIR         where the results go (default bench/)
  -h, --help            this text

Extra folders are searched recursively; every regular file in them is
measured on its own, and each folder gets its own total.
EOF
}

die() { printf 'bench: error: %s\n' "$*" >&2; exit 1; }
note() { printf 'bench: %s\n' "$*" >&2; }

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
CORPUS="$ROOT/../shared/corpus"
# Scratch space, wiped at the start of every run.  BENCH_WORK moves it (the
# self-test uses that so as not to disturb a real run).
WORK="${BENCH_WORK:-$BENCH_DIR/work}"

levels="1 3 5 8"
threads="1"
runs=1
peers="xz zstd bzip2 brotli ppmd zpaq-m4-t1 zpaq-m4 zpaq-m5-t1 zpaq-m5"
zorvix=""
vs_rev=""
vs_zorvix=""
vs_label=""
vs_threads=""
pin=""
pairs=0
use_corpus=1
install=1
chart=0
out="$BENCH_DIR"
extra=()
# The command as typed, quoted where needed, for the results' header.
command_line="bench/run.sh"
for a in "$@"; do
  if [[ "$a" =~ ^[A-Za-z0-9_./=:,+-]+$ ]]; then command_line+=" $a"; else command_line+=" \"$a\""; fi
done

while [[ $# -gt 0 ]]; do
  case "$1" in
    -l|--levels) [[ $# -ge 2 ]] || die "$1 needs a value"; levels="$2"; shift 2 ;;
    -t|--threads) [[ $# -ge 2 ]] || die "$1 needs a value"; threads="$2"; shift 2 ;;
    -n|--runs) [[ $# -ge 2 ]] || die "$1 needs a value"; runs="$2"; shift 2 ;;
    -p|--peers) [[ $# -ge 2 ]] || die "$1 needs a value"; peers="$2"; shift 2 ;;
    --zorvix) [[ $# -ge 2 ]] || die "$1 needs a value"; zorvix="$2"; shift 2 ;;
    --vs) [[ $# -ge 2 ]] || die "$1 needs a value"; vs_rev="$2"; shift 2 ;;
    --vs-zorvix) [[ $# -ge 2 ]] || die "$1 needs a value"; vs_zorvix="$2"; shift 2 ;;
    --vs-label) [[ $# -ge 2 ]] || die "$1 needs a value"; vs_label="$2"; shift 2 ;;
    --vs-threads) [[ $# -ge 2 ]] || die "$1 needs a value"; vs_threads="$2"; shift 2 ;;
    --pin) [[ $# -ge 2 ]] || die "$1 needs a value"; pin="$2"; shift 2 ;;
    --pairs) [[ $# -ge 2 ]] || die "$1 needs a value"; pairs="$2"; shift 2 ;;
    --no-corpus) use_corpus=0; shift ;;
    --no-install) install=0; shift ;;
    --chart) chart=1; shift ;;
    -o|--out) [[ $# -ge 2 ]] || die "$1 needs a value"; out="$2"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    --) shift; extra+=("$@"); break ;;
    -*) usage >&2; die "unknown option $1" ;;
    *) extra+=("$1"); shift ;;
  esac
done

# Check the options before spending time on a build.
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive whole number, not '$runs'"
[[ -n "${levels// /}" ]] || die "--levels is empty"
[[ "$levels" == none ]] && levels=""
for l in $levels; do
  [[ "$l" =~ ^[0-9]$ ]] || die "a level is one digit 0-9, not '$l'"
done
[[ -n "${threads// /}" ]] || die "--threads is empty"
for t in $threads; do
  [[ "$t" =~ ^[1-9][0-9]*$ || "$t" == default ]] || die "a thread count is a positive whole number or 'default', not '$t'"
done
[[ -n "$vs_rev" && -n "$vs_zorvix" ]] && die "--vs and --vs-zorvix: give one of them"
[[ -n "$vs_rev$vs_zorvix" && "$levels" == "" ]] && die "--vs wants zorvix levels to measure"
if [[ -n "$vs_threads" ]]; then
  [[ "$vs_threads" =~ ^[1-9][0-9]*$ || "$vs_threads" == default ]] ||
    die "--vs-threads wants a positive whole number or 'default', not '$vs_threads'"
  [[ -n "$vs_rev$vs_zorvix" ]] || die "--vs-threads wants the other build (--vs or --vs-zorvix)"
fi
[[ -z "$pin" || "$pin" =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] ||
  die "--pin wants a processor list such as 4,5 or 2-3, not '$pin'"
if [[ "$pairs" != 0 ]]; then
  [[ "$pairs" =~ ^[0-9]+$ && "$pairs" -ge 5 ]] || die "--pairs wants at least 5 pairs, not '$pairs'"
  [[ -n "$vs_rev$vs_zorvix" ]] || die "--pairs wants an older build beside this one (--vs or --vs-zorvix)"
  [[ -n "$pin" ]] || die "--pairs wants the processors to hold both builds to (--pin)"
  runs=$pairs
fi
[[ "$peers" == none ]] && peers=""
[[ -n "$levels$peers" ]] || die "no zorvix level and no peer: nothing to measure"
for p in $peers; do
  case "$p" in
    xz|zstd|bzip2|brotli|ppmd|zpaq-m4-t1|zpaq-m4|zpaq-m5-t1|zpaq-m5) ;;
    *) die "unknown peer '$p' (xz zstd bzip2 brotli ppmd zpaq-m4-t1 zpaq-m4 zpaq-m5-t1 zpaq-m5)" ;;
  esac
done
for d in ${extra[@]+"${extra[@]}"}; do
  [[ -d "$d" ]] || die "extra folder '$d' is not a directory"
done
if [[ $use_corpus -eq 1 ]]; then
  [[ -d "$CORPUS/calgary" && -d "$CORPUS/canterbury" ]] ||
    die "corpus not found at $CORPUS (expected calgary/ and canterbury/)"
elif [[ ${#extra[@]} -eq 0 ]]; then
  die "--no-corpus given and no extra folder: nothing to measure"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# --- tools -------------------------------------------------------------------

# command -> Debian package that provides it
declare -A package_of=(
  [xz]=xz-utils [zstd]=zstd [bzip2]=bzip2 [brotli]=brotli [7z]=p7zip-full
  [zpaq]=zpaq [tar]=tar [gnuplot]=gnuplot-nox [python3]=python3 [/usr/bin/time]=time [taskset]=util-linux
)
# GNU time, by its full path: the shell's own 'time' cannot report memory.
needed=(tar python3 /usr/bin/time)
[[ -n "$pin" ]] && needed+=(taskset)
for p in $peers; do
  case "$p" in ppmd) needed+=(7z) ;; zpaq*) needed+=(zpaq) ;; *) needed+=("$p") ;; esac
done
[[ $chart -eq 1 ]] && needed+=(gnuplot)
[[ -z "$zorvix" && -n "$levels" ]] && needed+=(cmake)

missing=()
for c in "${needed[@]}"; do
  command -v "$c" >/dev/null 2>&1 || missing+=("$c")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  pkgs=()
  for c in "${missing[@]}"; do pkgs+=("${package_of[$c]:-$c}"); done
  if [[ $install -eq 0 ]]; then
    die "missing: ${missing[*]} (install: apt-get install ${pkgs[*]})"
  fi
  [[ $(id -u) -eq 0 ]] || die "missing: ${missing[*]}; run as root or: sudo apt-get install ${pkgs[*]}"
  note "installing ${pkgs[*]}"
  apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >&2 ||
    die "apt-get install ${pkgs[*]} failed"
  for c in "${missing[@]}"; do
    command -v "$c" >/dev/null 2>&1 || die "'$c' still missing after installing ${package_of[$c]:-$c}"
  done
fi
python3 -c 'import sys; sys.exit(sys.version_info < (3, 8))' || die "python3 is older than 3.8"

# --- zorvix --------------------------------------------------------------------

if [[ -z "$levels" ]]; then
  build_note="not measured"
elif [[ -z "$zorvix" ]]; then
  note "building a release binary in build-bench/"
  cmake -S "$ROOT" -B "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DZORVIX_TESTS=OFF >&2 ||
    die "cmake configure failed"
  cmake --build "$ROOT/build-bench" -j "$(nproc)" >&2 || die "build failed"
  zorvix="$ROOT/build-bench/zorvix"
  build_note="release build of this checkout (build-bench/)"
else
  build_note="given binary $zorvix"
fi
if [[ -n "$levels" ]]; then
  [[ -x "$zorvix" ]] || die "zorvix binary '$zorvix' is not executable"
  zorvix=$(cd "$(dirname "$zorvix")" && pwd)/$(basename "$zorvix")
fi
revision=$(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo unknown)

# The older revision to run beside it: built from a clone, which leaves this
# repository's worktrees and branches alone.
if [[ -n "$vs_rev" ]]; then
  vs_dir="$ROOT/build-bench-vs"
  rm -rf "$vs_dir"
  git clone -q "$ROOT" "$vs_dir/src" || die "could not clone $ROOT"
  git -C "$vs_dir/src" checkout -q --detach "$vs_rev" || die "no revision '$vs_rev'"
  vs_label=$(git -C "$vs_dir/src" rev-parse --short HEAD)
  note "building $vs_label in build-bench-vs/"
  cmake -S "$vs_dir/src" -B "$vs_dir/build" -DCMAKE_BUILD_TYPE=Release -DZORVIX_TESTS=OFF >&2 ||
    die "cmake configure of $vs_label failed"
  cmake --build "$vs_dir/build" -j "$(nproc)" --target zorvix >&2 || die "build of $vs_label failed"
  vs_zorvix="$vs_dir/build/zorvix"
elif [[ -n "$vs_zorvix" ]]; then
  [[ -x "$vs_zorvix" ]] || die "zorvix binary '$vs_zorvix' is not executable"
  vs_zorvix=$(cd "$(dirname "$vs_zorvix")" && pwd)/$(basename "$vs_zorvix")
  [[ -n "$vs_label" ]] || vs_label=$(basename "$vs_zorvix")
fi

# --- inputs ----------------------------------------------------------------------

case "$WORK" in
  /*/*) ;;
  *) die "scratch folder '$WORK' must be an absolute path at least two levels deep" ;;
esac
rm -rf "$WORK"
mkdir -p "$WORK"

sets=()
if [[ $use_corpus -eq 1 ]]; then
  sets+=("calgary=$CORPUS/calgary" "canterbury=$CORPUS/canterbury")
  # The classic one-tar form of the Calgary corpus. Owner, group, mode and
  # time are fixed so that the tar, and so its compressed sizes, are the same
  # on every machine; only the 512-byte headers depend on them. Records of one
  # block (-b 1): GNU tar's default 10240-byte records would pad the classic
  # 3,152,896 bytes to 3,153,920.
  mkdir -p "$WORK/tar"
  tar --format=ustar -b 1 --owner=0 --group=0 --numeric-owner --mode=0644 --mtime=@0 \
      -cf "$WORK/tar/calgary.tar" -C "$CORPUS/calgary" \
      bib book1 book2 geo news obj1 obj2 paper1 paper2 pic progc progl progp trans ||
    die "could not build calgary.tar"
  tar_size=$(stat -c %s "$WORK/tar/calgary.tar")
  [[ $tar_size -eq 3152896 ]] || die "calgary.tar is $tar_size bytes, expected 3152896"
  sets+=("calgary.tar=$WORK/tar")
fi
for d in ${extra[@]+"${extra[@]}"}; do
  abs=$(cd "$d" && pwd)
  sets+=("$(basename "$abs")=$abs")
done

cpu=$(grep -m1 '^model name' /proc/cpuinfo | sed 's/^[^:]*: *//' || true)
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'sse2|sse4_2|avx2|avx512f|avx512bw' | tr '\n' ' ' || true)

args=(
  --zorvix "$zorvix" --vs-zorvix "$vs_zorvix" --vs-label "$vs_label" --vs-threads "$vs_threads"
  --levels "$levels" --threads "$threads" --runs "$runs" --peers "$peers"
  --work "$WORK" --out "$out" --command "$command_line"
  --build "$build_note" --revision "$revision"
  --cpu "${cpu:-unknown} ($(nproc) logical CPUs; ${flags% })"
)
[[ $chart -eq 1 ]] && args+=(--chart)
[[ -n "$pin" ]] && args+=(--pin "$pin")
[[ "$pairs" != 0 ]] && args+=(--pairs)
for s in "${sets[@]}"; do args+=(--set "$s"); done

exec python3 "$BENCH_DIR/bench.py" "${args[@]}"
