#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Which translation units clang-tidy must read again: those whose own text or
# any header of ours they include (directly or through other headers) is among
# the changed files. A unit's findings depend only on those files, the build's
# flags and clang-tidy itself, so a unit none of whose files changed gives the
# findings it gave at the base, where the whole tree was clean.
#
#   tidy_units.py UNITS CHANGED   each a file of paths relative to the tree's
#                                 root, one a line; prints the units to tidy
#
# Headers are found from `#include "..."` lines, looked up beside the
# including file, at the tree's root and under tests/ (the build's include
# folders); uic's ui_NAME.h stands for NAME.ui beside the includer. Angle
# includes are the system's and do not change with the tree.
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
ROOTS = ('', 'tests')


def read_lines(path):
    with open(path, encoding='utf-8') as f:
        return [line.strip() for line in f if line.strip()]


def resolve(includer, name):
    """The tree's file an include names, or None when it is not ours."""
    here = os.path.dirname(includer)
    base = os.path.basename(name)
    if base.startswith('ui_') and base.endswith('.h'):
        form = os.path.normpath(os.path.join(here, os.path.dirname(name), base[3:-2] + '.ui'))
        return form if os.path.isfile(form) else None
    for folder in (here,) + ROOTS:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def includes(path, cache):
    if path not in cache:
        found = set()
        if path.endswith(('.h', '.hpp', '.cpp')) and os.path.isfile(path):
            with open(path, encoding='utf-8', errors='replace') as f:
                for name in INCLUDE.findall(f.read()):
                    target = resolve(path, name)
                    if target:
                        found.add(target)
        cache[path] = found
    return cache[path]


def closure(unit, cache):
    seen, todo = {unit}, [unit]
    while todo:
        for target in includes(todo.pop(), cache):
            if target not in seen:
                seen.add(target)
                todo.append(target)
    return seen


def main():
    units = read_lines(sys.argv[1])
    changed = {os.path.normpath(p) for p in read_lines(sys.argv[2])}
    cache = {}
    for unit in units:
        if closure(os.path.normpath(unit), cache) & changed:
            print(unit)


if __name__ == '__main__':
    main()
