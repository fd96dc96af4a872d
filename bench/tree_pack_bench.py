#!/usr/bin/env python3
"""Whole-process time of packing a directory tree on several threads beside zip, in one run.

    bench/tree_pack_bench.py [--zab BIN] [--base BIN] [--rounds N] [--level L] [TREE]
                             (default: the corpus tree, corpus/tree)

Times `zab a -r -m<L>` (non-solid, default -m3) of the tree with -mt1, -mt2, -mt4, -mt8
and the automatic thread count, and `zip -q -r -6` of the same tree, as wall times of
whole processes (best of N interleaved rounds: each round runs every command once, so a
change of the machine's load falls on all of them alike). The archives are written to a
scratch directory; the one of -mt1 is compared byte for byte with every other one.
Printed: each time, the speed-up over -mt1 and the ratio to zip's time (below 1.00 =
zab is faster). --base BIN times -mt1 of a second zab (the build before a change).
Needs zip.
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def run_rounds(commands, rounds, cwd):
    best = {name: None for name in commands}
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
            best[name] = took if best[name] is None else min(best[name], took)
    return best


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
            archive = os.path.join(scratch, "base.zab")
            commands["base -mt1"] = (
                [os.path.abspath(args.base), "a", "-r", "-m%d" % args.level, archive, name],
                archive)
        zipped = os.path.join(scratch, "tree.zip")
        commands["zip -6"] = (["zip", "-q", "-r", "-6", zipped, name], zipped)
        best = run_rounds(commands, args.rounds, parent)
        one = os.path.join(scratch, "mt1.zab")
        for threads in ["2", "4", "8", "0"]:
            other = os.path.join(scratch, "mt%s.zab" % threads)
            same = os.path.exists(other) and filecmp.cmp(one, other, shallow=False)
            print("archive of -mt%s %s that of -mt1" % (threads, "is" if same else "IS NOT"))
        print("%s: a -r -m%d, best of %d rounds (zip -r -6: %s s)" %
              (tree, args.level, args.rounds,
               "%.3f" % best["zip -6"] if best["zip -6"] else "-"))
        for name_, seconds in best.items():
            if name_ == "zip -6" or seconds is None:
                continue
            speedup = best["-mt1"] / seconds if best["-mt1"] else 0
            to_zip = seconds / best["zip -6"] if best["zip -6"] else 0
            print("  %-10s %7.3f s   %5.2fx of -mt1   %5.2f of zip's time" %
                  (name_, seconds, speedup, to_zip))
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
