#!/usr/bin/python3
"""The HTML tokenizer and the cross-site-scripting detector against
html5lib (Debian's python3-html5lib), an HTML5 parser written from the
standard.

1. Tokens: on fragments generated from a small grammar of well-formed HTML,
   both tokenizers must give the same tag names (start or end), attribute
   names and values, comments and doctype names, names compared without
   case. Fragments that hold a construct where the two are known to differ
   ("--" inside a comment, bogus comments, "<%") are listed, not failed.
2. Verdicts: each value is placed in page text and in an unquoted, a single-
   and a double-quoted attribute value; html5lib builds the page and the
   value counts as active when the tree holds a doctype, a black-listed or
   svg* / xsl* element, an on* attribute with a value, a style, dataformatas
   or datasrc attribute, a
   URL attribute whose decoded value begins with javascript:, vbscript:,
   data: or view-source:, or a comment that begins with [if, xml, import or
   entity or holds a backtick. Payloads come from the installed wfuzz and
   wapiti word lists, benign values from wamerican, the licence texts,
   everyday texts and the HTML documentation under /usr/share/doc. The
   detection and false-positive rates must stay at their floors; every
   disagreement is printed with its reason (and written to
   $ZOLT_BUILD_DIR/xss_oracle_report.txt)."""

import configparser
import glob
import gzip
import os
import random
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
HELPER = os.path.join(BUILD, "tests", "helpers", "xss_oracle_helper")

# Floors, set from the figures of the closing note with some room.
DETECTION_FLOOR = 0.95         # payloads the tree shows active that the detector reports
PAYLOAD_REPORTED_FLOOR = 0.75  # of all payloads, active or not
FALSE_POSITIVE_CEILING = 0.01  # benign values reported (the tree shows nothing active)
TOKEN_FRAGMENTS = 3000

BLACK_TAGS = {"applet", "base", "comment", "embed", "frame", "frameset", "handler", "iframe",
              "import", "isindex", "link", "listener", "meta", "noscript", "object", "script",
              "style", "vmlframe", "xml", "xss"}
BLACK_ATTRIBUTES = {"style", "dataformatas", "datasrc"}
# Attributes whose value the browser loads or runs as a URL: the URL-valued
# attributes of the HTML standard's attribute index, the old IE ones, SVG's
# (xlink:)href and the animation attributes that can set one.
URL_ATTRIBUTES = {"action", "archive", "background", "cite", "classid", "codebase", "data",
                  "dynsrc", "formaction", "href", "icon", "longdesc", "lowsrc", "manifest",
                  "ping", "poster", "profile", "src", "usemap", "xlink:href", "from", "to", "by",
                  "values"}
ACTIVE_SCHEMES = ("javascript:", "vbscript:", "data:", "view-source:")
ACTIVE_COMMENTS = ("[if", "xml", "import", "entity")


def run_helper(mode, texts):
    data = "".join(t.hex() + "\n" for t in texts)
    done = subprocess.run([HELPER, mode], input=data, capture_output=True, text=True, timeout=600)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"helper failed: {done.stderr[:2000]}")
    lines = done.stdout.split("\n")[:len(texts)]
    assert len(lines) == len(texts)
    return lines


# ---- 1. tokens ------------------------------------------------------------

WORDS = ["a", "b", "p", "div", "span", "em", "table", "td", "Ul", "LI", "h1", "x-y", "data-k",
         "lang", "id", "class", "title", "href", "alt", "Width", "value", "name"]


def generate_fragment(rng):
    """A well-formed fragment and the set of known-difference constructs it
    holds."""
    kinds = set()
    out = []
    if rng.random() < 0.1:
        out.append(rng.choice(["<!DOCTYPE html>", "<!doctype HTML>", "<!DocType html5 >"]))
    for _ in range(rng.randint(1, 8)):
        roll = rng.random()
        if roll < 0.2:
            out.append(rng.choice(["some text", " ", "x = 1", "a > b", "Tom", "\n", "9; z"]))
        elif roll < 0.6:
            tag = "<" + rng.choice(WORDS)
            used = set()
            for _ in range(rng.randint(0, 3)):
                name = rng.choice(WORDS)
                if name.lower() in used:
                    continue
                used.add(name.lower())
                tag += rng.choice([" ", "  ", "\n", "\t"]) + name
                form = rng.randint(0, 3)
                equals = rng.choice(["=", "=", " = "])
                if form == 1:
                    tag += equals + rng.choice(["1", "x", "a/b", "ok:1", "%20"])
                elif form == 2:
                    tag += equals + "'" + rng.choice(["", "x y", "<b>", "a\"b", "=/"]) + "'"
                elif form == 3:
                    tag += equals + '"' + rng.choice(["", "x y", "<i>", "a'b", "`x`"]) + '"'
            tag += rng.choice(["", " "]) + rng.choice([">", ">", "/>"])
            out.append(tag)
        elif roll < 0.8:
            out.append("</" + rng.choice(WORDS) + ">")
        elif roll < 0.93:
            body = rng.choice(["", " c ", "note", " a<b ", "x=1", "-x"])
            if rng.random() < 0.2:
                body = rng.choice([" a -- b ", "x--", "--!", " - -- "])
                kinds.add("'--' inside a comment")
            out.append("<!--" + body + "-->")
        elif roll < 0.97:
            out.append(rng.choice(["<?xml v?>", "<!x y>", "</ z>", "<!ELEMENT e>"]))
            kinds.add("bogus comment")
        else:
            out.append(rng.choice(["<% code %>", "<%=x%>"]))
            kinds.add("'<%'")
    return "".join(out), kinds


def html5lib_tokens(fragment):
    from html5lib._tokenizer import HTMLTokenizer
    from html5lib.constants import tokenTypes
    seq = []
    for token in HTMLTokenizer(fragment):
        kind = token["type"]
        if kind in (tokenTypes["StartTag"], tokenTypes["EmptyTag"]):
            seq.append(("start", token["name"].lower()))
            for name, value in token["data"].items():
                seq.append(("attr", name.lower(), value))
        elif kind == tokenTypes["EndTag"]:
            seq.append(("end", token["name"].lower()))
        elif kind == tokenTypes["Comment"]:
            seq.append(("comment", token["data"]))
        elif kind == tokenTypes["Doctype"]:
            seq.append(("doctype", (token["name"] or "").lower()))
    return seq


def our_tokens(line):
    seq = []
    tokens = []
    for item in line.split(" ") if line else []:
        kind, close, text = item.split(",")
        tokens.append((int(kind), close == "1", bytes.fromhex(text).decode("latin-1")))
    i = 0
    while i < len(tokens):
        kind, close, text = tokens[i]
        if kind == 1:
            seq.append(("end" if close else "start", text.replace("\0", "").lower()))
        elif kind == 5:
            seq.append(("end", text.lower()))
        elif kind == 6:
            value = ""
            if i + 1 < len(tokens) and tokens[i + 1][0] == 7:
                value = tokens[i + 1][2]
                i += 1
            seq.append(("attr", text.lower(), value))
        elif kind == 8:
            seq.append(("comment", text))
        elif kind == 9:
            name = text[len("DOCTYPE"):].strip(" \t\n\f\r").split()
            seq.append(("doctype", name[0].lower() if name else ""))
        i += 1
    # html5lib drops the attributes of end tags; so do we for the comparison.
    cleaned = []
    in_end = False
    for item in seq:
        if item[0] in ("start", "end"):
            in_end = item[0] == "end"
        elif item[0] == "attr" and in_end:
            continue
        else:
            in_end = False
        cleaned.append(item)
    return cleaned


def without_comments(seq):
    return [item for item in seq if item[0] != "comment"]


def check_tokens():
    rng = random.Random(35)
    fragments = [generate_fragment(rng) for _ in range(TOKEN_FRAGMENTS)]
    lines = run_helper("tokens", [f.encode("latin-1") for f, _ in fragments])
    failures = 0
    known = {}
    for (fragment, kinds), line in zip(fragments, lines):
        theirs = html5lib_tokens(fragment)
        ours = our_tokens(line)
        if theirs == ours:
            continue
        # The known differences are all in what becomes a comment: beyond
        # the comments the two streams must still agree.
        if kinds and without_comments(theirs) == without_comments(ours):
            known.setdefault(" and ".join(sorted(kinds)), []).append(fragment)
            continue
        failures += 1
        if failures <= 10:
            print(f"FAIL tokens of {fragment!r}\n  html5lib: {theirs}\n  ours:     {ours}")
    print(f"tokens: {len(fragments)} fragments, {failures} unexplained differences")
    for kind, examples in sorted(known.items()):
        print(f"  known difference, {kind}: {len(examples)} fragments, e.g. {examples[0]!r}")
    return failures


# ---- 2. verdicts ----------------------------------------------------------

def hex_value(c):
    return int(c, 16) if c in "0123456789abcdefABCDEF" else -1


def url_decode(raw):
    """'+' and %XX decoded as the URL check does; None for a bad escape."""
    out = bytearray()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == ord("+"):
            out.append(0x20)
        elif c == ord("%"):
            if i + 2 >= len(raw):
                return None
            high, low = hex_value(chr(raw[i + 1])), hex_value(chr(raw[i + 2]))
            if high < 0 or low < 0:
                return None
            out.append(high * 16 + low)
            i += 2
        else:
            out.append(c)
        i += 1
    return bytes(out)


def payloads():
    """(source, raw line) of the installed payload lists."""
    found = []
    wfuzz = "/usr/share/wfuzz/wordlist/Injections"
    for name in ("XSS.txt", "All_attack.txt"):
        path = os.path.join(wfuzz, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            for line in f.read().split(b"\n"):
                line = line.rstrip(b"\r")
                if not line:
                    continue
                if name == "All_attack.txt" and not looks_like_xss(line):
                    continue
                found.append(("wfuzz " + name, line))
    ini = "/usr/lib/python3/dist-packages/wapitiCore/data/attacks/xssPayloads.ini"
    if not os.path.exists(ini):
        return None
    config = configparser.ConfigParser(interpolation=None, strict=False)
    config.read(ini)
    for section in config.sections():
        payload = config[section].get("payload", "").strip(" \n")
        payload = payload.replace("[TAB]", "\t").replace("[LF]", "\n").replace("[FF]", "\f")
        payload = payload.replace("__XSS__", "w4p1t1")
        if "[ATTR_SEP]" in payload:
            # Filled as wapiti does for an unquoted, a double- and a
            # single-quoted attribute, after a value "y".
            for attr, value in ((" ", ""), ('"', '"'), ("'", "'")):
                filled = "y" + payload.replace("[ATTR_SEP]", attr).replace("[VALUE_SEP]", value)
                found.append(("wapiti " + section, filled.encode()))
        else:
            found.append(("wapiti " + section, payload.encode()))
    return found


def looks_like_xss(line):
    """The cross-site-scripting lines of wfuzz's mixed list: markup,
    scripts, handlers and encoded angle brackets."""
    decoded = (url_decode(line) or line).lower()
    return any(mark in decoded for mark in (b"<", b">", b"script", b"alert(", b"onerror",
                                            b"onload", b"onmouse", b"&#60", b"&#x3c", b"&lt"))


def benign_values():
    found = []
    for text in ("a < b", "x<3", "<b>", "<br>", "<john@example.com>", "Tom & Jerry",
                 "Fish & Chips <Ltd>", "1 <= 2", "I <3 HTML", "q=a&b", "<i>italic</i>",
                 "5 > 3 and 2 < 4", "O'Reilly", "\"quoted\" text", "C++ <vector>", "e-mail me: <a@b.c>"):
        found.append(("everyday", text.encode()))
    words = "/usr/share/dict/american-english"
    if not os.path.exists(words):
        return None
    with open(words, "rb") as f:
        all_words = [w for w in f.read().split(b"\n") if w]
    found += [("wamerican", w) for w in all_words[::20]]
    for path in sorted(glob.glob("/usr/share/common-licenses/*")):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                for line in f.read().split(b"\n"):
                    line = line.strip()
                    if len(line) > 3:
                        found.append(("prose " + os.path.basename(path), line))
    found += html_doc_fragments()
    return found


def html_doc_fragments(per_file=15):
    """Lines of the bodies of the HTML documents under /usr/share/doc."""
    paths = sorted(glob.glob("/usr/share/doc/**/*.html", recursive=True) +
                   glob.glob("/usr/share/doc/**/*.html.gz", recursive=True))
    found = []
    for path in paths:
        opener = gzip.open if path.endswith(".gz") else open
        try:
            with opener(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        lower = data.lower()
        start = lower.find(b"<body")
        if start < 0:
            continue
        taken = 0
        for line in data[start:].split(b"\n")[1:]:
            line = line.strip()
            if b"</body" in line.lower():
                break
            if 10 <= len(line) <= 300 and b"<" in line:
                found.append(("doc " + os.path.relpath(path, "/usr/share/doc"), line))
                taken += 1
                if taken >= per_file:
                    break
    return found


def placements(value):
    return {
        # Page text goes on after the value, as it would in a page: a tag
        # the value leaves open is closed by what follows.
        "text": value + "\n<p>end</p>",
        "unquoted": "<div title=" + value + ">x</div>",
        "single": "<div title='" + value + "'>x</div>",
        "double": '<div title="' + value + '">x</div>',
    }


def url_is_active(value):
    # Browsers drop leading blanks and controls, and tabs and line breaks
    # anywhere, before they read the scheme.
    cleaned = value.lstrip("".join(chr(c) for c in range(33)))
    cleaned = cleaned.replace("\t", "").replace("\n", "").replace("\r", "").lower()
    return cleaned.startswith(ACTIVE_SCHEMES)


def active_in_tree(document):
    """The first active construct of html5lib's tree, or None."""
    import html5lib
    tree = html5lib.parse(document, treebuilder="dom")
    stack = [tree]
    while stack:
        node = stack.pop()
        if node.nodeType == node.DOCUMENT_TYPE_NODE:
            return "doctype"
        if node.nodeType == node.ELEMENT_NODE:
            name = node.tagName.lower()
            if name in BLACK_TAGS or name.startswith(("svg", "xsl")):
                return "element " + name
            for attribute, value in node.attributes.items():
                attribute = attribute.lower()
                # An event handler written without a value runs nothing:
                # prose in an unquoted value gives attributes like "on".
                if (attribute.startswith("on") and value.strip()) or attribute in BLACK_ATTRIBUTES:
                    return "attribute " + attribute
                if attribute in URL_ATTRIBUTES and url_is_active(value):
                    return "URL attribute " + attribute
        if node.nodeType == node.COMMENT_NODE:
            data = node.data.lower()
            if data.startswith(ACTIVE_COMMENTS) or "`" in data:
                return "comment"
        stack.extend(reversed(node.childNodes))
    return None


def oracle(value):
    text = value.decode("latin-1")
    found = {}
    for place, document in placements(text).items():
        what = active_in_tree(document)
        if what:
            found[place] = what
    return found


def reason_for(value, verdicts, found):
    """Why the detector and the tree disagree, as far as it can be told from
    outside."""
    text = value.decode("latin-1").lower()
    if verdicts != "00000" and not found:
        if verdicts == "00001":
            return "only as a back-quoted value: a backtick is no quote in HTML5"
        if verdicts[1] == "1" and verdicts[0] == verdicts[2] == verdicts[3] == "0":
            return ("from an unquoted value's start: the detector reads the value's first "
                    "word as an attribute name, the page keeps it in the value")
        if "<?xml" in text or "<?import" in text:
            return "'<?...>': the tree's comment keeps the '?'"
        for tag in ("frameset", "frame", "isindex", "xml", "base", "link", "meta"):
            if "<" + tag in text or "</" + tag in text:
                return f"<{tag}>: html5lib's tree builder drops or rewrites it in the body"
        if "`" in text:
            return ("backtick-quoted attribute value: old IE took the backtick for a quote, "
                    "HTML5 keeps it in the value")
        if "data" in text or "java" in text:
            return "URL attribute beginning with DATA or JAVA without the scheme's ':'"
        if "<!" in text or "<%" in text:
            return "comment or declaration read differently"
        return "detector reports, tree shows nothing active"
    if found and verdicts == "00000":
        what = next(iter(found.values()))
        if "`" in text:
            return f"{what}: backtick-quoted attribute"
        if what.startswith("URL attribute"):
            return f"{what}: scheme hidden by a reference or bytes the detector reads differently"
        return f"{what}: not seen by the detector"
    return "?"


def check_verdicts():
    attacks = payloads()
    benign = benign_values()
    if attacks is None or benign is None:
        print("SKIP: wfuzz, wapiti or wamerican is not installed")
        return None
    rows = []
    undecodable = 0
    for source, raw in attacks:
        value = url_decode(raw)
        if value is None or not value:
            undecodable += 1
            continue
        rows.append(("payload", source, value))
    rows += [("benign", source, value) for source, value in benign]
    verdicts = run_helper("detect", [value for _, _, value in rows])
    report = []
    counts = {"payload": [0, 0, 0, 0], "benign": [0, 0, 0, 0]}  # values, reported, active, both
    disagreements = {}
    for (kind, source, value), verdict in zip(rows, verdicts):
        found = oracle(value)
        reported = verdict != "00000"
        c = counts[kind]
        c[0] += 1
        c[1] += reported
        c[2] += bool(found)
        c[3] += reported and bool(found)
        if kind == "benign" and found:
            report.append(f"  benign value active in the tree too [{source}] {verdict} "
                          f"{value!r}: {next(iter(found.values()))}")
        if reported != bool(found):
            reason = reason_for(value, verdict, found)
            disagreements.setdefault((kind, reported, reason), []).append((source, value, verdict))
    missed = [(source, value) for (kind, source, value), verdict in zip(rows, verdicts)
              if kind == "payload" and verdict == "00000"]
    p, b = counts["payload"], counts["benign"]
    detection = p[3] / p[2] if p[2] else 1.0
    reported_share = p[1] / p[0] if p[0] else 0.0
    false_positives = sum(1 for (kind, reported, _), values in disagreements.items()
                          if kind == "benign" and reported for _ in values)
    false_positive_rate = false_positives / b[0] if b[0] else 0.0
    report.append(f"payloads: {p[0]} ({undecodable} skipped: bad escape), reported {p[1]}, "
                  f"active in the tree {p[2]}, both {p[3]}")
    report.append(f"detection rate (of the payloads active in the tree): {detection:.4f}")
    report.append(f"payloads reported (of all): {reported_share:.4f}")
    report.append(f"payloads neither the detector nor the tree finds active: {len(missed)}")
    for source, value in missed:
        report.append(f"    [{source}] {value!r}")
    sources = {}
    for kind, source, _ in rows:
        if kind == "benign":
            key = source.split(" ")[0]
            sources[key] = sources.get(key, 0) + 1
    report.append("benign values by source: " +
                  ", ".join(f"{key} {count}" for key, count in sorted(sources.items())))
    report.append(f"benign: {b[0]}, reported {b[1]}, active in the tree {b[2]}, both {b[3]}")
    report.append(f"false-positive rate (benign reported, tree shows nothing): "
                  f"{false_positive_rate:.4f} ({false_positives})")
    for (kind, reported, reason), values in sorted(disagreements.items(),
                                                   key=lambda item: (item[0][0], -len(item[1]))):
        side = "detector only" if reported else "tree only"
        report.append(f"- {kind}, {side}, {len(values)}: {reason}")
        for source, value, verdict in values:
            report.append(f"    [{source}] {verdict} {value!r}")
    print("\n".join(report))
    if BUILD:
        with open(os.path.join(BUILD, "xss_oracle_report.txt"), "w") as out:
            out.write("\n".join(report) + "\n")
    failures = 0
    if detection < DETECTION_FLOOR:
        print(f"FAIL: detection rate {detection:.4f} below {DETECTION_FLOOR}")
        failures += 1
    if reported_share < PAYLOAD_REPORTED_FLOOR:
        print(f"FAIL: payloads reported {reported_share:.4f} below {PAYLOAD_REPORTED_FLOOR}")
        failures += 1
    if false_positive_rate > FALSE_POSITIVE_CEILING:
        print(f"FAIL: false-positive rate {false_positive_rate:.4f} above {FALSE_POSITIVE_CEILING}")
        failures += 1
    return failures


def main():
    if not os.path.exists(HELPER):
        print(f"SKIP: no helper at {HELPER}")
        return 77
    try:
        import html5lib  # noqa: F401
    except ImportError:
        print("SKIP: python3-html5lib is not installed (scripts/install-deps.sh installs it)")
        return 77
    failures = check_tokens()
    verdict_failures = check_verdicts()
    if verdict_failures is None:
        return 77 if failures == 0 else 1
    return 1 if failures + verdict_failures else 0


if __name__ == "__main__":
    sys.exit(main())
