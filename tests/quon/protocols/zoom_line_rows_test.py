#!/usr/bin/python3
"""The crafted rows of Zoom and LINE calls (rows/zoom.txt, rows/line.txt),
built here around genuine RTP and RTCP packets from scapy's RTP and RTCP
layers (RFC 3550), and checked.

No program of the distribution speaks either vendor's wrapper, so the
wrappers are crafted: Zoom's server header (type 5 carries a media message
from offset 8), its media messages (type byte, then the RTP or RTCP packet
at the type's offset) and its peer-to-peer framing (1F 02 01 00, a message
length at 24, a second length behind the message, four zero bytes at the
end); LINE's fixed headers and its per-direction sequence byte at 3.

    zoom_line_rows_test.py            check
    zoom_line_rows_test.py --update   rewrite the two rows files

The check fails when a committed rows file differs from what this script
builds, and has tshark decode every inner packet alone, sent to a port
decoded as rtp or rtcp: each must be the RTP or RTCP packet it was built
as, so that the rows exercise the wrappers and not a look-alike of RTP.
Without tshark that half is skipped, and a NOTE line says so."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = os.path.join(HERE, "rows")
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import oracles  # noqa: E402

from scapy.contrib.rtcp import RTCP, SenderInfo  # noqa: E402
from scapy.layers.rtp import RTP  # noqa: E402
from scapy.packet import Raw  # noqa: E402

# ---- inner packets -----------------------------------------------------------

# Every inner packet with the tshark filter that it alone must match.
INNER = {}


def rtp(payload_type, sequence, size=20):
    packet = bytes(RTP(payload_type=payload_type, sequence=sequence, timestamp=160 * sequence,
                       sourcesync=0x5A0C0001) / Raw(b"\xd5" * size))
    INNER[packet] = ("rtp", f"rtp.p_type == {payload_type} && rtp.seq == {sequence}")
    return packet


def rtcp_sender_report():
    packet = bytes(RTCP(packet_type=200, sourcesync=0x5A0C0001,
                        sender_info=SenderInfo(rtp_timestamp=1600, sender_packet_count=10,
                                               sender_octet_count=1600)))
    INNER[packet] = ("rtcp", "rtcp.pt == 200 && rtcp.senderssrc == 0x5a0c0001")
    return packet


AUDIO = rtp(0, 1)
VIDEO = rtp(98, 7, 40)
SCREEN = rtp(100, 3, 30)
REPORT = rtcp_sender_report()

# ---- Zoom ----------------------------------------------------------------------

# The RTP offset of each media type, and what the flow then carries.
MEDIA = {
    15: (19, AUDIO, "Audio"),
    16: (24, VIDEO, "Video"),
    30: (20, SCREEN, "Screen Sharing"),
    13: (27, SCREEN, "Screen Sharing"),
}


def media_message(kind, inner, offset):
    """Type byte, zero filler up to the inner packet's offset, the packet."""
    return bytes([kind]) + bytes(offset - 1) + inner


def server_packet(message):
    """A type-5 server datagram: a header of 8 bytes, then the message."""
    return bytes([5, 0, 0x1b, 0x4e, 0, 0, 0, 0]) + message


def peer_packet(message, trailing=b"", length=None, filler=bytes(20), trailer=bytes(4)):
    """The peer-to-peer framing around a message: the opening, 20 bytes up
    to the length word at 24 (`length` overrides the real length), the
    message, the second length and its bytes, the trailer."""
    length = len(message) if length is None else length
    return (bytes([0x1F, 0x02, 0x01, 0x00]) + filler + length.to_bytes(4, "big") + message +
            len(trailing).to_bytes(4, "big") + trailing + trailer)


OPENING = bytes([1, 0, 2]) + bytes(13)
KEEPALIVE = bytes([4, 0, 0, 0]) + bytes(12)
# Server datagrams that are neither opening nor media: type 5 with a
# message of no known type.
NO_MEDIA = server_packet(bytes([99]) + bytes(31))

SERVER_FLOW = "udp 192.0.2.10:52000 203.0.113.5:8801"
PEER_FLOW = "udp 192.0.2.10:50100 198.51.100.20:50200"


def zoom_rows():
    rows = []

    def row(name, rule, packets, expect, flow=SERVER_FLOW, config=(), meta=()):
        rows.append((name, rule, flow, config, packets, expect, meta))

    # The byte after the opening is 01: with 00 there, an opening that ends
    # in 03 puts 03 00 at offset 2, which Viber (an earlier slot) takes.
    for opening in ("01 00 02", "01 00 03", "02 00 02", "02 00 03"):
        payload = bytes.fromhex(opening) + b"\x01" + bytes(12)
        row(f"opening_{opening.replace(' ', '_')}",
            f"a server datagram opening {opening} is Zoom, with no media yet",
            [("c", payload)], "Zoom DPI", meta=[("quon.stream_content", "absent")])
    for kind, (offset, inner, content) in sorted(MEDIA.items()):
        row(f"type_{kind}_at_{offset}",
            f"a type-5 datagram with a type-{kind} message and RTP at {offset} is Zoom over SRTP",
            [("s", server_packet(media_message(kind, inner, offset)))], "SRTP/Zoom DPI",
            meta=[("quon.stream_content", f'"{content}"')])
        if kind != 13:
            row(f"type_{kind}_one_byte_off",
                f"a type-{kind} message with its RTP at {offset + 1} is not Zoom",
                [("s", server_packet(media_message(kind, inner, offset + 1)))],
                "excluded Zoom")
        else:
            row("type_13_one_byte_off",
                "a type-13 message with its RTP at 28 is Zoom, with no media flag",
                [("s", server_packet(media_message(kind, inner, offset + 1)))], "Zoom DPI",
                meta=[("quon.stream_content", "absent")])
    for kind in (33, 34, 35):
        row(f"type_{kind}_rtcp",
            f"a type-{kind} message with RTCP at 16 is Zoom, with no media flag",
            [("s", server_packet(media_message(kind, REPORT, 16)))], "Zoom DPI",
            meta=[("quon.stream_content", "absent")])
        row(f"type_{kind}_rtcp_one_byte_off",
            f"a type-{kind} message with its RTCP at 17 is not Zoom",
            [("s", server_packet(media_message(kind, REPORT, 17)))], "excluded Zoom")
    row("type_13_without_rtp",
        "a type-13 message of more than 27 bytes is Zoom even without RTP: no flag, no master",
        [("s", server_packet(bytes([13]) + bytes(40)))], "Zoom DPI",
        meta=[("quon.stream_content", "absent")])
    for size, expect in ((27, "excluded Zoom"), (28, "Zoom DPI")):
        row(f"type_13_{size}_bytes",
            f"a type-13 message of {size} bytes without RTP is "
            + ("too short" if size == 27 else "long enough"),
            [("s", server_packet(bytes([13]) + bytes(size - 1)))], expect)
    row("type_15_without_rtp", "a type-15 message without RTP at 19 is not Zoom",
        [("s", server_packet(bytes([15]) + bytes(40)))], "excluded Zoom")
    row("eight_bytes", "a server datagram of 8 bytes is not Zoom, whatever it opens with",
        [("c", bytes([2, 0, 3, 0x1b, 0x4e, 0, 0, 0]))], "excluded Zoom")
    row("other_first_byte", "a server datagram of another type is not Zoom",
        [("c", bytes([9, 0, 2]) + bytes(13))], "excluded Zoom")
    for kind in (3, 4):
        keepalive = bytes([kind, 0, 0, 0]) + bytes(12)
        row(f"type_{kind}_third_packet",
            f"type {kind} waits while the flow has carried three payload packets",
            [("c", keepalive)] * 3, "waiting Zoom")
        row(f"type_{kind}_fourth_packet", f"type {kind} is Zoom on the fourth payload packet",
            [("c", keepalive)] * 4, "Zoom DPI")

    # Extra dissection: a flow named by its opening gets SRTP once media
    # shows, within the packet budget.
    audio = server_packet(media_message(15, AUDIO, 19))
    video = server_packet(media_message(16, VIDEO, 24))
    row("later_media", "the master becomes SRTP on a later packet that carries audio",
        [("c", OPENING), ("s", NO_MEDIA), ("s", audio)], "SRTP/Zoom DPI",
        meta=[("quon.stream_content", '"Audio"')])
    row("later_media_and_video",
        "a type-13 message without RTP leaves the flow without master; video then sets SRTP",
        [("c", OPENING), ("s", server_packet(media_message(13, bytes(20), 27))), ("s", video),
         ("s", audio)], "SRTP/Zoom DPI", meta=[("quon.stream_content", '"Video"')])
    row("stops_once_srtp", "after the master is set no more media is read",
        [("c", OPENING), ("s", audio), ("s", video)], "SRTP/Zoom DPI",
        meta=[("quon.stream_content", '"Audio"')])
    for budget, later in ((0, 1), (1, 1), (1, 2), (4, 4), (4, 5)):
        within = later <= budget
        row(f"budget_{budget}_media_{later}",
            f"with a budget of {budget}, audio in extra packet {later} "
            + ("sets SRTP" if within else "comes too late"),
            [("c", OPENING)] + [("s", NO_MEDIA)] * (later - 1) + [("s", audio)],
            "SRTP/Zoom DPI" if within else "Zoom DPI",
            config=[f"zoom max_packets_extra_dissection {budget}"],
            meta=[("quon.stream_content", '"Audio"' if within else "absent")])

    # Peer-to-peer form, on ports outside 8801-8810.
    message = media_message(15, AUDIO, 19)
    row("peer_well_formed", "the peer-to-peer framing is Zoom, with no media yet",
        [("c", peer_packet(message, bytes(8)))], "Zoom DPI",
        flow=PEER_FLOW, meta=[("quon.stream_content", "absent")])
    row("peer_then_media",
        "a later peer-to-peer datagram that is a media message sets SRTP",
        [("c", peer_packet(message, bytes(8))), ("s", media_message(16, VIDEO, 24))],
        "SRTP/Zoom DPI", flow=PEER_FLOW, meta=[("quon.stream_content", '"Video"')])
    row("peer_length_plus_32_is_size",
        "a message length L with L + 32 equal to the datagram's size is not Zoom",
        [("c", peer_packet(bytes(8), trailer=b""))], "excluded Zoom",
        flow=PEER_FLOW)
    # L = 2^32 - 24 in a datagram of 48 bytes: in 32 bits L + 32 would be
    # 8, the second length would be read at 4 (00 00 00 24 = 36), and
    # L + 36 + 36 would be 48, the size.
    row("peer_huge_length",
        "a message length near 2^32 does not wrap into a match",
        [("c", peer_packet(bytes(8), bytes(4), filler=bytes.fromhex("00000024") + bytes(16),
                           length=2 ** 32 - 24))], "excluded Zoom", flow=PEER_FLOW)
    row("peer_trailer_not_zero", "a peer-to-peer datagram whose last byte is not zero is not Zoom",
        [("c", peer_packet(message, bytes(8), trailer=bytes([0, 0, 0, 1])))], "excluded Zoom",
        flow=PEER_FLOW)
    row("peer_lengths_disagree",
        "a second length that does not reach the trailer is not Zoom",
        [("c", peer_packet(message, bytes(8))[:-4] + bytes(8))], "excluded Zoom",
        flow=PEER_FLOW)
    return rows


# ---- LINE --------------------------------------------------------------------

LINE_ADDRESS = "198.51.100.77"
LINE_FLOW = f"udp 192.0.2.30:40400 {LINE_ADDRESS}:30000"
OTHER_FLOW = "udp 192.0.2.30:40400 203.0.113.80:30000"
# Server port 1000: RTP leaves packets to well-known ports alone, so the RTP
# packets of a row stay LINE's to judge.
MEDIA_FLOW = "udp 192.0.2.30:40400 203.0.113.80:1000"


def line_packet(sequence, size=40, first=0x31):
    """A datagram with the sequence byte at 3 (version bits 0: not RTP)."""
    return bytes([first, 0x11, 0x00, sequence & 0xFF]) + bytes(size - 4)


def fixed(head, size):
    return bytes.fromhex(head) + bytes(size - len(bytes.fromhex(head)))


# Fixed headers: (name, rule, payload, expect on LINE's addresses, expect elsewhere).
FIXED = [
    ("n8", "8 bytes B6 07 00 04", fixed("b6070004", 8), "classified", "excluded"),
    ("n8_other", "8 other bytes", fixed("b6070005", 8), "excluded", "excluded"),
    ("n8_d0", "8 bytes D0 DA", fixed("d0da", 8), "classified", "excluded"),
    ("n16", "16 bytes B6 09 00 0C", fixed("b609000c", 16), "classified", "waiting"),
    ("n16_d0", "16 bytes D0 B3", fixed("d0b3", 16), "classified", "waiting"),
    ("n46", "46 bytes B6 12 00 06", fixed("b6120006", 46), "classified", "waiting"),
    ("n46_d0", "46 bytes D0 B4", fixed("d0b4", 46), "classified", "waiting"),
    ("n46_other", "46 bytes B6 09 00 0C (the 16-byte header)", fixed("b609000c", 46), "waiting",
     "waiting"),
    ("n110", "110 bytes B6 18 00 6A", fixed("b618006a", 110), "classified", "waiting"),
    ("n110_other", "110 bytes B6 18 00 6B", fixed("b618006b", 110), "waiting", "waiting"),
    ("n110_d0", "110 bytes D0 DB", fixed("d0db", 110), "classified", "waiting"),
    ("n1", "1 byte", fixed("d0", 1), "excluded", "excluded"),
    ("n5_d0", "5 bytes D0 DB", fixed("d0db", 5), "classified", "excluded"),
    ("n5_d0_other", "5 bytes D0 00: the length rule", fixed("d000", 5), "excluded", "excluded"),
    ("n10", "10 other bytes: the length rule", fixed("b000", 10), "excluded", "excluded"),
    ("n11", "11 other bytes: the sequence test", fixed("b000", 11), "waiting", "waiting"),
    ("n150_d8_e", "150 bytes D8 E0 .. 06 02", fixed("d8e0000006 02", 150), "classified",
     "waiting"),
    ("n150_d9_90", "150 bytes D9 90 .. 06 02", fixed("d990000006 02", 150), "classified",
     "waiting"),
    ("n150_d8_b0", "150 bytes D8 B0 .. 06 02: neither form of byte 1", fixed("d8b0000006 02", 150),
     "waiting", "waiting"),
    ("n149_d8", "149 bytes D8 E0 .. 06 02: too short for the long header",
     fixed("d8e0000006 02", 149), "waiting", "waiting"),
    ("n738_da", "738 bytes DA .. 06 02", fixed("da00000006 02", 738), "classified", "waiting"),
    ("n738_db_other", "738 bytes DB .. 06 03", fixed("db00000006 03", 738), "waiting", "waiting"),
    ("n737_da", "737 bytes DA .. 06 02: too short", fixed("da00000006 02", 737), "waiting",
     "waiting"),
    ("n200_d0", "200 bytes D0 DA", fixed("d0da", 200), "classified", "waiting"),
]


def line_rows():
    rows = []

    def row(name, rule, packets, expect, flow=OTHER_FLOW, address=()):
        rows.append((name, rule, flow, (), packets, expect, (), address))

    outcome = {"classified": "LineCall DPI", "waiting": "waiting LineCall",
               "excluded": "excluded LineCall"}
    for name, what, payload, on_line, elsewhere in FIXED:
        row(f"fixed_{name}", f"{what}, on LINE's addresses", [("c", payload)], outcome[on_line],
            flow=LINE_FLOW, address=[f"{LINE_ADDRESS} Line"])
        row(f"plain_{name}", f"{what}, on other addresses", [("c", payload)], outcome[elsewhere])

    def run(client_start, server_start, count):
        packets = []
        for i in range(count):
            packets.append(("c", line_packet(client_start + i)))
            packets.append(("s", line_packet(server_start + i)))
        return packets

    clean = run(0x10, 0xFE, 4)
    row("sequence_clean", "byte 3 going up by one, four packets each way (wrapping at 255)",
        clean, "LineCall DPI")
    row("sequence_seven", "seven packets are not yet four each way", clean[:7],
        "waiting LineCall")
    row("sequence_equal_start", "both directions starting from the same byte exclude",
        run(0x20, 0x20, 4), "excluded LineCall")
    row("sequence_equal_start_wait", "equal start bytes wait until both counts reach four",
        run(0x20, 0x20, 4)[:7], "waiting LineCall")
    row("sequence_skip", "a skipped sequence byte excludes",
        [("c", line_packet(0x10)), ("s", line_packet(0x80)), ("c", line_packet(0x12))],
        "excluded LineCall")
    media = [("c", rtp(0, 20 + i)) for i in range(8)]
    row("sequence_rtp_between", "RTP between the packets of the run does not count",
        clean[:3] + media[:2] + clean[3:], "LineCall DPI", flow=MEDIA_FLOW)
    row("sequence_rtp_ninth", "RTP is waited through up to the ninth payload packet",
        clean[:2] + media[:7], "waiting LineCall", flow=MEDIA_FLOW)
    row("sequence_rtp_tenth", "RTP in the tenth payload packet excludes",
        clean[:2] + media[:8], "excluded LineCall", flow=MEDIA_FLOW)
    row("sequence_rtcp_tenth", "RTCP in the tenth payload packet excludes",
        clean[:2] + media[:7] + [("c", REPORT)], "excluded LineCall", flow=MEDIA_FLOW)
    row("ipv6_fixed_header", "fixed headers are read on IPv4 flows only: 8 bytes B6 07 00 04",
        [("c", fixed("b6070004", 8))], "excluded LineCall",
        flow="udp [2001:db8::30]:40400 [2001:db8::77]:30000")
    return rows


# ---- writing the rows ------------------------------------------------------------


def tokens(data):
    """The bytes in the rows' notation: runs of eight or more equal bytes as
    XX*N, the rest as hex words of up to four bytes."""
    out, word, i = [], "", 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        if j - i >= 8:
            if word:
                out.append(word)
                word = ""
            out.append(f"{data[i]:02x}*{j - i}")
            i = j
            continue
        word += f"{data[i]:02x}"
        if len(word) == 8:
            out.append(word)
            word = ""
        i += 1
    if word:
        out.append(word)
    return out


def packet_lines(side, data):
    words = tokens(data)
    lines = []
    for start in range(0, max(len(words), 1), 12):
        lines.append(("+" if start else side) + " " + " ".join(words[start:start + 12]))
    return lines


HEADERS = {
    "zoom": """\
# Zoom's media over UDP: the server form on ports 8801-8810 (openings,
# keep-alives and type-5 datagrams with a media message from offset 8), the
# media types with their RTP or RTCP offsets, the extra packets read for
# media until the budget of `zoom max_packets_extra_dissection` is spent,
# and the peer-to-peer framing with its two length words. No program here
# speaks Zoom; the inner packets are RTP and RTCP built by scapy (RFC 3550)
# and checked alone by tshark. Written by zoom_line_rows_test.py --update.
""",
    "line": """\
# LINE's calls over UDP: the fixed headers read on flows whose addresses are
# LINE's (the row's address line puts the server's address into the Line
# list), the same payloads elsewhere, and the sequence byte at 3 that goes
# up by one per packet in each direction, with RTP and RTCP in between. No
# program here speaks LINE; the RTP and RTCP packets are built by scapy
# (RFC 3550) and checked alone by tshark. Written by
# zoom_line_rows_test.py --update.
""",
}


def render(stem, rows):
    text = [HEADERS[stem]]
    for entry in rows:
        name, rule, flow, config, packets, expect, meta = entry[:7]
        address = entry[7] if len(entry) > 7 else ()
        text.append(f"\nrow {name}\nrule {rule}\nflow {flow}\n")
        for line in address:
            text.append(f"address {line}\n")
        for line in config:
            text.append(f"config {line}\n")
        for side, data in packets:
            text.append("\n".join(packet_lines(side, data)) + "\n")
        text.append(f"expect {expect}\n")
        for key, value in meta:
            text.append(f"meta {key} {value}\n")
        text.append("tshark - the wrapper is known to no decoder here; its inner packets "
                    "are checked alone\n")
    return "".join(text)


def built():
    return {"zoom": render("zoom", zoom_rows()), "line": render("line", line_rows())}


# ---- checking ----------------------------------------------------------------------


def tshark_checks():
    from scapy.layers.inet import IP, UDP
    from scapy.layers.l2 import Ether
    from scapy.utils import wrpcap

    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for number, (packet, (protocol, display_filter)) in enumerate(INNER.items()):
            path = os.path.join(folder, f"inner{number}.pcap")
            frame = (Ether() / IP(src="192.0.2.1", dst="192.0.2.2") /
                     UDP(sport=40000, dport=5004) / Raw(packet))
            wrpcap(path, [frame])
            done = subprocess.run(
                ["tshark", "-n", "-r", path, "-d", f"udp.port==5004,{protocol}",
                 "-Y", f"{protocol} && !_ws.malformed && ({display_filter})",
                 "-T", "fields", "-e", "frame.number"],
                capture_output=True, text=True, timeout=120)
            if done.returncode != 0 or done.stdout.strip() != "1":
                failures += 1
                print(f"FAIL: inner packet {packet.hex()} is not {display_filter!r} "
                      f"{done.stderr.strip()}")
    print(f"{len(INNER)} inner packets checked by tshark, {failures} failed")
    return failures


def main():
    texts = built()
    if sys.argv[1:] == ["--update"]:
        for stem, text in texts.items():
            with open(os.path.join(ROWS, f"{stem}.txt"), "w", encoding="utf-8") as out:
                out.write(text)
        print("rows written")
        return 0
    failures = 0
    for stem, text in texts.items():
        path = os.path.join(ROWS, f"{stem}.txt")
        with open(path, encoding="utf-8") as committed:
            if committed.read() != text:
                print(f"FAIL: {path} differs from what this script builds (--update)")
                failures += 1
    if failures:
        return 1
    if not oracles.optional("tshark", checked="committed rows"):
        return 0
    return 1 if tshark_checks() else 0


if __name__ == "__main__":
    sys.exit(main())
