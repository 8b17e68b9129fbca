// Cross-site-scripting detector: would a text (one decoded query value)
// bring active content into a page if a server wrote it back unescaped?
// The text is tokenized as a browser would read it in each place such a
// value lands -- page text, or an unquoted, single-, double- or back-quoted
// attribute value -- and reported as soon as one token stream shows a
// construct that runs script or loads content: a doctype, a tag from the
// black list below, an event-handler or style attribute, a URL attribute
// whose value starts with a script or data scheme, or a comment in one of
// the syntaxes old browsers executed (conditional comments, XML islands,
// IE's backtick quoting).

#include "quon/injection/injection.h"
#include "quon/lib/packet_reader.h"

#include <array>
#include <string_view>

namespace {

using quon::packet_reader;

// Tags that run script, load another document or plug-in, or change how
// the page is read. The svg* and xsl* families are matched by prefix below.
constexpr std::array<std::string_view, 20> black_tags = {
    "APPLET", "BASE",     "COMMENT",  "EMBED",  "FRAME",    "FRAMESET", "HANDLER",
    "IFRAME", "IMPORT",   "ISINDEX",  "LINK",   "LISTENER", "META",     "NOSCRIPT",
    "OBJECT", "SCRIPT",   "STYLE",    "VMLFRAME", "XML",    "XSS",
};

struct attribute_row {
    std::string_view name;
    quon_xss_attribute kind;
};

// Attributes whose value matters. The URL ones take a scheme; "by", "from",
// "to" and "values" are the animation attributes that can set one;
// "attributename" names the attribute an animation changes. "data" is the
// document an <object> loads, "archive", "classid" and "codebase" what an
// <object> or <applet> loads, "icon" the image of an old <menuitem>.
constexpr std::array<attribute_row, 25> attribute_table = {{
    {"ACTION", QUON_XSS_ATTRIBUTE_URL},
    {"ARCHIVE", QUON_XSS_ATTRIBUTE_URL},
    {"ATTRIBUTENAME", QUON_XSS_ATTRIBUTE_INDIRECT},
    {"BY", QUON_XSS_ATTRIBUTE_URL},
    {"BACKGROUND", QUON_XSS_ATTRIBUTE_URL},
    {"CLASSID", QUON_XSS_ATTRIBUTE_URL},
    {"CODEBASE", QUON_XSS_ATTRIBUTE_URL},
    {"DATA", QUON_XSS_ATTRIBUTE_URL},
    {"DATAFORMATAS", QUON_XSS_ATTRIBUTE_BLACK},
    {"DATASRC", QUON_XSS_ATTRIBUTE_BLACK},
    {"DYNSRC", QUON_XSS_ATTRIBUTE_URL},
    {"FILTER", QUON_XSS_ATTRIBUTE_STYLE},
    {"FORMACTION", QUON_XSS_ATTRIBUTE_URL},
    {"FOLDER", QUON_XSS_ATTRIBUTE_URL},
    {"FROM", QUON_XSS_ATTRIBUTE_URL},
    {"HANDLER", QUON_XSS_ATTRIBUTE_URL},
    {"HREF", QUON_XSS_ATTRIBUTE_URL},
    {"ICON", QUON_XSS_ATTRIBUTE_URL},
    {"LOWSRC", QUON_XSS_ATTRIBUTE_URL},
    {"POSTER", QUON_XSS_ATTRIBUTE_URL},
    {"SRC", QUON_XSS_ATTRIBUTE_URL},
    {"STYLE", QUON_XSS_ATTRIBUTE_STYLE},
    {"TO", QUON_XSS_ATTRIBUTE_URL},
    {"VALUES", QUON_XSS_ATTRIBUTE_URL},
    {"XLINK:HREF", QUON_XSS_ATTRIBUTE_URL},
}};

// Schemes that run script or carry a document of their own ("JAVA" covers
// javascript: and the old java: of some plug-ins).
constexpr std::array<const char *, 4> url_prefixes = {"DATA", "VIEW-SOURCE", "JAVA", "VBSCRIPT"};

constexpr uint32_t fold(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// A name from the input against an upper-case word: NUL bytes are left out
// (browsers drop them from names) and a-z compares as A-Z.
bool name_equals(packet_reader name, std::string_view word) {
    size_t matched = 0;
    for (size_t i = 0; i < name.size(); i++) {
        const uint8_t c = name.u8(i);
        if (c == 0)
            continue;
        if (matched == word.size() || fold(c) != static_cast<uint8_t>(word[matched]))
            return false;
        matched++;
    }
    return matched == word.size();
}

packet_reader bytes_of(const char *text, size_t length) {
    return {reinterpret_cast<const uint8_t *>(text), length};
}

packet_reader token_of(const quon_h5_scanner &scanner) {
    return bytes_of(scanner.token_start, scanner.token_length);
}

bool is_black_tag(packet_reader name) {
    if (name.size() < 3)
        return false;
    for (std::string_view tag : black_tags)
        if (name_equals(name, tag))
            return true;
    return name.starts_with_nocase("SVG") || name.starts_with_nocase("XSL");
}

bool has_dangerous_scheme(packet_reader value) {
    size_t start = 0;
    while (start < value.size() && (value.u8(start) < 0x21 || value.u8(start) > 0x7E))
        start++;
    const packet_reader rest = value.from(start);
    const char *text = reinterpret_cast<const char *>(rest.data());
    for (const char *prefix : url_prefixes)
        if (quon_xss_prefix_equals(prefix, text, rest.size()) == 1)
            return true;
    return false;
}

// Comments that old browsers executed or treated as markup: ‹<!--[if IE]>›
// conditional comments, XML islands and imports, entity declarations, and
// IE's backtick attribute quoting.
bool is_active_comment(packet_reader comment) {
    if (comment.find(uint8_t{'`'}) != packet_reader::npos)
        return true;
    if (comment.size() > 3 &&
        (comment.starts_with_nocase("[IF") || comment.starts_with_nocase("XML")))
        return true;
    return comment.size() >= 6 &&
           (comment.starts_with_nocase("IMPORT") || comment.starts_with_nocase("ENTITY"));
}

struct named_reference {
    std::string_view name; // after the '&', with its ';'
    uint32_t code_point;
};

// The named character references of the HTML standard that stand for a
// character a URL's scheme is written with or that the URL parser drops
// inside it (tab and line feed); the others cannot spell a scheme.
constexpr std::array<named_reference, 3> named_references = {{
    {"Tab;", '\t'},
    {"NewLine;", '\n'},
    {"colon;", ':'},
}};

// One character of a value with its character reference decoded:
// ‹&#106;›, ‹&#x6A;› (the ';' is optional), ‹&Tab;›. `consumed` bytes were
// read.
uint32_t decode_character(packet_reader value, size_t at, size_t &consumed) {
    consumed = 1;
    const uint8_t c = value.u8(at);
    if (c == '&' && at + 1 < value.size() && value.u8(at + 1) != '#') {
        // Named references are case-sensitive and need their ';'.
        const packet_reader rest = value.from(at + 1);
        for (const named_reference &reference : named_references) {
            if (rest.starts_with(reference.name)) {
                consumed = 1 + reference.name.size();
                return reference.code_point;
            }
        }
        return c;
    }
    if (c != '&' || value.u8(at + 1) != '#' || at + 1 >= value.size())
        return c;
    if (value.size() - at <= 3)
        return '#'; // ‹&#› with at most one byte after it
    // Larger numbers are no character; the '&' then stands for itself.
    constexpr uint64_t largest = 0x1000FF;
    const uint8_t marker = value.u8(at + 2);
    const bool hex = marker == 'x' || marker == 'X';
    size_t i = at + (hex ? 3 : 2);
    uint64_t number = 0;
    size_t digits = 0;
    for (; i < value.size(); i++, digits++) {
        const uint8_t d = value.u8(i);
        uint64_t digit;
        if (d >= '0' && d <= '9')
            digit = d - '0';
        else if (hex && fold(d) >= 'A' && fold(d) <= 'F')
            digit = fold(d) - 'A' + 10;
        else
            break;
        number = number * (hex ? 16 : 10) + digit;
        if (number > largest)
            return '&';
    }
    if (digits == 0)
        return '&';
    if (i < value.size() && value.u8(i) == ';')
        i++;
    consumed = i - at;
    return static_cast<uint32_t>(number);
}

} // namespace

extern "C" {

int quon_xss_prefix_equals(const char *pattern, const char *value, size_t length) {
    if (!pattern)
        return 0;
    const std::string_view wanted(pattern);
    if (wanted.empty())
        return 1;
    const packet_reader text = bytes_of(value, length);
    size_t matched = 0;
    for (size_t at = 0; at < text.size();) {
        size_t consumed;
        const uint32_t c = decode_character(text, at, consumed);
        at += consumed;
        // Browsers drop leading blanks and controls from a URL, and tab,
        // line feed and carriage return anywhere in it; NUL was dropped by
        // old ones.
        if (matched == 0 ? c <= 32 : (c == 0 || c == '\t' || c == '\n' || c == '\r'))
            continue;
        if (fold(c & 0xFF) != static_cast<uint8_t>(wanted[matched]))
            return 0;
        if (++matched == wanted.size())
            return 1;
    }
    return 0;
}

int quon_xss_attribute_kind(const char *name, size_t length) {
    const packet_reader text = bytes_of(name, length);
    if (text.size() <= 1)
        return QUON_XSS_ATTRIBUTE_NONE;
    if (text.size() >= 5 && (text.starts_with_nocase("ON") || text.starts_with_nocase("XMLNS") ||
                             text.starts_with_nocase("XLINK")))
        return QUON_XSS_ATTRIBUTE_BLACK; // event handlers, namespace tricks
    for (const attribute_row &row : attribute_table)
        if (name_equals(text, row.name))
            return row.kind;
    return QUON_XSS_ATTRIBUTE_NONE;
}

int quon_xss_detect_state(const char *input, size_t length, int start_state) {
    quon_h5_scanner scanner;
    quon_h5_start(&scanner, input, length, start_state);
    // The kind of the attribute just named; it applies to the next token
    // only, so a value is judged by the name right before it.
    int kind = QUON_XSS_ATTRIBUTE_NONE;
    while (quon_h5_next(&scanner) == 1) {
        const packet_reader token = token_of(scanner);
        switch (scanner.token_type) {
        case QUON_H5_DOCTYPE:
            return 1;
        case QUON_H5_TAG_NAME:
            if (is_black_tag(token))
                return 1;
            kind = QUON_XSS_ATTRIBUTE_NONE;
            break;
        case QUON_H5_ATTRIBUTE_NAME:
            kind = quon_xss_attribute_kind(scanner.token_start, scanner.token_length);
            break;
        case QUON_H5_ATTRIBUTE_VALUE:
            if (kind == QUON_XSS_ATTRIBUTE_BLACK || kind == QUON_XSS_ATTRIBUTE_STYLE)
                return 1;
            if (kind == QUON_XSS_ATTRIBUTE_URL && has_dangerous_scheme(token))
                return 1;
            if (kind == QUON_XSS_ATTRIBUTE_INDIRECT &&
                quon_xss_attribute_kind(scanner.token_start, scanner.token_length) !=
                    QUON_XSS_ATTRIBUTE_NONE)
                return 1;
            kind = QUON_XSS_ATTRIBUTE_NONE;
            break;
        case QUON_H5_COMMENT:
            if (is_active_comment(token))
                return 1;
            kind = QUON_XSS_ATTRIBUTE_NONE;
            break;
        default:
            kind = QUON_XSS_ATTRIBUTE_NONE;
            break;
        }
    }
    return 0;
}

int quon_xss_detect(const char *input, size_t length) {
    for (int state = QUON_H5_START_DATA; state <= QUON_H5_START_BACK_QUOTED; state++)
        if (quon_xss_detect_state(input, length, state) == 1)
            return 1;
    return 0;
}

} // extern "C"
