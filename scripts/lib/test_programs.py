#!/usr/bin/env python3
"""The tests of a ctest preset under one label, for scripts/test, which
runs each GoogleTest program whole (one process a program, so that a test
leaving shared state behind for the next one in its program is caught)
and the other tests through ctest.

  test_programs.py PRESET LABEL [EXCLUDE [PARTS]]
  test_programs.py --each PATTERN PRESET LABEL

PRESET and LABEL as ctest takes them; tests whose names match the regular
expression EXCLUDE are left out (another stage runs them). Prints one line
a run, those with more tests first: "program", the program, the folder it
runs in, its GoogleTest filter ("*" for the whole program) and the number
of its tests; then one line "others" and a ctest
name pattern of the other tests (a program with arguments of its own, such
as a corpus replay). Tab-separated.

With PARTS (a number), a program holding more than a PARTS-th of all the
listed tests runs as that many runs of consecutive tests, each one process,
so that a program much longer than the rest does not hold up the stage
alone on a machine with many cores; every test still runs after the one
before it in its program, except at the cut.

With --each, only the tests whose names match PATTERN are listed, each a
run of its own (the users' journeys, each with X servers of its own, run
side by side as ctest would run them).
"""
import json
import math
import re
import subprocess
import sys

args = sys.argv[1:]
each = None
if args[0] == "--each":
    each = re.compile(args[1])
    args = args[2:]
preset, label = args[0], args[1]
exclude = re.compile(args[2]) if len(args) > 2 and args[2] else None
parts = int(args[3]) if len(args) > 3 else 0
listing = subprocess.run(["ctest", "--preset", preset, "-L", label, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
programs = {}  # program -> [folder, [test names in order], whole]
others = []
for test in json.loads(listing)["tests"]:
    command = test.get("command")
    if not command:
        sys.exit("test %s has no program: is it built?" % test.get("name"))
    filters = [arg[len("--gtest_filter="):] for arg in command[1:]
               if arg.startswith("--gtest_filter=")]
    if not filters:
        others.append(test["name"])
        continue
    folder = next((p["value"] for p in test.get("properties", [])
                   if p["name"] == "WORKING_DIRECTORY"), ".")
    entry = programs.setdefault(command[0], [folder, [], True])
    if each:
        entry[2] = False
        if each.search(test["name"]):
            entry[1].extend(filters)
        continue
    if exclude and exclude.search(test["name"]):
        entry[2] = False
    else:
        entry[1].extend(filters)

total = sum(len(names) for _, names, _ in programs.values())
lines = []
for program, (folder, names, whole) in sorted(programs.items()):
    if not names:
        continue
    runs = len(names) if each else 1
    if parts and total:
        runs = max(1, math.ceil(len(names) * parts / total))
    size = math.ceil(len(names) / runs)
    for start in range(0, len(names), size):
        chunk = names[start:start + size]
        pattern = "*" if whole and runs == 1 else ":".join(chunk)
        lines.append((len(chunk), "program\t%s\t%s\t%s\t%d" % (program, folder, pattern,
                                                               len(chunk))))
for _, line in sorted(lines, key=lambda entry: -entry[0]):
    print(line)
print("others\t^(%s)$" % "|".join(re.escape(name) for name in others))
