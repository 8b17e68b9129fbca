// Crafted packet rows (rows/*.txt, one file per dissector family; the
// format is described in rows/README.md): every row is played through
// quon_classify_packet on a module with every built-in dissector
// registered, and the flow must end as the row expects: its protocol pair
// and confidence, still waiting, or the dissector excluded; exactly the
// risks listed, with their notes; and the listed keys of its export block.
// tests/tools/crafted_rows.py reads the same files to write them as pcaps
// for tshark.

#include "flow_harness.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 2023-11-14 22:13:20 UTC, where every row starts.
constexpr uint64_t row_start_ms = 1700000000000;

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

struct RowPacket {
    Side side;
    std::string bytes;
};

struct RowRisk {
    std::string code_name;
    std::string note;
};

struct RowMeta {
    std::string path; // block.key
    std::optional<std::string> value; // nullopt: the key must be absent
};

struct RowConfig {
    std::string scope, parameter, value;
};

// An address rule put into the module before its first packet.
struct RowAddress {
    std::string address, protocol;
};

struct Row {
    std::string file;
    std::string id;
    int line = 0; // of the "row" line
    std::string rule;
    FlowEndpoints endpoints;
    bool handshake = false;
    bool has_flow = false;
    std::vector<RowConfig> config;
    std::vector<RowAddress> addresses;
    std::vector<RowPacket> packets;
    // expect: "classified", "waiting" or "excluded"
    std::string outcome;
    std::string master, app, confidence; // classified
    std::string dissector;               // waiting, excluded
    std::vector<RowRisk> risks;
    std::vector<RowMeta> meta;
    std::string error; // what is wrong with the row's text
};

// gtest names a failing row by its id, not by a dump of its bytes.
void PrintTo(const Row &row, std::ostream *out) { *out << row.file << ":" << row.id; }

// ---- reading the rows ------------------------------------------------------

// Splits a line into tokens: blank-separated words and double-quoted texts
// with C escapes (\r \n \t \0 \\ \" \xHH). A quoted token keeps a leading
// '"' marker so that callers can tell text from hex.
bool tokenize(const std::string &line, std::vector<std::string> &out, std::string &error) {
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            i++;
            continue;
        }
        if (line[i] != '"') {
            const size_t end = line.find_first_of(" \t", i);
            out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? line.size() : end;
            continue;
        }
        std::string text = "\"";
        i++;
        for (;;) {
            if (i >= line.size()) {
                error = "unterminated text";
                return false;
            }
            const char c = line[i++];
            if (c == '"')
                break;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (i >= line.size()) {
                error = "escape at end of line";
                return false;
            }
            const char e = line[i++];
            switch (e) {
            case 'r': text += '\r'; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case '0': text += '\0'; break;
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case 'x':
                if (i + 2 > line.size() || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                    !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                    error = "bad \\x escape";
                    return false;
                }
                text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                i += 2;
                break;
            default:
                error = std::string("unknown escape \\") + e;
                return false;
            }
        }
        out.push_back(text);
    }
    return true;
}

bool is_text(const std::string &token) { return !token.empty() && token[0] == '"'; }

// Packet bytes from hex words and quoted texts, concatenated.
bool packet_bytes(const std::vector<std::string> &tokens, size_t first, std::string &out,
                  std::string &error) {
    for (size_t t = first; t < tokens.size(); t++) {
        const std::string &token = tokens[t];
        if (is_text(token)) {
            out += token.substr(1);
            continue;
        }
        // "HH*N": the byte HH N times, for long fillers.
        const size_t star = token.find('*');
        const std::string hex = token.substr(0, star);
        const std::string times = star == std::string::npos ? "1" : token.substr(star + 1);
        const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); };
        const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)); };
        if (hex.empty() || hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), is_hex) ||
            (star != std::string::npos && hex.size() != 2) || times.empty() ||
            times.size() > 5 || !std::all_of(times.begin(), times.end(), is_digit)) {
            error = "bad hex word '" + token + "'";
            return false;
        }
        for (int repeat = std::stoi(times); repeat > 0; repeat--) {
            for (size_t i = 0; i < hex.size(); i += 2)
                out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
    }
    return true;
}

// "10.0.0.1:5060", "[2001:db8::1]:5060", or an address alone (port 0).
bool endpoint(const std::string &text, std::string &address, uint16_t &port) {
    std::string port_text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        address = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            port_text = text.substr(close + 2);
        }
    } else {
        const size_t colon = text.find(':');
        address = text.substr(0, colon);
        if (colon != std::string::npos)
            port_text = text.substr(colon + 1);
    }
    if (port_text.empty()) {
        port = 0;
        return !address.empty();
    }
    if (!std::all_of(port_text.begin(), port_text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        port_text.size() > 5 || std::stoul(port_text) > 65535)
        return false;
    port = static_cast<uint16_t>(std::stoul(port_text));
    return !address.empty();
}

std::string row_key(const Row &row) { return row.file + ":" + row.id; }

void parse_line(Row &row, const std::vector<std::string> &tokens, const std::string &raw) {
    const std::string &key = tokens[0];
    auto fail = [&](const std::string &what) {
        if (row.error.empty())
            row.error = what + " in '" + raw + "'";
    };
    if (key == "rule") {
        row.rule = raw.substr(raw.find("rule") + 4);
    } else if (key == "flow") {
        if (tokens.size() != 4)
            return fail("flow needs a transport and two endpoints");
        row.has_flow = true;
        const std::string &transport = tokens[1];
        if (transport == "tcp" || transport == "tcp-mid") {
            row.endpoints.ip_protocol = 6;
            row.handshake = transport == "tcp";
        } else if (transport == "udp") {
            row.endpoints.ip_protocol = 17;
        } else if (transport.rfind("ip:", 0) == 0 && transport.size() > 3 &&
                   std::all_of(transport.begin() + 3, transport.end(), ::isdigit) &&
                   std::stoul(transport.substr(3)) < 256) {
            row.endpoints.ip_protocol = static_cast<uint8_t>(std::stoul(transport.substr(3)));
        } else {
            return fail("unknown transport");
        }
        if (!endpoint(tokens[2], row.endpoints.client, row.endpoints.client_port) ||
            !endpoint(tokens[3], row.endpoints.server, row.endpoints.server_port))
            return fail("bad endpoint");
    } else if (key == "config") {
        if (tokens.size() != 4)
            return fail("config needs scope, parameter and value");
        row.config.push_back({tokens[1], tokens[2], tokens[3]});
    } else if (key == "address") {
        if (tokens.size() != 3)
            return fail("address needs an address and a protocol");
        row.addresses.push_back({tokens[1], tokens[2]});
    } else if (key == "c" || key == "s") {
        RowPacket packet{key == "c" ? Side::client : Side::server, {}};
        std::string error;
        if (tokens.size() < 2 || !packet_bytes(tokens, 1, packet.bytes, error))
            return fail(error.empty() ? "empty packet" : error);
        row.packets.push_back(std::move(packet));
    } else if (key == "+") {
        std::string error;
        if (row.packets.empty() || tokens.size() < 2 ||
            !packet_bytes(tokens, 1, row.packets.back().bytes, error))
            return fail(error.empty() ? "'+' continues a packet" : error);
    } else if (key == "expect") {
        if (tokens.size() == 3 && (tokens[1] == "waiting" || tokens[1] == "excluded")) {
            row.outcome = tokens[1];
            row.dissector = tokens[2];
        } else if (tokens.size() >= 3) {
            row.outcome = "classified";
            const size_t slash = tokens[1].find('/');
            row.master = slash == std::string::npos ? "" : tokens[1].substr(0, slash);
            row.app = slash == std::string::npos ? tokens[1] : tokens[1].substr(slash + 1);
            // A confidence name may hold blanks: "DPI (partial)".
            row.confidence = raw.substr(raw.find(tokens[1]) + tokens[1].size());
            row.confidence.erase(0, row.confidence.find_first_not_of(" \t"));
        } else {
            return fail("bad expect");
        }
    } else if (key == "risk") {
        if (tokens.size() != 3 || !is_text(tokens[2]))
            return fail("risk needs a code name and a quoted note");
        row.risks.push_back({tokens[1], tokens[2].substr(1)});
    } else if (key == "meta") {
        if (tokens.size() != 3 || tokens[1].find('.') == std::string::npos)
            return fail("meta needs block.key and a value");
        if (is_text(tokens[2]))
            row.meta.push_back({tokens[1], tokens[2].substr(1)});
        else if (tokens[2] == "absent")
            row.meta.push_back({tokens[1], std::nullopt});
        else
            row.meta.push_back({tokens[1], tokens[2]}); // a number or other bare value
    } else if (key == "tshark" || key == "decode") {
        // For the pcap writer and tshark only.
    } else {
        fail("unknown key '" + key + "'");
    }
}

std::vector<Row> read_rows(const std::filesystem::path &path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string raw;
    int number = 0;
    const std::string file = path.stem().string();
    while (std::getline(in, raw)) {
        number++;
        std::vector<std::string> tokens;
        std::string error;
        const size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos || raw[start] == '#')
            continue;
        const bool ok = tokenize(raw, tokens, error);
        if (!tokens.empty() && tokens[0] == "row") {
            Row row;
            row.file = file;
            row.line = number;
            row.id = tokens.size() == 2 ? tokens[1] : "line" + std::to_string(number);
            if (tokens.size() != 2)
                row.error = "row needs one id";
            rows.push_back(std::move(row));
            continue;
        }
        if (rows.empty()) {
            Row orphan;
            orphan.file = file;
            orphan.id = "line" + std::to_string(number);
            orphan.error = "text before the first row";
            rows.push_back(std::move(orphan));
            continue;
        }
        if (!ok) {
            if (rows.back().error.empty())
                rows.back().error = error + " on line " + std::to_string(number);
            continue;
        }
        parse_line(rows.back(), tokens, raw.substr(start));
    }
    return rows;
}

std::vector<Row> all_rows() {
    std::vector<Row> rows;
    const std::filesystem::path folder =
        std::filesystem::path(zolt_test::source_dir()) / "quon" / "protocols" / "rows";
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".txt")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        std::vector<Row> more = read_rows(file);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    // Ids are unique per file.
    std::map<std::string, int> seen;
    for (Row &row : rows)
        if (seen[row_key(row)]++ > 0 && row.error.empty())
            row.error = "duplicate row id";
    return rows;
}

// ---- the flow's export block -------------------------------------------------

// The value of `"key":` inside the block `"block": {...}` of a JSON record
// written by the library: a string decoded from its escapes, or the bare
// text of another value. nullopt when the block or the key is missing.
std::optional<std::string> block_value(const std::string &json, const std::string &block,
                                       const std::string &key) {
    const std::string opening = "\"" + block + "\":";
    size_t at = json.find(opening);
    if (at == std::string::npos)
        return std::nullopt;
    at = json.find('{', at);
    if (at == std::string::npos)
        return std::nullopt;
    // Walk the block's members at depth 1.
    int depth = 0;
    bool in_string = false;
    std::string current;
    size_t i = at;
    for (; i < json.size(); i++) {
        const char c = json[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            if (depth == 1 && json.compare(i, key.size() + 3, "\"" + key + "\":") == 0) {
                i += key.size() + 3;
                break;
            }
            in_string = true;
        } else if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return std::nullopt;
        }
    }
    while (i < json.size() && json[i] == ' ')
        i++;
    if (i >= json.size())
        return std::nullopt;
    std::string value;
    if (json[i] != '"') {
        const size_t end = json.find_first_of(",}", i);
        return json.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    for (i++; i < json.size() && json[i] != '"'; i++) {
        if (json[i] != '\\' || i + 1 >= json.size()) {
            value += json[i];
            continue;
        }
        const char e = json[++i];
        switch (e) {
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'u':
            if (i + 4 < json.size()) {
                value += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16));
                i += 4;
            }
            break;
        default: value += e; break; // \" \\ \/
        }
    }
    return value;
}

std::string export_json(FlowHarness &harness, const quon_classification &result) {
    quon_serializer serializer;
    if (quon_serializer_init(&serializer, QUON_FORMAT_JSON) != 0)
        return "";
    quon_serialize_classification(harness.module(), harness.flow(), &serializer, result);
    uint32_t length = 0;
    const std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    return json;
}

std::string protocol_name(quon_module *module, uint16_t id) {
    return id == 0 ? "" : quon_protocol_name(module, id);
}

// ---- the test ----------------------------------------------------------------

class CraftedRow : public testing::TestWithParam<Row> {};

TEST_P(CraftedRow, EndsAsExpected) {
    const Row &row = GetParam();
    SCOPED_TRACE(row.file + ".txt line " + std::to_string(row.line) + ": " + row.rule);
    ASSERT_EQ(row.error, "");
    ASSERT_TRUE(row.has_flow) << "a row needs a flow line";
    ASSERT_FALSE(row.packets.empty()) << "a row needs packets";
    ASSERT_FALSE(row.outcome.empty()) << "a row needs an expect line";

    FlowHarness harness(row.endpoints);
    quon_module *module = harness.module();
    // The wall clock (NetFlow's export-time test) stands at the rows' start.
    module->pinned_wall_clock_s = row_start_ms / 1000;
    for (const RowConfig &knob : row.config)
        ASSERT_EQ(quon_set_config(module, knob.scope.c_str(), knob.parameter.c_str(),
                                  knob.value.c_str()),
                  0)
            << knob.scope << " " << knob.parameter;
    for (const RowAddress &rule : row.addresses) {
        const uint16_t id = quon_protocol_id_by_name(module, rule.protocol.c_str());
        ASSERT_NE(id, 0) << "unknown protocol " << rule.protocol;
        std::string text = rule.address;
        ASSERT_EQ(quon_add_address_rule(module, text.data(), id,
                                        text.find(':') != std::string::npos),
                  0)
            << rule.address;
    }
    // Rows play at a date of this century: a packet clock near 1970 would
    // make zero bytes look like fresh timestamps (uTP's, say).
    uint64_t time_ms = row_start_ms;
    if (row.handshake) {
        harness.handshake(time_ms, zolt_test::linux_syn_options);
        time_ms = 0; // a millisecond after the previous packet
    }
    quon_classification result{};
    for (const RowPacket &packet : row.packets) {
        result = harness.send(packet.side, packet.bytes, time_ms);
        time_ms = 0;
    }
    const quon_flow *flow = harness.flow();

    if (row.outcome == "classified") {
        EXPECT_EQ(protocol_name(module, flow->app_protocol), row.app);
        EXPECT_EQ(protocol_name(module, flow->master_protocol), row.master);
        EXPECT_STREQ(quon_confidence_name(flow->confidence), row.confidence.c_str());
    } else {
        const uint16_t id = quon_protocol_id_by_name(module, row.dissector.c_str());
        ASSERT_NE(id, 0) << "unknown protocol " << row.dissector;
        EXPECT_EQ(harness.excluded(id), row.outcome == "excluded");
        if (row.outcome == "waiting")
            EXPECT_EQ(protocol_name(module, flow->app_protocol), "");
        else
            EXPECT_NE(flow->app_protocol, id);
    }

    std::vector<std::string> expected_risks;
    for (const RowRisk &risk : row.risks) {
        const uint32_t id = quon_risk_by_code_name(risk.code_name.c_str());
        ASSERT_NE(id, static_cast<uint32_t>(QUON_MAX_RISK)) << "unknown risk " << risk.code_name;
        expected_risks.push_back(risk.code_name + " \"" + risk.note + "\"");
    }
    std::vector<std::string> risks;
    for (uint32_t id = 1; id < 64; id++)
        if (zolt_test::has_risk(flow, id))
            risks.push_back(std::string(quon_risk_code_name(id)) + " \"" +
                            zolt_test::risk_note(flow, id) + "\"");
    std::sort(expected_risks.begin(), expected_risks.end());
    std::sort(risks.begin(), risks.end());
    EXPECT_EQ(risks, expected_risks);

    const std::string json = export_json(harness, result);
    for (const RowMeta &meta : row.meta) {
        const size_t dot = meta.path.find('.');
        EXPECT_EQ(block_value(json, meta.path.substr(0, dot), meta.path.substr(dot + 1)),
                  meta.value)
            << meta.path << " in " << json;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CraftedRow, testing::ValuesIn(all_rows()),
                         [](const testing::TestParamInfo<Row> &row_info) {
                             std::string name = row_info.param.file + "_" + row_info.param.id;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The runner's own reading of the export, on a record of known shape.
TEST(CraftedRowExport, ReadsBlockValues) {
    const std::string json = R"({"quon": {"proto":"SIP","sip": {"from":"\"A\" <sip:a@b>;tag=1",)"
                             R"("n":12,"inner": {"to":"x"},"to":"a\/b"}}})";
    EXPECT_EQ(block_value(json, "sip", "from"), std::optional<std::string>("\"A\" <sip:a@b>;tag=1"));
    EXPECT_EQ(block_value(json, "sip", "n"), std::optional<std::string>("12"));
    EXPECT_EQ(block_value(json, "sip", "to"), std::optional<std::string>("a/b"));
    EXPECT_EQ(block_value(json, "sip", "proto"), std::nullopt);
    EXPECT_EQ(block_value(json, "http", "url"), std::nullopt);
}

} // namespace
