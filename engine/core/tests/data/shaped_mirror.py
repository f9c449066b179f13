#!/usr/bin/python3
"""One mirror of a file, held as a whole to a rate: every reply it sends,
on however many connections, draws from one token bucket, as a server
behind a link of that speed. Ranges ("bytes=a-b", "bytes=a-") are answered
206, a request without one 200 with the whole file; connections are kept
alive.

    shaped_mirror.py ADDRESS FILE RATE_BYTES_PER_S LOG

Listens on ADDRESS (loopback only) on a port the system picks and prints
it. Each reply, once it ends (finished or cut by the client), appends a
line "START ASKED SENT RANGED BEGAN ENDED" to LOG: its first byte, the
bytes asked for, the body bytes sent, 1 for a ranged request, else 0, and
when the request came and when the reply ended, in milliseconds of the
CLOCK_MONOTONIC clock (one clock for every mirror on the machine).
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "testing"))
from scripted_http_server import read_head  # noqa: E402

BURST = 256 * 1024
PIECE = 16 * 1024


class Bucket:
    def __init__(self, rate):
        self.rate = rate
        self.tokens = BURST
        self.stamp = time.monotonic()
        self.lock = threading.Lock()

    # Waits until n bytes may go out.
    def take(self, n):
        while True:
            with self.lock:
                now = time.monotonic()
                self.tokens = min(BURST, self.tokens + (now - self.stamp) * self.rate)
                self.stamp = now
                if self.tokens >= n:
                    self.tokens -= n
                    return
                wait = (n - self.tokens) / self.rate
            time.sleep(wait)


def parse_range(head, size):
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        value = value.strip()
        if name.strip().lower() != "range" or not value.startswith("bytes="):
            continue
        first, _, last = value[6:].partition("-")
        if not first.isdigit() or (last and not last.isdigit()):
            return None
        start = int(first)
        end = min(int(last) + 1, size) if last else size
        return (start, end) if start < end else None
    return None


class Mirror:
    def __init__(self, path, rate, log):
        self.path = path
        self.size = os.path.getsize(path)
        self.bucket = Bucket(rate)
        self.log = log
        self.log_lock = threading.Lock()

    def record(self, start, asked, sent, ranged, began):
        with self.log_lock, open(self.log, "a") as out:
            out.write("%d %d %d %d %d %d\n" % (start, asked, sent, 1 if ranged else 0, began,
                                                int(time.monotonic() * 1000)))

    def reply(self, conn, head):
        began = int(time.monotonic() * 1000)
        wanted = parse_range(head, self.size)
        start, end = wanted if wanted else (0, self.size)
        status = "206 Partial Content" if wanted else "200 OK"
        extra = "Content-Range: bytes %d-%d/%d\r\n" % (start, end - 1, self.size) if wanted else ""
        conn.sendall(("HTTP/1.1 %s\r\nContent-Type: application/octet-stream\r\n"
                      "Accept-Ranges: bytes\r\nContent-Length: %d\r\n%s\r\n"
                      % (status, end - start, extra)).encode("latin-1"))
        sent = 0
        try:
            with open(self.path, "rb") as f:
                f.seek(start)
                while start + sent < end:
                    n = min(PIECE, end - start - sent)
                    self.bucket.take(n)
                    conn.sendall(f.read(n))
                    sent += n
        finally:
            self.record(start, end - start, sent, wanted is not None, began)

    def handle(self, conn):
        buf = b""
        try:
            while True:
                head, buf = read_head(conn, buf)
                if head is None:
                    return
                self.reply(conn, head)
        except OSError:
            pass
        finally:
            conn.close()


def main():
    address, path, rate, log = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    mirror = Mirror(path, rate, log)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=mirror.handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
