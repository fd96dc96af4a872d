#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets from archives that zab itself makes.

    scripts/gen_fuzz_seeds.py [path/to/zab]     (default: build/zab)

The input files are generated here with fixed seeds (text, source, records, binary
data, runs, 8- and 16-bit audio, a file just longer than the 64 KB window), so the
output depends only on the zab binary. The script packs them at every level, with
-mm and -mmf, solid, enciphered, split into volumes, with a comment and a recovery
record, and writes:

  fuzz/corpus/archive/         whole archives (and the volume set), the seeds of
                               scripts/fuzz_archives.py (t on damaged archives)
  fuzz/corpus/archive_reader/  some of those archives, for the header walk and listing
  fuzz/corpus/repair/          an archive with a recovery record and a solid one
  fuzz/corpus/unpack20/        the packed data of every file packed with the 2.0 method,
                               in the layout of fuzz/fuzz_unpack_io.h: one file, or the
                               first files of a solid archive as one stream; also for the
                               large-window decoder, cut reads, suspension and the stop mark

Files it writes are named gen_*; other seeds (made by hand or with the stream
builders of the tests) stay as they are. The 1.5 seeds are not made here: zab
writes only the 2.0 method.
"""

import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

MARKER = b"Zab!\x1a\x07\x00"
FILE_BLOCK = 0x74

# The unpacked sizes fuzz_unpack_io.h can ask for.
SMALL_LIMIT = 0x4000
WINDOW_END_BASE = 0x10000 - 0x1000
WINDOW_END_SPAN = 0x2000
MAX_TOTAL_OUTPUT = 0x10000 + 0x2000
MAX_FILES = 4

# Options byte of the unpacker seeds.
LARGE = 0x01
SUSPEND = 0x02
CUT_READS = 0x04
STOP_MARK = 0x08
LARGE_AFTER_FIRST = 0x40


# ---- input files -------------------------------------------------------------

WORDS = ("the archive file of and packed data volume header stream window table to is a in "
         "block name size every first last before after with from that this when which "
         "record comment password level solid dictionary match literal distance length "
         "code tree bit byte read write test extract list delete repair lock").split()


def text(rng, size):
    out = []
    line = 0
    while sum(len(w) + 1 for w in out) < size:
        word = rng.choice(WORDS)
        if rng.random() < 0.08:
            word = word.capitalize()
        if rng.random() < 0.05:
            word += rng.choice(",.;:")
        out.append(word)
        line += len(word) + 1
        if line > 70:
            out.append("\n")
            line = 0
    return " ".join(out).encode()[:size]


def source(rng, size):
    names = ["count", "buffer", "length", "pos", "table", "limit", "next", "value"]
    out = []
    n = 0
    while sum(map(len, out)) < size:
        a, b = rng.choice(names), rng.choice(names)
        form = rng.randrange(4)
        if form == 0:
            out.append(f"static int Func{n}(int {a}, int {b}) {{\n"
                       f"  return {a} + {b} * {n};\n}}\n\n")
        elif form == 1:
            out.append(f"  for (int i = 0; i < {a}; i++) {b}[i] = {rng.randrange(256)};\n")
        elif form == 2:
            out.append(f"#define K_{a.upper()}_{n} 0x{rng.randrange(1 << 16):04X}\n")
        else:
            out.append(f"  if ({a} > {b}) {{ {a} -= {b}; }}  // {rng.choice(WORDS)}\n")
        n += 1
    return "".join(out).encode()[:size]


def records(rng, size):
    out = []
    while sum(map(len, out)) < size:
        out.append("2024-01-%02d %02d:%02d:%02d,host%d,%s,%d,%06x,%.3f\n" % (
            rng.randrange(1, 29), rng.randrange(24), rng.randrange(60), rng.randrange(60),
            rng.randrange(8), rng.choice(["INFO", "WARN", "ERROR"]), rng.randrange(100, 600),
            rng.randrange(1 << 24), rng.lognormvariate(0, 1)))
    return "".join(out).encode()[:size]


def binary(rng, size):
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(8, 64)))
        elif kind == 1:
            out += struct.pack("<IIH", rng.randrange(1 << 32), rng.randrange(4096), 0x4855)
        elif len(out) > 16:
            start = rng.randrange(len(out) - 8)
            out += out[start:start + rng.randrange(4, 40)]
    return bytes(out[:size])


def runs(rng, size):
    # Long matches at distance 1 and a few short periods, repeat and old-distance codes.
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += bytes([rng.randrange(256)]) * rng.randrange(20, 600)
        elif kind == 1:
            period = bytes(rng.randrange(256) for _ in range(rng.randrange(2, 9)))
            out += period * rng.randrange(4, 40)
        else:
            out += b"%d" % rng.randrange(10**6)
    return bytes(out[:size])


def wav(rng, seconds, rate, channels, bits):
    frames = int(seconds * rate)
    data = bytearray()
    phase = [rng.random() for _ in range(channels)]
    for i in range(frames):
        for c in range(channels):
            v = (0.5 * math.sin(2 * math.pi * (220 * (c + 1) * i / rate + phase[c])) +
                 0.2 * math.sin(2 * math.pi * 1330 * i / rate) + rng.gauss(0, 0.03))
            v = max(-1.0, min(1.0, v))
            if bits == 8:
                data.append(int(128 + 120 * v) & 0xFF)
            else:
                data += struct.pack("<h", int(30000 * v))
    block = channels * bits // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, channels, rate, rate * block, block, bits) + b"data" + struct.pack(
        "<I", len(data))
    return header + bytes(data)


def window_end(rng):
    # A little more than the 64 KB window that packs to a few KB: a 3 KB text repeated with
    # small changes, and now and then a piece of what came 40 to 60 KB before.
    size = 0x10000 + 2000
    base = bytearray(text(rng, 3000))
    out = bytearray()
    while len(out) < size:
        for _ in range(4):
            base[rng.randrange(len(base))] = rng.choice(b"abcdefghij")
        if len(out) > 60000 and rng.random() < 0.5:
            start = len(out) - rng.randrange(40000, 60000)
            out += out[start:start + 2000]
        out += base
    return bytes(out[:size])


def write_inputs(work):
    rng = random.Random(20240101)
    files = {
        "text.txt": text(rng, 4000),
        "source.c": source(rng, 3000),
        "records.csv": records(rng, 2500),
        "binary.bin": binary(rng, 2000),
        "runs.dat": runs(rng, 4000),
        "noise.bin": bytes(rng.randrange(256) for _ in range(300)),
        "tiny.txt": b"x",
        "empty.txt": b"",
        "mono8.wav": wav(rng, 0.2, 11025, 1, 8),
        "stereo8.wav": wav(rng, 0.1, 11025, 2, 8),
        "stereo16.wav": wav(rng, 0.05, 11025, 2, 16),
        "wrap.txt": window_end(rng),
        "comment.txt": b"A comment with \x1b[1mmarkup\x1b[0m and two lines.\r\nSecond line.\r\n",
        "sub/inner.txt": text(rng, 1500),
    }
    for name, data in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(work, "emptydir"), exist_ok=True)
    # Fixed times, so that the archives come out the same on every run.
    stamp = 1704067200  # 2024-01-01 00:00 UTC
    for directory, names, files in os.walk(work):
        for name in names + files:
            os.utime(os.path.join(directory, name), (stamp, stamp))


# ---- archives ----------------------------------------------------------------

SMALL = ["text.txt", "source.c", "binary.bin"]
MIXED = ["text.txt", "source.c", "records.csv", "runs.dat", "tiny.txt", "empty.txt"]
AUDIO = ["mono8.wav", "stereo8.wav", "stereo16.wav"]

# name, switches, files; "then" is a second command run on the archive.
ARCHIVES = [
    *[("m%d.zab" % level, ["-m%d" % level], SMALL) for level in range(6)],
    ("mm.zab", ["-mm"], AUDIO),
    ("mmf.zab", ["-mmf", "-m2"], ["records.csv", "binary.bin"]),
    ("solid.zab", ["-s"], MIXED),
    ("solid_m5.zab", ["-s", "-m5"], ["source.c", "records.csv", "text.txt"]),
    ("solid_m1.zab", ["-s", "-m1"], ["runs.dat", "binary.bin", "noise.bin"]),
    ("solid_mm.zab", ["-s", "-mm"], ["mono8.wav", "text.txt", "stereo8.wav", "stereo16.wav"]),
    ("wrap.zab", [], ["wrap.txt"]),
    ("solid_wrap.zab", ["-s"], ["records.csv", "wrap.txt"]),
    ("tree.zab", ["-r"], ["sub", "emptydir", "tiny.txt"]),
    ("enc.zab", ["-psecret"], ["text.txt", "runs.dat"]),
    ("enc_solid.zab", ["-s", "-psecret"], ["source.c", "records.csv"]),
    ("cmt.zab", ["-zcomment.txt"], ["tiny.txt", "records.csv"]),
    ("rr.zab", ["-rr"], ["source.c"]),
    ("vol.zab", ["-s", "-v1000b"], ["text.txt", "source.c"]),
]

READER_SEEDS = ["m3.zab", "solid.zab", "tree.zab", "enc_solid.zab", "cmt.zab", "vol.z00"]
REPAIR_SEEDS = ["rr.zab", "solid.zab"]


def zab(binary_path, work, args):
    env = dict(os.environ, ZAB_HOME=os.path.join(work, "home"))
    result = subprocess.run([binary_path, *args], cwd=work, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.exit("zab %s failed (%d):\n%s" % (" ".join(args), result.returncode,
                                              result.stdout.decode(errors="replace")))


def make_archives(binary_path, work):
    os.makedirs(os.path.join(work, "home"), exist_ok=True)
    out = os.path.join(work, "out")
    os.makedirs(out)
    for name, switches, files in ARCHIVES:
        zab(binary_path, work, ["a", "-cfg-", "-y", *switches, os.path.join("out", name), *files])
    return out


# ---- packed streams ----------------------------------------------------------

def file_entries(path):
    """The file headers of one archive: (flags, unpacked size, version, method, data)."""
    data = open(path, "rb").read()
    pos = data.find(MARKER)
    if pos < 0:
        return []
    pos += len(MARKER)
    pos += struct.unpack_from("<H", data, pos + 5)[0]  # the main header
    entries = []
    while pos + 7 <= len(data):
        kind = data[pos + 2]
        flags, size = struct.unpack_from("<HH", data, pos + 3)
        if size < 7:
            break
        add = struct.unpack_from("<I", data, pos + 7)[0] if flags & 0x8000 else 0
        if kind == FILE_BLOCK and (flags >> 5) & 7 != 7:
            unp_size = struct.unpack_from("<I", data, pos + 11)[0]
            version, method = data[pos + 24], data[pos + 25]
            entries.append((flags, unp_size, version, method, data[pos + size:pos + size + add]))
        pos += size + add
    return entries


def joined_entries(paths):
    """The files of an archive or volume set, each file's parts joined."""
    files = []
    for path in paths:
        for flags, unp_size, version, method, data in file_entries(path):
            if flags & 0x01 and files:  # continued from the previous volume
                files[-1][4] += data
                files[-1][0] = flags
            else:
                files.append([flags, unp_size, version, method, data])
    return files


def size_field(size):
    if size < SMALL_LIMIT:
        return size
    if WINDOW_END_BASE <= size < WINDOW_END_BASE + WINDOW_END_SPAN:
        return 0x8000 | (size - WINDOW_END_BASE)
    return None


def unpack_seed(options, cut, files):
    header = bytearray([options | (len(files) - 1) << 4, cut])
    body = bytearray()
    for size, data in files:
        header += struct.pack("<HH", size_field(size), len(data) & 0xFFFF)
        body += data
    return bytes(header + body)


def stream_chains(files):
    """Files that unpack as one stream with the 2.0 method: each file of an archive that is
    not solid, the first files of a solid one."""
    chain = []
    total = 0
    for flags, unp_size, version, method, data in files:
        solid = bool(flags & 0x10)
        if chain and (not solid or len(chain) == MAX_FILES or total + unp_size > MAX_TOTAL_OUTPUT):
            yield chain
            chain, total = [], 0
            if solid:
                return  # the rest of the stream needs the files before it
        usable = (method != 0x30 and version == 20 and not flags & 0x04 and len(data) <= 0xFFFF
                  and size_field(unp_size) is not None)
        if solid and not chain:
            return
        if not usable:
            if chain:
                yield chain
                chain, total = [], 0
            if solid:
                return
            continue
        chain.append((unp_size, data))
        total += unp_size
    if chain:
        yield chain


def unpack20_seeds(archive_dir):
    seeds = {}
    names = sorted(n for n in os.listdir(archive_dir) if n.endswith(".zab"))
    for name in names:
        stem = name[:-4]
        parts = [os.path.join(archive_dir, name)]
        i = 0
        while os.path.exists(os.path.join(archive_dir, "%s.z%02d" % (stem, i))):
            parts.append(os.path.join(archive_dir, "%s.z%02d" % (stem, i)))
            i += 1
        files = joined_entries(parts)
        for n, chain in enumerate(stream_chains(files)):
            base = "gen_%s_%d" % (stem, n)
            seeds[base] = unpack_seed(0, 0, chain)
            if n > 0:
                continue
            # The same streams through the other ways of driving the decoders.
            if stem in ("m3", "mm", "wrap"):
                seeds[base + "_large"] = unpack_seed(LARGE, 0, chain)
            if stem in ("m2", "solid_mm"):
                seeds[base + "_cut"] = unpack_seed(CUT_READS, 13, chain)
            if stem in ("solid_m5", "mm", "wrap"):
                seeds[base + "_suspend"] = unpack_seed(SUSPEND, 0, chain)
            if stem in ("solid", "solid_mm", "solid_wrap"):
                seeds[base + "_switch"] = unpack_seed(LARGE_AFTER_FIRST, 0, chain)
            if stem == "wrap":  # the first write is the flush at the window's end
                seeds[base + "_stop"] = unpack_seed(STOP_MARK, 0, chain)
    return seeds


# ---- writing the corpus ------------------------------------------------------

def replace_generated(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name in os.listdir(directory):
        if name.startswith("gen_"):
            os.remove(os.path.join(directory, name))
    for name, data in sorted(files.items()):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    default = os.path.join(ROOT, "build", "zab")
    binary_path = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else default)
    if not os.access(binary_path, os.X_OK):
        sys.exit("no zab binary at %s (build it first)" % binary_path)
    work = tempfile.mkdtemp(prefix="zab_seeds_")
    try:
        write_inputs(work)
        archive_dir = make_archives(binary_path, work)
        archives = {"gen_" + n: open(os.path.join(archive_dir, n), "rb").read()
                    for n in sorted(os.listdir(archive_dir))}
        replace_generated(os.path.join(CORPUS, "archive"), archives)
        replace_generated(os.path.join(CORPUS, "archive_reader"),
                          {"gen_" + n: archives["gen_" + n] for n in READER_SEEDS})
        replace_generated(os.path.join(CORPUS, "repair"),
                          {"gen_" + n: archives["gen_" + n] for n in REPAIR_SEEDS})
        replace_generated(os.path.join(CORPUS, "unpack20"), unpack20_seeds(archive_dir))
    finally:
        shutil.rmtree(work)
    for target in ("archive", "archive_reader", "repair", "unpack20"):
        directory = os.path.join(CORPUS, target)
        total = sum(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory))
        print("%-15s %3d files %7d bytes" % (target, len(os.listdir(directory)), total))


if __name__ == "__main__":
    main()
