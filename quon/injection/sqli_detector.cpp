// The SQL-injection detector: folds the token stream of a text into at most
// five tokens by fixed rewriting rules, writes their type letters as a
// fingerprint and looks it up among the known injection fingerprints. A
// value may be a fragment cut out of a larger statement, so the test runs as
// bare SQL and as the inside of a single- or double-quoted string, with ANSI
// or MySQL comment rules.

#include "quon/injection/injection.h"
#include "quon/lib/text_checks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

using detector = quon_sqli_detector;
using token = quon_sqli_lexeme;

constexpr int slots_kept = 5;
constexpr int bare_ansi = QUON_SQLI_FLAG_QUOTE_NONE | QUON_SQLI_FLAG_SQL_ANSI;
constexpr int bare_mysql = QUON_SQLI_FLAG_QUOTE_NONE | QUON_SQLI_FLAG_SQL_MYSQL;
constexpr int single_ansi = QUON_SQLI_FLAG_QUOTE_SINGLE | QUON_SQLI_FLAG_SQL_ANSI;
constexpr int single_mysql = QUON_SQLI_FLAG_QUOTE_SINGLE | QUON_SQLI_FLAG_SQL_MYSQL;
constexpr int double_mysql = QUON_SQLI_FLAG_QUOTE_DOUBLE | QUON_SQLI_FLAG_SQL_MYSQL;

bool is_one_of(char type, std::string_view types) {
    return type != 0 && types.find(type) != std::string_view::npos;
}

using quon::ascii_upper;

// The token's whole value equals the word in any letter case.
bool value_is(const token &t, std::string_view word) {
    if (t.length != word.size())
        return false;
    for (size_t i = 0; i < word.size(); i++)
        if (ascii_upper(t.value[i]) != word[i])
            return false;
    return true;
}

bool value_begins(const token &t, std::string_view prefix) {
    if (t.length < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (ascii_upper(t.value[i]) != prefix[i])
            return false;
    return true;
}

bool value_is_any(const token &t, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return value_is(t, word); });
}

bool is_unary(const token &t) {
    if (t.type != 'o')
        return false;
    return value_is_any(t, {"+", "-", "!", "~", "!!", "NOT"});
}

char look_up(detector *d, int kind, const char *text, size_t length) {
    return d->lookup ? d->lookup(d, kind, text, length)
                     : quon_sqli_default_lookup(d, kind, text, length);
}

// Folding state: the slots in use (pos) and the slot the rules look at
// (left), with the comment met last while slots were filled.
struct folding {
    detector *d;
    size_t pos = 0;
    size_t left = 0;
    token last_comment{};
    bool have_last_comment = false;

    token &slot(size_t index) { return d->tokens[index]; }

    // Removes `count` tokens from slot `at`, moving the later ones down.
    void drop(size_t at, size_t count) {
        for (size_t i = at; i + count < pos; i++)
            d->tokens[i] = d->tokens[i + count];
        pos -= count;
    }

    // R's type and value (with its length) go into slot `to`.
    void copy_over(size_t to, size_t from) {
        token &target = slot(to);
        const token &source = slot(from);
        target.type = source.type;
        target.length = source.length;
        std::memcpy(target.value, source.value, sizeof target.value);
    }

    void step_left_back() {
        if (left > 0)
            left--;
    }

    // Set once a fetch has found the end of the input: until then the
    // tokens already fetched still go through the rules.
    bool input_used_up = false;

    // Fetches into slot pos until pos - left reaches `wanted`, the input
    // ends, or pos passes the five kept slots. Comments are remembered, not
    // stored; a later token forgets them.
    void fetch(size_t wanted) {
        while (pos - left < wanted && pos <= slots_kept) {
            d->current = &d->tokens[pos];
            if (quon_sqli_next_token(d) != 1) {
                input_used_up = true;
                return;
            }
            if (d->current->type == 'c') {
                last_comment = *d->current;
                have_last_comment = true;
                continue;
            }
            have_last_comment = false;
            pos++;
        }
    }

    // The patterns of calls and lists ("1),(1", "1,(1)", "n-(1)", "n)-(n")
    // whose tail is thrown away once five slots are filled.
    bool list_pattern() const {
        char t[slots_kept];
        for (int i = 0; i < slots_kept; i++)
            t[i] = d->tokens[i].type;
        return (t[0] == '1' && t[1] == ')' && t[2] == ',' && t[3] == '(' && t[4] == '1') ||
               (t[0] == '1' && (t[1] == ',' || t[1] == 'o') && t[2] == '(' && t[3] == '1' &&
                t[4] == ')') ||
               (t[0] == 'n' && t[1] == 'o' && t[2] == '(' && (t[3] == 'n' || t[3] == '1') &&
                t[4] == ')') ||
               (t[0] == 'n' && t[1] == ')' && t[2] == 'o' && t[3] == '(' && t[4] == 'n');
    }

    enum class next { loop, three_tokens, stop };

    next two_token_rules();
    void three_token_rules();
    size_t run();
};

folding::next folding::two_token_rules() {
    token &p = slot(left);
    token &q = slot(left + 1);
    if ((p.type == 's' && q.type == 's') || (p.type == ';' && q.type == ';')) {
        drop(left + 1, 1);
        return next::loop;
    }
    if (is_one_of(p.type, "o&") && (is_unary(q) || q.type == 't')) {
        drop(left + 1, 1);
        left = 0;
        return next::loop;
    }
    if (p.type == '(' && is_unary(q)) {
        drop(left + 1, 1);
        step_left_back();
        return next::loop;
    }
    if (is_one_of(p.type, "knoUfETt") && is_one_of(q.type, "knoUfETt&") &&
        p.length + 1 + q.length <= QUON_SQLI_TOKEN_TEXT) {
        // Multi-word keywords ("UNION ALL", "NOT LIKE") are merged one
        // word at a time.
        char joined[QUON_SQLI_TOKEN_TEXT + 1] = {};
        std::memcpy(joined, p.value, p.length);
        joined[p.length] = ' ';
        std::memcpy(joined + p.length + 1, q.value, q.length);
        const size_t length = p.length + 1 + q.length;
        const char type = look_up(d, QUON_SQLI_LOOKUP_WORD, joined, length);
        if (type != 0) {
            p.type = type;
            std::memcpy(p.value, joined, sizeof p.value);
            p.length = length;
            drop(left + 1, 1);
            step_left_back();
            return next::loop;
        }
    }
    if (p.type == ';' && q.type == 'f' && value_begins(q, "IF")) {
        q.type = 'T';
        return next::loop;
    }
    if (is_one_of(p.type, "nv") && q.type == '(' &&
        value_is_any(p, {"USER_ID", "USER_NAME", "DATABASE", "PASSWORD", "USER", "CURRENT_USER",
                         "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "LOCALTIME",
                         "LOCALTIMESTAMP"})) {
        p.type = 'f';
        return next::loop;
    }
    if (p.type == 'k' && value_is_any(p, {"IN", "NOT IN"})) {
        p.type = q.type == '(' ? 'o' : 'n';
        return next::loop;
    }
    if (p.type == 'o' && value_is_any(p, {"LIKE", "NOT LIKE"}) && q.type == '(') {
        p.type = 'f';
        return next::three_tokens;
    }
    if (p.type == 't' && is_one_of(q.type, "n1t(fvs")) {
        copy_over(left, left + 1);
        drop(left + 1, 1);
        left = 0;
        return next::loop;
    }
    if (p.type == 'A' && q.type == 'n' && std::memchr(q.value, '_', q.length)) {
        q.type = 't';
        left = 0;
        return next::three_tokens;
    }
    if (p.type == '\\') {
        if (q.type == 'o' && q.length == 1 && is_one_of(q.value[0], "%*+-/"))
            p.type = '1';
        else {
            copy_over(left, left + 1);
            drop(left + 1, 1);
        }
        left = 0;
        return next::loop;
    }
    if ((p.type == '(' && q.type == '(') || (p.type == ')' && q.type == ')')) {
        drop(left + 1, 1);
        left = 0;
        return next::loop;
    }
    if (p.type == '{' && q.type == 'n') {
        if (q.length == 0) {
            // "{``": an ODBC escape with an empty name cannot be read
            // consistently.
            q.type = 'X';
            return next::stop;
        }
        drop(left, 2);
        left = 0;
        return next::loop;
    }
    if (q.type == '}') {
        drop(left + 1, 1);
        left = 0;
        return next::loop;
    }
    return next::three_tokens;
}

void folding::three_token_rules() {
    token &p = slot(left);
    token &q = slot(left + 1);
    token &r = slot(left + 2);
    const auto drop_q_and_r = [&] {
        drop(left + 1, 2);
        left = 0;
    };
    const auto r_over_q = [&] {
        copy_over(left + 1, left + 2);
        drop(left + 2, 1);
        left = 0;
    };
    if (p.type == '1' && q.type == 'o' && r.type == '1')
        drop_q_and_r();
    else if (p.type == 'o' && q.type != '(' && r.type == 'o')
        drop_q_and_r();
    else if (p.type == '&' && r.type == '&')
        drop_q_and_r();
    else if (p.type == 'v' && q.type == 'o' && is_one_of(r.type, "v1n"))
        drop_q_and_r();
    else if (is_one_of(p.type, "n1") && q.type == 'o' && is_one_of(r.type, "1n"))
        drop_q_and_r();
    else if (is_one_of(p.type, "n1vs") && q.type == 'o' && value_is(q, "::") && r.type == 't')
        drop_q_and_r();
    else if (is_one_of(p.type, "n1sv") && q.type == ',' && is_one_of(r.type, "1nsv"))
        drop_q_and_r();
    else if (is_one_of(p.type, "EB,") && is_unary(q) && r.type == '(')
        r_over_q();
    else if (is_one_of(p.type, "kEB") && is_unary(q) && is_one_of(r.type, "1nvsf"))
        r_over_q();
    else if (p.type == ',' && is_unary(q) && is_one_of(r.type, "1nvs")) {
        copy_over(left + 1, left + 2);
        pos -= 3;
        left = 0;
    } else if (p.type == ',' && is_unary(q) && r.type == 'f')
        r_over_q();
    else if (p.type == 'n' && q.type == '.' && r.type == 'n')
        drop_q_and_r();
    else if (p.type == 'E' && q.type == '.' && r.type == 'n')
        r_over_q();
    else if (p.type == 'f' && q.type == '(' && r.type != ')') {
        // USER is a function only when called.
        if (value_is(p, "USER"))
            p.type = 'n';
        left++;
    } else
        left++;
}

size_t folding::run() {
    // Slot 0 takes the first token that can start an expression.
    d->current = &d->tokens[0];
    for (;;) {
        if (quon_sqli_next_token(d) != 1)
            return 0;
        const token &t = d->tokens[0];
        if (t.type != 'c' && t.type != '(' && t.type != 't' && !is_unary(t))
            break;
    }
    pos = 1;
    left = 0;
    for (;;) {
        if (pos >= slots_kept && list_pattern()) {
            if (pos == slots_kept) {
                pos = 1;
            } else {
                d->tokens[1] = d->tokens[5];
                pos = 2;
            }
            left = 0;
        }
        if (input_used_up || left >= slots_kept) {
            left = pos;
            break;
        }
        fetch(2);
        if (pos - left < 2) {
            left = pos;
            continue;
        }
        const next step = two_token_rules();
        if (step == next::stop)
            return left + 2;
        if (step == next::loop)
            continue;
        fetch(3);
        if (pos - left < 3) {
            left = pos;
            continue;
        }
        three_token_rules();
    }
    if (left < slots_kept && have_last_comment) {
        d->tokens[left] = last_comment;
        left++;
    }
    return std::min<size_t>(left, slots_kept);
}

bool holds(const detector *d, std::string_view needle) {
    return d->input && std::string_view(d->input, d->length).find(needle) != std::string_view::npos;
}

// One context: the fingerprint under the flags, then the verdict lookup.
bool hit(detector *d, int flags) {
    const char *fingerprint = quon_sqli_make_fingerprint(d, flags);
    return look_up(d, QUON_SQLI_LOOKUP_FINGERPRINT, fingerprint, std::strlen(fingerprint)) != 0;
}

bool comment_counted(const detector *d) {
    return d->dash_comments > 0 || d->hash_comments > 0;
}

} // namespace

extern "C" {

void quon_sqli_restart(quon_sqli_detector *detector, int flags) {
    if (!detector)
        return;
    const quon_sqli_lookup_fn lookup = detector->lookup;
    void *argument = detector->lookup_argument;
    quon_sqli_setup(detector, detector->input, detector->length, flags);
    detector->lookup = lookup;
    detector->lookup_argument = argument;
}

void quon_sqli_set_lookup(quon_sqli_detector *detector, quon_sqli_lookup_fn lookup,
                          void *argument) {
    if (!detector)
        return;
    detector->lookup = lookup ? lookup : quon_sqli_default_lookup;
    detector->lookup_argument = lookup ? argument : nullptr;
}

int quon_sqli_fold(quon_sqli_detector *detector) {
    if (!detector)
        return 0;
    folding state{detector};
    return static_cast<int>(state.run());
}

const char *quon_sqli_make_fingerprint(quon_sqli_detector *d, int flags) {
    quon_sqli_restart(d, flags);
    const int kept = quon_sqli_fold(d);
    // A backtick opened at the very end hides the rest of a statement like a
    // comment does.
    if (kept > 2) {
        token &last = d->tokens[kept - 1];
        if (last.type == 'n' && last.opening_quote == '`' && last.length == 0 &&
            last.closing_quote == 0)
            last.type = 'c';
    }
    std::memset(d->fingerprint, 0, sizeof d->fingerprint);
    for (int i = 0; i < kept; i++)
        d->fingerprint[i] = d->tokens[i].type;
    if (std::memchr(d->fingerprint, 'X', static_cast<size_t>(kept))) {
        std::memset(d->fingerprint, 0, sizeof d->fingerprint);
        d->fingerprint[0] = 'X';
        std::memset(&d->tokens[0], 0, sizeof d->tokens[0]);
        d->tokens[0].type = 'X';
        d->tokens[0].value[0] = 'X';
        d->tokens[0].length = 1;
        d->tokens[1].type = 0;
    }
    return d->fingerprint;
}

int quon_sqli_known_fingerprint(quon_sqli_detector *d) {
    if (!d || d->fingerprint[0] == 0)
        return 0;
    char key[sizeof d->fingerprint + 1] = {'0'};
    size_t length = 1;
    for (size_t i = 0; i < sizeof d->fingerprint && d->fingerprint[i] != 0; i++)
        key[length++] = ascii_upper(d->fingerprint[i]);
    return quon_sqli_keyword_lookup(key, length) == 'F' ? 1 : 0;
}

int quon_sqli_not_benign(quon_sqli_detector *d) {
    const std::string_view fingerprint(d->fingerprint, strnlen(d->fingerprint, sizeof d->fingerprint));
    const size_t n = fingerprint.size();
    const token &first = d->tokens[0];
    const token &second = d->tokens[1];
    const token &third = d->tokens[2];
    if (n <= 1)
        return 1;
    // SQL Server leaves statements that mention sp_password out of its logs.
    if (fingerprint.back() == 'c' && holds(d, "sp_password"))
        return 1;
    if (n == 2) {
        if (fingerprint[1] == 'U')
            return d->tokens_seen == 2 ? 0 : 1; // "1 union": ordinary text
        if (second.value[0] == '#')
            return 0; // "#1" reads as a number sign, not a comment
        if (first.type == 'n' && second.type == 'c')
            return second.value[0] == '/' ? 1 : 0;
        if (first.type == '1' && second.type == 'c' && second.value[0] == '/')
            return 1;
        if (first.type == '1' && second.type == 'c') {
            if (d->tokens_seen > 2)
                return 1;
            // "1--" and "1 --" are attacks; "1-- " inside a word is not.
            const size_t after = first.position + first.length;
            if (after >= d->length)
                return 1;
            const auto byte = static_cast<unsigned char>(d->input[after]);
            if (byte <= 32 || byte >= 0x80)
                return 1;
            const std::string_view rest(d->input + after, d->length - after);
            return rest.starts_with("/*") || rest.starts_with("--") ? 1 : 0;
        }
        if (second.length > 2 && second.value[0] == '-')
            return 0;
        return 1;
    }
    if (n == 3) {
        if (fingerprint == "sos" || fingerprint == "s&s") {
            // Only a string opened and closed by the surrounding statement's
            // own quotes: 'a' = 'b inside '...'.
            return first.opening_quote == 0 && third.closing_quote == 0 &&
                           first.closing_quote == third.opening_quote
                       ? 1
                       : 0;
        }
        if (fingerprint == "s&n" || fingerprint == "n&1" || fingerprint == "1&1" ||
            fingerprint == "1&v" || fingerprint == "1&s")
            return d->tokens_seen == 3 ? 0 : 1;
        if (second.type == 'k')
            return second.length > 4 && value_begins(second, "INTO") ? 1 : 0;
        return 1;
    }
    return 1;
}

int quon_sqli_default_verdict(quon_sqli_detector *d) {
    return quon_sqli_known_fingerprint(d) && quon_sqli_not_benign(d) ? 1 : 0;
}

char quon_sqli_default_lookup(quon_sqli_detector *d, int kind, const char *text, size_t length) {
    if (kind == QUON_SQLI_LOOKUP_FINGERPRINT)
        return d && quon_sqli_default_verdict(d) ? 'X' : 0;
    return quon_sqli_keyword_lookup(text, length);
}

quon_sqli_lexeme *quon_sqli_token_at(quon_sqli_detector *d, int index) {
    if (!d || index < 0 || index > 5)
        return nullptr;
    return &d->tokens[index];
}

int quon_sqli_detect(quon_sqli_detector *d) {
    if (!d || !d->input || d->length == 0)
        return 0;
    if (hit(d, bare_ansi))
        return 1;
    // MySQL reads '#' and "--x" differently: only worth a run when the ANSI
    // run met one of them.
    if (comment_counted(d) && hit(d, bare_mysql))
        return 1;
    if (holds(d, "'")) {
        if (hit(d, single_ansi))
            return 1;
        if (comment_counted(d) && hit(d, single_mysql))
            return 1;
    }
    if (holds(d, "\"") && hit(d, double_mysql))
        return 1;
    return 0;
}

int quon_sqli_check_text(const char *input, size_t length, char *fingerprint) {
    quon_sqli_detector d;
    quon_sqli_setup(&d, input, length, 0);
    const int found = quon_sqli_detect(&d);
    if (fingerprint) {
        // At most five letters and the NUL.
        const size_t kept = found ? strnlen(d.fingerprint, 5) : 0;
        std::memcpy(fingerprint, d.fingerprint, kept);
        fingerprint[kept] = '\0';
    }
    return found;
}

const char *quon_sqli_version_text(void) {
    return "1.0.0";
}

} // extern "C"
