#!/usr/bin/python3
"""A BitTorrent HTTP tracker for tests: the reply forms a real tracker
(opentracker answers only compact lists with a length) does not give.

Listens on 127.0.0.1 on a port the system picks and prints it. Each
connection takes one request; the reply is chosen by the announce path:
  /compact/N     "peers" as one string of N 6-byte entries (peer i is
                 10.0.0.i, port 6880 + i), with a Content-Length
  /partial/N     "peers" as an N-byte string: whole 6-byte entries and the
                 rest of one (N not a multiple of 6)
  /list          "peers" as a list: two good entries and the kinds a client
                 skips (no port, no ip, a host name, IPv6, port not an
                 integer, port beyond 65535, not a dictionary)
  /close/N       a list of N peers (10.1.x.y, port 7000 + i) with no
                 Content-Length: the body ends when the server closes
  /chunked/N     compact N peers in a chunked body of 7-byte chunks
  /failure       a "failure reason" next to a valid compact peer
  /refused       only a "failure reason": "this torrent is not allowed"
  /hostile       a "failure reason" of terminal escapes, a line break and
                 300 more letters than a line holds
  /html          an HTML page, as a web server's error page is
  /cutbencode    a bencoded dictionary cut short, its length told whole
  /nopeers       a dictionary without "peers"
  /short         "d5:peers0:e", a valid reply of 11 bytes
  /garbage       bytes that are no bencode
  /notdict       a bencoded list
  /cut           a Content-Length of 200, then 50 bytes and the close
  /huge          a Content-Length of 2 MiB
  /status/CODE   that status with a short body
  /stall         no answer; the connection stays open until the server ends
  /peer          compact, the one peer 127.0.0.1 at the port written in the
                 file given as the first argument (read at each request: a
                 test writes it once its peer listens)
Every request is decoded and logged as one JSON line on stdout: the path,
the raw query, each query value as hex of its unescaped bytes, whether
every escape was well formed, and the request's header lines. A connection
that sends "QUIT" ends the server; so does 60 s without any connection.
"""
import json
import socket
import struct
import sys
import threading
import urllib.parse

from bencode import bencode

quit_event = threading.Event()
# Each connection has its thread; one line at a time on stdout keeps two
# requests' lines from running into each other.
log_lock = threading.Lock()
stalled = []


def compact(n):
    return b"".join(bytes([10, 0, 0, i & 0xFF]) + struct.pack(">H", 6880 + i)
                    for i in range(1, n + 1))


def listed(n):
    return [{"ip": "10.1.%d.%d" % (i >> 8, i & 0xFF), "port": 7000 + i,
             "peer id": b"-XX0000-%012d" % i} for i in range(n)]


def escapes_ok(raw):
    """Only letters, digits and %XX with upper-case hex digits."""
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "%":
            h = raw[i + 1:i + 3]
            if len(h) != 2 or any(x not in "0123456789ABCDEF" for x in h):
                return False
            i += 3
        elif c.isascii() and c.isalnum():
            i += 1
        else:
            return False
    return True


def log_request(target, headers):
    path, _, query = target.partition("?")
    values = {}
    ok = True
    for pair in query.split("&"):
        key, _, raw = pair.partition("=")
        values[key] = urllib.parse.unquote_to_bytes(raw).hex()
        if key in ("info_hash", "peer_id"):
            ok = ok and escapes_ok(raw)
    with log_lock:
        print(json.dumps({"path": path, "query": query, "values": values,
                          "escapes_ok": ok, "headers": headers}), flush=True)


def head(status, fields):
    lines = ["HTTP/1.1 %s" % status] + ["%s: %s" % kv for kv in fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def with_length(body, content_type="text/plain"):
    return head("200 OK", [("Content-Type", content_type),
                           ("Content-Length", len(body))]) + body


def chunked(body, size):
    out = b""
    for i in range(0, len(body), size):
        piece = body[i:i + size]
        out += b"%x\r\n%s\r\n" % (len(piece), piece)
    return head("200 OK", [("Transfer-Encoding", "chunked")]) + out + b"0\r\n\r\n"


def answer(path):
    parts = path.strip("/").split("/")
    kind = parts[0]
    n = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    if kind == "compact":
        return with_length(bencode({"interval": 1800, "peers": compact(n)}))
    if kind == "partial":
        peers = compact(n // 6 + 1)[:n]
        return with_length(bencode({"interval": 1800, "peers": peers}))
    if kind == "list":
        peers = listed(2) + [
            {"ip": "10.9.0.1"}, {"port": 1}, {"ip": "tracker.invalid", "port": 2},
            {"ip": "::1", "port": 3}, {"ip": "10.9.0.4", "port": "4"},
            {"ip": "10.9.0.5", "port": 70000}, "10.9.0.6", 7]
        return with_length(bencode({"interval": 1800, "peers": peers}))
    if kind == "close":
        body = bencode({"interval": 1800, "peers": listed(n)})
        return head("200 OK", [("Content-Type", "text/plain")]) + body
    if kind == "chunked":
        return chunked(bencode({"interval": 1800, "peers": compact(n)}), 7)
    if kind == "failure":
        return with_length(bencode({"failure reason": "not registered",
                                    "peers": compact(1)}))
    if kind == "refused":
        return with_length(b"d14:failure reason27:this torrent is not allowede")
    if kind == "hostile":
        return with_length(bencode({"failure reason":
                                     b"\x1b[2J\x1b]0;owned\x07bad\nreason " + b"A" * 300}))
    if kind == "html":
        return with_length(b"<!DOCTYPE html><html><head><title>Tracker</title></head>"
                           b"<body><h1>Welcome</h1></body></html>", "text/html")
    if kind == "cutbencode":
        return with_length(b"d8:intervali1800e5:peers12:abcdef")
    if kind == "nopeers":
        return with_length(bencode({"interval": 1800, "complete": 3}))
    if kind == "short":
        return with_length(b"d5:peers0:e")
    if kind == "garbage":
        return with_length(b"this is no bencoded dictionary at all")
    if kind == "notdict":
        return with_length(bencode([compact(2), 1800]))
    if kind == "cut":
        return head("200 OK", [("Content-Length", 200)]) + b"d5:peers" + b"x" * 42
    if kind == "huge":
        return head("200 OK", [("Content-Length", 2 * 1024 * 1024)]) + b"d5:peers"
    if kind == "peer" and len(sys.argv) > 1:
        with open(sys.argv[1]) as f:
            port = int(f.read())
        peers = bytes([127, 0, 0, 1]) + struct.pack(">H", port)
        return with_length(bencode({"interval": 1800, "peers": peers}))
    if kind == "status":
        return head("%d Nope" % n, [("Content-Length", 4)]) + b"nope"
    return head("404 Not Found", [("Content-Length", 0)])


def serve(conn):
    try:
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = conn.recv(4096)
            if not chunk:
                return
            buf += chunk
            if buf.startswith(b"QUIT"):
                quit_event.set()
                return
        text = buf.partition(b"\r\n\r\n")[0].decode("latin-1")
        lines = text.split("\r\n")
        target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 2 else "/"
        log_request(target, lines[1:])
        path = target.partition("?")[0]
        if path == "/stall":
            stalled.append(conn)
            return
        conn.sendall(answer(path))
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    if conn not in stalled:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.2)
    print(listener.getsockname()[1], flush=True)
    idle = 0.0
    while not quit_event.is_set() and idle < 60:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            idle += 0.2
            continue
        idle = 0.0
        threading.Thread(target=serve, args=(conn,), daemon=True).start()
    listener.close()


if __name__ == "__main__":
    sys.exit(main())
