#!/usr/bin/env bash
# Assembles the four named trees that bench/part_cost.py measures, from
# Debian packages only, into bench/trees/ (or DIR):
#
#   source  the C and C++ headers of libstdc++-12-dev, libc6-dev,
#           linux-libc-dev and llvm-14-dev, as installed
#   docs    the manual pages of manpages, manpages-dev and git-man
#           (uncompressed), and the HTML pages of python3.11-doc's library
#           reference, language reference and tutorial
#   text    the GNU Collaborative International Dictionary of English
#           (dict-gcide), uncompressed: one file of 40 MB of English prose
#   binary  cc1plus of cpp-12, the C++ compiler proper: one x86-64
#           executable of 35 MB
#   all     links to the four, to measure them as one input
#
#   bench/trees.sh [--no-install] [--record] [DIR]
#
# Missing packages are installed with apt-get when running as root (unless
# --no-install); a tree whose packages are still missing is skipped with a
# message. Only regular files are taken (links are left out), every file gets
# mode 644 and one fixed time, so a tree is the same bytes on every machine
# with the same package versions. Each tree's file count, bytes and checksum
# are compared with bench/trees.txt; --record writes them there instead.
#
# The checksum is that of `sha256sum` over the sorted list of the tree's
# files: (cd DIR/NAME && find . -type f -print0 | LC_ALL=C sort -z |
# xargs -0 sha256sum | sha256sum).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
manifest="$here/trees.txt"
install=1
record=0
out="$here/trees"
while (($#)); do
  case "$1" in
    --no-install) install=0 ;;
    --record) record=1 ;;
    -h | --help)
      sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "trees: unknown option $1" >&2
      exit 2
      ;;
    *) out=$1 ;;
  esac
  shift
done

note() { printf 'trees: %s\n' "$*" >&2; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
version() { dpkg-query -W -f='${Version}' "$1"; }

# Installs what is missing of the packages given; fails when one is still
# missing afterwards.
need() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  if ((install)) && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    note "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2 ||
      { apt-get update >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2; } ||
      true
  fi
  for p in "${missing[@]}"; do installed "$p" || return 1; done
}

# Copies the regular files of package $1 whose path matches the extended
# regular expression $2 into the tree at $3, under their installed paths.
take_files() {
  local pkg=$1 pattern=$2 tree=$3 f
  dpkg -L "$pkg" | grep -E "$pattern" | while IFS= read -r f; do
    [[ -f $f && ! -L $f ]] || continue
    mkdir -p "$tree$(dirname "$f")"
    cp "$f" "$tree$f"
  done
}

# The same for gzipped files, stored uncompressed without the .gz.
take_gunzipped() {
  local pkg=$1 pattern=$2 tree=$3 f
  dpkg -L "$pkg" | grep -E "$pattern" | while IFS= read -r f; do
    [[ -f $f && ! -L $f ]] || continue
    mkdir -p "$tree$(dirname "$f")"
    case "$f" in
      *.gz) gzip -dc "$f" > "$tree${f%.gz}" ;;
      *) cp "$f" "$tree$f" ;;
    esac
  done
}

build_source() {
  local t=$1 p
  for p in libstdc++-12-dev libc6-dev linux-libc-dev llvm-14-dev; do
    take_files "$p" '/include/' "$t"
  done
}

build_docs() {
  local t=$1 p
  for p in manpages manpages-dev git-man; do
    take_gunzipped "$p" '^/usr/share/man/' "$t"
  done
  take_files python3.11-doc '^/usr/share/doc/python3.11/html/(library|reference|tutorial)/' "$t"
}

build_text() { gzip -dc /usr/share/dictd/gcide.dict.dz > "$1/gcide.dict"; }

build_binary() { cp /usr/lib/gcc/x86_64-linux-gnu/12/cc1plus "$1/cc1plus"; }

declare -A packages=(
  [source]="libstdc++-12-dev libc6-dev linux-libc-dev llvm-14-dev"
  [docs]="manpages manpages-dev git-man python3.11-doc"
  [text]="dict-gcide"
  [binary]="cpp-12"
)

mkdir -p "$out"
lines=()
status=0
for name in source docs text binary; do
  read -ra pkgs <<< "${packages[$name]}"
  if ! need "${pkgs[@]}"; then
    note "skipping $name: package missing (${pkgs[*]})"
    continue
  fi
  tree="$out/$name"
  rm -rf "$tree"
  mkdir -p "$tree"
  "build_$name" "$tree"
  # One mode and one time for every file and folder: the archive keeps them.
  find "$tree" -type d -exec chmod 755 {} +
  find "$tree" -type f -exec chmod 644 {} +
  find "$tree" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
  files=$(find "$tree" -type f | wc -l)
  bytes=$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  sum=$(cd "$tree" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
  sources=""
  for p in "${pkgs[@]}"; do sources+="$p=$(version "$p") "; done
  line="$name files=$files bytes=$bytes sha256=$sum from ${sources% }"
  lines+=("$line")
  if ((record)); then
    note "$line"
  elif ! [[ -f $manifest ]]; then
    note "$line (no $manifest to compare with)"
  else
    recorded=$(grep "^$name " "$manifest" | sed 's/ from .*//' || true)
    if [[ $recorded == "${line% from *}" ]]; then
      note "$name: the same as recorded ($files files, $bytes bytes)"
    else
      note "$name DIFFERS from the recorded tree:"
      note "  recorded: ${recorded:-nothing}"
      note "  here:     $line"
      status=1
    fi
  fi
done

# all: the four trees as one input, through links that zorvix follows.
rm -rf "$out/all"
mkdir -p "$out/all"
for name in source docs text binary; do
  [[ -d $out/$name ]] && ln -s "../$name" "$out/all/$name"
done

if ((record)); then
  {
    echo "# The named trees of bench/trees.sh: name, file count, total bytes,"
    echo "# the first 16 hex digits of the tree's checksum, and the packages it"
    echo "# was taken from."
    printf '%s\n' "${lines[@]}"
  } > "$manifest"
  note "recorded in $manifest"
fi
exit $status
