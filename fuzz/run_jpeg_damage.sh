#!/bin/sh
# Builds the damaged-JPEG fuzzer against a configured build tree's library
# (sanitizer flags follow the tree's ZORVIX_SANITIZE setting) and runs it on
# the test images. Extra arguments go to the fuzzer (for example -n 100).
#   fuzz/run_jpeg_damage.sh BUILD_DIR [ARGS...]
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: run_jpeg_damage.sh BUILD_DIR [ARGS...]}
shift
cmake --build "$BUILD" --target zorvix_core -j8
FLAGS="-std=c++20 -O2 -Wall -Wextra -Wpedantic"
if grep -q '^ZORVIX_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  FLAGS="$FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
fi
${CXX:-c++} $FLAGS -I"$ROOT/src" "$ROOT/fuzz/jpeg_damage.cpp" "$BUILD/libzorvix_core.a" -o "$BUILD/jpeg_damage"
D="$ROOT/tests/unit/data"
"$BUILD/jpeg_damage" "$@" "$D/jpeg_444.jpg" "$D/jpeg_420_restart.jpg" "$D/jpeg_422_optimized.jpg" \
  "$D/jpeg_grey.jpg" "$D/jpeg_progressive.jpg"
