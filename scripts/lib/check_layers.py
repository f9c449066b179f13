#!/usr/bin/env python3
"""The application's include rule, checked on every quoted #include.

The application stands in layers, lowest first:

    app/core  <-  app/services  <-  app/ui  <-  the features  <-  app/main

A file may include headers of its own layer and of the layers below it,
never above. The features (LAYERS' "feature" entries) sit side by side: a
feature includes no other feature's headers; what one asks of another goes
through the links the root fills, the screen registry or notifications.
Below the application (engine/, support/, platform/) nothing includes an
application header; the host includes the root's headers only.

Tests (files under a tests/ folder) follow their folder's rule, and may also
include the root (to launch the whole application) and the fixtures of
other folders' tests.

Also reports a cycle among the application's static libraries (read from
the nimbra_module and target_link_libraries lines of app/**/CMakeLists.txt).

Usage: check_layers.py [--report]. Prints every break of the rule; exits 1
when there is one, unless --report (which only counts).
"""

import os
import re
import sys

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# (folder, layer rank, feature name or None); the longest folder that holds
# a file decides.
LAYERS = [
    ("app/core", 0, None),
    ("app/services", 1, None),
    ("app/ui", 2, None),
    ("app/account", 3, "account"),
    ("app/offline", 3, "offline"),
    ("app/cloudplay", 3, "cloudplay"),
    ("app/cloudbox", 3, "cloudbox"),
    ("app/detect", 3, "detect"),
    ("app/lanshare", 3, "lanshare"),
    ("app/main", 4, None),
]
ROOT_RANK = 4
BELOW_APP = ("engine", "support", "platform")
HOST = "host"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def rel(path):
    return os.path.relpath(path, TOP)


def layer_of(folder):
    best = None
    for prefix, rank, feature in LAYERS:
        if folder == prefix or folder.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, rank, feature)
    return best


def is_test(path):
    return "/tests/" in "/" + path


def sources(folder):
    for d, _, files in os.walk(os.path.join(TOP, folder)):
        for f in sorted(files):
            if f.endswith((".h", ".cpp", ".c", ".hpp")):
                yield os.path.join(d, f)


def app_headers():
    """Basename of every application header -> its path under the top."""
    found = {}
    for path in sources("app"):
        if path.endswith(".h"):
            found.setdefault(os.path.basename(path), []).append(rel(path))
    return found


def resolve(name, here, headers):
    """The application header an include names, or None."""
    beside = os.path.normpath(os.path.join(os.path.dirname(here), name))
    if os.path.exists(os.path.join(TOP, beside)):
        return beside if beside.startswith("app/") else None
    if name.startswith("app/") and os.path.exists(os.path.join(TOP, name)):
        return name
    paths = headers.get(os.path.basename(name), [])
    matching = [p for p in paths if p.endswith(name)]
    return matching[0] if len(matching) == 1 else None


def allowed(src, target):
    """None when src may include target, else why not."""
    top = src.split("/")[0]
    if top in BELOW_APP:
        return "below the application"
    if top == HOST:
        return None if layer_of(os.path.dirname(target))[1] == ROOT_RANK else "host past the root"
    if not src.startswith("app/"):
        return None
    here = layer_of(os.path.dirname(src))
    there = layer_of(os.path.dirname(target))
    if here is None or there is None:
        return "folder outside the layers"
    if is_test(src) and (there[1] == ROOT_RANK or is_test(target)):
        return None
    if there[1] > here[1]:
        return "upward"
    if here[2] and there[2] and here[2] != there[2]:
        return "across features"
    return None


def include_breaks():
    headers = app_headers()
    breaks = []
    for folder in ("app", HOST) + BELOW_APP:
        for path in sources(folder):
            src = rel(path)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(m.group(1), src, headers)
                    if target is None:
                        continue
                    why = allowed(src, target)
                    if why:
                        breaks.append((src, number, m.group(1), why))
    return breaks


def library_links():
    """App library -> the libraries it links (tests' programs left out)."""
    links = {}
    call = re.compile(r"(nimbra_module|target_link_libraries)\s*\(([^)]*)\)", re.S)
    for d, _, files in os.walk(os.path.join(TOP, "app")):
        if "CMakeLists.txt" not in files:
            continue
        with open(os.path.join(d, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for kind, args in call.findall(text):
            words = args.split()
            if not words or words[0].endswith(("_tests", "_itests")) or "$" in words[0]:
                continue
            deps = [w for w in words[1:] if w not in ("DEPS", "PUBLIC", "PRIVATE", "INTERFACE")]
            links.setdefault(words[0], set()).update(deps)
    return {k: {d for d in v if d in links or d.startswith("app_")} for k, v in links.items()}


def cycles(links):
    """Strongly connected groups of more than one library (Tarjan)."""
    index, low, stack, on, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(links.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(links):
        if v not in index:
            visit(v)
    return groups


def main(argv):
    report = "--report" in argv
    breaks = include_breaks()
    for src, number, name, why in breaks:
        print(f"{src}:{number}: includes {name} ({why})")
    groups = cycles(library_links())
    for group in groups:
        print("library cycle: " + " ".join(group))
    files = len({b[0] for b in breaks})
    upward = sum(1 for b in breaks if b[3] == "upward")
    print(f"layers: {len(breaks)} includes break the rule ({upward} upward) in {files} files; "
          f"{len(groups)} library cycles")
    if report:
        return 0
    return 1 if breaks or groups else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
