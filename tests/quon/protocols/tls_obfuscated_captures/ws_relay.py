#!/usr/bin/python3
"""A TCP stream carried in binary WebSocket messages (python3-websockets).

    ws_relay.py server WS_HOST WS_PORT TARGET_HOST TARGET_PORT
        accepts WebSocket connections and joins each to a new TCP
        connection to TARGET;
    ws_relay.py client LISTEN_HOST LISTEN_PORT WS_URL [ADDRESS]
        accepts one TCP connection and joins it to a WebSocket connection
        to WS_URL (at ADDRESS when given: the URL's host name then only
        goes into the Host header), then exits.

Every chunk read from TCP becomes one binary message, and every message is
written to TCP as it arrives."""

import asyncio
import sys

import websockets


async def join(ws, reader, writer):
    async def tcp_to_ws():
        while True:
            data = await reader.read(65536)
            if not data:
                break
            await ws.send(data)
        await ws.close()

    async def ws_to_tcp():
        try:
            async for message in ws:
                writer.write(message if isinstance(message, bytes) else message.encode())
                await writer.drain()
        except websockets.ConnectionClosed:
            pass
        writer.close()

    await asyncio.gather(tcp_to_ws(), ws_to_tcp(), return_exceptions=True)


async def server(ws_host, ws_port, target_host, target_port):
    async def handle(ws):
        reader, writer = await asyncio.open_connection(target_host, target_port)
        await join(ws, reader, writer)

    async with websockets.serve(handle, ws_host, ws_port, compression=None):
        await asyncio.Future()


async def client(listen_host, listen_port, url, address=None):
    done = asyncio.get_running_loop().create_future()

    async def handle(reader, writer):
        where = {"host": address, "port": int(url.rsplit(":", 1)[1].split("/")[0])} \
            if address else {}
        async with websockets.connect(url, compression=None, **where) as ws:
            await join(ws, reader, writer)
        if not done.done():
            done.set_result(None)

    listener = await asyncio.start_server(handle, listen_host, listen_port)
    async with listener:
        await done


if __name__ == "__main__":
    if sys.argv[1] == "server":
        asyncio.run(server(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])))
    else:
        asyncio.run(client(sys.argv[2], int(sys.argv[3]), sys.argv[4], *sys.argv[5:6]))
