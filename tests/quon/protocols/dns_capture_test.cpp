// The DNS dissector on captures made by dig against unbound, by
// avahi-resolve against avahi-daemon and by a resolution followed by a
// connection (dns_captures/make_captures.sh re-creates them): each DNS
// record against tshark's reading of the same messages, the risks of each
// capture, and the first-packet classification of the connection that
// follows a resolution.

#include "support/command.h"
#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include "quon/core/flow.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// DNS_CAPTURE_DIR points the tests at freshly made captures.
std::string capture_path(const std::string &name) {
    const char *folder = std::getenv("DNS_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/" + name + ".pcap";
    return zolt_test::source_dir() + "/quon/protocols/dns_captures/" + name + ".pcap";
}

// The flows of a capture in one module, as a host keeps them: by transport
// and the unordered pair of endpoints. A later IPv4 fragment (no transport
// header) belongs to the last flow between its two addresses.
class CaptureRun {
public:
    struct Flow {
        zolt_test::FlowPtr record = zolt_test::new_flow();
        uint8_t transport = 0;
        uint16_t ports[2] = {}; // as first seen: source, destination
    };

    explicit CaptureRun(const std::string &name) {
        module_ = zolt_test::finalized_module();
        const auto packets = zolt_test::read_ip_packets(capture_path(name));
        EXPECT_FALSE(packets.empty()) << capture_path(name);
        for (const auto &packet : packets)
            feed(packet);
    }

    std::vector<Flow *> flows() {
        std::vector<Flow *> out;
        for (auto &[key, flow] : flows_)
            out.push_back(&flow);
        return out;
    }
    // The flow with this server port.
    Flow *by_port(uint16_t port) {
        for (auto &[key, flow] : flows_)
            if (flow.ports[1] == port)
                return &flow;
        return nullptr;
    }

private:
    void feed(const zolt_test::TimedPacket &packet) {
        const zolt_test::Bytes &b = packet.bytes;
        if (b.size() < 20 || (b[0] >> 4) != 4)
            return;
        const size_t ihl = (b[0] & 0x0F) * 4u;
        const uint8_t transport = b[9];
        const std::string addresses =
            std::min(std::string(b.begin() + 12, b.begin() + 16), std::string(b.begin() + 16, b.begin() + 20)) +
            std::max(std::string(b.begin() + 12, b.begin() + 16), std::string(b.begin() + 16, b.begin() + 20));
        std::string key;
        const bool later_fragment = ((b[6] << 8 | b[7]) & 0x1FFF) != 0;
        uint16_t source = 0, destination = 0;
        if (later_fragment) {
            key = last_key_[addresses];
        } else if (b.size() >= ihl + 4) {
            source = static_cast<uint16_t>(b[ihl] << 8 | b[ihl + 1]);
            destination = static_cast<uint16_t>(b[ihl + 2] << 8 | b[ihl + 3]);
            key = addresses + char(transport) + std::to_string(std::min(source, destination)) + "-" +
                  std::to_string(std::max(source, destination));
            last_key_[addresses] = key;
        }
        if (key.empty())
            return;
        Flow &flow = flows_[key];
        if (flow.transport == 0) {
            flow.transport = transport;
            flow.ports[0] = source;
            flow.ports[1] = destination;
        }
        quon_classify_packet(module_.get(), flow.record.get(), b.data(),
                             static_cast<uint16_t>(b.size()), packet.time_ms, nullptr);
    }

    zolt_test::ModulePtr module_;
    std::map<std::string, Flow> flows_;
    std::map<std::string, std::string> last_key_;
};

// ---- each capture's result ---------------------------------------------------

struct CaptureCase {
    const char *name;
    uint16_t protocol;                                   // of the flow to port 53 (5353)
    std::vector<std::pair<uint32_t, std::string>> risks; // risk and its note ("": any)
    int addresses; // stored; -1: not checked
    const char *resolver_site;
};

const CaptureCase capture_cases[] = {
    {"a_nine_records", QUON_PROTO_DNS, {}, 8, ""},
    {"tcp_nine_records", QUON_PROTO_DNS, {}, 8, ""},
    {"aaaa_noedns", QUON_PROTO_DNS, {}, 1, ""},
    {"ptr", QUON_PROTO_DNS, {}, 0, ""},
    {"zero_ttl", QUON_PROTO_DNS, {{QUON_MINOR_ISSUES, "DNS Record with zero TTL"}}, 1, ""},
    {"nxdomain", QUON_PROTO_DNS, {{QUON_ERROR_CODE_DETECTED, "DNS Error Code NXDOMAIN"}}, 0, ""},
    // A label of 49 'a': a generated-looking name that resolved.
    {"long_label", QUON_PROTO_DNS,
     {{QUON_DNS_SUSPICIOUS_TRAFFIC, "Long DNS host name"},
      {QUON_RISKY_DOMAIN, "DGA Name Query with no Error Code"}},
     1, ""},
    {"nsid", QUON_PROTO_DNS, {}, 8, "xyz"},
    // The answer leaves in three fragments; the query's EDNS size covers it.
    {"txt_fragmented", QUON_PROTO_DNS, {{QUON_DNS_FRAGMENTED, ""}}, 0, ""},
    {"txt_truncated", QUON_PROTO_DNS, {}, 0, ""},
    {"resolved_then_connect", QUON_PROTO_DNS, {}, 1, ""},
    // Which of the multicast flows is looked at depends on the timing.
    {"mdns_resolve", QUON_PROTO_MDNS, {}, -1, ""},
};

// Every risk the DNS dissector raises.
constexpr uint64_t dns_risks = [] {
    uint64_t mask = 0;
    for (uint32_t risk : {QUON_MALFORMED_PACKET, QUON_INVALID_CHARACTERS, QUON_DNS_SUSPICIOUS_TRAFFIC,
                          QUON_ERROR_CODE_DETECTED, QUON_RISKY_DOMAIN, QUON_MINOR_ISSUES,
                          QUON_DNS_LARGE_PACKET, QUON_DNS_FRAGMENTED})
        mask |= uint64_t{1} << risk;
    return mask;
}();

class DnsCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(DnsCapture, ClassifiesAndRaises) {
    const CaptureCase &c = GetParam();
    CaptureRun run(c.name);
    CaptureRun::Flow *dns = run.by_port(c.protocol == QUON_PROTO_MDNS ? 5353 : 53);
    ASSERT_NE(dns, nullptr);
    quon_flow *flow = dns->record.get();
    EXPECT_EQ(flow->app_protocol, c.protocol);
    uint64_t expected = 0;
    for (const auto &[risk, note] : c.risks) {
        expected |= uint64_t{1} << risk;
        if (!note.empty()) {
            const char *text = nullptr;
            for (uint32_t i = 0; i < flow->risk_note_count; i++)
                if (flow->risk_notes[i].risk == risk)
                    text = flow->risk_notes[i].text;
            EXPECT_STREQ(text, note.c_str());
        }
    }
    EXPECT_EQ(flow->risk & dns_risks, expected);
    const quon_dns_metadata &metadata = *flow->protocol_data.dns;
    if (c.addresses >= 0) {
        EXPECT_EQ(metadata.num_addresses, c.addresses);
    }
    EXPECT_EQ(std::string(metadata.resolver_site, strnlen(metadata.resolver_site, 3)), c.resolver_site);
    // Every DNS flow saw its response (multicast ones have none to wait
    // for); one with answers ends the extra dissection, a truncated one
    // without answers leaves it waiting for a retry.
    for (CaptureRun::Flow *each : run.flows()) {
        const quon_flow *record = each->record.get();
        if (record->app_protocol != QUON_PROTO_DNS)
            continue;
        EXPECT_GT(record->packets_by_direction[0], 0);
        EXPECT_GT(record->packets_by_direction[1], 0);
        EXPECT_FALSE(record->protocol_data.dns->is_query);
        EXPECT_EQ(record->extra_dissection != nullptr, record->protocol_data.dns->num_answers == 0)
            << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, DnsCapture, testing::ValuesIn(capture_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- agreement with tshark -------------------------------------------------------

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, separator);)
        out.push_back(field);
    return out;
}

struct TsharkMessage {
    bool response = false;
    unsigned id = 0, rcode = 0;
    std::string name;
    unsigned qtype = 0;
    std::vector<std::string> types, ttls, a, aaaa;
    std::string udp_size;
    unsigned answers = 0, authority = 0, additional = 0;
};

std::vector<TsharkMessage> tshark_messages(const std::string &path, uint16_t port) {
    const std::string command =
        "tshark -r '" + path + "' -Y 'dns && (udp.port == " + std::to_string(port) +
        " || tcp.port == " + std::to_string(port) +
        ")' -T fields -E separator=/t -E aggregator=, -e dns.flags.response -e dns.id "
        "-e dns.flags.rcode -e dns.qry.name -e dns.qry.type -e dns.resp.type -e dns.resp.ttl "
        "-e dns.a -e dns.aaaa -e dns.rr.udp_payload_size -e dns.count.answers "
        "-e dns.count.auth_rr -e dns.count.add_rr 2>/dev/null";
    const zolt_test::CommandResult result = zolt_test::run_command(command);
    std::vector<TsharkMessage> messages;
    for (const std::string &line : split(result.output, '\n')) {
        std::vector<std::string> f = split(line, '\t');
        f.resize(13);
        TsharkMessage m;
        m.response = f[0] == "1" || f[0] == "True";
        m.id = static_cast<unsigned>(std::stoul(f[1].empty() ? "0" : f[1], nullptr, 0));
        m.rcode = static_cast<unsigned>(std::atoi(f[2].c_str()));
        m.name = split(f[3], ',').empty() ? "" : split(f[3], ',')[0];
        m.qtype = static_cast<unsigned>(std::atoi(f[4].c_str()));
        m.types = split(f[5], ',');
        m.ttls = split(f[6], ',');
        m.a = split(f[7], ',');
        m.aaaa = split(f[8], ',');
        m.udp_size = f[9];
        m.answers = static_cast<unsigned>(std::atoi(f[10].c_str()));
        m.authority = static_cast<unsigned>(std::atoi(f[11].c_str()));
        m.additional = static_cast<unsigned>(std::atoi(f[12].c_str()));
        messages.push_back(m);
    }
    return messages;
}

TEST_P(DnsCapture, AgreesWithTshark) {
    const CaptureCase &c = GetParam();
    if (c.protocol != QUON_PROTO_DNS)
        GTEST_SKIP() << "multicast exchanges hold several messages per flow";
    if (!zolt_test::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    const std::vector<TsharkMessage> messages = tshark_messages(capture_path(c.name), 53);
    ASSERT_GE(messages.size(), 2u);
    const TsharkMessage &query = messages.front();
    const TsharkMessage &response = messages.back();
    ASSERT_FALSE(query.response);
    ASSERT_TRUE(response.response);

    CaptureRun run(c.name);
    const quon_flow *flow = run.by_port(53)->record.get();
    const quon_dns_metadata &dns = *flow->protocol_data.dns;
    std::string name = query.name;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    EXPECT_STREQ(flow->host_name, name.c_str());
    EXPECT_EQ(dns.transaction_id, response.id);
    EXPECT_EQ(dns.reply_code, response.rcode);
    EXPECT_EQ(dns.query_type, query.qtype);
    EXPECT_EQ(dns.num_answers, (response.answers + response.authority + response.additional) & 0xFF);
    // The EDNS size of the last message that carried one.
    std::string udp_size;
    for (const TsharkMessage &m : messages)
        if (!m.udp_size.empty())
            udp_size = m.udp_size;
    EXPECT_EQ(std::to_string(dns.edns_udp_size), udp_size.empty() ? "0" : udp_size);

    // The addresses in answer order with their TTLs, at most eight; the
    // type of the last answer kept.
    std::vector<std::string> expected_addresses;
    size_t next_a = 0, next_aaaa = 0;
    if (response.answers > 0 && response.types.size() >= std::min<size_t>(response.answers, 8)) {
        EXPECT_EQ(dns.rsp_type, std::stoul(response.types[std::min<size_t>(response.answers, 8) - 1]));
    }
    for (size_t i = 0; i < response.answers && i < response.types.size(); i++) {
        const std::string ttl = i < response.ttls.size() ? response.ttls[i] : "?";
        if (response.types[i] == "1" && next_a < response.a.size())
            expected_addresses.push_back(response.a[next_a++] + ",ttl=" + ttl);
        else if (response.types[i] == "28" && next_aaaa < response.aaaa.size())
            expected_addresses.push_back(response.aaaa[next_aaaa++] + ",ttl=" + ttl);
    }
    if (expected_addresses.size() > 8)
        expected_addresses.resize(8);
    std::vector<std::string> kept;
    for (uint8_t i = 0; i < dns.num_addresses; i++) {
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(dns.is_ipv6[i] ? AF_INET6 : AF_INET, dns.addresses[i], text, sizeof(text));
        kept.push_back(std::string(text) + ",ttl=" + std::to_string(dns.ttls[i]));
    }
    EXPECT_EQ(kept, expected_addresses);
}

// ---- the connection after the resolution ---------------------------------------------

TEST(DnsCaptureFirstPacket, ConnectionClassifiedFromTheResolution) {
    zolt_test::ModulePtr probe = zolt_test::finalized_module();
    zolt_test::FlowPtr scratch = zolt_test::new_flow();
    quon_host_match match{};
    if (quon_match_host_name(probe.get(), scratch.get(), "www.github.com", 14, &match,
                             QUON_PROTO_DNS, false) != QUON_PROTO_GITHUB)
        GTEST_SKIP() << "host-name matching finds nothing in this build";
    CaptureRun run("resolved_then_connect");
    CaptureRun::Flow *connection = run.by_port(80);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->record->fpc.app, QUON_PROTO_GITHUB);
    EXPECT_EQ(connection->record->fpc_confidence, QUON_FPC_DNS);
}

} // namespace
