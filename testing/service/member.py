#!/usr/bin/python3
"""The service's account servers for the member client's tests, on one
127.0.0.1 port the system picks (printed first): the login server and the
portal (binary commands POSTed as the body), the membership cache
("GET /cache?..."), the login statistics ("GET /report?...") and the user
pictures ("GET /pic/..."). Written from the wire format alone.

Accounts and sessions: the first account is the --user one (user id
1234567, nickname --nickname); the registration module adds more
(add_account), each with the login digest of its password (MD5 hex of the
MD5 hex) and the nickname it registered with. The user-information reply
(command 3) gives the nickname of the account of its user id. Every accepted
password login issues a session of its own (the first one "S3SS10N-abc",
which also stands from the start for the first account); a session login is
accepted for a live session of that user id. A new session of an account
makes the account's other live sessions "elsewhere": their next ping
answers status 1. Logout (command 9) ends its session. Control requests:
  GET /sim/login?user=NAME   a login of NAME on another device: a new
                             session, answered as {"session", "userid"}
  GET /sim/expire?user=NAME  NAME's live sessions answer their next ping
                             with status 2 (renew the session)
  GET /sim/script?login=A,B  appends actions (as --login) for the next
                             login commands

Wire format: little-endian; a text is a u32 length and its bytes. A command
is an 18-byte header (u32 100, u32 sequence, u32 length of what follows the
length field, u32 0, u16 0), the u16 command number and its body.

Options (each a "--name=value" argument):
  --user=NAME:PASSWORD  the one account (default alice:secret)
  --nickname=TEXT       its nickname (default Nick)
  --login=A,B,...       actions for successive login commands (1 and 49):
                        ok, a result number, drop (no reply), short (cut
                        reply), garbage (noise), long (a session id of 100
                        characters); then ok
  --portal=N            login servers the portal lists (this server), or drop
  --vip-portal=N        membership servers the VIP portal lists, or drop
  --cache=A,B,...       actions for successive /cache GETs: ok, fail (500),
                        ret5, sub (a sub-account), expired (an expiry in the
                        past); then ok
  --userinfo=ok|short   the user-information reply
  --ping=S              the status byte of ping replies of sessions that are
                        neither elsewhere nor expired (default 0)
  --picture=1           the login reply names a picture ("/pic/50x50/u.jpg")
  --rsa=P,Q             the primes of the password key: password blocks are
                        then decrypted and checked
  --delay=MS            wait that long before each login reply
Every request is logged as one JSON line on stdout. "QUIT / HTTP/1.1" ends
the server; so does 60 s without any request.
"""
import hashlib
import json
import socket
import struct
import sys
import threading
import time
import urllib.parse

from quiet_http import QuietHandler, QuietServer, say, take_options

USER_ID = 1234567
ACCOUNT_NUMBER = 987654
SESSION = b"S3SS10N-abc"
JUMPKEY = b"JK-42"
CACHE_OK = ("ret=0&isvip=1&isyear=1&uservas=0&level=3&grow=100&payid=5&payname=Gold"
            "&daily=10&expire=20991231&autodeduct=0&remind=1&vas_type=3")
PICTURE = b"\xff\xd8\xff\xe0face-picture\xff\xd9"

opts = {"user": "alice:secret", "nickname": "Nick", "login": "", "portal": "0",
        "vip-portal": "0", "cache": "", "userinfo": "ok", "ping": "0", "picture": "0", "rsa": "",
        "delay": "0"}
queues = {}
lock = threading.Lock()
ACCOUNT_PAGE = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>帐号</title></head>"
                "<body><p>帐号登录</p></body></html>").encode()
accounts = {}  # name: {"digest": MD5 hex of MD5 hex, "user_id": n, "nickname": text}
# The longest nickname the user-information reply carries, in bytes.
NICKNAME_ROOM = 63
sessions = {}  # session bytes: {"user_id": n, "status": 0 live, 1 elsewhere, 2 expired}
issued = [0]
last_seen = [time.time()]
port_holder = [0]


def log(entry):
    say(json.dumps(entry))


def next_action(name):
    with lock:
        q = queues[name]
        return q.pop(0) if q else "ok"


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("short command")
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def u(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))[0]

    def text(self):
        return self.take(self.u("I"))


def text(b):
    return struct.pack("<I", len(b)) + b


def reply(command, body):
    rest = struct.pack("<IH", 0, 0) + struct.pack("<H", command) + body
    return struct.pack("<III", 100, 1, len(rest)) + rest


def md5hex(b):
    return hashlib.md5(b).hexdigest()


def rsa_half_ok(part_hex, expect16):
    """The half decrypts to the expected 16 characters and 8 random ones.
    A short result was filled up with "0" at its end: try each cut."""
    p, q = (int(x) for x in opts["rsa"].split(","))
    n, d = p * q, pow(0x10001, -1, (p - 1) * (q - 1))
    for cut in range(0, 4):
        digits = part_hex[:len(part_hex) - cut] if cut else part_hex
        if cut and not part_hex.endswith("0" * cut):
            break
        plain = "%024X" % pow(int(digits, 16), d, n) if digits else ""
        if plain[:16].lower() == expect16 and len(plain) == 24:
            return True
    return False


def add_account(name, digest, nickname):
    """Adds an account that logs in with the password whose digest is given;
    gives its user id, or None when the name is taken."""
    with lock:
        if name in accounts:
            return None
        user_id = USER_ID + len(accounts)
        accounts[name] = {"digest": digest, "user_id": user_id, "nickname": nickname}
        return user_id


def issue_session(user_id):
    """A new session of user_id; the user's other live sessions are now
    elsewhere."""
    with lock:
        for entry in sessions.values():
            if entry["user_id"] == user_id and entry["status"] == 0:
                entry["status"] = 1
        session = SESSION if issued[0] == 0 else SESSION + b"-%d" % issued[0]
        issued[0] += 1
        sessions[session] = {"user_id": user_id, "status": 0}
        return session


def session_user(session):
    """The user id of a live session, else None."""
    with lock:
        entry = sessions.get(session)
        return entry["user_id"] if entry and entry["status"] == 0 else None


def account_of(name):
    with lock:
        return dict(accounts.get(name, {}), name=name) if name in accounts else None


def first_account():
    """The --user account (name and user id), else None."""
    with lock:
        for name, account in accounts.items():
            return dict(account, name=name)
    return None


def account_by_id(user_id):
    with lock:
        return next((dict(a, name=n) for n, a in accounts.items() if a["user_id"] == user_id),
                    None)


def login_result(user, block, double_hash):
    account = account_of(user.decode("utf-8", "replace"))
    if account is None:
        return 2
    expect = account["digest"]
    if double_hash.decode() != expect:
        return 3
    if opts["rsa"] and not (rsa_half_ok(block[:32].decode(), expect[:16]) and
                            rsa_half_ok(block[32:].decode(), expect[16:])):
        return 3
    return 0


def login_reply(command, result, action, account, session):
    if result != 0:
        return reply(command, struct.pack("<B", result))
    if action == "long":
        session = b"L" * 100
    pic = b""
    if opts["picture"] == "1":
        pic = b"http://127.0.0.1:%d/pic/50x50/u.jpg" % port_holder[0]
    body = (struct.pack("<BQ", 0, account["user_id"]) + text(account["name"].encode())
            + struct.pack("<QB", ACCOUNT_NUMBER, 1)
            + text(session) + text(JUMPKEY) + text(pic))
    return reply(command, body)


def portal_reply(count):
    body = struct.pack("<I", count)
    for _ in range(count):
        body += text(b"127.0.0.1") + struct.pack("<H", port_holder[0])
    return reply(23, body)


def handle_command(data):
    """The reply bytes, None for no reply; the log entry."""
    r = Reader(data)
    magic, seq, length, zero, zero16 = r.u("I"), r.u("I"), r.u("I"), r.u("I"), r.u("H")
    command = r.u("H")
    entry = {"cmd": command, "seq": seq, "length_ok": length == len(data) - 12 and magic == 100}
    if command in (1, 49):
        if command == 1:
            user = r.text()
            r.u("B"), r.u("I")
            entry["btype"] = r.u("B")
            entry["version"] = r.text().decode()
            block, peer, double_hash = r.text(), r.text(), r.text()
            entry.update(user=user.decode("utf-8", "replace"), block_len=len(block),
                         peer_len=len(peer))
            result = login_result(user, block, double_hash)
            account = account_of(user.decode("utf-8", "replace"))
            session = None
        else:
            session = r.text()
            r.u("H")
            entry["btype"] = r.u("B")
            entry["version"] = r.text().decode()
            r.text()
            user_id = r.u("Q")
            r.u("I")
            entry.update(session=session.decode("latin-1"), user_id=user_id)
            result = 0 if session_user(session) == user_id else 3
            account = account_by_id(user_id)
        action = next_action("login")
        entry["action"] = action
        time.sleep(int(opts["delay"]) / 1000.0)
        if action == "drop":
            return None, entry
        if action == "garbage":
            return b"\x07" * 16, entry
        if action.isdigit():
            result = int(action)
        if result == 0 and session is None:
            session = issue_session(account["user_id"])
        out = login_reply(command, result, action, account, session)
        return (out[:-7] if action == "short" else out), entry
    if command == 23:
        entry["btype"] = r.u("B")
        entry["version"] = r.text().decode()
        entry["host"] = r.text().decode()
        r.text()
        r.u("H")
        service = r.u("I")
        entry["service"] = service
        count = opts["portal"] if service == 3 else opts["vip-portal"]
        return (None if count == "drop" else portal_reply(int(count))), entry
    user_id = r.u("Q")
    session = r.text()
    entry.update(user_id=user_id, session=session.decode("latin-1"))
    if command == 3:
        account = account_by_id(user_id)
        if account is None:
            return reply(3, struct.pack("<B", 1)), entry
        body = (struct.pack("<B", 0) + text(account["nickname"].encode("utf-8"))
                + struct.pack("<IBI", 1400, 4, 9))
        body += struct.pack("<B", 0) + text(b"a") + text(b"b") + text(b"c")
        body += struct.pack("<BBII", 0, 0, 0, 0) + text(b"d")
        out = reply(3, body)
        return (out[:-3] if opts["userinfo"] == "short" else out), entry
    if command == 17:
        with lock:
            status = sessions.get(session, {}).get("status", 0) or int(opts["ping"])
        entry["status"] = status
        body = struct.pack("<BQB", 0, user_id, 0) + text(b"x" * 40) + struct.pack("<B", status)
        return reply(17, body), entry
    if command == 9:
        with lock:
            sessions.pop(session, None)
        return reply(9, struct.pack("<B", 0)), entry
    return reply(command, struct.pack("<B", 1)), entry


def cache_body(action):
    if action == "ret5":
        return "ret=5"
    if action == "sub":
        return CACHE_OK.replace("uservas=0", "uservas=%d" % 0x10000001)
    if action == "expired":
        return CACHE_OK.replace("expire=20991231", "expire=20000101")
    return CACHE_OK


class Handler(QuietHandler):

    def do_POST(self):
        last_seen[0] = time.time()
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            out, entry = handle_command(data)
        except (ValueError, struct.error, UnicodeDecodeError) as e:
            out, entry = None, {"cmd": -1, "error": str(e)}
        log(entry)
        if out is None:
            self.close_connection = True
            return
        self.send(200, out)

    def do_GET(self):
        last_seen[0] = time.time()
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/cache":
            action = next_action("cache")
            log({"get": "cache", "query": query, "action": action})
            if action == "fail":
                return self.send(500, b"x")
            return self.send(200, cache_body(action).encode(), "text/plain")
        if url.path == "/report":
            log({"get": "report", "query": query})
            return self.send(200, b"ok", "text/plain")
        if url.path == "/sim/script":
            with lock:
                queues["login"] += [a for a in query.get("login", "").split(",") if a]
            log({"get": url.path, "query": query})
            return self.send(200, b"{}", "application/json")
        if url.path in ("/sim/login", "/sim/expire"):
            return self.control(url.path, query.get("user", ""))
        if url.path in ("/client_login.html", "/qz_login_callback"):
            # The account site's pages the partner login passes through;
            # the client reads the callback's address and never loads it.
            log({"get": url.path, "query": query})
            return self.send(200, ACCOUNT_PAGE, "text/html; charset=utf-8")
        if url.path.startswith("/pic/"):
            log({"get": "picture", "path": url.path})
            return self.send(200, PICTURE, "image/jpeg")
        log({"get": url.path})
        self.send(404, b"")

    def control(self, path, name):
        account = account_of(name)
        log({"get": path, "user": name})
        if account is None:
            return self.send(404, b"no such account", "text/plain")
        if path == "/sim/login":
            session = issue_session(account["user_id"])
            body = {"session": session.decode(), "userid": account["user_id"]}
            return self.send(200, json.dumps(body).encode(), "application/json")
        with lock:
            for entry in sessions.values():
                if entry["user_id"] == account["user_id"] and entry["status"] == 0:
                    entry["status"] = 2
        self.send(200, b"{}", "application/json")

    def do_QUIT(self):
        self.send(200, b"")
        threading.Thread(target=self.server.shutdown, daemon=True).start()



def make(args, host="127.0.0.1"):
    """Takes the options and gives the server bound on host, not yet serving."""
    take_options(args, opts)
    for name in ("login", "cache"):
        queues[name] = [a for a in opts[name].split(",") if a]
    name, password = opts["user"].split(":", 1)
    accounts.clear()
    sessions.clear()
    issued[0] = 0
    add_account(name, md5hex(md5hex(password.encode()).encode()), opts["nickname"])
    # The first account's first session stands from the start.
    sessions[SESSION] = {"user_id": USER_ID, "status": 0}
    server = QuietServer((host, 0), Handler)
    port_holder[0] = server.server_address[1]
    return server


def main():
    try:
        server = make(sys.argv[1:])
    except ValueError as e:
        sys.exit(str(e))
    print(port_holder[0], flush=True)

    def idle_stop():
        while time.time() - last_seen[0] < 60:
            time.sleep(1)
        server.shutdown()

    threading.Thread(target=idle_stop, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
