#!/usr/bin/python3
"""Independent readers for the serializer tests.

    serializer_check.py json DIR   every NAME.out is parsed with Python's json
                                   module (duplicate keys rejected) and with jq,
                                   and compared with NAME.exp; NAME.mode says
                                   array, lines or inner.
    serializer_check.py tlv DIR    every NAME.tlv is decoded here and compared
                                   with the items listed in NAME.items.

Exit status 0 when every case holds; the failures are printed otherwise.
"""

import json
import os
import shutil
import struct
import subprocess
import sys

JQ = os.environ.get("JQ") or shutil.which("jq") or "/usr/bin/jq"


class CheckError(Exception):
    pass


def no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise CheckError("duplicate key %r" % key)
        seen[key] = value
    return seen


def as_floats(value):
    """Numbers as floats, the way jq holds them."""
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, list):
        return [as_floats(v) for v in value]
    return {k: as_floats(v) for k, v in value.items()}


def python_values(text, mode):
    if mode == "lines":
        return [json.loads(line, object_pairs_hook=no_duplicates)
                for line in text.split("\n") if line.strip()]
    if mode == "inner":
        text = "{" + text + "}"
    return json.loads(text, object_pairs_hook=no_duplicates)


def jq_values(text, mode):
    if mode == "inner":
        text = "{" + text + "}"
    result = subprocess.run([JQ, "-c", "."], input=text.encode("utf-8"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise CheckError("jq: " + result.stderr.decode(errors="replace").strip())
    values = [json.loads(line) for line in result.stdout.decode().split("\n") if line]
    return values if mode == "lines" else values[0]


def check_json_case(directory, name):
    with open(os.path.join(directory, name + ".out"), "rb") as f:
        raw = f.read()
    with open(os.path.join(directory, name + ".exp"), encoding="utf-8") as f:
        expected = json.load(f)
    with open(os.path.join(directory, name + ".mode")) as f:
        mode = f.read().strip()
    try:
        text = raw.decode("utf-8")  # invalid UTF-8 must never reach the output
    except UnicodeDecodeError as error:
        raise CheckError("output is not UTF-8: %s" % error)
    got = python_values(text, mode)
    if got != expected:
        raise CheckError("json module reads %r, expected %r" % (got, expected))
    got_jq = jq_values(text, mode)
    if as_floats(got_jq) != as_floats(expected):
        raise CheckError("jq reads %r, expected %r" % (got_jq, expected))


# ---- TLV --------------------------------------------------------------------

UNSIGNED = {2: 1, 3: 2, 4: 4, 5: 8}
SIGNED = {6: 1, 7: 2, 8: 4, 9: 8}
STRUCTURE = {1: "end", 12: "open_block", 13: "close_block", 14: "open_list", 15: "close_list"}


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        if self.at + count > len(self.data):
            raise CheckError("item runs past the end at offset %d" % self.at)
        piece = self.data[self.at:self.at + count]
        self.at += count
        return piece

    def number(self, width, signed=False):
        return int.from_bytes(self.take(width), "big", signed=signed)

    def text(self):
        return self.take(self.number(2)).hex()


def smallest_unsigned(value):
    return 1 if value < 1 << 8 else 2 if value < 1 << 16 else 4 if value < 1 << 32 else 8


def smallest_signed(value):
    for width in (1, 2, 4):
        if -(1 << (8 * width - 1)) <= value < 1 << (8 * width - 1):
            return width
    return 8


def decode_tlv(data):
    reader = Reader(data)
    if reader.take(2) != b"\x01\x01":
        raise CheckError("bad header")
    items = []
    while reader.at < len(data):
        type_byte = reader.number(1)
        key_type, value_type = type_byte >> 4, type_byte & 15
        if key_type == 0:
            if value_type not in STRUCTURE:
                raise CheckError("unknown structural type 0x%02x" % type_byte)
            item = {"t": STRUCTURE[value_type]}
            if value_type in (12, 14):
                item["v"] = reader.text()
            items.append(item)
            continue
        if key_type in (2, 3, 4):
            key = reader.number(UNSIGNED[key_type])
            if UNSIGNED[key_type] != smallest_unsigned(key):
                raise CheckError("key %d not in its smallest width" % key)
            key = ["n", key]
        elif key_type == 11:
            key = ["s", reader.text()]
        else:
            raise CheckError("unknown key type 0x%02x" % type_byte)
        if value_type in UNSIGNED:
            value = reader.number(UNSIGNED[value_type])
            if UNSIGNED[value_type] != smallest_unsigned(value):
                raise CheckError("value %d not in its smallest width" % value)
            item = {"t": "u", "v": value}
        elif value_type in SIGNED:
            value = reader.number(SIGNED[value_type], signed=True)
            if SIGNED[value_type] != smallest_signed(value):
                raise CheckError("value %d not in its smallest width" % value)
            item = {"t": "i", "v": value}
        elif value_type == 10:
            item = {"t": "f", "v": struct.unpack("<I", reader.take(4))[0]}
        elif value_type == 11:
            item = {"t": "s", "v": reader.text()}
        else:
            raise CheckError("unknown value type 0x%02x" % type_byte)
        item["k"] = key
        items.append(item)
    return items


def check_tlv_case(directory, name):
    with open(os.path.join(directory, name + ".tlv"), "rb") as f:
        data = f.read()
    with open(os.path.join(directory, name + ".items")) as f:
        expected = json.load(f)
    got = decode_tlv(data)
    if got != expected:
        for index, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                raise CheckError("item %d reads %r, expected %r" % (index, a, b))
        raise CheckError("%d items read, %d expected" % (len(got), len(expected)))


def main():
    kind, directory = sys.argv[1], sys.argv[2]
    suffix, check = {"json": (".out", check_json_case), "tlv": (".tlv", check_tlv_case)}[kind]
    names = sorted(f[:-len(suffix)] for f in os.listdir(directory) if f.endswith(suffix))
    if not names:
        print("no cases in " + directory)
        return 1
    failures = 0
    for name in names:
        try:
            check(directory, name)
        except (CheckError, ValueError) as error:
            failures += 1
            message = str(error)
            print("%s: %s" % (name, message if len(message) < 600 else message[:600] + "..."))
    print("%d of %d cases hold" % (len(names) - failures, len(names)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
