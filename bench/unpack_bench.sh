#!/usr/bin/env bash
# Speed of the 2.0 unpacker on the corpus files, as whole processes, beside gzip -d and
# libdeflate-gunzip decoding the same data (gzip -6 files) in the same run.
#
#   bench/unpack_bench.sh [-n RUNS] [-mm] [FILE...]   (default: every file of corpus/single)
#
# -mm packs with multimedia detection (-mm), so that audio-like files become audio blocks;
# without it the packer's default (multimedia off) is used.
#
# For each file it prints MB/s of output (best of RUNS rounds; each round runs all four once,
# so that changes in the machine's load fall on all of them alike) for:
#   zab-codec  unpack20_bench unpack -crc: the decoder and the CRC over a stream packed by
#              the 2.0 packer library (level 3)
#   zab t      the same file in a ZAB archive, tested by zab (archive layer included), when
#              zab can pack
#   gzip -d    and libdeflate-gunzip -c, output to /dev/null
# and the speed ratios of zab-codec and of zab t to gzip -d and to libdeflate-gunzip.
# Needs libdeflate-gunzip (Debian package libdeflate-tools); the build goes to build-bench.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
mm=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -mm) mm="-mm"; shift ;;
    *) break ;;
  esac
done
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$root"/../shared/corpus/single/*)

if ! command -v libdeflate-gunzip >/dev/null; then
  echo "libdeflate-gunzip missing: apt-get install libdeflate-tools" >&2
  exit 1
fi
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAB_BENCH=ON -DZAB_TESTS=OFF \
  >/dev/null
cmake --build "$build" --target unpack20_bench zab >/dev/null
bench="$build/bench/unpack20_bench"
zab="$build/zab"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$runs" "$bench" "$zab" "$work" "$mm" "${files[@]}" <<'PY'
import os, shutil, subprocess, sys, time

runs, bench, zab, work, mm = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
files = sys.argv[6:]
mmArgs = [mm] if mm else []

def best_of_rounds(commands):
    # Each round runs every command once, so that a change in the machine's load falls on
    # all of them alike; a command that fails once counts as failed.
    fastest = [None] * len(commands)
    failed = [c is None for c in commands]
    for _ in range(runs):
        for i, c in enumerate(commands):
            if failed[i]:
                continue
            start = time.perf_counter()
            result = subprocess.run(c[0], shell=True, cwd=c[1], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            took = time.perf_counter() - start
            if result.returncode != 0:
                failed[i] = True
                continue
            fastest[i] = took if fastest[i] is None else min(fastest[i], took)
    return [None if failed[i] else fastest[i] for i in range(len(commands))]

def rate(size, seconds):
    return "      -" if seconds is None else "%7.1f" % (size / seconds / 1e6)

print("%-22s %9s %9s %9s %9s %10s  %-15s %-15s" % (
    "file", "size", "zab-codec", "zab t", "gzip -d", "libdeflate", "codec:gzip,ldf", "zab t:gzip,ldf"))
for path in files:
    name = os.path.basename(path)
    size = os.path.getsize(path)
    stream = os.path.join(work, name + ".s20")
    gz = os.path.join(work, name + ".gz")
    subprocess.run([bench, "pack"] + mmArgs + [path, stream], check=True,
                   stderr=subprocess.DEVNULL)
    with open(gz, "wb") as out:
        subprocess.run(["gzip", "-6", "-c", path], stdout=out, check=True)
    arcdir = os.path.join(work, name + ".d")
    os.mkdir(arcdir)
    shutil.copy(path, os.path.join(arcdir, name))
    env_ok = subprocess.run([zab, "a", "-y"] + mmArgs + ["arc.zab", name], cwd=arcdir,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    codec, tested, gzip_d, libdeflate = best_of_rounds([
        ("%s unpack -crc %s" % (bench, stream), None),
        ("%s t arc.zab" % zab, arcdir) if env_ok else None,
        ("gzip -d -c %s" % gz, None),
        ("libdeflate-gunzip -c %s" % gz, None)])
    ratio = lambda a, b: "    -" if a is None or b is None else "%5.2fx" % (b / a)
    print("%-22s %9d %9s %9s %9s %10s  %s %s    %s %s" % (
        name, size, rate(size, codec), rate(size, tested), rate(size, gzip_d),
        rate(size, libdeflate), ratio(codec, gzip_d), ratio(codec, libdeflate),
        ratio(tested, gzip_d), ratio(tested, libdeflate)))
    os.remove(os.path.join(arcdir, name))
PY
