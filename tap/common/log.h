#pragma once

#include <cstdint>

// Levels of the tap log line.
enum log_level : int {
    LOG_LEVEL_ERROR = 0,   // "ERROR: "
    LOG_LEVEL_WARNING = 1, // "WARNING: "
    LOG_LEVEL_NORMAL = 2,
    LOG_LEVEL_DEBUG = 3,
    // A line per frame or per datagram: only with -v given twice, since at
    // high rates writing them costs more than the work they describe.
    LOG_LEVEL_TRACE = 4,
};

// Process-wide verbosity: a line is written when its level is at most this.
// 2 at start; the first -v sets it to 3, a second one to 6.
extern uint8_t tap_verbosity;
inline constexpr uint8_t TAP_VERBOSE = 6;

// The -v option of both programs.
void raise_verbosity();

// Writes "<time> [<file base name>:<line>] <prefix><message>" to standard
// output and flushes it. The message is cut to 2046 characters and loses its
// trailing newlines.
void write_log_line(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

#define TAP_LOG(level, ...) write_log_line((level), __FILE__, __LINE__, __VA_ARGS__)
