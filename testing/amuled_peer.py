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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--share", action="append", default=[])
    ap.add_argument("--link", action="append", default=[])
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--server")
    ap.add_argument("--ask")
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

    log = open(os.path.join(cfg, "amuled.out"), "w")
    daemon = subprocess.Popen(["amuled", "-c", cfg, "-o"], stdout=log, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, start_new_session=True)

    def stop(*_):
        if daemon.poll() is None:
            daemon.terminate()
            try:
                daemon.wait(10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    deadline = time.monotonic() + START_TIMEOUT_S
    wanted = [link.split("|")[4].lower() for link in args.link]
    while True:
        if daemon.poll() is not None or time.monotonic() > deadline:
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
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
