#!/usr/bin/env bash
# Whole-process times of x, t and l on a tree of files (default: corpus/tree), beside
# tar xf, unzip -t and unzip -l on the same files, in one run.
#
#   bench/decode_bench.sh [-n RUNS] [-z ZAB] [-b OLDZAB] [TREE]
#
# The tree is packed once into a non-solid ZAB archive (zab a -r), a tar file and a zip
# archive (zip -r -6). Each round then runs every command once (so that a change in the
# machine's load falls on all of them alike): zab x with one thread (-mt1) and with the
# default threads, tar xf, zab t -mt1 and t, unzip -t, zab l and unzip -l; x and tar
# extract into a fresh empty directory each time (made and removed outside the timing).
# It prints the median of RUNS rounds for each command (wall seconds, and cpu/wall) and
# the ratios of zab's times to the peer's: x / tar xf, t / unzip -t, l / unzip -l.
# -z times another zab binary (one without -mt gets no -mt1 rows); by default the Release
# build in build-bench is made and used. -b adds the x, t and l of an older build to the
# same rounds (its own archive, packed by it), for a before-and-after figure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=9
zab=""
old=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -z) zab=$2; shift 2 ;;
    -b) old=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    *) break ;;
  esac
done
tree=${1:-"$root/../shared/corpus/tree"}
tree=$(cd "$tree" && pwd)

if [ -z "$zab" ]; then
  build="$root/build-bench"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAB_TESTS=OFF >/dev/null
  cmake --build "$build" --target zab -j 4 >/dev/null
  zab="$build/zab"
fi
zab=$(cd "$(dirname "$zab")" && pwd)/$(basename "$zab")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
parent=$(dirname "$tree")
name=$(basename "$tree")
(cd "$parent" && "$zab" a -r "$work/tree.zab" "$name" >/dev/null)
[ -z "$old" ] || (cd "$parent" && "$old" a -r "$work/old.zab" "$name" >/dev/null)
(cd "$parent" && tar cf "$work/tree.tar" "$name")
(cd "$parent" && zip -q -r -6 "$work/tree.zip" "$name")

python3 - "$runs" "$zab" "$work" "$old" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time

runs, zab, work, old = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
arc, tarf, zipf = (os.path.join(work, n) for n in ("tree.zab", "tree.tar", "tree.zip"))

# name, command, extracts into a fresh directory
commands = [
    ("zab x -mt1", [zab, "x", "-mt1", arc], True),
    ("zab x", [zab, "x", arc], True),
    ("tar xf", ["tar", "xf", tarf], True),
    ("zab t -mt1", [zab, "t", "-mt1", arc], False),
    ("zab t", [zab, "t", arc], False),
    ("unzip -t", ["unzip", "-t", zipf], False),
    ("zab l", [zab, "l", arc], False),
    ("unzip -l", ["unzip", "-l", zipf], False),
]

if old:
    oldArc = os.path.join(work, "old.zab")
    commands += [("old x", [old, "x", oldArc], True), ("old t", [old, "t", oldArc], False),
                 ("old l", [old, "l", oldArc], False)]

# An older zab without the thread switch: its rows with -mt1 are left out.
probe = subprocess.run([zab, "t", "-mt1", arc], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
if probe.returncode == 7:
    commands = [c for c in commands if "-mt1" not in c[0]]

def timed(command, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)}: exit code {done.returncode}")
    return wall, cpu

walls = {name: [] for name, _, _ in commands}
cpus = {name: [] for name, _, _ in commands}
for _ in range(runs):
    for name, command, extracts in commands:
        cwd = os.path.join(work, "out")
        if extracts:
            os.mkdir(cwd)
        else:
            cwd = work
        wall, cpu = timed(command, cwd)
        walls[name].append(wall)
        cpus[name].append(cpu)
        if extracts:
            shutil.rmtree(cwd)

median = {name: statistics.median(walls[name]) for name in walls}
print(f"median of {runs} rounds; archive {os.path.getsize(arc)} bytes, zip {os.path.getsize(zipf)}")
for name, _, _ in commands:
    print(f"  {name:12s} {median[name]:7.3f} s   cpu/wall {statistics.median(cpus[name]) / median[name]:4.2f}")
for ours, peer in (("zab x -mt1", "tar xf"), ("zab x", "tar xf"), ("old x", "tar xf"),
                   ("zab t -mt1", "unzip -t"), ("zab t", "unzip -t"), ("old t", "unzip -t"),
                   ("zab l", "unzip -l"), ("old l", "unzip -l")):
    if ours not in median:
        continue
    print(f"  {ours:12s} / {peer:9s} {median[ours] / median[peer]:5.2f}x")
PY
