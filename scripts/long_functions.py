#!/usr/bin/env python3
"""Lists the functions of src/ that are longer than a limit (120 lines by default).

    scripts/long_functions.py [--limit N] [--all] [DIR...]

A brace counter, good enough for this code base (no macros that open or close
braces, no K&R definitions): comments, string and character literals are blanked
out first, then every '{' is classified by the text in front of it. A function
body is a '{' that follows a closing ')' (with const, noexcept, override, a
trailing return type or a constructor's initialiser list in between) and does not
belong to if/for/while/switch/catch or a lambda. Only outermost bodies count:
a lambda or local class inside a function is part of that function. The length
runs from the line of the function's name to the line of its closing brace.

Prints one line per function, longest first: "lines  file:line  name". With
--all every function is listed. Always exits 0: the list is a figure to read,
not a check.
"""
import argparse
import os
import re
import sys

CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof",
           "decltype", "static_assert", "noexcept", "requires"}
TRAILERS = re.compile(r"^(?:\s|const|noexcept|override|final|volatile|mutable|&|&&|"
                      r"->\s*[\w:<>,\s\*&]+)*$")


def blank_literals(text):
    """Replaces comments and the insides of literals by spaces, keeping newlines."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # a digit separator (1'000'000)
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = min(j + 1, n)
        else:
            out.append(c)
            i += 1
    return "".join(out)


def closing_paren_match(text, close):
    """Index of the '(' that matches the ')' at close, or -1."""
    depth = 0
    for k in range(close, -1, -1):
        if text[k] == ")":
            depth += 1
        elif text[k] == "(":
            depth -= 1
            if depth == 0:
                return k
    return -1


INIT_LIST = re.compile(r"\)\s*(?:noexcept\s*)?:(?!:)")


def head_start(text, brace, init_braces):
    """Where the declaration before the '{' at brace begins: after the last ';',
    '{' or '}', stepping over the brace-initialisers of a constructor."""
    j = brace - 1
    while j >= 0:
        c = text[j]
        if c == "}" and j in init_braces:
            j = init_braces[j] - 1
            continue
        if c in ";{}":
            break
        j -= 1
    return j


def is_brace_initialiser(text, brace, init_braces):
    """True for the '{' of a member's brace-initialiser in a constructor's list."""
    before = text[:brace].rstrip()
    if not before or not (before[-1].isalnum() or before[-1] in "_>"):
        return False
    start = head_start(text, brace, init_braces)
    return INIT_LIST.search(text[start + 1:brace]) is not None


def function_name(text, brace, init_braces):
    """The qualified name if the '{' at brace opens a function body, else None."""
    start = head_start(text, brace, init_braces)
    head = text[start + 1:brace]
    # A constructor's initialiser list: cut at the ':' that follows the ')' of the
    # parameter list (not '::').
    match = INIT_LIST.search(head)
    if match:
        head = head[:match.start() + 1]
    stripped = head.rstrip()
    if not stripped:
        return None
    # Strip trailing qualifiers and a trailing return type up to the ')'.
    close = stripped.rfind(")")
    if close < 0 or not TRAILERS.match(stripped[close + 1:]):
        return None
    absolute_close = start + 1 + close
    open_paren = closing_paren_match(text, absolute_close)
    if open_paren < 0:
        return None
    before = text[start + 1:open_paren].rstrip()
    match = re.search(r"((?:[A-Za-z_]\w*\s*::\s*)*~?[A-Za-z_]\w*|operator\s*[^\s(]+)\s*$", before)
    if not match:
        return None  # a lambda ("](") or a cast
    name = re.sub(r"\s+", "", match.group(1))
    if name.split("::")[-1] in CONTROL:
        return None
    if before[:match.start()].rstrip().endswith(("=", "(", ",", "return")):
        return None  # an object built in place, not a definition
    return name


def functions_of(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        text = blank_literals(file.read())
    line_of = []
    line = 1
    for c in text:
        line_of.append(line)
        if c == "\n":
            line += 1
    found = []
    stack = []  # for each open brace: None, "init", or (name, first line) of a function body
    init_braces = {}  # closing '}' of a constructor's brace-initialiser -> its '{'
    inside_function = 0
    for i, c in enumerate(text):
        if c == "{":
            if inside_function == 0 and is_brace_initialiser(text, i, init_braces):
                stack.append(("init", i))
                continue
            name = function_name(text, i, init_braces) if inside_function == 0 else None
            if name:
                head_start = text.rfind(name.split("::")[0], 0, i)
                stack.append((name, line_of[head_start if head_start >= 0 else i]))
                inside_function += 1
            else:
                stack.append(None)
        elif c == "}" and stack:
            top = stack.pop()
            if top and top[0] == "init":
                init_braces[i] = top[1]
            elif top:
                inside_function -= 1
                name, first = top
                found.append((line_of[i] - first + 1, first, name))
    return found


def main():
    parser = argparse.ArgumentParser(description="Lists long functions of src/.")
    parser.add_argument("--limit", type=int, default=120)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("dirs", nargs="*")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    dirs = args.dirs or [os.path.normpath(os.path.join(here, "..", "src"))]
    rows = []
    for top in dirs:
        base = os.path.dirname(os.path.normpath(top))
        for dirpath, _, files in os.walk(top):
            for file in sorted(files):
                if not file.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(dirpath, file)
                for length, first, name in functions_of(path):
                    if args.all or length > args.limit:
                        rows.append((length, f"{os.path.relpath(path, base)}:{first}", name))
    rows.sort(key=lambda row: (-row[0], row[1]))
    for length, place, name in rows:
        print(f"{length:5d}  {place}  {name}")
    if not args.all:
        print(f"{len(rows)} function(s) over {args.limit} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
