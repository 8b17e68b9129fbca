// Runs the SQL-injection detector on arbitrary bytes: the first byte is the
// flag value for a fingerprint run of its own (every value, unknown bits
// included), the rest the text. The verdict is 0 or 1 and agrees with the
// one-call check, fingerprints hold at most five letters, and folding keeps
// at most five tokens that lie inside the text.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const int flags = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;

    quon_sqli_detector detector;
    quon_sqli_setup(&detector, text, length, flags);
    const int verdict = quon_sqli_detect(&detector);
    check(verdict == 0 || verdict == 1);
    char fingerprint[6];
    check(quon_sqli_check_text(text, length, fingerprint) == verdict);
    check(std::strlen(fingerprint) <= 5 && (verdict == 1 || fingerprint[0] == '\0'));

    const char *folded = quon_sqli_make_fingerprint(&detector, flags);
    const size_t letters = std::strlen(folded);
    check(letters <= 5);
    for (size_t i = 0; i < letters; i++) {
        const quon_sqli_lexeme *token = quon_sqli_token_at(&detector, static_cast<int>(i));
        check(token != nullptr);
        if (folded[0] != 'X')
            check(token->type == folded[i] && token->position + token->length <= length);
    }
    return 0;
}
