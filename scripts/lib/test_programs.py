#!/usr/bin/env python3
"""The unit tests of a ctest preset, for scripts/test, which runs each
GoogleTest program whole (one process a program, so that a test leaving
shared state behind for the next one in its program is caught) and the
other unit tests through ctest.

  unit_programs.py PRESET   one line a GoogleTest program: "program", the
                            program and the folder it runs in; then one
                            line "others" and a ctest name pattern of the
                            other unit tests (a program with arguments of
                            its own, such as a corpus replay); tab-separated
"""
import json
import re
import subprocess
import sys

preset = sys.argv[1]
listing = subprocess.run(["ctest", "--preset", preset, "-L", "unit", "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
programs = {}
others = []
for test in json.loads(listing)["tests"]:
    command = test.get("command")
    if not command:
        sys.exit("unit test %s has no program: is it built?" % test.get("name"))
    if any(arg.startswith("--gtest_filter=") for arg in command[1:]):
        folder = next((p["value"] for p in test.get("properties", [])
                       if p["name"] == "WORKING_DIRECTORY"), ".")
        programs.setdefault(command[0], folder)
    else:
        others.append(test["name"])
for program, folder in sorted(programs.items()):
    print("program\t%s\t%s" % (program, folder))
print("others\t^(%s)$" % "|".join(re.escape(name) for name in others))
