#!/usr/bin/python3
"""A TLS server that stalls, for the bounds of a client's TLS states. Listens
on 127.0.0.1 on a port the system picks and prints it.

Usage: stalled_tls_server.py CERT KEY MODE
  handshake   accepts and never answers the client's hello: the handshake
              cannot end
  request     completes the handshake, reads the request and never answers
Every connection is held open until the client closes it.
"""
import socket
import ssl
import sys
import threading


def hold(conn):
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def serve(conn, context, mode):
    if mode == "request":
        try:
            conn = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            conn.close()
            return
    hold(conn)


def main():
    cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context, mode), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
