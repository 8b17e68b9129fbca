#!/usr/bin/python3
"""Copies Debian's public-suffix list into the short-string model's source.

    extract.py [--check] [--output FILE]

Only for regenerating: it needs the package publicsuffix at the version named
below; the build and the drift test read the committed copy. The file is
taken as shipped, both sections and every comment.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import datagen  # noqa: E402

PACKAGE = "publicsuffix"
VERSION = "20230209.2326-1"
SHIPPED = pathlib.Path("/usr/share/publicsuffix/public_suffix_list.dat")
OUTPUT = datagen.ROOT / "data/short_string_model/public_suffix_list.dat"


def main():
    args = datagen.extraction_arguments(__doc__, OUTPUT)
    if not datagen.package_installed(PACKAGE, VERSION):
        return datagen.PACKAGE_MISSING
    return datagen.emit(args.output, SHIPPED.read_text(encoding="utf-8"), args.check)


if __name__ == "__main__":
    datagen.run(main)
