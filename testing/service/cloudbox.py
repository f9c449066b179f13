#!/usr/bin/python3
"""The cloud-box platform and its image servers, from the wire formats of
the service. Every platform request is a POST of a JSON object (with
"client": {"type": 1}) to /j/1/OP?appid=ID carrying the cookie
"userid=N; sessionid=S"; a request whose session is not a live session of
that user id is refused with status 403, one with another application id
with status 400. Replies are JSON objects with "status" (200 success).

  /j/1/list     {"node": {"path": "/", ...}}
                {"status": 200, "self_info": {"size": USED},
                 "child_nodes": [{"nodeid", "name", "type" (1 file), "gcid",
                   "cid", "size", "status", "last_modified", "url",
                   "section", "xbase_revision", "storage_type"}]}
  /j/1/commit   {"actions": [{"type": "addfile", "path", "size", "overwrite"}]}
                {"status": 200, "transaction_id": T,
                 "actions": [{"status": 0, "url": UPLOAD_BASE, "path", "nodeid"}]}
                {"actions": [{"type": "rm", "path", "node_type": 1}]}
                {"status": 200, "actions": [{"status": 0}]} (105: no such file)
  /j/1/query    {"nodes": [{"path"}], "transaction_id": T}
                {"status": 200, "nodes": [{"progress", "speed", "status", "cid"}]}
                status 0 until the bytes came, then 2 once, then 4: the
                file is stored and listed
  /j/1/cancel   {"transaction_id": T, "nodeid": N}   {"status": 200}
  POST UPLOAD_BASE/file/   the whole file as chunk 0 of one; the cookie
                " sessionid=S; userid=N; peerid=; transactionid=T; nodeid=N;
                encrypttype=0; iscompress=0; filesize=F; chunksize=F;
                chunkseq=0;" must name a live session and the transaction,
                and the size must match: else 403 / 400
  GET /files/NODEID        the file's bytes, whole (Range is not read); the
                cookie must name a live session ("userid=N;sessionid=S;..."),
                else 403 (a session that a later login of its user replaced
                is not live)
  GET /imageN/vimg?..., /imageN/img?...   a JPEG picture made by ffmpeg
                (image server N, 0 to 4)

Control (tests), bodies are JSON:
  POST /sim/box/session   {"userid": N, "session": S} is a live session
                          (when run alone; run.py uses the account server's)
  POST /sim/box/file      {"name", "text" or "media" ("picture", "pdf", or
                          "random" with "bytes": N),
                          "status" (0), "last_modified" (now), "delay" (0:
                          seconds each fetch of its bytes waits, a slow
                          link), "held" (false: each fetch of its bytes
                          waits until /sim/box/release, up to HOLD_LIMIT
                          seconds)}: a new file, answered with its node
                          (nodeid, name, cid, gcid, sha1 of its bytes, ...)
  POST /sim/box/release   {"nodeid": N}: the held fetches of N's bytes go on,
                          and later ones do not wait
  POST /sim/box/fault     {"path": P, "kind": K, "value": V, "once": B}:
                          requests whose path starts with P answer JSON
                          "status" V ("status"), an action status V
                          ("action"), the JSON value V as the whole reply
                          ("body"), a body that is not JSON ("notjson"), or
                          HTTP status V with an empty body ("http"); kind
                          null clears P; "once" clears it after one use
  POST /sim/box/reset     files, faults, requests and uploads forgotten
  GET  /sim/box/state     {"requests": [{path, query, cookie, host, body}]
                          (file fetches as path "/files/", query NODEID),
                          "files": [...], "image_requests": [path?query]}
  GET  /sim/box/received  the bytes of the last upload, as received

Usage: cloudbox.py   (listens on 127.0.0.1 on a port the system picks and
prints it)
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from quiet_http import QuietHandler, QuietServer

# The content ids as the hub computes them: a download by content id checks
# the bytes it got against them.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import content_ids  # noqa: E402

APP_ID = "3e71a0c6b2f85d94e0a7c1b36f2d8a50"
IMAGE_SERVERS = 5
# How long a fetch of a held file's bytes waits for its release at most.
HOLD_LIMIT = 120

lock = threading.Lock()

# A one-page PDF (the cross-reference offsets are computed below).
PDF_OBJECTS = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
    b" /Resources << /Font << /F1 5 0 R >> >> >>",
    None,  # the content stream
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]


def make_pdf(text):
    stream = b"BT /F1 18 Tf 30 100 Td (" + text.encode("latin-1", "replace") + b") Tj ET"
    objects = list(PDF_OBJECTS)
    objects[3] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return out


def make_picture(width=320, height=240):
    """A JPEG frame of ffmpeg's test pattern; None without ffmpeg."""
    folder = tempfile.mkdtemp(prefix="nimbra-sim-box.")
    out = os.path.join(folder, "p.jpg")
    try:
        done = subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=%dx%d:rate=1" % (width, height),
                               "-frames:v", "1", out],
                              stdin=subprocess.DEVNULL, timeout=60)
        if done.returncode != 0:
            return None
        with open(out, "rb") as f:
            return f.read()
    except (OSError, subprocess.TimeoutExpired):
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Box:
    """The platform's state (under lock)."""

    def __init__(self, picture):
        self.picture = picture
        self.reset()

    def reset(self):
        # Fetches still waiting on a held file go on.
        for gate in getattr(self, "gates", {}).values():
            gate.set()
        self.gates = {}
        self.files = []
        self.faults = {}
        self.requests = []
        self.image_requests = []
        self.transactions = {}
        self.received = b""
        self.next_id = 1
        self.sessions = {}

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def add_file(self, name, data, status=0, modified=None, delay=0, held=False):
        node = "n%d" % self.new_id()
        cid, gcid, _, _ = content_ids.file_ids(data)
        entry = {"nodeid": node, "name": name, "data": data, "status": status,
                 "last_modified": int(modified if modified is not None else time.time()),
                 "cid": cid.hex().upper(), "gcid": gcid.hex().upper(),
                 "sha1": hashlib.sha1(data).hexdigest(),
                 "section": "s%d" % self.next_id, "xbase_revision": self.next_id,
                 "storage_type": 1, "delay": float(delay)}
        self.files.append(entry)
        self.gates[node] = threading.Event()
        if not held:
            self.gates[node].set()
        return entry

    def used(self):
        return sum(len(f["data"]) for f in self.files)

    def fault(self, path):
        for prefix, fault in list(self.faults.items()):
            if path.startswith(prefix):
                if fault.get("once"):
                    del self.faults[prefix]
                return fault
        return None


def cookie_pairs(text):
    pairs = {}
    for part in (text or "").split(";"):
        name, sep, value = part.strip().partition("=")
        if sep:
            pairs[name] = value
    return pairs


class Handler(QuietHandler):
    box = None
    session_user = None

    def base(self):
        host, port = self.server.server_address[:2]
        return "http://%s:%d" % (host, port)

    def reply_json(self, value, status=200):
        self.send(status, json.dumps(value).encode(), "application/json")

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def live(self, pairs):
        """True when the cookie names a live session of its user id."""
        try:
            user = int(pairs.get("userid", ""))
        except ValueError:
            return False
        session = pairs.get("sessionid", "")
        if not session:
            return False
        checker = type(self).session_user
        if checker is not None and checker(session.encode()) == user:
            return True
        with lock:
            return self.box.sessions.get(session) == user

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/sim/box/state":
            with lock:
                files = [{k: v for k, v in f.items() if k != "data"} for f in self.box.files]
                return self.reply_json({"requests": self.box.requests, "files": files,
                                        "image_requests": self.box.image_requests})
        if url.path == "/sim/box/received":
            with lock:
                return self.send(200, self.box.received)
        parts = url.path.split("/")
        if len(parts) == 3 and parts[1].startswith("image") and parts[2] in ("vimg", "img"):
            with lock:
                self.box.image_requests.append(self.path)
            if self.box.picture is None:
                return self.send(404, b"")
            return self.send(200, self.box.picture, "image/jpeg")
        if url.path.startswith("/files/"):
            return self.serve_file(url.path[len("/files/"):])
        self.send(404, b"")

    def serve_file(self, node):
        with lock:
            self.box.requests.append({"path": "/files/", "query": node,
                                      "cookie": self.headers.get("Cookie"),
                                      "host": self.headers.get("Host"), "body": ""})
            fault = self.box.fault("/files/")
        if fault and fault.get("kind") == "http":
            return self.send(int(fault["value"]), b"")
        if not self.live(cookie_pairs(self.headers.get("Cookie"))):
            return self.send(403, b"")
        with lock:
            found = [f for f in self.box.files if f["nodeid"] == node]
            gate = self.box.gates.get(node)
        if not found:
            return self.send(404, b"")
        if gate is not None:
            gate.wait(HOLD_LIMIT)
        time.sleep(found[0]["delay"])
        self.send(200, found[0]["data"])

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.body()
        if url.path.startswith("/sim/box/"):
            return self.control(url.path, body)
        if url.path.startswith("/up/") and url.path.endswith("/file/"):
            return self.upload(body)
        if not url.path.startswith("/j/1/"):
            return self.send(404, b"")
        with lock:
            self.box.requests.append({"path": url.path, "query": url.query,
                                      "cookie": self.headers.get("Cookie"),
                                      "host": self.headers.get("Host"),
                                      "body": body.decode("utf-8", "replace")})
            fault = self.box.fault(url.path)
        if fault and fault.get("kind") is not None and fault["kind"] != "action":
            return self.answer_fault(fault)
        query = urllib.parse.parse_qs(url.query)
        if query.get("appid") != [APP_ID]:
            return self.reply_json({"status": 400})
        if not self.live(cookie_pairs(self.headers.get("Cookie"))):
            return self.reply_json({"status": 403})
        try:
            request = json.loads(body)
        except ValueError:
            return self.reply_json({"status": 400})
        if not isinstance(request, dict) or request.get("client") != {"type": 1}:
            return self.reply_json({"status": 400})
        op = url.path[len("/j/1/"):]
        action_status = int(fault["value"]) if fault else None
        with lock:
            if op == "list":
                return self.reply_json(self.listing())
            if op == "commit":
                return self.reply_json(self.commit(request, action_status))
            if op == "query":
                return self.reply_json(self.query(request))
            if op == "cancel":
                self.box.transactions.pop(str(request.get("transaction_id")), None)
                return self.reply_json({"status": 200})
        self.send(404, b"")

    def answer_fault(self, fault):
        kind, value = fault["kind"], fault.get("value")
        if kind == "status":
            return self.reply_json({"status": value})
        if kind == "body":
            return self.reply_json(value)
        if kind == "notjson":
            return self.send(200, b"<html>not json</html>", "text/html")
        if kind == "http":
            return self.send(int(value), b"")
        return self.send(500, b"")

    def listing(self):
        nodes = []
        for f in self.box.files:
            node = {k: f[k] for k in ("nodeid", "name", "gcid", "cid", "status",
                                      "last_modified", "section", "xbase_revision",
                                      "storage_type")}
            node.update(type=1, size=len(f["data"]),
                        url="%s/files/%s" % (self.base(), f["nodeid"]))
            nodes.append(node)
        nodes.append({"nodeid": "folder", "name": "相册", "type": 2})
        return {"status": 200, "self_info": {"size": self.box.used()}, "child_nodes": nodes}

    def commit(self, request, action_status):
        actions = request.get("actions") or [{}]
        action = actions[0]
        if action.get("type") == "addfile":
            if action_status:
                return {"status": 200, "actions": [{"status": action_status}]}
            tid = str(self.box.new_id())
            node = "n%d" % self.box.new_id()
            self.box.transactions[tid] = {"path": action.get("path"), "nodeid": node,
                                          "size": action.get("size"), "data": None,
                                          "status": 0}
            return {"status": 200, "transaction_id": tid,
                    "actions": [{"status": 0, "url": "%s/up/%s" % (self.base(), tid),
                                 "path": action.get("path"), "nodeid": node}]}
        if action.get("type") == "rm":
            name = str(action.get("path", "")).lstrip("/")
            found = [f for f in self.box.files if f["name"] == name]
            if action_status or not found:
                return {"status": 200, "actions": [{"status": action_status or 105}]}
            self.box.files.remove(found[0])
            return {"status": 200, "actions": [{"status": 0}]}
        return {"status": 400}

    def query(self, request):
        tid = str(request.get("transaction_id"))
        t = self.box.transactions.get(tid)
        if t is None:
            return {"status": 404}
        node = {"progress": 0, "speed": 0, "status": t["status"]}
        if t["status"] == 2:
            node.update(progress=100)
            # The next query finds the file stored.
            t["status"] = 4
        elif t["status"] == 4:
            node.update(progress=100, cid=t["cid"])
        return {"status": 200, "nodes": [node]}

    def upload(self, body):
        pairs = cookie_pairs(self.headers.get("Cookie"))
        with lock:
            fault = self.box.fault("/file/")
        if fault and fault.get("kind") == "http":
            return self.send(int(fault["value"]), b"")
        if not self.live(pairs):
            return self.send(403, b"")
        with lock:
            t = self.box.transactions.get(pairs.get("transactionid", ""))
            if t is None or pairs.get("nodeid") != t["nodeid"] or \
                    pairs.get("filesize") != str(len(body)) or \
                    pairs.get("chunkseq") != "0" or str(t["size"]) != str(len(body)):
                return self.send(400, b"")
            self.box.received = body
            entry = self.box.add_file(str(t["path"]).lstrip("/"), body)
            t.update(status=2, cid=entry["cid"])
        self.send(200, b"")

    def control(self, path, body):
        try:
            value = json.loads(body) if body else None
        except ValueError:
            return self.send(400, b"")
        with lock:
            if path == "/sim/box/session":
                self.box.sessions[value["session"]] = int(value["userid"])
            elif path == "/sim/box/file":
                media = value.get("media")
                if media == "picture":
                    data = self.box.picture or b""
                elif media == "pdf":
                    data = make_pdf(value.get("text", value["name"]))
                elif media == "random":
                    data = os.urandom(int(value["bytes"]))
                else:
                    data = value.get("text", "").encode()
                entry = self.box.add_file(value["name"], data, value.get("status", 0),
                                          value.get("last_modified"), value.get("delay", 0),
                                          bool(value.get("held")))
                return self.reply_json({k: v for k, v in entry.items() if k != "data"})
            elif path == "/sim/box/release":
                gate = self.box.gates.get(value.get("nodeid"))
                if gate is None:
                    return self.send(404, b"")
                gate.set()
            elif path == "/sim/box/fault":
                if value.get("kind") is None:
                    self.box.faults.pop(value["path"], None)
                else:
                    self.box.faults[value["path"]] = value
            elif path == "/sim/box/reset":
                sessions = self.box.sessions
                self.box.reset()
                self.box.sessions = sessions
            else:
                return self.send(404, b"")
        self.reply_json({})


def image_hosts(base):
    """The image servers' base URLs by number."""
    return ["%s/image%d" % (base, n) for n in range(IMAGE_SERVERS)]


def make(args, session_user=None, host="127.0.0.1", demo_files=False):
    """The server bound on host, not yet serving. session_user(session
    bytes) gives a live session's user id (the account server's); without
    it only the sessions set through /sim/box/session are live."""
    if args:
        raise ValueError("no options: " + " ".join(args))
    box = Box(make_picture())
    if demo_files:
        box.add_file("notes.txt", "云盒里的一份笔记\n".encode(), modified=1700000300)
        box.add_file("guide.pdf", make_pdf("Cloud box guide"), modified=1700000200)
        if box.picture:
            box.add_file("photo.jpg", box.picture, modified=1700000100)
        box.add_file("broken.avi", b"\0" * 2048, status=3, modified=1700000000)
    handler = type("CloudBoxHandler", (Handler,), {"box": box,
                                                   "session_user": staticmethod(session_user)
                                                   if session_user else None})
    return QuietServer((host, 0), handler)


def main():
    server = make(sys.argv[1:])
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
