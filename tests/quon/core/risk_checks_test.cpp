// End-of-classification risk checks: a table of flows filled by hand, and
// flows that the parser and tracker build from the captures in risk_pcaps/
// (crafted by make_pcaps.py, recorded by make_real_captures.sh).

#include "risk_support.h"
#include "quon/core/address_lists.h"
#include "quon/core/packet.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using risk_test::Flow;
using risk_test::Module;
using risk_test::risks_of;
using Risks = std::map<uint32_t, std::string>;

constexpr uint8_t SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, FIN = 0x01;
constexpr uint32_t DPI = 6, BY_PORT = 1;

const Risks refused_server = {{50, "Connection refused (server)"}, {55, "TCP probing attempt"}};
const Risks refused = {{50, "Connection refused"}, {55, "TCP probing attempt"}};

// A bidirectional TCP flow: client 10.0.0.9:45678 (direction value 0) to
// server 10.0.0.2:8080, two packets each way.
void tcp_flow(quon_flow &flow) {
    flow.l4_protocol = 6;
    quon_parse_ip_address("10.0.0.9", &flow.client_address);
    quon_parse_ip_address("10.0.0.2", &flow.server_address);
    flow.client_port = htons(45678);
    flow.server_port = htons(8080);
    flow.sides_fixed = 1;
    flow.initiator_direction = 0;
    flow.packets = 4;
    flow.packets_by_direction[0] = 2;
    flow.packets_by_direction[1] = 2;
}

struct Case {
    const char *name;
    std::function<void(quon_flow &)> fill;
    Risks risks;
};

// The checks a flow meets when it is given up: the unidirectional check,
// then the end-of-classification checks.
void check_at_give_up(quon_module *module, quon_flow *flow) {
    quon_check_unidirectional_traffic(module, flow);
    quon_check_flow_risks(module, flow);
}

void run_cases(const Module &module, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        Flow flow;
        c.fill(flow.flow);
        testing::internal::CaptureStdout();
        check_at_give_up(module.get(), flow.get());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(risks_of(flow.flow), c.risks) << c.name;
        EXPECT_EQ(flow->risk_checks_done, 1) << c.name;
        EXPECT_EQ(flow->state, uint32_t{QUON_FLOW_DONE}) << c.name;
    }
}

TEST(FlowRiskChecks, ConnectionsAndHandshakes) {
    Module module;
    ASSERT_TRUE(module.ready());
    const std::vector<Case> cases = {
        {"ordinary", [](quon_flow &f) { tcp_flow(f); f.l4.tcp.flags_seen[0] = SYN | ACK | PSH; }, {}},
        {"SYN answered by RST", [](quon_flow &f) {
             tcp_flow(f);
             f.packets_by_direction[0] = f.packets_by_direction[1] = 1;
             f.l4.tcp.flags_seen[0] = SYN;
             f.l4.tcp.flags_seen[1] = RST | ACK;
         }, refused_server},
        {"SYN answered by RST, client on direction value 1", [](quon_flow &f) {
             tcp_flow(f);
             f.initiator_direction = 1;
             f.packets_by_direction[0] = f.packets_by_direction[1] = 1;
             f.l4.tcp.flags_seen[1] = SYN;
             f.l4.tcp.flags_seen[0] = RST | ACK;
         }, refused_server},
        {"RST after payload, one server packet", [](quon_flow &f) {
             tcp_flow(f);
             f.packets_by_direction[1] = 1;
             f.payload_packets = f.payload_packets_by_direction[0] = 1;
             f.l4.tcp.flags_seen[0] = SYN | ACK | PSH;
             f.l4.tcp.flags_seen[1] = RST;
         }, refused},
        {"RST after payload, more server packets", [](quon_flow &f) {
             tcp_flow(f);
             f.payload_packets = f.payload_packets_by_direction[0] = 1;
             f.l4.tcp.flags_seen[0] = SYN | ACK | PSH;
             f.l4.tcp.flags_seen[1] = SYN | ACK | RST;
         }, {}},
        {"client gives up with RST", [](quon_flow &f) {
             tcp_flow(f);
             f.l4.tcp.flags_seen[0] = SYN | RST;
             f.l4.tcp.flags_seen[1] = SYN | ACK;
         }, {{50, "Connection refused (client)"}, {55, "TCP probing attempt"}}},
        {"no SYN, RST back", [](quon_flow &f) {
             tcp_flow(f);
             f.packets_by_direction[1] = 1;
             f.l4.tcp.flags_seen[0] = FIN;
             f.l4.tcp.flags_seen[1] = RST | ACK;
         }, refused},
        {"no SYN, two RSTs back", [](quon_flow &f) {
             tcp_flow(f);
             f.l4.tcp.flags_seen[0] = FIN;
             f.l4.tcp.flags_seen[1] = RST | ACK;
         }, {}},
        {"slow SYN-ACK", [](quon_flow &f) {
             tcp_flow(f);
             f.l4.tcp.syn_time_ms = 1000;
             f.l4.tcp.synack_time_ms = 3000;
             f.l4.tcp.first_ack_time_ms = 3001;
         }, {{57, "Slow TCP 3WH (SYN_ACK): 2.0 sec"}}},
        {"SYN-ACK after exactly 1.5 s", [](quon_flow &f) {
             tcp_flow(f);
             f.l4.tcp.syn_time_ms = 1000;
             f.l4.tcp.synack_time_ms = 2500;
         }, {}},
        {"slow SYN-ACK and slow ACK", [](quon_flow &f) {
             tcp_flow(f);
             f.l4.tcp.syn_time_ms = 1000;
             f.l4.tcp.synack_time_ms = 2600;
             f.l4.tcp.first_ack_time_ms = 4350;
         }, {{57, "Slow TCP 3WH (SYN_ACK): 1.6 sec;Slow TCP 3WH (ACK): 1.8 sec"}}},
        {"no SYN time", [](quon_flow &f) {
             tcp_flow(f);
             f.l4.tcp.synack_time_ms = 9000;
             f.l4.tcp.first_ack_time_ms = 9001;
         }, {}},
        {"UDP flows skip the TCP checks", [](quon_flow &f) {
             tcp_flow(f);
             f.l4_protocol = 17;
             f.l4.tcp.flags_seen[0] = SYN;
             f.l4.tcp.flags_seen[1] = RST;
             f.l4.tcp.syn_time_ms = 1;
             f.l4.tcp.synack_time_ms = 9000;
         }, {}},
    };
    run_cases(module, cases);
}

TEST(FlowRiskChecks, OneWayTraffic) {
    Module module;
    ASSERT_TRUE(module.ready());
    const std::vector<Case> cases = {
        {"nothing from the server", [](quon_flow &f) { tcp_flow(f); f.packets_by_direction[1] = 0; },
         {{46, "No server to client traffic"}}},
        {"nothing from the client", [](quon_flow &f) { tcp_flow(f); f.packets_by_direction[0] = 0; },
         {{46, "No client to server traffic"}}},
        {"client on direction value 1, nothing back", [](quon_flow &f) {
             tcp_flow(f);
             f.initiator_direction = 1;
             f.packets_by_direction[0] = 0;
         }, {{46, "No server to client traffic"}}},
        {"to a multicast group", [](quon_flow &f) {
             tcp_flow(f);
             f.l4_protocol = 17;
             quon_parse_ip_address("239.1.2.3", &f.server_address);
             f.packets_by_direction[1] = 0;
         }, {}},
        {"to a subnet broadcast, TCP checks skipped too", [](quon_flow &f) {
             tcp_flow(f);
             quon_parse_ip_address("10.0.0.255", &f.server_address);
             f.packets_by_direction[1] = 0;
             f.l4.tcp.flags_seen[0] = SYN;
             f.l4.tcp.flags_seen[1] = RST;
         }, {}},
        {"MDNS over UDP", [](quon_flow &f) {
             tcp_flow(f);
             f.l4_protocol = 17;
             f.app_protocol = QUON_PROTO_MDNS;
             f.server_port = htons(5353);
             f.packets_by_direction[1] = 0;
         }, {}},
        {"MDNS over TCP is not exempt", [](quon_flow &f) {
             tcp_flow(f);
             f.app_protocol = QUON_PROTO_MDNS;
             f.confidence = DPI;
             f.server_port = htons(5353);
             f.packets_by_direction[1] = 0;
         }, {{46, "No server to client traffic"}}},
        {"NetFlow skips the TCP checks too", [](quon_flow &f) {
             tcp_flow(f);
             f.app_protocol = QUON_PROTO_NETFLOW;
             f.packets_by_direction[1] = 0;
             f.l4.tcp.flags_seen[0] = SYN;
             f.l4.tcp.flags_seen[1] = RST;
         }, {}},
    };
    run_cases(module, cases);
}

TEST(FlowRiskChecks, ClassificationLeavesTheOneWayQuestionOpen) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow flow;
    tcp_flow(flow.flow);
    flow->packets_by_direction[1] = 0;
    // Classified on its first packet: the answer may still come.
    quon_check_flow_risks(module.get(), flow.get());
    EXPECT_FALSE(quon_has_risk(flow.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    EXPECT_EQ(flow->unidirectional_checked, 0);
    quon_check_unidirectional_traffic(module.get(), flow.get());
    EXPECT_TRUE(quon_has_risk(flow.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    // Made once: a flow answered afterwards keeps what was decided.
    quon_clear_risk(module.get(), flow.get(), QUON_UNIDIRECTIONAL_TRAFFIC);
    quon_check_unidirectional_traffic(module.get(), flow.get());
    EXPECT_FALSE(quon_has_risk(flow.get(), QUON_UNIDIRECTIONAL_TRAFFIC));
    quon_check_unidirectional_traffic(nullptr, flow.get());
    quon_check_unidirectional_traffic(module.get(), nullptr);
}

TEST(FlowRiskChecks, ApplicationProbing) {
    Module module;
    ASSERT_TRUE(module.ready());
    auto probed = [](uint16_t app, uint32_t confidence, const char *host) {
        return [=](quon_flow &f) {
            tcp_flow(f);
            f.server_port = htons(app == QUON_PROTO_SSH ? 22 : 443);
            f.app_protocol = app;
            f.confidence = confidence;
            f.l4.tcp.flags_seen[0] = SYN | ACK | PSH;
            f.l4.tcp.flags_seen[1] = SYN | ACK | PSH;
            f.payload_packets = f.payload_packets_by_direction[0] = 2;
            if (host)
                f.host_name = quon_duplicate_string(host);
        };
    };
    const std::vector<Case> cases = {
        {"TLS without a name", probed(QUON_PROTO_TLS, DPI, nullptr), {{55, "TLS Probing"}}},
        {"TLS with a name", probed(QUON_PROTO_TLS, DPI, "example.org"), {}},
        {"TLS with an empty name", probed(QUON_PROTO_TLS, DPI, ""), {{55, "TLS Probing"}}},
        {"TLS by port", probed(QUON_PROTO_TLS, BY_PORT, nullptr), {}},
        {"SSH without a server banner",
         probed(QUON_PROTO_SSH, DPI, nullptr),
         {{55, "SSH Probing"}}},
        {"TLS, both sides sent payload",
         [&](quon_flow &f) {
             probed(QUON_PROTO_TLS, DPI, nullptr)(f);
             f.payload_packets_by_direction[1] = 1;
         },
         {}},
    };
    run_cases(module, cases);
}

TEST(FlowRiskChecks, ProtocolOnPortNotItsOwn) {
    Module module;
    ASSERT_TRUE(module.ready());
    auto classified = [](uint16_t app, uint16_t master, uint16_t client_port, uint16_t server_port) {
        return [=](quon_flow &f) {
            tcp_flow(f);
            f.app_protocol = app;
            f.master_protocol = master;
            f.confidence = DPI;
            f.client_port = htons(client_port);
            f.server_port = htons(server_port);
        };
    };
    const Risks tls_elsewhere = {{5, "Expected on port 443"}};
    const std::vector<Case> cases = {
        {"TLS on 8443", classified(QUON_PROTO_TLS, 0, 45678, 8443), tls_elsewhere},
        {"Google over TLS on 8443", classified(QUON_PROTO_GOOGLE, QUON_PROTO_TLS, 45678, 8443),
         tls_elsewhere},
        {"TLS on 443", classified(QUON_PROTO_TLS, 0, 45678, 443), {}},
        {"TLS from client port 443", classified(QUON_PROTO_TLS, 0, 443, 8443), {}},
        {"HTTP on 8080", classified(QUON_PROTO_HTTP, 0, 45678, 8080), {{5, "Expected on port 80"}}},
        {"plix over HTTP", classified(QUON_PROTO_PLIX, QUON_PROTO_HTTP, 45678, 8080), {}},
        {"FTP data on a high port", classified(QUON_PROTO_FTP_DATA, 0, 45678, 40000), {}},
        {"STUN anywhere", classified(QUON_PROTO_STUN, 0, 45678, 9999), {}},
        {"no default ports", classified(QUON_PROTO_GOOGLE, 0, 45678, 9999), {}},
        {"TLS over UDP: no UDP spans",
         [&](quon_flow &f) {
             classified(QUON_PROTO_TLS, 0, 45678, 8443)(f);
             f.l4_protocol = 17;
         },
         {}},
        {"unclassified", classified(0, 0, 45678, 8443), {}},
        // Registered ports that are the protocol's own.
        {"IRC on 6667", classified(QUON_PROTO_IRC, 0, 45678, 6667), {}},
        {"IRC on 6697", classified(QUON_PROTO_IRC, 0, 45678, 6697), {}},
        {"IRC on 7000",
         classified(QUON_PROTO_IRC, 0, 45678, 7000),
         {{5, "Expected on port 194,6665-6669,6697"}}},
        {"TLS on 853 (DNS over TLS)", classified(QUON_PROTO_TLS, 0, 45678, 853), {}},
        {"TLS on 6697 (IRC over TLS)", classified(QUON_PROTO_TLS, 0, 45678, 6697), {}},
        {"TLS on 6667", classified(QUON_PROTO_TLS, 0, 45678, 6667), tls_elsewhere},
        {"SMBv1 over NetBIOS on 445",
         classified(QUON_PROTO_SMBV1, QUON_PROTO_NETBIOS, 45678, 445),
         {}},
        {"SMBv2/3 over NetBIOS on 445",
         classified(QUON_PROTO_SMBV23, QUON_PROTO_NETBIOS, 45678, 445),
         {}},
        {"SMBv1 over NetBIOS on 8445",
         classified(QUON_PROTO_SMBV1, QUON_PROTO_NETBIOS, 45678, 8445),
         {{5, "Expected on port 139"}}},
    };
    run_cases(module, cases);
}

TEST(FlowRiskChecks, NonStandardPortKnobAndRuleSpans) {
    Module disabled([](quon_module *m) {
        ASSERT_EQ(quon_set_config(m, nullptr, "flow_risk.known_protocol_on_non_standard_port", "0"), 0);
    });
    ASSERT_TRUE(disabled.ready());
    Flow flow;
    tcp_flow(flow.flow);
    flow->app_protocol = QUON_PROTO_TLS;
    flow->confidence = DPI;
    flow->server_port = htons(8443);
    quon_check_flow_risks(disabled.get(), flow.get());
    EXPECT_EQ(flow->risk, 0u);

    // A protocol whose only spans came from rules is expected nowhere.
    Module ruled;
    ASSERT_TRUE(ruled.ready());
    quon_protocol_entry *entry = quon_protocol_entry_by_id(ruled.get(), QUON_PROTO_HTTP);
    ASSERT_NE(entry, nullptr);
    entry->tcp_ports[0].flags = 1;
    Flow http;
    tcp_flow(http.flow);
    http->app_protocol = QUON_PROTO_HTTP;
    http->confidence = DPI;
    quon_check_flow_risks(ruled.get(), http.get());
    EXPECT_EQ(http->risk, 0u);
}

TEST(FlowRiskChecks, ProtocolAgainstServerAddress) {
    Module module([](quon_module *m) {
        for (uint16_t id : {QUON_PROTO_GOOGLE, QUON_PROTO_APPLE, QUON_PROTO_AMAZONAWS})
            quon_protocol_entry_by_id(m, id)->flags |= QUON_PROTOCOL_IP_LIST_LOADED;
    });
    ASSERT_TRUE(module.ready());
    auto guessed = [](uint16_t app, uint16_t by_ip) {
        return [=](quon_flow &f) {
            tcp_flow(f);
            f.server_port = htons(443); // keeps the port check quiet for TLS
            f.app_protocol = app;
            f.master_protocol = QUON_PROTO_TLS;
            f.confidence = DPI;
            f.guessed_protocol_by_ip = by_ip;
        };
    };
    const Risks mismatch = {{21, "Quon protocol does not match the server IP address"}};
    const std::vector<Case> cases = {
        {"Google, no address guess", guessed(QUON_PROTO_GOOGLE, 0), mismatch},
        {"Google on a Google address", guessed(QUON_PROTO_GOOGLE, QUON_PROTO_GOOGLE), {}},
        {"Google on a cloud address", guessed(QUON_PROTO_GOOGLE, QUON_PROTO_GOOGLECLOUD), {}},
        {"Google on an Azure address", guessed(QUON_PROTO_GOOGLE, QUON_PROTO_AZURE), mismatch},
        {"Apple on an Akamai address", guessed(140, 467), {}},
        {"AmazonAWS on an AWS_S3 address", guessed(265, 463), {}},
        {"AmazonAWS on an Azure address", guessed(265, QUON_PROTO_AZURE), mismatch},
        {"YouTube: its list is not loaded", guessed(124, 0), {}},
    };
    run_cases(module, cases);
}

// A service becomes known by its addresses only through a list that says it
// is complete: then its flows to any other address are a mismatch. The
// shipped lists are all partial, so a test list stands in for one.
TEST(FlowRiskChecks, CompleteAddressListRaisesMismatches) {
    static const quon_ipv4_row ipv4[] = {{0xCB007100, 24, QUON_PROTO_AMAZONAWS}, {0, 0, 0}};
    static const quon_ipv6_row ipv6[] = {{"2001:db8:aa::", 48, QUON_PROTO_AMAZONAWS},
                                         {nullptr, 0, 0}};
    const Risks mismatch = {{21, "Quon protocol does not match the server IP address"}};
    struct Row {
        const char *name;
        bool complete;
        const char *server;
        Risks expected;
    };
    const Row rows[] = {
        {"partial list, server outside", false, "198.51.100.1", {}},
        {"complete list, server inside", true, "203.0.113.5", {}},
        {"complete list, server outside", true, "198.51.100.1", mismatch},
        {"complete list, IPv6 server inside", true, "2001:db8:aa::5", {}},
        {"complete list, IPv6 server outside", true, "2001:db8:bb::5", mismatch},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Module module;
        ASSERT_TRUE(module.ready());
        const quon_service_address_list list = {QUON_PROTO_AMAZONAWS, ipv4, ipv6, row.complete};
        quon_load_service_address_lists(module.get(), &list, 1);
        const quon_protocol_entry *entry =
            quon_protocol_entry_by_id(module.get(), QUON_PROTO_AMAZONAWS);
        EXPECT_EQ((entry->flags & QUON_PROTOCOL_IP_LIST_LOADED) != 0, row.complete);

        Flow flow;
        tcp_flow(flow.flow);
        const bool v6 = quon_parse_ip_address(row.server, &flow->server_address) == 6;
        flow->server_port = htons(443);
        flow->app_protocol = QUON_PROTO_AMAZONAWS;
        flow->master_protocol = QUON_PROTO_TLS;
        flow->confidence = DPI;
        flow->is_ipv6 = v6;
        flow->guessed_protocol_by_ip =
            v6 ? quon_protocol_by_ipv6(module.get(), flow->server_address.bytes)
               : quon_protocol_by_ipv4(module.get(), &flow->server_address.ipv4);
        quon_check_flow_risks(module.get(), flow.get());
        EXPECT_EQ(risks_of(flow.flow), row.expected);
    }
}

TEST(FlowRiskChecks, FinalState) {
    Module module;
    ASSERT_TRUE(module.ready());
    Flow monitored;
    tcp_flow(monitored.flow);
    monitored->state = QUON_FLOW_MONITORING;
    quon_check_flow_risks(module.get(), monitored.get());
    EXPECT_EQ(monitored->state, uint32_t{QUON_FLOW_MONITORING});
    EXPECT_EQ(monitored->risk_checks_done, 1);

    Flow done;
    tcp_flow(done.flow);
    done->state = QUON_FLOW_DONE;
    testing::internal::CaptureStdout();
    quon_check_flow_risks(module.get(), done.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Already classified!\n");
    EXPECT_EQ(done->state, uint32_t{QUON_FLOW_DONE});

    quon_check_flow_risks(nullptr, done.get());
    quon_check_flow_risks(module.get(), nullptr);
}

// ---- Flows filled from captured packets ----

struct Packet {
    uint64_t time_ms;
    std::vector<uint8_t> ip; // from the IP header on
};

// Ethernet frames of a classic little-endian pcap file.
std::vector<Packet> read_pcap(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto u32 = [&](size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    std::vector<Packet> packets;
    if (bytes.size() < 24 || u32(0) != 0xa1b2c3d4 || u32(20) != 1)
        return packets;
    for (size_t at = 24; at + 16 <= bytes.size();) {
        const uint32_t captured = u32(at + 8);
        const uint64_t time_ms = uint64_t{u32(at)} * 1000 + u32(at + 4) / 1000;
        at += 16;
        if (at + captured > bytes.size() || captured < 14)
            break;
        packets.push_back({time_ms, {bytes.begin() + at + 14, bytes.begin() + at + captured}});
        at += captured;
    }
    return packets;
}

// Parses and tracks every packet as packet processing does, so that the
// flow holds what the tracker records (and the scan risks it raises).
void track_packets(quon_module *module, quon_flow &flow, const std::vector<Packet> &packets) {
    for (const Packet &packet : packets) {
        flow.packets_seen++;
        ASSERT_EQ(quon_parse_packet(module, &flow, &flow.l4, packet.time_ms, packet.ip.data(),
                                    static_cast<uint16_t>(packet.ip.size()), nullptr),
                  0);
        quon_track_connection(module, &flow, &flow.l4);
    }
}

TEST(FlowRiskChecks, CapturedFlows) {
    Module module;
    ASSERT_TRUE(module.ready());
    const Risks silent = {{46, "No server to client traffic"}};
    auto scanned = [](const char *scan) {
        return Risks{{50, std::string(scan) + ";Connection refused"}, {55, "TCP probing attempt"}};
    };
    const Risks unanswered_null_scan = {{46, "No server to client traffic"}, {50, "TCP NULL scan"}};
    // What the HTTP dissector adds when packet processing classifies the
    // web flows: the port (80) it expected and the web risks of the request.
    const Risks http_on_other_port = {{5, "Expected on port 80"},
                                      {11, "Empty or missing User-Agent"}};
    // The crafted captures open with a SYN that has no TCP options, which
    // is the shape of mass scanners.
    auto bare_syn = [](Risks risks) {
        risks.insert({28, "Massive scanner detected"});
        return risks;
    };
    struct Capture {
        const char *file;
        Risks risks;
        Risks classified = {}; // added by the dissectors
    } captures[] = {
        {"refused.pcap", bare_syn(refused_server)},
        {"refused_low_port.pcap", bare_syn(refused_server)},
        {"null_scan.pcap", scanned("TCP NULL scan")},
        {"xmas_scan.pcap", scanned("TCP XMAS scan")},
        {"fin_scan.pcap", scanned("TCP FIN scan")},
        {"null_scan_open.pcap", unanswered_null_scan},
        {"slow_synack.pcap", bare_syn({{57, "Slow TCP 3WH (SYN_ACK): 2.0 sec"}}), http_on_other_port},
        {"slow_ack.pcap", bare_syn({{57, "Slow TCP 3WH (ACK): 1.7 sec"}}), http_on_other_port},
        {"ordinary.pcap", bare_syn({}), http_on_other_port},
        {"udp_client_only.pcap", silent},
        {"udp_server_only.pcap", {{46, "No client to server traffic"}}},
        // Recorded between namespaces by make_real_captures.sh.
        {"curl_refused.pcap", refused_server},
        {"curl_ordinary.pcap", {}, {{5, "Expected on port 80"}, {12, "Found host 10.77.0.2"}}},
        {"kernel_null_scan.pcap", scanned("TCP NULL scan")},
        {"kernel_xmas_scan.pcap", scanned("TCP XMAS scan")},
        {"kernel_fin_scan.pcap", scanned("TCP FIN scan")},
        {"kernel_null_scan_open.pcap", unanswered_null_scan},
        {"udp_unanswered.pcap", silent},
    };
    for (const Capture &capture : captures) {
        const std::vector<Packet> packets =
            read_pcap(zolt_test::source_dir() + "/quon/core/risk_pcaps/" + capture.file);
        ASSERT_FALSE(packets.empty()) << capture.file;
        Flow flow;
        track_packets(module.get(), flow.flow, packets);
        check_at_give_up(module.get(), flow.get());
        EXPECT_EQ(risks_of(flow.flow), capture.risks) << capture.file;

        // The same packets through packet processing and giving up, which
        // run the end checks once (whichever comes first).
        auto *processed = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
        ASSERT_NE(processed, nullptr);
        for (const Packet &packet : packets)
            quon_classify_packet(module.get(), processed, packet.ip.data(),
                                 static_cast<uint16_t>(packet.ip.size()), packet.time_ms, nullptr);
        const quon_classification result = quon_give_up(module.get(), processed);
        EXPECT_EQ(result.state, uint32_t{QUON_FLOW_DONE}) << capture.file;
        Risks classified = capture.risks;
        classified.insert(capture.classified.begin(), capture.classified.end());
        EXPECT_EQ(risks_of(*processed), classified) << capture.file;
        quon_dispose_flow(processed);
    }
}

} // namespace
