#!/usr/bin/env bash
# No circle of calls between files. For each library, every object file's
# undefined symbols are matched to the object that defines them; that gives
# one edge from file to file, and no edge may lead back to where it started.
# Weak symbols (inline functions, templates) belong to no one file and are
# left out. Reads the objects of the build in build/ (./kit test makes it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -d "$build/CMakeFiles" ] || { echo "calls: no build in $build (run ./kit test)" >&2; exit 1; }
python3 - "$build" <<'PY'
import os, subprocess, sys
build = sys.argv[1]
libraries = {"doorplatform": "the POSIX platform", "doorplatform_fake": "the scripted platform",
             "door": "the door library"}
bad = False
for target, what in libraries.items():
    top = os.path.join(build, "CMakeFiles", target + ".dir")
    objects = {}
    for dirpath, _, names in os.walk(top):
        for name in names:
            if not name.endswith(".cpp.o"):
                continue
            obj = os.path.join(dirpath, name)
            source = os.path.relpath(obj, top)[: -len(".o")]
            if os.path.exists(source):  # an object of a file since moved is stale
                objects[source] = obj
    if not objects:
        print(f"calls: {target}: no objects in {top}", file=sys.stderr)
        sys.exit(1)
    defines, uses = {}, {}
    for source, obj in objects.items():
        out = subprocess.run(["nm", "-P", obj], check=True, capture_output=True, text=True).stdout
        uses[source] = set()
        for line in out.splitlines():
            parts = line.split()
            if len(parts) < 2:
                continue
            symbol, kind = parts[0], parts[1]
            if kind == "U":
                uses[source].add(symbol)
            elif kind in "TDBR":
                defines[symbol] = source
    edges = {s: sorted({defines[u] for u in uses[s] if u in defines and defines[u] != s}) for s in objects}
    # Tarjan's strongly connected components: any with more than one file is a circle.
    index, low, stack, on, circles, counter = {}, {}, [], set(), [], [0]
    def visit(v):
        index[v] = low[v] = counter[0]; counter[0] += 1
        stack.append(v); on.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop(); on.discard(w); group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                circles.append(sorted(group))
    sys.setrecursionlimit(10000)
    for v in sorted(objects):
        if v not in index:
            visit(v)
    for group in circles:
        bad = True
        print(f"calls: {what} ({target}): these files call each other in a circle:")
        for f in group:
            print(f"  {f} -> " + ", ".join(w for w in edges[f] if w in group))
    if not circles:
        print(f"calls: {what}: {len(objects)} files, no circle of calls")
sys.exit(1 if bad else 0)
PY
