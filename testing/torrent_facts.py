#!/usr/bin/python3
"""Prints what a torrent file says, read independently of the engine: the
SHA-1 of the raw bytes of its info dictionary, its name and its files.

Output lines: "hash <40 hex digits>", "name <hex of the name bytes>", then
one "file <offset> <length> <hex of the path joined by '/'>" per file (a
single-file torrent lists its name)."""
import hashlib
import sys


def decode(data, at):
    """The value starting at data[at] and the index after it."""
    lead = data[at:at + 1]
    if lead == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1:end]), end + 1
    if lead == b"l":
        at += 1
        items = []
        while data[at:at + 1] != b"e":
            item, at = decode(data, at)
            items.append(item)
        return items, at + 1
    if lead == b"d":
        at += 1
        pairs = {}
        while data[at:at + 1] != b"e":
            key, at = decode(data, at)
            start = at
            value, at = decode(data, at)
            pairs[key] = value
            if key == b"info":
                pairs[b"__info_bytes"] = data[start:at]
        return pairs, at + 1
    colon = data.index(b":", at)
    length = int(data[at:colon])
    return data[colon + 1:colon + 1 + length], colon + 1 + length


def main():
    data = open(sys.argv[1], "rb").read()
    root, _ = decode(data, 0)
    info = root[b"info"]
    print("hash", hashlib.sha1(root[b"__info_bytes"]).hexdigest())
    print("name", info[b"name"].hex())
    offset = 0
    files = info.get(b"files") or [{b"length": info[b"length"], b"path": [info[b"name"]]}]
    for f in files:
        print("file", offset, f[b"length"], b"/".join(f[b"path"]).hex())
        offset += f[b"length"]


if __name__ == "__main__":
    main()
