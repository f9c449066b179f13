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

A test program links the composition root and so stands on top of it: files
under a tests/ folder may include any application header, and no file
outside one includes a test's header.

The application's static libraries follow the same rule (read from the
nimbra_module and target_link_libraries lines of app/**/CMakeLists.txt; a
library's folder is the one whose CMakeLists.txt makes it), and no cycle
remains among them.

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
    if is_test(src):
        return None
    if is_test(target):
        return "a test's header"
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
    """App library -> the libraries it links (tests' programs left out), and
    each library's folder."""
    links, folders = {}, {}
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
            if kind == "nimbra_module":
                folders[words[0]] = rel(d)
    app = {k: {d for d in v if d in folders} for k, v in links.items() if k in folders}
    return app, folders


def link_breaks(links, folders):
    """(library, linked library, why) for each link that breaks the rule."""
    breaks = []
    for lib, deps in sorted(links.items()):
        for dep in sorted(deps):
            why = allowed(folders[lib] + "/CMakeLists.txt", folders[dep] + "/x.h")
            if why:
                breaks.append((lib, dep, why))
    return breaks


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
    links, folders = library_links()
    wrong_links = link_breaks(links, folders)
    for lib, dep, why in wrong_links:
        print(f"library {lib} links {dep} ({why})")
    groups = cycles(links)
    for group in groups:
        print("library cycle: " + " ".join(group))
    files = len({b[0] for b in breaks})
    upward = sum(1 for b in breaks if b[3] == "upward")
    print(f"layers: {len(breaks)} includes break the rule ({upward} upward) in {files} files; "
          f"{len(wrong_links)} library links break it; {len(groups)} library cycles")
    if report:
        return 0
    return 1 if breaks or wrong_links or groups else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
