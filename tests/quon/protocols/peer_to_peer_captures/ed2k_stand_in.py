#!/usr/bin/python3
"""A STAND-IN for an eDonkey server, not a server program: Debian ships
aMule (the client) but no eDonkey server, so this script answers an aMule
login just enough, from the protocol's published message layout, for the
client to count itself connected. Only the client's bytes in the capture
are aMule's.

    ed2k_stand_in.py ADDRESS PORT [SOURCE_ADDRESS:PORT...]

Each TCP message is the protocol byte 0xE3, a little-endian 32-bit length
of what follows and, first in that, the opcode. To the login request
(0x01) it answers with a server message (0x38), the status (0x34) and the
client's ID (0x40, the client's IPv4 address: a high ID); to a request
for the sources of a file (0x19) with the sources given on the command
line (0x42), so that the client calls on those peers; what else the
client sends is read and left unanswered. One connection after another,
until stopped."""

import socket
import struct
import sys

EDONKEY = 0xE3
LOGIN_REQUEST = 0x01
SERVER_MESSAGE = 0x38
SERVER_STATUS = 0x34
ID_CHANGE = 0x40
GET_SOURCES = 0x19
FOUND_SOURCES = 0x42


def message(opcode, body):
    return struct.pack("<BIB", EDONKEY, len(body) + 1, opcode) + body


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(connection, client_address, sources):
    with connection:
        while True:
            header = read_exactly(connection, 5)
            if header is None:
                return
            _, length = struct.unpack("<BI", header)
            body = read_exactly(connection, length)
            if body is None:
                return
            if body[0] == GET_SOURCES and len(body) >= 17 and sources:
                connection.sendall(message(FOUND_SOURCES, body[1:17] + bytes([len(sources)]) +
                                           b"".join(sources)))
            if body[0] != LOGIN_REQUEST:
                continue
            text = b"stand-in server"
            client_id = struct.unpack("<I", socket.inet_aton(client_address))[0]
            connection.sendall(message(SERVER_MESSAGE, struct.pack("<H", len(text)) + text) +
                               message(SERVER_STATUS, struct.pack("<II", 1, 0)) +
                               message(ID_CHANGE, struct.pack("<II", client_id, 0)))


def main():
    listener = socket.create_server((sys.argv[1], int(sys.argv[2])))
    sources = []
    for source in sys.argv[3:]:
        address, port = source.rsplit(":", 1)
        sources.append(socket.inet_aton(address) + struct.pack("<H", int(port)))
    while True:
        connection, (address, _) = listener.accept()
        serve(connection, address, sources)


if __name__ == "__main__":
    main()
