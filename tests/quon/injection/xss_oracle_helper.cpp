// Runs the HTML tokenizer or the cross-site-scripting detector over texts
// for xss_oracle_test.py. One text per input line, hex-encoded.
//   xss_oracle_helper tokens   one line per text: the tokens from page text,
//                              each "type,is_close,hex" and separated by blanks
//   xss_oracle_helper detect   one line per text: the verdicts of start
//                              states 0 to 4, e.g. "01000"

#include "quon/core/quon.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Hex through the library's own coding helpers.
bool from_hex(const std::string &hex, std::string &out) {
    size_t length = 0;
    uint8_t *bytes = quon_parse_hex(hex.data(), hex.size(), &length);
    if (!bytes)
        return false;
    out.assign(reinterpret_cast<const char *>(bytes), length);
    quon_release_memory(bytes);
    return true;
}

std::string to_hex(const char *bytes, size_t length) {
    char *text = quon_hex_lower(bytes, length);
    std::string out = text ? text : "";
    quon_release_memory(text);
    return out;
}

std::string tokens_line(const std::string &text) {
    quon_h5_scanner scanner;
    quon_h5_start(&scanner, text.data(), text.size(), QUON_H5_START_DATA);
    std::string line;
    while (quon_h5_next(&scanner) == 1) {
        if (!line.empty())
            line += ' ';
        line += std::to_string(scanner.token_type) + ',' + std::to_string(scanner.is_close) + ',' +
                to_hex(scanner.token_start, scanner.token_length);
    }
    return line;
}

std::string detect_line(const std::string &text) {
    std::string line;
    for (int state = QUON_H5_START_DATA; state <= QUON_H5_START_BACK_QUOTED; state++)
        line += quon_xss_detect_state(text.data(), text.size(), state) == 1 ? '1' : '0';
    return line;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "tokens" && mode != "detect") {
        std::fprintf(stderr, "usage: xss_oracle_helper tokens|detect < hex lines\n");
        return 2;
    }
    std::string hex, text;
    while (std::getline(std::cin, hex)) {
        if (!from_hex(hex, text)) {
            std::fprintf(stderr, "bad hex line\n");
            return 2;
        }
        std::cout << (mode == "tokens" ? tokens_line(text) : detect_line(text)) << '\n';
    }
    return 0;
}
