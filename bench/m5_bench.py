#!/usr/bin/env python3
"""Size and speed of zab's best level (-m5) beside 7z's Deflate64 -mx9, in one run.

    bench/m5_bench.py [--zab BIN] [--base BIN] [--rounds N] [--all] [FILE...]
                      (default: text.txt, source.txt and records.csv of corpus/single;
                       --all: every file of corpus/single)

Per file it packs with 7z a -tzip -mm=Deflate64 -mx9 (the zip container: the gzip one does
not take Deflate64), zab -m4 and zab -m5 of BIN, and zab -m5 of --base (for example the
build before a change). Rounds are interleaved (each round runs every command once, so a
change of the machine's load falls on all alike); a figure is the best of the rounds, as
wall time and as CPU time (user + system) of the whole process. Printed: packed sizes (zab:
the archive, headers included; 7z: the zip file), size ratios to 7z, and time ratios
7z / zab -m5 (above 1 = zab is faster). Every zab archive is tested with `zab t`.
Needs p7zip-full.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "..", "..", "shared", "corpus", "single")


def timed(command, cwd):
    """Runs a shell command; returns (wall seconds, CPU seconds of the children) or None."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(command, shell=True, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if result.returncode != 0:
        return None
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zab", default=os.path.join(here, "..", "build", "zab"))
    parser.add_argument("--base", default=None)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if shutil.which("7z") is None:
        sys.exit("7z is missing: apt-get install p7zip-full")
    names = ["text.txt", "source.txt", "records.csv"]
    if args.all:
        names = sorted(os.listdir(corpus))
    files = [os.path.abspath(f) for f in args.files] or [os.path.join(corpus, n) for n in names]
    zab = os.path.abspath(args.zab)
    base = os.path.abspath(args.base) if args.base else None
    work = tempfile.mkdtemp(prefix="zab-m5.")
    env = "ZAB_HOME=%s" % work
    try:
        print("%-18s %-12s %10s %8s %8s %8s" % ("file", "packer", "bytes", "/7z", "wall s", "cpu s"))
        for path in files:
            name = os.path.basename(path)
            d = os.path.join(work, "f")
            os.makedirs(d, exist_ok=True)
            subprocess.run("cat %s > /dev/null" % path, shell=True)
            commands = {"7z d64 -mx9": ("rm -f o.zip && 7z a -tzip -mm=Deflate64 -mx9 o.zip %s" % path, "o.zip")}
            commands["zab -m4"] = ("rm -f m4.zab && %s %s a -y -m4 m4.zab %s" % (env, zab, path), "m4.zab")
            if base:
                commands["base -m5"] = ("rm -f b5.zab && %s %s a -y -m5 b5.zab %s" % (env, base, path), "b5.zab")
            commands["zab -m5"] = ("rm -f m5.zab && %s %s a -y -m5 m5.zab %s" % (env, zab, path), "m5.zab")
            best = {}
            for _ in range(args.rounds):
                for label, (command, _) in commands.items():
                    t = timed(command, d)
                    if t is None:
                        best[label] = None
                        continue
                    if label not in best or best[label] is None:
                        best[label] = t
                    else:
                        best[label] = (min(best[label][0], t[0]), min(best[label][1], t[1]))
            sizes = {label: os.path.getsize(os.path.join(d, out)) for label, (_, out) in commands.items()
                     if os.path.exists(os.path.join(d, out))}
            for label, (_, out) in commands.items():
                if out.endswith(".zab"):
                    ok = subprocess.run("%s %s t %s" % (env, zab, out), shell=True, cwd=d,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
                    if not ok:
                        label_note = " (TEST FAILED)"
                        print("%s %s%s" % (name, label, label_note))
            reference = sizes.get("7z d64 -mx9")
            for label in commands:
                t = best.get(label)
                size = sizes.get(label)
                print("%-18s %-12s %10s %8s %8s %8s" % (
                    name, label, size if size else "-",
                    "%.4f" % (size / reference) if size and reference else "-",
                    "%.3f" % t[0] if t else "-", "%.3f" % t[1] if t else "-"))
            if best.get("7z d64 -mx9") and best.get("zab -m5"):
                w7, c7 = best["7z d64 -mx9"]
                w5, c5 = best["zab -m5"]
                print("%-18s 7z / zab -m5 time: wall %.2fx, cpu %.2fx" % (name, w7 / w5, c7 / c5))
            print()
            sys.stdout.flush()
            shutil.rmtree(d)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
