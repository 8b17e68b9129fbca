// FastCGI on captures of apache2's mod_proxy_fcgi and of nginx in front of
// fcgiwrap (web_captures/make_captures.sh re-creates them): what the flow
// keeps of the PARAMS record, against the request curl sent and against the
// variables tshark reads from the same record.

#include "flow_harness.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using zolt_test::FlowHarness;

std::string capture_path(const std::string &name) {
    const char *folder = std::getenv("WEB_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/" + name + ".pcap";
    return zolt_test::source_dir() + "/quon/protocols/web_captures/" + name + ".pcap";
}

struct FastcgiCapture {
    const char *name;
    uint16_t app;
    bool malformed;         // the PARAMS pairs did not end at the record's end
    const char *method;     // as curl sent it; nullptr: nothing kept
    const char *user_agent; // at most 31 characters
    const char *host;
};

const FastcgiCapture captures[] = {
    {"fastcgi_apache", QUON_PROTO_FASTCGI, false, "GET", "curl/7.88.1", "10.78.1.2"},
    // A user agent of 128 bytes or more has a four-byte length.
    {"fastcgi_apache_long_value", QUON_PROTO_FASTCGI, true, nullptr, nullptr, nullptr},
    // Four records in the first segment, walked; nginx pads its PARAMS
    // record, which the one-byte pair walk does not take.
    {"fastcgi", QUON_PROTO_FASTCGI, true, nullptr, nullptr, nullptr},
};

// The CGI variables tshark reads from the capture's PARAMS records.
std::map<std::string, std::string> tshark_params(const std::string &path) {
    const std::string command = "tshark -r '" + path + "' -d tcp.port==9000,fcgi -V 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::map<std::string, std::string> params;
    if (!pipe)
        return params;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line, std::strcspn(line, "\n"));
        const size_t start = text.find_first_not_of(' ');
        const size_t equals = text.find(" = ");
        if (start == std::string::npos || equals == std::string::npos || equals < start)
            continue;
        params.emplace(text.substr(start, equals - start), text.substr(equals + 3));
    }
    return params;
}

class FastcgiCaptures : public testing::TestWithParam<FastcgiCapture> {};

TEST_P(FastcgiCaptures, KeepsTheRequest) {
    const FastcgiCapture &c = GetParam();
    FlowHarness h;
    const auto packets = zolt_test::read_ip_packets(capture_path(c.name));
    ASSERT_FALSE(packets.empty()) << capture_path(c.name);
    for (const auto &packet : packets)
        h.feed(packet.bytes, packet.time_ms);
    const quon_flow *flow = h.flow();
    EXPECT_EQ(flow->app_protocol, c.app);
    EXPECT_EQ(flow->master_protocol, 0);
    EXPECT_EQ(zolt_test::has_risk(flow, QUON_MALFORMED_PACKET), c.malformed);
    const quon_fastcgi_metadata &fastcgi = flow->protocol_data.fastcgi;
    if (!c.method) {
        EXPECT_EQ(fastcgi.method, 0u);
        EXPECT_EQ(flow->host_name, nullptr);
        return;
    }
    EXPECT_EQ(fastcgi.method, quon_parse_http_method(c.method, std::strlen(c.method)));
    EXPECT_STREQ(fastcgi.user_agent, c.user_agent);
    ASSERT_NE(flow->host_name, nullptr);
    EXPECT_STREQ(flow->host_name, c.host);

    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no tshark";
    const auto params = tshark_params(capture_path(c.name));
    ASSERT_TRUE(params.count("REQUEST_METHOD")) << "tshark read no PARAMS record";
    EXPECT_EQ(params.at("REQUEST_METHOD"), c.method);
    EXPECT_EQ(params.at("HTTP_USER_AGENT").substr(0, 31), fastcgi.user_agent);
    EXPECT_EQ(params.at("HTTP_HOST"), flow->host_name);
    EXPECT_EQ(params.count("SCRIPT_URL") ? params.at("SCRIPT_URL").substr(0, 63) : "",
              std::string(fastcgi.url));
}

INSTANTIATE_TEST_SUITE_P(Captures, FastcgiCaptures, testing::ValuesIn(captures),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
