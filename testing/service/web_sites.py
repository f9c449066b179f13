#!/usr/bin/python3
"""The web sites the in-app browser reaches, written from the addresses and
page protocol the client uses:

  - search: one server for the three search sites' paths, "/weibo/WORDS",
    "/s?wd=WORDS" and "/search?q=WORDS" (WORDS percent-decoded as UTF-8);
    each answers a page titled after the words with links the detection
    finds: two files of the download site named after the words, a magnet
    link, and the download and directory sites' start pages;
  - download: the download site. "/" is a film's page, a heading and one
    link per line with a readable name, with the three kinds of
    download buttons (the first child of ".download_btn" beside "#PlayBtn",
    ".dl_all" beside "#_all_check_0", the links of "#download_list_0"), each
    opening "/files/..." until the client rewires them to "/stophere";
    "/files/NAME" answers, for a film's name (".mkv", ".mp4"), the media
    file the simulator made for that kind (see Sites.films; ranges too),
    else a small body; "/stophere" a page the client must never reach
    (logged like every request);
  - directory: the resource-directory site. "/" is a page whose
    "iosClientVerCallBack(v)" shows a button once it is called with 2; the
    button navigates to "http://filelist/" followed by a percent-encoded
    file list of two files on the download site.

Every site answers "/favicon.ico" with a 16 x 16 PNG. Every request is
logged as one JSON line on stdout.
"""
import html
import json
import os
import struct
import urllib.parse
import zlib

import cloudplay_vod
from quiet_http import QuietHandler, QuietServer, say


def log(entry):
    say(json.dumps(entry, ensure_ascii=False))


def icon(rgb):
    """A 16 x 16 PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgb) * 16 for _ in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Readable at the browser's width: a sans-serif column, links on lines of
# their own with room to tap.
STYLE = ("body{font-family:sans-serif;margin:1.5em;line-height:1.6}"
         "h1{font-size:1.5em}h2{font-size:1.15em;margin-top:1.2em}"
         "ul{padding-left:1.2em}li,p{margin:.4em 0}")


def page(title, body):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'>"
            "<meta name='viewport' content='width=device-width'><title>%s</title>"
            "<style>%s</style></head><body>%s</body></html>"
            % (html.escape(title), STYLE, body)).encode()


def link(href, text):
    return "<p><a href='%s'>%s</a></p>" % (html.escape(href, quote=True), html.escape(text))


class Sites:
    """The sites' addresses ("http://HOST:PORT"), known once all listen, and
    the media files the download site serves as its films, by the extension
    of the name asked for (".mkv": PATH), once made."""
    download = ""
    directory = ""
    films = {}


def film_named(name):
    """The media file that the download site's "/files/NAME" is, or None."""
    return Sites.films.get(os.path.splitext(name)[1].lower())


def film_at(link):
    """The media file that link names on the download site, or None."""
    prefix = Sites.download + "/files/"
    if not Sites.download or not link.startswith(prefix):
        return None
    return film_named(urllib.parse.unquote(urllib.parse.urlsplit(link).path))


def file_list():
    files = [("第一集.mkv", Sites.download + "/files/episode-1.mkv", 7340032),
             ("第二集.mkv", Sites.download + "/files/episode-2.mkv", 0)]
    items = "".join("<file><name>%s</name><url>%s</url>%s</file>"
                    % (html.escape(name), html.escape(url),
                       "<size>%d</size>" % size if size else "")
                    for name, url, size in files)
    xml = "<filelist><total>%d</total>%s</filelist>" % (len(files), items)
    return "http://filelist/" + urllib.parse.quote(xml, safe="")


class Handler(QuietHandler):
    site = ""
    colour = (128, 128, 128)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        log({"site": self.site, "get": url.path, "query": url.query})
        if url.path == "/favicon.ico":
            return self.send(200, icon(self.colour), "image/png")
        media = self.media(url)
        if media:
            return cloudplay_vod.send_file(self, media)
        answer = self.answer(url)
        if answer is None:
            return self.send(404, page("404", "<p>not found</p>"), "text/html; charset=utf-8")
        self.send(200, answer, "text/html; charset=utf-8")

    def media(self, url):
        """The media file a path is, or None."""
        del url
        return None


class SearchHandler(Handler):
    site = "search"
    colour = (41, 50, 225)

    def answer(self, url):
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path.startswith("/weibo/"):
            words = urllib.parse.unquote(url.path[len("/weibo/"):])
        elif url.path == "/s":
            words = query.get("wd", [""])[0]
        elif url.path == "/search":
            words = query.get("q", [""])[0]
        else:
            return None
        stem = urllib.parse.quote(words.strip() or "result", safe="")
        body = ("<h1>搜索: %s</h1>" % html.escape(words)
                + link(Sites.download + "/files/%s-1.mkv" % stem, words + " 1.mkv")
                + link(Sites.download + "/files/%s-2.mp4" % stem, words + " 2.mp4")
                + link("magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&dn="
                       + stem + ".mkv", words + " (magnet)")
                + link(Sites.download + "/", "下载站")
                + link(Sites.directory + "/", "资源目录"))
        return page("搜索: " + words, body)


class DownloadHandler(Handler):
    site = "download"
    colour = (230, 81, 0)

    @staticmethod
    def start_page():
        """A film's page: its play and download buttons, its episodes all at
        once, then one line per episode. The client rewires each kind of
        download button by its id or class and the id or class beside it."""
        files = Sites.download + "/files/"

        def a(href, text, attrs=""):
            return "<a%s href='%s'>%s</a>" % (attrs, html.escape(files + href, quote=True),
                                              html.escape(text))
        episodes = "".join("<li>%s</li>" % a(name, "%s（%s）" % (title, name))
                           for title, name in (("第一集", "a.mkv"), ("第二集", "b.mkv")))
        return ("<h1>城市漫步</h1><p>演示用的下载站：片子、合集和分集的下载链接。</p>"
                "<h2>正片</h2><div><button id='PlayBtn'>播放</button> "
                "<span class='download_btn'>%s</span></div>"
                "<h2>合集</h2><div><input type='checkbox' id='_all_check_0'> "
                "%s</div>"
                "<h2>分集</h2><ul id='download_list_0'>%s</ul>"
                % (a("film.mkv", "下载正片（film.mkv）", " id='one'"),
                   a("all.zip", "全部下载（all.zip）", " class='dl_all'"), episodes))

    def media(self, url):
        if url.path.startswith("/files/"):
            return film_named(urllib.parse.unquote(url.path))
        return None

    def answer(self, url):
        if url.path == "/":
            return page("下载站", self.start_page())
        if url.path == "/stophere":
            return page("stop", "<p>stop</p>")
        if url.path.startswith("/files/"):
            return b"simulated file body\n"
        return None


class DirectoryHandler(Handler):
    site = "directory"
    colour = (52, 168, 83)

    def answer(self, url):
        if url.path != "/":
            return None
        script = ("<script>function iosClientVerCallBack(v){if(v!==2)return;"
                  "document.getElementById('take').style.display='block';}</script>")
        body = ("<h1>资源目录</h1><p><a id='take' style='display:none' href='%s'>"
                "下载全部到离线空间</a></p>" % html.escape(file_list(), quote=True))
        return page("资源目录", script + body)


def make(args, host="127.0.0.1"):
    """The three servers bound on host, not yet serving, by name (they take
    no options)."""
    del args
    servers = {"web_search": QuietServer((host, 0), SearchHandler),
               "web_download": QuietServer((host, 0), DownloadHandler),
               "web_directory": QuietServer((host, 0), DirectoryHandler)}
    Sites.download = "http://%s:%d" % (host, servers["web_download"].server_address[1])
    Sites.directory = "http://%s:%d" % (host, servers["web_directory"].server_address[1])
    return servers
