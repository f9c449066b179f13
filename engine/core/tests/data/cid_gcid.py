#!/usr/bin/python3
"""Content id and group content id of a file (testing/content_ids.py).

Prints "<cid hex> <gcid hex>".
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../testing"))
import content_ids  # noqa: E402


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        sys.exit("a 0-byte file has no content id")
    cid, gcid, _, _ = content_ids.file_ids(data)
    print(cid.hex(), gcid.hex())


if __name__ == "__main__":
    main(sys.argv[1])
