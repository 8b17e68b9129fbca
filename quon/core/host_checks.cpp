// Checks on the names a flow reveals. Malware that finds its command server
// through a domain-generation algorithm asks for names no person typed:
// long labels of random letters, letter pairs that words rarely hold, few
// vowels, long digit runs. The host-name check scores a name's registrable
// domain on those signs with the letter n-gram sets; the URL check looks for
// the same kind of random token in the path of an HTTP request.

#include "quon/core/module.h"
#include "quon/lib/text_checks.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using std::string_view;

// The lower-case copy of a name holds at most this many characters.
constexpr size_t dga_copy_limit = 127;
// Path tokens shorter than this are never examined.
constexpr size_t url_token_minimum = 15;
constexpr size_t url_copy_size = 2048;

// Registrable domains that are local by convention or reverse-lookup names:
// their labels are whatever the operator chose.
constexpr const char *dga_exempt_endings[] = {"in-addr.arpa", "ip6.arpa", ".local", ".lan",
                                              ".home"};

using quon::is_ascii_letter;
using quon::is_digit;
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_hex_letter(char c) {
    const char lower = quon::ascii_lower(c);
    return lower >= 'a' && lower <= 'f';
}

// The characters that end a stretch of a name in the first pass.
bool is_name_separator(char c) {
    switch (c) {
    case ' ': case '(': case ')': case '-': case '.': case '/':
    case ':': case ';': case '[': case ']': case '_':
        return true;
    default:
        return false;
    }
}

// A dotted IPv4 address written exactly as the system writes one (no
// leading zeros, four parts).
bool is_printed_ipv4(const char *text) {
    unsigned char address[4];
    char printed[INET_ADDRSTRLEN];
    return inet_pton(AF_INET, text, address) == 1 &&
           inet_ntop(AF_INET, address, printed, sizeof(printed)) != nullptr &&
           std::strcmp(printed, text) == 0;
}

bool dga_excluded(quon_module *module, const quon_flow *flow, const char *domain, bool check_host_list,
                  bool skip) {
    if (skip || (flow && flow->master_protocol != 0))
        return true;
    if (std::strpbrk(domain, "_-"))
        return true;
    for (const char *ending : dga_exempt_endings)
        if (quon_has_ending(module, domain, ending))
            return true;
    if (check_host_list) {
        const size_t length = strnlen(domain, UINT16_MAX);
        if (quon_host_automaton_match(module, domain, static_cast<uint16_t>(length), nullptr) > 0)
            return true;
    }
    return is_digit(domain[0]) && is_printed_ipv4(domain);
}

// What the first pass over the copy finds.
struct first_pass {
    bool address_like = false; // a label that looks like part of an address
    int dots = 0;
    bool first_label_non_digit = false;
    int longest_repeat = 0;
    int final_repeat = 0; // the run of one character still open at the end
    int vowels = 0;
    int digits = 0;
    int longest_stretch = 0; // between separators
};

first_pass scan_name(string_view name) {
    first_pass pass;
    bool in_first_label = true;
    int repeat = 0;
    int stretch = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            ++pass.dots;
            in_first_label = false;
        } else if (in_first_label && !is_digit(c)) {
            pass.first_label_non_digit = true;
        }
        repeat = i > 0 && name[i - 1] == c ? repeat + 1 : 1;
        if (repeat > pass.longest_repeat)
            pass.longest_repeat = repeat;
        if (c >= 'a' && c <= 'y' && quon_is_vowel(c))
            ++pass.vowels;
        stretch = is_name_separator(c) ? 0 : stretch + 1;
        if (stretch > pass.longest_stretch)
            pass.longest_stretch = stretch;
        if (is_digit(c)) {
            ++pass.digits;
            // Two digits before a dot, early in the name: a label of an
            // address written into the name ("host-10.12.x"), not a
            // generated one.
            if (i + 2 < name.size() && is_digit(name[i + 1]) && name[i + 2] == '.' &&
                pass.digits <= 3) {
                pass.address_like = true;
                return pass;
            }
        }
    }
    pass.final_repeat = repeat;
    return pass;
}

// What the second pass over the first two labels counts.
struct ngram_counts {
    bool double_dash = false;
    int tested = 0;          // characters tested for n-grams
    int common_pairs = 0;
    int rare_pairs = 0;
    int tested_trigrams = 0;
    int common_trigrams = 0;
    int trigram_vowels = 0;
    int dashes = 0;
    int first_label_digit_run = 0;
};

bool breaks_trigram(char c) { return is_digit(c) || c == '-' || c == '.'; }

// Counts the n-grams of one label, name[start, end).
void count_label(string_view name, size_t start, size_t end, bool first_label, ngram_counts &counts) {
    bool previous_common_pair = false;
    int trigram_skip = 0;
    int digit_run = 0;
    for (size_t p = start; p + 1 < end; ++p) {
        const char c = name[p];
        if (c == '-') {
            if (name[p + 1] == '-') {
                counts.double_dash = true;
                return;
            }
            ++counts.dashes;
        }
        if (c == '-' || c == '.' || c == ':' || c == '_') {
            digit_run = 0;
            continue;
        }
        if (is_digit(c)) {
            ++digit_run;
            if (first_label && digit_run > counts.first_label_digit_run)
                counts.first_label_digit_run = digit_run;
        } else {
            digit_run = 0;
        }

        ++counts.tested;
        const char *at = name.data() + p;
        if (quon_has_rare_bigram(at)) {
            ++counts.rare_pairs;
            previous_common_pair = false;
        } else if (previous_common_pair) {
            // Two overlapping common pairs count once.
            previous_common_pair = false;
        } else if (quon_has_common_bigram(at)) {
            ++counts.common_pairs;
            previous_common_pair = true;
        }

        if (p + 2 >= name.size())
            continue;
        if (breaks_trigram(at[0]) || breaks_trigram(at[1]) || breaks_trigram(at[2])) {
            trigram_skip = 0;
            continue;
        }
        if (trigram_skip > 0) {
            // Still inside a common trigram counted just before.
            --trigram_skip;
            continue;
        }
        ++counts.tested_trigrams;
        for (int k = 0; k < 3; ++k)
            counts.trigram_vowels += quon_is_vowel(at[k]) ? 1 : 0;
        if (quon_has_common_trigram(at)) {
            ++counts.common_trigrams;
            trigram_skip = 2;
        }
    }
}

ngram_counts count_ngrams(string_view name) {
    ngram_counts counts;
    size_t start = 0;
    for (int label = 0; label < 2 && start < name.size(); ++label) {
        size_t end = name.find('.', start);
        if (end == string_view::npos)
            end = name.size();
        const string_view text = name.substr(start, end - start);
        // A short label says little; "...cdn" labels are a provider's
        // naming scheme unless they are long.
        if (text.size() > 4 && (text.size() > 9 || !text.ends_with("cdn"))) {
            count_label(name, start, end, label == 0, counts);
            if (counts.double_dash)
                return counts;
        }
        start = end + 1;
    }
    return counts;
}

// Weighs the two passes into the verdict.
bool dga_decision(int length, const first_pass &pass, const ngram_counts &counts) {
    const int dots = pass.dots;
    const int vowels = pass.vowels;
    const int digits = pass.digits;
    const int tested = counts.tested;
    const int common_pairs = counts.common_pairs;
    const int rare_pairs = counts.rare_pairs;
    const int trigrams = counts.tested_trigrams;
    const int common_trigrams = counts.common_trigrams;
    const int trigram_vowels = counts.trigram_vowels;

    enum class step { weigh_pairs, no_vowels, many_dashes, digit_run };
    bool generated;
    step next;
    // The starting value from the name's shape.
    if (length <= 16 || dots > 2) {
        generated = false;
        next = tested == 0 ? step::no_vowels : step::weigh_pairs;
    } else if (vowels * 4 >= length - dots) {
        generated = false;
        next = tested == 0 ? step::many_dashes : step::weigh_pairs;
    } else if (trigrams > 2) {
        generated = common_trigrams - 1 > trigram_vowels;
        next = tested == 0 ? step::no_vowels : step::weigh_pairs;
    } else {
        generated = true;
        next = tested == 0 ? step::many_dashes : step::weigh_pairs;
    }

    if (next == step::weigh_pairs) {
        next = step::no_vowels;
        if (common_pairs == 0 || (digits <= 5 && rare_pairs > 1 &&
                                  rare_pairs > (common_pairs * 20 + 20) / 100) ||
            (digits > 5 && rare_pairs > 0)) {
            generated = true;
        } else if (trigrams <= 2) {
            next = step::many_dashes;
        } else if (trigrams / 2 > common_trigrams) {
            generated = true;
        } else if (common_trigrams - 1 <= trigram_vowels) {
            // next stays no_vowels
        } else if (counts.dashes == 0 && dots > 1 && rare_pairs > 0) {
            generated = true;
            next = step::digit_run;
        }
    }
    if (next == step::no_vowels) {
        if (trigrams > 2 && vowels == 0)
            generated = true;
        next = step::many_dashes;
    }
    if (next == step::many_dashes && counts.dashes >= 3)
        generated = false;
    // A long digit run in the first label is a serial or a date, which
    // names of people's services carry too.
    if (counts.first_label_digit_run > 2)
        return false;
    return generated;
}

bool host_looks_generated(quon_module *module, const quon_flow *flow, const char *name,
                          bool many_labels_rule, bool check_host_list, bool skip) {
    const char *domain = quon_registrable_domain(module, name);
    if (!domain || dga_excluded(module, flow, domain, check_host_list, skip))
        return false;
    if (std::strncmp(domain, "www.", 4) == 0)
        domain += 4;
    const size_t rest = std::strlen(domain);
    if (rest <= 4)
        return false;

    char copy[dga_copy_limit + 1];
    const size_t length = rest < dga_copy_limit ? rest : dga_copy_limit;
    for (size_t i = 0; i < length; ++i)
        copy[i] = quon::ascii_lower(domain[i]);
    copy[length] = '\0';
    const string_view text(copy, length);

    const first_pass pass = scan_name(text);
    if (pass.address_like || pass.dots == 0)
        return false;
    if ((pass.dots > 5 && pass.first_label_non_digit && many_labels_rule) ||
        pass.longest_repeat > 5 ||
        (pass.longest_stretch > 18 && (pass.final_repeat > 1 || pass.digits > 1)))
        return true;

    const ngram_counts counts = count_ngrams(text);
    if (counts.double_dash)
        return false;
    return dga_decision(static_cast<int>(length), pass, counts);
}

// One '-', '.' or '_' separated part of a path token, and whether it looks
// like a piece of a random token.
bool part_is_suspicious(string_view part) {
    int non_hex_letters = 0;
    int letter_runs = 0;
    int longest_letter_run = 0;
    int letter_run = 0;
    bool has_digit = false;
    for (const char c : part) {
        if (is_ascii_letter(c)) {
            if (!is_hex_letter(c))
                ++non_hex_letters;
            if (letter_run++ == 0)
                ++letter_runs;
            if (letter_run > longest_letter_run)
                longest_letter_run = letter_run;
        } else {
            letter_run = 0;
            has_digit = has_digit || is_digit(c);
        }
    }
    if (non_hex_letters == 0)
        return false;
    if (has_digit)
        return non_hex_letters > 2 && (letter_runs > 2 || longest_letter_run > 7);
    return part.size() <= 2;
}

// Whether a suspicious part is worth the whole-token test: a few leading
// letters followed by a hex number (a versioned name such as "v2a3f") or a
// few digits followed by letters only ("2024report") are common in paths.
bool part_needs_token_test(string_view part) {
    size_t at = 0;
    if (is_ascii_letter(part[0])) {
        while (at < part.size() && at < 4 && is_ascii_letter(part[at]))
            ++at;
        for (; at < part.size(); ++at)
            if (!is_digit(part[at]) && !is_hex_letter(part[at]))
                return true;
        return false;
    }
    while (at < part.size() && at < 4 && is_digit(part[at]))
        ++at;
    if (part.size() - at < 3)
        return true;
    for (; at < part.size(); ++at)
        if (!is_ascii_letter(part[at]))
            return true;
    return false;
}

bool is_url_vowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// The whole-token test on a lower-cased path token.
bool token_looks_generated(string_view token) {
    char lower[url_copy_size];
    for (size_t i = 0; i < token.size(); ++i)
        lower[i] = quon::ascii_lower(token[i]);
    const string_view text(lower, token.size());

    const bool harmless = text.find_first_not_of("0123456789-abcdef+.=_") == string_view::npos;
    if (harmless)
        return false;
    int letters = 0;
    int vowels = 0;
    int repeat = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_lower_letter(c)) {
            repeat = 0;
            continue;
        }
        ++letters;
        vowels += is_url_vowel(c) ? 1 : 0;
        repeat = i > 0 && text[i - 1] == c ? repeat + 1 : 1;
        if (repeat >= 8 && !is_hex_letter(c))
            return true;
    }
    return letters > 7 && vowels <= 2;
}

// Whether test holds for any of the pieces of text between the separators
// (empty pieces included).
template <typename Test> bool any_piece(string_view text, string_view separators, Test test) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == string_view::npos)
            end = text.size();
        if (test(text.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// True when a token of the path looks generated: the whole token is tested
// once one of its parts is suspicious.
bool path_token_generated(string_view token) {
    const bool worth_testing = any_piece(token, "-._", [](string_view part) {
        return !part.empty() && part_is_suspicious(part) && part_needs_token_test(part);
    });
    return worth_testing && token_looks_generated(token);
}

bool url_looks_generated(const char *url) {
    char copy[url_copy_size];
    quon_bounded_format(copy, sizeof(copy), "%s", url);
    string_view text(copy);
    text = text.substr(0, text.find('?'));
    // A file name extension is no part of a token. Only a dot of the last
    // segment is an extension: one in an earlier segment or in the host
    // name would cut the rest of the path away unexamined.
    const size_t last_slash = text.rfind('/');
    const size_t last_dot = text.rfind('.');
    if (last_dot != string_view::npos && last_dot != 0 && text[last_dot - 1] != '/' &&
        (last_slash == string_view::npos || last_dot > last_slash))
        text = text.substr(0, last_dot);
    return any_piece(text, "/", [](string_view token) {
        return token.size() >= url_token_minimum && path_token_generated(token);
    });
}

} // namespace

extern "C" {

bool quon_is_vowel(char c) {
    switch (c) {
    case 'a': case 'e': case 'i': case 'o': case 'u': case 'x': case 'y':
        return true;
    default:
        return false;
    }
}

bool quon_check_host_dga(quon_module *module, quon_flow *flow, const char *name,
                         bool many_labels_rule, bool check_host_list, bool skip) {
    if (!module || !name)
        return false;
    if (!host_looks_generated(module, flow, name, many_labels_rule, check_host_list, skip))
        return false;
    if (flow)
        quon_raise_risk(module, flow, QUON_SUSPICIOUS_DGA_DOMAIN, name);
    return true;
}

bool quon_check_url_dga(quon_module *module, quon_flow *flow, const char *url) {
    if (!module || !url || !url_looks_generated(url))
        return false;
    if (flow) {
        char note[url_copy_size];
        quon_bounded_format(note, sizeof(note), "Possible DGA pattern in URL path [%s]", url);
        quon_raise_risk(module, flow, QUON_SUSPICIOUS_DGA_DOMAIN, note);
    }
    return true;
}

} // extern "C"
