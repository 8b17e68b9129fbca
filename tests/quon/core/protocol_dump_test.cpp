// The protocol table and the option listings, against goldens reviewed once
// (rewrite them with DUMP_REGENERATE=1 and review the difference), and the
// port texts.

#include "quon/core/quon.h"
#include "support/engine_handles.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using zolt_test::ModulePtr;

// What `write` prints into a stream.
std::string printed(const std::function<void(FILE *)> &write) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    write(stream);
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

void expect_golden(const std::string &name, const std::string &made) {
    const std::string path = zolt_test::source_dir() + "/quon/core/" + name;
    if (std::getenv("DUMP_REGENERATE")) {
        std::ofstream(path) << made;
        return;
    }
    std::ifstream golden(path);
    ASSERT_TRUE(golden.is_open()) << path;
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(made, expected.str()) << name;
}

std::string line_of(const std::string &text, const std::string &start) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

TEST(ProtocolDump, TableOfEveryProtocol) {
    ModulePtr module = zolt_test::new_module();
    ASSERT_TRUE(module);
    // The table finalizes the module itself.
    const std::string table = printed([&](FILE *out) { quon_write_protocol_table(module.get(), out); });
    expect_golden("protocol_table.txt", table);
    EXPECT_EQ(line_of(table, "  7 "),
              "  7        7 HTTP                       TCP        X        Acceptable            "
              "Web                -                               80                                   0");
    EXPECT_NE(line_of(table, " 37 ").find("6881-6889,51413"), std::string::npos)
        << line_of(table, " 37 ");
    // Nothing without a module or a stream.
    EXPECT_EQ(printed([](FILE *out) { quon_write_protocol_table(nullptr, out); }), "");
    quon_write_protocol_table(module.get(), nullptr);
}

TEST(ProtocolDump, OptionListings) {
    expect_golden("options_protocols.txt", printed([](FILE *out) { quon_print_options(0, out); }));
    const std::string categories = printed([](FILE *out) { quon_print_options(1, out); });
    expect_golden("options_categories.txt", categories);
    EXPECT_NE(categories.find("            <Option20 value=\"20\">User custom category 1</Option20>\n"),
              std::string::npos);
    const std::string risks = printed([](FILE *out) { quon_print_options(2, out); });
    expect_golden("options_risks.txt", risks);
    for (uint32_t risk = 1; risk <= 60; risk++) {
        const std::string line = "            <Option" + std::to_string(risk) + " value=\"" +
                                 std::to_string(risk) + "\">" + quon_risk_description(risk) +
                                 "</Option" + std::to_string(risk) + ">\n";
        EXPECT_NE(risks.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(printed([](FILE *out) { quon_print_options(3, out); }),
              "WARNING: option -a out of range\n");
    quon_print_options(0, nullptr);
}

TEST(ProtocolDump, PortsText) {
    struct Row {
        const char *name;
        quon_port_span spans[5];
        const char *text;
    };
    const Row rows[] = {
        {"single", {{443, 443, 0}}, "443"},
        {"range and single", {{6881, 6889, 0}, {51413, 51413, 0}}, "6881-6889,51413"},
        {"stops at the first empty span", {{80, 80, 0}, {0, 0, 0}, {8080, 8080, 0}}, "80"},
        {"five spans", {{1, 1, 0}, {2, 3, 1}, {4, 4, 0}, {5, 9, 0}, {10, 10, 0}}, "1,2-3,4,5-9,10"},
        {"none", {}, ""},
    };
    for (const Row &row : rows) {
        char buffer[128] = {};
        EXPECT_STREQ(quon_ports_text(buffer, row.spans), row.text) << row.name;
    }
}

} // namespace
