#!/usr/bin/python3
"""The user-information server: the user-storage request that the client
sends after each login, "GET /userInfo/getUserStorage?userid=N&onlyjson=true"
with the cookie "sessionid". The session must be one of the member module's
live sessions and belong to that user id, else "rtn" is 1. Written from the
wire format alone.

Options (each a "--name=value" argument):
  --storage=A,B,...  answers of successive storage requests: ok, a number
                     (that "rtn"), nodata (no "data"), nocookie (no
                     "_cookie" in "data"), badjson (no JSON); then ok
A good answer is {"rtn": 0, "data": {"_cookie": "XD-<userid>", ...}}.
Every request is logged as one JSON line on stdout.
"""
import http.cookies
import json
import sys
import threading
import urllib.parse

import member
from quiet_http import QuietHandler, QuietServer, say, take_options

opts = {"storage": ""}
queue = []
lock = threading.Lock()


def next_action():
    with lock:
        return queue.pop(0) if queue else "ok"


def log(entry):
    say(json.dumps(entry))


def storage_answer(action, user_id):
    if action == "badjson":
        return b"<html>not json"
    if action.lstrip("-").isdigit():
        return json.dumps({"rtn": int(action), "msg": "scripted"}).encode()
    answer = {"rtn": 0, "data": {"_cookie": "XD-%d" % user_id, "used": 0, "total": 0}}
    if action == "nodata":
        del answer["data"]
    elif action == "nocookie":
        del answer["data"]["_cookie"]
    return json.dumps(answer).encode()


class Handler(QuietHandler):

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path != "/userInfo/getUserStorage":
            log({"get": url.path})
            return self.send(404, b"")
        cookie = http.cookies.SimpleCookie()
        try:
            cookie.load(self.headers.get("Cookie", ""))
        except http.cookies.CookieError:
            pass
        session = cookie["sessionid"].value.encode() if "sessionid" in cookie else b""
        try:
            user_id = int(query.get("userid", ""))
        except ValueError:
            user_id = -1
        live = user_id > 0 and member.session_user(session) == user_id
        action = next_action() if live else "1"
        log({"get": url.path, "query": query, "session_live": live, "action": action})
        self.send(200, storage_answer(action, user_id), "application/json")



def make(args, host="127.0.0.1"):
    """Takes the options and gives the server bound on host, not yet serving."""
    take_options(args, opts)
    queue[:] = [a for a in opts["storage"].split(",") if a]
    return QuietServer((host, 0), Handler)


if __name__ == "__main__":
    server = make(sys.argv[1:])
    print(server.server_address[1], flush=True)
    server.serve_forever()
