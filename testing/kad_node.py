#!/usr/bin/python3
"""A scripted Kad node on 127.0.0.1 that names one eMule source for any file.

  kad_node.py ENGINE_KAD_PORT SOURCE_IP:SOURCE_PORT

Written from the Kad 2 UDP wire format (protocol byte 0xE4, opcode, body;
ids as four little-endian 32-bit groups). It says hello to the engine's Kad
port until the engine answers, so that it becomes the engine's one routing
contact; then it answers node requests with no closer contacts, and source
searches with one result whose tags carry the source's address (0xFE, u32
in host order) and TCP port (0xFD, u16). Prints "ready" and then one JSON
line per event (hello_answer, node_request, search, other).
"""

import json
import select
import socket
import struct
import sys
import time

KAD = 0xE4
HELLO_REQ, HELLO_RES = 0x11, 0x19
NODE_REQ, NODE_RES = 0x21, 0x29
SEARCH_SOURCE_REQ, SEARCH_RES = 0x34, 0x3B
OWN_ID = bytes(range(0x40, 0x50))
HELLO_EVERY_S = 0.5


def log(**event):
    print(json.dumps(event), flush=True)


def u32_tag(name, value):
    return struct.pack("<BH", 3, 1) + bytes([name]) + struct.pack("<I", value)


def u16_tag(name, value):
    return struct.pack("<BH", 8, 1) + bytes([name]) + struct.pack("<H", value)


def main():
    engine = ("127.0.0.1", int(sys.argv[1]))
    source_ip, source_port = sys.argv[2].split(":")
    ip_host_order = struct.unpack(">I", socket.inet_aton(source_ip))[0]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    hello = bytes([KAD, HELLO_REQ]) + OWN_ID + struct.pack("<HB", 4662, 8)
    answered = False
    last_hello = 0.0
    log(event="ready", port=sock.getsockname()[1])
    while True:
        if not answered and time.monotonic() - last_hello >= HELLO_EVERY_S:
            sock.sendto(hello, engine)
            last_hello = time.monotonic()
        ready, _, _ = select.select([sock], [], [], HELLO_EVERY_S)
        if not ready:
            continue
        data, sender = sock.recvfrom(65536)
        if len(data) < 2 or data[0] != KAD:
            log(event="other", length=len(data))
            continue
        opcode, body = data[1], data[2:]
        if opcode == HELLO_RES:
            answered = True
            log(event="hello_answer")
        elif opcode == NODE_REQ and len(body) >= 33:
            log(event="node_request")
            sock.sendto(bytes([KAD, NODE_RES]) + body[1:17] + bytes([0]), sender)
        elif opcode == SEARCH_SOURCE_REQ and len(body) >= 16:
            log(event="search")
            result = bytes(range(0x60, 0x70)) + bytes([2]) + u32_tag(0xFE, ip_host_order) + \
                u16_tag(0xFD, int(source_port))
            sock.sendto(bytes([KAD, SEARCH_RES]) + OWN_ID + body[:16] + struct.pack("<H", 1) +
                        result, sender)
        else:
            log(event="other", opcode=opcode)


if __name__ == "__main__":
    main()
