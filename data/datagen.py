"""Shared plumbing of the data generators: refusing bad input with a message
that names the file and line, and writing a generated file or, with --check,
comparing it with the committed one."""

import difflib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


class BadInput(Exception):
    """Raised for input a generator refuses; the message names the place."""


def refuse(where, message):
    raise BadInput(f"{where}: {message}")


def emit(path, text, check):
    """Writes text to path, or with check compares it with what is there.

    Returns 0 when written or equal, 1 (after printing a diff) when it differs.
    """
    path = pathlib.Path(path)
    if not check:
        path.write_text(text, encoding="utf-8")
        print(f"wrote {path}")
        return 0
    committed = path.read_text(encoding="utf-8") if path.exists() else ""
    if committed == text:
        print(f"{path}: up to date")
        return 0
    diff = difflib.unified_diff(committed.splitlines(keepends=True), text.splitlines(keepends=True),
                                f"{path} (committed)", f"{path} (regenerated)", n=1)
    sys.stdout.writelines(list(diff)[:60])
    print(f"{path}: differs from what its sources give; regenerate it", file=sys.stderr)
    return 1


def run(main):
    """Runs a generator's main, turning a refusal into exit status 2."""
    try:
        sys.exit(main())
    except BadInput as error:
        print(f"refused: {error}", file=sys.stderr)
        sys.exit(2)
