#!/usr/bin/python3
"""Content id and group content id of a file, written from their definition.

cid: SHA-1 of the whole file when it is at most 61440 bytes, otherwise of
three 20480-byte parts taken at offset 0, size // 3 and size - 20480.
gcid: SHA-1 of the concatenated SHA-1 digests of the file's hash blocks. The
block size is 256 KiB, doubled while block size * 512 < size and block size
is below 2 MiB.
Prints "<cid hex> <gcid hex>".
"""
import hashlib
import os
import sys


def block_size(size):
    bs = 262144
    while bs * 512 < size and bs < 2097152:
        bs *= 2
    return bs


def main(path):
    size = os.path.getsize(path)
    if size == 0:
        sys.exit("a 0-byte file has no content id")
    with open(path, "rb") as f:
        cid = hashlib.sha1()
        if size <= 61440:
            cid.update(f.read())
        else:
            for offset in (0, size // 3, size - 20480):
                f.seek(offset)
                cid.update(f.read(20480))
        f.seek(0)
        gcid = hashlib.sha1()
        bs = block_size(size)
        while True:
            block = f.read(bs)
            if not block:
                break
            gcid.update(hashlib.sha1(block).digest())
    print(cid.hexdigest(), gcid.hexdigest())


if __name__ == "__main__":
    main(sys.argv[1])
