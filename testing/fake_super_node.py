#!/usr/bin/python3
"""A super-node server and one super node on 127.0.0.1 for the P2P transport
tests.

Usage: fake_super_node.py [--peer-sn=MODE] [--ping=MODE] [--call=MODE]
                          [--logout-after=N]
Prints "SERVER_PORT SUPER_NODE_PORT" on the first line, then one JSON object
per line for every command it receives ("event" names it).

  --peer-sn   found (default): peer super-node lookups name the super node;
              unknown: result 0 (the address is still filled in);
              silent: no answer; badid: the answer's peer id length is 15;
              short: the answer stops inside the address.
  --ping      answer (default) | silent
  --call      relay (default): a registered target is called and the caller
              told where it is; offline: the caller is told the target is
              not online; silent: no answer.
  --logout-after=N   the super node logs a peer out instead of answering
              its N-th ping.

Written from the transport's published command layout, independently of the
client: every integer little-endian, IPv4 addresses as their 4 bytes, every
peer id as u32 length 16 and 16 bytes; a UDP command starts with u32
version (59) and a one-byte id and has no length field.
"""
import json
import select
import socket
import struct
import sys

VERSION = 59
SN_ID = b"SUPERNODE0000001"


def log(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def pid(peer_id, length=16):
    return struct.pack("<I", length) + peer_id


def header(cmd_id):
    return struct.pack("<IB", VERSION, cmd_id)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 5

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("short")
        part = self.data[self.at:self.at + n]
        self.at += n
        return part

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def peer_id(self):
        if self.u32() != 16:
            raise ValueError("peer id length")
        return self.take(16)


class FakeSuperNode:
    def __init__(self, options):
        self.opt = options
        self.server = self.bind()
        self.node = self.bind()
        self.registered = {}  # peer id -> (ip text, udp port)
        self.pings = {}

    @staticmethod
    def bind():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        return s

    def node_address(self):
        ip, port = self.node.getsockname()
        return socket.inet_aton(ip), port

    def on_server(self, data, sender):
        r = Reader(data)
        cmd_id = data[4]
        if cmd_id == 0:
            wanted = r.peer_id()
            log(event="get_peer_sn", peer=wanted.decode("latin-1"), version=struct.unpack("<I", data[:4])[0],
                size=len(data))
            self.answer_peer_sn(wanted, sender)
        elif cmd_id == 1:
            own = r.peer_id()
            flag = r.u32()
            previous = r.peer_id().decode("latin-1") if flag == 1 else ""
            self.registered[own] = sender
            log(event="get_my_sn", peer=own.decode("latin-1"), flag=flag, previous=previous,
                size=len(data))
            ip, port = self.node_address()
            body = header(254) + struct.pack("<BBHI", 0, 1, 0, 1) + pid(SN_ID) + ip
            self.server.sendto(body + struct.pack("<H", port), sender)
        else:
            log(event="server_unknown", id=cmd_id)

    def answer_peer_sn(self, wanted, sender):
        mode = self.opt.get("peer-sn", "found")
        if mode == "silent":
            return
        ip, port = self.node_address()
        result = 0 if mode == "unknown" else 1
        body = header(255) + struct.pack("<BBI", 0, result, 0)
        body += pid(SN_ID, 15 if mode == "badid" else 16) + ip
        if mode == "short":
            body = body[:-2]
        else:
            body += struct.pack("<H", port) + pid(wanted) + struct.pack("<I", 0)
        self.server.sendto(body, sender)

    def on_node(self, data, sender):
        r = Reader(data)
        cmd_id = data[4]
        if cmd_id == 2:
            own = r.peer_id()
            count = self.pings.get(own, 0) + 1
            self.pings[own] = count
            log(event="ping", peer=own.decode("latin-1"), count=count, size=len(data))
            if str(count) == self.opt.get("logout-after"):
                self.node.sendto(header(11) + pid(SN_ID), sender)
            elif self.opt.get("ping", "answer") == "answer":
                self.node.sendto(header(253) + pid(SN_ID), sender)
        elif cmd_id == 3:
            caller, target = r.peer_id(), r.peer_id()
            vport = r.u16()
            log(event="call", caller=caller.decode("latin-1"), target=target.decode("latin-1"),
                vport=vport, size=len(data))
            self.call(caller, target, vport, sender)
        elif cmd_id in (130, 134):
            number, ip, port, target = r.u32(), r.take(4), r.u16(), r.peer_id()
            requester = r.peer_id() if cmd_id == 134 else b""
            log(event="broker", id=cmd_id, number=number, port=port,
                ip=socket.inet_ntoa(ip), target=target.decode("latin-1"), size=len(data))
            where = self.registered.get(target)
            if where is None:
                return
            body = header(cmd_id + 1) + struct.pack("<I", number) + ip + struct.pack("<H", port)
            if cmd_id == 134:
                body += pid(requester)
            self.node.sendto(body, where)
        else:
            log(event="node_unknown", id=cmd_id)

    def call(self, caller, target, vport, sender):
        mode = self.opt.get("call", "relay")
        where = self.registered.get(target)
        if mode == "silent":
            return
        answer = header(252) + pid(caller) + pid(target)
        if mode == "offline" or where is None:
            self.node.sendto(answer + b"\x00", sender)
            return
        caller_ip = socket.inet_aton(sender[0])
        called = header(4) + pid(caller) + caller_ip + struct.pack("<HHIHH", sender[1], vport, 0, 0, 0)
        self.node.sendto(called, where)
        answer += b"\x01" + socket.inet_aton(where[0])
        answer += struct.pack("<HHIHH", where[1], vport, 0, 0, 0)
        self.node.sendto(answer, sender)

    def run(self):
        print(self.server.getsockname()[1], self.node.getsockname()[1], flush=True)
        while True:
            ready, _, _ = select.select([self.server, self.node], [], [])
            for s in ready:
                data, sender = s.recvfrom(2048)
                if len(data) < 5:
                    log(event="short", size=len(data))
                    continue
                try:
                    if s is self.server:
                        self.on_server(data, sender)
                    else:
                        self.on_node(data, sender)
                except ValueError as e:
                    log(event="malformed", error=str(e))


def main():
    options = {}
    for arg in sys.argv[1:]:
        name, _, value = arg.lstrip("-").partition("=")
        options[name] = value
    FakeSuperNode(options).run()


if __name__ == "__main__":
    main()
