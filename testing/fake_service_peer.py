#!/usr/bin/python3
"""A peer of the service for tests: serves one file over the peer protocol.

Usage: fake_service_peer.py --file=PATH [--version=N] [--mode=MODE] [--connect=PORT --gcid=HEX]
Listens on 127.0.0.1 on a port the system picks and prints it, then serves
one connection after another. With --connect it instead connects to
127.0.0.1:PORT and sends a handshake for the gcid (an incoming peer). Every
command received is logged as one JSON line. Written from the protocol's
wire layout: little-endian, a 9-byte header (version, length of what follows
the first 8 bytes, id).

Modes: serve (default); busy (handshake answered with result 106); refuse
(result 1); cmd112 (command 112 after the handshake answer); oversize (a
header announcing 65537 bytes); bad_range (a range entry with a 9-byte
start); wrong_offset (each first block of a unit sent once at a wrong offset
first, for version 54 and later); silent_close (closes on the handshake).
Ends after 60 s without a connection.
"""
import json
import socket
import struct
import sys

from wire_reader import WireReader

opts = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
VERSION = int(opts.get("version", "62"))
MODE = opts.get("mode", "serve")
DATA = open(opts["file"], "rb").read() if "file" in opts else b""
PEER_ID = b"FAKEPEER0000000V"


def log(entry):
    print(json.dumps(entry), flush=True)


def cmd(cid, body):
    return struct.pack("<IIB", VERSION, len(body) + 1, cid) + body


def read_cmd(wire):
    version, length, cid = struct.unpack("<IIB", wire.exact(9))
    return version, cid, wire.exact(length - 1)


def tail():
    body = struct.pack("<I", 339967)
    if VERSION >= 52:
        body += struct.pack("<QQB", 0, 0, 1)
    if VERSION >= 55:
        body += struct.pack("<4I", 0, 0, 0, 0)
    if VERSION >= 58:
        body += struct.pack("<I", 105)
    if VERSION >= 59:
        body += struct.pack("<I", 4)
    return body


def handshake_answer(result):
    body = struct.pack("<B", result)
    if result == 0:
        body += struct.pack("<I", 16) + PEER_ID + tail()
        if VERSION >= 60:
            body += struct.pack("<BI", 0, 0)
    return cmd(101, body)


def handshake(gcid, size):
    body = struct.pack("<IBI", 0x80000005, 1, 20) + gcid + struct.pack("<QBI", size, 1, 16)
    body += PEER_ID + struct.pack("<I", 9) + b"127.0.0.1" + struct.pack("<I", 0) + tail()
    if VERSION >= 61:
        body += struct.pack("<BI", 0, 0)
    return cmd(100, body)


def ranges_answer():
    if MODE == "bad_range":
        return cmd(103, struct.pack("<BI", 0, 1) + b"\x09" + b"\x00" * 9)
    size = len(DATA)
    entry = bytes([0x80]) + struct.pack("<Q", size)  # start of 0 bytes, 8-byte length
    return cmd(103, struct.pack("<BI", 0, 1) + entry)


def data_answer(offset, piece):
    body = b"\x00"
    if VERSION >= 54:
        body += struct.pack("<QI", offset, len(piece))
    body += piece
    if VERSION >= 58:
        body += b"\x00" * 25
    return cmd(107, body)


def serve(conn):
    served = 0
    wire = WireReader(conn)
    while True:
        try:
            version, cid, body = read_cmd(wire)
        except (EOFError, OSError):
            break
        entry = {"id": cid, "version": version}
        if cid == 100:
            entry["gcid"] = body[9:29].hex()
            log(entry)
            if MODE == "silent_close":
                break
            if MODE in ("busy", "refuse"):
                conn.sendall(handshake_answer(106 if MODE == "busy" else 1))
                continue
            conn.sendall(handshake_answer(0))
            if MODE == "cmd112":
                conn.sendall(cmd(112, b""))
            if MODE == "oversize":
                conn.sendall(struct.pack("<IIB", VERSION, 65530, 105))
            continue
        if cid == 101:
            entry["result"] = body[0]
        if cid == 106:
            offset, length = struct.unpack("<QQ", body[1:17])
            entry["offset"], entry["length"] = offset, length
            piece = DATA[offset:offset + length]
            if MODE == "wrong_offset" and VERSION >= 54:
                conn.sendall(data_answer(offset + 1, piece))
            conn.sendall(data_answer(offset, piece))
            served += len(piece)
        log(entry)
        if cid == 102:
            conn.sendall(ranges_answer())
            if VERSION >= 58:
                conn.sendall(cmd(114, b""))
        elif cid == 103:
            # An incoming peer says what it wants; ask for the first unit.
            conn.sendall(cmd(102, struct.pack("<BII", 1, 0, 0xFFFFFFFF)))
        elif cid == 108:
            conn.sendall(cmd(109, b""))
    log({"closed": True, "served": served})


def main():
    if "connect" in opts:
        conn = socket.create_connection(("127.0.0.1", int(opts["connect"])), timeout=30)
        print(0, flush=True)
        conn.sendall(handshake(bytes.fromhex(opts["gcid"]), len(DATA)))
        serve(conn)
        return
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        conn.settimeout(60)
        with conn:
            serve(conn)


if __name__ == "__main__":
    main()
