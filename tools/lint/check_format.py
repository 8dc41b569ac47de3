#!/usr/bin/env python3
"""Fails when a C or C++ file of the tree differs from the style in .clang-format.

Usage: check_format.py [--clang-format PROGRAM] [SOURCE_DIR]
Runs `clang-format --dry-run -Werror` over every .cpp, .h and .c file (git's list in a checkout,
else every such file below SOURCE_DIR except build/). Reformat a file with `clang-format -i FILE`.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_layers import list_sources  # noqa: E402


def main(argv):
    args = argv[1:]
    program = "clang-format"
    if len(args) >= 2 and args[0] == "--clang-format":
        program, args = args[1], args[2:]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), "..", ".."))
    if not shutil.which(program):
        print(f"check_format: {program} not found (scripts/setup installs clang-format)")
        return 1
    files = list_sources(root)
    if not files:
        print("check_format: no source files found")
        return 1
    bad = []
    for i in range(0, len(files), 64):
        batch = files[i:i + 64]
        r = subprocess.run([program, "--dry-run", "-Werror", "--style=file", *batch], cwd=root,
                           capture_output=True, text=True)
        if r.returncode != 0:
            for line in r.stderr.splitlines():
                if ": error: " in line:
                    name = line.split(":", 1)[0]
                    if name not in bad:
                        bad.append(name)
            if not bad:
                print(r.stderr.strip())
                return 1
    for name in bad:
        print(f"{name}: not formatted (clang-format -i {name})")
    if bad:
        print(f"check_format: {len(bad)} file(s) not formatted")
        return 1
    print(f"check_format: {len(files)} files ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
