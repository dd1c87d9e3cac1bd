#!/usr/bin/python3
"""The functions over a length on the calling path of the region callers.

The path: every source file the callers' folders and the driver's walker
reach through their #includes (a header stands for the .cpp files of its
name: Foo.h for Foo.cpp and FooBar.cpp), starting from the folders named on
the command line. Functions are measured by Universal Ctags (first to last
line of the definition) and listed longest first with their file.

Usage: bench/long-functions/list.py [--min N] [FOLDER...]
  (defaults: 150, and the folders of Redividuza, Helicaro, DEzarizuzazo,
  RAvozazoziri2, Kelvano and driver/Walker.cpp)
"""
import argparse
import json
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SRC = os.path.join(ROOT, "variant", "src")
START = ["algo/vcall/redividuza", "algo/vcall/helicaro", "algo/onco/dezarizuzazo", "algo/onco/ravozazoziri2",
         "algo/onco/kelvano", "driver/Walker.cpp"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources_of(header, by_dir):
    """The .cpp files a header stands for: its own name and the files of its class split."""
    folder, name = os.path.split(header)
    stem = name[:-2]
    return [os.path.join(folder, f) for f in by_dir.get(folder, ()) if f.endswith(".cpp") and f.startswith(stem)]


def reached(starts):
    by_dir = {}
    for folder, _, files in os.walk(SRC):
        by_dir[os.path.relpath(folder, SRC)] = files
    todo = []
    for s in starts:
        path = os.path.join(SRC, s)
        if os.path.isdir(path):
            todo += [os.path.join(s, f) for f in os.listdir(path) if f.endswith((".cpp", ".h"))]
        else:
            todo.append(s)
    seen = set()
    while todo:
        f = todo.pop()
        if f in seen or not os.path.exists(os.path.join(SRC, f)):
            continue
        seen.add(f)
        with open(os.path.join(SRC, f), errors="replace") as text:
            includes = INCLUDE.findall(text.read())
        for inc in includes:
            todo.append(inc)
            if inc.endswith(".h"):
                todo += sources_of(inc, by_dir)
        if f.endswith(".h"):
            todo += sources_of(f, by_dir)
    return sorted(f for f in seen if f.endswith(".cpp"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--min", type=int, default=150, help="list functions longer than this (lines)")
    parser.add_argument("folders", nargs="*", default=START)
    args = parser.parse_args()
    files = reached(args.folders)
    tags = subprocess.run(["ctags", "--output-format=json", "--fields=+ne", "--kinds-c++=f", "-o", "-"] +
                          [os.path.join(SRC, f) for f in files], capture_output=True, text=True, check=True)
    rows = []
    for line in tags.stdout.splitlines():
        tag = json.loads(line)
        if "end" not in tag:
            continue
        length = tag["end"] - tag["line"] + 1
        if length > args.min:
            scope = tag.get("scope", "")
            name = (scope + "::" if scope and not scope.startswith("__anon") else "") + tag["name"]
            rows.append((length, name, os.path.relpath(tag["path"], SRC), tag["line"]))
    print(f"{len(files)} source files reached; functions over {args.min} lines:")
    for length, name, path, line in sorted(rows, reverse=True):
        print(f"{length:5d}  {name}  {path}:{line}")


if __name__ == "__main__":
    sys.exit(main())
