#!/usr/bin/python3
"""A resource hub for tests, speaking the hub wire format of hub_wire.py.

Usage: fake_hub.py [--file=PATH] [--server=URL ...] [--bt-file=INDEX:PATH ...] MODE
                   [ACTION ...]
With --file, the server hub answers with that file's real size and ids
(content id of three 20 KiB parts, block hashes, group content id) and the
--server URLs as further servers. With --bt-file, the BitTorrent hub answers
a file-information query for that file index (of any info hash) with the
ids of the file at PATH, and any other index with "not found". With
--emule-file=PATH, the eMule hub answers a file-information query with the
ids of the file at PATH (and an empty part hash set); without it, with "not
found". Listens on
127.0.0.1 on a port the system picks and prints it. MODE "keep"
keeps each connection open between replies, "close" closes it after each
reply. Each request takes the next ACTION that applies to it (then "ok" for
the rest); an ACTION written CMD:ACTION applies only to requests of that
command number (e.g. 4001:not_found), a plain one to any request:
  ok         the command's reply
  notice     a 1006 notice, then the reply, in one write
  surplus    the reply followed by stray bytes
  mismatch   the reply with a wrong sequence number
  garbage    a framed reply whose bytes are noise
  too_large  a reply announcing more than 1 MiB
  close_mid  half the reply, then the connection closes
  trickle    the reply one byte every 0.2 s
  silent     no reply
  no_end     (CDN manager) text that never closes its script
  not_found  (server hub, BitTorrent hub, eMule hub) the "not found" reply
  zero_ids   (server hub) a reply whose content ids begin with zero bytes
  wrong_size (server hub, with --file) the file's ids with its size plus one
Every request is decoded and logged as one JSON line on stdout. A connection
that sends "QUIT" ends the server; so does 60 s without any connection.
"""
import hashlib
import json
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
import content_ids  # noqa: E402
import hub_wire as w  # noqa: E402
from wire_reader import WireReader  # noqa: E402

CID = hashlib.sha1(b"cid").digest()
GCID = hashlib.sha1(b"gcid").digest()
BCIDS = hashlib.sha1(b"b0").digest() + hashlib.sha1(b"b1").digest()
IP5 = bytes([127, 0, 0, 5])
IP6 = bytes([127, 0, 0, 6])

log_lock = threading.Lock()
actions = []
quit_event = threading.Event()
served = {"file": None, "servers": [], "bt_files": {}, "emule_file": None}


def file_ids(path):
    """(size, cid, gcid, bcids, block size) of the file at path."""
    with open(path, "rb") as f:
        data = f.read()
    return (len(data),) + content_ids.file_ids(data)


def served_file_reply(seq, size_change):
    size, cid, gcid, bcids, block = file_ids(served["file"])
    servers = [w.server_record(url.encode(), b"", 0) for url in served["servers"]]
    return w.server_reply(seq, size + size_change, cid, gcid, servers, block, 2, bcids, 0, 0,
                          b"")


def bt_file_reply(seq, index, action):
    path = served["bt_files"].get(index)
    if path is None or action == "not_found":
        return w.bt_info_not_found(seq)
    size, cid, gcid, bcids, block = file_ids(path)
    return w.bt_info_reply(seq, size, cid, gcid, block, 1, 0, bcids)


def log(entry):
    with log_lock:
        print(json.dumps(entry), flush=True)


def next_action(cmd):
    """The first ACTION that applies to a request of command cmd (text)."""
    with log_lock:
        for i, action in enumerate(actions):
            target, _, plain = action.rpartition(":")
            if target in ("", cmd):
                del actions[i]
                return plain
        return "ok"


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("short request")
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def u(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))[0]

    def lp(self):
        return self.take(self.u("I"))


def decode_request(packet):
    """The request's fields by the packet tables; raises on any mismatch."""
    version, seq, length = struct.unpack("<III", packet[:12])
    if length != len(packet) - 12 or length % 16:
        raise ValueError("bad cipher length")
    clear = w.decrypt(packet)
    r = Reader(clear[12:])
    e = {"version": version, "seq": seq}
    if version == 54:
        r.take(6)
        e["cmd"] = cmd = r.u("H")
    else:
        e["cmd"] = cmd = r.u("B")
    if cmd == 2001:
        e["flags"] = r.u("B")
        text = r.lp()
        e["text"] = text.hex() if e["flags"] & 4 else text.decode("latin-1")
        e["cid"] = r.lp().hex()
        e["size"] = r.u("Q")
        e["origin"] = r.lp().decode("latin-1")
        e["wanted"], e["bonus"] = r.u("I"), r.u("B")
        e["peer_id"] = r.lp().decode("latin-1")
        e["ip"] = ".".join(str(b) for b in r.take(4))
        e["cap"], e["counter"], e["reserved"] = r.u("B"), r.u("I"), r.u("B")
        e["referrer"] = r.lp().decode("latin-1")
        e["partner"] = r.lp().decode("latin-1")
        e["product"] = r.u("I")
    elif cmd == 59:
        e["peer_id"] = r.lp().decode("latin-1")
        e["cid"], e["size"], e["gcid"] = r.lp().hex(), r.u("Q"), r.lp().hex()
        e["cap"] = r.u("I")
        e["ip"] = ".".join(str(b) for b in r.take(4))
        r.u("I")
        e["bonus"], e["option"] = r.u("B"), r.u("B")
        r.take(8)
        e["p2p_cap"] = r.u("I")
        r.take(6)
        e["one"] = r.u("B")
        e["partner"], e["product"] = r.lp().decode("latin-1"), r.u("I")
    elif cmd == 22:
        e["cookie"], e["one"] = r.u("I"), r.u("B")
        e["gcid"], e["size"] = r.lp().hex(), r.u("Q")
        e["peer_id"] = r.lp().decode("latin-1")
        e["ip"] = ".".join(str(b) for b in r.take(4))
        e["tcp_port"], e["wanted"] = r.u("H"), r.u("B")
        r.take(4 + 1 + 8)
        e["cap"] = r.u("I")
        r.take(4 + 4 + 2)
        e["p2p_cap"], e["udp_port"], e["one2"] = r.u("I"), r.u("H"), r.u("B")
        e["partner"], e["product"] = r.lp().decode("latin-1"), r.u("I")
    elif cmd == 4001:
        e["peer_id"], e["info_hash"] = r.lp().decode("latin-1"), r.lp().hex()
        e["index"], e["counter"], e["flag"] = r.u("I"), r.u("I"), r.u("B")
    elif cmd == 5001:
        e["peer_id"], e["file_hash"] = r.lp().decode("latin-1"), r.lp().hex()
        e["size"], e["flag"] = r.u("Q"), r.u("I")
        e["extra"] = r.lp().hex()
        e["trailing"] = r.u("I")
    else:
        e["payload"] = r.take(len(r.data) - r.at).decode("latin-1")
    if r.at != len(r.data):
        raise ValueError("request longer than its fields")
    return e


def reply_for(e, seq, action):
    cmd = e["cmd"]
    if cmd == 2001 and action == "not_found":
        return w.server_not_found(seq)
    if cmd == 2001 and action == "zero_ids":
        return w.server_reply(seq, 4096, bytes(3) + CID[3:], bytes(3) + GCID[3:], [], 262144, 2,
                              BCIDS, 0, 0, b"")
    if cmd == 2001 and served["file"]:
        return served_file_reply(seq, 1 if action == "wrong_size" else 0)
    if cmd == 2001:
        servers = [w.server_record(b"http://127.0.0.1/a.bin", b"http://127.0.0.1/", 0),
                   w.server_record(b"http://127.0.0.2/b\0in", b"", 0),  # skipped
                   w.server_record(b"http://127.0.0.3/c.bin", b"", 106)]
        return w.server_reply(seq, 123456789, CID, GCID, servers, 262144, 2, BCIDS, 77, 9, b"bin")
    if cmd == 59:
        records = [w.peer_record_short(b"PEER0000000000AV", IP5, 3077, 0x6A),
                   w.peer_record_long(b"PEER1111111111BV", IP6, 3078, 3079, 4, 0x8000)]
        return w.peer_reply(seq, CID, 123456789, GCID, records)
    if cmd == 22:
        return w.tracker_reply(seq, [(b"TRACK00000000AAV", IP5, 10, 11, 1, 0x8001)], 4242)
    if cmd == 4001 and (served["bt_files"] or action == "not_found"):
        return bt_file_reply(seq, e["index"], action)
    if cmd == 4001:
        return w.bt_info_reply(seq, 5000, CID, GCID, 16384, 1, 99, BCIDS)
    if cmd == 5001 and (not served["emule_file"] or action == "not_found"):
        return w.emule_info_not_found(seq)
    if cmd == 5001:
        _, cid, gcid, _, _ = file_ids(served["emule_file"])
        return w.emule_info_reply(seq, hashlib.sha1(b"aich").digest(), b"", cid, gcid)
    return w.packet54(seq, 5002, b"emule-answer")


def http_reply(payload):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(payload) + payload


def answer_post(e, action):
    e["action"] = action
    log(e)
    seq = e["seq"] + 1 if action == "mismatch" else e["seq"]
    reply = w.encrypt(reply_for(e, seq, action))
    if action == "notice":
        return http_reply(w.encrypt(w.notice(e["seq"]))) + http_reply(reply)
    if action == "surplus":
        return http_reply(reply) + b"stray bytes"
    if action == "garbage":
        return http_reply(reply[:12] + bytes((b * 7 + 3) & 255 for b in reply[12:]))
    if action == "too_large":
        return http_reply(reply[:8] + struct.pack("<I", 2 << 20) + reply[12:])
    return http_reply(reply)


def answer_get(path, action):
    log({"get": path, "action": action})
    if action == "no_end":
        text = b"<html><script>" + b"x" * 1100
    else:
        text = (b"<html><script>var s=[{ip:\"127.0.0.5\",port:8080},"
                b"{ip:\"127.0.0.6\",port:80}];</script></html>")
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + text


def read_request(wire):
    """(request line, body); (None, None) when the client closed."""
    try:
        head = wire.until(b"\r\n\r\n")
    except EOFError:
        return None, None
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    try:
        body = wire.exact(int(fields.get("content-length", "0")))
    except EOFError:
        return None, None
    return lines[0], body


def serve(conn, mode):
    conn.settimeout(30)
    wire = WireReader(conn)
    first = True
    try:
        while True:
            line, body = read_request(wire)
            if line is None:
                return
            if line.startswith("QUIT"):
                quit_event.set()
                return
            if first:
                log({"connection": True})
                first = False
            method, path, _ = line.split(" ")
            try:
                if method == "POST":
                    e = decode_request(body)
                    action = next_action(str(e["cmd"]))
                    out = answer_post(e, action)
                else:
                    action = next_action("get")
                    out = answer_get(path, action)
            except ValueError as err:
                log({"error": str(err)})
                return
            if action == "silent":
                while conn.recv(4096):
                    pass
                return
            if action == "close_mid":
                conn.sendall(out[:len(out) // 2])
                return
            if action == "trickle":
                for i in range(len(out)):
                    conn.sendall(out[i:i + 1])
                    time.sleep(0.2)
                return
            conn.sendall(out)
            if mode == "close":
                return
    except OSError:
        return
    finally:
        conn.close()


def main():
    args = sys.argv[1:]
    while args and args[0].startswith("--"):
        name, _, value = args.pop(0)[2:].partition("=")
        if name == "file":
            served["file"] = value
        elif name == "emule-file":
            served["emule_file"] = value
        elif name == "bt-file":
            index, _, path = value.partition(":")
            served["bt_files"][int(index)] = path
        else:
            served["servers"].append(value)
    mode = args[0]
    actions.extend(args[1:])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    print(listener.getsockname()[1], flush=True)
    idle_since = time.time()
    while not quit_event.is_set() and time.time() - idle_since < 60:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        idle_since = time.time()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()
    listener.close()


if __name__ == "__main__":
    main()
