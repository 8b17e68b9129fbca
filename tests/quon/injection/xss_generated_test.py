#!/usr/bin/python3
"""The cross-site-scripting detector on generated attacks, with html5lib
(Debian's python3-html5lib) as the judge of which of them are attacks.

Generated from the HTML standard's lists: every event-handler attribute on
every element (and SVG's and MathML's), a script scheme in every attribute
that takes a URL, schemes written with character references (numeric,
hexadecimal, named, padded with zeros), in mixed case and with blanks and
controls the URL parser drops, '/' in place of blanks, tags left unclosed,
attribute values unquoted, quoted or back-quoted, and <svg>/<math> content.
Each is put in page text (followed by more page, which closes a tag the
value leaves open) and, after a quote and '>', in a quoted attribute value.

html5lib's tokenizer confirms an attack when one of its start tags carries
an event-handler attribute with a value or a URL attribute whose value,
after the URL parser's clean-up, begins with javascript:, vbscript: or
data:. Every confirmed attack must be reported; every benign value of the
XSS check's benign sets (words, licence prose, everyday texts, documentation
markup) must pass when html5lib finds nothing active in it.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xss_oracle_test as oracle  # noqa: E402

SEED = 96

# The HTML standard's elements, and a few of SVG and MathML.
ELEMENTS = """a abbr address area article aside audio b bdi bdo blockquote body br button
canvas caption cite code col colgroup data datalist dd del details dfn dialog div dl dt em
fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6 head header hgroup hr html i img input
ins kbd label legend li main map mark menu meter nav ol optgroup option output p picture pre
progress q rp rt ruby s samp search section select slot small source span strong sub summary sup
table tbody td template textarea tfoot th thead time title tr track u ul var video wbr marquee
image svg math animate set g circle rect foreignobject mi mtext maction x custom-el""".split()

# Event-handler content attributes of the HTML standard's index, and SVG's
# animation events.
EVENTS = """onabort onafterprint onauxclick onbeforeinput onbeforematch onbeforeprint
onbeforetoggle onbeforeunload onblur oncancel oncanplay oncanplaythrough onchange onclick onclose
oncontextlost oncontextmenu oncontextrestored oncopy oncuechange oncut ondblclick ondrag
ondragend ondragenter ondragleave ondragover ondragstart ondrop ondurationchange onemptied
onended onerror onfocus onformdata onhashchange oninput oninvalid onkeydown onkeypress onkeyup
onlanguagechange onload onloadeddata onloadedmetadata onloadstart onmessage onmessageerror
onmousedown onmouseenter onmouseleave onmousemove onmouseout onmouseover onmouseup onoffline
ononline onpagehide onpagereveal onpageshow onpageswap onpaste onpause onplay onplaying
onpopstate onprogress onratechange onreset onresize onrejectionhandled onscroll onscrollend
onsecuritypolicyviolation onseeked onseeking onselect onslotchange onstalled onstorage onsubmit
onsuspend ontimeupdate ontoggle onunhandledrejection onunload onvolumechange onwaiting onwheel
onbegin onend onrepeat""".split()

# Attributes whose URL a browser follows or loads as a document or script:
# the HTML standard's (href, src, action, formaction, data, poster, ping is
# not followed), the old ones (background, lowsrc, dynsrc, codebase,
# archive, classid, icon) and SVG's (xlink:href, and the animation values).
URL_ATTRIBUTES = ["href", "src", "action", "formaction", "data", "poster", "background",
                  "lowsrc", "dynsrc", "codebase", "archive", "classid", "icon", "xlink:href",
                  "from", "to", "by", "values"]
URL_ELEMENTS = ["a", "area", "iframe", "frame", "embed", "img", "input", "form", "button",
                "object", "video", "audio", "source", "table", "body", "math", "svg", "animate",
                "set", "image", "applet", "maction", "x"]
ACTIVE_SCHEMES = ("javascript:", "vbscript:", "data:")

SCHEMES = [
    "javascript:alert(1)", "JavaScript:alert(1)", "JAVASCRIPT:alert(1)", "jAvAsCrIpT:alert(1)",
    "vbscript:msgbox(1)", "VBScript:msgbox(1)", "data:text/html,<script>alert(1)</script>",
    "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
    "&#106;avascript:alert(1)", "&#x6A;avascript:alert(1)", "&#X6a;avascript:alert(1)",
    "&#0000106&#0000097vascript:alert(1)", "&#x6A&#x61vascript:alert(1)",
    "&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)",
    "java&#x09;script:alert(1)", "java&#9;script:alert(1)", "java&#10;script:alert(1)",
    "java&#13;script:alert(1)", "java&Tab;script:alert(1)", "java&NewLine;script:alert(1)",
    "jav&Tab;ascript:alert(1)", "j&Tab;a&Tab;v&Tab;a&Tab;script:alert(1)",
    "javascript&colon;alert(1)", "javascript&#58;alert(1)", "javascript&#x3a;alert(1)",
    " javascript:alert(1)", "\tjavascript:alert(1)", "\x01javascript:alert(1)",
    "&#32;javascript:alert(1)", "&#x20;javascript:alert(1)", "java\tscript:alert(1)",
    "java\nscript:alert(1)", "java\rscript:alert(1)", "&#14;javascript:alert(1)",
    "&#x0A;javascript:alert(1)", "&NewLine;javascript:alert(1)", "&Tab;javascript:alert(1)",
    "&#x76;bscript:msgbox(1)", "d&#97;ta:text/html,x", "&#100;ata:text/html,x",
]
HANDLERS = ["alert(1)", "alert`1`", "javascript:alert(1)", "prompt(document.domain)",
            "top['al'+'ert'](1)", "&#97;lert(1)", "eval(atob('YWxlcnQoMSk='))"]


def quoted(rng, value):
    q = rng.choice(['"', "'", "", "`"])
    if q == "" and any(c in value for c in " \t\n>\"'`="):
        q = '"'
    return q + value + q


def tag(rng, element, attributes, close=None):
    """A start tag with the attributes, blanks or '/' between them, in the
    element's case or mixed, closed with '>' or '/>' or left open."""
    name = element if rng.random() < 0.6 else "".join(
        c.upper() if rng.random() < 0.5 else c for c in element)
    text = "<" + name
    for attribute, value in attributes:
        blank = rng.choice([" ", " ", "/", "\t", "\n", "  ", " /"])
        text += blank + attribute + "=" + quoted(rng, value)
    if close is None:
        close = rng.choice([">", ">", ">", "/>", " >", ""])
    return text + close


def wrap(rng, markup):
    """The markup as a value lands: alone, after text, after breaking out of
    a quoted attribute, or inside <svg>/<math> content."""
    return rng.choice(["", "", "x", '">', "'>", "><", "--><"]) + markup if rng.random() < 0.8 \
        else rng.choice(["<svg>", "<math>", "<svg><g>", "<math><mtext>"]) + markup


def generated():
    rng = random.Random(SEED)
    values = {}
    for element in ELEMENTS:
        for event in EVENTS:
            handler = rng.choice(HANDLERS)
            event_name = event if rng.random() < 0.7 else event.upper()
            attributes = [(event_name, handler)]
            if rng.random() < 0.5:
                attributes.insert(0, (rng.choice(["src", "x", "id", "style", "title"]), "x"))
            values.setdefault(wrap(rng, tag(rng, element, attributes)), "event")
    for element in URL_ELEMENTS:
        for attribute in URL_ATTRIBUTES:
            for scheme in SCHEMES:
                attributes = [(attribute if rng.random() < 0.7 else attribute.upper(), scheme)]
                if attribute in ("from", "to", "by", "values"):
                    attributes.insert(0, ("attributeName", "href"))
                values.setdefault(wrap(rng, tag(rng, element, attributes)), "URL")
    return list(values.items())


# ---- the judge ---------------------------------------------------------------

def url_is_active(value):
    cleaned = value.lstrip("".join(chr(c) for c in range(33)))
    cleaned = cleaned.replace("\t", "").replace("\n", "").replace("\r", "").lower()
    return cleaned.startswith(ACTIVE_SCHEMES)


def confirmed(document):
    """What html5lib's tokenizer finds active in the document, or None."""
    from html5lib._tokenizer import HTMLTokenizer
    from html5lib.constants import tokenTypes
    for token in HTMLTokenizer(document):
        if token["type"] not in (tokenTypes["StartTag"], tokenTypes["EmptyTag"]):
            continue
        for name, value in token["data"].items():
            name = name.lower()
            if name.startswith("on") and len(name) > 2 and value.strip():
                return f"event attribute {name}"
            if name in URL_ATTRIBUTES and url_is_active(value):
                return f"URL attribute {name}"
    return None


def judged(value):
    for place, document in oracle.placements(value).items():
        found = confirmed(document)
        if found:
            return f"{place}: {found}"
    return None


def main():
    if not os.path.exists(oracle.HELPER):
        print(f"skipped: no helper at {oracle.HELPER}")
        return 77
    try:
        import html5lib  # noqa: F401  (present, or skip)
    except ImportError:
        print("skipped: python3-html5lib is not installed (scripts/install-deps.sh installs it)")
        return 77
    failures = []
    attacks = generated()
    verdicts = oracle.run_helper("detect", [v.encode("latin-1") for v, _ in attacks])
    confirmed_count = 0
    missed = []
    for (value, kind), verdict in zip(attacks, verdicts):
        found = judged(value)
        if not found:
            continue
        confirmed_count += 1
        if verdict == "00000":
            missed.append((kind, value, found))
    print(f"generated attacks: {len(attacks)}, confirmed by html5lib {confirmed_count}, "
          f"missed {len(missed)}")
    for kind, value, found in missed[:60]:
        print(f"  missed ({kind}; {found}): {value!r}")
    if missed:
        failures.append(f"{len(missed)} confirmed attacks not reported")

    benign = oracle.benign_values()
    if benign is None:
        print("skipped the benign sets: wamerican is not installed")
    else:
        texts = [value for _, value in benign]
        verdicts = oracle.run_helper("detect", texts)
        false_positives = [(source, value) for (source, value), verdict in zip(benign, verdicts)
                           if verdict != "00000" and not oracle.oracle(value)]
        print(f"benign values: {len(benign)}, reported while html5lib finds nothing active: "
              f"{len(false_positives)}")
        for source, value in false_positives[:40]:
            print(f"  false positive [{source}]: {value!r}")
        if false_positives:
            failures.append(f"{len(false_positives)} false positives")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
