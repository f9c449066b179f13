#!/usr/bin/python3
"""A scripted eDonkey server on 127.0.0.1 (or on the address of an argument
"address:IP", one of a network namespace the test made) for the eMule
server-link tests.

Usage: fake_ed2k_server.py [ACTION ...]
Prints its TCP port on the first line, then one JSON object per line for each
event (connect, login, getsources, callback, udp query, nat registration,
closed). It answers UDP source queries on TCP port + 4 and NAT traversal
registrations on a second UDP socket whose port is in the first line too:
"TCP_PORT NAT_PORT".

After each login it sends the actions in order (the first connection only,
unless an action is prefixed with "always:"):
  idchange:ID          id change with TCP flags 0x1234, port and 1.2.3.4
  idchange4:ID         id change of exactly 4 bytes
  status               server status
  sources              found sources (2 records) for the hash FILE_HASH
  sources_obfu         the obfuscated form, one source with a user hash
  packed_sources       found sources packed with zlib (protocol 0xD4)
  badproto | zerolen | huge | short_idchange | truncated_sources | bomb
                       malformed packets that the client must refuse

An argument "source:IP:PORT" is no action: with it, every TCP and UDP
source query is answered with that one source for the file asked for (the
fixed answers above name addresses that serve nothing).

Written from the published eDonkey client-server wire format, independently
of the client: TCP packets are protocol byte, u32 LE length (opcode and
payload), opcode, payload. Obfuscated connections (first byte not 0xE3) run
the Diffie-Hellman handshake with the protocol's 768-bit prime, MD5-derived
RC4 keys (first 1024 keystream bytes dropped).
"""
import hashlib
import json
import os
import select
import socket
import struct
import sys
import threading
import zlib

from wire_reader import WireReader

PRIME = int(
    "F2BF52C55F587ADD5371A936E886EB3C6217A33EC34CB40DC73A41A643AFFCE7"
    "21FC286366535BDBCE259F2286DA4A91B207CBAA5255D4F61CCEAED45AD5E074"
    "7DF7781828105F340F762387F88B289142FB42688F05150F548B5F436AF70DF3", 16)
MAGIC_SYNC = 0x835E6FC4
FILE_HASH = bytes(range(16))
LOCK = threading.Lock()


def log(**event):
    with LOCK:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


class RC4:
    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0
        self.crypt(bytes(1024))

    def crypt(self, data):
        out = bytearray()
        s = self.s
        for b in data:
            self.i = (self.i + 1) & 0xFF
            self.j = (self.j + s[self.i]) & 0xFF
            s[self.i], s[self.j] = s[self.j], s[self.i]
            out.append(b ^ s[(s[self.i] + s[self.j]) & 0xFF])
        return bytes(out)


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.rx = None
        self.tx = None
        self.pending = b""
        self.wire = WireReader(sock)

    def raw_read(self, n):
        return self.wire.exact(n)

    def read(self, n):
        data = self.pending[:n]
        self.pending = self.pending[n:]
        if len(data) < n:
            data += self.raw_read(n - len(data))
        return self.rx.crypt(data) if self.rx else data

    def write(self, data):
        self.sock.sendall(self.tx.crypt(data) if self.tx else data)

    def handshake(self, first):
        # first: the marker byte; then the client's value, padding length, padding.
        a = int.from_bytes(self.raw_read(96), "big")
        pad = self.raw_read(1)[0]
        self.raw_read(pad)
        b = int.from_bytes(os.urandom(16), "big")
        secret = pow(a, b, PRIME).to_bytes(96, "big")
        self.rx = RC4(hashlib.md5(secret + bytes([34])).digest())
        self.tx = RC4(hashlib.md5(secret + bytes([203])).digest())
        padding = os.urandom(5)
        self.sock.sendall(pow(2, b, PRIME).to_bytes(96, "big"))
        self.write(struct.pack("<IBBB", MAGIC_SYNC, 0, 0, len(padding)) + padding)
        magic, method, count = struct.unpack("<IBB", self.read(6))
        self.read(count)
        log(event="handshake", marker=first, key_padding=pad, magic_ok=magic == MAGIC_SYNC,
            method=method, reply_padding=count)
        if magic != MAGIC_SYNC:
            raise EOFError


def packet(opcode, payload, proto=0xE3):
    return struct.pack("<BIB", proto, len(payload) + 1, opcode) + payload


def ip_bytes(text):
    return socket.inet_aton(text)


def action_bytes(name):
    if name.startswith("idchange4:"):
        return packet(0x40, struct.pack("<I", int(name.split(":")[1])))
    if name.startswith("idchange:"):
        return packet(0x40, struct.pack("<III", int(name.split(":")[1]), 0x1234, 4661)
                      + ip_bytes("1.2.3.4"))
    if name == "bomb":  # packed only when asked for: 40 MiB to compress
        return packet(0x42, zlib.compress(bytes(40 * 1024 * 1024)), 0xD4)
    sources = FILE_HASH + bytes([2]) + ip_bytes("10.0.0.1") + struct.pack("<H", 4662) \
        + struct.pack("<IH", 77, 4663)
    table = {
        "status": packet(0x34, struct.pack("<II", 5, 6)),
        "sources": packet(0x42, sources),
        "sources_obfu": packet(0x44, FILE_HASH + bytes([1]) + ip_bytes("10.0.0.2")
                               + struct.pack("<HB", 4664, 0x80) + bytes(16)),
        "packed_sources": packet(0x42, zlib.compress(sources), 0xD4),
        "badproto": b"\x00\x05\x00\x00\x00\x34abcd",
        "zerolen": b"\xe3\x00\x00\x00\x00",
        "huge": b"\xe3\xff\xff\xff\x7f\x34",
        "short_idchange": packet(0x40, b"\x01\x02"),
        "truncated_sources": packet(0x42, FILE_HASH + bytes([3]) + ip_bytes("10.0.0.1")
                                    + struct.pack("<H", 1)),
    }
    return table[name]


def found_source(file_hash, source):
    """Found sources (opcode 0x42) naming source (IP, PORT) for file_hash."""
    return packet(0x42, file_hash + bytes([1]) + ip_bytes(source[0])
                  + struct.pack("<H", source[1]))


def read_packet(conn):
    proto, length = struct.unpack("<BI", conn.read(5))
    body = conn.read(length)
    return proto, body[0], body[1:]


def parse_tags(data):
    count = struct.unpack_from("<I", data)[0]
    pos, tags = 4, {}
    for _ in range(count):
        ttype, nlen = struct.unpack_from("<BH", data, pos)
        pos += 3
        name = data[pos:pos + nlen].hex()
        pos += nlen
        if ttype == 2:
            slen = struct.unpack_from("<H", data, pos)[0]
            tags[name] = data[pos + 2:pos + 2 + slen].decode("utf-8", "replace")
            pos += 2 + slen
        elif ttype == 3:
            tags[name] = struct.unpack_from("<I", data, pos)[0]
            pos += 4
        else:
            raise ValueError("tag type %d" % ttype)
    return tags, pos


def file_fields(payload):
    size = struct.unpack_from("<I", payload, 16)[0]
    if size == 0 and len(payload) >= 28:
        size = struct.unpack_from("<Q", payload, 20)[0]
    return payload[:16].hex(), size, len(payload)


def serve(sock, number, actions, source):
    conn = Conn(sock)
    log(event="connect", n=number)
    try:
        first = conn.raw_read(1)
        if first[0] != 0xE3:
            conn.handshake(first[0])
        else:
            conn.pending = first
        while True:
            proto, opcode, payload = read_packet(conn)
            if opcode == 0x01:
                tags, _ = parse_tags(payload[22:])
                log(event="login", proto=proto, hash=payload[:16].hex(),
                    client_id=struct.unpack_from("<I", payload, 16)[0],
                    port=struct.unpack_from("<H", payload, 20)[0], tags=tags)
                for action in actions:
                    always = action.startswith("always:")
                    if always or number == 1:
                        conn.write(action_bytes(action[7:] if always else action))
            elif opcode in (0x19, 0x23):
                h, size, n = file_fields(payload)
                log(event="getsources", opcode=opcode, hash=h, size=size, length=n)
                if source:
                    conn.write(found_source(payload[:16], source))
            elif opcode == 0x1C:
                log(event="callback", client_id=struct.unpack("<I", payload)[0])
            else:
                log(event="unknown", opcode=opcode)
    except (EOFError, OSError, struct.error, ValueError):
        pass
    log(event="closed", n=number)
    sock.close()


def udp_loop(udp, nat, source):
    while True:
        ready, _, _ = select.select([udp, nat], [], [])
        for s in ready:
            data, peer = s.recvfrom(2048)
            if s is nat:
                if data[:1] == b"\xf1" and data[5] == 0xE4:
                    log(event="nat_register", length=len(data),
                        declared=struct.unpack_from("<I", data, 1)[0], hash=data[6:].hex())
                    s.sendto(b"\xf1" + struct.pack("<IBH", 3, 0xE4, nat.getsockname()[1]), peer)
                continue
            if len(data) < 18 or data[0] != 0xE3:
                continue
            log(event="udp_query", opcode=data[1], length=len(data), hash=data[2:18].hex())
            ip, port = source or ("10.0.0.9", 4665)
            answer = b"\xe3\x9b" + data[2:18] + bytes([1]) + ip_bytes(ip) + struct.pack("<H", port)
            s.sendto(answer, peer)


def bind_tcp_and_udp(address):
    """The TCP listener and the UDP socket on its port + 4, where clients
    send their UDP queries. The system picks the TCP port, and any other
    program's UDP socket may hold that port + 4: such a TCP port is held
    aside (so that it is not drawn again) and another one drawn."""
    held = []
    try:
        for _ in range(64):
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((address, 0))
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                udp.bind((address, listener.getsockname()[1] + 4))
                return listener, udp
            except (OSError, OverflowError):
                udp.close()
                held.append(listener)
        raise OSError("no TCP port whose port + 4 is free for UDP")
    finally:
        for sock in held:
            sock.close()


def main():
    actions = [a for a in sys.argv[1:] if not a.startswith(("source:", "address:"))]
    source = None
    address = "127.0.0.1"
    for arg in sys.argv[1:]:
        if arg.startswith("source:"):
            _, ip, port = arg.split(":")
            source = (ip, int(port))
        elif arg.startswith("address:"):
            address = arg.split(":")[1]
    listener, udp = bind_tcp_and_udp(address)
    listener.listen(8)
    port = listener.getsockname()[1]
    nat = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    nat.bind((address, 0))
    print(port, nat.getsockname()[1], flush=True)
    threading.Thread(target=udp_loop, args=(udp, nat, source), daemon=True).start()
    number = 0
    while True:
        sock, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(sock, number, actions, source), daemon=True).start()


if __name__ == "__main__":
    main()
