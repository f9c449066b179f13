#!/usr/bin/python3
"""The cloud-play API host: the CDN speed test's routes, subtitle files and
the history API with the media its play URLs name (cloudplay_vod.py, with
its own control routes).

Speed test:
  GET /cdn/req_regist?userid=N            recorded; {"resp": {"ret": 0}}
  GET /cdn/req_query_cdn_info?userid=N    {"resp": {"ret": RET}}, RET as set
  GET /cdn/req_cdn_test_hosts             {"resp": {"ret": 0, "test_hosts": HOSTS}}
  GET /cdn/req_report_cdn_info?...        recorded (the query as it travelled)
  GET /cdn/test/NAME?delay_ms=D&bytes=B   B bytes (default 65536) after D ms;
                                          NAME "fail" hangs up without a reply
Subtitles:
  GET /subtitle/NAME (not "list", the history API's subtitle list)
                      the file's text with an ETag and a Last-Modified; a
                      matching If-None-Match gets 304; the request's
                      validators are recorded
Control (tests):
  GET /sim/cdn?ret=N                      sets RET (default --ret)
  POST /sim/cdn_hosts                     body: the JSON value HOSTS, as is
                                          ("{base}" in texts becomes this
                                          server's "http://host:port")
  POST /sim/subtitle/NAME                 body: the file's new text (new ETag)
  GET /sim/state                          what was recorded, as JSON:
      regist, queries, host_requests (counts), reports (queries),
      test_requests (names in arrival order), max_parallel (most test files
      served at once), subtitle_requests ([name, If-None-Match] pairs)

Every request is also logged as one JSON line on stdout ({"cloudplay":
PATH, "query": QUERY}).

Usage: cloudplay.py [--ret=N]
Listens on 127.0.0.1 on a port the system picks and prints it.
"""
import hashlib
import json
import sys
import threading
import time
import urllib.parse
from email.utils import formatdate

import cloudplay_vod
from quiet_http import QuietHandler, QuietServer, say, take_options

opts = {"ret": "0"}
lock = threading.Lock()

SUBTITLE_TEXT = "1\n00:00:00,000 --> 00:00:02,000\nsimulated subtitle\n"


def fresh_state():
    return {"ret": int(opts["ret"]), "hosts": [], "regist": 0, "queries": 0,
            "host_requests": 0, "reports": [], "test_requests": [], "parallel": 0,
            "max_parallel": 0, "subtitles": {}, "subtitle_requests": []}


state = fresh_state()


def log(entry):
    say(json.dumps(entry, ensure_ascii=False))


def subtitle(name):
    """The file of that name: its text, ETag and Last-Modified."""
    with lock:
        if name not in state["subtitles"]:
            set_subtitle(name, SUBTITLE_TEXT + name + "\n")
        return state["subtitles"][name]


def set_subtitle(name, text):
    """Under the lock."""
    body = text.encode("utf-8")
    state["subtitles"][name] = {"body": body,
                                "etag": '"%s"' % hashlib.sha1(body).hexdigest()[:16],
                                "modified": formatdate(time.time(), usegmt=True)}


def substitute(value, base):
    if isinstance(value, str):
        return value.replace("{base}", base)
    if isinstance(value, list):
        return [substitute(v, base) for v in value]
    return value


class Handler(QuietHandler):
    def reply_json(self, value):
        self.send(200, json.dumps(value).encode("utf-8"), "application/json")

    def base(self):
        host, port = self.server.server_address[:2]
        return "http://%s:%d" % (host, port)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        log({"cloudplay": url.path, "query": url.query})
        if cloudplay_vod.handle(self, "GET", url.path, url.query, None) or \
                cloudplay_vod.control(self, "GET", url.path, None, self.base()):
            return None
        media = cloudplay_vod.media_file(url.path)
        if media:
            return cloudplay_vod.send_file(self, media)
        if url.path == "/cdn/req_regist":
            with lock:
                state["regist"] += 1
            return self.reply_json({"resp": {"ret": 0}})
        if url.path == "/cdn/req_query_cdn_info":
            with lock:
                state["queries"] += 1
                ret = state["ret"]
            return self.reply_json({"resp": {"ret": ret}})
        if url.path == "/cdn/req_cdn_test_hosts":
            with lock:
                state["host_requests"] += 1
                hosts = state["hosts"]
            return self.reply_json({"resp": {"ret": 0,
                                             "test_hosts": substitute(hosts, self.base())}})
        if url.path == "/cdn/req_report_cdn_info":
            with lock:
                state["reports"].append(url.query)
            return self.reply_json({"resp": {"ret": 0}})
        if url.path.startswith("/cdn/test/"):
            return self.test_file(url.path[len("/cdn/test/"):], query)
        if url.path.startswith("/subtitle/"):
            return self.subtitle(urllib.parse.unquote(url.path[len("/subtitle/"):]))
        if url.path == "/sim/cdn":
            with lock:
                state["ret"] = int(query.get("ret", ["0"])[0])
            return self.send(200, b"ok")
        if url.path == "/sim/state":
            with lock:
                view = {k: state[k] for k in ("regist", "queries", "host_requests", "reports",
                                              "test_requests", "max_parallel",
                                              "subtitle_requests")}
            return self.reply_json(view)
        return self.send(404, b"")

    def do_HEAD(self):
        media = cloudplay_vod.media_file(urllib.parse.urlsplit(self.path).path)
        if media:
            return cloudplay_vod.send_file(self, media, head=True)
        return self.send(404, b"")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8")
        if cloudplay_vod.handle(self, "POST", url.path, url.query, body) or \
                cloudplay_vod.control(self, "POST", url.path, body, self.base()):
            return None
        if url.path == "/sim/cdn_hosts":
            with lock:
                state["hosts"] = json.loads(body)
            return self.send(200, b"ok")
        if url.path.startswith("/sim/subtitle/"):
            with lock:
                set_subtitle(urllib.parse.unquote(url.path[len("/sim/subtitle/"):]), body)
            return self.send(200, b"ok")
        return self.send(404, b"")

    def test_file(self, name, query):
        # A file is served at once with another from its request's arrival
        # until its answer is ready to go. Were it counted until its last
        # byte had gone, the request a client sends as that byte arrives
        # could be counted beside it, one more than the client ever had open.
        with lock:
            state["test_requests"].append(name)
            state["parallel"] += 1
            state["max_parallel"] = max(state["max_parallel"], state["parallel"])
        try:
            if name == "fail":
                self.close_connection = True
                self.connection.shutdown(2)
                return None
            time.sleep(int(query.get("delay_ms", ["0"])[0]) / 1000.0)
            body = b"x" * int(query.get("bytes", ["65536"])[0])
        finally:
            with lock:
                state["parallel"] -= 1
        return self.send(200, body)

    def subtitle(self, name):
        entry = subtitle(name)
        sent = self.headers.get("If-None-Match")
        with lock:
            state["subtitle_requests"].append([name, sent])
        if sent == entry["etag"]:
            self.send_response(304)
            self.send_header("ETag", entry["etag"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("ETag", entry["etag"])
        self.send_header("Last-Modified", entry["modified"])
        self.send_header("Content-Length", str(len(entry["body"])))
        self.end_headers()
        self.wfile.write(entry["body"])
        return None


def make(args, host="127.0.0.1"):
    """Takes the options and gives the server bound on host, not yet serving."""
    global state
    take_options(args, opts)
    state = fresh_state()
    cloudplay_vod.reset()
    return QuietServer((host, 0), Handler)


def main():
    try:
        server = make(sys.argv[1:])
    except ValueError as e:
        sys.exit(str(e))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
