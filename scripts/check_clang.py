#!/usr/bin/env python3
"""Checks that every C++ source of a build compiles with clang as well as with g++.

The fuzz build (scripts/fuzz.sh) needs clang++, and clang refuses some code g++
takes (a structured binding captured by a lambda, say). This takes each C++ entry
of the build's compile_commands.json (the build's own include folders, definitions
and standard), runs clang++ -fsyntax-only on it in its folder, and prints the
errors: much cheaper than a second build, and it reaches every test, program and
library the build has.

    scripts/check_clang.py [build-dir] [--jobs N] [--compiler clang++]

N defaults to KXR_JOBS, else every core. Exits 1 when a source does not compile
(or clang++ is missing: scripts/deps.sh installs it).
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# g++ flags that say nothing to a syntax check, with the count of arguments each takes.
DROPPED = {"-o": 1, "-c": 0, "-MD": 0, "-MT": 1, "-MF": 1, "-MQ": 1, "-g": 0}


def clang_command(entry, compiler):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out = [compiler]
    i = 1
    while i < len(args):
        arg = args[i]
        if arg in DROPPED:
            i += 1 + DROPPED[arg]
            continue
        if not arg.startswith("-O"):
            out.append(arg)
        i += 1
    return out + ["-fsyntax-only", "-w"]  # errors only: warnings are g++'s to give


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("KXR_JOBS", "0")) or os.cpu_count())
    parser.add_argument("--compiler", default="clang++")
    opts = parser.parse_args()

    compiler = shutil.which(opts.compiler)
    if not compiler:
        print(f"check_clang: {opts.compiler} is not installed (scripts/deps.sh installs clang)", file=sys.stderr)
        return 1
    database = os.path.join(opts.build, "compile_commands.json")
    try:
        with open(database) as f:
            entries = [e for e in json.load(f) if e["file"].endswith((".cpp", ".cc", ".cxx"))]
    except (OSError, ValueError) as e:
        print(f"check_clang: cannot read {database}: {e}", file=sys.stderr)
        return 1
    # One check per source (a source of several targets is checked with the first).
    seen = set()
    entries = [e for e in entries if not (e["file"] in seen or seen.add(e["file"]))]
    if not entries:
        print(f"check_clang: no C++ sources in {database}", file=sys.stderr)
        return 1

    def check(entry):
        done = subprocess.run(clang_command(entry, compiler), cwd=entry["directory"],
                              capture_output=True, text=True, errors="replace")
        return entry["file"], done.returncode, done.stderr

    failed = []
    with ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        for source, status, errors in pool.map(check, entries):
            if status != 0:
                failed.append(source)
                print(f"--- {source}\n{errors}", end="")
    print(f"check_clang: {len(entries) - len(failed)} of {len(entries)} sources compile with {compiler}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
