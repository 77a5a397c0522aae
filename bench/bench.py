#!/usr/bin/env python3
"""Measuring half of bench/run.sh: runs zorvix and the peers on every input
file, checks each round trip and writes RESULTS.md, results.csv, sizes.md and,
when asked, ratio_speed.png.  run.sh builds the binary, installs the tools and
prepares the input sets; this script is not meant to be called by hand."""

import argparse
import csv
import datetime
import hashlib
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

# The peers, each at its strongest ordinary setting and single-threaded so
# that speeds compare with zorvix's single thread; zpaq, the nearest in kind,
# also with its default threads.  PPMd: order 8 gave the smallest
# total over the corpus of all the orders from 5 to 32 (higher orders win a
# little on calgary.tar but lose far more on kennedy.xls and the texts), and
# 1 GB is more model memory than any corpus file fills, so it never restarts.
PPMD_ORDER = 8
PPMD_MEM = "1g"

PEERS = {
    "xz": {
        "label": "xz -9e",
        "setting": "xz -9e -T1",
        "compress": lambda src: ["xz", "-9e", "-T1", "-c", src],
        "extract": lambda arc: ["xz", "-d", "-T1", "-c", arc],
        "version": ["xz", "--version"],
    },
    "zstd": {
        "label": "zstd -22",
        "setting": "zstd --ultra -22 --single-thread",
        "compress": lambda src: ["zstd", "--ultra", "-22", "--single-thread", "-q", "-c", src],
        "extract": lambda arc: ["zstd", "-d", "-q", "-c", arc],
        "version": ["zstd", "-V"],
    },
    "bzip2": {
        "label": "bzip2 -9",
        "setting": "bzip2 -9",
        "compress": lambda src: ["bzip2", "-9", "-c", src],
        "extract": lambda arc: ["bzip2", "-d", "-c", arc],
        "version": ["bzip2", "--help"],
    },
    "brotli": {
        "label": "brotli -q11",
        "setting": "brotli -q 11 -w 24",
        "compress": lambda src: ["brotli", "-q", "11", "-w", "24", "-c", src],
        "extract": lambda arc: ["brotli", "-d", "-c", arc],
        "version": ["brotli", "--version"],
    },
    "ppmd": {
        "label": f"PPMd o{PPMD_ORDER}",
        "setting": f"7z a -t7z -m0=PPMd:mem={PPMD_MEM}:o={PPMD_ORDER} -mx=9 -mmt=1",
        "version": ["7z"],
    },
}

# zpaq writes an archive file of its own: run_once drives it like 7-Zip.
for method in (4, 5):
    for one_thread in (True, False):
        threads = ["-t1"] if one_thread else []
        PEERS[f"zpaq-m{method}" + ("-t1" if one_thread else "")] = {
            "label": f"zpaq -m{method}" + (" -t1" if one_thread else ""),
            "setting": " ".join(["zpaq a -m" + str(method), *threads, "-noattributes"]),
            "zpaq": [f"-m{method}", *threads],
            "version": ["zpaq"],
        }

SEVEN_Z_QUIET = ["-bd", "-bso0", "-bsp0"]


class BenchError(Exception):
    pass


def log_tail(path, lines=15):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join("    " + l for l in map(as_shown, text.splitlines()[-lines:]))


def as_shown(line):
    """The line as a terminal leaves it: zorvix redraws its progress count
    in place with backspaces."""
    cells, pos = [], 0
    for ch in line:
        if ch == "\b":
            pos = max(0, pos - 1)
            continue
        if pos < len(cells):
            cells[pos] = ch
        else:
            cells.append(ch)
        pos += 1
    return "".join(cells).rstrip()


GNU_TIME = "/usr/bin/time"


def timed_command(argv, cwd, log, stdin=None, stdout=None, env=None):
    """Runs argv; returns (wall seconds, peak resident set in KiB).  stdout
    goes to the file stdout if given, else to the log with stderr.

    The peak comes from GNU time rather than from this process's own wait4:
    the kernel carries a process's peak over exec, so a child forked from
    this interpreter would start from the interpreter's size, while GNU time's
    child starts from about 1 MB.  The wall time is taken here, at
    sub-millisecond resolution, and includes GNU time's own start (about a
    millisecond)."""
    rss_file = log + ".rss"
    with open(log, "ab") as logf, \
            open(stdin or os.devnull, "rb") as inf, \
            open(stdout, "wb") if stdout else open(os.devnull, "rb") as outf:
        start = time.perf_counter()
        try:
            code = subprocess.call([GNU_TIME, "-f", "%M", "-o", rss_file, *argv], cwd=cwd,
                                   stdin=inf, stdout=outf if stdout else logf, stderr=logf,
                                   env=env)
        except OSError as e:
            raise BenchError(f"cannot run {GNU_TIME}: {e}")
        elapsed = time.perf_counter() - start
    with open(rss_file) as f:
        report = f.read().split()
    if code != 0:
        raise BenchError(f"{' '.join(argv)} (in {cwd}) exited with status {code}\n"
                         f"  log {log}:\n{log_tail(log)}")
    if not report or not report[-1].isdigit():
        raise BenchError(f"{GNU_TIME} gave no peak memory for {' '.join(argv)}")
    return elapsed, int(report[-1])


def safe_name(name):
    """The name the input gets in the scratch folder: its own, unless zorvix
    would read it as an option or as an archive to extract."""
    if name.startswith("-") or name.lower().endswith(".zorvix"):
        return "input.bin"
    return name


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def first_difference(a, b):
    """Offset of the first byte where files a and b differ (the shorter
    one's length if one is a prefix of the other), or None if they are equal."""
    with open(a, "rb") as fa, open(b, "rb") as fb:
        offset = 0
        while True:
            ca, cb = fa.read(1 << 20), fb.read(1 << 20)
            if ca != cb:
                n = min(len(ca), len(cb))
                return offset + next((i for i in range(n) if ca[i] != cb[i]), n)
            if not ca:
                return None
            offset += len(ca)


# The machine's load when the measuring starts: a loaded machine has misled
# these figures before, so every result says what it ran beside.
LOAD_AT_START = os.getloadavg()[0] if hasattr(os, "getloadavg") else None


def load_text():
    if LOAD_AT_START is None:
        return "unknown"
    return f"1-minute load average {LOAD_AT_START:.2f} at the start, {os.getloadavg()[0]:.2f} at the end"


def body_digest(path):
    """The sha256 of a zorvix archive's body form: without the FF bytes and
    the trailer after the body, which revisions before it do not write."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) >= 32 and data[-32:-24] == b"zorvixTE":
        length = int.from_bytes(data[-16:-8], "little")
        if length + 3 <= len(data):
            data = data[:len(data) - length - 3]
    return hashlib.sha256(data).hexdigest()


class Compressor:
    def __init__(self, key, label, setting, level=None, threads=None, binary=None, baseline=None):
        self.key, self.label, self.setting = key, label, setting
        self.is_zorvix = level is not None
        # zorvix's level, and the ZORVIX_THREADS it runs with (None: its default).
        self.level, self.threads = level, threads
        # Another zorvix binary than the one measured (an older revision), and
        # the key of the compressor of this build it stands beside.
        self.binary, self.baseline = binary, baseline

    def run_once(self, src, run_dir, zorvix_bin, pin=""):
        """Compresses src and extracts it again under run_dir; checks the
        round trip.  Returns a dict of the measurements.  pin: the processors
        every command is held to (taskset -c), or none."""
        def timed(argv, *a, **k):
            return timed_command((["taskset", "-c", pin] if pin else []) + argv, *a, **k)

        fresh_dir(run_dir)
        cdir, xdir = os.path.join(run_dir, "c"), os.path.join(run_dir, "x")
        os.makedirs(cdir)
        os.makedirs(xdir)
        clog, xlog = os.path.join(run_dir, "compress.log"), os.path.join(run_dir, "extract.log")
        name = safe_name(os.path.basename(src))
        reported = None

        if self.is_zorvix:
            level = self.level
            env = dict(os.environ)
            env.pop("ZORVIX_THREADS", None)
            if self.threads is not None:
                env["ZORVIX_THREADS"] = self.threads
            # copy2 keeps the input's mode and time, which the trailer holds.
            shutil.copy2(src, os.path.join(cdir, name))
            zorvix_bin = self.binary or zorvix_bin
            ctime, crss = timed([zorvix_bin, f"-{level}", name], cdir, clog, env=env)
            archive = os.path.join(cdir, name + ".zorvix")
            if not os.path.isfile(archive):
                raise BenchError(f"zorvix -{level} {name} made no archive {archive}\n"
                                 f"  log {clog}:\n{log_tail(clog)}")
            with open(clog, "rb") as f:
                m = re.search(rb"used (\d+) bytes of memory", f.read())
            reported = int(m.group(1)) if m else None
            xtime, xrss = timed([zorvix_bin, "-d", os.path.join("c", name + ".zorvix"), "x"],
                                run_dir, xlog, env=env)
        elif self.key == "ppmd":
            shutil.copyfile(src, os.path.join(cdir, name))
            archive = os.path.join(cdir, name + ".7z")
            ctime, crss = timed(["7z", "a", "-t7z", f"-m0=PPMd:mem={PPMD_MEM}:o={PPMD_ORDER}",
                                 "-mx=9", "-mmt=1", *SEVEN_Z_QUIET, name + ".7z", name],
                                cdir, clog)
            xtime, xrss = timed(["7z", "e", "-y", *SEVEN_Z_QUIET, "-o" + xdir, archive],
                                cdir, xlog)
        elif "zpaq" in PEERS[self.key]:
            options = PEERS[self.key]["zpaq"]
            shutil.copyfile(src, os.path.join(cdir, name))
            archive = os.path.join(cdir, name + ".zpaq")
            ctime, crss = timed(["zpaq", "a", name + ".zpaq", name, *options, "-noattributes"],
                                cdir, clog)
            xtime, xrss = timed(["zpaq", "x", archive, name, "-to", os.path.join(xdir, name),
                                 *options[1:]], cdir, xlog)
        else:
            peer = PEERS[self.key]
            archive = os.path.join(cdir, name + ".out")
            ctime, crss = timed(peer["compress"](src), cdir, clog, stdout=archive)
            xtime, xrss = timed(peer["extract"](archive), xdir, xlog,
                                stdout=os.path.join(xdir, name))

        out = os.path.join(xdir, name)
        if not os.path.isfile(out):
            raise BenchError(f"{self.label}: extraction wrote no {out}\n"
                             f"  log {xlog}:\n{log_tail(xlog)}")
        differ = first_difference(src, out)
        if differ is not None:
            raise BenchError(f"{self.label}: ROUND TRIP FAILED for {src}: the extracted "
                             f"{out} ({os.path.getsize(out)} bytes) differs from the input "
                             f"({os.path.getsize(src)} bytes) at byte {differ}; "
                             f"archive kept in {cdir}")
        return {
            "size": os.path.getsize(archive),
            "digest": body_digest(archive) if self.is_zorvix else None,
            "ctime": ctime, "xtime": xtime, "crss": crss, "xrss": xrss,
            "reported": reported,
        }


def gather(sets):
    """[(set name, [(file name as shown, path, bytes)])], files sorted by name."""
    result, seen = [], set()
    for entry in sets:
        name, _, folder = entry.partition("=")
        base, n = name, 2
        while name in seen or name == "all":
            name, n = f"{base}-{n}", n + 1
        seen.add(name)
        files = []
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames.sort()
            for fn in filenames:
                path = os.path.join(dirpath, fn)
                if not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                shown = os.path.relpath(path, folder)
                if size >= 1 << 31:
                    print(f"bench: skipping {path}: 2 GiB or more, beyond what zorvix archives",
                          file=sys.stderr)
                    continue
                files.append((shown, path, size))
        files.sort()
        if not files:
            raise BenchError(f"no files in {folder}")
        result.append((name, files))
    return result


def tool_version(argv):
    try:
        p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           stdin=subprocess.DEVNULL, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        line = line.strip(" *")
        if re.search(r"\d+\.\d+", line):
            return line
    return "unknown"


# --- aggregation ------------------------------------------------------------

class Row:
    """One file (or one total) measured by one compressor."""

    def __init__(self, nbytes, size, ctime, xtime, crss, xrss, reported):
        self.bytes, self.size = nbytes, size
        self.ctime, self.xtime = ctime, xtime
        self.crss, self.xrss = crss, xrss  # KB
        self.reported = reported

    @property
    def bpb(self):
        return 8.0 * self.size / self.bytes if self.bytes else 0.0

    @property
    def ckbps(self):
        return self.bytes / 1000.0 / self.ctime if self.ctime > 0 else 0.0

    @property
    def xkbps(self):
        return self.bytes / 1000.0 / self.xtime if self.xtime > 0 else 0.0

    @staticmethod
    def total(rows):
        reported = [r.reported for r in rows if r.reported is not None]
        return Row(sum(r.bytes for r in rows), sum(r.size for r in rows),
                   sum(r.ctime for r in rows), sum(r.xtime for r in rows),
                   max(r.crss for r in rows), max(r.xrss for r in rows),
                   max(reported) if reported else None)


def median_row(nbytes, runs):
    reported = [r["reported"] for r in runs if r["reported"] is not None]
    return Row(nbytes, runs[0]["size"],
               statistics.median(r["ctime"] for r in runs),
               statistics.median(r["xtime"] for r in runs),
               statistics.median(r["crss"] for r in runs),
               statistics.median(r["xrss"] for r in runs),
               max(reported) if reported else None)


# --- output -------------------------------------------------------------------

def fmt_int(n):
    return f"{n:,}"


def fmt_speed(v):
    return f"{v:,.0f}" if v >= 100 else f"{v:.1f}"


def fmt_bpb(r):
    return f"{r.bpb:.3f}" if r.bytes else "-"


def fmt_mb(kb):
    return f"{kb * 1024 / 1e6:,.1f}"


def md_table(header, rows, align):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if a == "r" else "---" for a in align) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def pair_rows(comps, sets, times):
    """Per pair of runs (this build's, then the older one's, in turn), the
    older time over this build's, for compression and extraction: rows of
    compressor, file, pairs, the medians of each build's times and the
    median (min-max) of the ratios, each file and each set's total."""
    def ratios(new, old):
        return [o / n if n > 0 else 0.0 for n, o in zip(new, old)]

    def cell(rs):
        return f"{statistics.median(rs):.3f} ({min(rs):.3f}-{max(rs):.3f})"

    body = []
    for c in comps:
        if not c.baseline:
            continue
        label = next(n.label for n in comps if n.key == c.baseline)
        for set_name, files in sets:
            groups = [(f"{set_name}/{shown}", [shown]) for shown, _, _ in files]
            if len(files) > 1:
                groups.append((f"**{set_name} total**", [shown for shown, _, _ in files]))
            for name, shown_list in groups:
                new = [times[(set_name, s, c.baseline)] for s in shown_list]
                old = [times[(set_name, s, c.key)] for s in shown_list]
                # Pair i adds up run i of each file.
                new_c, new_x = ([sum(t[i][k] for t in new) for i in range(len(new[0]))] for k in (0, 1))
                old_c, old_x = ([sum(t[i][k] for t in old) for i in range(len(old[0]))] for k in (0, 1))
                body.append([label, name, str(len(new_c)),
                             f"{statistics.median(new_c):.3f} / {statistics.median(old_c):.3f}",
                             cell(ratios(new_c, old_c)),
                             f"{statistics.median(new_x):.3f} / {statistics.median(old_x):.3f}",
                             cell(ratios(new_x, old_x))])
    return body


def write_outputs(args, comps, sets, table, totals, versions, times):
    keys = [c.key for c in comps]
    labels = [c.label for c in comps]
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    runs_text = (f"{args.runs} runs per measurement; every time and memory figure is the "
                 f"median of the {args.runs} runs" if args.runs > 1 else
                 "1 run per measurement: every time and memory figure is a single run, "
                 "not a median")

    def row_groups():
        """(set name, [(label, Row per compressor key)]) with the set total last."""
        for set_name, files in sets:
            rows = [(set_name if shown == set_name else f"{set_name}/{shown}", fmt_int(nbytes),
                     {k: table[(set_name, shown, k)] for k in keys})
                    for shown, _, nbytes in files]
            if len(files) > 1:  # a total of one file would only repeat it
                total = totals[set_name]
                rows.append((f"**{set_name} total**", fmt_int(total[keys[0]].bytes), total))
            yield set_name, rows
        if "all" in totals:
            yield "all", [("**all**", fmt_int(totals["all"][keys[0]].bytes), totals["all"])]

    def metric_table(cell):
        body = []
        for _, rows in row_groups():
            for label, nbytes, by_key in rows:
                body.append([label, nbytes] + [cell(by_key[k]) for k in keys])
        return md_table(["file", "bytes"] + labels, body, "lr" + "r" * len(keys))

    overall = totals["all"] if "all" in totals else totals[sets[-1][0]]
    overall_name = "all" if "all" in totals else sets[-1][0]

    peers = [c for c in comps if not c.is_zorvix]
    zlevels = [c for c in comps if c.is_zorvix]
    md = [
        "# Benchmark results",
        "",
        "Written by `bench/run.sh`; run it again rather than editing this file.",
        "",
        f"- Date: {now}",
        f"- CPU: {args.cpu}",
        f"- Load: {load_text()}",
        f"- Command: `{args.command}`",
        f"- zorvix: {args.build}, revision `{args.revision}`"
        + (f"; beside it zorvix {args.vs_label} (`{args.vs_zorvix}`)" if args.vs_zorvix else ""),
        f"- Runs: {runs_text}"
        + (f"; every command held to processors {args.pin} (taskset -c)" if args.pin else "") + ".",
        "- Speed: input bytes per second of wall time, in KB/s with KB = 1000 bytes, for "
        "compression and for extraction alike (extraction speed counts the bytes it gives "
        "back). Process start-up is included, so the smallest files look slow.",
        "- Memory: peak resident set size (max RSS) of the process, in MB = 1,000,000 bytes.",
        "- Each file is compressed on its own. Every round trip was checked: the extracted "
        "bytes equal the input.",
        "- Totals add the sizes and the times of a set's files; a total's memory is the "
        "largest of its files."
        + (" `all` adds up the sets." if "all" in totals else ""),
    ]
    if any(name == "calgary.tar" for name, _ in sets):
        md += ["- calgary.tar is the 14 Calgary files as one ustar tar in 512-byte records "
               "(owner, group, mode and time fixed), 3,152,896 bytes; `all` leaves it out, as "
               "it repeats the Calgary files. calgary/pic and canterbury/ptt5 hold the same "
               "bytes, and both count."]
    threaded = [c for c in comps if c.is_zorvix and c.threads != "1"]
    if threaded:
        md.append("- zorvix thread counts: `tN` is compression and extraction with "
                  "ZORVIX_THREADS=N, a level alone its default; every thread count made the "
                  "same archive bytes.")
    if peers:
        md.append("- Peers, same files, same run, one thread each unless the label says "
                  "otherwise (zpaq without -t1 takes its default threads):")
        for c in peers:
            md.append(f"  - {c.label}: `{c.setting}` ({versions[c.key]})")
    md += ["", f"## Summary ({overall_name})", ""]
    summary = []
    for c in comps:
        r = overall[c.key]
        summary.append([c.label, fmt_int(r.size), fmt_bpb(r), fmt_speed(r.ckbps),
                        fmt_speed(r.xkbps), f"{fmt_mb(r.crss)} / {fmt_mb(r.xrss)}"])
    md.append(md_table(["compressor", "bytes", "bits per byte", "compress KB/s",
                        "extract KB/s", "peak MB (c / x)"], summary, "lrrrrr"))
    olds = [c for c in comps if c.baseline]
    if olds:
        md += ["", f"## Speed against zorvix {args.vs_label} ({overall_name})", "",
               f"This build's speed over that of {args.vs_label}, measured in turn in this "
               "run (above 1: this build is faster); both made the same archive bytes.", ""]
        body = []
        for c in olds:
            new, old = overall[c.baseline], overall[c.key]
            body.append([next(n.label for n in comps if n.key == c.baseline),
                         f"{new.ckbps / old.ckbps:.2f}x", f"{new.xkbps / old.xkbps:.2f}x"])
        md.append(md_table(["compressor", "compress", "extract"], body, "lrr"))
    if olds and args.pairs:
        md += ["", f"## Pinned pairs against zorvix {args.vs_label}", "",
               f"Every run on processors {args.pin} (taskset -c), this build and "
               f"{args.vs_label} in turn, {args.runs} pairs; the ratio of each pair is "
               f"{args.vs_label}'s time over this build's (above 1: this build is faster), "
               "given as the median and the range of the pairs. Both made the same archive "
               "bytes in every run. Seconds are medians of wall time.", ""]
        md.append(md_table(["compressor", "file", "pairs", "compress s (this / older)", "compress ratio",
                            "extract s (this / older)", "extract ratio"],
                           pair_rows(comps, sets, times), "llrrrrr"))
    md += ["", "## Bits per byte", "", metric_table(fmt_bpb),
           "", "## Compressed size (bytes)", "", metric_table(lambda r: fmt_int(r.size)),
           "", "## Compression speed (KB/s)", "", metric_table(lambda r: fmt_speed(r.ckbps)),
           "", "## Extraction speed (KB/s)", "", metric_table(lambda r: fmt_speed(r.xkbps)),
           "", "## Peak memory, compress / extract (MB)", "",
           metric_table(lambda r: f"{fmt_mb(r.crss)} / {fmt_mb(r.xrss)}")]
    if zlevels:
        md += ["", "## zorvix memory: own figure against peak RSS", "",
               "The figure zorvix prints (\"used N bytes of memory\"), the largest over the "
               "files, next to the largest peak resident set of its compression runs.", ""]
        body = []
        for c in zlevels:
            r = overall[c.key]
            own = fmt_int(r.reported) if r.reported is not None else "not printed"
            ratio = (f"{r.crss * 1024 / r.reported:.3f}" if r.reported else "-")
            body.append([c.label, own, fmt_int(r.crss * 1024), ratio])
        md.append(md_table(["level", "own figure (bytes)", "peak RSS (bytes)", "RSS / own"],
                           body, "lrrr"))
    # The before-and-after speed table of bench/speed_vs.sh, kept beside this
    # run's figures; it is measured on its own, two builds taking turns.
    speed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "SPEED.md")
    if os.path.exists(speed):
        with open(speed) as f:
            lines = f.read().rstrip("\n").split("\n")
        md += ["", "## Speed before and after (from bench/SPEED.md)", ""]
        body = [("#" + l) if l.startswith("## ") else l for l in lines if not l.startswith("# ")]
        while body and not body[0]:
            body.pop(0)
        md += body
    md.append("")
    with open(os.path.join(args.out, "RESULTS.md"), "w") as f:
        f.write("\n".join(md))

    # sizes.md: only sizes, so that it changes exactly when an archive does.
    if zlevels:
        # The thread count never changes an archive: one column per level.
        zlevels = [c for i, c in enumerate(zlevels)
                   if all(o.level != c.level for o in zlevels[:i])]
        sz = ["# zorvix archive sizes",
              "",
              "Bytes of the archive of each file compressed on its own, header included, "
              "per level; written by `bench/run.sh`.",
              ""]
        body = []
        for _, rows in row_groups():
            for label, nbytes, by_key in rows:
                body.append([label, nbytes] + [fmt_int(by_key[c.key].size) for c in zlevels])
        sz.append(md_table(["file", "bytes"] + [f"-{c.level}" for c in zlevels],
                           body, "lr" + "r" * len(zlevels)))
        sz.append("")
        with open(os.path.join(args.out, "sizes.md"), "w") as f:
            f.write("\n".join(sz))

    with open(os.path.join(args.out, "results.csv"), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["set", "file", "bytes", "compressor", "setting", "compressed_bytes",
                    "bits_per_byte", "compress_s", "extract_s", "compress_kb_per_s",
                    "extract_kb_per_s", "compress_peak_rss_kib", "extract_peak_rss_kib",
                    "zorvix_reported_bytes", "runs"])

        def emit(set_name, shown, r, c):
            w.writerow([set_name, shown, r.bytes, c.label, c.setting, r.size, f"{r.bpb:.4f}",
                        f"{r.ctime:.4f}", f"{r.xtime:.4f}", f"{r.ckbps:.2f}", f"{r.xkbps:.2f}",
                        int(r.crss), int(r.xrss),
                        "" if r.reported is None else r.reported, args.runs])

        for set_name, files in sets:
            for shown, _, _ in files:
                for c in comps:
                    emit(set_name, shown, table[(set_name, shown, c.key)], c)
            for c in comps:
                emit(set_name, "(total)", totals[set_name][c.key], c)
        if "all" in totals:
            for c in comps:
                emit("all", "(total)", totals["all"][c.key], c)

    if args.chart:
        draw_chart(args, comps, overall, overall_name)


def draw_chart(args, comps, overall, overall_name):
    data = os.path.join(args.work, "chart.dat")
    # Each label goes above its point when the point lies above its nearest
    # neighbour and below it otherwise, so that close pairs stay readable.
    # Distances are measured in the chart's own scales (log speed, bits).
    points = {c.key: (math.log10(max(overall[c.key].ckbps, 1e-3)), overall[c.key].bpb)
              for c in comps}
    xs, ys = [x for x, _ in points.values()], [y for _, y in points.values()]
    xspan, yspan = (max(xs) - min(xs)) or 1.0, (max(ys) - min(ys)) or 1.0
    side = {}
    for key, (x, y) in points.items():
        others = [(((x - ox) / xspan) ** 2 + ((y - oy) / yspan) ** 2, oy)
                  for k, (ox, oy) in points.items() if k != key]
        side[key] = 1 if not others or y >= min(others)[1] else -1
    with open(data, "w") as f:
        for index, group in enumerate((True, False)):
            if index:
                f.write("\n\n")
            f.write(f"# {'zorvix' if group else 'peers'}\n")
            for c in comps:
                if c.is_zorvix == group:
                    r = overall[c.key]
                    f.write(f"\"{c.label}\" {r.ckbps:.3f} {r.bpb:.5f} {side[c.key]}\n")
    png = os.path.join(args.out, "ratio_speed.png")
    terminals = subprocess.run(["gnuplot", "-e", "set terminal"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")
    term = ("pngcairo size 900,600 font 'sans,10'" if "pngcairo" in terminals
            else "png size 900,600")
    script = f"""
set terminal {term}
set output '{png}'
set title 'Bits per byte against compression speed ({overall_name}, {args.runs} run(s) each)'
set xlabel 'compression speed, KB/s (KB = 1000 bytes; log scale)'
set ylabel 'bits per byte (lower is better)'
set logscale x
set grid
set key top right
set offsets graph 0.08, graph 0.15, graph 0.08, graph 0.08
"""
    plots = []
    for index, (title, style) in enumerate((("zorvix", "pt 7 ps 1.5 lc rgb '#c0392b'"),
                                            ("peers", "pt 5 ps 1.2 lc rgb '#2c3e50'"))):
        if any(c.is_zorvix == (index == 0) for c in comps):
            plots.append(f"'{data}' index {index} using 2:3 with points {style} title '{title}'")
            for sign in (1, -1):
                plots.append(f"'{data}' index {index} using 2:3:($4 == {sign} ? "
                             f"stringcolumn(1) : '') with labels offset char 0,{sign} notitle")
    script += "plot " + ", \\\n     ".join(plots) + "\n"
    p = subprocess.run(["gnuplot"], input=script.encode(), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise BenchError("gnuplot failed:\n" + p.stdout.decode("utf-8", "replace"))


def zorvix_compressors(levels, threads, vs_binary="", vs_label="", vs_threads=""):
    """One compressor per level and thread count. A count n runs with
    ZORVIX_THREADS=n, "default" without it; the label names the count unless
    one thread alone is measured. With vs_binary, each is followed by the
    same run of that binary, labelled with vs_label, with the thread count
    vs_threads instead where one is given."""
    def label_and_setting(l, t, plain):
        env = None if t == "default" else t
        label = f"zorvix -{l}" if plain or t == "default" else f"zorvix -{l} t{t}"
        setting = f"zorvix -{l}" if env is None else f"ZORVIX_THREADS={t} zorvix -{l}"
        return env, label, setting

    comps = []
    plain = threads == ["1"] and not vs_threads
    for l in dict.fromkeys(levels):
        for t in dict.fromkeys(threads):
            env, label, setting = label_and_setting(l, t, plain)
            key = f"zorvix{l}-t{t}"
            comps.append(Compressor(key, label, setting, level=l, threads=env))
            if vs_binary:
                vs_env, vs_text, vs_setting = label_and_setting(l, vs_threads or t, plain)
                comps.append(Compressor("vs-" + key, vs_text.replace("zorvix", f"zorvix {vs_label}", 1),
                                        vs_setting.replace("zorvix", f"zorvix {vs_label}", 1), level=l,
                                        threads=vs_env, binary=vs_binary, baseline=key))
    return comps


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--zorvix", default="")
    ap.add_argument("--vs-zorvix", default="")
    ap.add_argument("--vs-label", default="")
    ap.add_argument("--vs-threads", default="")
    ap.add_argument("--levels", default="")
    ap.add_argument("--threads", default="1")
    ap.add_argument("--runs", type=int, required=True)
    ap.add_argument("--pin", default="")
    ap.add_argument("--pairs", action="store_true")
    ap.add_argument("--peers", default="")
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--command", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--revision", required=True)
    ap.add_argument("--cpu", required=True)
    ap.add_argument("--chart", action="store_true")
    ap.add_argument("--set", action="append", required=True)
    args = ap.parse_args()

    comps = zorvix_compressors(args.levels.split(), args.threads.split(), args.vs_zorvix, args.vs_label,
                               args.vs_threads)
    comps += [Compressor(p, PEERS[p]["label"], PEERS[p]["setting"])
              for p in dict.fromkeys(args.peers.split())]
    versions = {c.key: tool_version(PEERS[c.key]["version"]) for c in comps if not c.is_zorvix}
    sets = gather(args.set)

    total_files = sum(len(files) for _, files in sets)
    total_bytes = sum(n for _, files in sets for _, _, n in files)
    print(f"bench: {total_files} files, {total_bytes:,} bytes, {len(comps)} compressors, "
          f"{args.runs} run(s) each", file=sys.stderr)

    table = {}
    times = {}  # each run's (compress, extract) seconds, in run order
    done = 0
    for set_name, files in sets:
        for shown, path, nbytes in files:
            done += 1
            runs = {c.key: [] for c in comps}
            # Interleave the compressors run by run so that a slow spell of the
            # machine hits them all alike.
            for _ in range(args.runs):
                for c in comps:
                    run_dir = os.path.join(args.work, "run", c.key)
                    runs[c.key].append(c.run_once(path, run_dir, args.zorvix, args.pin))
                    shutil.rmtree(run_dir, ignore_errors=True)
            by_level = {}
            for c in comps:
                rs = runs[c.key]
                if len({r["size"] for r in rs}) > 1 or len({r["digest"] for r in rs}) > 1:
                    raise BenchError(f"{c.label} made different archives of {path} in "
                                     f"different runs: sizes {[r['size'] for r in rs]}")
                if c.is_zorvix:
                    first = by_level.setdefault(c.level, (c, rs[0]["digest"]))
                    if first[1] != rs[0]["digest"]:
                        raise BenchError(f"{c.label} and {first[0].label} made different "
                                         f"archives of {path}: the thread count changed bytes "
                                         f"(or the revision did)")
                row = table[(set_name, shown, c.key)] = median_row(nbytes, rs)
                times[(set_name, shown, c.key)] = [(r["ctime"], r["xtime"]) for r in rs]
                print(f"bench: [{done}/{total_files}] {set_name}/{shown} {c.label}: "
                      f"{nbytes:,} -> {row.size:,} ({row.bpb:.3f} bpb), "
                      f"{fmt_speed(row.ckbps)} / {fmt_speed(row.xkbps)} KB/s, "
                      f"{fmt_mb(max(row.crss, row.xrss))} MB", file=sys.stderr)

    totals = {}
    for set_name, files in sets:
        totals[set_name] = {c.key: Row.total([table[(set_name, s, c.key)] for s, _, _ in files])
                            for c in comps}
    counted = [name for name, _ in sets if name != "calgary.tar"]
    if len(sets) > 1 and counted:
        totals["all"] = {c.key: Row.total([table[(name, s, c.key)]
                                           for name, files in sets if name in counted
                                           for s, _, _ in files])
                         for c in comps}

    write_outputs(args, comps, sets, table, totals, versions, times)
    if args.pairs:
        for row in pair_rows(comps, sets, times):
            print(f"bench: pairs {row[0]} {row[1]}: compress {row[4]}, extract {row[6]} "
                  f"({row[2]} pairs; {load_text()})", file=sys.stderr)
    print(f"bench: wrote {os.path.join(args.out, 'RESULTS.md')}", file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        print(f"bench: error: {e}", file=sys.stderr)
        sys.exit(1)
