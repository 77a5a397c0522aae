#!/usr/bin/env python3
"""Writes the generated picture inputs of tests/golden/in: a 24-bit BMP, a
little-endian RGB TIFF whose first directory is at offset 8, and a 1-bit
picture in rows of 216 bytes. Deterministic; run from any folder."""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "in")


def pixel(x, y):
    r = int(127 + 120 * math.sin(x / 5.0) * math.cos(y / 7.0))
    g = int(127 + 120 * math.sin((x + y) / 9.0))
    b = (x * 7 + y * 3) & 255
    return r, g, b


def bmp(width, height):
    row = b""
    rows = []
    for y in range(height):
        row = b"".join(bytes(reversed(pixel(x, y))) for x in range(width))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(row)
    data = b"".join(rows)
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def tiff(width, height):
    # Directory at offset 8: width, height, bits, compression, photometric,
    # strip offset, samples, rows per strip, strip byte count.
    entries = []
    data_offset = 8 + 2 + 12 * 10 + 4 + 6  # directory, then bits-per-sample values
    data_offset = max(data_offset, 204)   # pixels from offset 204 on
    pixels = b"".join(bytes(pixel(x, y)) for y in range(height) for x in range(width))

    def entry(tag, typ, count, value):
        entries.append(struct.pack("<HHII", tag, typ, count, value))

    entry(256, 3, 1, width)
    entry(257, 3, 1, height)
    entry(258, 3, 3, 8 + 2 + 12 * 10 + 4)  # offset of three 8s
    entry(259, 3, 1, 1)
    entry(262, 3, 1, 2)
    entry(273, 4, 1, data_offset)
    entry(277, 3, 1, 3)
    entry(278, 3, 1, height)
    entry(279, 4, 1, len(pixels))
    entry(284, 3, 1, 1)
    head = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)) + b"".join(entries)
    head += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8)
    head += b"\0" * (data_offset - len(head))
    return head + pixels


def bilevel(rows):
    out = bytearray()
    for y in range(rows):
        line = bytearray(216)
        for x in range(1728):
            cx, cy = x - 864, (y - rows // 2) * 8
            ink = (abs(math.hypot(cx, cy) - 300) < 6) or (200 < x < 260 and y % 12 < 5)
            if ink:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in (("pic24.bmp", bmp(30, 20)), ("pic24.tif", tiff(24, 18)), ("fax.bin", bilevel(64))):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
