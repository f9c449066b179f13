#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that holds every chunk for a while each way, so
that a peer behind it answers as across a slow link, and a tracker that
names the relay as the one peer of every torrent.

  delay_relay.py TARGET_PORT RTT_MS

prints "RELAY_PORT TRACKER_PORT" once both listen, then runs until SIGTERM.
Every connection to RELAY_PORT is carried to 127.0.0.1:TARGET_PORT; the
bytes of each direction are handed on RTT_MS / 2 after they came, in order,
so a request and its answer take RTT_MS more than they would. Bytes are read
as they come (the relay does not limit the rate), at most 64 MiB held in
each direction. Every HTTP request to TRACKER_PORT (an announce) is answered
with a compact list holding the relay's address alone.
"""

import asyncio
import signal
import socket
import struct
import sys
import time

CHUNK = 256 * 1024
HELD_MAX = 64 * 1024 * 1024


async def carry(reader, writer, delay):
    """Hands on what reader gives, each chunk delay seconds after it came."""
    queue = asyncio.Queue()
    held = [0]
    room = asyncio.Event()
    room.set()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
            held[0] -= len(data)
            if held[0] < HELD_MAX:
                room.set()
        writer.close()

    sender = asyncio.ensure_future(deliver())
    try:
        while True:
            await room.wait()
            data = await reader.read(CHUNK)
            if not data:
                break
            held[0] += len(data)
            if held[0] >= HELD_MAX:
                room.clear()
            queue.put_nowait((time.monotonic() + delay, data))
    except OSError:
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    try:
        await sender
    except OSError:
        pass


async def relay(target_port, delay, client_reader, client_writer):
    try:
        peer_reader, peer_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(carry(client_reader, peer_writer, delay),
                         carry(peer_reader, client_writer, delay))


async def tracker(peer, reader, writer):
    try:
        await reader.readuntil(b"\r\n\r\n")
        body = b"d8:intervali1800e5:peers6:" + peer + b"e"
        writer.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
        await writer.drain()
    except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
        pass
    writer.close()


async def main():
    target_port, rtt_ms = int(sys.argv[1]), int(sys.argv[2])
    delay = rtt_ms / 2000.0
    relays = await asyncio.start_server(
        lambda r, w: relay(target_port, delay, r, w), "127.0.0.1", 0)
    relay_port = relays.sockets[0].getsockname()[1]
    peer = socket.inet_aton("127.0.0.1") + struct.pack(">H", relay_port)
    trackers = await asyncio.start_server(lambda r, w: tracker(peer, r, w), "127.0.0.1", 0)
    print(relay_port, trackers.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
