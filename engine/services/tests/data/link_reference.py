"""Reference cases for the link utilities, made with Python's own base64 and
urllib.parse, independently of the engine. One case a line, fields separated
by a blank; texts that may hold blanks are written in hexadecimal.

  b64 <text> <decoded bytes, hex>
  magnet <link> <info hash, hex> <exact length> <name, hex>
  url <url> <file name, hex>
"""
import base64
import random
import sys
from urllib.parse import quote, unquote, urlsplit, parse_qs

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 19)
# Characters the engine replaces by "_" in file names.
FORBIDDEN = '<>/\\|:"*?\t\r\n'
STEM = "abcXYZ019 -_().,'!~+%<>|:\"*?\u4e2d\u6587"
EXTENSIONS = [".avi", ".mkv", ".mp4", ".rmvb", ".iso", ".txt"]


def hexs(b):
    return b.hex() if b else "-"


def valid_name(name):
    return "".join("_" if c in FORBIDDEN else c for c in name)


def random_name():
    stem = "n" + "".join(rng.choice(STEM) for _ in range(rng.randint(0, 40)))
    return stem + rng.choice(EXTENSIONS)


def base64_cases():
    for _ in range(200):
        data = bytes(rng.randrange(256) for _ in range(rng.randint(1, 90)))
        text = base64.b64encode(data).decode()
        if rng.random() < 0.5:
            text = text.rstrip("=")
        # The engine's decoder ignores one trailing "/" (wrapped links end in
        # one); such texts have no common answer.
        if text.endswith("/"):
            continue
        padded = text + "=" * (-len(text) % 4)
        print("b64", text, hexs(base64.b64decode(padded)))


def magnet_cases():
    for _ in range(100):
        digest = bytes(rng.randrange(256) for _ in range(20))
        if rng.random() < 0.5:
            h = digest.hex()
            h = h.upper() if rng.random() < 0.5 else h
        else:
            h = base64.b32encode(digest).decode()
            h = h.lower() if rng.random() < 0.3 else h
        size = rng.randrange(1 << 62)
        name = random_name()
        params = ["xl=%d" % size, "dn=" + quote(name, safe=""),
                  "tr=" + quote("http://tracker.example/announce?x=1", safe="")]
        rng.shuffle(params)
        link = "magnet:?xt=urn:btih:" + h + "&" + "&".join(params)
        query = parse_qs(urlsplit(link).query)
        expect_hash = bytes.fromhex(h) if len(h) == 40 else base64.b32decode(h.upper())
        # quote() wrote blanks as %20, so form decoding equals percent-decoding.
        expect_name = valid_name(query["dn"][0])
        print("magnet", link, expect_hash.hex(), query["xl"][0],
              hexs(expect_name.encode()))


def url_cases():
    for _ in range(100):
        name = random_name()
        url = "http://files.example/dir%d/%s" % (rng.randrange(100), quote(name))
        if rng.random() < 0.5:
            url += "?token=%d" % rng.randrange(1000)
        print("url", url, hexs(valid_name(unquote(urlsplit(url).path.rsplit("/", 1)[1])).encode()))


base64_cases()
magnet_cases()
url_cases()
