"""zolt_remote's options, checks, usage and version, run on the real binary."""

import os
import re
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import zolt  # noqa: E402

REMOTE = zolt.binary("ZOLT_REMOTE")
LINE = re.compile(r"^\d\d/\w{3}/\d{4} \d\d:\d\d:\d\d \[[\w.]+:\d+\] (.*)$")


def messages(output):
    """The message part of each log line."""
    found = []
    for line in output.splitlines():
        match = LINE.match(line)
        if match:
            found.append(match.group(1))
    return found


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def run_remote(args, status):
    result = zolt.run([REMOTE] + args)
    check(result.returncode == status, f"{args}: exit status {result.returncode}, not {status}")
    return messages(result.stdout), result


USAGE_TAIL = ["Example:",
              "- zolt_remote -i eth0 -c 127.0.0.1:1234 -k fjord",
              "- zolt_remote -t 37008 -c 127.0.0.1:1234 -k fjord",
              "",
              "Shutting down..."]

# (arguments, exit status, messages that must appear in order, messages that
# must not appear)
CASES = [
    ([], 1, ["ERROR: Missing encryption key -k", "Usage:"] + USAGE_TAIL, []),
    (["-k", "fjord"], 1, ["ERROR: Missing interface -i or -t", "Usage:"], []),
    (["-K", "-t", "37008"], 1, ["WARNING: Data will not be encrypted (-K specified)",
                                "ERROR: Missing collector -c"], []),
    (["-K", "-i", "zoltnone0", "-t", "37008"], 1,
     ["ERROR: Ignored -t as -i has already been specified", "ERROR: Missing collector -c"], []),
    (["-K", "-t", "37008", "-i", "zoltnone0"], 1,
     ["ERROR: Ignored -i as -t has already been specified", "ERROR: Missing collector -c"], []),
    (["-h"], 0, ["", "Zolt remote/virtual tap 1.3.261015", "", "Usage:",
                 "zolt_remote <config filename>", "or",
                 "zolt_remote -i <interface>|-t <TZSP port> -c <zolt_collector ip>:<zolt_collector port>",
                 "    -k <key>|-K [-f <BPF filter>] [-s <len>] [-H <hosts>]", "    [-h] [-v] [-V]", "",
                 "Options:",
                 "   [--interface|-i] <interface>      | Interface name from which packets are captured",
                 "   [--filter|-f] <BPF>               | Capture filter",
                 "   [-s] <len>                        | Max packet capture lenght",
                 "   [--version|-V]                    | Print version information", ""] + USAGE_TAIL,
     ["--snaplen", "dravik", "grebix", "zolt_collector -p"]),
    # Collector values that cannot be used stop the program before it runs.
    (["-K", "-t", str(zolt.free_udp_port()), "-c", "10.0.0.1"], 1,
     ["ERROR: Invalid -c format specified: missing port", "Shutting down..."],
     ["Welcome", "Running...", "Collected"]),
    # A host that is not a dotted quad is refused the same way.
    (["-K", "-t", str(zolt.free_udp_port()), "-c", "collector.example:1234"], 1,
     ["ERROR: Invalid -c format specified: bad collector address"], ["Running..."]),
    # Empty fields are skipped: ":1234" is a host without a port.
    (["-K", "-t", str(zolt.free_udp_port()), "-c", ":1234"], 1,
     ["ERROR: Invalid -c format specified: missing port"], ["Running..."]),
    # IPv6 is refused as such; a short form such as 10.1 is no dotted quad.
    (["-K", "-t", str(zolt.free_udp_port()), "-c", "::"], 1,
     ["ERROR: Invalid -c format specified: :: is not an IPv4 address and port (the collector "
      "address and the VXLAN receiver are IPv4 only)"], ["Running..."]),
    (["-K", "-t", str(zolt.free_udp_port()), "-c", "[::1]:1234"], 1,
     ["ERROR: Invalid -c format specified: [::1]:1234 is not an IPv4 address and port (the "
      "collector address and the VXLAN receiver are IPv4 only)"], ["Running..."]),
    (["-K", "-t", str(zolt.free_udp_port()), "-c", "10.1:1234"], 1,
     ["ERROR: Invalid -c format specified: bad collector address"], ["Running..."]),
    # Capture mode always excludes the tap's own traffic, also behind a
    # filter of the user's.
    (["-K", "-i", "zoltnone0", "-c", "10.0.0.1:1234"], 1,
     ["Adding BPF filter 'not (host 10.0.0.1 and (port 1234 or ip[6:2] & 0x1fff != 0))' to avoid capturing Zolt traffic",
      "Welcome to Zolt remote/virtual tap v.1.3.261015"], []),
    (["-K", "-i", "zoltnone0", "-f", "udp", "-c", "10.0.0.1:1234"], 1,
     ["Adding BPF filter 'not (host 10.0.0.1 and (port 1234 or ip[6:2] & 0x1fff != 0))' to avoid capturing Zolt traffic",
      "Welcome to Zolt remote/virtual tap v.1.3.261015"], []),
]


def in_order(found, wanted):
    position = 0
    for message in wanted:
        try:
            position = found.index(message, position) + 1
        except ValueError:
            return message
    return None


def test_table():
    for args, status, wanted, unwanted in CASES:
        found, result = run_remote(args, status)
        missing = in_order(found, wanted)
        check(missing is None, f"{args}: missing {missing!r} in order; got {found}")
        for message in unwanted:
            check(not any(message in m for m in found), f"{args}: unexpected {message!r}")


def test_version():
    result = zolt.run([REMOTE, "-V"])
    check(result.returncode == 0, "version exits 0")
    check(result.stdout == "\nWelcome to Zolt remote/virtual tap v.1.3.261015\n\nVersion:       1.3.261015\n",
          f"version text: {result.stdout!r}")


def test_configuration_file():
    port = zolt.free_udp_port()
    collector = zolt.udp_listener()
    with tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False) as conf:
        conf.write(f"# a comment\n--tzsp={port}\n--collector 127.0.0.1:{collector.getsockname()[1]}\n"
                   "-k \"fjord\"\n--snaplen=100\n-x 1\ninterface=eth0\n--key\n-v\nx\nfjord-in-a-bad-line\n")
        path = conf.name
    try:
        proc = zolt.Program([REMOTE, path])
        proc.wait_for("Running...")
        code, out = proc.stop(signal.SIGTERM)
        found = messages(out)
        check(code == 0, f"exit status {code}")
        wanted = ["ERROR: Bad option x", "WARNING: Skipping unrecognized line 7",
                  "ERROR: Missing value for option -k",
                  "Welcome to Zolt remote/virtual tap v.1.3.261015", "Running...",
                  "Collected 0 pkts", "Shutting down..."]
        missing = in_order(found, wanted)
        check(missing is None, f"configuration file: missing {missing!r}; got {found}")
        check(not any("snaplen" in m for m in found), "--snaplen is skipped silently")
        check("WARNING: Skipping unrecognized line 11" in found, "a line is named by its number")
        check(not any("fjord" in m or "interface=eth0" in m for m in found),
              "a skipped line is never echoed")
    finally:
        os.unlink(path)
        collector.close()


def test_key_is_wiped_from_the_process_list():
    port = zolt.free_udp_port()
    proc = zolt.Program([REMOTE, "-t", str(port), "-c", "127.0.0.1:9", "-k", "topsecretkey"])
    try:
        check(proc.wait_for("Running..."), "the remote starts")
        with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
            cmdline = f.read()
        check(b"topsecretkey" not in cmdline, f"key visible in {cmdline!r}")
    finally:
        code, out = proc.stop()
    check("topsecretkey" not in out, "the key is never logged")


if __name__ == "__main__":
    test_table()
    test_version()
    test_configuration_file()
    test_key_is_wiped_from_the_process_list()
    print("options: all passed")
