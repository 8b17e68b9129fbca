#!/usr/bin/python3
"""The pcap probe's flow records for the captures of web_captures/ (made
by real programs: apache2 and tomcat10 speaking AJP, nghttpd and curl
speaking HTTP/2, haproxy and curl sending PROXY headers, nginx and fcgiwrap
speaking FastCGI, Python's json and msgpack over TCP, UDP and HTTP, curl
posting JSON-RPC, nginx serving ffmpeg's MPEG-DASH files):

- each flow's protocol is the one the table below expects;
- tshark agrees where it decodes the protocol: the flows we name carry its
  field (ajp13.code, http2.magic, proxy.v1.magic, proxy.v2.magic, fcgi.type
  and fcgi.nv_name, msgpack.type with decode-as), and so does a flow we
  refuse where the table says why;
- the records equal the golden files (web_captures/<name>.json), unless
  the captures come from --captures DIR (freshly made ones differ in ports
  and timing).

Without tshark the table and the golden files are still checked, and a
NOTE line says tshark's part was skipped; fresh captures then skip the
test. After a reviewed change of the records, `web_captures_test.py
--update` rewrites the golden files."""

import glob
import json
import os
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
CAPTURES = os.path.join(SOURCE, "tests", "quon", "protocols", "web_captures")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import oracles  # noqa: E402

# capture: [(server port, expected "proto" of the record, tshark field or
# None, whether tshark shows that field on the flow, decode-as rules)].
AJP = ["tcp.port==8009,ajp13"]
FCGI = ["tcp.port==9000,fcgi"]
EXPECTED = {
    "ajp": [(8009, "AJP", "ajp13.code", True, AJP)],
    # nghttpd sends its SETTINGS frame before curl's preface.
    "http2": [(8081, "HTTP2", "http2.magic", True, ["tcp.port==8081,http2"])],
    # haproxy, and curl too, send the header in a segment of its own.
    "proxy_v1": [(8082, "HAProxy", "proxy.v1.magic", True, [])],
    "proxy_v2": [(8082, "HAProxy", "proxy.v2.magic", True, [])],
    "proxy_curl": [(8083, "HAProxy", "proxy.v1.magic", True, [])],
    # nginx sends BEGIN_REQUEST, PARAMS and more in one segment: the
    # records are walked.
    "fastcgi": [(9000, "FastCGI", "fcgi.type", True, FCGI)],
    # apache2 sends one record a segment.
    "fastcgi_apache": [(9000, "FastCGI", "fcgi.nv_name", True, FCGI)],
    "fastcgi_apache_long_value": [(9000, "FastCGI", "fcgi.nv_name", True, FCGI)],
    "json_tcp": [(9100, "JSON", "json.object", True, ["tcp.port==9100,json"])],
    "json_udp": [(9100, "JSON", "json.object", True, ["udp.port==9100,json"])],
    "json_rpc_tcp": [(9100, "JSON-RPC", "json.object", True, ["tcp.port==9100,json"])],
    "json_http": [(8090, "HTTP.JSON", "json.object", True, [])],
    "json_rpc_http": [(8090, "HTTP.JSON-RPC", "json.object", True, [])],
    # tshark offers MessagePack only as a UDP decode-as.
    "msgpack_tcp": [(9101, "MessagePack", None, False, [])],
    "msgpack_udp": [(9101, "MessagePack", "msgpack.type", True, ["udp.port==9101,msgpack"])],
    "msgpack_http": [(8090, "HTTP.MessagePack", None, False, [])],
    # The manifest is plain HTTP; the segments are MPEG-DASH.
    "dash_manifest": [(8080, "HTTP", None, False, [])],
    "dash_init": [(8080, "HTTP.MpegDash", None, False, [])],
    "dash_segment": [(8080, "HTTP.MpegDash", None, False, [])],
}


def probe(capture):
    done = subprocess.run([PROBE, capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line.startswith("{")]


def tshark_flows(capture, field, decode_as):
    """The port pairs of the flows on which tshark shows the field."""
    command = ["tshark", "-r", capture, "-Y", field, "-T", "fields", "-E", "separator=\t",
               "-e", "tcp.srcport", "-e", "tcp.dstport", "-e", "udp.srcport",
               "-e", "udp.dstport"]
    for rule in decode_as:
        command += ["-d", rule]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    flows = set()
    for line in done.stdout.splitlines():
        fields = (line.split("\t") + [""] * 4)[:4]
        ports = fields[0:2] if fields[0] else fields[2:4]
        if all(ports):
            flows.add(tuple(sorted(int(port) for port in ports)))
    return flows


def check(name, capture, records, oracle):
    """Problems of the records of one capture against the table and, with
    `oracle`, tshark."""
    problems = []
    expected = EXPECTED.get(name)
    if expected is None:
        return [f"{name}: not in the table"]
    for port, proto, field, shown, decode_as in expected:
        matching = [r for r in records if port in (r.get("src_port"), r.get("dst_port"))]
        if not matching:
            problems.append(f"{name}: no flow on port {port}")
            continue
        for record in matching:
            if record["quon"]["proto"] != proto:
                problems.append(f"{name}: port {port}: {record['quon']['proto']}, expected {proto}")
            if field is None or not oracle:
                continue
            pair = tuple(sorted((record["src_port"], record["dst_port"])))
            if (pair in tshark_flows(capture, field, decode_as)) != shown:
                problems.append(f"{name}: port {port}: tshark {'does not show' if shown else 'shows'}"
                                f" {field}")
    return problems


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    update = "--update" in sys.argv
    folder = CAPTURES
    fresh = "--captures" in sys.argv
    if fresh:
        folder = sys.argv[sys.argv.index("--captures") + 1]
    captures = sorted(glob.glob(os.path.join(folder, "*.pcap")))
    if not captures:
        print("FAIL: no captures")
        return 1
    # Fresh captures have no golden files: tshark's agreement is what they
    # are checked for.
    if fresh:
        oracles.require("tshark")
    oracle = oracles.optional("tshark", checked="goldens and the protocol table")
    failures = 0
    names = set()
    for capture in captures:
        name = os.path.basename(capture)[:-len(".pcap")]
        names.add(name)
        lines = probe(capture)
        records = [json.loads(line) for line in lines]
        if update:
            with open(os.path.join(CAPTURES, name + ".json"), "w") as out:
                out.write("".join(line + "\n" for line in lines))
        elif not fresh:
            with open(os.path.join(CAPTURES, name + ".json")) as golden:
                expected = [json.loads(line) for line in golden if line.strip()]
            if records != expected:
                failures += 1
                print(f"FAIL: {name}: records differ from the golden file")
                print("  expected:", json.dumps(expected))
                print("  actual:  ", json.dumps(records))
        for problem in check(name, capture, records, oracle):
            failures += 1
            print("FAIL:", problem)
    for name in sorted(set(EXPECTED) - names):
        failures += 1
        print(f"FAIL: {name}: capture missing")
    print(f"{len(captures)} captures, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
