#!/usr/bin/env python3
"""Lists the unit test programs of a ctest preset, one a line: the program
and the folder it runs in, tab-separated. ctest runs each test in a process
of its own; scripts/test also runs each program whole, so that a test that
leaves shared state behind for the next one in its program is caught."""
import json
import subprocess
import sys

preset = sys.argv[1] if len(sys.argv) > 1 else "dev"
listing = subprocess.run(["ctest", "--preset", preset, "-L", "unit", "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
seen = {}
for test in json.loads(listing)["tests"]:
    command = test.get("command")
    if not command:
        sys.exit("unit test %s has no program: is it built?" % test.get("name"))
    folder = next((p["value"] for p in test.get("properties", [])
                   if p["name"] == "WORKING_DIRECTORY"), ".")
    seen.setdefault(command[0], folder)
for program, folder in sorted(seen.items()):
    print("%s\t%s" % (program, folder))
