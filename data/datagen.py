"""Shared plumbing of the data generators: refusing bad input with a message
that names the file and line, and writing a generated file or, with --check,
comparing it with the committed one."""

import argparse
import difflib
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


# Exit status of an extraction whose Debian package is missing or of another
# version; the drift test then leaves that extraction out.
PACKAGE_MISSING = 3


class BadInput(Exception):
    """Raised for input a generator refuses; the message names the place."""


def refuse(where, message):
    raise BadInput(f"{where}: {message}")


def conversion_arguments(doc, source_option, source, output):
    """Parses a conversion's command line: --check, the source and the output."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare, do not write")
    parser.add_argument(source_option, dest="source", default=source, type=pathlib.Path)
    parser.add_argument("--output", default=output, type=pathlib.Path)
    return parser.parse_args()


def shown(path):
    """The path as a generated file names its source: relative to the tree."""
    try:
        return path.resolve().relative_to(ROOT)
    except ValueError:
        return path


def extraction_arguments(doc, output):
    """Parses an extraction's command line: --check and the file it writes."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare, do not write")
    parser.add_argument("--output", default=output, type=pathlib.Path)
    return parser.parse_args()


def package_installed(package, version):
    """True when the Debian package is installed at exactly that version, else
    says what is needed (an extraction then exits with PACKAGE_MISSING)."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                            capture_output=True, text=True, check=False)
    installed = result.stdout.strip() if result.returncode == 0 else ""
    if installed == version:
        return True
    print(f"{package} {version} is needed (installed: {installed or 'none'}); "
          f"install it with apt-get install {package}", file=sys.stderr)
    return False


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
