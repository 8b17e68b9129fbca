// NetBIOS, SMB and discovery dissectors: what the crafted rows
// (rows/discovery.txt) cannot show. The NetBIOS name decoder on its own;
// the SSDP record, refilled on one flow without a leak, left alone when the
// flow's union holds another protocol's data, and exported in its key
// order; and the SLP URLs, which are not exported: they are checked against
// the URLs that the rows' tshark filters name, on the rows' own bytes.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

// 2023-11-14 22:13:20 UTC: a clock of this century.
constexpr uint64_t start_ms = 1700000000000;

// First-level encoding: the length byte, then two letters 'A'..'P' per byte.
std::string encoded_name(const std::string &name) {
    std::string out(1, static_cast<char>(2 * name.size()));
    for (unsigned char byte : name) {
        out += static_cast<char>('A' + (byte >> 4));
        out += static_cast<char>('A' + (byte & 0x0F));
    }
    return out;
}

struct DecodeCase {
    const char *label;
    std::string input;
    size_t size;
    int result;
    const char *name;
};

TEST(NetbiosName, Decodes) {
    const std::string server = encoded_name(std::string("FILESERVER     ") + '\x20');
    const std::string browse = encoded_name(std::string("\x01\x02__MSBROWSE__\x02\x01", 16));
    std::string stops = encoded_name("AB CD");
    stops[5] = 'Z'; // the third character's first letter
    const DecodeCase cases[] = {
        {"blanks and blank suffix go", server, 63, 10, "FILESERVER"},
        {"non-printable characters are skipped", browse, 63, 12, "__MSBROWSE__"},
        {"a letter outside A..P ends the name", stops, 63, 2, "AB"},
        {"size - 1 characters fill the output", encoded_name("ABC"), 4, 3, "ABC"},
        {"one more does not fit", encoded_name("ABCD"), 4, -1, ""},
        {"an empty name", std::string(1, '\0'), 63, 0, ""},
        {"blanks only", encoded_name("    "), 63, 0, ""},
        {"an odd length counts whole pairs", std::string("\x05" "EBECE", 6), 63, 2, "AB"},
        {"one byte short", server.substr(0, server.size() - 1), 63, -1, nullptr},
        {"longer than the output", encoded_name(std::string(63, 'A')), 63, -1, nullptr},
        {"the longest that fits", encoded_name(std::string(62, 'A')), 63, 62, nullptr},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.label);
        char out[64];
        std::memset(out, 'x', sizeof(out));
        const int result =
            quon_decode_netbios_name(reinterpret_cast<const uint8_t *>(c.input.data()),
                                     c.input.size(), out, c.size);
        EXPECT_EQ(result, c.result);
        if (c.name) {
            EXPECT_STREQ(out, c.name);
        }
    }
    char out[4];
    EXPECT_EQ(quon_decode_netbios_name(nullptr, 0, out, sizeof(out)), -1);
}

std::string notify(const std::string &usn, const std::string &location) {
    return "NOTIFY * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "CACHE-CONTROL: max-age=1810\r\n"
           "LOCATION: " + location + "\r\n"
           "NT: upnp:rootdevice\r\n"
           "NTS: ssdp:alive\r\n"
           "SERVER: Debian/12 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0\r\n"
           "USN: " + usn + "\r\n"
           "BOOTID.UPNP.ORG: 7\r\n"
           "SECURELOCATION.UPNP.ORG: https://192.0.2.20:8201/rootDesc.xml\r\n"
           "MAN: \"ssdp:discover\"\r\n"
           "MX: 3\r\n"
           "ST: ssdp:all\r\n"
           "User-Agent: zolt/1 UPnP/1.1\r\n"
           "\r\n";
}

FlowEndpoints ssdp_flow() { return FlowEndpoints{17, "192.0.2.20", "239.255.255.250", 1900, 1900}; }

TEST(SsdpRecord, ExportsHeadersInOrderWithoutBootid) {
    FlowHarness harness(ssdp_flow());
    harness.send(Side::client, notify("uuid:1::upnp:rootdevice", "http://192.0.2.20:8200/a.xml"),
                 start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_SSDP);
    EXPECT_STREQ(harness.flow()->protocol_data.ssdp.bootid, "7");
    const std::string json = harness.classification_json();
    // The serializer writes '/' as "\/".
    const std::string block =
        R"("ssdp": {"METHOD":"NOTIFY","CACHE-CONTROL":"max-age=1810",)"
        R"("LOCATION":"http:\/\/192.0.2.20:8200\/a.xml","NT":"upnp:rootdevice",)"
        R"("NTS":"ssdp:alive","SERVER":"Debian\/12 DLNADOC\/1.50 UPnP\/1.0 MiniDLNA\/1.3.0",)"
        R"("USN":"uuid:1::upnp:rootdevice",)"
        R"("SECURELOCATION.UPNP.ORG":"https:\/\/192.0.2.20:8201\/rootDesc.xml",)"
        R"("MAN":"\"ssdp:discover\"","MX":"3","ST":"ssdp:all","USER_AGENT":"zolt\/1 UPnP\/1.1"})";
    EXPECT_NE(json.find(block), std::string::npos) << json;
    EXPECT_EQ(json.find("BOOTID"), std::string::npos);
    EXPECT_STREQ(harness.flow()->host_name, "239.255.255.250");
    EXPECT_STREQ(harness.flow()->http.user_agent, "zolt/1 UPnP/1.1");
}

// The helper runs again on the same message and on a later one: each run
// frees the texts it replaces (the leak checker of the sanitized build
// watches), and the record ends with the later message's values.
TEST(SsdpRecord, HelperRunTwiceReplacesValues) {
    FlowHarness harness(ssdp_flow());
    harness.send(Side::client, notify("uuid:1", "http://192.0.2.20:8200/a.xml"), start_ms);
    ASSERT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_SSDP);
    quon_search_ssdp_helper(harness.module(), harness.flow());
    EXPECT_STREQ(harness.flow()->protocol_data.ssdp.usn, "uuid:1");

    harness.send(Side::client, notify("uuid:2", "http://192.0.2.20:8200/b.xml"));
    quon_search_ssdp_helper(harness.module(), harness.flow());
    const quon_ssdp_metadata &ssdp = harness.flow()->protocol_data.ssdp;
    EXPECT_STREQ(ssdp.usn, "uuid:2");
    EXPECT_STREQ(ssdp.location, "http://192.0.2.20:8200/b.xml");
    EXPECT_STREQ(ssdp.method, "NOTIFY"); // the helper keeps the method
}

// A union that holds another protocol's record is left alone, and so is a
// flow that is not SSDP.
TEST(SsdpRecord, OtherDataAndOtherProtocolsAreLeftAlone) {
    FlowHarness harness(ssdp_flow());
    harness.send(Side::client, notify("uuid:1", "http://192.0.2.20:8200/a.xml"), start_ms);
    quon_flow *flow = harness.flow();
    quon_release_flow_data(flow);
    flow->protocol_data = {};
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_MINING;
    quon_search_ssdp_helper(harness.module(), flow);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_MINING);
    EXPECT_EQ(flow->protocol_data.ssdp.usn, nullptr);

    flow->protocol_data_kind = QUON_PROTOCOL_DATA_NONE;
    flow->app_protocol = QUON_PROTO_HTTP;
    quon_search_ssdp_helper(harness.module(), flow);
    EXPECT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
    flow->app_protocol = QUON_PROTO_SSDP;
}

// ---- SLP URLs against the rows' tshark filters ----------------------------

struct SlpRow {
    std::string id;
    std::string bytes;
    std::vector<std::string> urls; // the quoted texts of its url filters
};

std::string hex_bytes(std::istringstream &words) {
    std::string out, word;
    while (words >> word)
        for (size_t i = 0; i + 1 < word.size(); i += 2)
            out += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    return out;
}

// The rows of discovery.txt whose packets are hex only and whose tshark
// filter is about SLP.
std::vector<SlpRow> slp_rows() {
    std::ifstream file(zolt_test::source_dir() + "/quon/protocols/rows/discovery.txt");
    std::vector<SlpRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "row") {
            rows.push_back({line.substr(4), "", {}});
            continue;
        }
        if (rows.empty() || !rows.back().id.starts_with("slp_v2_"))
            continue;
        if (key == "c" || key == "+")
            rows.back().bytes += hex_bytes(words);
        else if (key == "tshark") {
            // ... url == "<text>" (and ...)
            for (size_t at = line.find("url == \""); at != std::string::npos;
                 at = line.find("url == \"", at + 1)) {
                const size_t begin = at + 8;
                rows.back().urls.push_back(line.substr(begin, line.find('"', begin) - begin));
            }
        }
    }
    std::erase_if(rows, [](const SlpRow &row) { return !row.id.starts_with("slp_v2_"); });
    return rows;
}

TEST(SlpUrls, EqualWhatTsharkReadsInTheRows) {
    const std::vector<SlpRow> rows = slp_rows();
    ASSERT_GE(rows.size(), 15u);
    for (const SlpRow &row : rows) {
        SCOPED_TRACE(row.id);
        FlowHarness harness(FlowEndpoints{17, "192.0.2.10", "192.0.2.20", 50000, 427});
        harness.send(Side::client, row.bytes, start_ms);
        const quon_flow *flow = harness.flow();
        if (flow->app_protocol != QUON_PROTO_SERVICE_LOCATION_PROTOCOL)
            continue;
        ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_SLP);
        const quon_slp_metadata &slp = *flow->protocol_data.slp;
        std::vector<std::string> expected;
        for (size_t i = 0; i < row.urls.size() && i < 4; i++)
            expected.push_back(row.urls[i].substr(0, 47));
        std::vector<std::string> urls(slp.urls, slp.urls + slp.url_count);
        EXPECT_EQ(urls, expected);
    }
}

} // namespace
