#!/usr/bin/env python3
"""Checks that docs/ARCHITECTURE.md stays a map a newcomer reads in minutes.

Usage: scripts/check_architecture_doc.py [repository root]

The page holds at most MAX_CHARS characters, and each of its blocks (a bullet
with its indented continuation lines, a table row, a paragraph) at most
MAX_BLOCK characters: one rule a bullet. Detail about one file belongs in the
header comment of that file, history and measurements in commit messages. The
check prints the page's size and every block that is too long (its first line
number and length), and exits 1 when the page breaks a limit.
"""

import os
import re
import sys

MAX_CHARS = 20000
MAX_BLOCK = 600
BULLET = re.compile(r"^\s*([-*+]|\d+[.)])\s+")


def blocks(lines):
    """(first line number, text) of each bullet, table row and paragraph."""
    current, start = [], 0
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        starts_new = (not stripped or BULLET.match(line) or stripped.startswith("|")
                      or stripped.startswith("#") or stripped.startswith("```"))
        if starts_new and current:
            yield start, " ".join(current)
            current = []
        if not stripped or stripped.startswith("#") or stripped.startswith("```"):
            continue
        if stripped.startswith("|"):
            yield number, stripped
            continue
        if not current:
            start = number
        current.append(stripped)
    if current:
        yield start, " ".join(current)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    path = os.path.join(root, "docs", "ARCHITECTURE.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    failed = False
    print(f"{path}: {len(text)} characters (at most {MAX_CHARS})")
    if len(text) > MAX_CHARS:
        print(f"too long: {len(text)} characters; move file-level detail into the files' header comments")
        failed = True
    for number, block in blocks(text.splitlines()):
        if len(block) > MAX_BLOCK:
            print(f"line {number}: a block of {len(block)} characters (at most {MAX_BLOCK}): {block[:80]}...")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
