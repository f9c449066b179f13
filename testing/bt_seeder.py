#!/usr/bin/python3
"""A libtorrent peer for BitTorrent pipe tests, on 127.0.0.1 only.

  bt_seeder.py TORRENT SAVE_DIR [--port PORT] [--upload-limit BYTES_PER_S]

Adds TORRENT with its data in SAVE_DIR. DHT, local peer discovery, UPnP,
NAT-PMP and uTP are off, so the peer knows no one until someone connects to
it. Prints one line per event on standard output:

  LISTEN <port>       listening (printed once)
  SEEDING             every piece of the torrent is here and verified
  PROGRESS <pieces>   pieces verified so far, when the count changes

and runs until it is stopped with SIGTERM.
"""

import argparse
import signal
import sys
import time

import libtorrent as lt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("torrent")
    parser.add_argument("save_dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upload-limit", type=int, default=0, help="bytes per second, 0: none")
    args = parser.parse_args()

    settings = {
        "listen_interfaces": "127.0.0.1:%d" % args.port,
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_tcp": True,
        "enable_outgoing_tcp": True,
        "allow_multiple_connections_per_ip": True,
        "upload_rate_limit": args.upload_limit,
        "alert_mask": lt.alert.category_t.status_notification | lt.alert.category_t.error_notification,
    }
    session = lt.session(settings)
    info = lt.torrent_info(args.torrent)
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = args.save_dir
    # Started at once: an auto-managed torrent waits for the session's queue
    # and turns incoming peers away meanwhile.
    params.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
    handle = session.add_torrent(params)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    while not session.listen_port():
        time.sleep(0.02)
    print("LISTEN %d" % session.listen_port(), flush=True)

    seen = -1
    seeding = False
    while not stop:
        status = handle.status()
        pieces = sum(1 for p in status.pieces if p)
        if pieces != seen and status.state not in (
            lt.torrent_status.checking_files,
            lt.torrent_status.checking_resume_data,
        ):
            seen = pieces
            print("PROGRESS %d" % pieces, flush=True)
        if status.is_seeding and not seeding:
            seeding = True
            print("SEEDING", flush=True)
        session.pop_alerts()
        time.sleep(0.02)
    return 0


if __name__ == "__main__":
    sys.exit(main())
