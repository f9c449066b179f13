#!/usr/bin/python3
"""The sharing program of a desktop computer on the local network.

Two ways to run it:

  lan_share.py ANSWER_ADDRESS [silent=ADDRESS] [nocookie=ADDRESS]
      [name=NAME] [files=N] [password=P]

the host information alone, as the engine's LAN search sees it: GET
/qz_server_info is answered with "Set-Cookie: version=V&NAME;file_num=N;
password=P;". Listens on ANSWER_ADDRESS on a port the system picks, and on
the same port on the optional addresses: a silent one accepts and never
answers, a nocookie one answers without the header. Prints the port, then
one line per request: "ADDRESS|REQUEST LINE|HOST|COOKIE".

  lan_share.py share --address A --root DIR [--port 5162] [--name NAME]
      [--password P] [--ssdp ANSWERS] [--stall-info] [--hide-password]

the whole program (see "the sharing program" below): SSDP answers on UDP 1900 from A,
the host information, folder listings with Basic authentication, and the
files of DIR. Prints "ready", then one line per event.
"""
import argparse
import base64
import fcntl
import html
import os
import socket
import struct
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import content_ids  # noqa: E402
from quiet_http import say  # noqa: E402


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
        say("%s|%s|%s|%s" % (address, lines[0], fields.get("host", ""),
                             fields.get("cookie", "")))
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


# ---- the sharing program --------------------------------------------------------------------
#
# Folder listings: GET /filelist/?node=PATH&needcid=1 lists DIR/PATH as
# <list><dir name prop/>...<file name prop cid size url pic/>...</list>; a
# folder holding a file ".special" is a special folder (prop 3); names
# beginning with "." are not shared. With a password every listing needs
# "Authorization: Basic base64(tabletview:PASSWORD)", else 403; an unknown
# folder is 404. Files: GET /PATH and GET /SIZE/PATH (the play URL form),
# with Range ("bytes=0-1", the download probe, is answered 200 with the
# whole file, as the client expects). Faults, by folder name:
#   /fault-stall     the listing, and any file below it, never answers
#                    (nor does a file whose name begins with "fault-stall")
#   /fault-500       the listing answers 500
#   /fault-notxml    the listing is not XML
#   /fault-many      10,000 file entries
#   /fault-hostile   entries named "../escape.txt", "a/b.txt", "..", "." and
#                    "" whose URLs serve real bytes
# SSDP answers (--ssdp, comma-separated, one set per M-SEARCH): ok, repeat
# (ok twice), silent, blank_st ("ST: urn..."), no_cr (LOCATION last, no CR),
# foreign (LOCATION of another address). Events printed: "ssdp FROM LENGTH",
# "GET PATH auth=none|basic|wrong", "closed PATH" (a stalled request's client
# went away). --hide-password announces "password=0" in the host
# information while listings still need the password (a host whose
# password was set after it was found).

USER = "tabletview"
SERVICE = "urn:schemas-upnp-org:service:mobileshare"
def ssdp_answers(mode, address, port):
    location = "%s:%d" % (address, port)
    ok = "HTTP/1.1 200 OK\r\nST:%s\r\nLOCATION:%s\r\nEXT:\r\n\r\n" % (SERVICE, location)
    return {
        "ok": [ok],
        "repeat": [ok, ok],
        "silent": [],
        "blank_st": [ok.replace("ST:", "ST: ")],
        "no_cr": ["HTTP/1.1 200 OK\r\nST:%s\r\nLOCATION:%s" % (SERVICE, location)],
        "foreign": [ok.replace(location, "192.0.2.1:%d" % port)],
    }[mode]


def ssdp_sockets(address):
    """The SSDP group's listener, a member already, and the answers' sender.
    Made before the share says it is ready: a search sent before the
    listener joins the group would go unheard."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", 1900))
    group = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("0.0.0.0"))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((address, 0))
    return listener, sender


def serve_ssdp(listener, sender, address, port, modes):
    while True:
        data, peer = listener.recvfrom(2048)
        if not data.startswith(b"M-SEARCH"):
            continue
        say("ssdp %s %d" % (peer[0], len(data)))
        for mode in modes:
            for answer in ssdp_answers(mode, address, port):
                sender.sendto(answer.encode("ascii"), peer)


class Share:
    def __init__(self, args):
        self.root = os.path.realpath(args.root)
        self.address = args.address
        self.port = args.port
        self.password = args.password
        self.name = args.name
        self.stall_info = args.stall_info
        self.hide_password = args.hide_password
        self.redirect_to = args.redirect_to
        self.cids = {}

    def url(self, rel):
        return "http://%s:%d/%s" % (self.address, self.port, urllib.parse.quote(rel))

    def cid_of(self, path):
        if path not in self.cids:
            with open(path, "rb") as f:
                self.cids[path] = content_ids.file_ids(f.read())[0].hex().upper()
        return self.cids[path]

    def local(self, rel):
        """The file or folder of DIR that rel names, or None (never outside DIR)."""
        path = os.path.realpath(os.path.join(self.root, rel.lstrip("/")))
        if path != self.root and not path.startswith(self.root + os.sep):
            return None
        return path if os.path.exists(path) else None

    def file_count(self):
        return sum(len([f for f in files if not f.startswith(".")])
                   for _, _, files in os.walk(self.root))

    def listing(self, rel, folder):
        name = os.path.basename(folder.rstrip("/"))
        if name == "fault-many":
            entries = ['<file name="f%05d.txt" prop="1" size="1" url="%s"/>'
                       % (i, self.url("x.txt")) for i in range(10000)]
            return "<list>%s</list>" % "".join(entries)
        if name == "fault-hostile":
            target = self.url(os.path.join(rel, "payload.bin").lstrip("/"))
            entries = ['<file name="%s" prop="1" size="4" cid="%s" url="%s"/>'
                       % (html.escape(n), "0" * 40, html.escape(target))
                       for n in ("../escape.txt", "a/b.txt", "..", ".", "")]
            return "<list>%s</list>" % "".join(entries)
        entries = []
        for entry in sorted(os.listdir(folder)):
            if entry.startswith("."):
                continue
            path = os.path.join(folder, entry)
            entry_rel = os.path.join(rel, entry).lstrip("/")
            if os.path.isdir(path):
                prop = 3 if os.path.exists(os.path.join(path, ".special")) else 2
                entries.append('<dir name="%s" prop="%d"/>' % (html.escape(entry), prop))
            else:
                cid = self.cid_of(path)
                entries.append('<file name="%s" prop="1" cid="%s" size="%d" url="%s" pic=""/>'
                               % (html.escape(entry), cid, os.path.getsize(path),
                                  html.escape(self.url(entry_rel))))
        return '<?xml version="1.0" encoding="UTF-8"?><list>%s</list>' % "".join(entries)


def make_handler(share):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def stall(self, what):
            try:
                self.connection.recv(1)  # until the client goes away
            except OSError:
                pass
            say("closed %s" % what)
            self.close_connection = True

        def auth_state(self):
            given = self.headers.get("Authorization")
            if given is None:
                return "none"
            want = "Basic " + base64.b64encode(
                ("%s:%s" % (USER, share.password or "")).encode("utf-8")).decode("ascii")
            return "basic" if given == want else "wrong"

        def do_GET(self):
            parsed = urllib.parse.urlsplit(self.path)
            auth = self.auth_state()
            say("GET %s auth=%s" % (self.path, auth))
            if parsed.path == "/qz_server_info":
                if share.stall_info:
                    return self.stall("/qz_server_info")
                cookie = "version=1.0&%s;file_num=%d;password=%d;" % (
                    share.name, share.file_count(),
                    1 if share.password is not None and not share.hide_password else 0)
                return self.answer(200, b"ok", [("Set-Cookie", cookie.encode("utf-8")
                                                 .decode("latin-1"))])
            if parsed.path == "/filelist/":
                return self.list_folder(parsed, auth)
            return self.send_file(urllib.parse.unquote(parsed.path))

        def list_folder(self, parsed, auth):
            if share.password is not None and auth != "basic":
                return self.answer(403, b"forbidden")
            node = urllib.parse.parse_qs(parsed.query).get("node", ["/"])[0]
            name = os.path.basename(node.rstrip("/"))
            if name == "fault-stall":
                return self.stall(node)
            if name == "fault-500":
                return self.answer(500, b"broken")
            if name == "fault-notxml":
                return self.answer(200, b"this is { not xml")
            if name == "fault-redirect" and share.redirect_to:
                return self.answer(302, b"moved", [("Location", share.redirect_to)])
            folder = share.local(node)
            if folder is None or not os.path.isdir(folder):
                return self.answer(404, b"no such folder")
            body = share.listing(node, folder).encode("utf-8")
            self.answer(200, body, [("Content-Type", "text/xml; charset=utf-8")])

        def send_file(self, rel):
            if "/fault-stall/" in rel or os.path.basename(rel).startswith("fault-stall"):
                return self.stall(rel)
            path = share.local(rel)
            if path is None or not os.path.isfile(path):
                # The play URL form: /SIZE/PATH.
                first, _, rest = rel.lstrip("/").partition("/")
                path = share.local(rest) if first.isdigit() else None
            if path is None and rel.endswith("/payload.bin"):
                return self.answer(200, b"evil")
            if path is None or not os.path.isfile(path):
                return self.answer(404, b"not found")
            with open(path, "rb") as f:
                data = f.read()
            wanted = self.headers.get("Range")
            if wanted and wanted.strip() != "bytes=0-1" and wanted.startswith("bytes="):
                first, _, last = wanted[6:].partition("-")
                start = int(first) if first else max(0, len(data) - int(last))
                end = min(int(last), len(data) - 1) if first and last else len(data) - 1
                if start >= len(data):
                    return self.answer(416, b"", [("Content-Range", "bytes */%d" % len(data))])
                return self.answer(206, data[start:end + 1],
                                   [("Content-Range", "bytes %d-%d/%d" % (start, end, len(data))),
                                    ("Accept-Ranges", "bytes")])
            self.answer(200, data, [("Accept-Ranges", "bytes")])

    return Handler


SIOCGIFADDR = 0x8915


def lan_address():
    """Where a computer of the local network is: the IPv4 address of the
    default route's interface, the one the client's search looks on (a
    mobile-broadband one, "ww...", is no local network); None without one."""
    try:
        with open("/proc/net/route") as f:
            rows = [line.split() for line in f.read().splitlines()[1:]]
    except OSError:
        return None
    names = [r[0] for r in rows if len(r) >= 8 and r[1] == "00000000" and r[7] == "00000000"]
    if not names or names[0].startswith("ww"):
        return None
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        answer = fcntl.ioctl(sock.fileno(), SIOCGIFADDR, struct.pack("256s", names[0].encode()))
    except OSError:
        return None
    finally:
        sock.close()
    return socket.inet_ntoa(answer[20:24])


def share_parser():
    parser = argparse.ArgumentParser(prog="lan_share.py share")
    parser.add_argument("--address", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=5162)
    parser.add_argument("--name", default="HOME-PC")
    parser.add_argument("--password", default=None)
    parser.add_argument("--ssdp", default="ok", help="answers per M-SEARCH, comma-separated")
    parser.add_argument("--stall-info", action="store_true")
    parser.add_argument("--hide-password", action="store_true",
                        help="announce no password, still ask for it")
    parser.add_argument("--redirect-to", default=None,
                        help="where the listing of a folder named fault-redirect points")
    return parser


def share_server(args):
    """The sharing program's HTTP server on its address and port, not yet
    serving (OSError when they are taken)."""
    server = ThreadingHTTPServer((args.address, args.port), make_handler(Share(args)))
    server.daemon_threads = True
    return server


def share_main(argv):
    args = share_parser().parse_args(argv)
    server = share_server(args)
    modes = [m for m in args.ssdp.split(",") if m]
    listener, sender = ssdp_sockets(args.address)
    threading.Thread(target=serve_ssdp, args=(listener, sender, args.address, args.port, modes),
                     daemon=True).start()
    say("ready")
    server.serve_forever()
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "share":
        sys.exit(share_main(sys.argv[2:]))
    sys.exit(main())
