#!/usr/bin/python3
"""Reference event log of the engine's XML reader, written independently of it.

Feeds the file named on the command line to pyexpat in 1024-byte pieces (a
piece shorter than that is the final one) and applies the reader's text rules:
an element's text is collected from its character data up to its first child,
white space (tab, LF, CR, space) is trimmed from each chunk and one space joins
chunks that were separated by white space; a CDATA section replaces the text
collected so far and is kept as it is, and other text of that element is then
ignored. Each start hands out handle n and extra value n + 1000, n counting
from 1. Prints one line per callback and a final "result CODE" line.
"""
import sys
import xml.parsers.expat as expat

WS = "\t\n\r "
PIECE = 1024


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


class Reader:
    def __init__(self, out):
        self.out = out
        self.depth = -1
        self.text = ""
        self.state = 0  # 0 start, 1 after an end, 2 after a start, 3 in CDATA
        self.cdata = False
        self.trailing = False
        self.stack = []  # (handle, extra) of the open elements
        self.count = 0

    def start(self, name, attrs):
        parent = self.stack[-1] if self.stack else (0, 0)
        self.depth += 1
        self.count += 1
        handle, extra = self.count, self.count + 1000
        self.out.append("start %d %s %d %d" % (self.depth, esc(name), parent[0], parent[1]))
        self.stack.append((handle, extra))
        for i in range(0, len(attrs), 2):
            self.out.append("attr %d %d %s %s" % (self.depth, handle, esc(attrs[i]), esc(attrs[i + 1])))
        self.text = ""
        self.state = 2

    def end(self, name):
        handle, extra = self.stack.pop() if self.stack else (0, 0)
        text = self.text if self.cdata else self.text.rstrip(WS)
        if text:
            self.out.append("text %d %d %s" % (self.depth, handle, esc(text)))
        self.text = ""
        self.out.append("end %d %d %d %s" % (self.depth, handle, extra, esc(name)))
        self.depth -= 1
        self.state = 1
        self.cdata = False
        self.trailing = False

    def chars(self, chunk):
        if self.state == 3:
            self.text += chunk
            return
        if self.state != 2 or self.cdata:
            return
        stripped = chunk.lstrip(WS)
        if not stripped:
            return
        began_with_space = len(stripped) != len(chunk)
        body = stripped.rstrip(WS)
        if len(body) != len(stripped):
            self.trailing = True
        if self.text and (began_with_space or self.trailing):
            self.text += " "
        self.text += body

    def cdata_start(self):
        self.state = 3
        self.cdata = True
        self.text = ""

    def cdata_end(self):
        self.state = 2


def main():
    out = []
    reader = Reader(out)
    parser = expat.ParserCreate()
    parser.ordered_attributes = True
    parser.StartElementHandler = reader.start
    parser.EndElementHandler = reader.end
    parser.CharacterDataHandler = reader.chars
    parser.StartCdataSectionHandler = reader.cdata_start
    parser.EndCdataSectionHandler = reader.cdata_end
    result = 0
    with open(sys.argv[1], "rb") as f:
        while True:
            piece = f.read(PIECE)
            last = len(piece) < PIECE
            try:
                parser.Parse(piece, last)
            except expat.ExpatError as e:
                result = e.code
                break
            if last:
                break
    out.append("result %d" % result)
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))


main()
