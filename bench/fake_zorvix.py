#!/usr/bin/env python3
"""Stand-in for the zorvix binary, for checking bench/run.sh on its own.

Speaks the same command line and writes the same archive header, but stores
the files' bytes uncompressed:

  fake_zorvix.py -L archive files...     creates archive.zorvix
  fake_zorvix.py -d dir1/archive.zorvix dir2

FAKE_ZORVIX_FAULT=corrupt flips one byte of every extracted file;
FAKE_ZORVIX_FAULT=noarchive makes compression write nothing (still exit 0);
FAKE_ZORVIX_FAULT=threads writes another header level when ZORVIX_THREADS=2,
so that the archive bytes depend on the thread count.
"""

import os
import sys


def main(argv):
    fault = os.environ.get("FAKE_ZORVIX_FAULT", "")
    level, args = 5, argv
    if args and len(args[0]) == 2 and args[0][0] == "-":
        opt, args = args[0][1], args[1:]
        extract = opt == "d"
        if opt.isdigit():
            level = int(opt)
    else:
        extract = False
    if not args:
        print("usage: fake_zorvix.py -L archive files... | -d archive.zorvix dir")
        return 0
    if args[0].lower().endswith(".zorvix") and len(args[0]) > 7:
        extract = True

    if not extract:
        files = [f for f in args if os.path.isfile(f)]
        if not files or fault == "noarchive":
            print("Nothing to compress\n")
            return 0
        archive = args[0] + ".zorvix"
        blobs = [open(f, "rb").read() for f in files]
        shown = 9 if fault == "threads" and os.environ.get("ZORVIX_THREADS") == "2" else level
        header = f"zorvix -{shown}\r\n" + "".join(
            f"{len(b)}\t{os.path.basename(f)}\r\n" for f, b in zip(files, blobs))
        with open(archive, "wb") as out:
            out.write(header.encode() + b"\x1a" + b"".join(blobs))
        print(f"Creating archive {archive} with {len(files)} file(s)...")
        print(f"{sum(map(len, blobs))} -> {os.path.getsize(archive)}")
        print(f"Time 0.00 sec, used {4096 << level} bytes of memory")
        return 0

    archive = args[0]
    target = args[1] if len(args) > 1 else (os.path.dirname(archive) or ".")
    data = open(archive, "rb").read()
    end = data.index(b"\x1a")
    lines = data[:end].decode().split("\r\n")[1:-1]
    pos = end + 1
    for line in lines:
        size, name = line.split("\t", 1)
        body = bytearray(data[pos:pos + int(size)])
        pos += int(size)
        if fault == "corrupt" and body:
            body[len(body) // 2] ^= 1
        path = os.path.join(target, name)
        if os.path.exists(path):
            same = open(path, "rb").read() == bytes(body)
            print(f"Comparing {path} {size} -> {'identical' if same else 'differ'}")
        else:
            with open(path, "wb") as out:
                out.write(body)
            print(f"Extracting {path} {size} -> done")
    print(f"Time 0.00 sec, used {4096 << level} bytes of memory")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
