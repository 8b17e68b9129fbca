#!/usr/bin/python3
"""Reads back exported flow records in both forms.

    flow_export_check.py DIR

For every NAME.json (one record in JSON array form) and NAME.tlv (the same
flow written in the binary form) in DIR: the JSON must parse with Python's
json module without duplicate keys and with jq to the same value, and the
binary form, read by the serializer tests' decoder, must hold the same items
in the same order as the JSON text. Exit status 0 when every case holds.
"""

import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import serializer_check  # noqa: E402


def key_item(key):
    """Digit-only keys (the empty one too) that fit 32 bits are numeric."""
    if key == "" or (key.isdigit() and key.isascii() and int(key) < 1 << 32):
        return ["n", int(key or "0")]
    return ["s", key.encode("utf-8").hex()]


# Lists whose entries carry a key of their own, which the binary form keeps
# and JSON, writing a list's values only, cannot show. Entries of other
# lists have the empty key.
LIST_ITEM_KEYS = {"rsp_addr": "addr"}


class FloatBits:
    """The JSON text of a float holds a few decimals ("%.6f"), the binary form
    its exact bits: they agree when the bits read as a float within half a
    unit of the text's last decimal."""

    def __init__(self, value):
        self.value = value

    def __eq__(self, bits):
        if not isinstance(bits, int):
            return NotImplemented
        exact = struct.unpack("<f", struct.pack("<I", bits & 0xFFFFFFFF))[0]
        return abs(exact - self.value) <= 5e-7 * max(1.0, abs(self.value))

    def __repr__(self):
        return "FloatBits(%r)" % self.value


class RawJson:
    """A list of objects, which only quon_serializer_put_raw_json writes
    (a JSON list holds plain values otherwise): the binary record carries
    the inserted JSON text as a string. Equal to the hex of that text when
    it reads as the same list."""

    def __init__(self, value):
        self.value = value

    def __eq__(self, hex_text):
        if not isinstance(hex_text, str):
            return NotImplemented
        try:
            return json.loads(bytes.fromhex(hex_text).decode("utf-8")) == self.value
        except ValueError:
            return False

    def __repr__(self):
        return "RawJson(%r)" % self.value


# Items the library writes as signed integers whatever their value; JSON
# cannot tell a signed 0 from an unsigned one.
SIGNED_KEYS = {"ppol", "precision"}


def value_items(key, value):
    if isinstance(value, list) and value and all(isinstance(entry, dict) for entry in value):
        return [{"t": "s", "v": RawJson(value), "k": key_item(key)}]
    if isinstance(value, dict):
        items = [{"t": "open_block", "v": key.encode("utf-8").hex()}]
        for inner_key, inner in value.items():
            items += value_items(inner_key, inner)
        return items + [{"t": "close_block"}]
    if isinstance(value, list):
        items = [{"t": "open_list", "v": key.encode("utf-8").hex()}]
        for entry in value:
            items += value_items(LIST_ITEM_KEYS.get(key, ""), entry)
        return items + [{"t": "close_list"}]
    if value is None:
        raise serializer_check.CheckError("unexpected value %r" % value)
    if isinstance(value, bool):
        # The binary form has no booleans: a flag is written as 0 or 1.
        item = {"t": "u", "v": int(value)}
    elif isinstance(value, str):
        item = {"t": "s", "v": value.encode("utf-8").hex()}
    elif isinstance(value, float):
        item = {"t": "f", "v": FloatBits(value)}
    else:
        item = {"t": "i" if value < 0 or key in SIGNED_KEYS else "u", "v": value}
    item["k"] = key_item(key)
    return [item]


def check_case(directory, name):
    with open(os.path.join(directory, name + ".json"), "rb") as f:
        text = f.read().decode("utf-8")
    records = json.loads(text, object_pairs_hook=serializer_check.no_duplicates)
    if serializer_check.as_floats(serializer_check.jq_values(text, "array")) != \
            serializer_check.as_floats(records):
        raise serializer_check.CheckError("jq reads another value")
    expected = []
    for record in records:
        for key, value in record.items():
            expected += value_items(key, value)
        expected.append({"t": "end"})
    with open(os.path.join(directory, name + ".tlv"), "rb") as f:
        got = serializer_check.decode_tlv(f.read())
    if got != expected:
        for index, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                raise serializer_check.CheckError(
                    "item %d reads %r, the JSON form says %r" % (index, a, b))
        raise serializer_check.CheckError("%d items read, %d in the JSON form" %
                                          (len(got), len(expected)))


def main():
    directory = sys.argv[1]
    names = sorted(f[:-5] for f in os.listdir(directory) if f.endswith(".json"))
    if not names:
        print("no cases in " + directory)
        return 1
    failures = 0
    for name in names:
        try:
            check_case(directory, name)
        except (serializer_check.CheckError, ValueError, OSError) as error:
            failures += 1
            print("%s: %s" % (name, error))
    print("%d of %d cases hold" % (len(names) - failures, len(names)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
