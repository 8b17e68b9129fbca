#!/usr/bin/python3
"""The pcap probe on the RTP and RTCP captures (rtp_captures/, made by
make_captures.sh there with ffmpeg's RTP muxer):

- its flow records against the golden files (rtp_captures/<name>.json);
  after a reviewed change `rtp_probe_test.py --update` rewrites them;
- per RTP flow, against tshark's reading with decode-as for the ports:
  the sender's payload type (rtp.p_type), the first sequence number
  (rtp.seq), and that tshark finds no CSRC list (rtp.cc) and no extension
  (rtp.ext) in the packets the library took for RTP; per RTCP flow, that
  tshark reads sender reports (rtcp.pt 200) whose length (rtcp.length)
  fills the datagram;
- what the library makes of each capture (EXPECTED below): the protocol
  of the media flow, its stream record and its media class.

RTP_CAPTURE_DIR points the checks at freshly made captures (the golden
files are then not compared)."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("RTP_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "rtp_captures")
DECODE = ["-d", "udp.port==5004,rtp", "-d", "udp.port==5006,rtp",
          "-d", "udp.port==5005,rtcp", "-d", "udp.port==5007,rtcp"]

# name: (media port, protocol, payload type of the sender's stream record,
# stream content).
EXPECTED = {
    "audio": (5004, "RTP", 0, "Audio"),
    "video": (5006, "RTP", 96, None),
}


def check(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    port, protocol, payload_type, content = EXPECTED[stem]
    rows = capture_goldens.tshark_fields(
        capture, ["udp.dstport", "udp.length", "rtp.p_type", "rtp.seq", "rtp.cc", "rtp.ext",
                  "rtcp.pt", "rtcp.length"], options=DECODE)
    media = [r for r in rows if r[0] == str(port)]
    control = [r for r in rows if r[0] == str(port + 1)]
    flows = {record["dst_port"]: record for record in records}
    record = flows.get(port)
    if record is None:
        problems.append("no media flow")
    else:
        quon = record["quon"]
        state = record["probe"].get("rtp_state", {})
        if quon.get("proto") != protocol:
            problems.append(f"protocol {quon.get('proto')}, expected {protocol}")
        if state.get("initiator_type") != payload_type or \
                {int(r[2]) for r in media} != {payload_type}:
            problems.append(f"payload type {state.get('initiator_type')}, tshark "
                            f"{sorted({r[2] for r in media})}, expected {payload_type}")
        if state.get("first_sequence") != int(media[0][3]):
            problems.append(f"first sequence {state.get('first_sequence')}, tshark {media[0][3]}")
        if any(r[4] != "0" or r[5] not in ("0", "False") for r in media):
            problems.append("tshark reads CSRC lists or extensions")
        if quon.get("stream_content") != content:
            problems.append(f"stream content {quon.get('stream_content')}, expected {content}")
    if not control or any(r[6] != "200" or 4 * int(r[7]) + 4 != int(r[1]) - 8 for r in control):
        problems.append(f"tshark's RTCP: {control}")
    for problem in problems:
        print(f"FAIL: {stem}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, list(EXPECTED), check,
                                     fresh="RTP_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
