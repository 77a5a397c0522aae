#!/usr/bin/env bash
# Builds zorvix and runs it on the bundled example texts: compresses them at
# level 5 into build/examples.zorvix, shows the sizes, extracts the archive
# into build/extracted, and compares it with the originals.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j8 --target zorvix >/dev/null
rm -rf build/examples.zorvix build/extracted
build/zorvix -5 build/examples examples/*.txt
echo
ls -l examples/*.txt build/examples.zorvix
echo
build/zorvix -d build/examples.zorvix build/extracted
echo
build/zorvix -d build/examples.zorvix examples
