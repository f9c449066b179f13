#!/usr/bin/python3
"""The statistics report server. Listens on 127.0.0.1 on a port the system
picks. Inside the simulator (serve() as run.py calls it) it logs every
request as one JSON line on stdout: {"report": TARGET, "fields": [[KEY,
VALUE], ...]}, the query split at "&" and the first "=" of each part, in
the order sent (u, u1, u2 ..., rd), values as they travelled (escapes
kept). The play reports of the cloud-play statistics (GET "/stat/s.gif")
are logged as {"stat": QUERY, "fields": [...]}, the query as it travelled.
Run alone (the manager's report tests) it prints the port, then the
request target of every request, one a line, in the order they arrived.

The reply is chosen by the target's query:
  code=NNN     that status (204 and 304 without a body, others with "x")
  code=empty   200 with Content-Length: 0
  code=hold    no answer: the connection stays open until the client closes
  otherwise    200 with the body "ok"
"""
import json
import socket
import sys
import threading
import urllib.parse

from quiet_http import say


def reply_for(target):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
    code = query.get("code", [""])[0]
    if code == "empty":
        return "200 OK", b""
    if code == "hold":
        return None
    if code.isdigit():
        return code + " Status", b"" if code in ("204", "304") else b"x"
    return "200 OK", b"ok"


def fields_of(target):
    """The query's parts in order, each split at its first "="."""
    query = urllib.parse.urlsplit(target).query
    return [list(part.partition("=")[::2]) for part in query.split("&") if part]


def log_fields(target):
    url = urllib.parse.urlsplit(target)
    if url.path == "/stat/s.gif":
        entry = {"stat": url.query, "fields": fields_of(target)}
    else:
        entry = {"report": target, "fields": fields_of(target)}
    say(json.dumps(entry, ensure_ascii=False))


def log_target(target):
    say(target)


def handle(conn, log):
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                buf += chunk
            head, _, buf = buf.partition(b"\r\n\r\n")
            target = head.decode("latin-1").split("\r\n")[0].split(" ")[1]
            log(target)
            reply = reply_for(target)
            if reply is None:
                while conn.recv(4096):
                    pass
                return
            status, body = reply
            lines = ["HTTP/1.1 " + status]
            if not status.startswith(("204", "304")):
                lines.append("Content-Length: %d" % len(body))
            conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
    except OSError:
        pass
    finally:
        conn.close()


def listen(host="127.0.0.1"):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(16)
    return listener


def serve(listener, log=log_fields):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, log), daemon=True).start()


def main():
    listener = listen()
    print(listener.getsockname()[1], flush=True)
    serve(listener, log_target)


if __name__ == "__main__":
    sys.exit(main())
