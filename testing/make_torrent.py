#!/usr/bin/python3
"""Writes a torrent whose names are exactly what a test asks for, however
unsafe ("..", "/x", "a/../../b"), and the content it describes.

  make_torrent.py OUT.torrent BLOB NAME PIECE_LENGTH [--announce URL]
                  [--node HOST:PORT]... PATH:SIZE...

PATH components are separated by "|" so that "/" can be part of a name; a
single PATH:SIZE with an empty PATH makes a single-file torrent named NAME.
The files' bytes (a pseudo-random stream, end to end in the order given) go
to BLOB; "nodes" lists the --node entries as [host, port] pairs. Written
from the metainfo format (BEP 3, BEP 5), independently of the engine.
"""

import argparse
import hashlib
import random
import sys

from bencode import bencode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("blob")
    parser.add_argument("name")
    parser.add_argument("piece_length", type=int)
    parser.add_argument("--announce", default="")
    parser.add_argument("--node", action="append", default=[])
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    rng = random.Random(7)
    files = []
    for entry in args.files:
        path, size = entry.rsplit(":", 1)
        files.append((path, int(size)))
    data = bytes(rng.getrandbits(8) for _ in range(sum(size for _, size in files)))
    pieces = b"".join(
        hashlib.sha1(data[i:i + args.piece_length]).digest()
        for i in range(0, len(data), args.piece_length))
    info = {"name": args.name, "piece length": args.piece_length, "pieces": pieces}
    if len(files) == 1 and files[0][0] == "":
        info["length"] = files[0][1]
    else:
        info["files"] = [{"length": size, "path": path.split("|")} for path, size in files]
    root = {"info": info}
    if args.announce:
        root["announce"] = args.announce
    if args.node:
        root["nodes"] = [[n.rsplit(":", 1)[0], int(n.rsplit(":", 1)[1])] for n in args.node]
    with open(args.out, "wb") as f:
        f.write(bencode(root))
    with open(args.blob, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
