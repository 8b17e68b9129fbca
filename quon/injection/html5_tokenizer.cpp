// A forgiving HTML tokenizer after the HTML5 tokenization states, for the
// cross-site-scripting detector. It sees an untrusted text the way a browser
// would if the text were pasted into a page: text, tags, attributes, comments
// and doctypes. It can also start inside an attribute value (unquoted,
// single-, double- or back-quoted), since a value that lands there breaks
// out of it at the closing quote. It keeps no tree, checks no nesting and
// decodes no character references.
//
// Each state returns 1 when it set a token, 0 when no token is left, or
// hands over to the state it has just set; quon_h5_next runs the states one
// after another until one of them answers, so no state calls another and
// the stack stays flat however the input is shaped.
//
// Browsers drop NUL bytes from tag names, so a NUL inside a name does not
// end it. Some old parsers took a 0xFF byte for the end of the input while
// skipping white space; the states that skip white space stop there too.

#include "quon/injection/injection.h"
#include "quon/lib/packet_reader.h"
#include "quon/lib/text_checks.h"

namespace {

using quon::packet_reader;

// A state has set another state, which runs in the same call.
constexpr int handed_over = 2;
constexpr size_t npos = packet_reader::npos;

// Blank, tab, line feed, vertical tab, form feed, carriage return and NUL:
// what ends a tag name or an attribute and what the skipping states pass.
constexpr bool is_white(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0;
}

using quon::is_ascii_letter;

packet_reader reader_of(const quon_h5_scanner *s) {
    return {reinterpret_cast<const uint8_t *>(s->input), s->length};
}

bool at_end(const quon_h5_scanner *s) { return s->position >= s->length; }

uint8_t current(const quon_h5_scanner *s) { return reader_of(s).u8(s->position); }

int emit(quon_h5_scanner *s, size_t start, size_t length, int type) {
    s->token_start = s->input + start;
    s->token_length = length;
    s->token_type = type;
    return 1;
}

int hand_over(quon_h5_scanner *s, quon_h5_state next) {
    s->state = next;
    return handed_over;
}

// Skips white bytes from the position; false at the end of the input.
bool skip_white(quon_h5_scanner *s) {
    while (!at_end(s) && is_white(current(s)))
        s->position++;
    return !at_end(s);
}

int h5_state_eof(quon_h5_scanner *);
int h5_state_data(quon_h5_scanner *s);
int h5_state_tag_open(quon_h5_scanner *s);
int h5_state_markup_declaration_open(quon_h5_scanner *s);
int h5_state_comment(quon_h5_scanner *s);
int h5_state_bogus_comment(quon_h5_scanner *s);
int h5_state_tag_name(quon_h5_scanner *s);
int h5_state_tag_name_close(quon_h5_scanner *s);
int h5_state_before_attribute_name(quon_h5_scanner *s);
int h5_state_self_closing_start_tag(quon_h5_scanner *s);
int h5_state_attribute_name(quon_h5_scanner *s);
int h5_state_after_attribute_name(quon_h5_scanner *s);
int h5_state_before_attribute_value(quon_h5_scanner *s);
int h5_state_attribute_value_single_quote(quon_h5_scanner *s);
int h5_state_attribute_value_double_quote(quon_h5_scanner *s);
int h5_state_attribute_value_back_quote(quon_h5_scanner *s);
int h5_state_after_attribute_value_quoted(quon_h5_scanner *s);

int h5_state_eof(quon_h5_scanner *) { return 0; }

// Emits the bytes from start to `end` (npos: to the end of the input) as a
// token of type; then the position moves `skip` bytes past `end` and the
// state becomes next, or, when `end` was not found, the end state.
int emit_until(quon_h5_scanner *s, size_t start, size_t end, size_t skip, int type,
               quon_h5_state next) {
    if (end == npos) {
        s->position = s->length;
        s->state = h5_state_eof;
        return emit(s, start, s->length - start, type);
    }
    s->position = end + skip;
    s->state = next;
    return emit(s, start, end - start, type);
}

int h5_state_data(quon_h5_scanner *s) {
    const size_t start = s->position;
    const size_t open = reader_of(s).find(uint8_t{'<'}, start);
    if (open == npos) {
        s->position = s->length;
        s->state = h5_state_eof;
        return start < s->length ? emit(s, start, s->length - start, QUON_H5_TEXT) : 0;
    }
    s->position = open + 1;
    s->state = h5_state_tag_open;
    if (open == start)
        return handed_over;
    return emit(s, start, open - start, QUON_H5_TEXT);
}

// The byte after '<'.
int h5_state_tag_open(quon_h5_scanner *s) {
    // A new tag is never a closing one until its "</" is read: a closing tag
    // that ended without its name reaching '>' (‹</a >›, ‹</>›) must not make
    // the next start tag a closing one.
    s->is_close = 0;
    if (at_end(s))
        return 0;
    const packet_reader text = reader_of(s);
    const uint8_t c = current(s);
    if (c == '!') {
        s->position++;
        return hand_over(s, h5_state_markup_declaration_open);
    }
    if (c == '%') {
        // ‹<% ... %>›: server-side code, which some browsers treated as a
        // comment.
        const size_t start = s->position + 1;
        return emit_until(s, start, text.find("%>", start), 2, QUON_H5_COMMENT, h5_state_data);
    }
    if (c == '/') {
        s->is_close = 1;
        s->position++;
        if (at_end(s)) {
            s->state = h5_state_eof;
            return 0;
        }
        const uint8_t next = current(s);
        if (next == '>') {
            // ‹</>› is dropped by browsers; the '>' is read as text again.
            s->is_close = 0;
            return hand_over(s, h5_state_data);
        }
        if (is_ascii_letter(next))
            return hand_over(s, h5_state_tag_name);
        s->is_close = 0;
        return hand_over(s, h5_state_bogus_comment);
    }
    if (is_ascii_letter(c) || c == 0)
        return hand_over(s, h5_state_tag_name);
    if (c == '?') {
        s->position++;
        return hand_over(s, h5_state_bogus_comment);
    }
    // Not a tag: the '<' is text, and reading goes on after it.
    s->state = h5_state_data;
    return emit(s, s->position - 1, 1, QUON_H5_TEXT);
}

// After "<!".
int h5_state_markup_declaration_open(quon_h5_scanner *s) {
    const packet_reader text = reader_of(s);
    const size_t at = s->position;
    if (text.matches_nocase(at, "DOCTYPE"))
        return emit_until(s, at, text.find(uint8_t{'>'}, at), 1, QUON_H5_DOCTYPE, h5_state_data);
    if (text.matches(at, "[CDATA[")) {
        const size_t start = at + 7;
        return emit_until(s, start, text.find("]]>", start), 3, QUON_H5_TEXT, h5_state_data);
    }
    if (text.matches(at, "--")) {
        s->position += 2;
        return hand_over(s, h5_state_comment);
    }
    return hand_over(s, h5_state_bogus_comment);
}

// After "<!--". The comment ends at "-->" or "-!>", with NUL bytes allowed
// between the first two characters; a '-' that starts no ending belongs to
// the comment. The search never passes the end of the input.
int h5_state_comment(quon_h5_scanner *s) {
    const packet_reader text = reader_of(s);
    const size_t start = s->position;
    for (size_t dash = text.find(uint8_t{'-'}, start); dash != npos;
         dash = text.find(uint8_t{'-'}, dash + 1)) {
        if (s->length - dash < 3)
            break;
        size_t next = dash + 1;
        while (next < s->length && text.u8(next) == 0)
            next++;
        const uint8_t second = text.u8(next);
        if (next + 1 < s->length && (second == '-' || second == '!') && text.u8(next + 1) == '>')
            return emit_until(s, start, dash, next + 2 - dash, QUON_H5_COMMENT, h5_state_data);
    }
    return emit_until(s, start, npos, 0, QUON_H5_COMMENT, h5_state_data);
}

int h5_state_bogus_comment(quon_h5_scanner *s) {
    const size_t start = s->position;
    return emit_until(s, start, reader_of(s).find(uint8_t{'>'}, start), 1, QUON_H5_COMMENT,
                      h5_state_data);
}

int h5_state_tag_name(quon_h5_scanner *s) {
    const packet_reader text = reader_of(s);
    const size_t start = s->position;
    for (size_t i = start; i < s->length; i++) {
        const uint8_t c = text.u8(i);
        if (c == 0)
            continue; // tested before white: a NUL stays inside the name
        if (is_white(c)) {
            s->position = i + 1;
            s->state = h5_state_before_attribute_name;
            return emit(s, start, i - start, QUON_H5_TAG_NAME);
        }
        if (c == '/') {
            s->position = i + 1;
            s->state = h5_state_self_closing_start_tag;
            return emit(s, start, i - start, QUON_H5_TAG_NAME);
        }
        if (c == '>') {
            if (s->is_close) {
                s->is_close = 0;
                s->position = i + 1;
                s->state = h5_state_data;
                return emit(s, start, i - start, QUON_H5_TAG_CLOSE);
            }
            s->position = i;
            s->state = h5_state_tag_name_close;
            return emit(s, start, i - start, QUON_H5_TAG_NAME);
        }
    }
    return emit_until(s, start, npos, 0, QUON_H5_TAG_NAME, h5_state_eof);
}

// On the '>' after a tag name or an attribute.
int h5_state_tag_name_close(quon_h5_scanner *s) {
    const size_t at = s->position;
    s->is_close = 0;
    s->position++;
    s->state = at_end(s) ? h5_state_eof : h5_state_data;
    return emit(s, at, 1, QUON_H5_TAG_END);
}

int h5_state_before_attribute_name(quon_h5_scanner *s) {
    for (;;) {
        if (!skip_white(s))
            return 0;
        const uint8_t c = current(s);
        if (c == '/') {
            s->position++;
            if (at_end(s) || current(s) == '>')
                return hand_over(s, h5_state_self_closing_start_tag);
            continue;
        }
        if (c == '>') {
            s->position++;
            s->state = h5_state_data;
            return emit(s, s->position - 1, 1, QUON_H5_TAG_END);
        }
        if (c == 0xFF)
            return 0;
        return hand_over(s, h5_state_attribute_name);
    }
}

int h5_state_self_closing_start_tag(quon_h5_scanner *s) {
    if (at_end(s))
        return 0;
    if (current(s) == '>') {
        // The '/' is the byte before the position.
        s->position++;
        s->state = h5_state_data;
        return emit(s, s->position - 2, 2, QUON_H5_TAG_SELF_CLOSE);
    }
    return hand_over(s, h5_state_before_attribute_name);
}

int h5_state_attribute_name(quon_h5_scanner *s) {
    const packet_reader text = reader_of(s);
    const size_t start = s->position;
    // The first byte belongs to the name whatever it is ('=' included).
    for (size_t i = start + 1; i < s->length; i++) {
        const uint8_t c = text.u8(i);
        quon_h5_state next = nullptr;
        size_t after = i + 1;
        if (is_white(c)) {
            next = h5_state_after_attribute_name;
        } else if (c == '/') {
            next = h5_state_self_closing_start_tag;
        } else if (c == '=') {
            next = h5_state_before_attribute_value;
        } else if (c == '>') {
            next = h5_state_tag_name_close;
            after = i;
        }
        if (next) {
            s->position = after;
            s->state = next;
            return emit(s, start, i - start, QUON_H5_ATTRIBUTE_NAME);
        }
    }
    return emit_until(s, start, npos, 0, QUON_H5_ATTRIBUTE_NAME, h5_state_eof);
}

int h5_state_after_attribute_name(quon_h5_scanner *s) {
    if (!skip_white(s))
        return 0;
    const uint8_t c = current(s);
    if (c == '=') {
        s->position++;
        return hand_over(s, h5_state_before_attribute_value);
    }
    if (c == '/') {
        s->position++;
        return hand_over(s, h5_state_self_closing_start_tag);
    }
    if (c == '>') {
        s->is_close = 0;
        s->position++;
        s->state = at_end(s) ? h5_state_eof : h5_state_data;
        return emit(s, s->position - 1, 1, QUON_H5_TAG_END);
    }
    if (c == 0xFF)
        return 0;
    // Control bytes too start a new attribute name.
    return hand_over(s, h5_state_attribute_name);
}

int h5_state_before_attribute_value(quon_h5_scanner *s) {
    if (!skip_white(s) || current(s) == 0xFF) {
        s->state = h5_state_eof;
        return 0;
    }
    const uint8_t c = current(s);
    if (c == '"')
        return hand_over(s, h5_state_attribute_value_double_quote);
    if (c == '\'')
        return hand_over(s, h5_state_attribute_value_single_quote);
    if (c == '`')
        return hand_over(s, h5_state_attribute_value_back_quote);
    const packet_reader text = reader_of(s);
    const size_t start = s->position;
    for (size_t i = start; i < s->length; i++) {
        const uint8_t byte = text.u8(i);
        if (is_white(byte)) {
            s->position = i + 1;
            s->state = h5_state_before_attribute_name;
            return emit(s, start, i - start, QUON_H5_ATTRIBUTE_VALUE);
        }
        if (byte == '>') {
            s->position = i;
            s->state = h5_state_tag_name_close;
            return emit(s, start, i - start, QUON_H5_ATTRIBUTE_VALUE);
        }
    }
    return emit_until(s, start, npos, 0, QUON_H5_ATTRIBUTE_VALUE, h5_state_eof);
}

// A quoted value. At position 0 the input is taken to begin inside the
// value (start states 2 to 4); elsewhere the position is on the opening
// quote.
int quoted_value(quon_h5_scanner *s, uint8_t quote) {
    if (s->position > 0)
        s->position++;
    const size_t start = s->position;
    return emit_until(s, start, reader_of(s).find(quote, start), 1, QUON_H5_ATTRIBUTE_VALUE,
                      h5_state_after_attribute_value_quoted);
}

int h5_state_attribute_value_single_quote(quon_h5_scanner *s) { return quoted_value(s, '\''); }
int h5_state_attribute_value_double_quote(quon_h5_scanner *s) { return quoted_value(s, '"'); }
int h5_state_attribute_value_back_quote(quon_h5_scanner *s) { return quoted_value(s, '`'); }

int h5_state_after_attribute_value_quoted(quon_h5_scanner *s) {
    if (at_end(s))
        return 0;
    const uint8_t c = current(s);
    if (is_white(c)) {
        s->position++;
        return hand_over(s, h5_state_before_attribute_name);
    }
    if (c == '/') {
        s->position++;
        return hand_over(s, h5_state_self_closing_start_tag);
    }
    if (c == '>') {
        s->position++;
        s->state = h5_state_data;
        return emit(s, s->position - 1, 1, QUON_H5_TAG_END);
    }
    // ‹"x"y›: the next attribute starts right after the quote.
    return hand_over(s, h5_state_before_attribute_name);
}

} // namespace

extern "C" {

void quon_h5_start(quon_h5_scanner *scanner, const char *input, size_t length, int start_state) {
    if (!scanner)
        return;
    *scanner = {};
    scanner->input = input;
    scanner->length = input ? length : 0;
    switch (start_state) {
    case QUON_H5_START_ATTRIBUTE_NAME:
        scanner->state = h5_state_before_attribute_name;
        break;
    case QUON_H5_START_SINGLE_QUOTED:
        scanner->state = h5_state_attribute_value_single_quote;
        break;
    case QUON_H5_START_DOUBLE_QUOTED:
        scanner->state = h5_state_attribute_value_double_quote;
        break;
    case QUON_H5_START_BACK_QUOTED:
        scanner->state = h5_state_attribute_value_back_quote;
        break;
    default:
        scanner->state = h5_state_data;
        break;
    }
}

int quon_h5_next(quon_h5_scanner *scanner) {
    if (!scanner || !scanner->state)
        return 0;
    for (;;) {
        const int result = scanner->state(scanner);
        if (result != handed_over)
            return result;
    }
}

} // extern "C"
