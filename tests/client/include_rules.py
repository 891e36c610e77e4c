#!/usr/bin/env python3
"""The client's include rules, checked over the source tree (CTest client_include_rules).

- The layers: ui/ may include browser/ and services/; browser/ and services/ include neither
  ui/ nor each other; the start-up (client/ql_client_app.*, client/main.cpp) is included by
  nobody but main.cpp. The shared files at the top of client/ include none of the folders except
  the string table, which reads the site profiles.
- No cycle: a file (its .h and .cpp together) never reaches itself through includes of client/.

Usage: include_rules.py <source root>; prints every breach and exits 1 when there is one.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"(client/[^"]+)"', re.M)

# Which folders a folder of client/ may include ("" is client/ itself).
ALLOWED = {
    "ui": {"ui", "browser", "services", ""},
    "browser": {"browser", ""},
    "services": {"services", ""},
    "": {""},
}
# Files at the top of client/ that may reach further down.
TOP_EXCEPTIONS = {
    "client/ql_client_app.cpp": {"ui", "browser", "services", ""},
    "client/main.cpp": {"ui", "browser", "services", ""},
    "client/string_table.cpp": {"services", ""},
}
START_UP = {"client/ql_client_app.h"}


def folder_of(path):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 else ""


def unit_of(path):
    return path.rsplit(".", 1)[0]


def main(root):
    root = Path(root)
    files = sorted(
        str(p.relative_to(root)) for p in (root / "client").rglob("*") if p.suffix in (".h", ".cpp")
    )
    includes = {f: INCLUDE.findall((root / f).read_text(encoding="utf-8")) for f in files}
    breaches = []
    for source, targets in includes.items():
        allowed = TOP_EXCEPTIONS.get(source, ALLOWED[folder_of(source)])
        for target in targets:
            if target not in includes:
                breaches.append(f"{source}: includes {target}, which does not exist")
            elif target in START_UP and source != "client/main.cpp" and unit_of(source) != unit_of(target):
                breaches.append(f"{source}: includes the start-up {target}")
            elif folder_of(target) not in allowed:
                breaches.append(f"{source}: includes {target} ({folder_of(source) or 'client'}/ "
                                f"may not include {folder_of(target) or 'client'}/)")

    # The graph of units; a cycle is a path from a unit back to itself.
    graph = {}
    for source, targets in includes.items():
        edges = graph.setdefault(unit_of(source), set())
        edges.update(unit_of(t) for t in targets if unit_of(t) != unit_of(source))
    state = {}  # unit -> 1 while on the path, 2 when done
    path = []

    def visit(unit):
        state[unit] = 1
        path.append(unit)
        for nxt in sorted(graph.get(unit, ())):
            if state.get(nxt) == 1:
                cycle = path[path.index(nxt):] + [nxt]
                breaches.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        path.pop()
        state[unit] = 2

    for unit in sorted(graph):
        if unit not in state:
            visit(unit)

    for breach in breaches:
        print(breach)
    print(f"{len(files)} files of client/ checked, {len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
