#!/usr/bin/python3
"""Test HTTP origin server and forward proxy for the capture script.

origin PORT: pages, a form login, a Basic-auth page, an executable and an
ELF binary (sent in the same segment as its header block). proxy PORT ORIGIN: absolute-form requests forwarded to ORIGIN,
CONNECT tunnelled to ORIGIN whatever host the client named.
pieces PORT: an HTTP/1.1 origin that answers "Expect: 100-continue" with an
interim "100 Continue" before its final response (POST /upload), and writes
the response to GET /pieces in three pieces: the status line alone, then two
header lines, then the rest of the header block with an executable body.
"""
import base64
import http.server
import select
import socket
import socketserver
import sys
import time


class Origin(http.server.BaseHTTPRequestHandler):
    server_version = "ZoltOrigin/1.0"
    sys_version = ""

    def log_message(self, *args):
        pass

    def reply(self, code, content_type, body, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/private"):
            expected = "Basic " + base64.b64encode(b"alice:s3cret").decode()
            if self.headers.get("Authorization") != expected:
                self.reply(401, "text/plain", b"who are you?\n",
                           [("WWW-Authenticate", 'Basic realm="test"')])
                return
            self.reply(200, "text/plain", b"welcome alice\n")
        elif self.path == "/tool.exe":
            self.reply(200, "application/x-msdownload", b"MZ\x90\x00\x03\x00\x00\x00" + bytes(56))
        elif self.path == "/tool":
            # Header block and body in one write, so one segment carries both.
            body = b"\x7fELF\x02\x01\x01\x00" + bytes(56)
            self.wfile.write(b"HTTP/1.0 200 OK\r\nServer: ZoltOrigin/1.0\r\n"
                             b"Content-Type: application/octet-stream\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
            self.close_connection = True
        else:
            self.reply(200, "text/html; charset=utf-8", b"<html><body>hello</body></html>\n")

    do_HEAD = do_GET

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.reply(200, "text/plain", b"logged in\n")


class Pieces(Origin):
    # HTTP/1.1, so that http.server sends "100 Continue" when asked to.
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path != "/pieces":
            super().do_GET()
            return
        body = b"MZ\x90\x00\x03\x00\x00\x00" + bytes(56)
        # wfile is unbuffered: each write leaves as its own segment.
        for piece in (b"HTTP/1.1 200 OK\r\n",
                      b"Server: nginx/1.18.0\r\nContent-Type: application/x-msdownload\r\n",
                      b"Content-Length: %d\r\n\r\n" % len(body) + body):
            self.wfile.write(piece)
            time.sleep(0.2)
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.reply(201, "application/json", b'{"stored": true}\n')
        self.close_connection = True


class Proxy(socketserver.StreamRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.connection.recv(4096)
            if not chunk:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode()
        method, target, _ = request_line.split(" ", 2)
        upstream = socket.create_connection(self.server.origin)
        if method == "CONNECT":
            self.connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
        else:
            path = "/" + target.split("://", 1)[-1].split("/", 1)[-1] if "://" in target else target
            upstream.sendall(head.replace(target.encode(), path.encode(), 1))
        sockets = [self.connection, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], 5)
            if not readable:
                break
            for sock in readable:
                data = sock.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if sock is self.connection else self.connection).sendall(data)


class ThreadingTCPServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    if sys.argv[1] == "origin":
        server = http.server.ThreadingHTTPServer(("0.0.0.0", int(sys.argv[2])), Origin)
    elif sys.argv[1] == "pieces":
        server = http.server.ThreadingHTTPServer(("0.0.0.0", int(sys.argv[2])), Pieces)
    else:
        server = ThreadingTCPServer(("0.0.0.0", int(sys.argv[2])), Proxy)
        host, port = sys.argv[3].split(":")
        server.origin = (host, int(port))
    server.serve_forever()


if __name__ == "__main__":
    main()
