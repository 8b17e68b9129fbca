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

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool from_hex(const std::string &hex, std::string &out) {
    out.clear();
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string to_hex(const char *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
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
