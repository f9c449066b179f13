#!/usr/bin/python3
"""The configuration host: the main configuration file
("/nimbraHD_main_config.xml", one "lastest_version" element whose attributes
name the newest version), the push-token upload ("/reportToken") and the
feedback reports ("/accordServer"), and the browser's three lists: the
recommended sites ("/nimbraHD_recommended_url.xml", version 1.0), the
forbidden URLs ("/forbidden_url.xml") and the page-title filter strings
("/web_strings_to_filter.xml"). Every request is logged as one JSON line on
stdout; a feedback report's line also holds its decoded query under
"feedback" (the Base64 of c=, read strictly; null when it is not Base64
of UTF-8 text).

Each list has a switch (--forbidden=, --recommended=, --filter=): "ok" (the
default), an HTTP status such as "404", "stall" (silent for 5 s, then the
list) or "malformed" (a body that is no XML document). The recommended
sites' file carries --sites-version (default "1.0"; "none" leaves the
attribute out); with --available-version=V (or "missing") it holds a
"recommended_websites" element naming V (or none) before the sites.

Usage: config.py [--version=VER_STR:VER_NUM] [--mandatory=0|1] [list switches]
Listens on 127.0.0.1 on a port the system picks and prints it.
"""
import base64
import binascii
import html
import json
import sys
import time
import urllib.parse
from xml.sax.saxutils import quoteattr

from quiet_http import QuietHandler, QuietServer, say, take_options

opts = {"version": "1.0:16777216", "mandatory": "0", "forbidden": "ok", "recommended": "ok",
        "filter": "ok", "sites-version": "1.0", "available-version": "",
        "films-site": "http://127.0.0.1/films", "directory-site": "http://127.0.0.1/directory"}


def log(entry):
    say(json.dumps(entry))


def main_config():
    ver_str, _, ver_num = opts["version"].partition(":")
    attrs = {"ver_num": ver_num, "ver_str": ver_str, "release_time": "2026-12-01",
             "official_url": "http://127.0.0.1/", "app_store_url": "http://127.0.0.1/app",
             "what_is_new": "Simulated release", "mandatory_update": opts["mandatory"],
             "disable_dolby": "0"}
    element = " ".join("%s=%s" % (k, quoteattr(v)) for k, v in attrs.items())
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<config><lastest_version %s/></config>\n'
            % element).encode("utf-8")


def sites():
    """The recommended sites: the simulated download and directory sites
    when run.py gives their addresses."""
    entry = ('<site type="%d" selected="%d"><name>%s</name><url>%s</url>'
             '<small_icon></small_icon><big_icon></big_icon></site>')
    return (entry % (0, 1, "Demo films", html.escape(opts["films-site"]))
            + entry % (1, 0, "Demo directory", html.escape(opts["directory-site"])))


def recommended():
    version = opts["sites-version"]
    root = ("<NimbraRecommendedUrlConfig>" if version == "none"
            else "<NimbraRecommendedUrlConfig version=%s>" % quoteattr(version))
    gate = opts["available-version"]
    if gate == "missing":
        root += "<recommended_websites/>"
    elif gate:
        root += "<recommended_websites available_version=%s/>" % quoteattr(gate)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n%s%s</NimbraRecommendedUrlConfig>\n'
            % (root, sites())).encode("utf-8")


FORBIDDEN = ('<?xml version="1.0" encoding="UTF-8"?>\n<forbidden_urls>'
             '<forbidden_url>forbidden.test</forbidden_url></forbidden_urls>\n').encode("utf-8")
FILTER = ('<?xml version="1.0" encoding="UTF-8"?>\n<web_strings>'
          '<string>[demo.test]</string><string>[演示]</string></web_strings>\n').encode("utf-8")
# path: (its switch, its body)
LISTS = {"/nimbraHD_recommended_url.xml": ("recommended", recommended),
         "/forbidden_url.xml": ("forbidden", lambda: FORBIDDEN),
         "/web_strings_to_filter.xml": ("filter", lambda: FILTER)}


def decode_feedback(query):
    """The text that c= carries (Base64 with "=", not escaped); None when
    there is none or it is not Base64 of UTF-8 text."""
    for part in query.split("&"):
        if part.startswith("c="):
            try:
                return base64.b64decode(part[2:], validate=True).decode("utf-8")
            except (binascii.Error, UnicodeDecodeError):
                return None
    return None


class Handler(QuietHandler):
    def send(self, status, body, kind="text/plain"):
        super().send(status, body, kind)

    def send_list(self, switch, body):
        mode = opts[switch]
        if mode.isdigit():
            self.send(int(mode), b"")
            return
        if mode == "stall":
            time.sleep(5)
        self.send(200, b"<unclosed>" if mode == "malformed" else body(), "text/xml")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        entry = {"get": url.path, "query": url.query}
        if url.path == "/accordServer":
            entry["feedback"] = decode_feedback(url.query)
        log(entry)
        if url.path == "/nimbraHD_main_config.xml":
            self.send(200, main_config(), "text/xml")
        elif url.path in LISTS:
            self.send_list(*LISTS[url.path])
        elif url.path in ("/reportToken", "/accordServer"):
            self.send(200, b"ok")
        else:
            self.send(404, b"")


def make(args, host="127.0.0.1"):
    """Takes the options and gives the server bound on host, not yet serving."""
    take_options(args, opts)
    server = QuietServer((host, 0), Handler)
    return server


def main():
    try:
        server = make(sys.argv[1:])
    except ValueError as e:
        sys.exit(str(e))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
