// Finds a human-readable run of text inside a binary payload: pairs of
// readable characters that look like words (digit pairs, pairs around a
// separator, common letter bigrams), long enough to be more than chance.

#include "quon/core/ngrams.h"
#include "quon/core/quon.h"
#include "quon/lib/text_checks.h"

namespace {

using quon::is_digit;
bool is_separator(uint8_t c) { return c == ' ' || c == '.' || c == '/' || c == '@'; }

bool plausible_pair(uint8_t c0, uint8_t c1) {
    if (!quon::is_readable_char(c0) || !quon::is_readable_char(c1))
        return false;
    if (is_digit(c0) && is_digit(c1))
        return true;
    if (is_separator(c0) || is_separator(c1))
        return true;
    const char pair[3] = {static_cast<char>(quon::ascii_lower(c0)),
                          static_cast<char>(quon::ascii_lower(c1)), '\0'};
    return quon_has_common_bigram(pair) == 1;
}

// The run collected so far, cut to what fits the caller's buffer and always
// NUL-terminated.
class run_text {
public:
    run_text(char *out, uint32_t out_size) : out_(out), room_(out_size - 1) { out_[0] = '\0'; }
    void append(uint8_t c) {
        if (used_ < room_) {
            out_[used_++] = static_cast<char>(c);
            out_[used_] = '\0';
        }
    }
    void clear() {
        used_ = 0;
        out_[0] = '\0';
    }

private:
    char *out_;
    uint32_t room_;
    uint32_t used_ = 0;
};

} // namespace

extern "C" bool quon_find_readable_text(const uint8_t *data, uint32_t length, uint8_t min_length,
                                        char *out, uint32_t out_size) {
    if (out == nullptr || out_size == 0)
        return false;
    out[out_size - 1] = '\0';
    out[0] = '\0';
    if (data == nullptr || length < 3)
        return false;

    run_text text(out, out_size);
    uint32_t run_length = 0;
    bool in_run = false;
    // The last byte is never the first of a pair, and a run still open where
    // the scan ends does not count.
    for (uint32_t j = 0; j < length - 2;) {
        const uint8_t c0 = data[j];
        const uint8_t c1 = data[j + 1];
        if (plausible_pair(c0, c1)) {
            text.append(c0);
            text.append(c1);
            run_length += 2;
            in_run = true;
            j += 2;
            continue;
        }
        if (in_run) {
            if (quon::is_readable_char(c0)) {
                text.append(c0);
                ++run_length;
            }
            if (run_length > min_length)
                return true;
            text.clear();
            run_length = 0;
            in_run = false;
        }
        ++j;
    }
    text.clear();
    return false;
}
