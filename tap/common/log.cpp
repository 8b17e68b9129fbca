#include "tap/common/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

uint8_t tap_verbosity = 2;

void raise_verbosity() {
    tap_verbosity =
        tap_verbosity < LOG_LEVEL_DEBUG ? static_cast<uint8_t>(LOG_LEVEL_DEBUG) : TAP_VERBOSE;
}

namespace {

const char *level_prefix(int level) {
    switch (level) {
    case LOG_LEVEL_ERROR:
        return "ERROR: ";
    case LOG_LEVEL_WARNING:
        return "WARNING: ";
    default:
        return "";
    }
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

void write_log_line(int level, const char *file, int line, const char *format, ...) {
    if (level > static_cast<int>(tap_verbosity))
        return;

    char time_text[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(time_text, sizeof(time_text), "%d/%b/%Y %H:%M:%S", &local);

    // 2047 as the limit, so at most 2046 characters of message.
    char message[2048] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message) - 1, format, args);
    va_end(args);

    size_t length = std::strlen(message);
    while (length > 0 && message[length - 1] == '\n')
        message[--length] = '\0';

    char out[2100];
    snprintf(out, sizeof(out) - 1, "%s [%s:%d] %s%s", time_text, base_name(file), line,
             level_prefix(level), message);
    puts(out);
    fflush(stdout);
}
