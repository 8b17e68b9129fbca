#pragma once

#include <string>

namespace zolt_test {

struct CommandResult {
    int status = -1; // exit status, or -1 when it did not run or was killed
    std::string output; // standard output
};

// Runs `command` through /bin/sh and collects its standard output.
CommandResult run_command(const std::string &command);

// Whether a program is on PATH.
bool have_program(const std::string &name);

// The Python that carries scapy: $PYTHON, else /usr/bin/python3.
std::string python();

} // namespace zolt_test
