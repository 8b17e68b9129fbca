#!/usr/bin/python3
"""Outside programs the script tests hold the library against (tshark,
openssl, jq, psl), and what a test does when one is not installed. A check
that cannot run says so; it never passes in silence.

    oracles.require("tshark")

for a test whose point is the comparison with the program: without it the
test exits 77 (skipped) and names what is missing:

    SKIP: tshark is not installed; the tshark comparison is what this test checks

    if oracles.optional("tshark"):
        ...compare with tshark...

for a test whose committed goldens (or its own table of cases) are the test
and the program an extra cross-check: True when every program is there;
otherwise False after one line, printed once per process however often it
is asked:

    NOTE: tshark not found: goldens checked, tshark comparison skipped

`checked` names what still ran in place of "goldens". The shell tests use

    "$PYTHON" "$ZOLT_SOURCE_DIR/tests/support/oracles.py" require jq tshark || exit $?

which exits 77 with the same message, or 0 when all are installed."""

import shutil
import sys

SKIPPED = 77

_noted = False


def missing(programs):
    """The programs of `programs` not found on PATH, in order."""
    return [program for program in programs if shutil.which(program) is None]


def _listed(names):
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def require_status(*programs):
    """0 when every program is installed; else prints the SKIP line and
    gives 77."""
    gone = missing(programs)
    if not gone:
        return 0
    verb = "is" if len(gone) == 1 else "are"
    print(f"SKIP: {_listed(gone)} {verb} not installed; "
          f"the {_listed(programs)} comparison is what this test checks", flush=True)
    return SKIPPED


def require(*programs):
    """Exits 77 with the SKIP line unless every program is installed."""
    status = require_status(*programs)
    if status:
        sys.exit(status)


def optional(*programs, checked="goldens"):
    """Whether every program is installed; when one is not, prints the
    NOTE line (once per process) naming it and what was checked without it."""
    global _noted
    gone = missing(programs)
    if not gone:
        return True
    if not _noted:
        _noted = True
        print(f"NOTE: {_listed(gone)} not found: {checked} checked, "
              f"{_listed(programs)} comparison skipped", flush=True)
    return False


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "require":
        sys.exit(f"usage: {sys.argv[0]} require PROGRAM...")
    sys.exit(require_status(*sys.argv[2:]))
