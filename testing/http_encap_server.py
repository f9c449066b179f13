#!/usr/bin/python3
"""Peer side of the HTTP encapsulation, for tests: an echo peer.

Listens on 127.0.0.1 on a port the system picks and prints it. Each request is
a POST (its body is payload from the client) or a GET (a poll). Every request
gets exactly one response: a header holding Content-Length, then that many
payload bytes. POST payload is echoed back in the response to the next GET;
a POST itself is answered with an empty body. The Host header must carry the
peer address and the port's network-order 16-bit value printed as a number.
Serves one connection, then exits.
"""
import socket
import struct
import sys

from wire_reader import WireReader


def respond(conn, body):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    wire_port = struct.unpack("<H", struct.pack(">H", port))[0]
    print(port, flush=True)
    listener.settimeout(20)
    conn, _ = listener.accept()
    conn.settimeout(20)
    wire = WireReader(conn)
    pending = b""
    while True:
        try:
            head = wire.until(b"\r\n\r\n")
        except EOFError:
            break
        lines = head.decode("ascii").split("\r\n")
        method, path, _ = lines[0].split(" ")
        fields = dict(line.split(": ", 1) for line in lines[1:])
        if path != "/p2p/index.html" or fields.get("Host") != "127.0.0.1:%d" % wire_port:
            print("bad request: %r" % head, file=sys.stderr)
            break
        if method == "POST":
            try:
                body = wire.exact(int(fields["Content-Length"]))
            except EOFError:
                break
            pending += body
            respond(conn, b"")
        elif method == "GET":
            respond(conn, pending)
            pending = b""
        else:
            break
    conn.close()


if __name__ == "__main__":
    main()
