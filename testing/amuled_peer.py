#!/usr/bin/python3
"""Runs one amuled on loopback for a test, as an eMule peer.

The daemon gets its own configuration folder: TCP, client UDP, server UDP
(TCP + 3) and external-connection ports free on 127.0.0.1; the eD2k and Kad
networks off; LAN and IP filters off (every peer of a test is on loopback);
obfuscation and secure identification off; upload and download limits set
to a number (0 would mean "unlimited" to the user but starts the upload
near 5 KiB/s). Shared files are hard-linked (or copied) into the incoming
folder, which amuled always shares; shareddir.dat names it too.

  amuled_peer.py --dir DIR [--share FILE]... [--link ED2K_LINK]...

prints "ready TCP_PORT UDP_PORT" once amulecmd lists the hash of every
shared file (and every link was added), then stays until SIGTERM or
SIGINT, and stops the daemon.

  --address IP      listen on IP (an address of a network namespace the
                    test made; amuled takes no peers or servers on
                    loopback as sources) instead of 127.0.0.1
  --server IP:PORT  log in to that eD2k server (server.met holds it alone)
  --unstick SECONDS restart the daemon when, once data has flowed on one of
                    its connections, it has read nothing for that long (a
                    bench ends it as soon as its download is whole), and
                    print "stall LAST_READ RESUMED" (Unix times: its last
                    read, and its first 64 KiB on one connection after the
                    restart). amuled 2.3.3 can miss the wake-up of a read
                    that completes while it handles the previous one: it
                    then never reads that connection again (the bytes wait
                    in the socket), and a download waits for the next
                    re-ask of its source, about half an hour later. The
                    seeding side can miss a request the same way.
  amuled_peer.py --dir DIR --ask COMMAND
                    prints what amulecmd answers the running daemon of DIR
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

EC_PASSWORD = "nimbra-test"
START_TIMEOUT_S = 60


def free_port(address, kind=socket.SOCK_STREAM, avoid=()):
    while True:
        s = socket.socket(socket.AF_INET, kind)
        s.bind((address, 0))
        port = s.getsockname()[1]
        s.close()
        if port not in avoid and port + 3 < 65536:
            return port


def tcp_port_with_server_udp(address):
    # amuled opens its server UDP socket at the TCP port + 3.
    while True:
        port = free_port(address)
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind((address, port + 3))
            return port
        except OSError:
            continue
        finally:
            probe.close()


def write_config(cfg, address, tcp, udp, ec, server):
    incoming = os.path.join(cfg, "Incoming")
    temp = os.path.join(cfg, "Temp")
    for d in (incoming, temp):
        os.makedirs(d, exist_ok=True)
    md5 = hashlib.md5(EC_PASSWORD.encode()).hexdigest()
    conf = f"""[eMule]
AppVersion=2.3.3
Nick=nimbra-test-peer
MaxUpload=100000
MaxDownload=100000
UploadCapacity=100000
DownloadCapacity=100000
SlotAllocation=100000
QueueSizePref=50
Port={tcp}
UDPPort={udp}
UDPEnable=1
Address={address}
Autoconnect={1 if server else 0}
Reconnect={1 if server else 0}
ConnectToKad=0
ConnectToED2K={1 if server else 0}
Serverlist=0
AddServerListFromServer=0
AddServerListFromClient=0
UPnPEnabled=0
SmartIdCheck=0
TempDir={temp}
IncomingDir={incoming}
OSDirectory={cfg}/
ICH=1
AICHTrust=0
CheckDiskspace=0
AddNewFilesPaused=0
FilterLanIPs=0
ParanoidFiltering=0
IPFilterAutoLoad=0
IPFilterSystem=0
FilterLevel=0
NewVersionCheck=0
DropSlowSources=0
CreateSparseFiles=1
[ExternalConnect]
AcceptExternalConnections=1
ECAddress={address}
ECPort={ec}
ECPassword={md5}
UPnPECEnabled=0
UseSecIdent=0
IpFilterClients=0
IpFilterServers=0
[WebServer]
Enabled=0
[Obfuscation]
IsClientCryptLayerSupported=0
IsCryptLayerRequested=0
IsClientCryptLayerRequired=0
"""
    with open(os.path.join(cfg, "amule.conf"), "w") as f:
        f.write(conf)
    with open(os.path.join(cfg, "shareddir.dat"), "w") as f:
        f.write(incoming + "/\n")
    if server:
        ip, port = server.split(":")
        entry = socket.inet_aton(ip) + struct.pack("<HI", int(port), 0)
        with open(os.path.join(cfg, "server.met"), "wb") as f:
            f.write(b"\xe0" + struct.pack("<I", 1) + entry)
    return incoming


def amulecmd(address, ec, command):
    out = subprocess.run(
        ["amulecmd", "-h", address, "-p", str(ec), "-P", EC_PASSWORD, "-c", command],
        capture_output=True, text=True, timeout=30)
    return out.stdout


def ed2k_hash(path):
    out = subprocess.run(["rhash", "--ed2k", "--printf=%{ed2k}", path],
                         capture_output=True, text=True, check=True)
    return out.stdout.strip().lower()


def peer_reads(pid):
    """Bytes read so far on each established TCP connection of the daemon
    (from ss), by (local, peer) address."""
    out = subprocess.run(["ss", "-tnipH", "state", "established"], capture_output=True,
                         text=True, timeout=10).stdout
    reads, key = {}, None
    for line in out.splitlines():
        if not line[:1].isspace():
            fields = line.split()
            key = (fields[2], fields[3]) if f"pid={pid}," in line and len(fields) >= 4 else None
            if key:
                reads[key] = 0
        elif key:
            for item in line.split():
                if item.startswith("bytes_received:"):
                    reads[key] = int(item.split(":")[1])
    return reads


DATA_CONNECTION_BYTES = 65536


def end(daemon):
    if daemon.poll() is None:
        daemon.terminate()
        try:
            daemon.wait(10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


def watch_reads(start, daemon, unstick, restarted):
    """Restarts the daemon each time it has read nothing for `unstick`
    seconds after one of its connections has carried data (64 KiB or
    more) since it started; `restarted` runs once the new daemon is up."""
    seen, last_read, had_data = {}, time.time(), False
    while daemon[0].poll() is None:
        time.sleep(0.5)
        reads = peer_reads(daemon[0].pid)
        if any(r > seen.get(k, 0) for k, r in reads.items()):
            last_read = time.time()
        seen = reads
        had_data = had_data or max(reads.values(), default=0) >= DATA_CONNECTION_BYTES
        if not had_data or time.time() - last_read < unstick:
            continue
        end(daemon[0])
        daemon[0] = start()
        restarted()
        while daemon[0].poll() is None and \
                max(peer_reads(daemon[0].pid).values(), default=0) < DATA_CONNECTION_BYTES:
            time.sleep(0.2)
        print(f"stall {last_read:.3f} {time.time():.3f}", flush=True)
        seen, last_read = {}, time.time()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--share", action="append", default=[])
    ap.add_argument("--link", action="append", default=[])
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--server")
    ap.add_argument("--ask")
    ap.add_argument("--unstick", type=float)
    args = ap.parse_args()
    address = args.address
    if args.ask:
        conf = open(os.path.join(args.dir, "amule.conf")).read()
        ec = conf.split("\nECPort=")[1].split("\n")[0]
        address = conf.split("\nECAddress=")[1].split("\n")[0]
        sys.stdout.write(amulecmd(address, ec, args.ask))
        return

    cfg = os.path.abspath(args.dir)
    os.makedirs(cfg, exist_ok=True)
    tcp = tcp_port_with_server_udp(address)
    udp = free_port(address, socket.SOCK_DGRAM, avoid=(tcp, tcp + 3))
    ec = free_port(address, avoid=(tcp, tcp + 3, udp))
    shared = write_config(cfg, address, tcp, udp, ec, args.server)
    hashes = []
    for path in args.share:
        target = os.path.join(shared, os.path.basename(path))
        if not os.path.exists(target):
            try:
                os.link(path, target)
            except OSError:
                shutil.copyfile(path, target)
        hashes.append(ed2k_hash(path))

    log = open(os.path.join(cfg, "amuled.out"), "a")

    def start():
        return subprocess.Popen(["amuled", "-c", cfg, "-o"], stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)

    daemon = [start()]

    def stop(*_):
        end(daemon[0])
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    deadline = time.monotonic() + START_TIMEOUT_S
    wanted = [link.split("|")[4].lower() for link in args.link]
    while True:
        if daemon[0].poll() is not None or time.monotonic() > deadline:
            print("failed", flush=True)
            stop()
        try:
            downloads = amulecmd(address, ec, "show dl").lower()
            for link, h in zip(args.link, wanted):
                if h not in downloads:
                    amulecmd(address, ec, "add " + link)
            listed = amulecmd(address, ec, "show shared").lower()
            if all(h in listed for h in hashes) and all(h in downloads for h in wanted):
                break
        except subprocess.TimeoutExpired:
            pass
        time.sleep(0.2)
    print(f"ready {tcp} {udp}", flush=True)
    def add_links_again():
        # A part file loaded at start waits long for its next source query
        # to the server; the sources a link names are taken at once.
        deadline = time.monotonic() + START_TIMEOUT_S
        links = list(args.link)
        while links and daemon[0].poll() is None and time.monotonic() < deadline:
            try:
                # amulecmd says "Succeeded" once it reaches the daemon.
                if "Succeeded" in amulecmd(address, ec, "add " + links[0]):
                    links.pop(0)
                    continue
            except subprocess.TimeoutExpired:
                pass
            time.sleep(0.2)

    if args.unstick:
        watch_reads(start, daemon, args.unstick, add_links_again)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
