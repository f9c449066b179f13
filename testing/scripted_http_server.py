#!/usr/bin/python3
"""Scripted HTTP/1.1 server for the HTTP pipe tests: the replies that nginx
will not give. Listens on 127.0.0.1 (or the address given as its argument,
for tests inside a network namespace of their own) on a port the system
picks and prints it. Connections are kept alive unless a reply says otherwise.

Paths (the query is part of the script, not of the file):
  /data/NAME?size=N      a file of N bytes (default 100000) whose byte i is
                         (i * 7 + i // 251) & 0xFF; Range "bytes=a-b" / "a-" is
                         honoured with 206. Options:
      chunked=K          Transfer-Encoding: chunked, chunks of K bytes
      nolength=1         no Content-Length: the body ends when the server closes
      noranges=1         Range ignored: always 200 with the whole file
      slow=1             the body goes out in pieces of 100 bytes, 2 ms apart
      cut=K              the head promises the whole length, the connection
                         closes after K body bytes
      length=V;W...      one Content-Length line for each value, as given, in
                         place of the true one; the connection closes after
                         the body
      type=T             Content-Type (default application/octet-stream)
      close=1            Connection: close
      interim=CODE       an interim answer with that status (100, 102,
                         103) goes out before the real one
      etag=V             the validator ETag: "V" with every answer
      cookie=V           a request whose Cookie line does not hold V is
                         answered 403, as a service answers a session that
                         has ended
  /lie/KIND/NAME?size=N  servers that lie; a request without Range gets the
                         whole file with 200 (no Accept-Ranges):
      badrange           a Range is answered 206 with its first 16384 bytes
                         and the Content-Range "bytes 99999999999999999999-5/-3"
      otherbody          a Range from byte 0 is answered 200 with another
                         body of the same length (every byte inverted), other
                         ranges 206; no validator
      midbody            a Range from byte 0 is honoured with 206, a Range
                         from further on answered 200 with another body of
                         the same length (every byte inverted); no validator
      etagchurn          ranges honoured, but the ETag changes on every answer
      multipart          a Range is answered 206 multipart/byteranges
      samepart           every request, with or without Range, is answered
                         206 with bytes 0-99 of the file
  /status/CODE           that status with a short body
  /loop/NAME             302 to itself, for ever
  /redirect/N/NAME?Q     302 to /redirect/N-1/NAME?Q; N = 0 redirects to
                         /data/NAME?Q
  /relative/NAME?Q       302 with the relative Location "../data/NAME?Q"
  /ftp/NAME?port=P       302 to ftp://127.0.0.1:P/NAME (P 1 by default)
  /elsewhere/SCHEME/NAME 302 to SCHEME://127.0.0.1/NAME
  /silent/NAME           reads the request and never answers
  /junk/NAME             answers with a line that is not HTTP, and closes
  /stall/NAME?size=N     the head of a file of N bytes (default 100000; a
                         Range is honoured), then `after` body bytes
                         (default 0), then nothing
      trickle=K          the first K body bytes go out one a second first
  /html/NAME             200 text/html whose body is an HTML page
  /badchunk/KIND         chunked body with a bad size line: KIND long (12
                         characters), junk ("zz"), eof (closes inside a size line)
  /echo?Q                200 whose body is the request's body (any method);
                         chunked=K, nolength=1 and close=1 as for /data;
                         head=1 puts the request's head first: its request
                         line and header fields as received, a blank line,
                         then the body
  /stats                 "CONNECTIONS REQUESTS BODY" taken so far, /stats
                         excluded; BODY counts the /data and /echo body
                         bytes sent
"""
import socket
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
stats = {"connections": 0, "requests": 0, "body": 0, "answers": 0}


# The pattern repeats every 251 * 256 bytes: its bodies are cut from copies
# of one period, as a byte-by-byte loop takes seconds for tens of MiB and
# holds the other connections' answers back that long.
PERIOD = bytes(((i * 7 + i // 251) & 0xFF) for i in range(251 * 256))
INVERTED = bytes(255 - b for b in range(256))


# A body goes out in pieces of at most this many bytes.
PIECE = 1 << 20


def pattern(start, end):
    if end <= start:
        return b""
    at = start % len(PERIOD)
    return (PERIOD * ((at + end - start) // len(PERIOD) + 1))[at:at + end - start]


class Pattern:
    """Bytes start..end of the pattern (inverted: every byte inverted), made
    piece by piece as they are sliced out and sent. Made whole, a body of
    40 MiB took the server 0.7 s of CPU with the GIL held; on a loaded
    machine that kept the other connections (a /stats request too) waiting
    for tens of seconds, and it was made even for a peer already gone."""

    def __init__(self, start, end, inverted=False):
        self.start, self.end, self.inverted = start, max(start, end), inverted

    def __len__(self):
        return self.end - self.start

    def __getitem__(self, cut):
        first, last, _ = cut.indices(len(self))
        return Pattern(self.start + first, self.start + max(first, last), self.inverted)

    def __bytes__(self):
        data = pattern(self.start, self.end)
        return data.translate(INVERTED) if self.inverted else data


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            return None, buf
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def reply(conn, status, headers, body=b"", close=False):
    lines = ["HTTP/1.1 %s" % status] + ["%s: %s" % kv for kv in headers]
    if close:
        lines.append("Connection: close")
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
    return not close


def hold(conn):
    """Keeps a connection open without sending until the client closes it."""
    conn.settimeout(None)
    while conn.recv(4096):
        pass


def parse_range(value, size):
    if not value or not value.startswith("bytes="):
        return None
    first, _, last = value[6:].partition("-")
    start = int(first)
    end = min(int(last) + 1, size) if last else size
    return (start, end) if start < size else None


def send_body(conn, body, q):
    """Sends body (bytes or a Pattern) piece by piece."""
    piece = 100 if "slow" in q else PIECE
    for i in range(0, len(body), piece):
        data = bytes(body[i:i + piece])
        conn.sendall(data)
        with lock:
            stats["body"] += len(data)
        if "slow" in q:
            time.sleep(0.002)


def serve_data(conn, q, fields, body=None):
    size = int(q.get("size", "100000"))
    if "cookie" in q and q["cookie"] not in fields.get("cookie", ""):
        return reply(conn, "403 Forbidden", [("Content-Length", "0")])
    rng = None if "noranges" in q else parse_range(fields.get("range"), size)
    start, end = rng if rng else (0, size)
    status = "206 Partial Content" if rng else "200 OK"
    headers = [("Content-Type", q.get("type", "application/octet-stream"))]
    if rng:
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
    if "noranges" not in q:
        headers.append(("Accept-Ranges", "bytes"))
    if "etag" in q:
        headers.append(("ETag", '"%s"' % q["etag"]))
    if body is None:
        body = Pattern(start, end)
    close = "close" in q or "nolength" in q or "cut" in q
    if "interim" in q:
        conn.sendall(b"HTTP/1.1 %s Interim\r\nLink: </style.css>; rel=preload\r\n\r\n"
                     % q["interim"].encode("latin-1"))
    if "chunked" in q:
        k = int(q["chunked"])
        headers.append(("Transfer-Encoding", "chunked"))
        reply(conn, status, headers, close=close)
        for i in range(0, len(body), k):
            piece = bytes(body[i:i + k])
            send_body(conn, b"%x\r\n" % len(piece) + piece + b"\r\n", q)
        conn.sendall(b"0\r\n\r\n")
        return not close
    if "length" in q:
        headers += [("Content-Length", v) for v in q["length"].split(";")]
        close = True
    elif "nolength" not in q:
        headers.append(("Content-Length", str(len(body))))
    if "cut" in q:
        body = body[:int(q["cut"])]
    reply(conn, status, headers, close=close)
    send_body(conn, body, q)
    return not close


def serve_lie(conn, how, q, fields):
    size = int(q.get("size", "100000"))
    rng = parse_range(fields.get("range"), size)
    if how == "etagchurn":
        with lock:
            stats["answers"] += 1
            n = stats["answers"]
        start, end = rng if rng else (0, size)
        headers = [("Content-Type", "application/octet-stream"), ("ETag", '"v%d"' % n),
                   ("Accept-Ranges", "bytes"), ("Content-Length", str(end - start))]
        if rng:
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
        reply(conn, "206 Partial Content" if rng else "200 OK", headers)
        send_body(conn, Pattern(start, end), q)
        return True
    if how == "samepart":
        reply(conn, "206 Partial Content",
              [("Content-Type", "application/octet-stream"), ("Content-Length", "100"),
               ("Content-Range", "bytes 0-99/%d" % size)])
        send_body(conn, Pattern(0, 100), q)
        return True
    if rng is None:
        return serve_data(conn, dict(q, noranges="1"), {})
    start, end = rng
    if how == "badrange":
        end = min(end, start + 16384)
        reply(conn, "206 Partial Content",
              [("Content-Type", "application/octet-stream"), ("Content-Length", str(end - start)),
               ("Content-Range", "bytes 99999999999999999999-5/-3")])
        send_body(conn, Pattern(start, end), q)
        return True
    if how in ("otherbody", "midbody"):
        # each mode is honest about one kind of range and lies about the other
        lies_here = start == 0 if how == "otherbody" else start != 0
        if not lies_here:
            return serve_data(conn, q, fields)
        body = Pattern(0, size, inverted=True)
        reply(conn, "200 OK", [("Content-Type", "application/octet-stream"),
                               ("Content-Length", str(size))])
        send_body(conn, body, q)
        return True
    parts = b""
    for first, last in ((start, end - 1), (start, end - 1)):
        parts += (b"--PARTS\r\nContent-Type: application/octet-stream\r\n"
                  b"Content-Range: bytes %d-%d/%d\r\n\r\n" % (first, last, size))
        parts += pattern(first, last + 1) + b"\r\n"
    parts += b"--PARTS--\r\n"
    reply(conn, "206 Partial Content",
          [("Content-Type", "multipart/byteranges; boundary=PARTS"),
           ("Content-Length", str(len(parts)))])
    send_body(conn, parts, q)
    return True


def serve(conn, target, fields, request_body, head=""):
    path, _, query = target.partition("?")
    q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    parts = path.split("/")
    kind = parts[1] if len(parts) > 1 else ""
    if kind == "data":
        return serve_data(conn, q, fields)
    if kind == "lie":
        return serve_lie(conn, parts[2], q, fields)
    if kind == "echo":
        if "head" in q:
            request_body = head.encode("latin-1") + b"\r\n\r\n" + request_body
        return serve_data(conn, dict(q, noranges="1"), fields, request_body)
    if kind == "status":
        body = b"status page"
        return reply(conn, parts[2] + " Scripted", [("Content-Length", str(len(body)))], body)
    if kind == "loop":
        return reply(conn, "302 Found", [("Location", path), ("Content-Length", "0")])
    if kind == "redirect":
        n = int(parts[2])
        to = "/redirect/%d/%s" % (n - 1, parts[3]) if n > 0 else "/data/" + parts[3]
        if query:
            to += "?" + query
        return reply(conn, "302 Found", [("Location", to), ("Content-Length", "0")])
    if kind == "relative":
        to = "../data/" + parts[2] + ("?" + query if query else "")
        return reply(conn, "302 Found", [("Location", to), ("Content-Length", "0")])
    if kind == "ftp":
        return reply(conn, "302 Found",
                     [("Location", "ftp://127.0.0.1:%s/%s" % (q.get("port", "1"), parts[2])),
                      ("Content-Length", "0")])
    if kind == "elsewhere":
        return reply(conn, "302 Found", [("Location", "%s://127.0.0.1/%s" % (parts[2], parts[3])),
                                         ("Content-Length", "0")])
    if kind == "silent":
        hold(conn)
        return False
    if kind == "junk":
        conn.sendall(b"SSH-2.0-Scripted\r\n")
        return False
    if kind == "stall":
        size = int(q.get("size", "100000"))
        rng = parse_range(fields.get("range"), size)
        start, end = rng if rng else (0, size)
        headers = [("Content-Type", "application/octet-stream"),
                   ("Content-Length", str(end - start))]
        if rng:
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
        reply(conn, "206 Partial Content" if rng else "200 OK", headers)
        body = pattern(start, end)
        trickle = min(int(q.get("trickle", "0")), len(body))
        for i in range(trickle):
            conn.sendall(body[i:i + 1])
            time.sleep(1)
        conn.sendall(body[trickle:trickle + int(q.get("after", "0"))])
        hold(conn)
        return False
    if kind == "html":
        body = b"<!DOCTYPE html>\n<html><head><title>x</title></head><body>no file</body></html>\n"
        return reply(conn, "200 OK", [("Content-Type", "text/html; charset=utf-8"),
                                      ("Content-Length", str(len(body)))], body)
    if kind == "badchunk":
        reply(conn, "200 OK", [("Transfer-Encoding", "chunked")])
        if parts[2] == "long":
            conn.sendall(b"00000000000a\r\n0123456789\r\n0\r\n\r\n")
        elif parts[2] == "junk":
            conn.sendall(b"zz\r\n0123\r\n0\r\n\r\n")
        else:
            conn.sendall(b"10\r\n0123456789abcdef\r\n1")
        return False
    body = b"not found"
    return reply(conn, "404 Not Found", [("Content-Length", str(len(body)))], body)


def handle(conn):
    buf = b""
    counted = False
    try:
        conn.settimeout(30)
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                return
            lines = head.split("\r\n")
            target = lines[0].split(" ")[1]
            fields = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                fields[name.strip().lower()] = value.strip()
            if target == "/stats":
                with lock:
                    text = b"%d %d %d" % (stats["connections"], stats["requests"], stats["body"])
                reply(conn, "200 OK", [("Content-Length", str(len(text)))], text, close=True)
                return
            with lock:
                stats["requests"] += 1
                if not counted:
                    stats["connections"] += 1
                    counted = True
            length = int(fields.get("content-length", "0"))
            while len(buf) < length:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buf += chunk
            request_body, buf = buf[:length], buf[length:]
            if not serve(conn, target, fields, request_body, head):
                return
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
