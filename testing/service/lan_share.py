#!/usr/bin/python3
"""A desktop share server as the LAN server search sees it: it answers
GET /qz_server_info with its host information in a Set-Cookie header
("version=V&NAME;file_num=N;password=P;").

  lan_share.py ANSWER_ADDRESS [silent=ADDRESS] [nocookie=ADDRESS]
      [name=NAME] [files=N] [password=P]

Listens on ANSWER_ADDRESS only (a loopback address such as 127.0.0.2) on a
port the system picks, and on the same port on the optional addresses: a
silent one accepts and never answers, a nocookie one answers without the
header. Prints the port, then one line per request taken:
"ADDRESS|REQUEST LINE|HOST|COOKIE" (the request's Host and Cookie values).
"""
import socket
import sys
import threading

lock = threading.Lock()


def read_head(conn):
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        buf += chunk
    return buf.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def handle(conn, address, mode, info):
    try:
        conn.settimeout(30)
        head = read_head(conn)
        if head is None:
            return
        lines = head.split("\r\n")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        with lock:
            print("%s|%s|%s|%s" % (address, lines[0], fields.get("host", ""),
                                   fields.get("cookie", "")), flush=True)
        if mode == "silent":
            conn.recv(1)  # until the client gives up
            return
        headers = ["HTTP/1.1 200 OK", "Content-Length: 2", "Connection: close"]
        if mode == "answer" and lines[0].startswith("GET /qz_server_info "):
            headers.insert(1, "Set-Cookie: version=%s&%s;file_num=%s;password=%s;" % info)
        conn.sendall(("\r\n".join(headers) + "\r\n\r\nok").encode("utf-8"))
    except OSError:
        pass
    finally:
        conn.close()


def listen(address, port=0):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(16)
    return listener


def serve(listener, address, mode, info):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, address, mode, info), daemon=True).start()


def main():
    options = dict(arg.split("=", 1) for arg in sys.argv[2:])
    info = (options.get("version", "1.0"), options.get("name", "HOME-PC"),
            options.get("files", "12"), options.get("password", "1"))
    port = 0
    listeners = []
    for mode, address in [("answer", sys.argv[1]), ("silent", options.get("silent")),
                          ("nocookie", options.get("nocookie"))]:
        if not address:
            continue
        listener = listen(address, port)
        port = listener.getsockname()[1]
        listeners.append((listener, address, mode))
    print(port, flush=True)
    threads = [threading.Thread(target=serve, args=(l, a, m, info), daemon=True)
               for l, a, m in listeners]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


if __name__ == "__main__":
    sys.exit(main())
