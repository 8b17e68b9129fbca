// Configuration files: lines of "parameter,value" or
// "protocol,parameter,value", each applied with quon_set_config. A file may
// name another one through the filename.config knob; the chain is cut
// after a few levels, so a file that names itself ends instead of recursing.

#include "quon/core/rule_files.h"
#include "quon/lib/line_reader.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t longest_config_line = 511;
// Files open at once through filename.config; one more is refused.
constexpr uint8_t deepest_config_nesting = 3;

// Counts the open files of a module for as long as one is read.
class nesting_guard {
public:
    explicit nesting_guard(quon_module *module) : module_(module) { module_->config_file_depth++; }
    ~nesting_guard() { module_->config_file_depth--; }
    nesting_guard(const nesting_guard &) = delete;
    nesting_guard &operator=(const nesting_guard &) = delete;

private:
    quon_module *module_;
};

const char *or_null(const char *text) { return text ? text : "NULL"; }

// The next field of a line, ended by ','; empty fields vanish.
char *next_field(char *&cursor) {
    while (*cursor == ',')
        cursor++;
    if (*cursor == '\0')
        return nullptr;
    char *field = cursor;
    while (*cursor != '\0' && *cursor != ',')
        cursor++;
    if (*cursor == ',')
        *cursor++ = '\0';
    return field;
}

// 0 when the line was applied or skipped, else the file's result.
int apply_config_line(quon_module *module, std::string_view line) {
    char text[longest_config_line + 1];
    std::memcpy(text, line.data(), line.size());
    text[line.size()] = '\0';
    size_t commas = 0;
    for (const char c : line)
        commas += c == ',' ? 1 : 0;
    if (commas != 1 && commas != 2) {
        std::printf("Error parsing [%s]\n", text);
        return 0;
    }
    char fields[longest_config_line + 1];
    std::memcpy(fields, text, line.size() + 1);
    char *cursor = fields;
    const char *protocol = commas == 2 ? next_field(cursor) : nullptr;
    const char *parameter = next_field(cursor);
    const char *value = next_field(cursor);
    if (!parameter || !value) {
        std::printf("Error parsing [%s]\n", text);
        return -2;
    }
    const int result = quon_set_config(module, protocol, parameter, value);
    if (result != 0)
        std::printf("Error quon_set_config [%s/%s/%s]: %d\n", or_null(protocol), parameter, value,
                    result);
    return result;
}

} // namespace

extern "C" int quon_load_config_file(quon_module *module, FILE *stream) {
    if (!module || !stream || quon_loader_refused(module, "Configuration file"))
        return -1;
    if (module->config_file_depth >= deepest_config_nesting) {
        std::printf("[QUON] Configuration files nested more than %u deep: refused\n",
                    deepest_config_nesting);
        return -3;
    }
    nesting_guard guard(module);
    quon::line_reader<longest_config_line> reader(stream);
    std::string_view line;
    bool too_long = false;
    unsigned number = 0;
    while (reader.next_line(line, too_long)) {
        number++;
        if (too_long) {
            std::printf("Error parsing [line %u longer than %zu characters]\n", number,
                        longest_config_line);
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        if (const int result = apply_config_line(module, line); result != 0)
            return result;
    }
    return 0;
}
