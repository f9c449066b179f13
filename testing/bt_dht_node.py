#!/usr/bin/python3
"""A libtorrent DHT node on 127.0.0.1, the bootstrap node of DHT tests.

  bt_dht_node.py [--port PORT]

A session with nothing but DHT: no torrent, no listening for peers beyond
the DHT's UDP socket. The loopback restrictions of libtorrent's DHT (one
node per address in the routing table and in searches, "dark" addresses
ignored) are off, so that nodes and peers that all live on 127.0.0.1 can
meet. It stores what peers announce to it and answers get_peers with them.
Prints "DHT <port>" once its socket is up and "ANNOUNCE <info hash hex>" for
every announce it takes, then runs until SIGTERM.
"""

import argparse
import signal
import sys
import time

import libtorrent as lt

from lt_loopback import loopback_settings


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    settings = loopback_settings(
        args.port, dht_bootstrap="", alert_mask=lt.alert.category_t.dht_notification)
    session = lt.session(settings)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    while not session.listen_port():
        time.sleep(0.02)
    print("DHT %d" % session.listen_port(), flush=True)
    while not stop:
        for alert in session.pop_alerts():
            if isinstance(alert, lt.dht_announce_alert):
                print("ANNOUNCE %s" % alert.info_hash, flush=True)
        time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
