#!/usr/bin/env python3
"""No header of the tree reaches itself through its includes.

#pragma once hides such a cycle: the tree compiles or fails depending on
which header of the cycle a source includes first. The layer checks see
folders, not headers, so a cycle inside one folder passes them.

  CheckIncludeCycles.py check ROOT   every header below ROOT (build trees,
                                     hidden folders and docs left out)
  CheckIncludeCycles.py selftest     a small tree with a cycle is refused,
                                     the same tree without it passes
"""

import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SKIPPED = re.compile(r"^(build.*|\..*|docs|po|packaging|scripts)$")


def Headers(root):
    headers = {}
    for top in sorted(os.listdir(root)):
        path = os.path.join(root, top)
        if (not os.path.isdir(path) or SKIPPED.match(top)
                or os.path.exists(os.path.join(path, "CMakeCache.txt"))):
            continue
        for folder, _, names in os.walk(path):
            for name in names:
                if name.endswith((".h", ".hpp")):
                    full = os.path.join(folder, name)
                    with open(full, encoding="utf-8", errors="replace") as text:
                        includes = INCLUDE.findall(text.read())
                    headers[os.path.relpath(full, root)] = includes
    return headers


def Cycles(headers):
    """Each cycle once, as the headers on it from its first in sort order."""
    found = set()
    state = {}
    path = []

    def Visit(header):
        state[header] = "open"
        path.append(header)
        for included in headers[header]:
            if included not in headers:
                continue  # a system or generated header
            if state.get(included) == "open":
                cycle = path[path.index(included):]
                first = cycle.index(min(cycle))
                found.add(tuple(cycle[first:] + cycle[:first]))
            elif included not in state:
                Visit(included)
        path.pop()
        state[header] = "done"

    for header in sorted(headers):
        if header not in state:
            Visit(header)
    return sorted(found)


def Check(root):
    headers = Headers(root)
    if len(headers) < 10 and not os.environ.get("INCLUDE_CYCLES_SMALL_TREE"):
        print(f"only {len(headers)} headers found under {root}")
        return 1
    cycles = Cycles(headers)
    for cycle in cycles:
        print("include cycle: " + " -> ".join(cycle + (cycle[0],)))
    return 1 if cycles else 0


def SelfTest():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "core"))
        files = {
            "core/A.h": '#pragma once\n#include "core/B.h"\n#include <string>\n',
            "core/B.h": '#pragma once\n#include "core/C.h"\n',
            "core/C.h": '#pragma once\n#include "core/A.h"\n',
            "core/D.h": '#pragma once\n#include "core/A.h"\n',
        }
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as out:
                out.write(text)
        os.environ["INCLUDE_CYCLES_SMALL_TREE"] = "1"
        cycles = Cycles(Headers(root))
        expected = [("core/A.h", "core/B.h", "core/C.h")]
        if cycles != expected:
            print(f"the cycle found: {cycles}; expected {expected}")
            return 1
        with open(os.path.join(root, "core/C.h"), "w", encoding="utf-8") as out:
            out.write("#pragma once\n")
        if Check(root) != 0:
            print("a tree without a cycle was refused")
            return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(Check(sys.argv[2]))
    if len(sys.argv) == 2 and sys.argv[1] == "selftest":
        sys.exit(SelfTest())
    print(__doc__)
    sys.exit(2)
