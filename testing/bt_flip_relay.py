#!/usr/bin/python3
"""A BitTorrent relay on 127.0.0.1 that damages the blocks it passes on, or
turns its first connections away.

  bt_flip_relay.py UPSTREAM_PORT STATS_FILE
                   (--once PIECE OFFSET | --every | --refuse COUNT)

Listens on a port the system picks (prints "LISTEN <port>") and joins each
connection it takes to a new connection to 127.0.0.1:UPSTREAM_PORT (a
libtorrent seeder). Bytes from the client go up unchanged; from upstream,
after the 68-byte handshake, the peer wire messages (BEP 3) are read whole
and each "piece" message is passed on with one byte flipped:
  --once PIECE OFFSET  only the first block that holds byte OFFSET of piece
                       PIECE, at that byte; every later copy goes unchanged
  --every              every block, at its first byte
  --refuse COUNT       none; the first COUNT connections are closed as soon
                       as they are taken, before a byte passes either way
STATS_FILE is replaced whole whenever a count changes, one "name value" a
line: connections taken (refused ones included), connections refused,
connections the client closed, blocks relayed, blocks flipped, and "piece N
bytes" for every piece relayed: the client's requests decide what passes,
so the counts say what it asked of this peer.
Runs until it is stopped with SIGTERM.
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading

from wire_reader import WireReader

PIECE = 7


class Stats:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.counts = {"connections": 0, "refused": 0, "closed": 0, "blocks": 0, "flipped": 0}
        self.piece_bytes = {}
        self.write()

    def add(self, name):
        with self.lock:
            self.counts[name] += 1
            self.write()

    def close(self, link):
        """The client closed link: nothing more of it is counted."""
        with self.lock:
            link.open = False
            self.counts["closed"] += 1
            self.write()

    def block(self, link, piece, length, flipped):
        """Counts a block on its way; false when its client has closed."""
        with self.lock:
            if not link.open:
                return False
            self.counts["blocks"] += 1
            self.counts["flipped"] += flipped
            self.piece_bytes[piece] = self.piece_bytes.get(piece, 0) + length
            self.write()
            return True

    def write(self):
        lines = ["%s %d" % item for item in self.counts.items()]
        lines += ["piece %d %d" % item for item in sorted(self.piece_bytes.items())]
        with open(self.path + ".new", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(self.path + ".new", self.path)


class Flipper:
    """Decides which block is damaged, and where; shared by every connection."""

    def __init__(self, once):
        self.once = once  # (piece, offset) or None: every block
        self.lock = threading.Lock()

    def damage(self, piece, begin, block):
        """The block as it is passed on; flipped tells whether it was changed."""
        at = 0
        with self.lock:
            if self.once is not None:
                target, offset = self.once
                if piece != target or not begin <= offset < begin + len(block):
                    return block, False
                self.once = (-1, -1)  # never again
                at = offset - begin
        if not block:
            return block, False
        damaged = bytearray(block)
        damaged[at] ^= 0xFF
        return bytes(damaged), True


class Link:
    """One client's connection; open until the client closes it."""

    def __init__(self):
        self.open = True


def pipe_down(link, upstream, client, flipper, stats):
    """Upstream to client, message by message, damaging piece messages."""
    wire = WireReader(upstream)
    client.sendall(wire.exact(68))
    while True:
        head = wire.exact(4)
        (length,) = struct.unpack(">I", head)
        body = wire.exact(length) if length else b""
        if length >= 9 and body[0] == PIECE:
            piece, begin = struct.unpack(">II", body[1:9])
            block, flipped = flipper.damage(piece, begin, body[9:])
            if not stats.block(link, piece, len(block), flipped):
                return
            body = body[:9] + block
        client.sendall(head + body)


def pipe_up(link, client, upstream, stats):
    """Client to upstream unchanged; the client's close is counted."""
    while True:
        data = client.recv(65536)
        if not data:
            stats.close(link)
            return
        upstream.sendall(data)


def serve(client, upstream_port, flipper, stats, refuse):
    stats.add("connections")
    if refuse:
        stats.add("refused")
        client.close()
        return
    try:
        upstream = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        client.close()
        return
    link = Link()
    down = threading.Thread(
        target=guarded, args=(pipe_down, link, upstream, client, flipper, stats)
    )
    down.daemon = True
    down.start()
    guarded(pipe_up, link, client, upstream, stats)
    for s in (client, upstream):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    down.join()
    client.close()
    upstream.close()


def guarded(work, *args):
    """A side that ends (closed or reset) ends its connection quietly."""
    try:
        work(*args)
    except (OSError, EOFError, ConnectionError):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("upstream_port", type=int)
    parser.add_argument("stats")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--once", nargs=2, type=int, metavar=("PIECE", "OFFSET"))
    mode.add_argument("--every", action="store_true")
    mode.add_argument("--refuse", type=int, metavar="COUNT")
    args = parser.parse_args()

    stats = Stats(args.stats)
    # (-1, -1) matches no block: a refusing relay damages none.
    flipper = Flipper(tuple(args.once) if args.once else None if args.every else (-1, -1))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("LISTEN %d" % listener.getsockname()[1], flush=True)
    taken = 0
    while True:
        client, _ = listener.accept()
        taken += 1
        refuse = args.refuse is not None and taken <= args.refuse
        worker = threading.Thread(
            target=serve, args=(client, args.upstream_port, flipper, stats, refuse)
        )
        worker.daemon = True
        worker.start()


if __name__ == "__main__":
    sys.exit(main())
