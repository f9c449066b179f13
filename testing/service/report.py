#!/usr/bin/python3
"""Statistics report server for the manager's report tests. Listens on
127.0.0.1 on a port the system picks, prints it, then prints the request
target of every request it takes, one a line, in the order they arrived.

The reply is chosen by the target's query:
  code=NNN     that status (204 and 304 without a body, others with "x")
  code=empty   200 with Content-Length: 0
  otherwise    200 with the body "ok"
"""
import socket
import sys
import threading
import urllib.parse

lock = threading.Lock()


def reply_for(target):
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
    code = query.get("code", [""])[0]
    if code == "empty":
        return "200 OK", b""
    if code.isdigit():
        return code + " Status", b"" if code in ("204", "304") else b"x"
    return "200 OK", b"ok"


def handle(conn):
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
            with lock:
                print(target, flush=True)
            status, body = reply_for(target)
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


def serve(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def main():
    listener = listen()
    print(listener.getsockname()[1], flush=True)
    serve(listener)


if __name__ == "__main__":
    sys.exit(main())
