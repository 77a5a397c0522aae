#!/bin/sh
# Regenerates the JPEG test images from a small synthetic picture (a seeded
# plasma with fine noise, so the coefficients look like a photograph's).
# Needs python3 and cjpeg (libjpeg-turbo-progs); the tests only read the
# committed results.
#   make_jpeg_fixtures.sh [WIDTH HEIGHT OUTDIR]
# With PPM_OUT set, the picture itself is also kept there.
set -e
W=${1:-64}; H=${2:-48}; OUT=${3:-$(dirname "$0")}
PPM=$(mktemp)
python3 - "$W" "$H" "$PPM" <<'PY'
import random, sys
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rnd = random.Random(5)
n = 1
while n < max(w, h): n *= 2
def plasma(rough):
    g = [[0.0] * (n + 1) for _ in range(n + 1)]
    for y in (0, n):
        for x in (0, n): g[y][x] = rnd.uniform(0, 255)
    step, amp = n, 128.0
    while step > 1:
        half = step // 2
        for y in range(half, n, step):
            for x in range(half, n, step):
                g[y][x] = (g[y-half][x-half] + g[y-half][x+half] + g[y+half][x-half] +
                           g[y+half][x+half]) / 4 + rnd.uniform(-amp, amp)
        for y in range(0, n + 1, half):
            for x in range((y + half) % step, n + 1, step):
                s = [g[yy][xx] for yy, xx in ((y-half, x), (y+half, x), (y, x-half), (y, x+half))
                     if 0 <= yy <= n and 0 <= xx <= n]
                g[y][x] = sum(s) / len(s) + rnd.uniform(-amp, amp)
        step, amp = half, amp * rough
    return g
planes = [plasma(0.55), plasma(0.6), plasma(0.5)]
with open(path, 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (w, h))
    px = bytearray()
    for y in range(h):
        for x in range(w):
            for p in planes:
                px.append(max(0, min(255, int(p[y][x] + rnd.gauss(0, 4)))))
    f.write(px)
PY
cjpeg -baseline -sample 1x1 -quality 85 -outfile "$OUT/jpeg_444.jpg" "$PPM"
cjpeg -baseline -sample 2x2 -quality 85 -restart 1 -outfile "$OUT/jpeg_420_restart.jpg" "$PPM"
cjpeg -baseline -sample 2x1 -quality 75 -optimize -outfile "$OUT/jpeg_422_optimized.jpg" "$PPM"
cjpeg -baseline -grayscale -quality 85 -outfile "$OUT/jpeg_grey.jpg" "$PPM"
cjpeg -progressive -quality 85 -outfile "$OUT/jpeg_progressive.jpg" "$PPM"
if [ -n "$PPM_OUT" ]; then cp "$PPM" "$PPM_OUT"; fi
rm -f "$PPM"
