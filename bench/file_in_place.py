#!/usr/bin/env python3
"""Runs a command that downloads into PATH and prints two times in seconds:
from the start to PATH in place, and from then to the command's end (what a
program spends taking itself down after its work is done).

    file_in_place.py PATH -- COMMAND...

PATH must not exist before. Exits non-zero, with the reason on stderr, when
the command fails or never puts PATH in place."""
import os
import subprocess
import sys
import time

LOOK_SECONDS = 0.0002


def main(argv):
    if len(argv) < 4 or argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    path, command = argv[1], argv[3:]
    if os.path.exists(path):
        print(f"file_in_place: {path} exists already", file=sys.stderr)
        return 2
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    in_place = None
    while child.poll() is None:
        if in_place is None and os.path.exists(path):
            in_place = time.monotonic()
        time.sleep(LOOK_SECONDS)
    end = time.monotonic()
    if in_place is None and os.path.exists(path):
        in_place = end  # put in place between the last look and the end
    if child.returncode != 0 or in_place is None:
        print(f"file_in_place: {command[0]} ended with {child.returncode}, "
              f"{path} {'in place' if in_place else 'missing'}", file=sys.stderr)
        return 1
    print(f"{in_place - start:.4f} {end - in_place:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
