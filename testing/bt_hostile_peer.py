#!/usr/bin/python3
"""A scripted BitTorrent peer that misbehaves on purpose, written from the
peer wire protocol (BEP 3) alone.

  bt_hostile_peer.py SCENARIO INFO_HASH_HEX PIECE_COUNT PIECE_SIZE TOTAL_SIZE [CONTENT]

Listens on 127.0.0.1 (prints "LISTEN <port>"), takes one connection, checks
the client's handshake (prints "HANDSHAKE <reserved hex>") and its bitfield,
answers with its own handshake and then plays SCENARIO ("mute" answers
nothing at all). Every message it
receives afterwards is printed as "GOT <id> <payload hex>"; the scenario's
own checkpoints are printed as words. It ends when the client closes the
connection ("CLOSED") or after 30 s. CONTENT, the torrent's bytes end to end,
is what the scenarios "scraps", "reversed", "skip_first" and "last_two_*"
serve.
"""

import os
import select
import socket
import struct
import sys
import time

from wire_reader import WireReader

PEER_ID = b"-HP0001-" + b"h" * 12


def frame(msg_id, payload=b""):
    return struct.pack(">IB", 1 + len(payload), msg_id) + payload


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


class Peer:
    def __init__(self, conn):
        self.conn = conn
        self.wire = WireReader(conn)

    def read_msg(self):
        """(id, payload); id None for a keep-alive."""
        (length,) = struct.unpack(">I", self.wire.exact(4))
        if length == 0:
            return None, b""
        body = self.wire.exact(length)
        say("GOT", body[0], body[1:].hex())
        return body[0], body[1:]

    def wait_for(self, wanted):
        while True:
            msg_id, payload = self.read_msg()
            if msg_id == wanted:
                return payload

    def send(self, data):
        self.conn.sendall(data)


def full_bitfield(pieces):
    field = bytearray((pieces + 7) // 8)
    for i in range(pieces):
        field[i // 8] |= 0x80 >> (i % 8)
    return bytes(field)


def main():
    scenario, info_hash_hex, pieces, piece_size, total = sys.argv[1:6]
    content = sys.argv[6] if len(sys.argv) > 6 else ""
    info_hash = bytes.fromhex(info_hash_hex)
    pieces, piece_size, total = int(pieces), int(piece_size), int(total)

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    say("LISTEN", listener.getsockname()[1])
    conn, _ = listener.accept()
    conn.settimeout(30)
    peer = Peer(conn)

    hs = peer.wire.exact(68)
    if hs[0] != 19 or hs[1:20] != b"BitTorrent protocol" or hs[28:48] != info_hash:
        say("BAD_HANDSHAKE", hs.hex())
        return 1
    say("HANDSHAKE", hs[20:28].hex())
    client_id = hs[48:68]

    their_hash = info_hash
    our_id = PEER_ID
    if scenario == "wrong_info_hash":
        their_hash = bytes(b ^ 0xFF for b in info_hash)
    if scenario == "own_peer_id":
        our_id = client_id
    try:
        if scenario == "mute":
            # The connection taken, the handshake read, and nothing said.
            say("READY")
            while True:
                peer.read_msg()
        peer.send(b"\x13BitTorrent protocol" + bytes(8) + their_hash + our_id)
        play(scenario, peer, pieces, piece_size, total, content)
        while True:
            peer.read_msg()
    except (EOFError, ConnectionError):
        say("CLOSED")
    except socket.timeout:
        say("TIMEOUT")
    return 0


def serve_in_scraps(peer, payload, piece_size, content):
    """Serves every request, the first one's payload given, from the file
    content: each piece message leaves in three scraps, cut first inside its
    length, id or head (at each offset in turn from block to block) and then
    somewhere in the block, with a keep-alive cut in two after every third;
    each scrap goes out on its own and a moment passes before the next, so
    that the client meets every cut in separate reads."""
    peer.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with open(content, "rb") as f:
        data = f.read()
    served = 0
    while True:
        index, begin, length = struct.unpack(">III", payload)
        start = index * piece_size + begin
        msg = frame(7, struct.pack(">II", index, begin) + data[start:start + length])
        first = 1 + served % 13
        second = 13 + (served * 4099) % length
        scraps = [msg[:first], msg[first:second], msg[second:]]
        if served % 3 == 2:
            scraps += [bytes(2), bytes(2)]
        for scrap in scraps:
            if scrap:
                peer.send(scrap)
                time.sleep(0.005)
        served += 1
        payload = peer.wait_for(6)


def read_batch(peer, asked):
    """The requests that came together (none more for 50 ms), added to asked."""
    while peer.wire.buf or select.select([peer.conn], [], [], 0.05)[0]:
        msg_id, body = peer.read_msg()
        if msg_id == 6:
            asked.append(body)
    return asked


def send_block(peer, request, piece_size, data):
    index, begin, length = struct.unpack(">III", request)
    start = index * piece_size + begin
    peer.send(frame(7, struct.pack(">II", index, begin) + data[start:start + length]))


def serve_reversed(peer, payload, piece_size, content, skip_first=False):
    """Serves every request, the first one's payload given, from the file
    content, the last asked first: the requests that came together are
    answered in reverse order. skip_first: the first request is never
    answered, as a peer that drops one."""
    with open(content, "rb") as f:
        data = f.read()
    asked = [] if skip_first else [payload]
    while True:
        for body in reversed(read_batch(peer, asked)):
            send_block(peer, body, piece_size, data)
        asked = [peer.wait_for(6)]


def serve_last_two(peer, payload, piece_size, content, end):
    """Of the first requests that came together, answers the last two alone
    (the client holds them, finished, for the older ones) and prints
    "HELD <index> <index>"; then ends as end says: "close" leaves, "garbage"
    sends a frame too long, "stay" stays connected and answers nothing more."""
    with open(content, "rb") as f:
        data = f.read()
    last = read_batch(peer, [payload])[-2:]
    for body in last:
        send_block(peer, body, piece_size, data)
    say("HELD", *(struct.unpack(">I", body[:4])[0] for body in last))
    if end == "close":
        peer.conn.shutdown(socket.SHUT_RDWR)
    elif end == "garbage":
        peer.send(struct.pack(">I", 262144) + b"\x07")


def play(scenario, peer, pieces, piece_size, total, content):
    peer.wait_for(5)  # the client's bitfield comes right after its handshake
    if scenario in ("wrong_info_hash", "own_peer_id", "silence"):
        say("READY")
        return
    if scenario == "bad_bitfield_length":
        peer.send(frame(5, full_bitfield(pieces) + b"\x00"))
        return
    if scenario == "bitfield_spare_bit":
        field = bytearray(full_bitfield(pieces))
        field[-1] |= 0x01
        peer.send(frame(5, bytes(field)))
        return
    if scenario == "have_past_end":
        peer.send(frame(4, struct.pack(">I", pieces)))
        return
    if scenario == "request_too_long":
        peer.send(frame(6, struct.pack(">III", 0, 0, 16385)))
        return
    if scenario == "request_across_piece":
        peer.send(frame(6, struct.pack(">III", 0, piece_size - 8, 16)))
        return
    if scenario == "request_unverified":
        peer.send(frame(6, struct.pack(">III", 0, 0, 16384)))
        peer.send(frame(0xA1, struct.pack(">III", 0, 28, 0)))
        say("SENT")
        return
    if scenario == "a1":
        peer.send(frame(0xA1, struct.pack(">III", 0, 28, 0)))
        return
    if scenario == "requests_40":
        for i in range(40):
            peer.send(frame(6, struct.pack(">III", 0, 0, 1024 + i)))
        say("SENT")
        return
    if scenario == "requests_200":
        # 200 requests of 1 KiB at once, spread over every piece; each must
        # be answered.
        for i in range(200):
            peer.send(frame(6, struct.pack(">III", i % pieces, (i // pieces) * 1024, 1024)))
        answered = 0
        while answered < 200:
            msg_id, _ = peer.read_msg()
            answered += msg_id == 7
        say("PIECES", answered)
        return

    # The rest hand the client every piece and unchoke it, then answer its
    # first request in their own way.
    peer.send(frame(5, full_bitfield(pieces)))
    peer.send(frame(1))
    if scenario == "window":
        # Rounds: every request outstanding is answered (zero bytes), then
        # an 0xA1, whose 0xA2 comes after every request the client made on
        # the blocks before it; the requests then outstanding are told. The
        # first round answers nothing: what the client asks on the unchoke.
        outstanding = []
        for _ in range(5):
            for request in outstanding:
                index, begin, length = struct.unpack(">III", request)
                peer.send(frame(7, struct.pack(">II", index, begin) + bytes(length)))
            outstanding = []
            peer.send(frame(0xA1, struct.pack(">III", 0, 28, 0)))
            while True:
                msg_id, body = peer.read_msg()
                if msg_id == 0xA2:
                    break
                if msg_id == 6:
                    outstanding.append(body)
                elif msg_id == 8 and body in outstanding:
                    outstanding.remove(body)
            say("REQUESTS", len(outstanding))
        return
    payload = peer.wait_for(6)
    index, begin, length = struct.unpack(">III", payload)
    if scenario == "frame_too_long":
        peer.send(struct.pack(">I", 262144) + b"\x07")
    elif scenario == "block_too_long":
        peer.send(frame(7, struct.pack(">II", index, begin) + os.urandom(length + 1)))
    elif scenario == "block_too_short":
        peer.send(frame(7, struct.pack(">II", index, begin) + os.urandom(length - 1)))
    elif scenario == "piece_head_short":
        peer.send(struct.pack(">IB", 5, 7) + struct.pack(">I", index))
    elif scenario == "choke":
        # A choke and an unchoke right behind it, as a peer's choker may
        # send them, while the client's requests are on their way: each
        # block asked for must be cancelled before it is asked again, or
        # the peer, unchoked, would serve it twice.
        peer.send(frame(0))
        peer.send(frame(1))
        asked = {payload}
        while asked:
            msg_id, body = peer.read_msg()
            if msg_id == 6 and body in asked:
                say("CHOKE_END ASKED_TWICE", body.hex())
                return
            if msg_id == 6:
                asked.add(body)
            elif msg_id == 8:
                asked.discard(body)
        say("CHOKE_END ALL_CANCELLED")
    elif scenario == "scraps":
        serve_in_scraps(peer, payload, piece_size, content)
    elif scenario == "reversed":
        serve_reversed(peer, payload, piece_size, content)
    elif scenario == "skip_first":
        serve_reversed(peer, payload, piece_size, content, skip_first=True)
    elif scenario.startswith("last_two_"):
        serve_last_two(peer, payload, piece_size, content, scenario[len("last_two_"):])
    elif scenario == "unrequested_block":
        # A block nobody asked for first; the stream must stay in step, so
        # the client then asks again after the real block.
        peer.send(frame(7, struct.pack(">II", index, begin + 1) + os.urandom(100)))
        peer.send(frame(7, struct.pack(">II", index, begin) + os.urandom(length)))
        peer.wait_for(6)
        say("NEXT_REQUEST")
    else:
        say("UNKNOWN_SCENARIO", scenario)


if __name__ == "__main__":
    sys.exit(main())
