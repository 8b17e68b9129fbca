#pragma once

namespace remote {

// Applies one option letter with its value text (nullptr when none).
void apply_option(int letter, char *value);

// Reads the command line or the configuration file, runs the checks, sets the
// collector address and creates the socket to it. 0 on success; -1, after its
// message, when an option's value is refused, the collector value is unusable
// or the socket cannot be created. An unknown option or a failed mandatory
// check prints the usage and exits with status 1.
int parse_command_line(int argc, char **argv);

// Parses the collector text ("host:port"), sets the capture filter (the
// user's, if any, and the exclusion of the tap's own batches) and creates the
// socket to the collector; 0 or -1 as above.
int setup_collector();

// Writes the usage text, shuts down and exits with the status.
[[noreturn]] void print_usage(int exit_status);
[[noreturn]] void print_version();

} // namespace remote
