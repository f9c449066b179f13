#!/usr/bin/env python3
"""What each test of a ctest run came to, from its JUnit file
(ctest --output-junit): a line a test, tab-separated, as runner.sh's
test_outcomes gives for a GoogleTest program's log: "pass NAME",
"skip NAME MESSAGE" or "fail NAME MESSAGE".

ctest counts a GoogleTest skip as a pass (the program exits 0), so a skip
is told from the test's own output. A failure's message is the place and
first lines of its first failed check, or what ctest said of the run (a
time-out, a crash) when the test printed no check.

  ctest_outcomes.py JUNIT
"""
import re
import sys
import xml.etree.ElementTree as ET


def said(lines):
    return re.sub(r"\s+", " ", " ".join(lines)).strip()[:240]


def check_message(output, marker):
    """The place and up to four lines after the first line ending in marker."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": " + marker):
            place = re.sub(r"^.*/", "", line[:-len(marker)]).strip()
            rest = [l for l in lines[i + 1:i + 5] if not l.startswith("[")]
            return said(([place] if marker == "Failure" else []) + rest)
    return ""


def main():
    for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        status = case.get("status")
        if status == "fail":
            failure = case.find("failure")
            why = check_message(output, "Failure") or said(
                [(failure.get("message") if failure is not None else "") or "failed"])
            print("fail\t%s\t%s" % (name, why))
        elif status != "run" or "[  SKIPPED ] " in output:
            print("skip\t%s\t%s" % (name, check_message(output, "Skipped") or "not run"))
        else:
            print("pass\t%s" % name)


main()
