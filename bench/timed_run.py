#!/usr/bin/python3
"""Times one command the way its user waits for it: from the moment it is
started to the moment it has exited, with nothing else inside that span.

  timed_run.py CPUS COMMAND [ARG...]

The command runs pinned to CPUS (a taskset-style list such as "6,7" or
"4-7"; empty: wherever this runs), with its standard output and error thrown
away. The pinning is set on this process before the clock starts and passes
to the command, so no taskset or time program runs inside the span. Prints
one line: "WALL USER SYS STATUS", the seconds from spawn to exit, the CPU
seconds the command used in user and in kernel mode, and its exit status
(128 + the signal when a signal ended it); exits with that status too.
"""

import os
import sys
import time


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            first, last = part.split("-")
            cpus.update(range(int(first), int(last) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    cpus, command = sys.argv[1], sys.argv[2:]
    if cpus:
        os.sched_setaffinity(0, cpu_list(cpus))
    null = os.open(os.devnull, os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.monotonic()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    code = 128 - code if code < 0 else code
    print("%.3f %.3f %.3f %d" % (wall, usage.ru_utime, usage.ru_stime, code))
    return code


if __name__ == "__main__":
    sys.exit(main())
