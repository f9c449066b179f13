#!/usr/bin/python3
"""Prints every double-byte code that Python's "gbk" and "cp950" codecs
decode to one character, as lines "gbk CODE UNICODE" and "big5 CODE UNICODE"
(hexadecimal). The engine's tables are generated from the same codecs; the
tests hold them against this independent listing."""

for name, codec in (("gbk", "gbk"), ("big5", "cp950")):
    for code in range(0x8140, 0x10000):
        try:
            text = bytes([code >> 8, code & 0xFF]).decode(codec)
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            print(f"{name} {code:04X} {ord(text):04X}")
