#!/usr/bin/python3
"""The offline-download service for tests: binary commands over HTTP POST.

Usage: offline.py [--tasks=N] [--mixed-states] [--bt-task] [--files=DIR] [--media-tasks]
                  [--refresh-marks] [--page-order=O1,O2,...]
                  [--page-action=OFFSET:ACTION ...] [--flux-result=CODE] [ACTION ...]
Listens on 127.0.0.1 on a port the system picks and prints it. A packet is a
20-byte little-endian header (version 14, sequence, length, client flag,
compression, command) and a little-endian body; from byte 12 on it is
AES-128-ECB encrypted under the MD5 of its first 8 bytes, PKCS#7 padded.
The service keeps N tasks (ids 1000 on; finished, or with --mixed-states
waiting, downloading, finished, failed and paused in turn) and those created
through it (magnet links and torrents as BT tasks; a link whose file the
simulator made is that file, see url_task_media); --bt-task adds a BT task
first, as if made on another device. Each
request takes the next ACTION (then "ok" for the rest):
  ok             the command's reply
  service_error  result code 28
  http_404       an HTTP 404 status with a proper reply
  garbage        37 bytes that are no packet
  bad_padding    a packet whose last plain byte is 0
  wrong_key      a reply encrypted under another key
  truncated      a reply whose body is cut in half (then re-encrypted)
  no_result      a reply whose body ends inside its result code (two bytes
                 of it, then re-encrypted): it decrypts, but says nothing
  short_page     (task list) a page that declares one entry more than it holds
  short_body     the head promises 16 bytes more than the reply; the
                 connection closes after the reply
  compressed     the reply body zlib-compressed (compression 256)
  bad_zlib       compression 256 over a body that is not zlib
  same_task      (create) the "the same task" message
  close          no reply: the connection is closed
  big            (task list) the reply padded past 16 KiB with a long entry
  flux_error     (take flux off) result code 501
  bad_root       (XML) a document whose root is "Other"
  not_gzip       (XML) the reply sent unpacked
The XML requests (gzip-packed "VaveriProtocol" documents, told apart by the
gzip magic) get gzip-packed replies: a BT task's files, and play URLs. A BT
task's files are those made for it when the simulator gives them (see
set_bt_task_files: finished videos the cloud-play host serves); alone, the
service lists three placeholder files for every BT task, one of them twice
(its second listing carries the newer state). Play URLs are
those of the media the cloud-play host serves for that gcid, as its
play_answer(GCID) gives them (the result code alone when it is not 0), or,
for any other gcid, fixed ones with a "high" definition before a "middle" one. The BT tasks created through
the service keep their info hash, name and files for command 7.
Task-list pages (command 35) of the offsets given by --page-order are
answered in that order: each reply waits (at most 10 s) until the replies of
the offsets before it went out, and a {"sent": OFFSET} line is logged after
each. A page whose offset has a --page-action gets that ACTION every time it
is asked for (a re-sent request too) instead of the next one of the list.
With --flux-result every take-flux request (command 9) is answered with the
result CODE (a failed reply is its code alone) in place of the ACTION it
takes from the list.
A GET serves DIR/<path> (404 when there is no such file).
Every request is decoded and logged as one JSON line on stdout. GET /quit
ends the server; so does 60 s without any request.
"""
import gzip
import os
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr
import hashlib
import time
import http.server
import json
import socket
import struct
import sys
import threading
import urllib.parse
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from quiet_http import QuietHandler, say

actions = []
page_actions = {}
page_order = []
pages_sent = set()
page_turn = threading.Condition()
tasks = []
files_dir = [None]
# The cloud-play host's answer for a gcid (see the module's text); none
# when the service runs alone.
play_answer = [None]
# Told of each BT task created through the service (its task dict), when
# set: the cloud-play side lists it among the videos played.
bt_task_created = [None]
# The files made for a BT task (its task dict), when set: a list of dicts
# with "name", "file_size", "cid", "gcid" (upper-case hexadecimal), "index"
# and "url", or None for a task it has none for (see set_bt_task_files).
bt_task_files = [None]
flux_result = [None]
# The media a URL task's link is, when set: gives a dict with "cid", "gcid"
# (upper-case hexadecimal) and "size" for a link whose file the simulator
# made, else None; such a task is finished with that file, so that its
# play URLs are the media's.
url_task_media = [None]
lock = threading.Lock()
last_request = [0.0]


def aes(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def decrypt(packet):
    key = hashlib.md5(packet[:8]).digest()
    plain = aes(key, packet[12:], False)
    return packet[:12] + plain[: len(plain) - plain[-1]]


def encrypt(plain, key_bytes=None):
    key = hashlib.md5(key_bytes or plain[:8]).digest()
    body = plain[12:]
    n = 16 - len(body) % 16
    cipher = aes(key, body + bytes([n]) * n, True)
    return plain[:8] + struct.pack("<I", len(cipher)) + cipher


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        v = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return v[0]

    def string(self):
        n = self.take("<i")
        s = self.data[self.pos : self.pos + n]
        self.pos += n
        return s


def client_text(data):
    """A name the client sent: GBK when its text converts to GBK, else the
    UTF-8 it had. Strict UTF-8 is tried first, since GBK text is almost
    never valid UTF-8 while UTF-8 text often reads as GBK."""
    for encoding in ("utf-8", "gbk"):
        try:
            return data.decode(encoding)
        except UnicodeDecodeError:
            pass
    return data.decode("utf-8", "replace")


def i8(v):
    return struct.pack("<b", v)


def i32(v):
    return struct.pack("<i", v)


def i64(v):
    return struct.pack("<q", v)


def s(b):
    if isinstance(b, str):
        b = b.encode()
    return i32(len(b)) + b


def block(b):
    return i32(len(b)) + b


# The service's state numbers of a listed task: waiting, downloading,
# finished, failed, paused (expired and deleted tasks come in their own list).
LIST_STATES = [0, 1, 2, 3, 5]
FINISHED = 2
TYPE_HTTP, TYPE_BT = 1, 5


def new_task(task_id, name, source, kind=TYPE_HTTP, state=FINISHED):
    return {"id": task_id, "name": name, "source": source, "size": 4096 + task_id,
            "days": 86400 * 7, "type": kind, "state": state}


def list_entry(t, long_name=False):
    name = urllib.parse.quote(t["name"]) if not long_name else "n" * 12000
    return block(
        i64(t["id"]) + i32(0) + i32(0) + i64(0) + i64(0)
        + i32(t["type"]) + i64(t["size"]) + i32(15)
        + s(t.get("cid") or hashlib.sha1(t["name"].encode()).hexdigest().upper()) + s(t.get("gcid", ""))
        + s(name) + i32(t["state"]) + i32(0) + i32(10000) + i32(0) + i32(t["days"])
        + s(t.get("url") or "http://files.test/" + urllib.parse.quote(t["name"]))
        + s(urllib.parse.quote(t["source"])) + s("") + s(t.get("cookie", "c=1")) + i32(1) + i32(0) + s("") + s("") + s("")
        + i32(0) + i32(0) + i32(0) + i32(0) + i32(0) + i64(0) + s("")
    )


def user_block(total):
    return block(
        i64(0) + i64(1 << 40) + i64(0) * 3 + i32(0) * 4 + s("") + s("")
        + i64(1 << 39) + i64(total) + i32(0) * 6 + s("") + i8(0) + i64(0) * 2 + i8(0) + i32(0) * 2
    )


def page_offset(r):
    """The offset of a task-list request whose reader stands after the prefix."""
    return struct.unpack_from("<i", r.data, r.pos + 4)[0]


def wait_page_turn(offset):
    if offset not in page_order:
        return
    before = page_order[: page_order.index(offset)]
    with page_turn:
        page_turn.wait_for(lambda: all(o in pages_sent for o in before), timeout=10)


def page_sent(offset):
    # Logged before the next page may go, so the log keeps the sending order.
    with page_turn:
        say(json.dumps({"sent": offset}))
        pages_sent.add(offset)
        page_turn.notify_all()


def reply_body(cmd, r, action, log):
    """The reply body of a command whose request body (after the prefix) is r."""
    result = 28 if action == "service_error" else 0
    if cmd == 16:
        return (i32(result) + s("") + i32(1) + i64(1 << 40) + i64(0) + i64(0) + i8(0) + i8(0)
                + i32(0) + i32(0) + s("") + i64(1 << 39) + i32(len(tasks) + 1) + i32(0) * 5
                + i64(0) + s("") + i8(1) + i8(2) + i64(0) + i64(0))
    if cmd == 35:
        r.take("<i")
        offset, count = r.take("<i"), r.take("<i")
        log.update(offset=offset, count=count)
        with lock:
            page = tasks[offset : offset + count]
            total = len(tasks)
        entries = b"".join(list_entry(t) for t in page)
        n = len(page)
        if action == "big":
            entries += list_entry(new_task(99999, "x", "http://x.test/x"), long_name=True)
            n += 1
        if action == "short_page":
            n += 1
        return i32(result) + s("") + user_block(total) + i32(n) + entries
    if cmd == 12:
        r.take("<b"), r.take("<i"), r.take("<i")
        link = r.string().decode("latin-1")
        r.string(), r.take("<i")
        name = client_text(r.string())
        log.update(link=link, name=name)
        if action == "same_task":
            return i32(0) + s("") + i64(0) * 4 + i32(0) + i64(0) * 5 + i32(0) * 2 + i32(0) + s("the same task exists")
        made = url_task_media[0](link) if url_task_media[0] else None
        # A task of a file the service holds is done at once; another one
        # is on its way.
        shown = {"cid": "", "gcid": "", "state": 1, "progress": 5000,
                 "url": "http://files.test/new"}
        with lock:
            t = new_task(5000 + len(tasks), name, link)
            if made:
                t.update(size=made["size"], cid=made["cid"], gcid=made["gcid"], url=link)
                shown = {"cid": made["cid"], "gcid": made["gcid"], "state": FINISHED,
                         "progress": 10000, "url": link}
            if result == 0:
                tasks.insert(0, t)
        return (i32(result) + s("") + i64(1 << 39) + i64(1 << 40) + i64(len(tasks) + 1) + i64(len(tasks))
                + i32(7) + i64(1) + i64(2) + i64(3) + i64(4) + i64(5) + i32(0) + i32(0) + i32(0) + s("ok")
                + i64(t["id"]) + s(urllib.parse.quote(link)) + s(name) + s(shown["cid"])
                + s(shown["gcid"]) + i64(t["size"]) + i32(15) + i32(shown["state"])
                + i32(shown["progress"]) + s(shown["url"]) + s("") + s("c=2")
                + i64(0) + i32(86399))
    if cmd == 10:
        kind, _, task_id = r.take("<b"), r.take("<i"), r.take("<q")
        log.update(kind=kind, task=task_id)
        with lock:
            found = [t for t in tasks if t["id"] == task_id]
            if found and result == 0:
                tasks.remove(found[0])
        return i32(0) + i32(0) + i32(result) + i32(0 if found else 3) + (s("no task") if not found else b"")
    if cmd == 20:
        r.take("<i")
        task_id = r.take("<q")
        log.update(task=task_id)
        return i32(result) + s("") + i32(0) + i32(0) + i64(0) + i64(86400 * 30)
    if cmd == 17:
        offset, count, kind = r.take("<i"), r.take("<i"), r.take("<i")
        log.update(offset=offset, count=count, kind=kind)
        e = block(i32(0) + s("") + i64(777) + i64(0) + i32(1) + i64(10) + i32(40) + s("") + s("")
                  + s("old.mp3") + i32(0) + i32(0) + i32(10000) + i32(0) + i64(0) + s("") + s("http://old.test/old.mp3")
                  + s("") + s("") + i32(0) + s("") + s(""))
        return i32(result) + s("") + i32(1) + i32(1) + e
    if cmd == 13:
        return create_bt(r, result, action, log)
    if cmd == 7:
        n = r.take("<i")
        ids = [r.take("<q") for _ in range(n)]
        log.update(ids=ids)
        with lock:
            known = [t for t in tasks if t["id"] in ids]
        entries = b"".join(
            block(i64(t["id"]) + i32(0) + s("") + i32(1) + i32(0) + i32(3000) + i32(0) + i64(0)
                  + s(urllib.parse.quote(t["name"] + refresh_mark[0]))
                  + i64(t["size"] * (2 if refresh_mark[0] else 1)) + i32(86399)
                  + s(t["source"]) + i64(0) + i32(1))
            for t in known)
        return i32(len(known)) + entries + i32(0)
    return i32(-99)


def create_bt(r, result, action, log):
    flag = r.take("<b")
    info_hash = r.string().decode("latin-1")
    name = client_text(r.string())
    r.take("<i")
    torrent = r.string()
    count = r.take("<i")
    indexes = [r.take("<i") for _ in range(count)]
    log.update(flag=flag, hash=info_hash, name=name, torrent_length=len(torrent),
               index_count=count, indexes=indexes[:8])
    if action == "same_task":
        return i32(0) + s("the same task exists")
    with lock:
        t = new_task(6000 + len(tasks), name, "bt://" + info_hash.upper(), TYPE_BT)
        if result == 0:
            tasks.insert(0, t)
    if result == 0 and bt_task_created[0]:
        bt_task_created[0](t)
    if result == 0:
        with lock:
            fit_bt_size(t)
    states = [(2, 10000), (2, 10000), (5, 4000)]
    subs = b"".join(i32(12) + i32(st) + i32(pr) + i32(0) for st, pr in states)
    return (i32(result) + s("ok") + s("") + i64(1 << 39) + i64(1 << 40) + i64(t["size"])
            + i64(len(tasks) + 1) + i64(len(tasks)) + i32(9) + i64(1) * 5 + i64(t["id"])
            + i32(2) + i64(0) * 2 + i32(len(states)) + subs)


def flux_request(plain, action, log):
    """Command 9 has a prefix of its own; its reply is never compressed."""
    r = Reader(plain[20:])
    log["user"] = r.take("<i")
    log["jump_key"] = r.string().decode("latin-1")
    log["os"] = r.string().decode("latin-1")
    size, _, n = r.take("<q"), r.take("<i"), r.take("<i")
    b = Reader(r.data[r.pos : r.pos + n])
    r.pos += n
    file_id = b.take("<q")
    url = b.string().decode("latin-1")
    b.take("<i")
    name = client_text(b.string())
    kind = r.take("<b")
    gcid = r.string().decode("latin-1")
    r.string()
    log.update(size=size, file=file_id, url=url, name=name, type=kind, gcid=gcid,
               constant=r.take("<i"))
    if flux_result[0] is not None:
        action = "ok" if flux_result[0] == 0 else "flux_result"
    if action == "flux_error":
        return i32(501)
    if action == "flux_result":
        return i32(flux_result[0])
    return (i32(0) + s("fine") + i64(123) + i64(456789) + i64(0) + i32(0) + i64(0) * 4
            + struct.pack("<h", 0) + s(""))


# What the service lists alone for any BT task.
PLACEHOLDER_BT_FILES = [  # id, name, size, type, status, progress, index
    (71, "Movie.mkv", 700 << 20, 13, 1, 5000, 0),
    (72, "Sample.avi", 10 << 20, 12, 2, 10000, 1),
    (73, "Readme.txt", 100, 70, 0, 0, 7),
]
TYPE_MP4 = 15
BT_FINISHED = 2  # a BT file's download status


def set_bt_task_files(files_of):
    """Lists, for each BT task, the files files_of(task) gives (see
    bt_task_files), for those listed now and those created from now on;
    a task with files is as large as they are together."""
    with lock:
        bt_task_files[0] = files_of
        for t in tasks:
            fit_bt_size(t)


def made_bt_files(t):
    """The files made for task t, or None (the placeholders go then)."""
    if t is None or t["type"] != TYPE_BT or bt_task_files[0] is None:
        return None
    return bt_task_files[0](t) or None


def fit_bt_size(t):
    """(Under the lock.)"""
    files = made_bt_files(t)
    if files:
        t["size"] = sum(f["file_size"] for f in files)


def bt_file_item(fid, name, size, ftype, status, progress, index, cid="AB" * 20, gcid="",
                 url=None, source="bt://" + "CD" * 20):
    return ('<task id="%d" filesize="%d" filetype="%d" cid="%s" gcid="%s" taskname="%s" '
            'download_status="%d" progress="%d" url="%s/%d" vaveri_url="%s" vod="1" '
            'cookie="k=%d"/>' % (fid, size, ftype, cid, gcid, urllib.parse.quote(name),
                                 status, progress, source, index,
                                 urllib.parse.quote(url or "http://dl.test/" + name), fid))


def bt_list_items(task_id):
    """The file entries of the BT task task_id and how many files they are."""
    with lock:
        found = next((t for t in tasks if t["id"] == task_id), None)
    made = made_bt_files(found)
    if made:
        # Ids of their own per task: the task's id, then the file's index.
        return "".join(bt_file_item(task_id * 100 + f["index"], f["name"], f["file_size"],
                                    TYPE_MP4, BT_FINISHED, 10000, f["index"], f["cid"],
                                    f["gcid"], f["url"], found["source"])
                       for f in made), len(made)
    listed = PLACEHOLDER_BT_FILES + [PLACEHOLDER_BT_FILES[0][:4] + (BT_FINISHED, 10000, 0)]
    return "".join(bt_file_item(*f) for f in listed), len(PLACEHOLDER_BT_FILES)


def media_play_urls(result, slots):
    """The play-URL reply naming served media: the normal definition, then
    the high one."""
    if result != 0:
        return '<VaveriProtocol><Command id="getplayurl_resp" result="%d"/></VaveriProtocol>' % result
    attrs = ""
    for prefix, (url, size) in zip(("normal", "high"), slots + [("", 0)] * (2 - len(slots))):
        attrs += ' %s_bit_rate="%d" %s_filesize="%d" %s_url=%s' % (
            prefix, 500 if url else 0, prefix, size, prefix, quoteattr(url))
    return ('<VaveriProtocol><Command id="getplayurl_resp" result="0"><play_url%s/>'
            '</Command></VaveriProtocol>' % attrs)


def xml_reply(doc, action, log):
    root = ET.fromstring(doc)
    cmd = root.find("Command")
    user = cmd.find("user")
    log.update(xml=cmd.get("id"), user=dict(user.attrib))
    if cmd.get("id") == "getbtlist_req":
        task = cmd.find("bttask/maintask")
        log.update(task=dict(task.attrib))
        task_id = task.get("id", "")
        items, count = bt_list_items(int(task_id) if task_id.isdigit() else -1)
        body = ('<VaveriProtocol><Command id="getbtlist_resp" result="0" message="">'
                '<tasklist total_num="%d" list_num="%d">%s</tasklist></Command></VaveriProtocol>'
                % (count, count, items))
    elif (media_body := media_task_play_urls(cmd)) is not None:
        body = media_body
    else:
        content = cmd.find("content")
        log.update(content=dict(content.attrib))
        known = play_answer[0](content.get("gcid", "")) if play_answer[0] else None
        body = media_play_urls(*known) if known else ('<VaveriProtocol><Command id="getplayurl_resp" result="0">'
                '<play_url normal_bit_rate="" normal_filesize="1000" normal_url="http://p.test/n.mp4" '
                'high_bit_rate="900" high_filesize="3000" high_url="http://p.test/h.mp4" '
                'middle_bit_rate="600" middle_filesize="2000" middle_url="http://p.test/m.mp4" '
                'video_time="321"/>'
                '<fpfilelist list_num="2"><file gcid="%s" cid="%s" filesize="10" bit_rate="5" '
                'video_time="60" url="http://p.test/f0"/><file gcid="%s" cid="%s" filesize="20" '
                'bit_rate="5" video_time="60" url="http://p.test/f1"/><file gcid="%s" cid="%s" '
                'filesize="30" bit_rate="5" video_time="60" url="http://p.test/f2"/></fpfilelist>'
                '</Command></VaveriProtocol>' % (("EF" * 20, "12" * 20) * 3))
    if action == "bad_root":
        body = "<Other/>"
    out = body.encode()
    return out if action == "not_gzip" else gzip.compress(out)


# ---- media tasks: finished tasks whose files this server holds ----------------
# With --media-tasks the service lists three more finished tasks, made at
# start: clip.mp4 (a short ffmpeg video with two ffmpeg transcodes, FLV at
# 320x240 and 160x120, offered as its high and normal play URLs), notes.txt
# and slow.txt (sent at 32 KiB/s). Each has its real content ids (as
# testing/content_ids.py computes them) and a cookie of its own "k=ID"; a GET
# of a task's file must carry that cookie, a GET of a transcode the cookie
# "userid=N" of the user who asked for the play URLs; else 403.
MEDIA_PREFIX = "/media/"
MEDIA_RATE = 32 * 1024
media_wanted = [False]
# With --refresh-marks a refresh of tasks (command 7) answers each with
# " refreshed" after its name and twice its size, so that a test sees the
# record rewritten; otherwise with the task as it stands.
refresh_mark = [""]
media = {}  # task id: {"file", "cookie", "slow", "play": {kind: file}, "users"}


def ffmpeg(args, out):
    import subprocess
    done = subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + [out],
                          stdin=subprocess.DEVNULL, timeout=60)
    return done.returncode == 0


def add_media_tasks(base):
    import tempfile
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import content_ids
    folder = files_dir[0] or tempfile.mkdtemp(prefix="nimbra-sim-offline.")
    clip = os.path.join(folder, "clip.mp4")
    made = ffmpeg(["-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=3",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p"], clip)
    play = {}
    for kind, size in (("high", "320x240"), ("normal", "160x120")):
        out = os.path.join(folder, "clip-%s.flv" % kind)
        if made and ffmpeg(["-i", clip, "-s", size, "-c:v", "flv", "-an"], out):
            play[kind] = out
    notes = os.path.join(folder, "notes.txt")
    with open(notes, "w") as f:
        f.write("".join("line %d of the notes\n" % i for i in range(3000)))
    slow = os.path.join(folder, "slow.txt")
    with open(slow, "wb") as f:
        f.write(bytes(i * 7 % 251 for i in range(512 * 1024)))
    for n, (path, extra) in enumerate(((clip, {"play": play}), (notes, {}),
                                       (slow, {"slow": True}))):
        if not os.path.isfile(path):
            continue
        task_id = 3000 + n
        name = os.path.basename(path)
        with open(path, "rb") as f:
            cid, gcid, _, _ = content_ids.file_ids(f.read())
        t = new_task(task_id, name, "http://src.test/" + name)
        t.update(size=os.path.getsize(path), cid=cid.hex().upper(), gcid=gcid.hex().upper(),
                 url="%s%s%d/%s" % (base, MEDIA_PREFIX, task_id, name), cookie="k=%d" % task_id)
        tasks.append(t)
        media[task_id] = dict({"file": path, "cookie": t["cookie"], "base": base,
                               "play": {}, "users": set()}, **extra)


def media_task_play_urls(cmd):
    """The play-URL reply for a media task's content, else None."""
    if cmd.get("id") != "getplayurl_req":
        return None
    gcid = cmd.find("content").get("gcid", "").upper()
    for task_id, m in media.items():
        t = [t for t in tasks if t["id"] == task_id]
        if not t or t[0].get("gcid") != gcid or not m["play"]:
            continue
        with lock:
            m["users"].add(cmd.find("user").get("id"))
        attrs = "".join(
            ' %s_bit_rate="500" %s_filesize="%d" %s_url="%s%s%d/play/%s"'
            % (kind, kind, os.path.getsize(path), kind, m["base"], MEDIA_PREFIX, task_id, kind)
            for kind, path in m["play"].items())
        return ('<VaveriProtocol><Command id="getplayurl_resp" result="0">'
                '<play_url%s video_time="2"/></Command></VaveriProtocol>' % attrs)
    return None


def requested_span(header, size):
    """The first and last byte of a single "bytes=FIRST-[LAST]" range, as a
    server that keeps files answers it (a paused download continues from the
    byte it stored); (None, None) for no range or one this server does not
    take (suffix or several ranges), which gets the whole file."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None, None
    first, _, last = header[len("bytes="):].strip().partition("-")
    if not first.isdigit() or (last and not last.isdigit()):
        return None, None
    first = int(first)
    last = min(int(last), size - 1) if last else size - 1
    if last < first and first < size:
        return None, None
    return first, last


def serve_media(handler):
    """GET /media/ID/NAME (the cookie k=ID) or /media/ID/play/KIND (userid=N)."""
    parts = handler.path.split("?")[0][len(MEDIA_PREFIX):].split("/")
    cookie = handler.headers.get("Cookie") or ""
    pairs = dict(p.strip().partition("=")[::2] for p in cookie.split(";") if "=" in p)
    m = media.get(int(parts[0])) if parts[0].isdigit() else None
    path = None
    if m and len(parts) == 3 and parts[1] == "play" and parts[2] in m["play"]:
        with lock:
            allowed = pairs.get("userid") in m["users"]
        path = m["play"][parts[2]] if allowed else None
    elif m and len(parts) == 2 and parts[1] == os.path.basename(m["file"]):
        path = m["file"] if m["cookie"] in [p.strip() for p in cookie.split(";")] else None
    if path is None:
        handler.send_response(403 if m else 404)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return
    with open(path, "rb") as f:
        data = f.read()
    first, last = requested_span(handler.headers.get("Range"), len(data))
    if first is None:
        handler.send_response(200)
    elif first >= len(data):
        handler.send_response(416)
        handler.send_header("Content-Range", "bytes */%d" % len(data))
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return
    else:
        handler.send_response(206)
        handler.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))
        data = data[first : last + 1]
    handler.send_header("Accept-Ranges", "bytes")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    step = MEDIA_RATE // 8 if m.get("slow") else max(len(data), 1)
    try:
        for at in range(0, len(data), step):
            handler.wfile.write(data[at : at + step])
            if m.get("slow"):
                time.sleep(0.125)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the client gave up


class Handler(QuietHandler):
    def do_GET(self):
        if self.path == "/quit":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            threading.Thread(target=self.server.shutdown).start()
            return
        last_request[0] = time.time()
        say(json.dumps({"get": self.path}))
        if self.path.startswith(MEDIA_PREFIX):
            return serve_media(self)
        path = os.path.normpath(self.path.split("?")[0]).lstrip("/")
        full = os.path.join(files_dir[0] or "/nonexistent", path)
        if ".." in path or not os.path.isfile(full):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = open(full, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        last_request[0] = time.time()
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            action = actions.pop(0) if actions else "ok"
        log = {"action": action, "length": len(data)}
        if data[:2] == b"\x1f\x8b":
            log["cookie"] = self.headers.get("Cookie", "")
            log["encoding"] = self.headers.get("Content-Encoding", "")
            try:
                out = xml_reply(gzip.decompress(data), action, log)
            except Exception as e:
                log["error"] = repr(e)
                out = b""
            say(json.dumps(log))
            self.send_response(200)
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)
            return
        try:
            plain = decrypt(data)
            version, seq, length, flag, comp, cmd = struct.unpack_from("<iiiihh", plain)
            r = Reader(plain[20:])
            log.update(cmd=cmd, seq=seq, version=version, flag=flag, length_field=length)
            if cmd == 9:
                body = flux_request(plain, action, log)
            else:
                log["jump_key"] = r.string().decode("latin-1")
                log["user"] = r.take("<q")
                if cmd != 7:
                    log["vip"] = r.take("<b")
                if cmd == 35:
                    action = page_actions.get(page_offset(r), action)
                    log["action"] = action
                body = reply_body(cmd, r, action, log)
        except Exception as e:  # a request the service cannot read
            log["error"] = repr(e)
            cmd, seq, body = 0, 0, i32(-98)
        say(json.dumps(log))
        if cmd == 35:
            wait_page_turn(log["offset"])
        try:
            self.send_reply(cmd, seq, body, action)
        finally:
            if cmd == 35:
                page_sent(log["offset"])

    def send_reply(self, cmd, seq, body, action):
        if action == "close":
            self.close_connection = True
            self.wfile.flush()
            self.connection.close()
            return
        if action == "truncated":
            body = body[: len(body) // 2]
        elif action == "no_result":
            body = body[:2]
        comp = 0
        if action == "compressed":
            body, comp = zlib.compress(body), 256
        elif action == "bad_zlib":
            comp = 256
        plain = struct.pack("<iiiihh", 14, seq, len(body), 0, comp, cmd) + body
        if action == "garbage":
            out = b"\x01" * 37
        elif action == "bad_padding":
            key = hashlib.md5(plain[:8]).digest()
            tail = plain[12:] + b"\x00" * (16 - len(plain[12:]) % 16)
            out = plain[:8] + struct.pack("<I", len(tail)) + aes(key, tail, True)
        elif action == "wrong_key":
            out = encrypt(plain, b"otherkey")
        else:
            out = encrypt(plain)
        self.send_response(404 if action == "http_404" else 200)
        self.send_header("Content-Length", str(len(out) + (16 if action == "short_body" else 0)))
        self.end_headers()
        self.wfile.write(out)
        if action == "short_body":
            self.close_connection = True
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)


def make(args, host="127.0.0.1"):
    """Takes the options and gives the server bound on host, not yet serving."""
    count = 0
    mixed = False
    for a in args:
        if a.startswith("--tasks="):
            count = int(a.split("=", 1)[1])
        elif a == "--mixed-states":
            mixed = True
        elif a == "--bt-task":
            tasks.append(new_task(6000, "Demo collection", "bt://" + "5A" * 20, TYPE_BT))
        elif a.startswith("--files="):
            files_dir[0] = a.split("=", 1)[1]
        elif a == "--media-tasks":
            media_wanted[0] = True
        elif a == "--refresh-marks":
            refresh_mark[0] = " refreshed"
        elif a.startswith("--page-order="):
            page_order.extend(int(o) for o in a.split("=", 1)[1].split(","))
        elif a.startswith("--flux-result="):
            flux_result[0] = int(a.split("=", 1)[1])
        elif a.startswith("--page-action="):
            offset, _, page_action = a.split("=", 1)[1].partition(":")
            page_actions[int(offset)] = page_action
        else:
            actions.append(a)
    for i in range(count):
        state = LIST_STATES[i % len(LIST_STATES)] if mixed else FINISHED
        tasks.append(new_task(1000 + i, "file %d.mp4" % i, "http://src.test/file%d.mp4" % i,
                              state=state))
    server = http.server.ThreadingHTTPServer((host, 0), Handler)
    if media_wanted[0]:
        add_media_tasks("http://%s:%d" % (host, server.server_address[1]))
    last_request[0] = time.time()
    return server


def main():
    server = make(sys.argv[1:])
    print(server.server_address[1], flush=True)

    def watchdog():
        while True:
            time.sleep(1)
            if time.time() - last_request[0] > 60:
                server.shutdown()
                return

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
