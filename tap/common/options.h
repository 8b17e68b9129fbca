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

// What reading the options came to.
enum class options_read {
    done,
    // getopt rejected an option of the command line (an unknown option or a
    // missing value, which getopt reports on standard error): the caller
    // prints the usage and stops rather than check options it never read.
    rejected,
    // The configuration file cannot be opened (logged): a set-up failure.
    unreadable_file,
};

// Reads every option in order and applies it. On the command line, the
// values of the secret letters are replaced by a fixed text once read, so
// that the process list shows neither a key nor its length.
options_read read_options(int argc, char **argv, const option_spec &spec);

// Reads a configuration file; false, after the level-0 error "Unable to open
// configuration file %s: <error text>", when it cannot be opened.
bool read_config_file(const char *path, const option_spec &spec);

// The text a secret value is replaced by in the process list.
inline constexpr const char *WIPED_SECRET_TEXT = "*";

// Rewrites the command line in place (the contiguous argument area the
// process list reads): the values of the secret letters, found as
// secret_values (pointers into argv strings, each running to the end of its
// argument), become WIPED_SECRET_TEXT and the arguments behind them move up;
// the freed tail is zeroed. argv's pointers follow their arguments.
void wipe_secret_values(int argc, char **argv, char *const *secret_values, int secret_count);

// Handles one configuration-file line (modified in place); line_number names
// it in the warning for a line that is skipped. The line itself is never
// written to the log: it may hold the key.
void apply_config_line(char *line, unsigned line_number, const option_spec &spec);
