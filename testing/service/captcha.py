"""The verification picture of the registration: its code in large dark
letters and digits on a light ground, each character raised or lowered a
little and in a colour of its own, a few pale lines behind them. A person
reads it at a glance; the client stores and shows it as the PNG it is.

The characters are those of CODE_LETTERS, drawn from a 5 x 7 dot font at
four pixels a dot; letters and digits that a reader could take for one
another (I and 1, O and 0) are left out of the codes."""
import random
import struct
import zlib

CODE_LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"

# Each character as seven rows of five dots, "#" inked.
FONT = {
    "A": (".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),
    "B": ("####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."),
    "C": (".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."),
    "D": ("####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."),
    "E": ("#####", "#....", "#....", "####.", "#....", "#....", "#####"),
    "F": ("#####", "#....", "#....", "####.", "#....", "#....", "#...."),
    "G": (".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"),
    "H": ("#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),
    "J": ("..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."),
    "K": ("#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"),
    "L": ("#....", "#....", "#....", "#....", "#....", "#....", "#####"),
    "M": ("#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"),
    "N": ("#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"),
    "P": ("####.", "#...#", "#...#", "####.", "#....", "#....", "#...."),
    "Q": (".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"),
    "R": ("####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"),
    "S": (".####", "#....", "#....", ".###.", "....#", "....#", "####."),
    "T": ("#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."),
    "U": ("#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),
    "V": ("#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."),
    "W": ("#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."),
    "X": ("#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"),
    "Y": ("#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."),
    "Z": ("#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"),
    "2": (".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"),
    "3": ("#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."),
    "4": ("...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."),
    "5": ("#####", "#....", "####.", "....#", "....#", "#...#", ".###."),
    "6": ("..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."),
    "7": ("#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."),
    "8": (".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."),
    "9": (".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."),
}

# The picture fills the registration screen's code button (142 x 44).
WIDTH, HEIGHT = 140, 44
DOT = 4
GAP = 6  # between two characters
LEFT, TOP, RISE = 8, 4, 8  # a character's top is TOP to TOP + RISE
GROUND = (236, 240, 246)
LINE = (196, 204, 218)
INKS = ((20, 40, 120), (120, 20, 30), (20, 90, 40), (70, 30, 110), (30, 30, 30))


def new_code(rnd=random):
    return "".join(rnd.choice(CODE_LETTERS) for _ in range(5))


def picture(code, rnd=None):
    """The PNG bytes of the picture of code (five characters of
    CODE_LETTERS)."""
    rnd = rnd or random.Random()
    pixels = [[GROUND] * WIDTH for _ in range(HEIGHT)]
    for _ in range(3):
        y0, y1 = rnd.randrange(HEIGHT), rnd.randrange(HEIGHT)
        for x in range(WIDTH):
            pixels[y0 + (y1 - y0) * x // WIDTH][x] = LINE
    for n, char in enumerate(code):
        left = LEFT + n * (5 * DOT + GAP)
        top = TOP + rnd.randrange(RISE + 1)
        ink = rnd.choice(INKS)
        for row, dots in enumerate(FONT[char]):
            for col, dot in enumerate(dots):
                if dot != "#":
                    continue
                for y in range(top + row * DOT, top + (row + 1) * DOT):
                    for x in range(left + col * DOT, left + (col + 1) * DOT):
                        pixels[y][x] = ink
    return png(pixels)


def png(pixels):
    """An 8-bit RGB PNG of rows of (r, g, b)."""
    rows = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))
