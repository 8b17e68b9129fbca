// Feeds arbitrary bytes through the HTML tokenizer and the cross-site-
// scripting detector from every start state: once as they come, once behind
// "<!--" so that the comment-end search runs over them. The bytes sit in a
// buffer of exactly their size, so any read past the end is caught.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void tokenize(const char *input, size_t length, int start_state) {
    quon_h5_scanner scanner;
    quon_h5_start(&scanner, input, length, start_state);
    size_t previous_end = 0, count = 0;
    while (quon_h5_next(&scanner) == 1) {
        // Every token lies inside the input, after the one before it, and
        // the stream ends.
        check(++count <= length + 1);
        check(scanner.token_start >= input);
        const size_t offset = static_cast<size_t>(scanner.token_start - input);
        check(offset >= previous_end && offset <= length &&
              scanner.token_length <= length - offset);
        check(scanner.token_type >= 0 && scanner.token_type <= 9 && scanner.token_type != 4);
        previous_end = offset + scanner.token_length;
    }
    check(quon_h5_next(&scanner) == 0);
}

void run_all(const char *input, size_t length) {
    for (int state = 0; state <= 5; state++) {
        tokenize(input, length, state);
        const int verdict = quon_xss_detect_state(input, length, state);
        check(verdict == 0 || verdict == 1);
    }
    const int verdict = quon_xss_detect(input, length);
    check(verdict == 0 || verdict == 1);
    const int kind = quon_xss_attribute_kind(input, length);
    check(kind >= 0 && kind <= 4);
    for (const char *pattern : {"JAVA", "DATA", "VIEW-SOURCE", "VBSCRIPT"})
        check(quon_xss_prefix_equals(pattern, input, length) <= 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> exact(new char[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    run_all(exact.get(), size);

    const size_t commented_size = size + 4;
    std::unique_ptr<char[]> commented(new char[commented_size]);
    std::memcpy(commented.get(), "<!--", 4);
    if (size)
        std::memcpy(commented.get() + 4, data, size);
    run_all(commented.get(), commented_size);
    return 0;
}
