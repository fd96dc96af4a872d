#!/usr/bin/env python3
"""Whole-process speed and size of zab beside deflate coders, in one run.

    bench/peer_bench.py [--zab BIN] [--base BIN] [--rounds N] [--sizes] [--m5] [--md]
                        [--decode] [FILE...] (default: every file of corpus/single)

Each figure is the wall time of a whole process (best of N interleaved rounds: each round
runs every command once, so a change of the machine's load falls on all of them alike).
Printed per file, as time ratios zab/peer (below 1.00 = zab is faster):
  -m1 / libdeflate-gzip -1, -m3 / libdeflate-gzip -6 (packing, output to a scratch file)
  t / libdeflate-gunzip -c > /dev/null and x / libdeflate-gunzip -c > file (the -m3 archive;
  the file once overwritten, once new in a new directory as zab x makes it)
  for .wav files also -m3 -mm packing against gzip -6 and its t against gzip -d.
--base BIN times a second zab (for example the build before a change) in the same rounds and
prints its ratios beside. --sizes prints the packed sizes of -m1..-m5 (with -mm for .wav) of
each zab beside gzip -9 and libdeflate-gzip -6. --m5 adds -m5 against 7z's Deflate64 -mx9
(size and time). --md adds the sizes of -m3 and -m5 with -md1024. --decode times only the
decoding rows (t, x, t -mm), with the peers' file made by libdeflate-gzip -6.
Needs libdeflate-tools (libdeflate-gzip, libdeflate-gunzip), gzip, and for --m5 p7zip-full.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def run_rounds(commands, rounds):
    """commands: name -> shell command. Returns name -> best seconds (None if it failed)."""
    best = {name: None for name in commands}
    failed = set()
    for _ in range(rounds):
        for name, command in commands.items():
            if name in failed:
                continue
            start = time.perf_counter()
            result = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            if result.returncode != 0:
                failed.add(name)
                best[name] = None
                continue
            best[name] = took if best[name] is None else min(best[name], took)
    return best


def ratio(a, b):
    return "    -" if a is None or b is None else "%5.2f" % (a / b)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zab", default=os.path.join(here, "..", "build", "zab"))
    parser.add_argument("--base", default=None)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", action="store_true")
    parser.add_argument("--m5", action="store_true")
    parser.add_argument("--md", action="store_true")
    parser.add_argument("--decode", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or sorted(
        os.path.join(here, "..", "..", "shared", "corpus", "single", f)
        for f in os.listdir(os.path.join(here, "..", "..", "shared", "corpus", "single")))
    for tool in ("libdeflate-gzip", "libdeflate-gunzip", "gzip"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing: apt-get install libdeflate-tools gzip" % tool)
    zabs = {"new": os.path.abspath(args.zab)}
    if args.base:
        zabs["base"] = os.path.abspath(args.base)
    work = tempfile.mkdtemp(prefix="zab-peer.")
    env = "ZAB_HOME=%s" % work
    try:
        for path in files:
            name = os.path.basename(path)
            size = os.path.getsize(path)
            wav = name.endswith(".wav")
            d = os.path.join(work, name + ".d")
            os.mkdir(d)
            src = os.path.join(d, name)
            shutil.copy(path, src)
            gz = os.path.join(d, "f.gz")
            subprocess.run("%s -6 -c %s > %s" % ("libdeflate-gzip" if args.decode else "gzip",
                                                 src, gz), shell=True, check=True)
            cmds = {}
            for tag, zab in zabs.items():
                def pack(sw, arc):
                    return "cd %s && rm -f %s && %s %s a -y %s %s %s" % (
                        d, arc, env, zab, sw, arc, name)
                a3 = "%s-m3.zab" % tag
                subprocess.run(pack("-m3", a3), shell=True, check=True,
                               stdout=subprocess.DEVNULL)
                if not args.decode:
                    cmds[tag + " -m1"] = pack("-m1", tag + "-m1.zab")
                    cmds[tag + " -m3"] = pack("-m3", tag + "-m3t.zab")
                cmds[tag + " t"] = "cd %s && %s %s t -y %s" % (d, env, zab, a3)
                out = os.path.join(d, tag + "-x")
                cmds[tag + " x"] = "rm -rf %s && mkdir %s && cd %s && %s %s x -y ../%s" % (
                    out, out, out, env, zab, a3)
                if wav:
                    amm = "%s-mm.zab" % tag
                    subprocess.run(pack("-m3 -mm", amm), shell=True, check=True,
                                   stdout=subprocess.DEVNULL)
                    if not args.decode:
                        cmds[tag + " -m3 -mm"] = pack("-m3 -mm", tag + "-mmt.zab")
                    cmds[tag + " t -mm"] = "cd %s && %s %s t -y %s" % (d, env, zab, amm)
                if args.m5:
                    cmds[tag + " -m5"] = pack("-m5", tag + "-m5.zab")
            if not args.decode:
                cmds["ldg -1"] = "libdeflate-gzip -1 -c %s > %s/l1.gz" % (src, d)
                cmds["ldg -6"] = "libdeflate-gzip -6 -c %s > %s/l6.gz" % (src, d)
            cmds["ldgunzip"] = "libdeflate-gunzip -c %s > /dev/null" % gz
            cmds["ldgunzip>f"] = "libdeflate-gunzip -c %s > %s/out" % (gz, d)
            # The same into a new file of a new directory, as zab x writes it (zab's command
            # removes the last run's directory and makes a new one; so does this one).
            pout = os.path.join(d, "peer-x")
            cmds["ldgunzip>new"] = "rm -rf %s && mkdir %s && cd %s && libdeflate-gunzip -c %s > out" % (
                pout, pout, pout, gz)
            if wav:
                if not args.decode:
                    cmds["gzip -6"] = "gzip -6 -c %s > %s/g6.gz" % (src, d)
                cmds["gzip -d"] = "gzip -d -c %s > /dev/null" % gz
            if args.m5:
                cmds["7z d64"] = "cd %s && rm -f s.zip && 7z a -tzip -mm=Deflate64 -mx9 s.zip %s" % (
                    d, name)
            best = run_rounds(cmds, args.rounds)
            print("%s (%d bytes), time ratio zab/peer, best of %d rounds:" % (
                name, size, args.rounds))
            rows = [] if args.decode else [("-m1 / ldg -1", " -m1", "ldg -1"),
                                           ("-m3 / ldg -6", " -m3", "ldg -6")]
            rows += [("t / ldgunzip", " t", "ldgunzip"), ("x / ldgunzip>file", " x", "ldgunzip>f"),
                     ("x / ldgunzip>new file", " x", "ldgunzip>new")]
            if wav:
                if not args.decode:
                    rows += [("-m3 -mm / gzip -6", " -m3 -mm", "gzip -6")]
                rows += [("t -mm / gzip -d", " t -mm", "gzip -d")]
            if args.m5:
                rows += [("-m5 / 7z Deflate64 -mx9", " -m5", "7z d64")]
            for label, mine, peer in rows:
                line = "  %-24s" % label
                for tag in zabs:
                    line += "  %s %s" % (tag, ratio(best[tag + mine], best[peer]))
                line += "   (peer %.3f s" % best[peer] if best[peer] else "   (peer -"
                for tag in zabs:
                    t = best[tag + mine]
                    line += ", %s %s" % (tag, "%.3f s" % t if t else "-")
                print(line + ")")
            if args.m5:
                zsize = os.path.getsize(os.path.join(d, "s.zip"))
                line = "  %-24s" % "-m5 size / 7z d64"
                for tag in zabs:
                    line += "  %s %5.3f" % (tag, os.path.getsize(
                        os.path.join(d, tag + "-m5.zab")) / zsize)
                print(line + "   (7z %d bytes)" % zsize)
            if args.sizes or args.md:
                g9 = len(subprocess.run(["gzip", "-9", "-c", src], capture_output=True).stdout)
                l6 = len(subprocess.run(["libdeflate-gzip", "-6", "-c", src],
                                        capture_output=True).stdout)
                print("  sizes: gzip -9 %d, libdeflate-gzip -6 %d" % (g9, l6))
                levels = []
                if args.sizes:
                    levels += ["-m%d" % l for l in range(1, 6)]
                    if wav:
                        levels += ["-m%d -mm" % l for l in range(1, 6)]
                if args.md:
                    levels += ["-m3 -md1024", "-m5 -md1024"]
                for sw in levels:
                    line = "  %-14s" % sw
                    sizes = {}
                    for tag, zab in zabs.items():
                        arc = os.path.join(d, "size.zab")
                        r = subprocess.run("cd %s && rm -f size.zab && %s %s a -y %s size.zab %s" % (
                            d, env, zab, sw, name), shell=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
                        sizes[tag] = os.path.getsize(arc) if r.returncode == 0 else None
                        line += "  %s %10s" % (tag, sizes[tag] if sizes[tag] else "-")
                    if "base" in sizes and sizes["base"] and sizes["new"]:
                        line += "  (%+.2f%%)" % (100.0 * (sizes["new"] / sizes["base"] - 1))
                    print(line)
            sys.stdout.flush()
            shutil.rmtree(d)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
