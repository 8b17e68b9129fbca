"""Client Initials of QUIC, built and opened with Python's cryptography,
written from RFC 9001 (version 1 and the drafts before it: section 5,
appendix A), RFC 9369 (version 2: section 3.3) and RFC 9000 (long header,
variable-length integers, CRYPTO frames), independently of the library.

    keys = client_keys(version, dcid)            # (key, iv, hp)
    packet = seal_initial(version, dcid, frames, ...)
    frames = open_initial(packet)                # None when it does not open
    hello = client_hello_of(pcap, port)          # a real client's ClientHello

Google's Q050, T050 and T051 use the same scheme with salts of their own
(Chromium's QUIC library); their header is the IETF long header.
"""

import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.hazmat.primitives import hmac

V1 = 0x00000001
V2 = 0x6B3343CF
Q050 = 0x51303530
T050 = 0x54303530
T051 = 0x54303531


def draft(n):
    return 0xFF000000 | n


# The published salts.
SALT_V1 = bytes.fromhex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a")      # RFC 9001 5.2
SALT_V2 = bytes.fromhex("0dede3def700a6db819381be6e269dcbf9bd2ed9")      # RFC 9369 3.3.1
SALT_D29 = bytes.fromhex("afbfec289993d24c9e9786f19c6111e04390a899")     # draft-ietf-quic-tls-29
SALT_D23 = bytes.fromhex("c3eef712c72ebb5a11a7d2432bb46365bef9f502")     # draft-ietf-quic-tls-23
SALT_Q050 = bytes.fromhex("504574efd066fe2f9d945cfcdbd3a7f0d3b56b45")    # Chromium, Q050
SALT_T050 = bytes.fromhex("7ff579e5acd072915580304c43a2367c60488310")    # Chromium, T050
SALT_T051 = bytes.fromhex("7a4edef4e7ccee5fa4506c19124fc8ccda6e033d")    # Chromium, T051


def salt(version):
    if version == V1:
        return SALT_V1
    if version == V2:
        return SALT_V2
    if version == Q050:
        return SALT_Q050
    if version == T050:
        return SALT_T050
    if version == T051:
        return SALT_T051
    if version >> 8 == 0xFF0000:
        n = version & 0xFF
        if 29 <= n <= 32:
            return SALT_D29
        if 23 <= n <= 28:
            return SALT_D23
    raise ValueError(f"no salt for {version:#x} here")


def label_prefix(version):
    return "quicv2 " if version == V2 else "quic "


def hkdf_extract(salt_bytes, ikm):
    mac = hmac.HMAC(salt_bytes, hashes.SHA256())
    mac.update(ikm)
    return mac.finalize()


def expand_label(secret, label, length):
    """TLS 1.3 HKDF-Expand-Label (RFC 8446 7.1) with an empty context."""
    full = b"tls13 " + label.encode()
    info = struct.pack("!HB", length, len(full)) + full + b"\x00"
    return HKDFExpand(hashes.SHA256(), length, info).derive(secret)


def client_keys(version, dcid):
    initial = hkdf_extract(salt(version), dcid)
    client = expand_label(initial, "client in", 32)
    prefix = label_prefix(version)
    return (expand_label(client, prefix + "key", 16), expand_label(client, prefix + "iv", 12),
            expand_label(client, prefix + "hp", 16))


def header_mask(hp, sample):
    encryptor = Cipher(algorithms.AES(hp), modes.ECB()).encryptor()
    return encryptor.update(sample) + encryptor.finalize()


def varint(value, size=None):
    """RFC 9000 16: the shortest form, or `size` bytes."""
    if size is None:
        size = 1 if value < 0x40 else 2 if value < 0x4000 else 4 if value < 0x40000000 else 8
    code = {1: 0, 2: 1, 4: 2, 8: 3}[size]
    return (value | code << (8 * size - 2)).to_bytes(size, "big")


def read_varint(data, at):
    size = 1 << (data[at] >> 6)
    value = data[at] & 0x3F
    for byte in data[at + 1:at + size]:
        value = value << 8 | byte
    return value, at + size


def crypto_frame(offset, data):
    return b"\x06" + varint(offset) + varint(len(data)) + data


def first_byte(version, pn_length):
    # Initial: type 0, version 2 moved it to 1 (RFC 9369 3.2).
    packet_type = 1 if version == V2 else 0
    return 0xC0 | packet_type << 4 | (pn_length - 1)


def seal_initial(version, dcid, frames, scid=b"\x51\x52\x53\x54", packet_number=0,
                 pn_length=2, token=b"", size=1200, length_field=None, key_dcid=None):
    """A protected client Initial of `size` bytes (PADDING frames fill the
    payload). `length_field` replaces the Length field after protection (to
    make broken packets); `key_dcid` derives the keys from another id than
    the one in the header."""
    key, iv, hp = client_keys(version, key_dcid if key_dcid is not None else dcid)
    head = bytes([first_byte(version, pn_length)]) + version.to_bytes(4, "big")
    head += bytes([len(dcid)]) + dcid + bytes([len(scid)]) + scid
    head += varint(len(token)) + token
    # Length in two bytes so that the padding can be worked out up front.
    payload_length = size - len(head) - 2 - pn_length - 16
    if payload_length < len(frames):
        raise ValueError("frames do not fit")
    plaintext = frames + b"\x00" * (payload_length - len(frames))
    length = pn_length + payload_length + 16
    pn = packet_number.to_bytes(pn_length, "big")
    header = head + varint(length, 2) + pn
    nonce = bytes(a ^ b for a, b in zip(iv, (0).to_bytes(4, "big") +
                                        packet_number.to_bytes(8, "big")))
    sealed = AESGCM(key).encrypt(nonce, plaintext, header)
    pn_at = len(head) + 2
    packet = bytearray(header + sealed)
    mask = header_mask(hp, bytes(packet[pn_at + 4:pn_at + 20]))
    packet[0] ^= mask[0] & 0x0F
    for i in range(pn_length):
        packet[pn_at + i] ^= mask[1 + i]
    if length_field is not None:
        packet[len(head):len(head) + 2] = varint(length_field, 2)
    return bytes(packet)


def open_initial(packet, dcid=None):
    """The frames of a client Initial (long header, IETF layout), or None
    when it does not open. `dcid` keys it instead of its own id."""
    version = int.from_bytes(packet[1:5], "big")
    d = packet[5]
    own = packet[6:6 + d]
    at = 6 + d
    at += 1 + packet[at]
    token_length, at = read_varint(packet, at)
    at += token_length
    length, pn_at = read_varint(packet, at)
    key, iv, hp = client_keys(version, dcid if dcid is not None else own)
    mask = header_mask(hp, packet[pn_at + 4:pn_at + 20])
    first = packet[0] ^ (mask[0] & 0x0F)
    pn_length = (first & 3) + 1
    pn = bytes(packet[pn_at + i] ^ mask[1 + i] for i in range(pn_length))
    header = bytes([first]) + packet[1:pn_at] + pn
    nonce = bytes(a ^ b for a, b in zip(iv, (0).to_bytes(4, "big") +
                                        int.from_bytes(pn, "big").to_bytes(8, "big")))
    body = packet[pn_at + pn_length:pn_at + length]
    try:
        return AESGCM(key).decrypt(nonce, body, header)
    except Exception:  # noqa: BLE001 (cryptography's InvalidTag)
        return None


def crypto_frames(frames):
    """(offset, data) of the CRYPTO frames of a decrypted Initial; PADDING,
    PING and ACK frames are stepped over."""
    out = []
    at = 0
    while at < len(frames):
        kind = frames[at]
        if kind in (0, 1):
            at += 1
        elif kind == 6:
            offset, at = read_varint(frames, at + 1)
            length, at = read_varint(frames, at)
            out.append((offset, frames[at:at + length]))
            at += length
        elif kind in (2, 3):
            _, at = read_varint(frames, at + 1)      # largest acknowledged
            _, at = read_varint(frames, at)          # delay
            count, at = read_varint(frames, at)
            _, at = read_varint(frames, at)          # first range
            for _ in range(2 * count):
                _, at = read_varint(frames, at)
            if kind == 3:
                for _ in range(3):
                    _, at = read_varint(frames, at)
        else:
            break
    return out


def client_hello_of(capture, client_port=None):
    """The ClientHello of the first QUIC client in a capture: its Initials
    opened, their CRYPTO bytes put together."""
    from scapy.all import UDP, rdpcap  # noqa: E402 (scapy is slow to import)
    gathered = {}
    dcid = None
    for packet in rdpcap(capture):
        if UDP not in packet:
            continue
        payload = bytes(packet[UDP].payload)
        if client_port is not None and packet[UDP].sport != client_port:
            continue
        if not payload or not payload[0] & 0x80 or int.from_bytes(payload[1:5], "big") != V1:
            continue
        if (payload[0] & 0x30) != 0:
            continue
        if dcid is None:
            dcid = payload[6:6 + payload[5]]
            client_port = packet[UDP].sport
        frames = open_initial(payload, dcid)
        if frames is None:
            continue
        for offset, data in crypto_frames(frames):
            gathered[offset] = data
        hello = b""
        while len(hello) in gathered:
            hello += gathered[len(hello)]
        if len(hello) >= 4 and len(hello) >= int.from_bytes(hello[1:4], "big") + 4:
            return hello[:int.from_bytes(hello[1:4], "big") + 4]
    raise ValueError(f"{capture}: no complete ClientHello")


# ---- ClientHello editing ----------------------------------------------------

def split_hello(hello):
    """(the body before the extensions, [(type, data)]) of a ClientHello."""
    at = 4 + 2 + 32
    at += 1 + hello[at]                                    # session id
    at += 2 + int.from_bytes(hello[at:at + 2], "big")      # cipher suites
    at += 1 + hello[at]                                    # compression methods
    total = int.from_bytes(hello[at:at + 2], "big")
    head = hello[4:at]
    extensions = []
    at += 2
    end = at + total
    while at < end:
        kind = int.from_bytes(hello[at:at + 2], "big")
        size = int.from_bytes(hello[at + 2:at + 4], "big")
        extensions.append((kind, hello[at + 4:at + 4 + size]))
        at += 4 + size
    return head, extensions


def join_hello(head, extensions):
    body = b"".join(struct.pack("!HH", kind, len(data)) + data for kind, data in extensions)
    message = head + struct.pack("!H", len(body)) + body
    return b"\x01" + len(message).to_bytes(3, "big") + message


def edit_hello(hello, alpn=None, size=None):
    """The hello with its ALPN list replaced by `alpn` (a list of texts)
    and a padding extension (21) that brings it to `size` bytes."""
    head, extensions = split_hello(hello)
    if alpn is not None:
        items = b"".join(bytes([len(a)]) + a.encode() for a in alpn)
        data = struct.pack("!H", len(items)) + items
        extensions = [(k, data if k == 16 else d) for k, d in extensions]
    extensions = [(k, d) for k, d in extensions if k != 21]
    if size is not None:
        bare = len(join_hello(head, extensions))
        if size < bare + 4:
            raise ValueError("hello already too long")
        extensions.append((21, b"\x00" * (size - bare - 4)))
    return join_hello(head, extensions)


# ---- gQUIC ------------------------------------------------------------------

def chlo(tags):
    """A CHLO message: tags (4-byte names) with their values, in order."""
    entries = b""
    values = b""
    for tag, value in tags:
        values += value
        entries += tag + struct.pack("<I", len(values))
    return b"CHLO" + struct.pack("<HH", len(tags), 0) + entries + values


def gquic_q043_packet(connection_id, message, size=1200):
    """A Q043 client packet in clear: public flags 0x09 (version, 8-byte
    connection id), 1-byte packet number, the 12-byte message hash (left
    zero: nobody checks it here), a STREAM frame of stream 1 (type 0xA0,
    big-endian data length) and padding."""
    packet = b"\x09" + connection_id + b"Q043" + b"\x01" + b"\x00" * 12
    packet += b"\xa0\x01" + struct.pack("!H", len(message)) + message
    return packet + b"\x00" * (size - len(packet))


def gquic_crypto_frame(data):
    """Q050/T05x: the CRYPTO frame (type 8, offset 0) of the whole message."""
    return b"\x08" + varint(0) + varint(len(data), 2) + data
