#!/usr/bin/python3
"""Percent coding by Python's urllib, mapped to the engine's rules.

Reads texts as hexadecimal lines from the file given, prints for each the
four results as hexadecimal, space-separated: encode, encode_ex, decode,
decode_ex. The engine's rules differ from urllib's in three ways, mapped
here: "~" is encoded; escapes already present ("%" and two hexadecimal
digits) are kept as they are when encoding; when decoding (not decode_ex),
escapes of the reserved characters stay encoded.
"""

import re
import sys
from urllib.parse import quote_from_bytes, unquote_to_bytes

RESERVED = b"$&+,/:;=?@"
# What urllib's quote keeps besides letters, digits and "_.-~": the engine
# keeps these too when encoding a whole URL.
URL_SAFE = "!$&'()*+,/:;=?@"
COMPONENT_SAFE = "!'()*"
ESCAPE = re.compile(rb"%[0-9A-Fa-f]{2}")


def encode(data, safe):
    out, pos = b"", 0
    for m in ESCAPE.finditer(data):
        out += quote_from_bytes(data[pos:m.start()], safe).encode() + m.group()
        pos = m.end()
    out += quote_from_bytes(data[pos:], safe).encode()
    return out.replace(b"~", b"%7E")


def decode(data, keep_reserved):
    def one(m):
        value = unquote_to_bytes(m.group())
        return m.group() if keep_reserved and value in [bytes([c]) for c in RESERVED] else value
    return ESCAPE.sub(one, data)


for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    results = [encode(data, URL_SAFE), encode(data, COMPONENT_SAFE),
               decode(data, True), decode(data, False)]
    print(" ".join(r.hex() or "-" for r in results))
