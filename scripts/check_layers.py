#!/usr/bin/env python3
"""Checks that the libraries of src/ form a ladder: each folder includes only
headers of its own folder and of the folders below it.

    app > shell > commands > archive > console > core > codec, platform

codec and platform stand at the bottom side by side: each includes only itself.
Every #include "folder/name.h" of src/ is checked; a folder missing from the
ladder is an error too, so that a new library is given its place. Exits 1 and
names each offending line when the ladder is broken.
"""
import os
import re
import sys

# The steps from the top down: a folder may include its own headers and those of
# the folders after it; the two at the bottom include only their own.
LADDER = ["app", "shell", "commands", "archive", "console", "core"]
BOTTOM = ["codec", "platform"]


def allowed_below(folder):
    if folder in BOTTOM:
        return set()
    index = LADDER.index(folder)
    return set(LADDER[index + 1:]) | set(BOTTOM)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(sys.argv[1] if len(sys.argv) > 1 else root)
    include = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
    known = set(LADDER) | set(BOTTOM)
    problems = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        if folder not in known:
            problems.append(f"{os.path.relpath(path, os.path.dirname(root))}: "
                            "not a step of the ladder (scripts/check_layers.py)")
            continue
        allowed = allowed_below(folder) | {folder}
        for dirpath, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c")):
                    continue
                file = os.path.join(dirpath, name)
                with open(file, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = include.match(line)
                        if match and match.group(1) not in allowed:
                            relative = os.path.relpath(file, os.path.dirname(root))
                            problems.append(f"{relative}:{number}: {folder} includes "
                                            f"{match.group(1)}, which is not below it: "
                                            f"{line.strip()}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the ladder "
              f"{' > '.join(LADDER)} > {', '.join(BOTTOM)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
