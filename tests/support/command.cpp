#include "support/command.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace zolt_test {

CommandResult run_command(const std::string &command) {
    CommandResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

bool have_program(const std::string &name) {
    return run_command("command -v " + name + " >/dev/null 2>&1").status == 0;
}

std::string python() {
    const char *from_environment = std::getenv("PYTHON");
    return from_environment && *from_environment ? from_environment : "/usr/bin/python3";
}

} // namespace zolt_test
