#!/usr/bin/python3
"""A scripted peer for magnet tests that speaks only the handshake and the
metadata exchange, written from the extension protocol (BEP 10) and the
metadata extension (BEP 9) alone.

  bt_metadata_peer.py TORRENT SCENARIO

Listens on 127.0.0.1 (prints "LISTEN <port>"), takes one connection,
answers the handshake for TORRENT's info hash with the extension bit set,
announces "ut_metadata" with the metadata's size, and answers each metadata
request as SCENARIO says:
  forged   the info dictionary with one byte changed, same size
Prints "REQUEST <piece>" for each request and "SERVED <piece>" for each
answer, then "CLOSED" when the client drops the connection (or "TIMEOUT"
after 30 s without a message).
"""

import hashlib
import socket
import struct
import sys

from bencode import bencode
from torrent_facts import decode
from wire_reader import WireReader

PEER_ID = b"-MP0001-" + b"m" * 12
PIECE = 16384
OUR_METADATA_ID = 5


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def extended(ext_id, payload):
    return struct.pack(">IBB", 2 + len(payload), 20, ext_id) + payload


def read_msg(wire):
    (length,) = struct.unpack(">I", wire.exact(4))
    return wire.exact(length) if length else b""


def main():
    torrent, scenario = sys.argv[1:3]
    root, _ = decode(open(torrent, "rb").read(), 0)
    metadata = bytearray(root[b"__info_bytes"])
    info_hash = hashlib.sha1(metadata).digest()
    if scenario == "forged":
        metadata[len(metadata) // 2] ^= 0x01

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    say("LISTEN", listener.getsockname()[1])
    conn, _ = listener.accept()
    conn.settimeout(30)
    wire = WireReader(conn)
    try:
        hs = wire.exact(68)
        if hs[28:48] != info_hash or not hs[25] & 0x10:
            say("BAD_HANDSHAKE", hs.hex())
            return 1
        reserved = bytes([0, 0, 0, 0, 0, 0x10, 0, 0])
        conn.sendall(b"\x13BitTorrent protocol" + reserved + info_hash + PEER_ID)
        conn.sendall(extended(0, bencode({b"m": {b"ut_metadata": OUR_METADATA_ID},
                                          b"metadata_size": len(metadata)})))
        client_id = 0
        while True:
            msg = read_msg(wire)
            if len(msg) < 2 or msg[0] != 20:
                continue
            if msg[1] == 0:
                client_id = decode(msg[2:], 0)[0][b"m"][b"ut_metadata"]
            elif msg[1] == OUR_METADATA_ID:
                piece = decode(msg[2:], 0)[0][b"piece"]
                say("REQUEST", piece)
                data = bytes(metadata[piece * PIECE:(piece + 1) * PIECE])
                head = bencode({b"msg_type": 1, b"piece": piece,
                                b"total_size": len(metadata)})
                conn.sendall(extended(client_id, head + data))
                say("SERVED", piece)
    except (EOFError, ConnectionError):
        say("CLOSED")
    except socket.timeout:
        say("TIMEOUT")
    return 0


if __name__ == "__main__":
    sys.exit(main())
