#!/usr/bin/python3
"""The scripted HTTP server (scripted_http_server.py) with one more path, for
the connect manager's retry tests: /busy/N/NAME?Q answers "503 Service
Unavailable" to the first N requests for that target and then serves
/data/NAME?Q. Listens on 127.0.0.1 on a port the system picks and prints it.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scripted_http_server as scripted  # noqa: E402

busy_left = {}
serve_scripted = scripted.serve


def serve(conn, target, fields, *request_body):
    if target.startswith("/busy/"):
        _, _, count, rest = target.split("/", 3)
        with scripted.lock:
            left = busy_left.setdefault(target, int(count))
            busy_left[target] = max(left - 1, 0)
        if left > 0:
            body = b"busy"
            return scripted.reply(conn, "503 Service Unavailable",
                                  [("Content-Length", str(len(body)))], body)
        target = "/data/" + rest
    return serve_scripted(conn, target, fields, *request_body)


scripted.serve = serve

if __name__ == "__main__":
    sys.exit(scripted.main())
