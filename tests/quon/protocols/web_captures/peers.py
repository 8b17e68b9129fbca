#!/usr/bin/python3
"""Small peers for the web-dissector captures, on Python's standard
library and python3-msgpack:

  peers.py serve ADDRESS              TCP and UDP responders on ports 9100
                                      (JSON) and 9101 (MessagePack), and an
                                      HTTP/1.1 server on port 8090 that
                                      answers POSTs (with "100 Continue"
                                      when asked) with a JSON document
  peers.py send json|jsonrpc|msgpack tcp|udp ADDRESS
                                      one request (a JSON-RPC call goes to
                                      the JSON port) and its answer
"""

import http.server
import json
import socket
import socketserver
import sys
import threading

import msgpack

JSON_PORT = 9100
MSGPACK_PORT = 9101
HTTP_PORT = 8090

REQUEST = {"op": "lookup", "keys": ["alpha", "beta"], "limit": 10, "verbose": True}
CALL = {"jsonrpc": "2.0", "method": "lookup", "params": {"keys": ["alpha", "beta"]}, "id": 1}


def encode(kind, value):
    if kind in ("json", "jsonrpc"):
        return json.dumps(value).encode()
    return msgpack.packb(value)


def decode(kind, data):
    return msgpack.unpackb(data) if kind == "msgpack" else json.loads(data)


def answer(kind, data):
    request = decode(kind, data)
    return encode(kind, {"status": "ok", "op": request.get("op"),
                         "values": [1, 2.5, "three"], "count": 3})


class TcpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        data = self.request.recv(65536)
        if data:
            self.request.sendall(answer(self.server.kind, data))


class UdpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        data, sock = self.request
        sock.sendto(answer(self.server.kind, data), self.client_address)


class Tcp(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


class HttpHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        body = json.dumps({"result": 3, "id": 1, "jsonrpc": "2.0"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(address):
    servers = []
    for kind, port in (("json", JSON_PORT), ("msgpack", MSGPACK_PORT)):
        tcp = Tcp((address, port), TcpHandler)
        tcp.kind = kind
        udp = socketserver.ThreadingUDPServer((address, port), UdpHandler)
        udp.kind = kind
        servers += [tcp, udp]
    web = http.server.ThreadingHTTPServer((address, HTTP_PORT), HttpHandler)
    servers.append(web)
    for server in servers[:-1]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    web.serve_forever()


def send(kind, transport, address):
    port = MSGPACK_PORT if kind == "msgpack" else JSON_PORT
    payload = encode(kind, CALL if kind == "jsonrpc" else REQUEST)
    if transport == "tcp":
        with socket.create_connection((address, port), timeout=5) as sock:
            sock.sendall(payload)
            reply = sock.recv(65536)
    else:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.settimeout(5)
            sock.sendto(payload, (address, port))
            reply, _ = sock.recvfrom(65536)
    print(decode(kind, reply))


def main():
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    else:
        send(sys.argv[2], sys.argv[3], sys.argv[4])


if __name__ == "__main__":
    main()
