// The keyword table and its lookup. The rows are generated from the reviewed
// data file sqli_keywords.txt (see scripts/make_sqli_keywords.py).

#include "quon/injection/sqli_keywords.h"
#include "quon/lib/text_checks.h"

#include <cstdint>

namespace {

constexpr quon_sqli_keyword keyword_rows[] = {
#include "quon/injection/sqli_keyword_table.inc"
};

// Byte order of the row's word against the text with a-z read as A-Z: a
// shorter text that is a prefix of the word sorts first, as in the table.
int compare_row(const char *word, const char *text, size_t length) {
    size_t i = 0;
    for (; i < length; i++) {
        const auto row_byte = static_cast<unsigned char>(word[i]);
        if (row_byte == 0)
            return -1; // the word is a prefix of the text
        const unsigned char text_byte = quon::ascii_upper(static_cast<unsigned char>(text[i]));
        if (row_byte != text_byte)
            return row_byte < text_byte ? -1 : 1;
    }
    return word[i] == 0 ? 0 : 1;
}

} // namespace

namespace quon {

std::span<const quon_sqli_keyword> sqli_keyword_table() {
    return keyword_rows;
}

} // namespace quon

extern "C" char quon_sqli_keyword_lookup(const char *text, size_t length) {
    if (!text || length == 0)
        return 0;
    size_t low = 0;
    size_t high = std::size(keyword_rows);
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = compare_row(keyword_rows[middle].word, text, length);
        if (order == 0)
            return keyword_rows[middle].type;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return 0;
}
