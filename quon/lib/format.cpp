// Bounded formatting and time texts.

#include "quon/lib/foundations.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

extern "C" {

int quon_bounded_format(char *buffer, size_t size, const char *format, ...) {
    if (size == 0)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (written < 0) {
        // vsnprintf may have stored part of the text before failing.
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf reports what it would have written; callers need what is there.
    if (static_cast<size_t>(written) >= size)
        return static_cast<int>(size - 1);
    return written;
}

struct tm *quon_utc_time(const time_t *value, struct tm *out) { return gmtime_r(value, out); }

char *quon_format_ntp_time(uint64_t ntp_timestamp, char *buffer, size_t size) {
    if (size == 0)
        return buffer;
    buffer[0] = '\0';
    if (ntp_timestamp == 0)
        return buffer;

    // The wire holds big-endian seconds since 1900 then the big-endian
    // fraction; loaded little-endian, each half comes out byte-reversed.
    const uint32_t seconds = __builtin_bswap32(static_cast<uint32_t>(ntp_timestamp));
    const uint32_t fraction = __builtin_bswap32(static_cast<uint32_t>(ntp_timestamp >> 32));
    constexpr int64_t ntp_to_unix_offset = 2208988800LL;
    const time_t unix_seconds = static_cast<time_t>(static_cast<int64_t>(seconds) - ntp_to_unix_offset);
    const auto nanoseconds =
        static_cast<uint32_t>(static_cast<double>(fraction) * 1e9 * (1.0 / 4294967296.0));

    struct tm broken_down {};
    if (quon_utc_time(&unix_seconds, &broken_down) == nullptr)
        return buffer;
    const size_t used = std::strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &broken_down);
    if (used == 0) {
        buffer[0] = '\0';
        return buffer;
    }
    quon_bounded_format(buffer + used, size - used, ".%09" PRIu32, nanoseconds);
    return buffer;
}

} // extern "C"
