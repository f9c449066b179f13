#!/usr/bin/python3
"""A libtorrent peer for BitTorrent pipe tests, on 127.0.0.1 only.

  bt_seeder.py TORRENT SAVE_DIR [--port PORT] [--upload-limit BYTES_PER_S]
               [--dht-bootstrap HOST:PORT] [--stats FILE]

Adds TORRENT with its data in SAVE_DIR. Local peer discovery, UPnP, NAT-PMP
and uTP are off, and DHT too unless --dht-bootstrap names a DHT node to
start from (the seeder then announces the torrent into the DHT, with the
loopback restrictions off), so the peer knows no one until someone connects
to it or finds it through the torrent's tracker or the DHT. With --stats the
total payload uploaded is written to FILE (replaced whole) whenever it
changes. With --content BLOB the torrent's files are first written into
SAVE_DIR from BLOB (every file's bytes end to end, in torrent order) at the
paths libtorrent gives them, so that a torrent whose names libtorrent makes
safe can still be seeded; runs of zero bytes stay holes. With --seed-mode
the data is taken as complete without checking it first (each piece is
checked when first asked for), which keeps a torrent of several GiB cheap. Prints one line per event on standard output:

  LISTEN <port>       listening (printed once)
  SEEDING             every piece of the torrent is here and verified
  PROGRESS <pieces>   pieces verified so far, when the count changes
  ANNOUNCED           a tracker answered an announce of the torrent; never
                      before SEEDING (an answer while the files are being
                      checked is told after it), so that a reader waiting
                      for SEEDING first does not skip it

and runs until it is stopped with SIGTERM.
"""

import argparse
import os
import signal
import sys
import time

import libtorrent as lt

from lt_loopback import loopback_settings


def write_stats(path, uploaded):
    with open(path + ".new", "w") as f:
        f.write("%d\n" % uploaded)
    os.replace(path + ".new", path)


def data_runs(fd, start, end):
    """(offset, length) of the runs of data of fd between start and end: the
    holes are skipped without being read, so that a torrent of several GiB
    of zero bytes is written in the time its few real bytes take."""
    at = start
    while at < end:
        try:
            data = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:  # only a hole is left
            return
        if data >= end:
            return
        hole = os.lseek(fd, data, os.SEEK_HOLE)
        yield data, min(hole, end) - data
        at = hole


def write_content(info, save_dir, blob):
    chunk = 1 << 20
    files = info.files()
    fd = os.open(blob, os.O_RDONLY)
    try:
        for i in range(files.num_files()):
            path = os.path.join(save_dir, files.file_path(i))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            offset, size = files.file_offset(i), files.file_size(i)
            with open(path, "wb") as out:
                for start, length in data_runs(fd, offset, offset + size):
                    for at in range(start, start + length, chunk):
                        block = os.pread(fd, min(chunk, start + length - at), at)
                        if block.count(0) != len(block):  # runs of zero bytes stay holes
                            out.seek(at - offset)
                            out.write(block)
                out.truncate(size)
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("torrent")
    parser.add_argument("save_dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upload-limit", type=int, default=0, help="bytes per second, 0: none")
    parser.add_argument("--dht-bootstrap", default="")
    parser.add_argument("--stats", default="")
    parser.add_argument("--content", default="")
    parser.add_argument("--seed-mode", action="store_true")
    args = parser.parse_args()

    settings = loopback_settings(
        args.port,
        dht_bootstrap=args.dht_bootstrap or None,
        enable_incoming_tcp=True,
        enable_outgoing_tcp=True,
        allow_multiple_connections_per_ip=True,
        upload_rate_limit=args.upload_limit,
        alert_mask=lt.alert.category_t.status_notification
        | lt.alert.category_t.error_notification
        | lt.alert.category_t.tracker_notification,
    )
    session = lt.session(settings)
    if args.upload_limit:
        # Peers on the local network, loopback included, are in a peer class
        # of their own that no rate limit binds: every address joins the
        # global class, so that the limit holds for the test's peers too.
        everyone = lt.ip_filter()
        everyone.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
        session.set_peer_class_filter(everyone)
    info = lt.torrent_info(args.torrent)
    if args.content:
        write_content(info, args.save_dir, args.content)
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = args.save_dir
    # Started at once: an auto-managed torrent waits for the session's queue
    # and turns incoming peers away meanwhile.
    params.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
    if args.seed_mode:
        params.flags |= lt.torrent_flags.seed_mode
    handle = session.add_torrent(params)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    while not session.listen_port():
        time.sleep(0.02)
    print("LISTEN %d" % session.listen_port(), flush=True)

    seen = -1
    seeding = False
    announced = False
    uploaded = -1
    while not stop:
        status = handle.status()
        if args.stats and status.total_payload_upload != uploaded:
            uploaded = status.total_payload_upload
            write_stats(args.stats, uploaded)
        # The count, not the bitfield: walking a bitfield of thousands of
        # pieces fifty times a second would take the CPU the seeder serves on.
        pieces = status.num_pieces
        if pieces != seen and status.state not in (
            lt.torrent_status.checking_files,
            lt.torrent_status.checking_resume_data,
        ):
            seen = pieces
            print("PROGRESS %d" % pieces, flush=True)
        if status.is_seeding and not seeding:
            seeding = True
            print("SEEDING", flush=True)
        for alert in session.pop_alerts():
            if isinstance(alert, lt.tracker_reply_alert):
                announced = True
        if announced and seeding:
            announced = False
            print("ANNOUNCED", flush=True)
        time.sleep(0.02)
    return 0


if __name__ == "__main__":
    sys.exit(main())
