"""Content ids of a file's bytes, written from their definition.

cid: SHA-1 of the whole file when it is at most 61440 bytes, otherwise of
three 20480-byte parts taken at offset 0, size // 3 and size - 20480.
bcids: the SHA-1 digest of each hash block. gcid: SHA-1 of the bcids
concatenated. The block size is 256 KiB, doubled while block size * 512 <
size and block size is below 2 MiB.
"""
import hashlib


def block_size(size):
    bs = 262144
    while bs * 512 < size and bs < 2097152:
        bs *= 2
    return bs


def file_ids(data):
    """(cid, gcid, bcids, block size) of data, as bytes."""
    size = len(data)
    if size > 61440:
        third = size // 3
        cid = hashlib.sha1(data[:20480] + data[third:third + 20480] + data[size - 20480:])
    else:
        cid = hashlib.sha1(data)
    bs = block_size(size)
    bcids = b"".join(hashlib.sha1(data[i:i + bs]).digest() for i in range(0, size, bs))
    return cid.digest(), hashlib.sha1(bcids).digest(), bcids, bs
