#!/usr/bin/python3
"""Prints the golden hub requests of the core engine's tests, one a line:
name, the clear packet and the enciphered packet, in hexadecimal. The local
peer: id "0123456789ABCDEV", address 192.168.1.20 (capability 0x6B), partner
id "0", product flag 0x10000000; sequence numbers count from 0 per kind."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import hub_wire as w  # noqa: E402

PEER = b"0123456789ABCDEV"
IP = bytes([192, 168, 1, 20])
URL = b"http://127.0.0.1/file.bin"
LOCAL = b"http://127.0.0.1"
CID = hashlib.sha1(b"cid").digest()
GCID = hashlib.sha1(b"gcid").digest()

PACKETS = [
    ("server_by_url", w.server_request(0, 2, URL, b"", 0, URL, 1, 0, PEER, IP, 0x6B, 0, 0,
                                       b"http://127.0.0.1/", b"0", 0x10000000)),
    ("server_by_gcid", w.server_request(1, 5, GCID, CID, 0x100000005, LOCAL, 20, 20, PEER, IP,
                                        0x6B, 3, 0, LOCAL, b"0", 0x10000000)),
    ("bt_info", w.bt_info_request(0, PEER, hashlib.sha1(b"info").digest(), 2, 7, 1)),
    ("emule_info", w.emule_info_request(0, PEER, hashlib.md5(b"ed2k").digest(), 3000000)),
]

for name, packet in PACKETS:
    print(name, packet.hex(), w.encrypt(packet).hex())
