// Test helpers for the record serializer: an owning wrapper and byte-string
// builders.
#pragma once

#include "quon/core/quon.h"

#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include <unistd.h>

namespace serializer_test {

struct Serializer {
    quon_serializer s{};

    explicit Serializer(quon_serializer_format format, uint32_t size = 256) {
        EXPECT_EQ(quon_serializer_init_sized(&s, format, size), 0);
    }
    ~Serializer() { quon_serializer_destroy(&s); }
    Serializer(const Serializer &) = delete;
    Serializer &operator=(const Serializer &) = delete;

    // What quon_serializer_buffer hands out; also checks its terminator.
    std::string text() {
        uint32_t length = 0;
        const char *buffer = quon_serializer_buffer(&s, &length);
        EXPECT_EQ(buffer[length], '\0');
        return std::string(buffer, length);
    }
    // Every used byte, placeholder included.
    std::string raw() const {
        return std::string(reinterpret_cast<const char *>(s.output), s.used);
    }
    std::string header() {
        uint32_t length = 0;
        const char *line = quon_serializer_csv_header(&s, &length);
        return std::string(line, length);
    }
};

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

inline std::string hex(const std::string &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
        out.push_back(' ');
    }
    return out;
}

inline bool executable(const char *path) { return access(path, X_OK) == 0; }

// Runs the independent Python readers of serializer_check.py ("json" or
// "tlv") over a folder of cases; returns its exit status and its output.
inline int run_checker(const std::string &kind, const std::string &directory,
                       std::string &report) {
    const std::string command = "/usr/bin/python3 " + zolt_test::source_dir() +
                                "/quon/lib/serializer_check.py " + kind + " " + directory + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        report += line;
    return pclose(pipe);
}

// A fresh, empty folder under the test build directory.
inline std::string case_directory(const char *name) {
    const std::string directory = zolt_test::binary_dir() + "/" + name;
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

} // namespace serializer_test
