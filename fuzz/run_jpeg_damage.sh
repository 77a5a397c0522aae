#!/bin/sh
# Builds the damaged-JPEG fuzzer in a configured build tree (sanitizer flags
# follow the tree's ZORVIX_SANITIZE setting) and runs it on the test images.
# Extra arguments go to the fuzzer (for example -n 100).
#   fuzz/run_jpeg_damage.sh BUILD_DIR [ARGS...]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: run_jpeg_damage.sh BUILD_DIR [ARGS...]}
shift
cmake --build "$BUILD" --target jpeg_damage -j8
D="$ROOT/tests/unit/data"
"$BUILD/fuzz/jpeg_damage" "$@" "$D/jpeg_444.jpg" "$D/jpeg_420_restart.jpg" "$D/jpeg_422_optimized.jpg" \
  "$D/jpeg_grey.jpg" "$D/jpeg_progressive.jpg"
