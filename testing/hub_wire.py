"""Wire format of the resource hubs, written from the packet tables for tests.

Little-endian integers; "lp" fields are a u32 byte count and the bytes.
Version-54 packets (server, BitTorrent, eMule hubs) have a 20-byte header
ending in a u16 command, version-65 packets (peer and tracker hubs) a 13-byte
header ending in a u8 command. After the first 12 bytes the packet is padded
(PKCS#7) and enciphered with AES-128-ECB keyed by MD5 of its first 8 bytes;
the length field at offset 8 holds the ciphertext length.
"""
import hashlib
import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def lp(data):
    return struct.pack("<I", len(data)) + data


def header54(seq, body_len, cmd):
    return struct.pack("<IIIIHH", 54, seq, body_len, 0, 0, cmd)


def header65(seq, body_len, cmd):
    return struct.pack("<IIIB", 65, seq, body_len, cmd)


def _cipher(clear_prefix):
    key = hashlib.md5(clear_prefix[:8]).digest()
    return Cipher(algorithms.AES(key), modes.ECB())


def encrypt(packet):
    body = packet[12:]
    pad = 16 - len(body) % 16
    body += bytes([pad]) * pad
    enc = _cipher(packet).encryptor()
    cipher = enc.update(body) + enc.finalize()
    return packet[:8] + struct.pack("<I", len(cipher)) + cipher


def decrypt(packet):
    dec = _cipher(packet).decryptor()
    clear = dec.update(packet[12:]) + dec.finalize()
    pad = clear[-1]
    if not 1 <= pad <= 16:
        raise ValueError("bad padding")
    return packet[:12] + clear[:-pad]


def packet54(seq, cmd, fields):
    return header54(seq, 8 + len(fields), cmd) + fields


def packet65(seq, cmd, fields):
    return header65(seq, 1 + len(fields), cmd) + fields


# ---- requests, as the engine must send them ---------------------------------------------

def server_request(seq, flags, text, cid, size, origin, wanted, bonus, peer_id, ip, cap,
                   counter, reserved, referrer, partner, product):
    f = bytes([flags]) + lp(text) + lp(cid) + struct.pack("<Q", size) + lp(origin)
    f += struct.pack("<IB", wanted, bonus) + lp(peer_id) + ip + bytes([cap])
    f += struct.pack("<IB", counter, reserved) + lp(referrer) + lp(partner)
    f += struct.pack("<I", product)
    return packet54(seq, 2001, f)


def peer_request(seq, peer_id, cid, size, gcid, cap, ip, bonus, option, p2p_cap, partner,
                 product):
    f = lp(peer_id) + lp(cid) + struct.pack("<Q", size) + lp(gcid) + struct.pack("<I", cap)
    f += ip + struct.pack("<IBBII", 0, bonus, option, 0, 0) + struct.pack("<I", p2p_cap)
    f += bytes(4) + struct.pack("<HB", 0, 1) + lp(partner) + struct.pack("<I", product)
    return packet65(seq, 59, f)


def tracker_request(seq, cookie, gcid, size, peer_id, ip, tcp_port, wanted, cap, p2p_cap,
                    udp_port, partner, product):
    f = struct.pack("<IB", cookie, 1) + lp(gcid) + struct.pack("<Q", size) + lp(peer_id) + ip
    f += struct.pack("<HBIBQ", tcp_port, wanted, 0, 0, 0) + struct.pack("<II", cap, 0)
    f += bytes(4) + struct.pack("<HIHB", 0, p2p_cap, udp_port, 1) + lp(partner)
    f += struct.pack("<I", product)
    return packet65(seq, 22, f)


def bt_info_request(seq, peer_id, info_hash, index, counter, flag):
    f = lp(peer_id) + lp(info_hash) + struct.pack("<IIB", index, counter, flag)
    return packet54(seq, 4001, f)


def emule_info_request(seq, peer_id, file_hash, size):
    f = lp(peer_id) + lp(file_hash) + struct.pack("<QIII", size, 1, 0, 0)
    return packet54(seq, 5001, f)


# ---- replies --------------------------------------------------------------------------------

def server_record(url, referrer, kind):
    r = lp(url) + lp(referrer) + struct.pack("<IBIBBBIBIB", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    r += bytes([kind])
    return lp(r)


def server_reply(seq, size, cid, gcid, servers, block_size, level, bcids, word, byte, suffix):
    f = bytes([1]) + struct.pack("<Q", size) + lp(cid) + struct.pack("<Q", size)
    f += struct.pack("<I", len(servers)) + b"".join(servers) + bytes([0]) + lp(gcid)
    f += struct.pack("<II", block_size, level) + bytes([0]) + lp(bcids) + bytes(4)
    f += struct.pack("<5I", 0, word, 0, 0, 0) + struct.pack("<BI", 0, 0)
    f += bytes([0, byte, 0, 0, 0]) + lp(suffix) + struct.pack("<IBB", 0, 0, 0)
    return packet54(seq, 2002, f)


def server_not_found(seq):
    return packet54(seq, 2002, bytes([0]) + struct.pack("<II", 1, 0))


def peer_record_short(peer_id, ip, tcp, cap):
    return lp(lp(peer_id) + lp(b"skip") + ip + struct.pack("<HB", tcp, cap))


def peer_record_long(peer_id, ip, tcp, udp, extra, cap):
    r = lp(peer_id) + lp(b"") + ip + struct.pack("<HHBBI", tcp, udp, extra, 0, cap) + b"more"
    return lp(r)


def peer_reply(seq, cid, size, gcid, records):
    f = bytes([0]) + lp(cid) + struct.pack("<Q", size) + lp(gcid) + bytes([0])
    f += struct.pack("<I", len(records)) + b"".join(records) + struct.pack("<IH", 0, 0)
    return packet65(seq, 60, f)


def tracker_reply(seq, peers, cookie):
    f = bytes([0]) + struct.pack("<I", len(peers))
    for peer_id, ip, tcp, udp, extra, cap in peers:
        f += struct.pack("<I", 16) + peer_id + ip + struct.pack("<HHBBI", tcp, udp, extra, 0, cap)
    f += struct.pack("<IIH", 0, cookie, 0)
    return packet65(seq, 236, f)


def bt_info_reply(seq, size, cid, gcid, block_size, level, further, bcids):
    f = bytes([1]) + struct.pack("<IQ", 1, size) + lp(cid) + lp(gcid)
    f += struct.pack("<III", block_size, level, further) + lp(bcids)
    return packet54(seq, 4002, f)


def emule_info_reply(seq, aich, hash_set, cid, gcid):
    f = bytes([1]) + struct.pack("<I", 1) + lp(aich) + lp(hash_set) + lp(cid) + lp(gcid)
    f += struct.pack("<III", 0, 0, 0)
    return packet54(seq, 5002, f)


def emule_info_not_found(seq):
    return packet54(seq, 5002, bytes([0]))


def bt_info_not_found(seq):
    return packet54(seq, 4002, bytes([0]))


def notice(seq):
    return packet54(seq, 1006, b"")
