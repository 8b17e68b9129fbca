"""Both tap programs as an operator meets them: every failed check or set-up
step ends with status 1 after a message that says what went wrong; -h and -V
end with 0. Run on the real binaries."""

import os
import re
import shutil
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import zolt  # noqa: E402

REMOTE = zolt.binary("ZOLT_REMOTE")
COLLECTOR = zolt.binary("ZOLT_COLLECTOR")
LINE = re.compile(r"^\d\d/\w{3}/\d{4} \d\d:\d\d:\d\d \[[\w.]+:\d+\] (.*)$")
ROOT = os.geteuid() == 0

FREE = "{free}"  # a port nobody uses
BUSY = "{busy}"  # a port bound by this test
SINK = "127.0.0.1:9"

# (name, program, arguments, exit status, messages expected in this order (a
# message matches when it starts with the text), texts no message may hold,
# needs root). A "not root" row runs under setpriv as nobody when the test
# runs as root.
ROWS = [
    ("remote, no options", REMOTE, [], 1,
     ["ERROR: Missing encryption key -k", "Usage:", "Shutting down..."], ["Welcome"], False),
    ("collector, no options", COLLECTOR, [], 1,
     ["ERROR: Missing encryption key -k", "Usage:", "Shutting down..."], ["Welcome"], False),
    ("remote, no key", REMOTE, ["-t", FREE, "-c", SINK], 1,
     ["ERROR: Missing encryption key -k", "Usage:"], ["Running..."], False),
    ("collector, no key", COLLECTOR, ["-p", FREE], 1,
     ["ERROR: Missing encryption key -k", "Usage:"], ["Ready..."], False),
    ("remote, unknown option", REMOTE, ["--bogus"], 1, ["Usage:", "Shutting down..."],
     ["Missing"], False),
    ("remote, -x before valid options", REMOTE, ["-x", "-k", "fjord", "-t", FREE, "-c", SINK], 1,
     ["Usage:", "Shutting down..."], ["Missing", "Running..."], False),
    ("collector, -x before valid options", COLLECTOR, ["-x", "-p", FREE, "-K"], 1,
     ["Usage:", "Shutting down..."], ["Missing", "Ready..."], False),
    ("remote, bad -c", REMOTE, ["-K", "-t", FREE, "-c", "10.0.0.1"], 1,
     ["ERROR: Invalid -c format specified: missing port", "Shutting down..."],
     ["Running...", "Usage:"], False),
    ("remote, -t 70000", REMOTE, ["-K", "-t", "70000", "-c", SINK], 1,
     ["ERROR: Invalid port '70000' given to -t (1-65535)", "Shutting down..."],
     ["Missing", "Running..."], False),
    ("remote, -c h:99999", REMOTE, ["-K", "-t", FREE, "-c", "127.0.0.1:99999"], 1,
     ["ERROR: Invalid port '99999' given to -c (1-65535)"], ["Running..."], False),
    ("collector, -p abc", COLLECTOR, ["-K", "-p", "abc"], 1,
     ["ERROR: Invalid port 'abc' given to -p (1-65535)", "Shutting down..."],
     ["Missing", "Ready..."], False),
    ("remote, port in use", REMOTE, ["-K", "-t", BUSY, "-c", SINK], 1,
     ["ERROR: Unable to bind port {busy}: Address already in use", "Shutting down..."],
     ["Running..."], False),
    ("collector, port in use", COLLECTOR, ["-K", "-p", BUSY], 1,
     ["ERROR: Unable to bind port {busy}: Address already in use", "Shutting down..."],
     ["Ready..."], False),
    ("remote, PID file cannot be created", REMOTE,
     ["-K", "-t", FREE, "-c", SINK, "-g", "/nonexistent/zolt.pid"], 1,
     ["ERROR: Unable to create PID file /nonexistent/zolt.pid: No such file or directory"],
     ["Running..."], False),
    ("collector, PID file cannot be created", COLLECTOR,
     ["-K", "-p", FREE, "-g", "/nonexistent/zolt.pid"], 1,
     ["ERROR: Unable to create PID file /nonexistent/zolt.pid: No such file or directory"],
     ["Ready..."], False),
    ("remote, -H file that cannot be opened", REMOTE,
     ["-K", "-t", FREE, "-c", SINK, "-H", "/nonexistent/hosts"], 1,
     ["ERROR: Unable to open file /nonexistent/hosts: No such file or directory",
      "Shutting down..."], ["Running..."], False),
    ("remote, -c with an IPv6 address", REMOTE, ["-K", "-t", FREE, "-c", "::1:1234"], 1,
     ["ERROR: Invalid -c format specified: ::1:1234 is not an IPv4 address and port (the "
      "collector address and the VXLAN receiver are IPv4 only)", "Shutting down..."],
     ["Running..."], False),
    ("remote, configuration file cannot be opened", REMOTE, ["/nonexistent/remote.conf"], 1,
     ["ERROR: Unable to open configuration file /nonexistent/remote.conf: No such file or "
      "directory", "Shutting down..."], ["Running...", "Missing", "Usage:"], False),
    ("collector, configuration file cannot be opened", COLLECTOR, ["/nonexistent/c.conf"], 1,
     ["ERROR: Unable to open configuration file /nonexistent/c.conf: No such file or "
      "directory", "Shutting down..."], ["Ready...", "Missing", "Usage:"], False),
    ("remote, no such interface", REMOTE, ["-K", "-i", "zoltnone0", "-c", SINK], 1,
     ["ERROR: Unable to open interface zoltnone0: ", "Shutting down..."], ["Running..."], True),
    ("collector, no such egress interface", COLLECTOR, ["-K", "-p", FREE, "-e", "zoltnone0"], 1,
     ["ERROR: Unable to open egress interface zoltnone0: "], ["Ready..."], True),
    ("remote, not root", REMOTE, ["-K", "-i", "lo", "-c", SINK], 1,
     ["ERROR: Please start this tool as superuser", "Shutting down..."], ["Running..."], False),
    ("collector, not root", COLLECTOR, ["-K", "-p", FREE, "-i", "zt-unused"], 1,
     ["ERROR: Please start this tool as superuser", "Shutting down..."], ["Ready..."], False),
    ("remote, -h", REMOTE, ["-h"], 0, ["Usage:", "Shutting down..."], ["ERROR"], False),
    ("collector, -h", COLLECTOR, ["-h"], 0, ["Usage:", "Shutting down..."], ["ERROR"], False),
    ("remote, -V", REMOTE, ["-V"], 0, [], ["ERROR"], False),
    ("collector, -V", COLLECTOR, ["-V"], 0, [], ["ERROR"], False),
]


def messages(output):
    found = []
    for line in output.splitlines():
        match = LINE.match(line)
        if match:
            found.append(match.group(1))
    return found


def in_order(found, wanted):
    """The first wanted message missing, in order, or None."""
    at = 0
    for text in wanted:
        while at < len(found) and not found[at].startswith(text):
            at += 1
        if at == len(found):
            return text
        at += 1
    return None


def run_row(name, program, args, status, wanted, unwanted, busy_port):
    ports = {"{free}": str(zolt.free_udp_port()), "{busy}": str(busy_port)}
    argv = [program] + [ports.get(a, a) for a in args]
    if name.endswith("not root") and ROOT:
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
    result = zolt.run(argv, timeout=30)
    found = messages(result.stdout)
    wanted = [w.replace("{busy}", str(busy_port)) for w in wanted]
    problems = []
    if result.returncode != status:
        problems.append(f"exit status {result.returncode}, not {status}")
    missing = in_order(found, wanted)
    if missing is not None:
        problems.append(f"missing {missing!r} in order")
    problems += [f"unexpected {text!r}" for text in unwanted if any(text in m for m in found)]
    if program == REMOTE and args == ["-V"]:
        if result.stdout != "\nWelcome to Zolt remote/virtual tap v.1.3.261015\n\nVersion:       1.3.261015\n":
            problems.append(f"version text {result.stdout!r}")
    return problems, found


def main():
    busy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    busy.bind(("0.0.0.0", 0))
    failures = 0
    for name, program, args, status, wanted, unwanted, needs_root in ROWS:
        if needs_root and not ROOT:
            print(f"skip {name}: needs root")
            continue
        if name.endswith("not root") and ROOT and shutil.which("setpriv") is None:
            print(f"skip {name}: needs setpriv to run as another user")
            continue
        problems, found = run_row(name, program, args, status, wanted, unwanted,
                                  busy.getsockname()[1])
        if problems:
            failures += 1
            print(f"FAIL {name}: {'; '.join(problems)}\n  got: {found}")
        else:
            print(f"ok   {name}")
    busy.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
