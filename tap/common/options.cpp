#include "tap/common/options.h"

#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t CONFIG_LINE_SIZE = 16384;

// Whether the short-option string gives the letter a value ("k:").
bool letter_takes_value(const option_spec &spec, int letter) {
    const char *at = std::strchr(spec.short_options, letter);
    return at != nullptr && letter != ':' && at[1] == ':';
}

void apply_checked(const option_spec &spec, int letter, char *value) {
    if (value == nullptr && letter_takes_value(spec, letter)) {
        // A bare "--key" or "-k" line: the option needs a value.
        TAP_LOG(LOG_LEVEL_ERROR, "Missing value for option -%c", letter);
        return;
    }
    spec.apply(letter, value);
}

void apply_long_line(char *name, const option_spec &spec) {
    const size_t name_length = std::strlen(name);
    for (const struct option *entry = spec.long_options; entry->name != nullptr; ++entry) {
        const size_t k = std::strlen(entry->name);
        if (std::strncmp(name, entry->name, k) != 0)
            continue;
        if (k < name_length) {
            const char after = name[k];
            if (after != '\0' && after != ' ' && after != '=')
                continue;
            name[k] = '\0';
        }
        char *value = k + 1 < name_length ? trim_config_token(name + k + 1) : nullptr;
        apply_checked(spec, entry->val, value);
        return;
    }
    // Unknown long names are skipped without a message.
}

} // namespace

void apply_config_line(char *line, unsigned line_number, const option_spec &spec) {
    line = trim_config_token(line);
    if (std::strlen(line) < 2 || line[0] == '#')
        return;

    if (line[0] == '-' && line[1] == '-') {
        apply_long_line(line + 2, spec);
    } else if (line[0] == '-') {
        const int letter = static_cast<unsigned char>(line[1]);
        char *value = nullptr;
        if (std::strlen(line) > 3) {
            line[2] = '\0';
            value = trim_config_token(line + 3);
        }
        apply_checked(spec, letter, value);
    } else {
        TAP_LOG(LOG_LEVEL_WARNING, "Skipping unrecognized line %u", line_number);
    }
}

void read_config_file(const char *path, const option_spec &spec) {
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return;
    // A longer line arrives in pieces, each handled as a line of its own.
    char line[CONFIG_LINE_SIZE];
    unsigned line_number = 0;
    bool line_ended = true;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        // A piece of a longer line keeps that line's number.
        if (line_ended)
            ++line_number;
        line_ended = std::strchr(line, '\n') != nullptr;
        apply_config_line(line, line_number, spec);
    }
    std::fclose(file);
}

bool read_options(int argc, char **argv, const option_spec &spec) {
    if (argc == 2 && argv[1][0] != '-') {
        read_config_file(argv[1], spec);
        return true;
    }

    optind = 1;
    int letter;
    while ((letter = getopt_long(argc, argv, spec.short_options, spec.long_options, nullptr)) !=
           -1) {
        if (letter == '?' || letter == ':')
            return false;
        spec.apply(letter, optarg);
        // Keep secrets such as the key out of the process list.
        if (optarg != nullptr && spec.secret_letters != nullptr &&
            std::strchr(spec.secret_letters, letter) != nullptr)
            std::memset(optarg, 'x', std::strlen(optarg));
    }
    return true;
}
