#!/usr/bin/python3
"""The check sequences of the crafted industrial rows (rows/industrial.txt)
recomputed with python3-crcmod, an implementation independent of the
library's CRC code: every Ether-S-Bus, IEC 62056 HDLC, C37.118 and TRDP row that
expects its protocol carries the right CRC in the right byte order, and
every "crc_flipped" row differs from the right CRC in exactly one bit, so
that the library's verdict on these rows rests on an outside oracle."""

import os
import struct
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import crafted_rows  # noqa: E402

try:
    import crcmod.predefined
except ImportError:
    print("SKIP: python3-crcmod is not installed")
    sys.exit(77)


def trailer(name, covered, stored):
    return lambda p: (crcmod.predefined.mkPredefinedCrcFun(name)(covered(p)), stored(p))


# row id prefix: (expected protocol, (payload -> (computed CRC, stored CRC)))
CHECKS = {
    # XMODEM over all but the last two bytes, stored big-endian
    "sbus_": ("Ether-S-Bus", trailer("xmodem", lambda p: p[:-2],
                                     lambda p: struct.unpack(">H", p[-2:])[0])),
    # X-25 over bytes 1 .. n-4, stored little-endian before the closing flag
    "iec62056_": ("IEC62056", trailer("x-25", lambda p: p[1:-3],
                                      lambda p: struct.unpack("<H", p[-3:-1])[0])),
    # CCITT-FALSE over all but the last two bytes, stored big-endian
    "c37118_": ("IEEE-C37118", trailer("crc-ccitt-false", lambda p: p[:-2],
                                       lambda p: struct.unpack(">H", p[-2:])[0])),
    # TRDP: CRC-32 over the header bytes before it, stored little-endian
    # at 36 (process data) or 112 (message data)
    "trdp_process_": ("TRDP", trailer("crc-32", lambda p: p[:36],
                                      lambda p: struct.unpack("<I", p[36:40])[0])),
    "trdp_message_": ("TRDP", trailer("crc-32", lambda p: p[:112],
                                      lambda p: struct.unpack("<I", p[112:116])[0])),
}


def main():
    rows = crafted_rows.read_rows(os.path.join(crafted_rows.ROWS_DIR, "industrial.txt"))
    failures = matched = flipped = 0
    for row in rows:
        for prefix, (protocol, crc) in CHECKS.items():
            if not row["id"].startswith(prefix):
                continue
            computed, stored = crc(row["packets"][0][1])
            if row["id"].endswith("_crc_flipped"):
                flipped += 1
                if bin(computed ^ stored).count("1") != 1:
                    failures += 1
                    print(f"FAIL: {row['id']}: stored {stored:x}, right {computed:x}: "
                          "not one bit apart")
            elif crafted_rows.expected_protocol(row) == protocol:
                matched += 1
                if computed != stored:
                    failures += 1
                    print(f"FAIL: {row['id']}: stored {stored:x}, crcmod {computed:x}")
    if matched < len(CHECKS) or flipped < len(CHECKS):
        print(f"FAIL: {matched} matching and {flipped} flipped rows; "
              "every CRC variant needs both")
        return 1
    print(f"{matched} matching and {flipped} flipped CRC rows agree with crcmod")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
