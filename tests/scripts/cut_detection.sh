#!/usr/bin/env bash
# How many cuts of an archive's last bytes extraction fails to report: the
# figure behind doc/reliability.md. Every cut of the last
# COUNT bytes is extracted afresh; a cut that ends with status 0 passed
# unseen and is listed. Not part of CI.
#
#   tests/scripts/cut_detection.sh ZORVIX_BINARY ARCHIVE [COUNT]
#
# COUNT defaults to 100.
set -euo pipefail
zorvix=$(realpath "${1:?usage: cut_detection.sh ZORVIX_BINARY ARCHIVE [COUNT]}")
archive=$(realpath "${2:?usage: cut_detection.sh ZORVIX_BINARY ARCHIVE [COUNT]}")
count=${3:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$(stat -c %s "$archive")
unseen=()
for ((cut = 1; cut <= count && cut < size; ++cut)); do
  head -c $((size - cut)) "$archive" >"$work/cut.zorvix"
  rm -rf "$work/out"
  if "$zorvix" -d "$work/cut.zorvix" "$work/out" </dev/null >/dev/null 2>&1; then unseen+=("$cut"); fi
done
echo "$(basename "$archive"): ${#unseen[@]} of $((cut - 1)) cuts passed unseen${unseen:+ (bytes cut: ${unseen[*]})}"
