#!/usr/bin/env python3
"""Runs one command and prints what its user waits for and what it spent:

    timed_run.py [--out FILE] -- COMMAND...

prints "WALL USER SYS MAXRSS STATUS": the seconds from just before the
process is made to just after it has ended, its user and system CPU seconds,
its peak resident memory in KiB and its exit status (128 + the signal when
killed). Nothing else is inside the timed span: the command is spawned
directly (no shell, no taskset or time program around it), and this
program's own start-up comes before it. Pin the command by running this
program under taskset: the command inherits its CPUs. The command's standard
output goes to FILE (or nowhere), its standard error nowhere."""
import os
import sys
import time


def main(argv):
    out = os.devnull
    args = argv[1:]
    if len(args) >= 2 and args[0] == "--out":
        out, args = args[1], args[2:]
    if len(args) < 2 or args[0] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    command = args[1:]
    actions = [
        (os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    end = time.perf_counter()
    code = os.waitstatus_to_exitcode(status)
    print(f"{end - start:.6f} {usage.ru_utime:.6f} {usage.ru_stime:.6f} {usage.ru_maxrss} "
          f"{code if code >= 0 else 128 - code}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
