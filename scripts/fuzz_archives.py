#!/usr/bin/env python3
"""Runs `zab t` on damaged copies of seed archives and reports what goes wrong.

    scripts/fuzz_archives.py [options] ZAB_BINARY [SEED_DIR]

SEED_DIR (default fuzz/corpus/archive) holds archives; the volumes of a set
(name.zab, name.z00, ...) are kept together, one of them is damaged and the test
starts at the set's first volume (or, now and then, at the damaged one). The
damage: bit flips, bytes set to edge values, runs of one byte or of random
bytes, truncation, inserted, deleted and repeated stretches, and changed header
fields (sizes, flags, version, method, name length, dictionary bits), most of
them with the header checksum made to fit again so that the reader gets past
the header to the data; and damage only inside a file's packed data.

Each run gets a time limit, a memory limit (the sanitizer's hard RSS limit, or
RLIMIT_AS for a build without sanitizers) and a bound on its output files
(RLIMIT_FSIZE, so a run writing more is killed with SIGXFSZ). Results:
  crash       the program died of a signal (a sanitizer abort included)
  sanitizer   a sanitizer report on standard error
  exit code   an exit code outside the program's table (0-8, 255)
  hang        still running at the time limit
  output      wrote as much as the bound (killed by SIGXFSZ, or its writes failed)
Every one of them is a failure (exit status 1): a file ends where its packed
data end, so no damaged archive may run long or write much. Every finding is
saved in the --save directory with a line to reproduce it.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

MARKER = b"Zab!\x1a\x07\x00"
MAIN_BLOCK, FILE_BLOCK, COMMENT_BLOCK, AUTH_BLOCK, RECOVERY_BLOCK = 0x73, 0x74, 0x75, 0x76, 0x78
# Header bytes the checksum covers, from HeadType on (file headers: then the name).
CRC_SPAN = {MAIN_BLOCK: 11, FILE_BLOCK: 30, COMMENT_BLOCK: 11, AUTH_BLOCK: 12, RECOVERY_BLOCK: 24}
EXIT_CODES = {0, 1, 2, 3, 4, 5, 6, 7, 8, 255}
PASSWORD = "secret"  # the password of the enciphered seeds
FAILURES = ("crash", "sanitizer", "exit code", "hang", "output")


# ---- the archive's blocks ----------------------------------------------------

class Block:
    def __init__(self, pos, kind, flags, size, add):
        self.pos, self.kind, self.flags, self.size, self.add = pos, kind, flags, size, add


def blocks(data):
    pos = data.find(MARKER)
    if pos < 0:
        return []
    pos += len(MARKER)
    found = []
    while pos + 7 <= len(data):
        kind = data[pos + 2]
        flags, size = struct.unpack_from("<HH", data, pos + 3)
        if size < 7:
            break
        add = 0
        if flags & 0x8000 and pos + 11 <= len(data):
            add = struct.unpack_from("<I", data, pos + 7)[0]
        found.append(Block(pos, kind, flags, size, add))
        pos += size + add
    return found


def fix_crc(data, block):
    span = CRC_SPAN.get(block.kind)
    if span is None or block.pos + 2 + span > len(data):
        return
    covered = bytes(data[block.pos + 2:block.pos + 2 + span])
    if block.kind == FILE_BLOCK:
        name_size = struct.unpack_from("<H", data, block.pos + 26)[0]
        covered += bytes(data[block.pos + 32:block.pos + 32 + name_size])
    struct.pack_into("<H", data, block.pos, zlib.crc32(covered) & 0xFFFF)


# ---- damage ------------------------------------------------------------------

EDGE_BYTES = (0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF)


def edge32(rng, old):
    return rng.choice((0, 1, 2, 7, 15, 16, 255, 256, 0x7FFF, 0x8000, 0xFFFF, 0x10000,
                       0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, old + 1, old - 1, old + 16,
                       old * 2, old // 2, rng.randrange(1 << 16))) & 0xFFFFFFFF


def flip_bits(rng, data):
    for _ in range(rng.randrange(1, 9)):
        if data:
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)


def set_bytes(rng, data):
    for _ in range(rng.randrange(1, 5)):
        if data:
            data[rng.randrange(len(data))] = rng.choice(EDGE_BYTES + (rng.randrange(256),))


def byte_run(rng, data):
    if not data:
        return
    start = rng.randrange(len(data))
    length = min(len(data) - start, rng.choice((2, 4, 16, 64, 512, 4096)))
    if rng.random() < 0.5:
        data[start:start + length] = bytes([rng.choice(EDGE_BYTES)]) * length
    else:
        data[start:start + length] = bytes(rng.randrange(256) for _ in range(length))


def truncate(rng, data):
    if data:
        del data[rng.randrange(len(data)):]


def insert(rng, data):
    pos = rng.randrange(len(data) + 1)
    data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.choice((1, 2, 4, 16, 100))))


def delete(rng, data):
    if data:
        start = rng.randrange(len(data))
        del data[start:start + rng.choice((1, 2, 4, 16, 100))]


def repeat(rng, data):
    if len(data) > 1:
        start = rng.randrange(len(data))
        piece = data[start:start + rng.choice((4, 32, 256, 2048))]
        pos = rng.randrange(len(data) + 1)
        data[pos:pos] = piece


def header_field(rng, data):
    found = blocks(data)
    if not found:
        return flip_bits(rng, data)
    block = rng.choice(found)
    p = block.pos
    if block.kind == FILE_BLOCK and p + 32 <= len(data):
        field = rng.choice(("pack", "unp", "crc", "flags", "dict", "size", "ver", "method",
                            "name", "attr"))
        if field == "pack":
            old = struct.unpack_from("<I", data, p + 7)[0]
            struct.pack_into("<I", data, p + 7, edge32(rng, old))
        elif field == "unp":
            old = struct.unpack_from("<I", data, p + 11)[0]
            new = edge32(rng, old) if rng.random() < 0.3 else max(0, old + rng.randrange(-300, 300))
            struct.pack_into("<I", data, p + 11, new & 0xFFFFFFFF)
        elif field == "crc":
            struct.pack_into("<I", data, p + 16, rng.randrange(1 << 32))
        elif field == "flags":
            data[p + 3] ^= rng.choice((0x01, 0x02, 0x04, 0x08, 0x10))
        elif field == "dict":
            data[p + 3] = (data[p + 3] & 0x1F) | rng.randrange(8) << 5
        elif field == "size":
            struct.pack_into("<H", data, p + 5, edge32(rng, block.size) & 0xFFFF)
        elif field == "ver":
            data[p + 24] = rng.choice((0, 10, 13, 14, 15, 20, 21, 29, 255))
        elif field == "method":
            data[p + 25] = rng.choice(b"012345" + bytes([0, 0x36, 0xFF]))
        elif field == "name":
            old = struct.unpack_from("<H", data, p + 26)[0]
            struct.pack_into("<H", data, p + 26, edge32(rng, old) & 0xFFFF)
        else:
            struct.pack_into("<I", data, p + 28, rng.choice((0, 0x10, 0x20, 0x3F, 0xFFFFFFFF)))
    elif block.kind == MAIN_BLOCK and p + 13 <= len(data):
        if rng.random() < 0.7:
            data[p + 3] ^= rng.choice((0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40))
        else:
            struct.pack_into("<H", data, p + 5, edge32(rng, block.size) & 0xFFFF)
    elif p + 7 <= len(data):
        if rng.random() < 0.5:
            struct.pack_into("<H", data, p + 5, edge32(rng, block.size) & 0xFFFF)
        else:
            data[p + 2] = rng.choice((MAIN_BLOCK, FILE_BLOCK, COMMENT_BLOCK, AUTH_BLOCK, 0x77,
                                      RECOVERY_BLOCK, 0x79, 0))
    if rng.random() < 0.85:
        fix_crc(data, block)


def packed_data(rng, data):
    """Damage inside one file's packed data only, the headers left whole."""
    files = [b for b in blocks(data) if b.kind == FILE_BLOCK and b.add > 0]
    if not files:
        return flip_bits(rng, data)
    block = rng.choice(files)
    start = block.pos + block.size
    end = min(len(data), start + block.add)
    if start >= end:
        return
    for _ in range(rng.randrange(1, 6)):
        pos = rng.randrange(start, end)
        if rng.random() < 0.7:
            data[pos] ^= 1 << rng.randrange(8)
        else:
            run = min(end - pos, rng.choice((2, 8, 64)))
            data[pos:pos + run] = bytes(rng.randrange(256) for _ in range(run))


MUTATORS = ((flip_bits, 3), (set_bytes, 2), (byte_run, 2), (truncate, 1), (insert, 1),
            (delete, 1), (repeat, 1), (header_field, 5), (packed_data, 4))


def damage(rng, data):
    data = bytearray(data)
    mutators, weights = zip(*MUTATORS)
    for mutate in rng.choices(mutators, weights, k=rng.choice((1, 1, 1, 2, 3))):
        mutate(rng, data)
    return bytes(data)


# ---- seeds -------------------------------------------------------------------

def seed_sets(directory):
    """Lists of names that belong together: a volume set, or one file."""
    groups = {}
    for name in sorted(os.listdir(directory)):
        stem, ext = os.path.splitext(name)
        ext = ext.lower()
        volume = ext == ".zab" or (len(ext) == 4 and ext[1] == "z" and ext[2:].isdigit())
        groups.setdefault(stem if volume else name, []).append(name)
    return list(groups.values())


def first_volume(names):
    for name in names:
        if name.lower().endswith(".zab"):
            return name
    return names[0]


# ---- runs --------------------------------------------------------------------

class Runner:
    def __init__(self, args):
        self.args = args
        self.binary = os.path.abspath(args.binary)
        self.groups = seed_sets(args.seeds)
        self.seeds = {}
        for name in sum(self.groups, []):
            with open(os.path.join(args.seeds, name), "rb") as f:
                self.seeds[name] = f.read()
        self.lock = threading.Lock()
        self.counts = {}
        self.findings = 0
        self.runs = 0
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ZAB", "ASAN", "UBSAN"))}
        self.env["ASAN_OPTIONS"] = ("abort_on_error=1:detect_leaks=1:hard_rss_limit_mb=%d:"
                                    "allocator_may_return_null=0" % args.memory_mb)
        self.env["UBSAN_OPTIONS"] = "halt_on_error=1:abort_on_error=1:print_stacktrace=1"
        self.env.pop("TERM", None)
        # Every run: no core files, a bound on what it may write, and a memory limit. The
        # sanitizer build reserves terabytes of address space, so it is held to its memory
        # by the sanitizer's own limit; another build by the address-space limit.
        with open(self.binary, "rb") as f:
            sanitized = b"AddressSanitizer" in f.read()
        self.prefix = ["prlimit", "--core=0", "--fsize=%d" % args.output_limit]
        if not sanitized:
            self.prefix.append("--as=%d" % (args.memory_mb << 20))
        self.prefix.append("--")

    def one(self, worker, number):
        rng = random.Random("%d-%d-%d" % (self.args.seed, worker, number))
        group = rng.choice(self.groups)
        victim = rng.choice(group)
        work = os.path.join(self.args.scratch, "w%d" % worker)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "home"))
        mutant = damage(rng, self.seeds[victim])
        for name in group:
            with open(os.path.join(work, name), "wb") as f:
                f.write(mutant if name == victim else self.seeds[name])
        target = victim if rng.random() < 0.2 else first_volume(group)
        switches = ["-y", "-cfg-"] + (["-p" + PASSWORD] if rng.random() < 0.7 else [])
        command = [*self.prefix, self.binary, "t", *switches, target]
        env = dict(self.env, ZAB_HOME=os.path.join(work, "home"), HOME=os.path.join(work, "home"))
        with open(os.path.join(work, "out"), "wb") as out, \
                open(os.path.join(work, "err"), "wb") as err:
            process = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, start_new_session=True)
            try:
                code = process.wait(timeout=self.args.timeout)
                hung = False
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                code = process.wait()
                hung = True
        with open(os.path.join(work, "err"), "rb") as f:
            errors = f.read(1 << 16)
        # A run that reached the bound was killed by SIGXFSZ or, ignoring it, had writes fail.
        written = max(os.path.getsize(os.path.join(work, name)) for name in ("out", "err"))
        full = written >= self.args.output_limit
        if hung:
            kind = "hang"
        elif b"Sanitizer" in errors or b"runtime error:" in errors:
            kind = "sanitizer"
        elif code == -signal.SIGXFSZ or full:
            kind = "output"
        elif code < 0:
            kind = "crash"
        elif code not in EXIT_CODES:
            kind = "exit code"
        else:
            kind = "exit %d" % code
        with self.lock:
            self.runs += 1
            self.counts[kind] = self.counts.get(kind, 0) + 1
            finding = not kind.startswith("exit ")
            if finding:
                self.findings += 1
                number_found = self.findings
        if finding:
            self.keep(kind, number_found, group, victim, mutant, switches, target, code, errors)

    def keep(self, kind, number, group, victim, mutant, switches, target, code, errors):
        where = os.path.join(self.args.save, "%s-%03d" % (kind.replace(" ", "_"), number))
        os.makedirs(where, exist_ok=True)
        for name in group:
            with open(os.path.join(where, name), "wb") as f:
                f.write(mutant if name == victim else self.seeds[name])
        with open(os.path.join(where, "README"), "w") as f:
            f.write("%s (exit %s) damaged %s\nreproduce: cd %s && %s t %s %s\n" % (
                kind, code, victim, where, self.binary, " ".join(switches), target))
            if errors:
                f.write("\nstandard error (start):\n" + errors[:4000].decode(errors="replace"))
        if kind in FAILURES or self.args.verbose:
            lines = errors.decode(errors="replace").splitlines()
            summary = [l for l in lines if l.startswith("SUMMARY:") or "runtime error:" in l]
            print("  %s: %s%s" % (kind, where, ("\n    " + summary[0]) if summary else ""),
                  flush=True)

    def worker(self, worker):
        deadline = self.start + self.args.seconds
        number = 0
        while time.monotonic() < deadline:
            self.one(worker, number)
            number += 1

    def run(self):
        self.start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            for future in [pool.submit(self.worker, w) for w in range(self.args.jobs)]:
                future.result()
        return time.monotonic() - self.start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("seeds", nargs="?", default=os.path.join(ROOT, "fuzz", "corpus", "archive"))
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("ZAB_FUZZ_SECONDS", 20)))
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--timeout", type=float, default=10, help="seconds per run")
    parser.add_argument("--output-limit", type=int, default=1 << 20,
                        help="bytes any one output file may reach")
    parser.add_argument("--memory-mb", type=int, default=1024)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--save", default="fuzz_archives_found", help="where findings go")
    parser.add_argument("--verbose", action="store_true", help="print every finding")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit("no program at %s" % args.binary)
    args.save = os.path.abspath(args.save)

    args.scratch = tempfile.mkdtemp(prefix="zab_fuzz_archives_")
    try:
        runner = Runner(args)
        print("fuzz_archives: %d seeds, %d jobs, %.0f s, seed %d" % (
            len(runner.seeds), args.jobs, args.seconds, args.seed), flush=True)
        elapsed = runner.run()
    finally:
        shutil.rmtree(args.scratch, ignore_errors=True)
    counts = ", ".join("%s %d" % item for item in sorted(runner.counts.items()))
    print("fuzz_archives: %d runs in %.1f s (%.0f a second): %s" % (
        runner.runs, elapsed, runner.runs / elapsed, counts))
    failed = sum(runner.counts.get(kind, 0) for kind in FAILURES)
    if runner.findings:
        print("fuzz_archives: findings kept in %s" % args.save)
    if failed:
        print("fuzz_archives: %d failures" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
