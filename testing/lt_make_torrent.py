#!/usr/bin/python3
"""Makes a torrent of a folder the way libtorrent makes one by default: a
hybrid of the v1 and v2 formats (an info dictionary with both "files" and
"file tree", pad files between the files, "piece layers" beside it).

  lt_make_torrent.py FOLDER OUT.torrent [--announce URL]
"""

import argparse
import os
import sys

import libtorrent as lt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("out")
    parser.add_argument("--announce", default="")
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    files = lt.file_storage()
    lt.add_files(files, folder)
    torrent = lt.create_torrent(files)
    if args.announce:
        torrent.add_tracker(args.announce)
    lt.set_piece_hashes(torrent, os.path.dirname(folder))
    with open(args.out, "wb") as f:
        f.write(lt.bencode(torrent.generate()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
