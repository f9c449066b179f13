#!/usr/bin/python3
"""The service simulator: the service's servers in one process on 127.0.0.1,
for the application and its tests (the servers of the real service are not
reachable from here).

Usage: run.py --home DIR [--user NAME:PASSWORD] [--tasks N] [--no-media] [--demo-history]
              [--lan-share] [--vod-play-answer=KIND ...]
              [--member=OPTION ...] [--offline=ACTION ...]
              [--user-info=OPTION ...] [--registration=OPTION ...]
              [--config=OPTION ...] [--down=NAME ...]

Starts the account servers (member.py, with the demo account, whose
nickname is its name; user_info.py, the user-information server;
registration.py, the verification-image and registration servers), the
offline-download service (offline.py, with N tasks, serving the media files
that ffmpeg makes at start: a short video and a short song; its play URLs
name the cloud-play host's media), the
configuration host (config.py: the main configuration file, the browser's
lists, token uploads, feedback), the cloud-play API host (cloudplay.py: the
CDN speed test, subtitle files, and the media made at start, a 20 s video
in two definitions with its screenshot sheet, the short video and the
download site's film, with ranges), the statistics report server (report.py,
also the statistics host of the play reports), the partner site of the
partner login (partner.py) and the web sites the in-app browser reaches
(web_sites.py: search, download and resource-directory sites; the download
site's films are media made at start, and an offline task created from a
film's link plays it), each on a port the system picks. With --lan-share a
computer of the local network shares a folder of a film and a text under a
password (lan_share.py's sharing program, "DEMO-PC", password
"share-pass") where a computer of the LAN is: on the address of the
default route's interface, at the sharing program's port 5162. The
client's search probes that port on the addresses of its network when that
network is a private one, as a home network is, and finds it there. The
--member, --offline, --user-info, --registration and --config arguments are
handed to that module as its own options or actions (see each module; the
configuration names version 1.0 as the newest unless --config=--version=...
names another). A server named
by --down is closed before the client is pointed at it, and its name gets a
port that refuses every connection (held bound, never listening, so that no
other server can take it), as a server that is down. With --demo-history the cloud-play history holds
two of those videos played today and a BT task of two of them played
yesterday, all with their real content ids, so that they play, and one
online subtitle (cues every two seconds) offered for each; a BT task
created through the offline service then comes first in it, played now,
with the short video as its file. A record the client adds to the history
(a video played, from the offline list too) comes first in it, with the
ids, size and length of the offline task's file of that URL, so that it
plays from cloud play as well. Every BT task of the offline service
lists the files cloud play lists under its info hash (one it does not
know gets the short video, named after the task), with their real sizes
and content ids, so that they play from the offline list too. Each
--vod-play-answer is the next answer of the offline service to a play-URL
request for those videos, as cloudplay_vod.py's play_answers take them
("1" to "4": that result code; "no_urls"; "ok"). Before it serves, it points a client whose home
folder is DIR at them:
  - the engine's hosts are merged into DIR/Documents/nimbraHD/gqm/gqm.cfg
    ("key=value" lines; every other key is kept as it stands);
  - the application's address keys are merged into its user defaults,
    DIR/Library/Preferences/defaults.archive (the foundation's typed JSON;
    other keys kept).
Then it prints one "NAME PORT" line per server (the LAN share's "lan_share
ADDRESS:PORT", or "lan_share none" when the machine has no such address or
the port is taken), a line "files DIR" naming
the folder of the media files made at start (for tests that compare what
the application shows with them), and a line "ready", and serves until
SIGTERM or SIGINT.
"""
import argparse
import functools
import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cloudbox  # noqa: E402
import cloudplay  # noqa: E402
import cloudplay_vod  # noqa: E402
import config  # noqa: E402
import lan_share  # noqa: E402
import member  # noqa: E402
import offline  # noqa: E402
import partner  # noqa: E402
import registration  # noqa: E402
import report  # noqa: E402
import user_info  # noqa: E402
import web_sites  # noqa: E402

HOST = "127.0.0.1"
DEMO_USER = "demo"
DEMO_PASSWORD = "demo-pass"

# The application's own address keys in its user defaults.
DEFAULTS_CONFIG_HOST = "NBServiceConfigHost"
DEFAULTS_USER_INFO = "NBServiceUserInfoHost"
DEFAULTS_VERIFY = "NBServiceVerifyHost"
DEFAULTS_REGISTER = "NBServiceRegisterHost"
DEFAULTS_ACCOUNT_SITE = "NBServiceAccountSite"
DEFAULTS_ALLIANCE_SITE = "NBServiceAllianceSite"
DEFAULTS_STAT_HOST = "NBServiceStatHost"
DEFAULTS_VOD_API_HOST = "NBServiceVodApiHost"
DEFAULTS_WALKBOX_HOST = "NBServiceWalkboxHost"
DEFAULTS_IMAGE_HOST = "NBServiceImageHost%d"


def engine_settings(ports):
    """The engine settings that name the simulator's servers."""
    items = {}
    for role in ("main_server", "portal_server", "vip_main_server", "vip_portal_server"):
        items["member.%s_host" % role] = HOST
        items["member.%s_port" % role] = ports["member"]
    items["member.report_host"] = HOST
    items["member.report_port"] = ports["member"]
    for role in ("server", "play", "flux", "config"):
        items["vaveri.%s_host" % role] = HOST
        items["vaveri.%s_port" % role] = ports["offline"]
    items["report.host"] = HOST
    items["report.port"] = ports["report"]
    return {k: str(v) for k, v in items.items()}


def web_sites_defaults(ports):
    """The browser's site keys: the three search sites on one server, the
    download and directory sites."""
    search = "%s:%d" % (HOST, ports["web_search"])
    keys = {key: search for key in ("NBDetectMicroblogSearchHost", "NBDetectWebSearchHost",
                                    "NBDetectSecondWebSearchHost")}
    keys["NBDetectDownloadSiteHost"] = "%s:%d" % (HOST, ports["web_download"])
    keys["NBDetectDirectorySiteHost"] = "%s:%d" % (HOST, ports["web_directory"])
    return keys


def write_atomically(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".sim-tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def merge_config(path, items):
    """Sets items in a "key=value" file, keeping the order and every other line."""
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().splitlines()
    pending = dict(items)
    for i, line in enumerate(lines):
        key = line.partition("=")[0].strip()
        if key in pending:
            lines[i] = "%s=%s" % (key, pending.pop(key))
    lines += ["%s=%s" % kv for kv in pending.items()]
    write_atomically(path, "".join(line + "\n" for line in lines))


def merge_defaults(path, items):
    """Sets text keys in the foundation's archive of the user defaults. A
    file that is no such archive is replaced, as the application would."""
    values = {}
    try:
        with open(path, encoding="utf-8") as f:
            archive = json.load(f)
        if isinstance(archive, list) and len(archive) == 2 and archive[0] == "m" \
                and isinstance(archive[1], dict):
            values = archive[1]
    except (OSError, ValueError):
        pass
    for key, value in items.items():
        values[key] = ["s", value]
    write_atomically(path, json.dumps(["m", values], ensure_ascii=False))


def cloud_video(size):
    """ffmpeg's arguments of the 20 s cloud-play video at size, streamable
    from its front."""
    return ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=25:duration=20" % size,
            "-f", "lavfi", "-i", "sine=frequency=330:duration=20", "-c:v", "libx264",
            "-threads", "1",
            "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
            "-shortest", "-movflags", "+faststart"]


# Media files made by ffmpeg: the short video and song that the offline
# service serves, the cloud-play video with its high definition and its
# screenshot sheet (one cell every 0.2 s, 10 x 10 cells of 160 x 90), and
# the film of the download site.
MEDIA_JOBS = {
    "demo.mp4": ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                 "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"],
    "demo.mp3": ["-f", "lavfi", "-i", "sine=frequency=660:duration=2"],
    "cloud.mp4": cloud_video("320x180"),
    "cloud-high.mp4": cloud_video("480x270"),
    "cloud-sheet.jpg": ["-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=20",
                        "-vf", "fps=5,scale=160:90,tile=10x10", "-frames:v", "1"],
    "film.mkv": ["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10",
                 "-f", "lavfi", "-i", "sine=frequency=523:duration=10", "-c:v", "libx264",
                 "-threads", "1", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-shortest"],
}
CLOUD_FILES = ("cloud.mp4", "cloud-high.mp4", "cloud-sheet.jpg")


def media_cache():
    """The folder that keeps the made media between runs, this user's own
    (None when the temporary folder holds something else under its name):
    ffmpeg's encodes cost each start some seconds of both cores of a small
    machine, and the journeys start a simulator each, side by side."""
    path = os.path.join(tempfile.gettempdir(), "nimbra-sim-media-cache-%d" % os.getuid())
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    except OSError:
        return None
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or info.st_mode & 0o077:
        return None
    return path


def media_key(name, args):
    """A made file's name in the cache: its arguments and the ffmpeg that
    made it, so that another recipe or another ffmpeg makes it anew."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return None
    binary = os.stat(ffmpeg)
    recipe = json.dumps([name, args, binary.st_size, binary.st_mtime_ns])
    return hashlib.sha256(recipe.encode()).hexdigest()[:32] + "-" + name


def copy_whole(source, target):
    """Copies source to target through a file of its own beside target,
    renamed into place: a reader never sees half of it; False on failure."""
    part = "%s.%d.part" % (target, os.getpid())
    try:
        shutil.copyfile(source, part)
        os.replace(part, target)
        return True
    except OSError:
        try:
            os.unlink(part)
        except OSError:
            pass
        return False


def make_media(folder):
    """The media files, taken from the cache or made side by side (and then
    kept there); gives the names made (none without ffmpeg)."""
    cache = media_cache()
    keys = {name: media_key(name, args) for name, args in MEDIA_JOBS.items()} if cache else {}
    made = []
    jobs = {}
    for name, args in MEDIA_JOBS.items():
        if keys.get(name) and copy_whole(os.path.join(cache, keys[name]),
                                         os.path.join(folder, name)):
            made.append(name)
            continue
        try:
            jobs[name] = subprocess.Popen(["ffmpeg", "-v", "error", "-y"] + args
                                          + [os.path.join(folder, name)],
                                          stdin=subprocess.DEVNULL)
        except OSError:
            pass
    for name, job in jobs.items():
        try:
            if job.wait(timeout=60) == 0:
                made.append(name)
                if keys.get(name):
                    copy_whole(os.path.join(folder, name), os.path.join(cache, keys[name]))
        except subprocess.TimeoutExpired:
            job.kill()
            job.wait()
    return made


# The sockets that hold the ports of servers that are down, for the life of
# the process.
held_ports = []


def hold_refusing_port():
    """A port on which every connection is refused, and stays refused: a TCP
    socket bound without SO_REUSEADDR and never listening. Closing a server
    would free its port, so that a server of another process started later
    (a test running beside this one) could take it and answer in its stead;
    a socket left listening would accept connections and never answer them,
    so that a client would wait for its time-out instead of being refused."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((HOST, 0))
    held_ports.append(sock)
    return sock.getsockname()[1]


def start_http(ports, name, server, down):
    if name in down:
        server.server_close()
        ports[name] = hold_refusing_port()
        return
    ports[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def start_servers(args, media_dir):
    """Starts every server in its own threads and gives their ports by name."""
    ports = {}
    down = set(args.down)
    # The account's nickname is its name, as a registration without one
    # makes it.
    nickname = "--nickname=%s" % args.user.partition(":")[0]
    start_http(ports, "member", member.make(["--user=%s" % args.user, nickname] + args.member),
               down)
    start_http(ports, "offline", offline.make(
        ["--tasks=%d" % args.tasks, "--files=%s" % media_dir] + args.offline), down)
    sites = web_sites.make([])
    start_http(ports, "config", config.make(
        ["--films-site=http://%s:%d/" % (HOST, sites["web_download"].server_address[1]),
         "--directory-site=http://%s:%d/" % (HOST, sites["web_directory"].server_address[1])]
        + args.config), down)
    start_http(ports, "user_info", user_info.make(args.user_info), down)
    start_http(ports, "registration", registration.make(args.registration), down)
    start_http(ports, "cloudplay", cloudplay.make([]), down)
    start_http(ports, "partner", partner.make([]), down)
    start_http(ports, "cloudbox", cloudbox.make([], member.session_user,
                                                demo_files=not args.no_media), down)
    for name, server in sites.items():
        start_http(ports, name, server, down)

    listener = report.listen(HOST)
    ports["report"] = listener.getsockname()[1]
    threading.Thread(target=report.serve, args=(listener,), daemon=True).start()
    return ports


DEMO_SHARE_NAME = "DEMO-PC"
DEMO_SHARE_PASSWORD = "share-pass"


def start_lan_share(media_dir, media):
    """The demo computer's sharing program on the address of the default
    route's interface, serving a folder of a film and a text; its
    "ADDRESS:PORT", or "none"."""
    address = lan_share.lan_address()
    if address is None:
        return "none"
    root = os.path.join(media_dir, DEMO_SHARE_NAME)
    os.makedirs(os.path.join(root, "电影"))
    os.makedirs(os.path.join(root, "文档"))
    if "film.mkv" in media:
        os.link(os.path.join(media_dir, "film.mkv"), os.path.join(root, "电影", "城市漫步.mkv"))
    with open(os.path.join(root, "文档", "说明.txt"), "w", encoding="utf-8") as f:
        f.write("演示用的共享文件夹：电脑上的文件，平板上看。\n")
    args = lan_share.share_parser().parse_args(
        ["--address", address, "--root", root, "--name", DEMO_SHARE_NAME,
         "--password", DEMO_SHARE_PASSWORD])
    try:
        server = lan_share.share_server(args)
    except OSError:
        return "none"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "%s:%d" % (address, args.port)


def main():
    parser = argparse.ArgumentParser(description="The service simulator.")
    parser.add_argument("--home", required=True, help="the client's home folder")
    parser.add_argument("--user", default="%s:%s" % (DEMO_USER, DEMO_PASSWORD),
                        help="the account, NAME:PASSWORD")
    parser.add_argument("--tasks", type=int, default=3, help="offline tasks to start with")
    parser.add_argument("--no-media", action="store_true", help="make no media files")
    parser.add_argument("--demo-history", action="store_true",
                        help="a cloud-play history of a few videos")
    parser.add_argument("--lan-share", action="store_true",
                        help="a computer of the local network sharing a folder")
    parser.add_argument("--vod-play-answer", action="append", default=[],
                        choices=["ok", "1", "2", "3", "4", "no_urls"],
                        help="the next play-URL answer for the served videos")
    for name in ("member", "offline", "user-info", "registration", "config"):
        parser.add_argument("--" + name, action="append", default=[],
                            help="an option or action of that module")
    parser.add_argument("--down", action="append", default=[],
                        help="a server that is down (its name as printed)")
    args = parser.parse_args()

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())

    media_dir = tempfile.mkdtemp(prefix="nimbra-sim-media.")
    try:
        media = [] if args.no_media else make_media(media_dir)
        return serve(args, stop, media_dir, media)
    finally:
        shutil.rmtree(media_dir, ignore_errors=True)


def serve_cloud_media(ports, media_dir, media):
    """The made videos as the cloud-play host's media, which the offline
    service's play URLs name; each one's URL and ids by file name."""
    base = "http://%s:%d" % (HOST, ports["cloudplay"])
    offline.play_answer[0] = cloudplay_vod.play_answer
    served = {}
    if all(name in media for name in CLOUD_FILES):
        served["cloud.mp4"] = cloudplay_vod.add_media(
            "cloud.mp4", os.path.join(media_dir, "cloud.mp4"), base,
            high=os.path.join(media_dir, "cloud-high.mp4"),
            sheet=os.path.join(media_dir, "cloud-sheet.jpg"))
    if "demo.mp4" in media:
        served["demo.mp4"] = cloudplay_vod.add_media(
            "demo.mp4", os.path.join(media_dir, "demo.mp4"), base)
    return served


# The download site's films, by the extension of the name asked for: the
# media each one is.
FILMS = {".mkv": "film.mkv", ".mp4": "demo.mp4"}


def serve_films(ports, media_dir, media, served):
    """The download site serves the made media as its films, and an offline
    task created from a film's link is that media, played through the
    cloud-play host as the others are."""
    base = "http://%s:%d" % (HOST, ports["cloudplay"])
    ids = dict(served)
    if "film.mkv" in media:
        ids["film.mkv"] = cloudplay_vod.add_media("film.mkv", os.path.join(media_dir, "film.mkv"),
                                                  base)
    by_path = {}
    for ext, name in FILMS.items():
        if name in ids:
            path = os.path.join(media_dir, name)
            web_sites.Sites.films[ext] = path
            by_path[path] = ids[name]
    offline.url_task_media[0] = lambda link: by_path.get(web_sites.film_at(link))


DEMO_BT_HASH = "5A" * 20


DEMO_SUBTITLE = "城市漫步.简体中文.srt"


def demo_subtitle_text(seconds=20):
    """A cue every two seconds for the length of the longer video."""
    cues = ["%d\n00:00:%02d,000 --> 00:00:%02d,800\n字幕 %d\n" % (n + 1, 2 * n, 2 * n + 1, n + 1)
            for n in range(seconds // 2)]
    return "\n".join(cues)


def set_demo_history(served, base):
    """The cloud-play history of a user who played the two videos today and
    a BT task holding both yesterday; one online subtitle (the host at base
    serves it) is offered for whatever plays."""
    today = time.strftime("%Y-%m-%d")
    yesterday = time.strftime("%Y-%m-%d", time.localtime(time.time() - 86400))
    names = {"cloud.mp4": ("城市漫步.mp4", 20000), "demo.mp4": ("Lecture 01.mp4", 2000)}
    items = [{"gcid": m["gcid"], "cid": m["cid"],
              "file_name": urllib.parse.quote(names[key][0]), "url_hash": str(9000 + i),
              "src_url": m["url"], "duration": names[key][1],
              "playtime": "%s %02d:00:00" % (today, 10 - i), "file_size": m["size"]}
             for i, (key, m) in enumerate(served.items())]
    if items:
        items.append({"gcid": None, "cid": None, "file_name": urllib.parse.quote("旅行合集"),
                      "url_hash": "9100", "src_url": "bt://" + DEMO_BT_HASH,
                      "playtime": yesterday + " 20:00:00", "file_size": 0})
    files = [{"gcid": m["gcid"], "cid": m["cid"],
              "name": urllib.parse.quote("第%d集.mp4" % (i + 1)), "file_size": m["size"],
              "index": i, "duration": names[key][1]}
             for i, (key, m) in enumerate(served.items())]
    with cloudplay_vod.lock:
        cloudplay_vod.state["history"] = items
        cloudplay_vod.state["bt"][DEMO_BT_HASH] = {"main_task_url_hash": "9100",
                                                   "files": files}
        cloudplay_vod.state["subtitles"] = [
            {"sname": DEMO_SUBTITLE, "scid": "5D" * 20,
             "surl": base + "/subtitle/" + urllib.parse.quote(DEMO_SUBTITLE)}]
    with cloudplay.lock:
        cloudplay.set_subtitle(DEMO_SUBTITLE, demo_subtitle_text())


def bt_files_of(served):
    """The files of a BT task: those cloud play lists under its info hash;
    one it does not know yet gets the short video, named after the task,
    in both lists. Each with the URL its media is served at (None without
    the video, as without ffmpeg)."""
    urls = {m["gcid"]: m["url"] for m in served.values()}

    def files_of(task):
        info_hash = task["source"][len("bt://"):]
        clip = served.get("demo.mp4")
        with cloudplay_vod.lock:
            known = cloudplay_vod.state["bt"].get(info_hash)
            if known is None and clip:
                known = {"main_task_url_hash": str(task["id"]), "files": [
                    {"gcid": clip["gcid"], "cid": clip["cid"],
                     "name": urllib.parse.quote(task["name"] + ".mp4"),
                     "file_size": clip["size"], "index": 0, "duration": 2000}]}
                cloudplay_vod.state["bt"][info_hash] = known
            files = [dict(f) for f in known["files"]] if known else []
        for f in files:
            f["name"] = urllib.parse.unquote(f["name"])
            f["url"] = urls.get(f["gcid"])
        return [f for f in files if f["url"]] or None
    return files_of


def list_created_bt_tasks(files_of):
    """Each BT task created through the offline service comes first in the
    cloud-play history, played now, with its files: what a user opens from
    cloud play once the task is added."""
    def created(task):
        files_of(task)
        item = {"gcid": None, "cid": None, "file_name": urllib.parse.quote(task["name"]),
                "url_hash": str(task["id"]), "src_url": task["source"],
                "playtime": time.strftime("%Y-%m-%d %H:%M:%S"), "file_size": 0}
        with cloudplay_vod.lock:
            cloudplay_vod.state["history"].insert(0, item)
    offline.bt_task_created[0] = created


@functools.lru_cache(maxsize=None)
def media_length(path):
    """The length of the media file at path in milliseconds, as ffprobe
    reads it; None when it cannot."""
    try:
        done = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                               "-of", "csv=p=0", path], capture_output=True, text=True,
                              timeout=10, stdin=subprocess.DEVNULL)
        return int(float(done.stdout.strip()) * 1000)
    except (OSError, ValueError, subprocess.TimeoutExpired):
        return None


def record_media_of():
    """What a cloud-play record of a source URL shows of its file: the ids
    and size of the offline task of that URL, the length of its file (an
    offline task's own file, or the video the cloud-play host serves under
    the same ids)."""
    def media_of(url):
        source = urllib.parse.unquote(url)
        with offline.lock:
            task = next((dict(t) for t in offline.tasks
                         if t["source"] == source and t.get("gcid")), None)
        if task is None:
            return None
        found = {"gcid": task["gcid"], "cid": task["cid"], "file_size": task["size"]}
        path = offline.media.get(task["id"], {}).get("file")
        with cloudplay_vod.lock:
            path = path or next((m["path"] for m in cloudplay_vod.state["media"].values()
                                 if m["gcid"] == task["gcid"]), None)
        length = media_length(path) if path else None
        if length is not None:
            found["duration"] = length
        return found
    return media_of


def serve(args, stop, media_dir, media):
    ports = start_servers(args, media_dir)
    home = os.path.abspath(args.home)
    merge_config(os.path.join(home, "Documents", "nimbraHD", "gqm", "gqm.cfg"),
                 engine_settings(ports))
    box = "http://%s:%d" % (HOST, ports["cloudbox"])
    merge_defaults(os.path.join(home, "Library", "Preferences", "defaults.archive"),
                   {DEFAULTS_CONFIG_HOST: "http://%s:%d" % (HOST, ports["config"]),
                    DEFAULTS_USER_INFO: "http://%s:%d" % (HOST, ports["user_info"]),
                    DEFAULTS_VERIFY: "http://%s:%d" % (HOST, ports["registration"]),
                    DEFAULTS_REGISTER: "http://%s:%d" % (HOST, ports["registration"]),
                    DEFAULTS_ACCOUNT_SITE: "http://%s:%d" % (HOST, ports["member"]),
                    DEFAULTS_ALLIANCE_SITE: "http://%s:%d" % (HOST, ports["partner"]),
                    DEFAULTS_STAT_HOST: "http://%s:%d" % (HOST, ports["report"]),
                    DEFAULTS_VOD_API_HOST: "http://%s:%d" % (HOST, ports["cloudplay"]),
                    DEFAULTS_WALKBOX_HOST: box,
                    **{DEFAULTS_IMAGE_HOST % n: url
                       for n, url in enumerate(cloudbox.image_hosts(box))},
                    **web_sites_defaults(ports)})
    served = serve_cloud_media(ports, media_dir, media)
    serve_films(ports, media_dir, media, served)
    with cloudplay_vod.lock:
        cloudplay_vod.state["play_answers"] = list(args.vod_play_answer)
    cloudplay_vod.record_media[0] = record_media_of()
    files_of = bt_files_of(served)
    if args.demo_history:
        set_demo_history(served, "http://%s:%d" % (HOST, ports["cloudplay"]))
        list_created_bt_tasks(files_of)
    offline.set_bt_task_files(files_of)
    if args.lan_share:
        ports["lan_share"] = start_lan_share(media_dir, media)
    for name, port in ports.items():
        print(name, port, flush=True)
    for name in media:
        if name in CLOUD_FILES:
            continue
        print("media http://%s:%d/%s" % (HOST, ports["offline"], name), flush=True)
    print("files", media_dir, flush=True)
    print("ready", flush=True)
    while not stop.wait(3600):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
