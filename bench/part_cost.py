#!/usr/bin/env python3
"""The cost of independence: how much larger the archives of independent
parts are, summed, than one archive of the whole input, against the part
size S, on the named trees of bench/trees.sh.

A tree's files are taken in the order zorvix gathers a folder (the entries
of each folder sorted by the bytes of their names, depth first). A part takes
whole files while its input stays at most S bytes; a file larger than S
becomes ceil(size / S) pieces of S bytes (the last shorter), each its own
part. Each part is archived on its own as a plain archive of exactly its
files, stored under the same names as in the whole tree (a piece under the
file's name plus ".piece-K-of-N"), and the cost is the sum of the parts'
archive sizes over the size of one archive of the tree, minus one.

    bench/part_cost.py [--zorvix PATH] [--jobs 6] [--trees DIR]
                       [--plan "1:2,4,8,16,32 5:4,8,16"] [--only NAME...]
                       [--out bench/PARTS.md] [--table NAME] [--table-only]

An S in the plan is in MiB, or "/N": the tree's total divided into N parts
(rounded up). --only all measures the four trees as one input (the links
that bench/trees.sh makes in trees/all). The table goes into --out between
the markers of --table (default "trees").

Every archive size is kept in bench/parts-work/sizes.csv, keyed by the
tree's checksum, the level and the part's files, so that an interrupted run
goes on where it stopped and a second run only builds the table. The key
leaves out the build: the archive format is exact, so every correct build
makes the same sizes (remove the file to measure anew).
"""

import argparse
import csv
import datetime
import hashlib
import os
import platform
import shlex
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor, as_completed

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MIB = 1 << 20
TREES = ["source", "docs", "text", "binary"]


def gathered(tree):
    """(stored name, path, size) of every regular file below tree, in the
    order zorvix gathers them; stored names start with the tree's name."""
    base = os.path.basename(tree)
    found = []

    def walk(path, stored):
        names = sorted(os.listdir(path), key=os.fsencode)
        for name in names:
            full = os.path.join(path, name)
            if os.path.isdir(full):
                walk(full, stored + "/" + name)
            elif os.path.isfile(full):
                found.append((stored + "/" + name, full, os.path.getsize(full)))

    walk(tree, base)
    return found


def cut(files, s):
    """The parts for part size s: each a list of (stored, path, offset,
    length, piece) where piece is None or (k, n)."""
    parts, current, used = [], [], 0
    for stored, path, size in files:
        if size > s:
            if current:
                parts.append(current)
                current, used = [], 0
            n = -(-size // s)
            for k in range(n):
                length = min(s, size - k * s)
                parts.append([(stored, path, k * s, length, (k + 1, n))])
            continue
        if used + size > s and current:
            parts.append(current)
            current, used = [], 0
        current.append((stored, path, 0, size, None))
        used += size
    if current:
        parts.append(current)
    return parts


def part_key(part):
    h = hashlib.sha256()
    for stored, _, offset, length, piece in part:
        h.update(f"{stored}\0{offset}\0{length}\0{piece}\n".encode())
    return h.hexdigest()[:20]


def tree_sum(tree):
    """The checksum bench/trees.sh records (the first 16 hex digits)."""
    listing = subprocess.run(
        "find -L . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum",
        shell=True, cwd=tree, check=True, capture_output=True, text=True)
    return listing.stdout[:16]


class Sizes:
    """Archive sizes already measured, in a CSV that grows as jobs end."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.known = {}
        if os.path.exists(path):
            with open(path, newline="") as f:
                for row in csv.DictReader(f):
                    self.known[(row["tree_sum"], row["level"], row["part"])] = int(row["bytes"])
        else:
            with open(path, "w", newline="") as f:
                csv.writer(f).writerow(["tree_sum", "level", "part", "input", "bytes", "seconds"])

    def get(self, tsum, level, key):
        return self.known.get((tsum, str(level), key))

    def put(self, tsum, level, key, input_bytes, size, seconds):
        with self.lock:
            self.known[(tsum, str(level), key)] = size
            with open(self.path, "a", newline="") as f:
                csv.writer(f).writerow([tsum, level, key, input_bytes, size, f"{seconds:.1f}"])


def archive(zorvix, level, folder, name, where):
    """Compresses folder (a directory inside where) to where/arc.zorvix;
    returns its size and the seconds taken."""
    os.makedirs(where, exist_ok=True)
    out = os.path.join(where, "arc")
    env = dict(os.environ, ZORVIX_THREADS="1")
    start = datetime.datetime.now()
    run = subprocess.run([zorvix, f"-{level}", out, name], cwd=folder, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = (datetime.datetime.now() - start).total_seconds()
    if run.returncode != 0:
        raise RuntimeError(f"zorvix -{level} failed in {folder}: {run.stderr.strip()}")
    size = os.path.getsize(out + ".zorvix")
    shutil.rmtree(where, ignore_errors=True)
    return size, seconds


def measure_part(zorvix, level, tree, part, scratch):
    """Lays out a part's files under the tree's own name and archives them.
    Whole files are symbolic links, which zorvix follows: a hard link would
    change the file's status under other runs that read it at the same time,
    and they would take the file as changed while it was read. A piece is a
    copy of its bytes, with the file's time."""
    base = os.path.basename(tree)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        for stored, path, offset, length, piece in part:
            target = os.path.join(scratch, stored)
            if piece:
                target += f".piece-{piece[0]}-of-{piece[1]}"
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if piece is None:
                os.symlink(os.path.abspath(path), target)
            else:
                with open(path, "rb") as src, open(target, "wb") as dst:
                    src.seek(offset)
                    dst.write(src.read(length))
                st = os.stat(path)
                os.utime(target, (st.st_atime, st.st_mtime))
        return archive(zorvix, level, scratch, base, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def parse_plan(text):
    """LEVEL:S,S,... items; an S is in MiB, or "/N" for the tree's total
    divided into N (rounded up)."""
    plan = {}
    for item in text.split():
        level, sizes = item.split(":")
        plan[int(level)] = [x if x.startswith("/") else float(x) if "." in x else int(x)
                            for x in sizes.split(",")]
    return plan


def part_bytes(s, total):
    if isinstance(s, str):
        return -(-total // int(s[1:]))
    return int(s * MIB)


def label(s):
    return f"S = total{s}" if isinstance(s, str) else f"S = {s} MiB"


def human(n):
    return f"{n / 1e6:.1f} MB"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zorvix", default=os.path.join(ROOT, "build-rel", "zorvix"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--trees", default=os.path.join(HERE, "trees"))
    ap.add_argument("--plan", default="1:2,4,8,16,32 5:4,8,16",
                    help="LEVEL:S,S,... in MiB, one item per level")
    ap.add_argument("--only", nargs="*", default=None, help="trees to measure")
    ap.add_argument("--work", default=os.path.join(HERE, "parts-work"))
    ap.add_argument("--out", default=os.path.join(HERE, "PARTS.md"))
    ap.add_argument("--table", default="trees", help="which marked table of --out to write")
    ap.add_argument("--table-only", action="store_true",
                    help="make no archive: write the table from the sizes measured so far")
    args = ap.parse_args()

    if not os.access(args.zorvix, os.X_OK):
        sys.exit(f"part_cost: no zorvix at {args.zorvix} (build it: cmake --build build-rel)")
    plan = parse_plan(args.plan)
    os.makedirs(args.work, exist_ok=True)
    sizes = Sizes(os.path.join(args.work, "sizes.csv"))

    trees = {}
    for name in args.only or TREES:
        path = os.path.join(args.trees, name)
        if not os.path.isdir(path):
            print(f"part_cost: skipping {name}: no tree at {path} (run bench/trees.sh)", file=sys.stderr)
            continue
        files = gathered(path)
        trees[name] = (path, files, tree_sum(path))
    if not trees:
        sys.exit("part_cost: no tree to measure")

    # Every archive to make: the whole tree, and each part of each S that
    # cuts the tree into more than one part.
    jobs = {}
    layout = {}
    for name, (path, files, tsum) in trees.items():
        total = sum(f[2] for f in files)
        for level, s_list in plan.items():
            jobs[(tsum, level, "whole")] = (level, path, None, total)
            for s in s_list:
                parts = cut(files, part_bytes(s, total))
                if len(parts) < 2:
                    continue
                keys = []
                for part in parts:
                    key = part_key(part)
                    keys.append(key)
                    jobs[(tsum, level, key)] = (level, path, part, sum(p[3] for p in part))
                layout[(name, level, s)] = keys
    todo = [] if args.table_only else [(k, v) for k, v in jobs.items() if sizes.get(*k) is None]
    # Longest first (level 5 whole trees), so that the run ends together.
    todo.sort(key=lambda kv: -(kv[1][3] * (8 if kv[1][0] >= 4 else 1)))
    print(f"part_cost: {len(jobs)} archives, {len(todo)} to make, {args.jobs} at a time", file=sys.stderr)

    def run(item):
        (tsum, level, key), (lvl, path, part, input_bytes) = item
        if part is None:
            size, seconds = archive(args.zorvix, lvl, os.path.dirname(path), os.path.basename(path),
                                    os.path.join(args.work, f"whole-{tsum}-{lvl}"))
        else:
            size, seconds = measure_part(args.zorvix, lvl, path, part,
                                         os.path.join(args.work, f"part-{tsum}-{lvl}-{key}"))
        sizes.put(tsum, level, key, input_bytes, size, seconds)
        return item, size, seconds

    done = 0
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for f in as_completed([pool.submit(run, item) for item in todo]):
            item, size, seconds = f.result()
            done += 1
            print(f"part_cost: {done}/{len(todo)} level {item[1][0]} {human(item[1][3])} -> {size} bytes "
                  f"in {seconds:.0f} s", file=sys.stderr)

    write_table(args, plan, trees, layout, sizes)


def cost_rows(plan, trees, layout, sizes):
    """Per level: rows of (tree, input bytes, whole archive, [(parts, sum)
    or None per S]) for the trees whose whole archive is measured."""
    table = {}
    for level in sorted(plan):
        rows = []
        for name, (_, files, tsum) in trees.items():
            whole = sizes.get(tsum, level, "whole")
            if whole is None:
                continue
            cells = []
            for s in plan[level]:
                keys = layout.get((name, level, s))
                if keys is None:  # one part: the whole archive itself
                    cells.append((1, whole))
                    continue
                got = [sizes.get(tsum, level, k) for k in keys]
                cells.append(None if None in got else (len(keys), sum(got)))
            rows.append((name, sum(f[2] for f in files), whole, cells))
        table[level] = rows
    return table


def write_table(args, plan, trees, layout, sizes):
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    rev = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, capture_output=True,
                         text=True).stdout.strip()
    lines = [
        f"Measured {datetime.date.today().isoformat()} on {cpu} ({platform.machine()}, "
        f"{os.cpu_count()} CPUs; {args.jobs} archives at a time, each on one thread), "
        f"zorvix at {rev}, with",
        "",
        "    bench/trees.sh",
        "    bench/part_cost.py " + shlex.join(a for a in sys.argv[1:] if a != "--table-only"),
        "",
        "Each cell: the cost in percent (the parts' archives summed over one",
        "archive of the tree, minus one) and, in brackets, the number of parts.",
        "",
    ]
    for level, rows in cost_rows(plan, trees, layout, sizes).items():
        lines.append(f"Level {level}:")
        lines.append("")
        lines.append("| tree | input bytes | one archive | " +
                     " | ".join(label(s) for s in plan[level]) + " |")
        lines.append("|---|--:|--:|" + "--:|" * len(plan[level]))
        totals = [[0, 0] for _ in plan[level]]
        for name, total, whole, cells in rows:
            shown = []
            for t, cell in zip(totals, cells):
                if cell is None:
                    shown.append("?")
                    t[1] = None
                    continue
                parts, summed = cell
                shown.append(f"{100 * (summed / whole - 1):+.2f} % ({parts})")
                if t[1] is not None:
                    t[0] += summed
                    t[1] += whole
            lines.append(f"| {name} | {total:,} | {whole:,} | " + " | ".join(shown) + " |")
        if len(rows) > 1:
            lines.append(f"| together | {sum(r[1] for r in rows):,} | {sum(r[2] for r in rows):,} | " +
                         " | ".join(f"{100 * (a / b - 1):+.2f} %" if b else "?" for a, b in totals) + " |")
        lines.append("")
        # Each cut costs about the same bytes, so an input long enough for
        # many full parts of this size pays the bytes one cut adds over the
        # archive of one part of S bytes (at the tree's own ratio).
        lines.append(f"Level {level}, estimated for a long input cut into many full parts: the bytes "
                     "one cut added, over the archive of S bytes of the tree:")
        lines.append("")
        lines.append("| tree | " + " | ".join(label(s) for s in plan[level]) + " |")
        lines.append("|---|" + "--:|" * len(plan[level]))
        for name, total, whole, cells in rows:
            shown = []
            for s, cell in zip(plan[level], cells):
                if cell is None or cell[0] < 2:
                    shown.append("?" if cell is None else "")
                    continue
                parts, summed = cell
                per_cut = (summed - whole) / (parts - 1)
                shown.append(f"{100 * per_cut / (whole * part_bytes(s, total) / total):+.2f} %")
            lines.append(f"| {name} | " + " | ".join(shown) + " |")
        lines.append("")
    text = "\n".join(lines)
    begin = f"<!-- table {args.table}: bench/part_cost.py writes from here -->"
    end = f"<!-- end of table {args.table} -->"
    doc = open(args.out).read() if os.path.exists(args.out) else f"{begin}\n{end}\n"
    if begin not in doc or end not in doc:
        sys.exit(f"part_cost: {args.out} has no table markers; the table is:\n{text}")
    head, rest = doc.split(begin, 1)
    tail = rest.split(end, 1)[1]
    with open(args.out, "w") as f:
        f.write(f"{head}{begin}\n{text}\n{end}{tail}")
    print(text)
    print(f"part_cost: table written into {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
