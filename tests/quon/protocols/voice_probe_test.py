#!/usr/bin/python3
"""The pcap probe's flow records for the voice and media-control captures
(voice_captures/, made by ffmpeg, ffprobe and mumble-server with
make_captures.sh there) against their golden files (<name>.json, one JSON
object per line), and against tshark's reading of the same captures: each
capture holds one flow of the protocol below, classified by DPI, which
tshark decodes as that protocol where it knows it; the user agent of an
RTSP flow (plain or tunnelled) is the User-Agent of its first request as
tshark prints it.

With VOICE_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`voice_probe_test.py --update` rewrites the golden files."""

import os
import re
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("VOICE_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "voice_captures")
# capture: (the probe's "proto", tshark's display filter or None)
EXPECTED = {
    "mumble_ping": ("Mumble", None),
    "rtmp_publish": ("RTMP", "rtmpt.handshake.c0"),
    "rtsp_http_tunnel": ("HTTP.RTSP", "http.request"),
    "rtsp_probe": ("RTSP", "rtsp.request"),
    "rtsp_publish": ("RTSP", "rtsp.request"),
}


def tshark(capture, display_filter, *arguments):
    done = subprocess.run(["tshark", "-n", "-r", capture, "-Y", display_filter, *arguments],
                          capture_output=True, text=True, timeout=120)
    return done.stdout


def first_user_agent(capture):
    """The User-Agent of the first RTSP (or tunnelling HTTP) request, as
    tshark prints it in the request's tree."""
    text = tshark(capture, "rtsp.request || http.request", "-O", "rtsp,http")
    match = re.search(r"^\s*User-Agent: (.*?)(?:\\r\\n)?$", text, re.MULTILINE)
    return match.group(1) if match else None


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    proto, display_filter = EXPECTED[stem]
    flows = [r["quon"] for r in records if r["quon"].get("proto") == proto]
    if len(flows) != 1:
        problems.append(f"{len(flows)} {proto} flows")
    elif flows[0].get("confidence") != {"6": "DPI"}:
        problems.append(f"confidence {flows[0].get('confidence')}")
    if display_filter and not tshark(capture, display_filter).strip():
        problems.append(f"tshark finds no {display_filter}")
    # The tunnel's user agent is in its "http" block, plain RTSP's in the
    # "rtsp" block.
    if stem.startswith("rtsp") and len(flows) == 1:
        agent = first_user_agent(capture)
        block = "http" if stem == "rtsp_http_tunnel" else "rtsp"
        quon_agent = flows[0].get(block, {}).get("user_agent")
        if not agent or quon_agent != agent:
            problems.append(f"user agent {quon_agent!r} but tshark {agent!r}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="VOICE_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
