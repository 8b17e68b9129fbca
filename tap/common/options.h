#pragma once

// Option reading shared by both tap programs: the command line through GNU
// getopt_long, or a configuration file of option lines when the only argument
// does not begin with '-'.
//
// Configuration-file lines (trimmed; shorter than 2 characters or starting
// with '#' skipped):
//   --long-name=value   --long-name value   --long-name
//   -x value            -x

#include <getopt.h>

#include <cstddef>

// Applies one option: its letter and its value text (nullptr when none).
using apply_option_fn = void (*)(int letter, char *value);

struct option_spec {
    const char *short_options;    // getopt string, e.g. "c:f:hv"
    const struct option *long_options; // terminated by an all-zero entry
    const char *secret_letters;   // options whose command-line value is wiped after use
    apply_option_fn apply;
};

// Reads every option in order and applies it. False when getopt rejects an
// option of the command line (an unknown option or a missing value, which
// getopt reports on standard error): the caller prints the usage and stops
// rather than check options it never read.
bool read_options(int argc, char **argv, const option_spec &spec);

// Reads a configuration file; an unreadable file is silently ignored (the
// program's checks report what is missing).
void read_config_file(const char *path, const option_spec &spec);

// Handles one configuration-file line (modified in place); line_number names
// it in the warning for a line that is skipped. The line itself is never
// written to the log: it may hold the key.
void apply_config_line(char *line, unsigned line_number, const option_spec &spec);
