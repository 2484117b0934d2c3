#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 for tests: every byte is delivered half a round trip late
in each direction, so that a local server answers as if it were far away.

    slow-proxy.py TARGET_PORT RTT_MS

Prints the port it listens on, and ends when its standard input closes."""
import asyncio
import sys
import time


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()

    async def deliver():
        try:
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
        except ConnectionError:
            pass
        writer.close()

    task = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((time.monotonic() + delay, data))
            if not data:
                break
    except ConnectionError:
        await queue.put((time.monotonic(), b""))
    await task


async def main():
    target = int(sys.argv[1])
    delay = float(sys.argv[2]) / 2000

    async def serve(reader, writer):
        try:
            far_reader, far_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, far_writer, delay), pipe(far_reader, writer, delay),
                             return_exceptions=True)

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


asyncio.run(main())
