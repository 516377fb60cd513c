#!/usr/bin/env python3
"""Checks that the engine's folders include each other one way only.

Usage: scripts/check_layers.py [repository root]

Every engine folder has a layer (LAYERS below). A library source (tests, test
helpers and benchmarks are left out: they may include from any folder) may
include headers of its own folder and of folders in lower layers only; folders
of one layer do not include each other. The exported interface's umbrella header
is for hosts and tests: no library source includes it. The check prints each
folder's includes of other folders with their counts, then every include that
breaks a rule and any cycle between folders, and exits 1 when there is one.
"""

import os
import re
import sys

# Lowest first. A folder below engine/ is its first path component
# (engine/render/kernels belongs to render).
LAYERS = [
    ("base",),
    ("store", "features", "telemetry"),
    ("render", "analysis"),
    ("jobs",),
    ("frame",),
]
UMBRELLA = "engine/frame/kxreng.h"
SOURCE = re.compile(r"\.(h|cpp|cu|cuh|inc)$")
NOT_LIBRARY = re.compile(r"(_test\.cpp|_apitest\.cpp|_testutil\.(h|cpp)|_bench\.cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(engine/([^/"]+)/[^"]+)"')
EXEMPT_FOLDERS = {"bench"}  # benchmark programs, like tests


def layer_of():
    rank = {}
    for index, folders in enumerate(LAYERS):
        for folder in folders:
            rank[folder] = index
    return rank


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    engine_dir = os.path.join(root, "engine")
    rank = layer_of()
    counts = {}
    problems = []
    edges = {}
    for folder in sorted(os.listdir(engine_dir)):
        top = os.path.join(engine_dir, folder)
        if not os.path.isdir(top) or folder in EXEMPT_FOLDERS:
            continue
        if folder not in rank:
            problems.append(f"engine/{folder}/: folder has no layer (add it to LAYERS in {sys.argv[0]})")
            continue
        for dirpath, _, files in os.walk(top):
            for name in sorted(files):
                if not SOURCE.search(name) or NOT_LIBRARY.search(name):
                    continue
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        header, target = match.group(1), match.group(2)
                        if header == UMBRELLA:
                            problems.append(f"{shown}:{number}: includes the exported umbrella header {header}")
                        if target == folder:
                            continue
                        counts[(folder, target)] = counts.get((folder, target), 0) + 1
                        edges.setdefault(folder, set()).add(target)
                        if target not in rank:
                            problems.append(f"{shown}:{number}: includes {header} from a folder without a layer")
                        elif rank[target] > rank[folder]:
                            problems.append(f"{shown}:{number}: {folder} includes {header} from the higher layer {target}")
                        elif rank[target] == rank[folder]:
                            problems.append(f"{shown}:{number}: {folder} includes {header} from its sibling {target}")

    # Cycles between folders (the layer rule excludes them; this names any that slipped through).
    state = {}
    cycles = []

    def visit(folder, trail):
        state[folder] = 1
        for target in sorted(edges.get(folder, ())):
            if state.get(target) == 1:
                cycles.append(trail[trail.index(target):] + [target] if target in trail else [folder, target])
            elif state.get(target) is None:
                visit(target, trail + [target])
        state[folder] = 2

    for folder in sorted(edges):
        if state.get(folder) is None:
            visit(folder, [folder])
    problems += ["cycle: " + " -> ".join(cycle) for cycle in cycles]

    print("Engine layers, lowest first: " + " | ".join(", ".join(folders) for folders in LAYERS))
    print("Includes between folders in library sources (from -> to: count):")
    for (source_folder, target), count in sorted(counts.items(), key=lambda item: (rank.get(item[0][0], 99), item[0])):
        print(f"  {source_folder} -> {target}: {count}")
    if problems:
        print(f"{len(problems)} include(s) against the layers:")
        for problem in problems:
            print("  " + problem)
        return 1
    print("OK: every include runs to the folder's own layer or a lower one, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
