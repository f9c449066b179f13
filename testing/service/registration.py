#!/usr/bin/python3
"""The verification-image and registration servers, on one port.

"GET /image?t=MDA" answers a PNG picture of a new five-character code, in
letters and digits a person reads (captcha.py), with a session cookie
("Set-Cookie: regsession=..."), and logs the code.
"POST /register" takes the URL-encoded form ("m", "type", "account", "psw",
"psw2", "nickname", "verifycode", "verifytype", "f") with that cookie; the
code must be the one of the cookie's picture (else "result" 4006), the name
must be free (else 4002), "psw" must be 32 lower-case hex digits (the
password's MD5 hex digest taken twice), else 1003, and the nickname (the
name when none is sent) must fit the member protocol's 63 bytes, else 4005. A registered account is
kept in the member module and logs in with its password, its nickname the
one sent; "usernewno" is its user id. Written from the wire format alone.

Options (each a "--name=value" argument):
  --register=A,B,...  answers of successive registrations: ok, a number
                      (that "result"), noresult (no "result"), badjson;
                      then ok
Every request is logged as one JSON line on stdout (the form decoded).
"""
import http.cookies
import json
import random
import re
import sys
import threading
import urllib.parse

import captcha
import member
from quiet_http import QuietHandler, QuietServer, say, take_options

opts = {"register": ""}
queue = []
codes = {}  # cookie value: the code of its picture
lock = threading.Lock()


def next_action():
    with lock:
        return queue.pop(0) if queue else "ok"


def log(entry):
    say(json.dumps(entry, ensure_ascii=False))


def register_answer(action, form, cookie):
    """The reply body and what it decided."""
    if action == "badjson":
        return b"{result:", "badjson"
    if action == "noresult":
        return json.dumps({"msg": "scripted"}).encode(), "noresult"
    if action.lstrip("-").isdigit():
        return json.dumps({"result": int(action)}).encode(), action
    with lock:
        expect = codes.pop(cookie, None)
    if expect is None or form.get("verifycode", "").upper() != expect:
        return json.dumps({"result": 4006}).encode(), "4006"
    if not re.fullmatch(r"[0-9a-f]{32}", form.get("psw", "")) or not form.get("account"):
        return json.dumps({"result": 1003}).encode(), "1003"
    nickname = form.get("nickname") or form["account"]
    if len(nickname.encode("utf-8")) > member.NICKNAME_ROOM:
        return json.dumps({"result": 4005}).encode(), "4005"
    user_id = member.add_account(form["account"], form["psw"], nickname)
    if user_id is None:
        return json.dumps({"result": 4002}).encode(), "4002"
    return json.dumps({"result": 0, "usernewno": str(user_id)}).encode(), "ok"


class Handler(QuietHandler):

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path != "/image":
            log({"get": url.path})
            return self.send(404, b"")
        code = captcha.new_code()
        cookie = "%016x" % random.getrandbits(64)
        with lock:
            codes[cookie] = code
        log({"get": "/image", "query": query, "has_cookie": "Cookie" in self.headers,
             "code": code, "cookie": cookie})
        body = captcha.picture(code)
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Set-Cookie", "regsession=%s; Path=/" % cookie)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if url.path != "/register":
            log({"post": url.path})
            return self.send(404, b"")
        form = {k: v[0] for k, v in
                urllib.parse.parse_qs(data.decode("utf-8", "replace")).items()}
        jar = http.cookies.SimpleCookie()
        try:
            jar.load(self.headers.get("Cookie", ""))
        except http.cookies.CookieError:
            pass
        cookie = jar["regsession"].value if "regsession" in jar else ""
        body, decided = register_answer(next_action(), form, cookie)
        log({"post": "/register", "form": form, "cookie": cookie, "decided": decided})
        self.send(200, body, "application/json")



def make(args, host="127.0.0.1"):
    """Takes the options and gives the server bound on host, not yet serving."""
    take_options(args, opts)
    queue[:] = [a for a in opts["register"].split(",") if a]
    return QuietServer((host, 0), Handler)


if __name__ == "__main__":
    server = make(sys.argv[1:])
    print(server.server_address[1], flush=True)
    server.serve_forever()
