#!/usr/bin/python3
"""Writes a torrent whose names are exactly what a test asks for, however
unsafe ("..", "/x", "a/../../b"), and the content it describes.

  make_torrent.py OUT.torrent BLOB NAME PIECE_LENGTH [--announce URL]
                  [--node HOST:PORT]... [--damage KIND] PATH:SIZE...

PATH components are separated by "|" so that "/" can be part of a name; a
single PATH:SIZE with an empty PATH makes a single-file torrent named NAME.
The files' bytes (a pseudo-random stream, end to end in the order given) go
to BLOB; a SIZE ending in "z" (PATH:4294967296z) makes a file of zero bytes
instead, left as a hole in BLOB, so that torrents of several GiB cost little
disk and time. "nodes" lists the --node entries as [host, port] pairs.
--damage spoils the metainfo (the content stays whole) as a client must
refuse: "pieces-cut" (the piece list one byte short of whole hashes),
"pieces-short" (one hash too few for the files), "length-negative" (the
first file's length -5), "length-huge" (the first file's length 2^63 - 1).
Written from the metainfo format (BEP 3, BEP 5), independently of the engine.
"""

import argparse
import hashlib
import random
import sys

from bencode import bencode


def piece_hashes(files, piece_length, rng, blob):
    """Writes the files' bytes into blob (zero files as holes) and returns the
    pieces' SHA-1 digests; a piece of zero bytes alone is hashed once."""
    digests = []
    zero_digest = {}
    pending = b""  # bytes of the piece being filled
    pending_zeros = 0  # zero bytes that follow them, not yet in pending

    def flush_zero_pieces():
        nonlocal pending, pending_zeros
        if pending:
            take = min(pending_zeros, piece_length - len(pending))
            pending += bytes(take)
            pending_zeros -= take
            if len(pending) == piece_length:
                digests.append(hashlib.sha1(pending).digest())
                pending = b""
        while pending_zeros >= piece_length:
            if piece_length not in zero_digest:
                zero_digest[piece_length] = hashlib.sha1(bytes(piece_length)).digest()
            digests.append(zero_digest[piece_length])
            pending_zeros -= piece_length

    with open(blob, "wb") as out:
        for _, size, zeros in files:
            if zeros:
                out.seek(size, 1)
                pending_zeros += size
                flush_zero_pieces()
                continue
            data = bytes(rng.getrandbits(8) for _ in range(size))
            out.write(data)
            pending += bytes(pending_zeros)
            pending_zeros = 0
            pending += data
            whole = len(pending) - len(pending) % piece_length
            for at in range(0, whole, piece_length):
                digests.append(hashlib.sha1(pending[at:at + piece_length]).digest())
            pending = pending[whole:]
    pending += bytes(pending_zeros)
    if pending:
        digests.append(hashlib.sha1(pending).digest())
    return b"".join(digests)


def first_file(info):
    return info if "length" in info else info["files"][0]


DAMAGE = {
    "pieces-cut": lambda info: info.update(pieces=info["pieces"][:-1]),
    "pieces-short": lambda info: info.update(pieces=info["pieces"][:-20]),
    "length-negative": lambda info: first_file(info).update(length=-5),
    "length-huge": lambda info: first_file(info).update(length=2**63 - 1),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("blob")
    parser.add_argument("name")
    parser.add_argument("piece_length", type=int)
    parser.add_argument("--announce", default="")
    parser.add_argument("--node", action="append", default=[])
    parser.add_argument("--damage", choices=sorted(DAMAGE))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    rng = random.Random(7)
    files = []
    for entry in args.files:
        path, size = entry.rsplit(":", 1)
        zeros = size.endswith("z")
        files.append((path, int(size.rstrip("z")), zeros))
    total = sum(size for _, size, _ in files)
    pieces = piece_hashes(files, args.piece_length, rng, args.blob)
    info = {"name": args.name, "piece length": args.piece_length, "pieces": pieces}
    if len(files) == 1 and files[0][0] == "":
        info["length"] = files[0][1]
    else:
        info["files"] = [{"length": size, "path": path.split("|")} for path, size, _ in files]
    if args.damage:
        DAMAGE[args.damage](info)
    root = {"info": info}
    if args.announce:
        root["announce"] = args.announce
    if args.node:
        root["nodes"] = [[n.rsplit(":", 1)[0], int(n.rsplit(":", 1)[1])] for n in args.node]
    with open(args.out, "wb") as f:
        f.write(bencode(root))
    with open(args.blob, "r+b") as f:
        f.truncate(total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
