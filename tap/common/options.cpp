#include "tap/common/options.h"

#include "tap/common/log.h"
#include "tap/common/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

void apply_long_line(char *name, unsigned line_number, const option_spec &spec) {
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
    // Named by its line only: the line may hold the key.
    TAP_LOG(LOG_LEVEL_WARNING, "Skipping unknown option on line %u", line_number);
}

} // namespace

void apply_config_line(char *line, unsigned line_number, const option_spec &spec) {
    line = trim_config_token(line);
    if (std::strlen(line) < 2 || line[0] == '#')
        return;

    if (line[0] == '-' && line[1] == '-') {
        apply_long_line(line + 2, line_number, spec);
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

bool read_config_file(const char *path, const option_spec &spec) {
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        TAP_LOG(LOG_LEVEL_ERROR, "Unable to open configuration file %s: %s", path, strerror(errno));
        return false;
    }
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
    return true;
}

void wipe_secret_values(int argc, char **argv, char *const *secret_values, int secret_count) {
    constexpr int most_arguments = 256;
    if (argc < 1 || argc > most_arguments || secret_count == 0)
        return;
    // getopt may have permuted argv: the area is walked in memory order.
    char *area = argv[0];
    char *area_end = argv[0];
    for (int i = 0; i < argc; ++i) {
        if (argv[i] < area)
            area = argv[i];
        char *end = argv[i] + std::strlen(argv[i]) + 1;
        if (end > area_end)
            area_end = end;
    }
    // The arguments must lie back to back, as the kernel lays them out.
    char *strings[most_arguments];
    char *at = area;
    for (int k = 0; k < argc; ++k) {
        strings[k] = at;
        at += std::strlen(at) + 1;
    }
    if (at != area_end)
        return;

    std::string rewritten;
    rewritten.reserve(static_cast<size_t>(area_end - area));
    size_t offsets[most_arguments];
    for (int k = 0; k < argc; ++k) {
        offsets[k] = rewritten.size();
        const char *argument = strings[k];
        const char *end = argument + std::strlen(argument);
        const char *secret = nullptr;
        for (int s = 0; s < secret_count && secret == nullptr; ++s)
            if (secret_values[s] >= argument && secret_values[s] <= end)
                secret = secret_values[s];
        if (secret == nullptr) {
            rewritten.append(argument);
        } else {
            rewritten.append(argument, static_cast<size_t>(secret - argument));
            // An empty value hides nothing and stays empty.
            if (*secret != '\0')
                rewritten.append(WIPED_SECRET_TEXT);
        }
        rewritten.push_back('\0');
    }
    const auto area_size = static_cast<size_t>(area_end - area);
    if (rewritten.size() > area_size)
        return;
    std::memcpy(area, rewritten.data(), rewritten.size());
    std::memset(area + rewritten.size(), 0, area_size - rewritten.size());
    for (int i = 0; i < argc; ++i)
        for (int k = 0; k < argc; ++k)
            if (argv[i] == strings[k]) {
                argv[i] = area + offsets[k];
                break;
            }
}

options_read read_options(int argc, char **argv, const option_spec &spec) {
    remember_command_line(argc, argv);
    if (argc == 2 && argv[1][0] != '-')
        return read_config_file(argv[1], spec) ? options_read::done : options_read::unreadable_file;

    optind = 1;
    int letter;
    char *secrets[64];
    int secret_count = 0;
    bool rejected = false;
    while ((letter = getopt_long(argc, argv, spec.short_options, spec.long_options, nullptr)) !=
           -1) {
        if (letter == '?' || letter == ':') {
            rejected = true;
            break;
        }
        spec.apply(letter, optarg);
        // Keep secrets such as the key out of the process list: blanked at
        // once, rewritten to a fixed text once getopt is done with argv.
        if (optarg != nullptr && spec.secret_letters != nullptr &&
            std::strchr(spec.secret_letters, letter) != nullptr) {
            if (secret_count < 64)
                secrets[secret_count++] = optarg;
            std::memset(optarg, 'x', std::strlen(optarg));
        }
    }
    wipe_secret_values(argc, argv, secrets, secret_count);
    return rejected ? options_read::rejected : options_read::done;
}
