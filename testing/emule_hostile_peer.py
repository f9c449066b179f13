#!/usr/bin/python3
"""A scripted eMule peer on loopback, written from the eDonkey/eMule
client-to-client wire format, for the engine's eMule pipe to connect to.

  emule_hostile_peer.py SCENARIO FILE [ARG]...

prints "ready TCP_PORT UDP_PORT", then one JSON line per event (connected,
hello, request, cancel, part, closed, reask, ...). It serves FILE as a
complete source, answering each connection in turn, except where the
scenario makes it misbehave:

  serve          a well-behaved source
  mismatch       the first part packet announces fewer bytes than it carries
  reversed       the first part packet has its end below its start
  outside        the first part packet lies after what was asked
  early          a part packet right after the upload was accepted
  bigheader      a packet header announcing more than 819,200 bytes
  wronghash      the file status names another file
  nofile         the file request is answered with "no such file"
  badhashset     a hash set that does not make the file hash
  badsources     a source answer that fits no entry format (then serves)
  outofparts     the first request is served only in part (two and a half
                 units), then "out of part requests" drops the rest and the
                 upload is accepted again (then serves)
  queue          a queue rank, then the connection is closed by the peer;
                 UDP re-asks are logged (ARG: "ack" answers each from the
                 peer's port, "ack-other" from another port)
  kad            a well-behaved source whose hello names a Kad port (its UDP
                 port) and Kad version 8; Kad datagrams there are logged
  downloader     the peer has nothing and asks to be served: after the
                 upload is accepted it sends the request triples given as
                 ARGs ("s1:e1,s2:e2,s3:e3" each; "flood" sends 300 of the
                 first part's ranges; "slide:N" asks for N ranges of
                 184,320 bytes from 0 three at a time the way eMule
                 clients do: each time the oldest range has arrived whole,
                 the two still awaited are asked again with the next) and
                 logs every part it gets, checked against FILE
"""

import json
import os
import select
import socket
import struct
import subprocess
import sys
import time

PART = 9728000
ED, EM = 0xE3, 0xC5


def log(**event):
    print(json.dumps(event), flush=True)


def md4(data):
    out = subprocess.run(["rhash", "--md4", "--printf=%{md4}", "-"], input=data,
                         capture_output=True, check=True)
    return bytes.fromhex(out.stdout.decode().strip())


def hash_set(data):
    hashes = [md4(data[i:i + PART]) for i in range(0, len(data), PART)]
    if len(data) % PART == 0:
        hashes.append(md4(b""))
    return hashes


def packet(proto, opcode, payload=b""):
    return struct.pack("<BIB", proto, len(payload) + 1, opcode) + payload


def tag_u32(name, value):
    return struct.pack("<BHBI", 3, 1, name, value)


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def take_packet(self):
        if len(self.buf) < 6:
            return None
        proto, length, opcode = struct.unpack("<BIB", self.buf[:6])
        if len(self.buf) < 5 + length:
            return None
        payload = self.buf[6:5 + length]
        self.buf = self.buf[5 + length:]
        return proto, opcode, payload

    def send(self, data):
        self.sock.sendall(data)


class Peer:
    def __init__(self, scenario, path, args):
        with open(path, "rb") as f:
            self.data = f.read()
        self.scenario = scenario
        self.args = args
        self.hashes = hash_set(self.data)
        self.file_hash = self.hashes[0] if len(self.hashes) == 1 else md4(b"".join(self.hashes))
        if len(self.data) < PART:
            self.hashes = []  # one part: the file hash is the part hash
        self.tcp = socket.socket()
        self.tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.tcp.bind(("127.0.0.1", 0))
        self.tcp.listen(4)
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.other_udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other_udp.bind(("127.0.0.1", 0))
        self.hostile_done = False
        self.sliding = None  # [ranges, bytes received of each, index of the oldest awaited]

    def hello_answer(self):
        user_hash = bytes(range(16, 32))
        client_id = socket.inet_aton("127.0.0.1")
        options = (4 << 24) | (4 << 12) | (2 << 8)
        udp = self.udp.getsockname()[1]
        if self.scenario == "kad":
            tags = struct.pack("<I", 3) + tag_u32(0xF9, (udp << 16) | udp) + \
                tag_u32(0xFA, options) + tag_u32(0xFE, 8)
        else:
            tags = struct.pack("<I", 2) + tag_u32(0xF9, udp) + tag_u32(0xFA, options)
        body = user_hash + client_id + struct.pack("<H", self.tcp.getsockname()[1]) + tags + \
            struct.pack("<IH", 0, 0)
        return packet(ED, 0x4C, body)

    def part_packet(self, start, end, data):
        if end > 0xFFFFFFFF:
            return packet(EM, 0xA2, self.file_hash + struct.pack("<QQ", start, end) + data)
        return packet(ED, 0x46, self.file_hash + struct.pack("<II", start, end) + data)

    def serve_range(self, conn, start, end):
        hostile = not self.hostile_done
        self.hostile_done = True
        if hostile and self.scenario == "mismatch":
            conn.send(self.part_packet(start, start + 100, self.data[start:start + 200]))
            return
        if hostile and self.scenario == "reversed":
            conn.send(self.part_packet(start + 100, start, self.data[start:start + 100]))
            return
        if hostile and self.scenario == "outside":
            conn.send(self.part_packet(end, end + 100, self.data[end:end + 100]))
            return
        if hostile and self.scenario == "bigheader":
            conn.send(struct.pack("<BIB", ED, 819200, 0x46) + b"\0" * 64)
            return
        if hostile and self.scenario == "outofparts":
            stop = min(start + 40000, end)
            conn.send(self.part_packet(start, stop, self.data[start:stop]))
            conn.send(packet(ED, 0x57))
            log(event="outofparts", served=stop)
            conn.send(packet(ED, 0x55))
            return
        at = start
        while at < end:
            stop = min(at + 10240, end)
            conn.send(self.part_packet(at, stop, self.data[at:stop]))
            at = stop

    def handle(self, conn, proto, opcode, payload):
        h = self.file_hash
        if (proto, opcode) == (ED, 0x01):
            log(event="hello", length=len(payload))
            conn.send(self.hello_answer())
        elif (proto, opcode) == (ED, 0x58):
            log(event="file_request")
            if self.scenario == "nofile":
                conn.send(packet(ED, 0x48, payload[:16]))
            else:
                conn.send(packet(ED, 0x59, h + struct.pack("<H", 4) + b"test"))
        elif (proto, opcode) == (ED, 0x4F):
            if self.scenario == "wronghash":
                conn.send(packet(ED, 0x50, bytes(16) + struct.pack("<H", 0)))
            elif self.scenario == "downloader":
                count = max(1, len(self.hashes))
                conn.send(packet(ED, 0x50, h + struct.pack("<H", count) +
                                 bytes((count + 7) // 8)))
                conn.send(packet(ED, 0x54, h))
            else:
                conn.send(packet(ED, 0x50, h + struct.pack("<H", 0)))
        elif (proto, opcode) == (ED, 0x51):
            hashes = self.hashes
            if self.scenario == "badhashset":
                hashes = [bytes(16)] * max(2, len(hashes))
            conn.send(packet(ED, 0x52, h + struct.pack("<H", len(hashes)) + b"".join(hashes)))
        elif (proto, opcode) == (EM, 0x81):
            if self.scenario == "badsources":
                conn.send(packet(EM, 0x82, h + struct.pack("<H", 3) + bytes(5)))
        elif (proto, opcode) == (ED, 0x54):
            if self.scenario == "queue":
                conn.send(packet(ED, 0x5C, struct.pack("<I", 7)))
                log(event="queued")
                return "close"
            conn.send(packet(ED, 0x55))
            if self.scenario == "early":
                conn.send(self.part_packet(0, 100, self.data[:100]))
        elif (proto, opcode) == (ED, 0x55) and self.scenario == "downloader":
            log(event="accepted")
            self.send_requests(conn)
        elif (proto, opcode) in ((ED, 0x47), (EM, 0xA3)):
            wide = opcode == 0xA3
            values = struct.unpack("<6Q" if wide else "<6I", payload[16:])
            ranges = [(values[i], values[i + 3]) for i in range(3) if values[i] < values[i + 3]]
            log(event="request", ranges=ranges)
            if self.scenario != "downloader":
                for start, end in ranges:
                    self.serve_range(conn, start, end)
        elif (proto, opcode) in ((ED, 0x46), (EM, 0xA2)) and self.scenario == "downloader":
            wide = opcode == 0xA2
            start, end = struct.unpack("<QQ" if wide else "<II", payload[16:32 if wide else 24])
            body = payload[32 if wide else 24:]
            log(event="part", start=start, end=end,
                ok=payload[:16] == h and body == self.data[start:end])
            if self.sliding:
                self.slide(conn, start, end)
        elif (proto, opcode) == (ED, 0x56):
            log(event="cancel")
        return None

    def send_sliding(self, conn):
        ranges, _, oldest = self.sliding
        triple = ranges[oldest:oldest + 3]
        self.send_request(conn, triple + [(0, 0)] * (3 - len(triple)))

    def slide(self, conn, start, end):
        ranges, got, oldest = self.sliding
        for i, (s, e) in enumerate(ranges):
            got[i] += max(0, min(end, e) - max(start, s))
        while oldest < len(ranges) and got[oldest] >= ranges[oldest][1] - ranges[oldest][0]:
            self.sliding[2] = oldest = oldest + 1
            if oldest + 2 < len(ranges):
                self.send_sliding(conn)

    def send_requests(self, conn):
        for arg in self.args:
            if arg.startswith("slide:"):
                span = 184320
                ranges = [(i * span, (i + 1) * span) for i in range(int(arg[6:]))]
                self.sliding = [ranges, [0] * len(ranges), 0]
                self.send_sliding(conn)
                continue
            if arg == "flood":
                for i in range(300):
                    start = (i % 500) * 16384
                    triple = [(start, start + 16384), (0, 0), (0, 0)]
                    self.send_request(conn, triple)
                continue
            triple = [tuple(int(v) for v in pair.split(":")) for pair in arg.split(",")]
            triple += [(0, 0)] * (3 - len(triple))
            self.send_request(conn, triple)

    def send_request(self, conn, triple):
        starts = [s for s, _ in triple]
        ends = [e for _, e in triple]
        if max(ends) > 0xFFFFFFFF:
            conn.send(packet(EM, 0xA3, self.file_hash + struct.pack("<6Q", *starts, *ends)))
        else:
            conn.send(packet(ED, 0x47, self.file_hash + struct.pack("<6I", *starts, *ends)))

    def on_udp(self):
        payload, addr = self.udp.recvfrom(2048)
        if payload[:1] in (b"\xe4", b"\xe5"):
            log(event="kad", opcode=payload[1] if len(payload) > 1 else -1)
            return
        log(event="reask", payload=payload.hex())
        if self.args and self.args[0] in ("ack", "ack-other"):
            answer = bytes([EM, 0x91]) + struct.pack("<H", 3)
            sender = self.udp if self.args[0] == "ack" else self.other_udp
            sender.sendto(answer, addr)

    def run(self):
        print(f"ready {self.tcp.getsockname()[1]} {self.udp.getsockname()[1]}", flush=True)
        conn = None
        while True:
            socks = [self.tcp, self.udp] + ([conn.sock] if conn else [])
            r, _, _ = select.select(socks, [], [], 60)
            if not r:
                continue
            if self.udp in r:
                self.on_udp()
            if self.tcp in r:
                sock, _ = self.tcp.accept()
                if conn:
                    conn.sock.close()
                conn = Conn(sock)
                log(event="connected")
            if conn and conn.sock in r:
                try:
                    chunk = conn.sock.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    log(event="closed")
                    conn.sock.close()
                    conn = None
                    continue
                conn.buf += chunk
                while conn:
                    got = conn.take_packet()
                    if got is None:
                        break
                    if self.handle(conn, *got) == "close":
                        conn.sock.close()
                        conn = None


def main():
    Peer(sys.argv[1], sys.argv[2], sys.argv[3:]).run()


if __name__ == "__main__":
    main()
