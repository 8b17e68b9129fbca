#!/usr/bin/python3
"""Writes the AWS host lists (08_aws_*.tsv .. 13_aws_*.tsv) from the endpoint
name forms AWS documents and the S3 names Amazon entered in the public suffix
list.

    aws_endpoints.py [--check] [--output DIR]

aws_forms.tsv gives the name forms per list, aws_regions.tsv the regions they
are applied to. The S3 list starts with the "Amazon S3" block of the private
section of the public suffix list (the older dashed endpoint names), read from
the committed copy of Debian's publicsuffix list beside the short-string
model. Repeated names are written once, at their first place.
--check compares with the committed lists instead of writing them.
"""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import datagen  # noqa: E402
import generate  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
PSL_PACKAGE, PSL_VERSION = "publicsuffix", "20230209.2326-1"
PSL_FILE = datagen.ROOT / "data/short_string_model/public_suffix_list.dat"
PSL_BLOCK = "// Amazon S3"
SUFFIXES = {"aws": "amazonaws.com", "aws-us-gov": "amazonaws.com", "aws-cn": "amazonaws.com.cn"}
LISTS = {stem: only for stem, only, _ in generate.LISTS if "_aws_" in stem}


def table(path, fields):
    for where, row in generate.source_lines(path):
        if len(row) != fields:
            datagen.refuse(where, f"expected {fields} tab-separated fields, got {len(row)}")
        yield where, row


def psl_s3_names():
    lines = PSL_FILE.read_text(encoding="utf-8").splitlines()
    start = lines.index(PSL_BLOCK)
    names = []
    for line in lines[start + 1:]:
        if not line.strip():
            break
        if not line.startswith("//"):
            names.append(line.strip())
    return names


def expand(form, region, partition, website):
    suffix = SUFFIXES[partition]
    site = f"s3-website-{region}" if website == "dash" else f"s3-website.{region}"
    return form.format(region=region, suffix=suffix, website=site)


def lists_rows():
    regions = [row for _, row in table(HERE / "aws_regions.tsv", 3)]
    rows = {stem: [] for stem in LISTS}
    psl_note = (f"Amazon S3 block of the public suffix list's private section, entered by "
                f"Amazon; Debian {PSL_PACKAGE} {PSL_VERSION}")
    rows["13_aws_s3"] += [(name, psl_note) for name in psl_s3_names()]
    for where, (stem, form, partitions, note) in table(HERE / "aws_forms.tsv", 4):
        if stem not in rows:
            datagen.refuse(where, f"{stem} is not an AWS host list")
        if partitions == "-":
            rows[stem].append((form, note))
            continue
        for region, partition, website in regions:
            if partition in partitions.split(","):
                rows[stem].append((expand(form, region, partition, website), note))
    return rows


def render(stem, rows, entry):
    lines = ["# Written by data/host_lists/aws_endpoints.py; do not edit.",
             "# pattern, protocol, id, category, breed, preset, note"]
    seen = set()
    for name, note in rows:
        if name not in seen:
            seen.add(name)
            lines.append(f"{name}\t{entry.name}\t{entry.id}\t\t\t\t{note}")
    return "\n".join(lines) + "\n"


def main():
    args = datagen.extraction_arguments(__doc__, HERE)
    entries = {entry.name: entry for entry in generate.registry().values()}
    status = 0
    for stem, rows in lists_rows().items():
        text = render(stem, rows, entries[LISTS[stem]])
        status |= datagen.emit(pathlib.Path(args.output) / f"{stem}.tsv", text, args.check)
    return status


if __name__ == "__main__":
    datagen.run(main)
