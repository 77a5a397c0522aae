#!/usr/bin/env bash
# Large inputs at level 1, not part of CI (the 1 GiB file takes over an hour
# each way): a tree of 10,000 small files and one large file are archived,
# extracted afresh and compared byte for byte, and then compared once more
# by zorvix itself over the originals. Each step prints its time and the
# program's peak resident memory (from /usr/bin/time), which must stay
# flat: the same for 10 MiB as for 1 GiB.
#
#   tests/scripts/large_inputs.sh ZORVIX_BINARY [WORK_DIR] [LARGE_FILE_MIB]
#
# WORK_DIR (default /tmp/zorvix-large) needs about three times the large
# file's size free; LARGE_FILE_MIB defaults to 1024.
set -euo pipefail
zorvix=$(realpath "${1:?usage: large_inputs.sh ZORVIX_BINARY [WORK_DIR] [LARGE_FILE_MIB]}")
work=${2:-/tmp/zorvix-large}
mib=${3:-1024}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

measure() {  # label, then the command
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, peak RSS %M KB" -o time.txt "$@" </dev/null >log.txt 2>&1 || {
    local rc=$?
    cat time.txt
    tail -n 20 log.txt
    echo "$label: zorvix exited with status $rc" >&2
    exit 1
  }
  cat time.txt
}

# 10,000 files of 0 to 2,047 bytes in 100 folders: text lines, counters and
# pseudo-random bytes.
python3 - <<'PY'
import os, random
r = random.Random(10000)
for d in range(100):
    os.makedirs(f"tree/d{d:02}", exist_ok=True)
    for f in range(100):
        n = r.randrange(2048)
        kind = r.randrange(3)
        if kind == 0:
            data = (f"file {d}/{f}: line of text that repeats\n" * (n // 30 + 1)).encode()[:n]
        elif kind == 1:
            data = b"".join(i.to_bytes(4, "little") for i in range(n // 4 + 1))[:n]
        else:
            data = r.randbytes(n)
        open(f"tree/d{d:02}/f{f:02}", "wb").write(data)
PY
echo "tree: $(find tree -type f | wc -l) files, $(du -sb tree | cut -f1) bytes"
measure "10,000 files, compress" "$zorvix" -1 tree
measure "10,000 files, extract" "$zorvix" -d tree.zorvix out
diff -r tree out/tree
measure "10,000 files, compare" "$zorvix" -d tree.zorvix .
[[ $(grep -c "identical" log.txt) == 10000 ]]
echo "10,000 files: round trip exact"
rm -rf out tree.zorvix

# The large file: each MiB half pseudo-random bytes, half text.
python3 - "$mib" <<'PY'
import random, sys
r = random.Random(1024)
line = b"the quick brown fox jumps over the lazy dog 0123456789\n"
text = (line * (524288 // len(line) + 1))[:524288]
with open("large", "wb") as f:
    for i in range(int(sys.argv[1])):
        f.write(r.randbytes(524288))
        f.write(text)
PY
echo "large: $(stat -c %s large) bytes"
measure "large file, compress" "$zorvix" -1 large
echo "archive: $(stat -c %s large.zorvix) bytes"
mkdir out
measure "large file, extract" "$zorvix" -d large.zorvix out
cmp large out/large
echo "large file: round trip exact"
rm -rf "$work"
