// The SQL tokenizer: reads an untrusted text (one decoded query value) as if
// it were a fragment of SQL and produces one typed token per call. It never
// fails: every byte ends up in a token or is skipped as white space. The text
// is counted, not NUL-terminated, so every reader stops at the detector's
// length; a NUL byte inside the text still counts as a member of the
// white-space, word-end and variable-end sets and as a bit or hex digit,
// which is how the dialects' C lexers see an embedded NUL.

#include "quon/injection/injection.h"
#include "quon/lib/hex_digit.h"
#include "quon/lib/text_checks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

using detector = quon_sqli_detector;
using token = quon_sqli_lexeme;

// Membership of a byte in a set given as text, NUL always included.
constexpr bool in_set(std::string_view set, unsigned char c) {
    return c == 0 || set.find(static_cast<char>(c)) != std::string_view::npos;
}

constexpr std::string_view white_bytes = " \t\n\v\f\r\xA0";
constexpr std::string_view word_end_bytes =
    " []{}<>:\\?=@!#~+-*/&|^%(),';\t\n\v\f\r\"\xA0";
constexpr std::string_view variable_end_bytes = " <>:\\?=@!#~+-*/&|^%(),';\t\n\v\f\r`\"";

bool is_white(unsigned char c) {
    return in_set(white_bytes, c);
}
using quon::is_digit;
using quon::is_hex_digit;
bool is_binary_digit(unsigned char c) {
    return c == '0' || c == '1';
}

unsigned char byte_at(const detector *d, size_t at) {
    return static_cast<unsigned char>(d->input[at]);
}

// The first offset from `from` whose byte is in the set, else the length.
size_t scan_to(const detector *d, size_t from, std::string_view set) {
    while (from < d->length && !in_set(set, byte_at(d, from)))
        from++;
    return from;
}

// The first offset of `needle` at or after `from`, else the length.
size_t find_text(const detector *d, size_t from, std::string_view needle) {
    const std::string_view text(d->input, d->length);
    const size_t found = from <= text.size() ? text.find(needle, from) : std::string_view::npos;
    return found == std::string_view::npos ? d->length : found;
}

bool begins_with(const detector *d, size_t at, std::string_view prefix) {
    return at <= d->length && d->length - at >= prefix.size() &&
           std::memcmp(d->input + at, prefix.data(), prefix.size()) == 0;
}

void assign(detector *d, char type, size_t at, size_t length) {
    token *t = d->current;
    const size_t kept = std::min<size_t>(length, QUON_SQLI_TOKEN_TEXT);
    t->type = type;
    t->position = at;
    t->length = kept;
    std::memcpy(t->value, d->input + at, kept);
    t->value[kept] = '\0';
}

void assign_char(detector *d, char type, size_t at) {
    assign(d, type, at, 1);
}

char look_up(detector *d, int kind, const char *text, size_t length) {
    return d->lookup ? d->lookup(d, kind, text, length)
                     : quon_sqli_default_lookup(d, kind, text, length);
}

using reader = size_t (*)(detector *, size_t);

size_t read_white(detector *, size_t at) {
    return at + 1;
}

size_t read_operator1(detector *d, size_t at) {
    assign_char(d, 'o', at);
    return at + 1;
}

size_t read_other(detector *d, size_t at) {
    assign_char(d, '?', at);
    return at + 1;
}

size_t read_self(detector *d, size_t at) {
    assign_char(d, d->input[at], at);
    return at + 1;
}

size_t read_line_comment(detector *d, size_t at) {
    const size_t end = find_text(d, at, "\n");
    assign(d, 'c', at, end - at);
    return end < d->length ? end + 1 : d->length;
}

size_t read_hash(detector *d, size_t at) {
    d->hash_comments++;
    if (d->flags & QUON_SQLI_FLAG_SQL_MYSQL) {
        d->hash_comments++;
        return read_line_comment(d, at);
    }
    return read_operator1(d, at);
}

size_t read_dash(detector *d, size_t at) {
    if (begins_with(d, at, "--")) {
        if (at + 2 == d->length || is_white(byte_at(d, at + 2)))
            return read_line_comment(d, at);
        if (d->flags & QUON_SQLI_FLAG_SQL_ANSI) {
            d->dash_comments++;
            return read_line_comment(d, at);
        }
    }
    return read_operator1(d, at);
}

size_t read_slash(detector *d, size_t at) {
    if (!begins_with(d, at, "/*"))
        return read_operator1(d, at);
    // The closing "*/" is looked for only when the text leaves room for an
    // opening and a closing pair; "/*/" is an unterminated comment.
    const size_t close = d->length - at >= 4 ? find_text(d, at + 2, "*/") : d->length;
    const size_t end = close < d->length ? close + 2 : d->length;
    // A nested opening or a MySQL "/*!" executable comment is read
    // differently by different servers: poison.
    const std::string_view inside(d->input + at + 2, close - (at + 2));
    const bool nested = inside.find("/*") != std::string_view::npos;
    const bool executable = at + 2 < d->length && d->input[at + 2] == '!';
    assign(d, nested || executable ? 'X' : 'c', at, end - at);
    return end;
}

size_t read_bracket_name(detector *d, size_t at) {
    const size_t close = find_text(d, at, "]");
    const size_t end = close < d->length ? close + 1 : d->length;
    assign(d, 'n', at, end - at);
    return end;
}

size_t read_backslash(detector *d, size_t at) {
    if (begins_with(d, at, "\\N")) {
        assign(d, '1', at, 2); // MySQL's escape for NULL
        return at + 2;
    }
    assign_char(d, '\\', at);
    return at + 1;
}

// A string whose text starts at `start` (after the opening quote, or at the
// start of the input when the input began inside the string).
size_t read_string_from(detector *d, size_t start, char quote, char opening) {
    size_t at = start;
    for (;;) {
        at = find_text(d, at, std::string_view(&quote, 1));
        if (at >= d->length) {
            assign(d, 's', start, d->length - start);
            d->current->opening_quote = opening;
            d->current->closing_quote = 0;
            return d->length;
        }
        size_t backslashes = 0;
        while (at - backslashes > start && d->input[at - backslashes - 1] == '\\')
            backslashes++;
        if (backslashes % 2 == 1) {
            at++; // escaped quote
            continue;
        }
        if (at + 1 < d->length && d->input[at + 1] == quote) {
            at += 2; // doubled quote
            continue;
        }
        assign(d, 's', start, at - start);
        d->current->opening_quote = opening;
        d->current->closing_quote = quote;
        return at + 1;
    }
}

size_t read_quoted(detector *d, size_t at) {
    const char quote = d->input[at];
    return read_string_from(d, at + 1, quote, quote);
}

size_t read_backtick_name(detector *d, size_t at) {
    const size_t next = read_string_from(d, at + 1, '`', '`');
    token *t = d->current;
    t->type = look_up(d, QUON_SQLI_LOOKUP_WORD, t->value, t->length) == 'f' ? 'f' : 'n';
    return next;
}

size_t read_word(detector *d, size_t at) {
    const size_t end = scan_to(d, at, word_end_bytes);
    assign(d, 'n', at, end - at);
    token *t = d->current;
    // "schema.table" and "name`x`": a known word before a dot or a backtick
    // is a token of its own, and the rest is read on the next call.
    for (size_t i = 1; i < t->length; i++) {
        if (t->value[i] != '.' && t->value[i] != '`')
            continue;
        const char type = look_up(d, QUON_SQLI_LOOKUP_WORD, t->value, i);
        if (type != 0 && type != 'n') {
            t->type = type;
            t->length = i;
            std::memset(t->value + i, 0, sizeof t->value - i);
            return at + i;
        }
    }
    if (end - at <= QUON_SQLI_TOKEN_TEXT) {
        const char type = look_up(d, QUON_SQLI_LOOKUP_WORD, t->value, t->length);
        t->type = type != 0 ? type : 'n';
    }
    return end;
}

size_t read_variable(detector *d, size_t at) {
    size_t next = at + 1;
    int count = 1;
    if (next < d->length && d->input[next] == '@') {
        count = 2;
        next++;
    }
    if (next < d->length && (d->input[next] == '\'' || d->input[next] == '"')) {
        next = read_quoted(d, next);
        d->current->type = 'v';
    } else if (next < d->length && d->input[next] == '`') {
        next = read_backtick_name(d, next);
        d->current->type = 'v';
    } else {
        const size_t end = scan_to(d, next, variable_end_bytes);
        assign(d, 'v', next, end - next);
        next = end;
    }
    d->current->count = count;
    return next;
}

size_t read_dollar(detector *d, size_t at) {
    const size_t after = at + 1;
    if (after >= d->length) {
        assign_char(d, 'n', at);
        return after;
    }
    const auto c = byte_at(d, after);
    if (is_digit(c) || c == '.' || c == ',') {
        size_t end = after;
        while (end < d->length &&
               (is_digit(byte_at(d, end)) || d->input[end] == '.' || d->input[end] == ','))
            end++;
        if (end - after == 1 && c == '.')
            return read_word(d, at); // "$." is no amount
        assign(d, '1', at, end - at);
        return end;
    }
    if (c == '$') {
        const size_t close = find_text(d, at + 2, "$$");
        if (close >= d->length) {
            assign(d, 's', at + 2, d->length - (at + 2));
            d->current->opening_quote = '$';
            return d->length;
        }
        assign(d, 's', at + 2, close - (at + 2));
        d->current->opening_quote = '$';
        d->current->closing_quote = '$';
        return close + 2;
    }
    if (quon::is_ascii_letter(c)) {
        size_t tag_end = after;
        while (tag_end < d->length && quon::is_ascii_letter(byte_at(d, tag_end)))
            tag_end++;
        if (tag_end >= d->length || d->input[tag_end] != '$') {
            assign_char(d, 'n', at);
            return after;
        }
        // PostgreSQL's $tag$...$tag$ quoting.
        const std::string_view tag(d->input + at, tag_end + 1 - at);
        const size_t start = tag_end + 1;
        const size_t close = find_text(d, start, tag);
        assign(d, 's', start, close - start);
        d->current->opening_quote = '$';
        if (close >= d->length)
            return d->length;
        d->current->closing_quote = '$';
        return close + tag.size();
    }
    assign_char(d, 'n', at);
    return after;
}

// Membership without the NUL: the number suffixes are single letters.
bool in_suffix_set(std::string_view set, char c) {
    return c != 0 && set.find(c) != std::string_view::npos;
}

size_t read_number(detector *d, size_t at) {
    if (d->input[at] == '0' && at + 1 < d->length) {
        const char prefix = d->input[at + 1];
        const bool hex = prefix == 'x' || prefix == 'X';
        const bool binary = prefix == 'b' || prefix == 'B';
        if (hex || binary) {
            size_t end = at + 2;
            while (end < d->length &&
                   (hex ? is_hex_digit(byte_at(d, end)) : is_binary_digit(byte_at(d, end))))
                end++;
            assign(d, end > at + 2 ? '1' : 'n', at, end - at);
            return end;
        }
    }
    size_t end = at;
    while (end < d->length && is_digit(byte_at(d, end)))
        end++;
    if (end < d->length && d->input[end] == '.') {
        size_t fraction = end + 1;
        while (fraction < d->length && is_digit(byte_at(d, fraction)))
            fraction++;
        if (end == at && fraction == end + 1) {
            assign_char(d, '.', at);
            return at + 1;
        }
        end = fraction;
    }
    if (end < d->length && (d->input[end] == 'e' || d->input[end] == 'E')) {
        size_t exponent = end + 1;
        if (exponent < d->length && (d->input[exponent] == '+' || d->input[exponent] == '-'))
            exponent++;
        const size_t digits = exponent;
        while (exponent < d->length && is_digit(byte_at(d, exponent)))
            exponent++;
        if (exponent == digits) {
            assign(d, 'n', at, exponent - at); // "1e" is no number
            return exponent;
        }
        end = exponent;
    }
    if (end < d->length && in_suffix_set("dDfF", d->input[end])) {
        // Oracle's 1.5f / 2d literals, only where the suffix ends the number.
        const size_t after = end + 1;
        if (after == d->length || is_white(byte_at(d, after)) || in_suffix_set(";uU", d->input[after]))
            end = after;
    }
    assign(d, '1', at, end - at);
    return end;
}

// b'0101' and x'1F': the whole text with prefix and quotes is a number.
size_t read_digit_string(detector *d, size_t at, bool hex) {
    if (begins_with(d, at + 1, "'")) {
        size_t end = at + 2;
        while (end < d->length) {
            const auto c = byte_at(d, end);
            // Tested like the sets above: a NUL byte counts as a digit.
            if (!(c == 0 || (hex ? is_hex_digit(c) : is_binary_digit(c))))
                break;
            end++;
        }
        if (end < d->length && d->input[end] == '\'') {
            assign(d, '1', at, end + 1 - at);
            return end + 1;
        }
    }
    return read_word(d, at);
}

size_t read_bit_string(detector *d, size_t at) {
    return read_digit_string(d, at, false);
}

size_t read_hex_string(detector *d, size_t at) {
    return read_digit_string(d, at, true);
}

// E'...' and N'...': a letter, a quote and at least one byte after it.
bool prefixed_string_ahead(const detector *d, size_t at) {
    return d->length - at > 2 && d->input[at + 1] == '\'';
}

size_t read_e_string(detector *d, size_t at) {
    if (prefixed_string_ahead(d, at))
        return read_string_from(d, at + 2, '\'', '\'');
    return read_word(d, at);
}

size_t read_u_string(detector *d, size_t at) {
    if (begins_with(d, at + 1, "&'")) {
        const size_t next = read_string_from(d, at + 3, '\'', '\'');
        d->current->opening_quote = 'u';
        if (d->current->closing_quote == '\'')
            d->current->closing_quote = 'u';
        return next;
    }
    return read_word(d, at);
}

char closing_delimiter(char opening) {
    switch (opening) {
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    case '<':
        return '>';
    default:
        return opening;
    }
}

// Oracle's q'[...]' with a delimiter of the writer's choice; the word
// reader takes it when it has another shape.
size_t read_q_string_at(detector *d, size_t word_start, size_t at) {
    if (at + 2 < d->length && (d->input[at] == 'q' || d->input[at] == 'Q') &&
        d->input[at + 1] == '\'') {
        const auto delimiter = byte_at(d, at + 2);
        if (delimiter >= 33 && delimiter <= 127) {
            const char closing[2] = {closing_delimiter(static_cast<char>(delimiter)), '\''};
            const size_t start = at + 3;
            const size_t close = find_text(d, start, std::string_view(closing, 2));
            assign(d, 's', start, close - start);
            d->current->opening_quote = 'q';
            if (close >= d->length)
                return d->length;
            d->current->closing_quote = 'q';
            return close + 2;
        }
    }
    return read_word(d, word_start);
}

size_t read_q_string(detector *d, size_t at) {
    return read_q_string_at(d, at, at);
}

size_t read_n_string(detector *d, size_t at) {
    if (at + 1 < d->length && (d->input[at + 1] == 'q' || d->input[at + 1] == 'Q'))
        return read_q_string_at(d, at, at + 1);
    return read_e_string(d, at);
}

size_t read_operator2(detector *d, size_t at) {
    if (at + 1 >= d->length)
        return read_operator1(d, at);
    if (begins_with(d, at, "<=>")) {
        assign(d, 'o', at, 3); // MySQL's NULL-safe equality
        return at + 3;
    }
    const char type = look_up(d, QUON_SQLI_LOOKUP_OPERATOR, d->input + at, 2);
    if (type != 0) {
        assign(d, type, at, 2);
        return at + 2;
    }
    assign_char(d, d->input[at] == ':' ? ':' : 'o', at);
    return at + 1;
}

constexpr std::array<reader, 256> make_class_table() {
    std::array<reader, 256> table{};
    for (auto &entry : table)
        entry = read_word;
    for (int c = 0; c <= 0x20; c++)
        table[c] = read_white;
    table[0x7F] = read_white;
    table[0xA0] = read_white;
    for (unsigned char c : std::string_view("%+^~"))
        table[c] = read_operator1;
    for (unsigned char c : std::string_view("?]"))
        table[c] = read_other;
    for (unsigned char c : std::string_view("(),;{}"))
        table[c] = read_self;
    table['#'] = read_hash;
    table['-'] = read_dash;
    table['['] = read_bracket_name;
    table['\\'] = read_backslash;
    table['/'] = read_slash;
    table['"'] = read_quoted;
    table['\''] = read_quoted;
    table['`'] = read_backtick_name;
    table['@'] = read_variable;
    table['$'] = read_dollar;
    for (unsigned char c : std::string_view("0123456789."))
        table[c] = read_number;
    for (unsigned char c : std::string_view("!&*:<=>|"))
        table[c] = read_operator2;
    table['B'] = table['b'] = read_bit_string;
    table['X'] = table['x'] = read_hex_string;
    table['E'] = table['e'] = read_e_string;
    table['U'] = table['u'] = read_u_string;
    table['N'] = table['n'] = read_n_string;
    table['Q'] = table['q'] = read_q_string;
    return table;
}

constexpr std::array<reader, 256> class_table = make_class_table();

} // namespace

extern "C" {

void quon_sqli_setup(quon_sqli_detector *detector, const char *input, size_t length, int flags) {
    if (!detector)
        return;
    std::memset(detector, 0, sizeof *detector);
    detector->input = input;
    detector->length = input ? length : 0;
    detector->lookup = quon_sqli_default_lookup;
    detector->flags = flags == 0 ? QUON_SQLI_FLAG_QUOTE_NONE | QUON_SQLI_FLAG_SQL_ANSI : flags;
    detector->current = &detector->tokens[0];
}

int quon_sqli_next_token(quon_sqli_detector *d) {
    if (!d || !d->current)
        return 0;
    std::memset(d->current, 0, sizeof *d->current);
    if (d->length == 0 || !d->input)
        return 0;
    if (d->position == 0 && (d->flags & (QUON_SQLI_FLAG_QUOTE_SINGLE | QUON_SQLI_FLAG_QUOTE_DOUBLE))) {
        const char quote = d->flags & QUON_SQLI_FLAG_QUOTE_SINGLE ? '\'' : '"';
        d->position = read_string_from(d, 0, quote, 0);
        d->tokens_seen++;
        return 1;
    }
    while (d->position < d->length) {
        d->position = class_table[byte_at(d, d->position)](d, d->position);
        if (d->current->type != 0) {
            d->tokens_seen++;
            return 1;
        }
    }
    return 0;
}

} // extern "C"
