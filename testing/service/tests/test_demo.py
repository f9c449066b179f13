"""The demonstration's simulator (run.py, started as scripts/run starts it)
has no dead end for a person trying the application: the registration's
picture can be read, a video played from the offline list joins the
cloud-play history, and the demo account shows its own name.

Run: python3 -m unittest discover -s testing/service/tests
"""
import json
import os
import queue
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.dirname(HERE)
sys.path.insert(0, os.path.dirname(SERVICE))

import content_ids  # noqa: E402

DEMO_USER_ID = 1234567
DEMO_SESSION = b"S3SS10N-abc"


def png_pixels(data):
    """The rows of (r, g, b) of an 8-bit grey or RGB PNG, as any viewer
    decodes it (every row filter)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (0, 2) and interlace == 0, header
    step = 3 if colour == 2 else 1
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        at = y * (stride + 1)
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        for x in range(stride):
            a = line[x - step] if x >= step else 0
            b = previous[x]
            c = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        rows.append([tuple(line[x:x + step]) * (3 // step) for x in range(0, stride, step)])
    return rows


def luma(p):
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) // 1000


def characters(rows):
    """The shapes a reader sees in a picture, left to right: the dark
    pixels, cut where a column holds none, each cut to its own box."""
    dark = [[luma(p) < 128 for p in row] for row in rows]
    inked = [any(row[x] for row in dark) for x in range(len(rows[0]))]
    runs, start = [], None
    for x, ink in enumerate(inked + [False]):
        if ink and start is None:
            start = x
        elif not ink and start is not None:
            runs.append((start, x))
            start = None
    shapes = []
    for left, right in runs:
        lines = [row[left:right] for row in dark]
        used = [y for y, line in enumerate(lines) if any(line)]
        shapes.append(tuple("".join("#" if d else "." for d in lines[y])
                            for y in range(used[0], used[-1] + 1)))
    return shapes


def differing(a, b):
    """Pixels in which two shapes differ, laid over one another at their
    top left corners."""
    height, width = max(len(a), len(b)), max(len(a[0]), len(b[0]))

    def at(s, y, x):
        return y < len(s) and x < len(s[y]) and s[y][x] == "#"
    return sum(at(a, y, x) != at(b, y, x) for y in range(height) for x in range(width))


class Demo(unittest.TestCase):
    """One simulator for the file, started as scripts/run starts it (without
    the LAN share and the made media)."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory(prefix="nimbra-demo-test.")
        cls.sim = subprocess.Popen(
            [sys.executable, os.path.join(SERVICE, "run.py"), "--home", cls.home.name,
             "--no-media", "--tasks=0", "--demo-history", "--offline=--bt-task",
             "--offline=--media-tasks"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        cls.lines = queue.Queue()
        threading.Thread(target=lambda: [cls.lines.put(line) for line in cls.sim.stdout],
                         daemon=True).start()
        cls.ports, cls.files = {}, None
        while True:
            try:
                line = cls.lines.get(timeout=120).strip()
            except queue.Empty:
                cls.tearDownClass()
                raise AssertionError("the simulator did not say ready")
            name, _, value = line.partition(" ")
            if line == "ready":
                break
            if name == "files":
                cls.files = value
            elif value.isdigit():
                cls.ports[name] = int(value)

    @classmethod
    def tearDownClass(cls):
        cls.sim.terminate()
        try:
            cls.sim.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cls.sim.kill()
            cls.sim.wait()
        cls.home.cleanup()

    def url(self, server, path):
        return "http://127.0.0.1:%d%s" % (self.ports[server], path)

    def fetch(self, server, path, body=None, headers=None):
        request = urllib.request.Request(self.url(server, path), data=body,
                                         headers=headers or {})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.read(), reply.headers

    def logged(self, wanted):
        """The next log line of the simulator for which wanted is true."""
        while True:
            line = self.lines.get(timeout=30)
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if isinstance(entry, dict) and wanted(entry):
                return entry

    def picture(self):
        """A verification picture, its session cookie and the code the
        server keeps for it."""
        data, headers = self.fetch("registration", "/image?t=MDA")
        cookie = headers["Set-Cookie"].split(";")[0]
        entry = self.logged(lambda e: e.get("get") == "/image")
        self.assertEqual("regsession=" + entry["cookie"], cookie)
        return png_pixels(data), cookie, entry["code"]

    def nickname(self, user_id, session):
        """The nickname in the member server's user-information reply."""
        body = (struct.pack("<H", 3) + struct.pack("<Q", user_id)
                + struct.pack("<I", len(session)) + session)
        rest = struct.pack("<IH", 0, 0) + body
        data, _ = self.fetch("member", "/", struct.pack("<III", 100, 1, len(rest)) + rest)
        self.assertEqual(struct.unpack("<H", data[18:20])[0], 3)
        self.assertEqual(data[20], 0, "the user information answers")
        length = struct.unpack("<I", data[21:25])[0]
        return data[25:25 + length].decode("utf-8")

    def test_a_person_reads_the_verification_picture_and_registers(self):
        # The shapes learnt from pictures whose code the server's log names,
        # until each character of the codes has been seen. A character
        # always looks the same, two never alike: the picture alone tells
        # the code.
        seen = {}
        for _ in range(400):
            rows, _, code = self.picture()
            self.assertLessEqual((len(rows[0]), len(rows)), (142, 44),
                                 "it fits the screen's code button")
            shapes = characters(rows)
            self.assertEqual(len(shapes), 5, "five characters apart: %s" % code)
            for char, shape in zip(code, shapes):
                self.assertEqual(seen.setdefault(char, shape), shape, char)
            if len(seen) == 32:
                break
        self.assertEqual(len(seen), 32, "the codes' characters")
        for a in seen:
            for b in seen:
                if a < b:
                    self.assertGreaterEqual(differing(seen[a], seen[b]), 32,
                                            "%s and %s are told apart by two dots or more"
                                            % (a, b))

        # A new picture, read by its shapes alone.
        rows, cookie, _ = self.picture()
        by_shape = {shape: char for char, shape in seen.items()}
        code = "".join(by_shape[shape] for shape in characters(rows))
        form = urllib.parse.urlencode({
            "m": "new", "type": "3", "account": "reader01",
            "psw": "e10adc3949ba59abbe56e057f20f883e", "psw2": "5", "nickname": "reader01",
            "verifycode": code, "verifytype": "MDA", "f": "1001"}).encode()
        data, _ = self.fetch("registration", "/register", form, {"Cookie": cookie})
        answer = json.loads(data)
        self.assertEqual(answer["result"], 0, answer)
        self.assertEqual(self.nickname(int(answer["usernewno"]), b""), "reader01")

    def test_the_demo_account_shows_its_own_name(self):
        self.assertEqual(self.nickname(DEMO_USER_ID, DEMO_SESSION), "demo")

    def history(self):
        data, _ = self.fetch("cloudplay", "/req_history_play_list/req_num/30/req_offset/0"
                             "?type=all&order=commit")
        return json.loads(data)["resp"]["history_play_list"]

    def add_record(self, url, name):
        body = json.dumps({"urls": [{"id": "1", "url": url, "name": name}]}).encode()
        data, _ = self.fetch("cloudplay", "/req_add_record?userid=%d&from=vlist&platform=1"
                             "&sessionid=%s&option=2" % (DEMO_USER_ID, DEMO_SESSION.decode()),
                             body, {"Content-Type": "application/json"})
        return json.loads(data)["resp"]

    def test_a_video_played_from_the_offline_list_joins_the_cloud_play_history(self):
        before = self.history()
        # The offline list's clip, as its record names it (escaped) and
        # again plainly: one record, played again.
        for url in ("http%3A//src.test/clip.mp4", "http://src.test/clip.mp4"):
            with self.subTest(url=url):
                self.assertEqual(self.add_record(url, "clip.mp4")["ret"], 0)
                after = self.history()
                self.assertEqual(len(after), len(before) + 1)
                item = after[0]
                self.assertEqual(item["file_name"], "clip.mp4")
                self.assertEqual(item["src_url"], "http%3A//src.test/clip.mp4")
                with open(os.path.join(self.files, "clip.mp4"), "rb") as f:
                    data = f.read()
                cid, gcid, _, _ = content_ids.file_ids(data)
                # What cloud play opens it by, as the offline task does.
                self.assertEqual((item["gcid"], item["cid"], item["file_size"]),
                                 (gcid.hex().upper(), cid.hex().upper(), len(data)))
                self.assertEqual(item["duration"], 3000)
                self.assertRegex(item["playtime"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(after[1:], before, "the others as they were")

    def test_a_record_is_named_by_the_hash_of_its_unescaped_url(self):
        # The client's URL hash of the text "abc", with and without an
        # escape (no task has that URL: the record has no ids).
        for url in ("abc", "a%62c"):
            self.assertEqual(self.add_record(url, "abc")["ret"], 0)
        named = [i for i in self.history() if i["src_url"] == "abc"]
        self.assertEqual(len(named), 1)
        self.assertEqual(int(named[0]["url_hash"]), 0xB0DA3E04565BF1E1)
        self.assertIsNone(named[0]["gcid"])

    def test_a_body_without_records_adds_nothing(self):
        before = self.history()
        for body in (b"{not json", b'{"urls": []}', b'{"urls": [{"name": "x"}]}', b"[1]"):
            with self.subTest(body=body):
                data, _ = self.fetch("cloudplay", "/req_add_record?userid=1", body)
                self.assertNotEqual(json.loads(data)["resp"]["ret"], 0)
        self.assertEqual(self.history(), before)


if __name__ == "__main__":
    unittest.main()
