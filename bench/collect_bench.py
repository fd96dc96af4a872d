#!/usr/bin/env python3
"""Cost of collecting files named one by one, and of an update with nothing to do.

    bench/collect_bench.py [--zab BIN] [--base BIN] [--rounds N] [--names N] [--update-files N]
                           [--tree DIR] [--syscalls]

Each figure is the wall time of a whole zab process (best of N interleaved rounds: each
round runs every command once, so a change of the machine's load falls on all of them
alike). The archive is removed before every run that makes one, outside the timing.

  names:  `a arc dir/*` with N names (default 4000) in one directory, against `a -r arc dir`
          (goal: within 1.2x);
  tree:   the corpus tree named by an @list of its files, against `a -r` of the tree;
  update: `u -r arc tree` on an archive of N files (default 10000) that holds every one of
          them already, against `l arc` (reading the headers is the least an update must do);
          says whether the archive file was left alone (same inode, time and bytes).

--base BIN times a second zab (say, the build before a change) in the same rounds.
--syscalls counts the system calls of one run of each command with strace -f -c.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def run(argv, cwd, env):
    return subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def timed_rounds(commands, rounds, env):
    """commands: name -> (argv, cwd, before). before() runs untimed. Returns name -> best s."""
    best = {name: None for name in commands}
    for _ in range(rounds):
        for name, (argv, cwd, before) in commands.items():
            if before:
                before()
            start = time.perf_counter()
            code = run(argv, cwd, env)
            took = time.perf_counter() - start
            if code not in (0, 1):  # 1: the warning of an update with nothing to do
                sys.exit("%s failed (exit %d): %s" % (name, code, " ".join(argv[:6])))
            best[name] = took if best[name] is None else min(best[name], took)
    return best


def syscall_counts(argv, cwd, env, before):
    """The calls of one run as strace -f -c counts them: name -> count."""
    if before:
        before()
    out = os.path.join(tempfile.gettempdir(), "zab-collect-strace.%d" % os.getpid())
    subprocess.run(["strace", "-f", "-c", "-o", out] + argv, cwd=cwd, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    with open(out) as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    os.remove(out)
    return counts


def describe_calls(counts):
    stats = sum(n for name, n in counts.items() if "stat" in name)
    parts = ["stat-like %d" % stats]
    for name in ("getdents64", "openat", "read", "write", "lseek"):
        parts.append("%s %d" % (name, counts.get(name, 0)))
    return ", ".join(parts)


def remover(path):
    return lambda: os.path.exists(path) and os.remove(path)


def file_state(path):
    info = os.stat(path)
    with open(path, "rb") as archive:
        digest = hashlib.sha256(archive.read()).hexdigest()
    return (info.st_ino, info.st_mtime_ns, digest)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zab", default=os.path.join(here, "..", "build", "zab"))
    parser.add_argument("--base", default=None)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--names", type=int, default=4000)
    parser.add_argument("--update-files", type=int, default=10000)
    parser.add_argument("--tree", default=os.path.join(here, "..", "..", "shared", "corpus", "tree"))
    parser.add_argument("--syscalls", action="store_true")
    args = parser.parse_args()
    if args.syscalls and shutil.which("strace") is None:
        sys.exit("strace is missing: apt-get install strace")
    zabs = {"new": os.path.abspath(args.zab)}
    if args.base:
        zabs["base"] = os.path.abspath(args.base)
    for path in zabs.values():
        if not os.access(path, os.X_OK):
            sys.exit("no zab binary at %s" % path)

    work = tempfile.mkdtemp(prefix="zab-collect.")
    env = dict(os.environ, ZAB_HOME=os.path.join(work, "home"))
    try:
        # One directory of small files, named one by one as the shell expands dir/*.
        flat = os.path.join(work, "flat")
        os.makedirs(os.path.join(flat, "dir"))
        names = []
        for i in range(args.names):
            name = "dir/file%05d.txt" % i
            with open(os.path.join(flat, name), "w") as f:
                f.write("line %d of a small file\n" % i * 4)
            names.append(name)

        # The corpus tree, named by a list of its files (find's order).
        tree = os.path.abspath(args.tree)
        listing = subprocess.run(["find", ".", "-type", "f"], cwd=tree, capture_output=True,
                                 text=True, check=True).stdout.split("\n")
        tree_list = os.path.join(work, "tree.lst")
        with open(tree_list, "w") as f:
            f.write("\n".join(line[2:] for line in listing if line) + "\n")
        tree_files = sum(1 for line in listing if line)

        # An archive that holds every file of a tree of many small files.
        many = os.path.join(work, "many")
        per_dir = 100
        for i in range(args.update_files):
            d = os.path.join(many, "tree", "d%03d" % (i // per_dir))
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "f%03d.c" % (i % per_dir)), "w") as f:
                f.write("int value%d = %d;\n" % (i, i))
        update_archives = {}
        for label, zab in zabs.items():
            archive = os.path.join(many, label + ".zab")
            if run([zab, "a", "-r", "-m1", archive, "tree"], many, env) != 0:
                sys.exit("could not make %s" % archive)
            update_archives[label] = archive

        commands = {}
        for label, zab in zabs.items():
            arc = os.path.join(work, label + "-names.zab")
            commands[label + " names"] = ([zab, "a", arc] + names, flat, remover(arc))
            commands[label + " names -r"] = ([zab, "a", "-r", arc, "dir"], flat, remover(arc))
            arc = os.path.join(work, label + "-tree.zab")
            commands[label + " tree @list"] = ([zab, "a", arc, "@" + tree_list], tree, remover(arc))
            commands[label + " tree -r"] = ([zab, "a", "-r", arc], tree, remover(arc))
            arc = update_archives[label]
            commands[label + " update"] = ([zab, "u", "-r", arc, "tree"], many, None)
            commands[label + " list"] = ([zab, "l", arc], many, None)

        before_update = {label: file_state(arc) for label, arc in update_archives.items()}
        best = timed_rounds(commands, args.rounds, env)

        def ratio(a, b):
            return "%6.3f" % (best[a] / best[b])

        print("zab collect_bench: best of %d interleaved rounds, wall time of whole processes"
              % args.rounds)
        for label in zabs:
            print("%s (%s):" % (label, zabs[label]))
            print("  a arc dir/* (%d names) / a -r arc dir    %s   (%.3f s / %.3f s; goal <= 1.20)"
                  % (args.names, ratio(label + " names", label + " names -r"),
                     best[label + " names"], best[label + " names -r"]))
            print("  a arc @list (%d files of the tree) / a -r  %s   (%.3f s / %.3f s)"
                  % (tree_files, ratio(label + " tree @list", label + " tree -r"),
                     best[label + " tree @list"], best[label + " tree -r"]))
            left = file_state(update_archives[label]) == before_update[label]
            print("  u -r, nothing to do (%d files) / l        %s   (%.3f s / %.3f s; archive %s)"
                  % (args.update_files, ratio(label + " update", label + " list"),
                     best[label + " update"], best[label + " list"],
                     "left alone" if left else "rewritten"))
        if "base" in zabs:
            print("new / base:")
            for what in ("names", "names -r", "tree @list", "tree -r", "update"):
                print("  %-12s %s" % (what, ratio("new " + what, "base " + what)))
        if args.syscalls:
            print("system calls of one run (strace -f -c):")
            for name, (argv, cwd, before) in commands.items():
                if name.endswith(" list"):
                    continue
                print("  %-16s %s" % (name, describe_calls(syscall_counts(argv, cwd, env, before))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
