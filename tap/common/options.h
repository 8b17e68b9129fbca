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

// Reads every option in order and applies it. Parsing the command line stops
// at the first option getopt rejects (getopt reports it on standard error).
void read_options(int argc, char **argv, const option_spec &spec);

// Reads a configuration file; an unreadable file is silently ignored (the
// program's checks report what is missing).
void read_config_file(const char *path, const option_spec &spec);

// Handles one configuration-file line (modified in place).
void apply_config_line(char *line, const option_spec &spec);
