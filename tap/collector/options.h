#pragma once

// zolt_collector's settings: read from the command line or a configuration
// file, checked, and kept for the whole run.

#include "tap/common/cipher.h"

#include <string>

namespace collector {

inline constexpr const char *COLLECTOR_VERSION = "1.3.261015";

struct collector_settings {
    std::string tap_device;      // -i
    std::string egress;          // -e
    std::string vxlan_receiver;  // -o
    std::string pid_file;        // -g
    long port = -1;              // -p; -1 = not given
    bool option_refused = false; // a value was refused (its error is logged)
    bool daemon_mode = false;    // -G
    bool no_encryption = false;  // -K
    cipher_context *cipher = nullptr; // -k
};

extern collector_settings settings;

// Back to the state at start (for tests); releases the key.
void reset_settings();

// Applies one option letter with its value text (nullptr when none).
void apply_option(int letter, char *value);

// Reads the options and runs the checks. 0 on success; -1, after its
// message, when an option's value is refused. An unknown option or a failed
// mandatory check prints the usage and exits with status 1.
int parse_command_line(int argc, char **argv);

// Writes the usage text, shuts down and exits with the status.
[[noreturn]] void print_usage(int exit_status);

// Writes the version text and exits with status 0.
[[noreturn]] void print_version();

} // namespace collector
