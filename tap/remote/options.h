#pragma once

namespace remote {

// Applies one option letter with its value text (nullptr when none).
void apply_option(int letter, char *value);

// Reads the command line or the configuration file, runs the checks, sets the
// collector address and creates the socket to it. 0 on success; -1 when the
// collector value is unusable or the socket cannot be created. A failed
// mandatory check prints the usage and exits with status 0.
int parse_command_line(int argc, char **argv);

// Parses the collector text ("host:port"), sets the default capture filter
// and creates the socket to the collector; 0 or -1 as above.
int setup_collector();

[[noreturn]] void print_usage();
[[noreturn]] void print_version();

} // namespace remote
