"""zolt_collector's options, checks, usage and version texts and shutdown,
run as the real program."""

import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as h  # noqa: E402

USAGE = [
    "",
    "Zolt collector 1.3.261015",
    "",
    "Usage:",
    "zolt_collector <config filename>",
    "or",
    "zolt_collector -p <port> -k <key>|-K [-i <interface>] [-o <ip>] [-h] [-V]",
    "",
    "Options:",
    "[--interface|-i] <interface>      | Virtual interface where received packets are injected",
    "[--egress|-e] <interface>         | Host interface on which received packets are injected",
    "[--port|-p] <port>                | Local (tap) collector port",
    "[-o] <ip>                         | VXLAN traffic receiver (e.g. OpenSwitch)",
    "[--key|-k] <key>                  | Encryption key",
    "[-K]                              | Disable data encryption (faster but unsafe)",
    "[--help|-h]                       | Print the help",
    "[--version|-V]                    | Print version information",
    "",
    "Example:",
    "- zolt_collector -p 1234 -k fjord -i zolt0",
    "",
    "Shutting down...",
]

PORT = "{port}"  # replaced by a free port for rows that start the collector

# name, arguments or configuration-file lines, lines expected (in this order,
# not necessarily adjacent), lines that must not appear, whether the collector
# gets to its receive loop (it then ends with status 0 on SIGTERM; a row that
# does not get there ends with 1, except the help).
ROWS = [
    ("missing key", ["-p", "1234"],
     ["ERROR: Missing encryption key -k"] + USAGE, [], False),
    ("missing port", ["-k", "fjord"],
     ["ERROR: Missing collector port -p"] + USAGE, [], False),
    ("missing port after -K", ["-K"],
     ["WARNING: Data will not be encrypted (-K specified)", "ERROR: Missing collector port -p",
      "Shutting down..."], [], False),
    ("-K without key starts", ["-p", PORT, "-K"],
     ["WARNING: Data will not be encrypted (-K specified)", "Welcome to collector v.1.3.261015",
      "Ready...", "No packet received", "Shutting down..."], ["Missing"], True),
    ("long options", ["--port", PORT, "--key", "fjord", "--verbose"],
     ["Welcome to collector v.1.3.261015", "Dropping privileges...", "Ready..."], [], True),
    ("port 0 is refused", ["-p", "0", "-k", "fjord"],
     ["ERROR: Invalid port '0' given to -p (1-65535)", "Shutting down..."], ["Missing", "Usage:"],
     False),
    ("port beyond 65535 is refused", ["-p", "70000", "-K"],
     ["ERROR: Invalid port '70000' given to -p (1-65535)", "Shutting down..."], ["Welcome"],
     False),
    # Options the usage writes without a long form: unknown, so the usage
    # and nothing else (no misleading "Missing ...").
    ("--disable-encryption has no long form", ["-p", "1234", "--disable-encryption"],
     USAGE, ["Missing", "Data will not be encrypted"], False),
    ("--vxlan-receiver has no long form", ["-p", PORT, "-K", "--vxlan-receiver", "bogus"],
     USAGE, ["Invalid -o", "Missing"], False),
    ("-o that is no dotted quad", ["-p", PORT, "-K", "-o", "collector.example"],
     ["ERROR: Invalid -o address specified: collector.example",
      "ERROR: VXLAN export will be disabled", "Ready..."], [], True),
    ("-o broadcast is refused", ["-p", PORT, "-K", "-o", "255.255.255.255"],
     ["ERROR: Invalid -o address specified: 255.255.255.255", "Ready..."], [], True),
    ("config file: port only", "--port=1234\n",
     ["ERROR: Missing encryption key -k"] + USAGE, [], False),
    ("config file: full set", "# collector\n--port={port}\n-k 'fjord'\n-v\n",
     ["Welcome to collector v.1.3.261015", "Ready..."], ["Skipping"], True),
    ("config file: --vxlan-receiver skipped, -o applied",
     "--port={port}\n-K\n--vxlan-receiver=bogus-one\n-o bogus-two\n",
     ["ERROR: Invalid -o address specified: bogus-two", "Ready..."], ["bogus-one"], True),
    ("config file: bad lines", "-K\n--port {port}\n-x 1\nport=9\n--key\n",
     ["ERROR: Bad option x", "WARNING: Skipping unrecognized line 4",
      "ERROR: Missing value for option -k", "Ready..."], [], True),
    ("config file: misspelt long option named by its line", "--port={port}\n-K\n--vebrose\n",
     ["WARNING: Skipping unknown option on line 3", "Ready..."], [], True),
    ("unreadable config file", None,
     ["ERROR: Unable to open configuration file {scratch}/no-such-file: No such file or "
      "directory", "Shutting down..."], ["Missing", "Usage:"], False),
    ("-o IPv6 is refused as such", ["-p", PORT, "-K", "-o", "::1"],
     ["ERROR: Invalid -o address specified: ::1 is not an IPv4 address (the collector address "
      "and the VXLAN receiver are IPv4 only)", "ERROR: VXLAN export will be disabled",
      "WARNING: No usable output: received frames go nowhere (give -i, -e or a valid -o)",
      "Ready..."], [], True),
    ("-o short form is refused", ["-p", PORT, "-K", "-o", "10.1"],
     ["ERROR: Invalid -o address specified: 10.1", "Ready..."], [], True),
    ("help", ["-h"], USAGE, ["Welcome"], False),
]


def expect_in_order(messages, expected):
    at = 0
    for line in expected:
        while at < len(messages) and messages[at] != line:
            at += 1
        assert at < len(messages), "missing %r (in order) in:\n%s" % (line, "\n".join(messages))
        at += 1


def run_row(name, args, expected, absent, started, scratch):
    port = str(h.free_udp_port())
    if isinstance(args, list):
        argv = [port if a == PORT else a for a in args]
    else:
        path = os.path.join(scratch, "config")
        if args is None:
            path = os.path.join(scratch, "no-such-file")
        else:
            with open(path, "w") as f:
                f.write(args.replace("{port}", port))
        argv = [path]

    program = h.Program([h.COLLECTOR] + argv, echo=False)
    try:
        if started:
            program.wait_for(r"Ready\.\.\.")
            status = program.stop(signal.SIGTERM)
        else:
            status = program.finish()
    finally:
        program.kill()
    messages = program.messages()
    expected_status = 0 if started or args == ["-h"] else 1
    assert status == expected_status, "%s: exit status %d" % (name, status)
    expect_in_order(messages, [line.replace("{scratch}", scratch) for line in expected])
    for text in absent:
        assert not any(text in m for m in messages), "%s: unexpected %r" % (name, text)
    if not started:
        assert "Ready..." not in messages, name


def test_version():
    status, messages = h.run_collector(["-V"])
    assert status == 0
    assert messages == ["", "Welcome to Zolt Collector v.1.3.261015", "",
                        "Version:       1.3.261015"], messages


def test_key_hidden_and_pid_file(scratch):
    # The key must not show in the process list; the PID file names the
    # process and goes when it ends.
    pid_path = os.path.join(scratch, "collector.pid")
    program = h.Program([h.COLLECTOR, "-p", str(h.free_udp_port()), "-k", "sesame-4711",
                         "-g", pid_path], echo=False)
    try:
        program.wait_for(r"Ready\.\.\.")
        with open("/proc/%d/cmdline" % program.process.pid, "rb") as f:
            shown = f.read()
        # Replaced by a fixed text that tells nothing of the key's length.
        assert b"sesame-4711" not in shown and b"xxxx" not in shown, shown
        arguments = shown.rstrip(b"\0").split(b"\0")
        assert arguments[arguments.index(b"-k") + 1:][:3] == [b"*", b"-g", pid_path.encode()], \
            shown
        with open(pid_path) as f:
            assert f.read() == "%d\n" % program.process.pid
        # A second signal while shutting down changes nothing.
        program.process.send_signal(signal.SIGINT)
        status = program.stop(signal.SIGINT)
    finally:
        program.kill()
    assert status == 0
    messages = program.messages()
    assert messages.count("Shutting down...") == 1, messages
    assert "No packet received" in messages
    assert wait_until_gone(pid_path), "the PID file stays after the end"


def test_tap_device_needs_root():
    if os.geteuid() != 0 or not h.shutil_which("setpriv"):
        print("skip tap device without root: needs root and setpriv to become another user")
        return
    program = h.Program(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                         h.COLLECTOR, "-p", str(h.free_udp_port()), "-K", "-i", "zt-unused"],
                        echo=False)
    status = program.finish()
    messages = program.messages()
    assert status == 1, status
    expect_in_order(messages, ["ERROR: Please start this tool as superuser", "Shutting down..."])
    assert "Ready..." not in messages


def wait_until_gone(path, timeout=10):
    """The PID file is removed just after the program ends."""
    deadline = time.monotonic() + timeout
    while os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not os.path.exists(path)


def wait_until_stopped(pid, timeout=10):
    """The process is gone, or a zombie for its parent to reap."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open("/proc/%d/stat" % pid) as f:
                # The state follows the command name, which is in parentheses.
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return True
        if state == "Z":
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


def test_daemon_mode():
    """-G -g in a folder only root may write to: the starting user creates
    the file (0644, root's), the daemon's PID is in it, it goes after SIGTERM
    although the daemon runs as the service user, and the daemon keeps no
    pipe of its starter open."""
    if os.geteuid() != 0:
        print("skip daemon mode: needs root for a root-owned PID file folder")
        return
    folder = tempfile.mkdtemp(prefix="zolt-pid-")
    try:
        os.chmod(folder, 0o755)
        pid_path = os.path.join(folder, "daemon.pid")
        started = time.monotonic()
        # Returns once every writer of the pipe is gone: the parent at once,
        # the daemon never (it has /dev/null on 0, 1 and 2).
        shell = h.subprocess.run("%s -p %d -K -G -g %s 2>&1 | cat" % (h.COLLECTOR,
                                 h.free_udp_port(), pid_path), shell=True,
                                 stdout=h.subprocess.PIPE, text=True, timeout=30)
        assert shell.returncode == 0, shell.returncode
        assert time.monotonic() - started < 10, "the pipe stayed open"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(pid_path) as f:
                text = f.read()
            if text.endswith("\n"):
                break
            time.sleep(0.05)
        info = os.stat(pid_path)
        assert info.st_mode & 0o777 == 0o644, oct(info.st_mode)
        assert info.st_uid == 0, info.st_uid
        pid = int(text)
        with open("/proc/%d/status" % pid) as f:
            uid = [l for l in f.read().splitlines() if l.startswith("Uid:")][0].split()[1]
        assert uid != "0", "the daemon runs as the service user"
        assert os.readlink("/proc/%d/fd/1" % pid) == "/dev/null"
        assert os.readlink("/proc/%d/fd/2" % pid) == "/dev/null"
        os.kill(pid, signal.SIGTERM)
        assert wait_until_gone(pid_path), "the PID file stays after SIGTERM"
        # Gone, or at most a zombie for its new parent to reap. The keeper
        # removes the file as soon as the daemon's descriptors are closed,
        # which the kernel does a moment before the process turns zombie.
        assert wait_until_stopped(pid), "the daemon did not stop on SIGTERM"
    finally:
        h.shutil.rmtree(folder, ignore_errors=True)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for row in ROWS:
            try:
                run_row(*row, scratch)
                print("ok   " + row[0])
            except (AssertionError, h.subprocess.TimeoutExpired) as error:
                failures += 1
                print("FAIL %s: %s" % (row[0], error))
        for name, test in (("version", test_version),
                           ("key hidden, PID file", lambda: test_key_hidden_and_pid_file(scratch)),
                           ("TAP device needs root", test_tap_device_needs_root),
                           ("daemon mode", test_daemon_mode)):
            try:
                test()
                print("ok   " + name)
            except (AssertionError, h.subprocess.TimeoutExpired) as error:
                failures += 1
                print("FAIL %s: %s" % (name, error))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
