// The shared frame of the analytics driver programs: one job per line of
// standard input, named by its first word, answered on one line of standard
// output.
#pragma once

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace job_driver {

template <typename T> std::vector<T> read_values(std::istream &in, size_t count) {
    std::vector<T> values(count);
    for (T &value : values)
        in >> value;
    return values;
}

// A job reads its arguments from the stream and returns 0, or 1 when it
// failed; the first failure or unknown job ends the run with status 1.
using job = std::function<int(std::istream &)>;

inline int run(const std::map<std::string, job> &jobs) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        if (name.empty())
            continue;
        const auto found = jobs.find(name);
        if (found == jobs.end() || found->second(in) != 0) {
            std::fprintf(stderr, "job failed: %s\n", line.c_str());
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace job_driver
