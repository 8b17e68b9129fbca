// Feeds arbitrary bytes through the SQL tokenizer under every flag
// combination (the first byte picks them): every token lies inside the
// input, positions never go back, values stay NUL-terminated within 31
// bytes, and the input is used up in at most length + 1 calls.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const int flags = data[0] & 31;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    quon_sqli_detector detector;
    quon_sqli_setup(&detector, text, length, flags);
    size_t calls = 0;
    size_t last_position = 0;
    while (true) {
        calls++;
        check(calls <= length + 1);
        if (quon_sqli_next_token(&detector) != 1)
            break;
        const quon_sqli_lexeme &token = *detector.current;
        check(token.type != 0);
        check(token.position >= last_position);
        check(token.position + token.length <= length);
        check(token.length <= QUON_SQLI_TOKEN_TEXT && token.value[token.length] == '\0');
        last_position = token.position;
    }
    check(detector.position == length);
    check(detector.tokens_seen == static_cast<int>(calls) - 1);
    return 0;
}
