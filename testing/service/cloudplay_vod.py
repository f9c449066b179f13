"""The cloud-play history API of the cloud-play API host (served by
cloudplay.py), from the wire formats of the service:

  GET  /req_history_play_list/req_num/N/req_offset/O?type=all&order=commit
       {"resp": {"ret": 0, "record_num": COUNT, "history_play_list": ITEMS[O:O+N]}}
  GET  /req_subBT/info_hash/H/req_num/N/req_offset/O
       {"resp": {"ret": 0, "info_hash": H, "main_task_url_hash": M,
                 "subfile_list": FILES[O:O+N]}}
  GET  /req_del_list?url_hash=X|info_hash=X&flag=0&sessionid=S
       the record goes; {"resp": {"ret": 0}}
  POST /req_add_record?userid=U&...  body {"urls": [{"id", "url", "name"}]}
       recorded, and each record is in the history from then on: one of a
       source URL already there is played now, another comes first, played
       now, under its URL hash, with the content ids, size and length of the
       file at its URL when record_media knows them; {"resp": {"ret": 0,
       "res": [{"result": 0}]}} ("ret" 1 for a body without such records)
  GET  /req_last_play_pos?userid=U&query_list=HASH_BT
       {"resp": {"ret": 0, "res_list": [POSITIONS[HASH]]}} (empty list when unknown)
  GET  /req_report_play_pos?userid=U&report_data=HASH_POS_BT_INDEX
       recorded, and the next position query of HASH answers POS (for
       file INDEX of a BT task); {"resp": {"ret": 0}}
  GET  /req_try_vod?ver=2.72&url=..&video_name=..&...
       {"resp": {"ret": 0, "status": S, "trans_wait": W, "src_info": {...}}}
  GET  /subtitle/list?gcid=G&cid=C&userid=U
       {"ret": 0, "sublist": [{"sname", "scid", "surl"}]}
  GET  /req_screensnpt_url?userid=U&url=URL
       {"ret": 0, "res_list": [{"snpt_list": [{"snpt_url": ...}]}]}: the
       sheets of the media at URL when it is one served here, else as set

Media (the streams that the play URLs name):
  GET  /media/NAME   the file, whole or one "Range: bytes=A-B" of it (206;
                     416 for a range past its end)
  GET  /sheet/NAME   its screenshot sheet (JPEG, 10 x 10 cells of 160 x 90)
The offline service asks play_answer(GCID) for the play URLs of a content
id: the media's URLs (its high definition, when it has one, as the second)
when the id is one of them, after the scripted answers are used up.

Control (tests), each body a JSON value ("{base}" in texts becomes this
server's "http://host:port"):
  POST /sim/vod/history      the history items, as the server sends them
  POST /sim/vod/bt/H         {"main_task_url_hash": M, "files": [...]}
  POST /sim/vod/positions    {HASH: res_list element}
  POST /sim/vod/trans        the "resp" fields of the transcoding check
  POST /sim/vod/subtitles    the "sublist"
  POST /sim/vod/snpt         the "res_list" of the screenshots
  POST /sim/vod/media       {"name": N, "path": P, "high": P2, "sheet": P3}
                             serves the file at P (and P2, P3, optional) as
                             media N; answers {"url", "high_url", "gcid",
                             "cid", "size"} (ids in upper-case hexadecimal)
  POST /sim/vod/play_answers the next play-URL answers for served media,
                             each taken once: "ok" (the URLs), "1" to "4"
                             (that result code, no URLs) or "no_urls"
                             (result 0 without URLs)
  POST /sim/vod/fault        {"path": P, "kind": K, "value": V}: requests
                             to path P answer "ret" V (kind "ret"), a body
                             that is not JSON ("notjson"), JSON without
                             "resp" ("noresp") or nothing at all until the
                             client gives up ("silence"); kind null clears
  GET  /sim/vod/state        {"requests": [{path, query, cookie, referer,
                             body}], "history": ITEMS, "added": [...],
                             "reported": [...]}
"""
import json
import mimetypes
import os
import re
import sys
import threading
import time
import urllib.parse

# The content ids as the hub computes them, shared with the hub's double.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import content_ids  # noqa: E402

lock = threading.Lock()
hang_up = threading.Event()
# What a history record of a source URL shows of its file, when set: a dict
# with any of "gcid", "cid" (upper-case hexadecimal), "file_size" and
# "duration" (milliseconds), or None for a URL it does not know.
record_media = [None]


def fresh_state():
    return {"history": [], "bt": {}, "positions": {}, "trans": {"status": 0},
            "subtitles": [], "snpt": [], "faults": {}, "requests": [], "added": [],
            "reported": [], "media": {}, "play_answers": []}


state = fresh_state()


def reset():
    global state
    with lock:
        state = fresh_state()


def add_media(name, path, base, high=None, sheet=None):
    """Serves the file at path as media name (its high definition and its
    screenshot sheet beside it when given); its URLs and ids."""
    with open(path, "rb") as f:
        cid, gcid, _, _ = content_ids.file_ids(f.read())
    url = "%s/media/%s" % (base, urllib.parse.quote(name))
    entry = {"name": name, "path": path, "high": high, "sheet": sheet, "url": url,
             "high_url": url + ".high" if high else "", "gcid": gcid.hex().upper(),
             "cid": cid.hex().upper(), "size": os.path.getsize(path),
             "sheet_url": "%s/sheet/%s" % (base, urllib.parse.quote(name)) if sheet else None}
    with lock:
        state["media"][name] = entry
    return {k: entry[k] for k in ("url", "high_url", "gcid", "cid", "size")}


def media_file(path):
    """The local file of a media path ("/media/N", "/media/N.high",
    "/sheet/N"); None when it is none."""
    kind, _, name = path.lstrip("/").partition("/")
    name = urllib.parse.unquote(name)
    with lock:
        if kind == "sheet":
            entry = state["media"].get(name)
            return entry and entry["sheet"]
        if kind != "media":
            return None
        entry = state["media"].get(name)
        if entry:
            return entry["path"]
        if name.endswith(".high"):
            entry = state["media"].get(name[:-len(".high")])
            return entry and entry["high"]
    return None


def play_answer(gcid):
    """What the offline service answers to a play-URL request for the
    content id gcid (hexadecimal): (result, [(url, size), ...]) for served
    media, None for an id that is not one of them."""
    with lock:
        entry = next((m for m in state["media"].values() if m["gcid"] == gcid.upper()), None)
        if entry is None:
            return None
        kind = state["play_answers"].pop(0) if state["play_answers"] else "ok"
    if kind in ("1", "2", "3", "4"):
        return int(kind), []
    if kind == "no_urls":
        return 0, []
    slots = [(entry["url"], entry["size"])]
    if entry["high"]:
        slots.append((entry["high_url"], os.path.getsize(entry["high"])))
    return 0, slots


def sheets_of(url):
    """The screenshot sheets of the media at url, None when it is no media
    (under the lock)."""
    for m in state["media"].values():
        if url in (m["url"], m["high_url"]):
            return [{"snpt_list": [{"snpt_url": m["sheet_url"]}]}] if m["sheet_url"] else []
    return None


def send_file(handler, path, head=False):
    """The file at path, whole or the one range the request asks for."""
    size = os.path.getsize(path)
    start, end, status = 0, size - 1, 200
    wanted = re.match(r"^bytes=(\d*)-(\d*)$", handler.headers.get("Range") or "")
    if wanted and (wanted.group(1) or wanted.group(2)):
        if wanted.group(1):
            start = int(wanted.group(1))
            end = min(int(wanted.group(2)), size - 1) if wanted.group(2) else size - 1
        else:  # the last N bytes
            start = max(size - int(wanted.group(2)), 0)
        if start >= size or start > end:
            handler.send_response(416)
            handler.send_header("Content-Range", "bytes */%d" % size)
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        status = 206
    handler.send_response(status)
    handler.send_header("Content-Type", mimetypes.guess_type(path)[0] or "video/mp4")
    handler.send_header("Accept-Ranges", "bytes")
    handler.send_header("Content-Length", str(end - start + 1))
    if status == 206:
        handler.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
    handler.end_headers()
    if head:
        return
    with open(path, "rb") as f:
        f.seek(start)
        left = end - start + 1
        while left > 0:
            chunk = f.read(min(left, 65536))
            if not chunk:
                break
            handler.wfile.write(chunk)
            left -= len(chunk)


def substitute(value, base):
    if isinstance(value, str):
        return value.replace("{base}", base)
    if isinstance(value, list):
        return [substitute(v, base) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, base) for k, v in value.items()}
    return value


HISTORY = re.compile(r"^/req_history_play_list/req_num/(\d+)/req_offset/(\d+)$")
SUBBT = re.compile(r"^/req_subBT/info_hash/([^/]+)/req_num/(\d+)/req_offset/(\d+)$")
ROUTES = ("/req_history_play_list", "/req_subBT", "/req_del_list", "/req_add_record",
          "/req_last_play_pos", "/req_report_play_pos", "/req_try_vod", "/subtitle/list",
          "/req_screensnpt_url")


def is_vod(path):
    return any(path == r or path.startswith(r + "/") for r in ROUTES)


def resp(value):
    return {"resp": dict({"ret": 0}, **value)}


def url_hash(url):
    """The 64-bit URL hash the client names a record by: MurmurHash64A, seed
    0x01000193, over the URL's UTF-8 bytes with its escapes removed (none
    when they are no UTF-8)."""
    data = urllib.parse.unquote_to_bytes(url)
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        data = b""
    m, mask = 0xC6A4A7935BD1E995, (1 << 64) - 1
    h = 0x01000193 ^ (len(data) * m & mask)
    whole = len(data) // 8 * 8
    for at in range(0, whole, 8):
        k = int.from_bytes(data[at:at + 8], "little") * m & mask
        k = (k ^ k >> 47) * m & mask
        h = (h ^ k) * m & mask
    if len(data) > whole:
        h = (h ^ int.from_bytes(data[whole:], "little")) * m & mask
    h = (h ^ h >> 47) * m & mask
    return h ^ h >> 47


def records_of(body):
    """The (url, name) pairs of an add-record body, each with what
    record_media knows of its file; None for a body that holds none."""
    try:
        value = json.loads(body or "null")
    except ValueError:
        return None
    urls = value.get("urls") if isinstance(value, dict) else None
    pairs = [(u["url"], u["name"]) for u in urls or []
             if isinstance(u, dict) and isinstance(u.get("url"), str) and u["url"]
             and isinstance(u.get("name"), str)]
    if not pairs:
        return None
    return [(url, name, (record_media[0](url) if record_media[0] else None) or {})
            for url, name in pairs]


def add_record(url, name, media):
    """Puts a played record in the history (under the lock)."""
    now = time.strftime("%Y-%m-%d %H:%M:%S")
    plain = urllib.parse.unquote(url)
    for item in state["history"]:
        if urllib.parse.unquote(item.get("src_url") or "") == plain:
            item["playtime"] = now
            return
    item = {"gcid": media.get("gcid"), "cid": media.get("cid"), "file_name": name,
            "url_hash": str(url_hash(url)), "src_url": url, "playtime": now, "createtime": now,
            "file_size": media.get("file_size", 0)}
    if "duration" in media:
        item["duration"] = media["duration"]
    state["history"].insert(0, item)


def history_hash(item):
    src = urllib.parse.unquote(item.get("src_url") or "")
    if src.startswith("bt://"):
        return ("info_hash", src[5:].split("/")[0])
    return ("url_hash", str(item.get("url_hash")))


def remember_position(report):
    """Keeps a reported position "HASH_POS_BT_INDEX" for the position
    queries of HASH (under the lock); a report of another form is only
    recorded."""
    parts = report.split("_")
    if len(parts) != 4 or not all(p.lstrip("-").isdigit() for p in parts):
        return
    url_hash, pos, bt, index = parts[0], int(parts[1]), int(parts[2]), int(parts[3])
    if not bt:
        state["positions"][url_hash] = {"is_bt_play": 0, "last_play_pos": pos}
        return
    known = state["positions"].get(url_hash) or {}
    files = [f for f in known.get("sub_list", []) if f.get("idx") != index]
    state["positions"][url_hash] = {"is_bt_play": 1,
                                    "sub_list": files + [{"idx": index, "last_play_pos": pos}]}


def answer(path, query, body, records):
    """The JSON value of a request (under the lock); records, those of an
    add-record body (records_of)."""
    q = urllib.parse.parse_qs(query)
    m = HISTORY.match(path)
    if m:
        num, offset = int(m.group(1)), int(m.group(2))
        items = state["history"]
        return resp({"record_num": len(items), "history_play_list": items[offset:offset + num]})
    m = SUBBT.match(path)
    if m:
        info_hash = urllib.parse.unquote(m.group(1))
        num, offset = int(m.group(2)), int(m.group(3))
        task = state["bt"].get(info_hash, {"main_task_url_hash": "0", "files": []})
        return resp({"info_hash": info_hash, "main_task_url_hash": task["main_task_url_hash"],
                     "subfile_list": task["files"][offset:offset + num]})
    if path == "/req_del_list":
        for key in ("url_hash", "info_hash"):
            if key in q:
                wanted = (key, q[key][0])
                state["history"] = [i for i in state["history"] if history_hash(i) != wanted]
        return resp({})
    if path == "/req_add_record":
        try:
            state["added"].append(json.loads(body or "null"))
        except ValueError:
            state["added"].append(body)
        if records is None:
            return {"resp": {"ret": 1}}
        for url, name, media in records:
            add_record(url, name, media)
        return resp({"res": [{"result": 0}]})
    if path == "/req_last_play_pos":
        url_hash = q.get("query_list", ["_"])[0].rsplit("_", 1)[0]
        known = state["positions"].get(url_hash)
        return resp({"res_list": [known] if known is not None else []})
    if path == "/req_report_play_pos":
        report = q.get("report_data", [""])[0]
        state["reported"].append(report)
        remember_position(report)
        return resp({})
    if path == "/req_try_vod":
        return resp(state["trans"])
    if path == "/subtitle/list":
        return {"ret": 0, "sublist": state["subtitles"]}
    if path == "/req_screensnpt_url":
        sheets = sheets_of(q.get("url", [""])[0])
        return {"ret": 0, "res_list": state["snpt"] if sheets is None else sheets}
    return None


def handle(handler, method, path, query, body):
    """Answers a request of the API; False when the path is not one of it."""
    if not is_vod(path):
        return False
    # Looked up before the lock: what the file is may take a while to learn.
    records = records_of(body) if path == "/req_add_record" else None
    with lock:
        state["requests"].append({"path": path, "query": query,
                                  "cookie": handler.headers.get("Cookie"),
                                  "referer": handler.headers.get("Referer"),
                                  "method": method, "body": body})
        fault = next((f for p, f in state["faults"].items() if path.startswith(p)), None)
        value = answer(path, query, body, records) if not fault else None
    if fault:
        kind = fault.get("kind")
        if kind == "silence":
            # Nothing is sent until the client gives up and hangs up.
            hang_up.wait(60)
            handler.close_connection = True
            return True
        if kind == "notjson":
            handler.send(200, b"<html>not json</html>", "text/html")
            return True
        if kind == "noresp":
            handler.send(200, b'{"ret": 0}', "application/json")
            return True
        value = {"ret": fault.get("value")} if path in ("/subtitle/list", "/req_screensnpt_url") \
            else {"resp": {"ret": fault.get("value")}}
    handler.send(200, json.dumps(value, ensure_ascii=False).encode("utf-8"), "application/json")
    return True


def control(handler, method, path, body, base):
    """The tests' control routes; False when the path is not one of them."""
    if not path.startswith("/sim/vod/"):
        return False
    name = path[len("/sim/vod/"):]
    if method == "POST" and name == "media":
        value = json.loads(body or "null")
        try:
            made = add_media(value["name"], value["path"], base, value.get("high"),
                             value.get("sheet"))
        except (OSError, KeyError, TypeError) as e:
            handler.send(400, str(e).encode("utf-8"))
            return True
        handler.send(200, json.dumps(made).encode("utf-8"), "application/json")
        return True
    with lock:
        if method == "GET" and name == "state":
            view = {k: state[k] for k in ("requests", "history", "added", "reported")}
            handler.send(200, json.dumps(view, ensure_ascii=False).encode("utf-8"),
                         "application/json")
            return True
        value = substitute(json.loads(body or "null"), base)
        if name == "play_answers":
            state["play_answers"] = list(value)
        elif name == "history":
            state["history"] = value
        elif name.startswith("bt/"):
            state["bt"][urllib.parse.unquote(name[3:])] = value
        elif name == "positions":
            state["positions"] = value
        elif name == "trans":
            state["trans"] = value
        elif name == "subtitles":
            state["subtitles"] = value
        elif name == "snpt":
            state["snpt"] = value
        elif name == "fault":
            if value.get("kind") is None:
                state["faults"].pop(value["path"], None)
            else:
                state["faults"][value["path"]] = value
        else:
            handler.send(404, b"")
            return True
    handler.send(200, b"ok")
    return True
