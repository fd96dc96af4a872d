#!/usr/bin/env python3
"""Whole-process time of packing a directory tree on several threads beside zip, in one run.

    bench/tree_pack_bench.py [--zab BIN] [--base BIN] [--rounds N] [--level L] [TREE]
                             (default: the corpus tree, corpus/tree)

Times `zab a -r -m<L>` (non-solid, default -m3) of the tree with -mt1, -mt2, -mt4, -mt8
and the automatic thread count, and `zip -q -r -6` of the same tree, as wall times of
whole processes (N interleaved rounds: each round runs every command once, so a change of
the machine's load falls on all of them alike). The archives are written to a
scratch directory; the one of -mt1 is compared byte for byte with every other one.
Printed: the best and the median time of each, the speed-up over -mt1 and the ratio to
zip's time (below 1.00 = zab is faster), and the load average at the end. --base BIN
times -mt1 and -mt8 of a second zab (the build before a change).
Needs zip.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def run_rounds(commands, rounds, cwd):
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, (command, cleanup) in commands.items():
            if os.path.exists(cleanup):
                os.remove(cleanup)
            start = time.perf_counter()
            result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            if result.returncode != 0:
                print("%s failed (exit %d)" % (name, result.returncode), file=sys.stderr)
                continue
            times[name].append(took)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zab", default=os.path.join(here, "..", "build", "zab"))
    parser.add_argument("--base", default=None)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("tree", nargs="?",
                        default=os.path.join(here, "..", "..", "shared", "corpus", "tree"))
    args = parser.parse_args()
    if shutil.which("zip") is None:
        sys.exit("zip is missing")
    tree = os.path.abspath(args.tree)
    parent, name = os.path.dirname(tree), os.path.basename(tree)
    zab = os.path.abspath(args.zab)
    scratch = tempfile.mkdtemp(prefix="zab-tree-bench.")
    try:
        commands = {}
        for threads in ["1", "2", "4", "8", "0"]:
            archive = os.path.join(scratch, "mt%s.zab" % threads)
            commands["-mt" + threads] = (
                [zab, "a", "-r", "-m%d" % args.level, "-mt" + threads, archive, name], archive)
        if args.base:
            for threads in ["1", "8"]:
                archive = os.path.join(scratch, "base%s.zab" % threads)
                commands["base -mt" + threads] = (
                    [os.path.abspath(args.base), "a", "-r", "-m%d" % args.level, "-mt" + threads,
                     archive, name], archive)
        zipped = os.path.join(scratch, "tree.zip")
        commands["zip -6"] = (["zip", "-q", "-r", "-6", zipped, name], zipped)
        times = run_rounds(commands, args.rounds, parent)
        best = {name: min(t) if t else None for name, t in times.items()}
        median = {name: statistics.median(t) if t else None for name, t in times.items()}
        one = os.path.join(scratch, "mt1.zab")
        for threads in ["2", "4", "8", "0"]:
            other = os.path.join(scratch, "mt%s.zab" % threads)
            same = os.path.exists(other) and filecmp.cmp(one, other, shallow=False)
            print("archive of -mt%s %s that of -mt1" % (threads, "is" if same else "IS NOT"))
        print("%s: a -r -m%d, best and median of %d rounds (zip -r -6: %s / %s s), "
              "load average %.1f" %
              (tree, args.level, args.rounds,
               "%.3f" % best["zip -6"] if best["zip -6"] else "-",
               "%.3f" % median["zip -6"] if median["zip -6"] else "-", os.getloadavg()[0]))
        print("               best    median   best vs -mt1 / median vs -mt1   of zip's time"
              " (best / median)")
        for name_, seconds in best.items():
            if name_ == "zip -6" or seconds is None:
                continue
            middle = median[name_]
            print("  %-10s %7.3f s %7.3f s   %5.2fx / %5.2fx   %5.2f / %5.2f" %
                  (name_, seconds, middle,
                   best["-mt1"] / seconds if best["-mt1"] else 0,
                   median["-mt1"] / middle if median["-mt1"] else 0,
                   seconds / best["zip -6"] if best["zip -6"] else 0,
                   middle / median["zip -6"] if median["zip -6"] else 0))
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
