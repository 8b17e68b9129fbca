#!/usr/bin/python3
"""Turns the address-list sources of data/address_lists/ into the built-in
address rows that the address-list code includes.

    generate.py [--check] [--source FOLDER] [--output FILE]

The folder holds one file per list, named after the list's key (general.txt,
akamai.txt, ..., risk_crawler.txt). A file holds one prefix per line in CIDR
form, IPv4 and IPv6 mixed; "#" starts a comment. A line "# source: ..." names
where the prefixes below it come from; every file has one before its first
prefix, also a file without prefixes (it then says why the list is empty). A
file whose first line is "# complete" states that it lists every address of
its service; only a service list may say so, and only on its first line. In
the general list each prefix is followed by the QUON_PROTO_ constant of its
protocol.

Refused: a prefix that does not parse or has host bits set, one that touches a
special-use range (private, loopback, link-local, documentation, shared,
benchmarking, multicast, reserved, and the like), a prefix repeated within a
list, a file without a source note, a "# complete" line elsewhere, a missing
or unexpected file. The rows per list are printed and kept in the table's
header comment, with the prefixes that overlap between lists.
--check compares with the committed table instead of writing it.
"""

import collections
import ipaddress
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import datagen  # noqa: E402

SOURCE = datagen.ROOT / "data/address_lists"
TABLE = datagen.ROOT / "quon/core/address_lists.inc"
PROTOCOL_IDS = datagen.ROOT / "quon/core/protocol_ids.h"

GENERAL = "general"
# The service lists in the order they load: file key and the protocol's id
# constant (QUON_PROTO_ + the constant).
SERVICES = [
    ("akamai", "AKAMAI"), ("amazonaws", "AMAZONAWS"), ("aws_api_gateway", "AWS_API_GATEWAY"),
    ("aws_kinesis", "AWS_KINESIS"), ("aws_ec2", "AWS_EC2"), ("aws_s3", "AWS_S3"),
    ("aws_cloudfront", "AWS_CLOUDFRONT"), ("aws_dynamodb", "AWS_DYNAMODB"), ("azure", "AZURE"),
    ("cachefly", "CACHEFLY"), ("cloudflare", "CLOUDFLARE"), ("digitalocean", "DIGITALOCEAN"),
    ("google", "GOOGLE"), ("googlecloud", "GOOGLECLOUD"), ("microsoft365", "MICROSOFT365"),
    ("ms_onedrive", "MS_ONEDRIVE"), ("outlook", "OUTLOOK"), ("teams", "TEAMS"), ("tor", "TOR"),
    ("ethereum", "ETHEREUM"), ("zoom", "ZOOM"), ("mullvad", "MULLVAD"), ("nordvpn", "NORDVPN"),
    ("surfshark", "SURFSHARK"), ("telegram", "TELEGRAM"), ("apple", "APPLE"),
    ("twitter", "TWITTER"), ("netflix", "NETFLIX"), ("webex", "WEBEX"),
    ("teamviewer", "TEAMVIEWER"), ("facebook", "FACEBOOK"), ("tencent", "TENCENT"),
    ("opendns", "OPENDNS"), ("dropbox", "DROPBOX"), ("blizzard", "BLIZZARD"),
    ("canonical", "CANONICAL"), ("twitch", "TWITCH"), ("hotspotshield", "HOTSPOTSHIELD"),
    ("steam", "STEAM"), ("bloomberg", "BLOOMBERG"), ("edgecast", "EDGECAST"), ("goto", "GOTO"),
    ("riotgames", "RIOTGAMES"), ("threema", "THREEMA"), ("alibaba", "ALIBABA"),
    ("avast", "AVAST"), ("discord", "DISCORD"), ("line", "LINE"), ("vk", "VK"),
    ("yandex", "YANDEX"), ("yandexcloud", "YANDEXCLOUD"), ("disneyplus", "DISNEYPLUS"),
    ("hulu", "HULU"), ("epicgames", "EPICGAMES"), ("nvidia", "NVIDIA"), ("roblox", "ROBLOX"),
    ("imo", "IMO"), ("badoo", "BADOO"), ("github", "GITHUB"),
]
SERVICE_KEYS = {key for key, _ in SERVICES}
# The risk lists in the order they load, with the risk their addresses raise.
RISKS = [
    ("risk_icloud_private_relay", "QUON_ANONYMOUS_SUBSCRIBER"),
    ("risk_tor_exit", "QUON_ANONYMOUS_SUBSCRIBER"),
    ("risk_crawler", "QUON_HTTP_CRAWLER_BOT"),
]

# Special-use ranges (IANA's IPv4 and IPv6 special-purpose address registries,
# multicast, and what lies outside global unicast): no service owns them, so
# a prefix touching one is a typing error.
SPECIAL_USE = [ipaddress.ip_network(text) for text in (
    "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
    "192.0.0.0/24", "192.0.2.0/24", "192.31.196.0/24", "192.52.193.0/24", "192.88.99.0/24",
    "192.168.0.0/16", "192.175.48.0/24", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24",
    "224.0.0.0/4", "240.0.0.0/4",
    "::/128", "::1/128", "::ffff:0:0/96", "64:ff9b::/96", "64:ff9b:1::/48", "100::/64",
    "2001::/23", "2001:db8::/32", "2002::/16", "3fff::/20", "5f00::/16",
    "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8",
    "::/3", "4000::/2", "8000::/1",  # the rest of what lies outside 2000::/3
)]

SOURCE_NOTE = "# source:"
COMPLETE = "# complete"
CONSTANT = re.compile(r"#define (QUON_PROTO_[A-Z0-9_]+) +[0-9]+")

Row = collections.namedtuple("Row", "network id note line")
Row.__lt__ = lambda row, other: (row.network.network_address, row.network.prefixlen) < \
    (other.network.network_address, other.network.prefixlen)
AddressList = collections.namedtuple("AddressList", "key id complete notes rows")


def protocol_constants():
    return set(CONSTANT.findall(PROTOCOL_IDS.read_text(encoding="utf-8")))


def parse_prefix(where, text):
    try:
        network = ipaddress.ip_network(text, strict=True)
    except ValueError as error:
        datagen.refuse(where, f"{text!r} is not a prefix without host bits ({error})")
    if "/" not in text:
        datagen.refuse(where, f"{text!r} has no prefix length")
    for special in SPECIAL_USE:
        if special.version == network.version and network.overlaps(special):
            datagen.refuse(where, f"{text} touches the special-use range {special}")
    return network


def read_list(path, key, list_id, constants):
    """Reads one list's source: its rows and the notes of their blocks."""
    lines = path.read_text(encoding="utf-8").splitlines()
    complete = bool(lines) and lines[0].strip() == COMPLETE
    if complete and key not in SERVICE_KEYS:
        datagen.refuse(f"{path}:1", "only a service list can be complete")
    notes, rows, seen = [], [], {}
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        line = line.strip()
        if line.startswith("#"):
            if line == COMPLETE and number != 1:
                datagen.refuse(where, f'"{COMPLETE}" may only be the first line')
            if line.startswith(SOURCE_NOTE):
                note = line[len(SOURCE_NOTE):].strip()
                if not note or not note.isascii() or not note.isprintable():
                    datagen.refuse(where, "a source note is printable ASCII text")
                notes.append(note)
            continue
        if not line:
            continue
        if not notes:
            datagen.refuse(where, f"no source note before {line!r}")
        fields = line.split()
        row_id = list_id
        if key == GENERAL:
            if len(fields) != 2 or fields[1] not in constants:
                datagen.refuse(where, "a general row is a prefix and a QUON_PROTO_ constant")
            row_id = fields[1]
        elif len(fields) != 1:
            datagen.refuse(where, f"expected one prefix, got {line!r}")
        network = parse_prefix(where, fields[0])
        if network in seen:
            datagen.refuse(where, f"{network} repeats line {seen[network]}")
        seen[network] = number
        rows.append(Row(network, row_id, notes[-1], number))
    if not notes:
        datagen.refuse(path, "the file has no source note")
    return AddressList(key, list_id, complete, notes, rows)


def read_lists(folder):
    folder = pathlib.Path(folder)
    constants = protocol_constants()
    wanted = [(GENERAL, None)] + [(key, f"QUON_PROTO_{name}") for key, name in SERVICES] + RISKS
    for key, list_id in wanted:
        if list_id and list_id.startswith("QUON_PROTO_") and list_id not in constants:
            datagen.refuse(PROTOCOL_IDS, f"no {list_id}")
    present = {path.stem for path in folder.glob("*.txt")}
    unexpected = sorted(present - {key for key, _ in wanted})
    if unexpected:
        datagen.refuse(folder, f"no list is called {unexpected[0]}")
    lists = []
    for key, list_id in wanted:
        path = folder / f"{key}.txt"
        if not path.exists():
            datagen.refuse(path, "missing")
        lists.append(read_list(path, key, list_id, constants))
    return lists


def overlaps(lists):
    """Prefixes of one protocol list that lie inside, or equal, a prefix of
    another: the lookup then gives the longer prefix's protocol."""
    service_rows = [(address_list.key, row) for address_list in lists
                    if not address_list.key.startswith("risk_") for row in address_list.rows]
    found = []
    for key, row in service_rows:
        for other_key, other in service_rows:
            if other_key != key and row.network.version == other.network.version \
                    and row.network.subnet_of(other.network) and row.network != other.network:
                found.append(f"{row.network} ({key}) lies inside {other.network} ({other_key})")
            elif other_key < key and row.network == other.network:
                found.append(f"{row.network} is in both {other_key} and {key}")
    return sorted(found)


def counts_text(lists):
    lines = []
    for address_list in lists:
        ipv4 = sum(1 for row in address_list.rows if row.network.version == 4)
        ipv6 = len(address_list.rows) - ipv4
        mark = ", complete" if address_list.complete else ""
        lines.append(f"{address_list.key}: {ipv4} IPv4, {ipv6} IPv6{mark}")
    total = sum(len(address_list.rows) for address_list in lists)
    complete = sum(1 for address_list in lists if address_list.complete)
    lines.append(f"all: {total} prefixes in {len(lists)} lists, {complete} complete")
    return lines


def row_text(row):
    if row.network.version == 4:
        address = int(row.network.network_address)
        return f"{{0x{address:08x}, {row.network.prefixlen}, {row.id}}}, // {row.network}"
    return f'{{"{row.network.network_address}", {row.network.prefixlen}, {row.id}}},'


def rows_text(address_list, version, row_type, end):
    # Rows in address order; a row's source note is written above it where the
    # note changes.
    rows = sorted(row for row in address_list.rows if row.network.version == version)
    lines = [f"constexpr {row_type} ipv{version}_rows_{address_list.key}[] = {{"]
    note = None
    for row in rows:
        if row.note != note:
            note = row.note
            lines.append(f"    // {note}")
        lines.append(f"    {row_text(row)}")
    lines += [f"    {end}", "};"]
    return lines


def render(lists, source, overlap_lines):
    lines = [
        f"// Generated by data/address_lists/generate.py from {source}; do not edit.",
        "// Built-in address lists: one IPv4 and one IPv6 row array per list, and",
        "// whether the list's source states that it is complete. Rows: {network",
        "// address in host order, length, id} and {address text, length, id}; ids are",
        "// QUON_PROTO_ constants, or risk ids in the risk_ lists. Each block of rows",
        "// starts with its source; a list without rows names the reason on its",
        "// first line. Rows per list:",
    ]
    lines += [f"//   {line}" for line in counts_text(lists)]
    lines.append("// Prefixes of one list inside or equal to a prefix of another:")
    lines += [f"//   {line}" for line in overlap_lines] or ["//   none"]
    for address_list in lists:
        lines += ["", f"// {address_list.key}"]
        if not address_list.rows:
            lines += [f"// {note}" for note in address_list.notes]
        lines += rows_text(address_list, 4, "quon_ipv4_row", "{0, 0, 0}")
        lines += rows_text(address_list, 6, "quon_ipv6_row", "{nullptr, 0, 0}")
        complete = "true" if address_list.complete else "false"
        lines.append(f"constexpr bool list_complete_{address_list.key} = {complete};")
    return "\n".join(lines) + "\n"


def main():
    args = datagen.conversion_arguments(__doc__, "--source", SOURCE, TABLE)
    lists = read_lists(args.source)
    overlap_lines = overlaps(lists)
    for line in counts_text(lists):
        print(line)
    print("overlaps between lists:")
    for line in overlap_lines or ["none"]:
        print(f"  {line}")
    return datagen.emit(args.output, render(lists, datagen.shown(args.source), overlap_lines),
                        args.check)


if __name__ == "__main__":
    datagen.run(main)
