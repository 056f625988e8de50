#!/usr/bin/env python3
"""The tree as layers: which folder may include which, and no header that needs itself.

Each C++ file's "..." includes are checked against LAYERS: a file in a folder may include its
own folder's files and those of the folders listed for it, nothing above. Headers that include
each other in a circle are named too. Prints what breaks a rule; status 1 if anything does.
"""
import os
import re
import subprocess
import sys

# From the bottom up. A folder not listed here (tests, fuzz, bench) may include anything.
LAYERS = [
    ("platform/pc.h", []),
    ("system", ["platform/pc.h"]),
    ("platform/virtual_pc", ["platform/pc.h"]),
    ("platform/msdos", ["platform/pc.h", "system"]),
    ("picture", ["platform", "system"]),
    ("frontend", ["platform/virtual_pc", "platform/pc.h", "system", "picture"]),
    ("hosts/sdl", ["frontend", "picture", "system", "platform/virtual_pc", "platform/pc.h"]),
    ("hosts/web", ["frontend", "picture", "system", "platform/virtual_pc", "platform/pc.h"]),
    ("tools", ["frontend", "picture", "system", "platform/virtual_pc", "platform/pc.h"]),
]
GENERATED = {"intro_build_info.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    best = None
    for name, _ in LAYERS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def allowed(src_layer, target):
    if target in GENERATED:
        return True
    if target == src_layer or target.startswith(src_layer + "/"):
        return True
    for name, below in LAYERS:
        if name == src_layer:
            return any(target == b or target.startswith(b + "/") for b in below)
    return True


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(root)
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], capture_output=True, text=True,
                           check=True).stdout.split()
    problems = []
    graph = {}
    for f in files:
        with open(f, encoding="utf-8", errors="replace") as fh:
            includes = INCLUDE.findall(fh.read())
        graph[f] = [i for i in includes if i.endswith(".h") and os.path.exists(i)]
        src = layer_of(f)
        if src is None:
            continue
        for inc in includes:
            if not allowed(src, inc):
                problems.append(f"{f}: includes {inc}, above or beside its layer ({src})")
    # Circles among headers: a depth-first walk that meets a header still on its path.
    state = {}
    def walk(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                circle = path[path.index(nxt):] + [nxt]
                problems.append("headers in a circle: " + " -> ".join(circle))
            elif nxt not in state:
                walk(nxt, path)
        path.pop()
        state[node] = "done"
    for f in sorted(graph):
        if f.endswith(".h") and f not in state:
            walk(f, [])
    for p in problems:
        print("check-layers: " + p)
    if not problems:
        print(f"check-layers: {len(files)} files keep to their layers, no headers in a circle")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
