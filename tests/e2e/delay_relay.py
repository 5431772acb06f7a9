#!/usr/bin/env python3
"""A TCP relay that delays every byte by a fixed time in each direction, as a
network path with that latency would, for measuring how exactly the program
sets its clock.

  delay_relay.py --target 127.0.0.1:8080 --up-ms 20 --down-ms 180 --log replies.log

The first line on stdout is "PORT <n>". Bytes keep their order and their
pacing: each piece read is written out `delay` after it was read. For every
time reply that passes back to the client, a line "<named> <delivered>" goes
to --log: the instant the reply names with its milliseconds dropped and the
moment the relay handed it to the client, both in milliseconds since 1970
(host clock). From them, a benchmark sees what setting the clock to the
named whole second on arrival would have left, in the same run.
"""

import argparse
import asyncio
import calendar
import re
import signal
import sys
import time

REPLY = re.compile(rb"#ZETO-ZEIT#(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})")


def named_instant_ms(match) -> int:
    year, month, day, hour, minute, second = (int(g) for g in match.groups())
    return calendar.timegm((2000 + year, month, day, hour, minute, second)) * 1000


async def pump(reader, writer, delay, log=None):
    """Copies reader to writer, each piece `delay` seconds after it arrived."""
    loop = asyncio.get_running_loop()
    queue: asyncio.Queue = asyncio.Queue()

    async def deliver():
        seen = b""
        while True:
            due, data = await queue.get()
            pause = due - loop.time()
            if pause > 0:
                await asyncio.sleep(pause)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
            if log is not None:
                seen += data
                match = REPLY.search(seen)
                if match:
                    log.write("%d %d\n" % (named_instant_ms(match), time.time_ns() // 1_000_000))
                    log.flush()
                    seen = seen[match.end():]
                seen = seen[-64:]
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
    except OSError:
        queue.put_nowait((loop.time(), None))
    try:
        await sender
    except OSError:
        pass


async def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", required=True, help="host:port of the time service")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--up-ms", type=float, default=0, help="delay from client to service")
    parser.add_argument("--down-ms", type=float, default=0, help="delay from service to client")
    parser.add_argument("--log", help="file for the replies that passed")
    args = parser.parse_args()
    host, port = args.target.rsplit(":", 1)
    log = open(args.log, "a", encoding="ascii") if args.log else None

    async def relay(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, args.up_ms / 1000),
                             pump(server_reader, client_writer, args.down_ms / 1000, log),
                             return_exceptions=True)
        for writer in (client_writer, server_writer):
            writer.close()

    server = await asyncio.start_server(relay, "127.0.0.1", args.port)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
