#!/usr/bin/python3
"""A STAND-IN for a Cassandra node, not Cassandra: Debian ships the
DataStax Python driver but no server, so this script answers just enough
of the CQL native protocol (version 4 frames, as the protocol's published
description gives them) for the driver to open a connection and run one
query. Only the client's bytes in the capture are the real driver's.

    cql_stand_in.py ADDRESS PORT

It answers OPTIONS with SUPPORTED, STARTUP and REGISTER with READY, QUERY
with a one-row RESULT (the column release_version, text) and anything
else, or a frame of another protocol version, with a protocol ERROR; it
serves one connection after another until it is stopped."""

import socket
import struct
import sys

VERSION = 0x04
RESPONSE = 0x80
ERROR, STARTUP, READY, OPTIONS, SUPPORTED, QUERY, RESULT, REGISTER = \
    0x00, 0x01, 0x02, 0x05, 0x06, 0x07, 0x08, 0x0B
PROTOCOL_ERROR = 0x000A
ROWS = 0x0002
GLOBAL_TABLES_SPEC = 0x0001
VARCHAR = 0x000D
RELEASE = "3.11.14"


def string(text):
    data = text.encode()
    return struct.pack(">H", len(data)) + data


def string_multimap(entries):
    body = struct.pack(">H", len(entries))
    for key, values in entries.items():
        body += string(key) + struct.pack(">H", len(values))
        body += b"".join(string(value) for value in values)
    return body


def frame(version, stream, opcode, body):
    return struct.pack(">BBhBI", version | RESPONSE, 0, stream, opcode, len(body)) + body


def rows_result():
    body = struct.pack(">iii", ROWS, GLOBAL_TABLES_SPEC, 1)
    body += string("system") + string("local") + string("release_version")
    body += struct.pack(">H", VARCHAR)
    value = RELEASE.encode()
    return body + struct.pack(">ii", 1, len(value)) + value


def answer(version, stream, opcode):
    if version != VERSION:
        return frame(VERSION, stream, ERROR, struct.pack(">i", PROTOCOL_ERROR) + string(
            f"Invalid or unsupported protocol version ({version}); supported versions are "
            "(3/v3, 4/v4)"))
    if opcode == OPTIONS:
        return frame(version, stream, SUPPORTED, string_multimap(
            {"CQL_VERSION": ["3.4.4"], "COMPRESSION": [], "PROTOCOL_VERSIONS": ["3/v3", "4/v4"]}))
    if opcode in (STARTUP, REGISTER):
        return frame(version, stream, READY, b"")
    if opcode == QUERY:
        return frame(version, stream, RESULT, rows_result())
    return frame(version, stream, ERROR, struct.pack(">i", PROTOCOL_ERROR) +
                 string(f"opcode {opcode} is not served by this stand-in"))


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(connection):
    with connection:
        while True:
            header = read_exactly(connection, 9)
            if header is None:
                return
            version, _, stream, opcode, length = struct.unpack(">BBhBI", header)
            if read_exactly(connection, length) is None:
                return
            connection.sendall(answer(version & 0x7F, stream, opcode))


def main():
    listener = socket.create_server((sys.argv[1], int(sys.argv[2])))
    while True:
        connection, _ = listener.accept()
        serve(connection)


if __name__ == "__main__":
    main()
