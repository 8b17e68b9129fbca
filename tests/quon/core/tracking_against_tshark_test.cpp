// Flow tracking on real traffic against tshark's TCP analysis: curl
// downloads from python's http.server between network namespaces, through
// a bridge that drops and duplicates frames (fixtures/make_http_capture.sh).
// The engine's client must be tshark's SYN sender, and every segment the
// engine calls a retransmission must be one tshark flags as a
// retransmission, out-of-order or keep-alive segment.

#include "quon/core/packet.h"
#include "support/command.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace zolt_test;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};

struct FlowRecord {
    quon_flow *flow = nullptr;
    std::string first_endpoint; // for messages
    // The capture holds the flow from its SYN on (connections made before
    // the capture started may still be closing in it).
    bool starts_with_syn = false;
};

std::string endpoint(const uint8_t *address, uint16_t port) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

std::set<uint32_t> tshark_frames(const std::string &pcap, const std::string &filter) {
    const CommandResult result = run_command("tshark -r " + pcap + " -Y '" + filter +
                                             "' -T fields -e frame.number 2>/dev/null");
    std::set<uint32_t> frames;
    std::stringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            frames.insert(static_cast<uint32_t>(std::stoul(line)));
    return frames;
}

std::set<std::string> tshark_syn_senders(const std::string &pcap) {
    const CommandResult result = run_command(
        "tshark -r " + pcap +
        " -Y 'tcp.flags.syn==1 && tcp.flags.ack==0' -T fields -e ip.src -e tcp.srcport"
        " -E separator=: 2>/dev/null");
    std::set<std::string> senders;
    std::stringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            senders.insert(line);
    return senders;
}

// Tracks every packet of the capture and checks it against tshark; the
// number of segments the engine flagged as retransmissions.
size_t check_capture(const std::string &pcap) {
    std::unique_ptr<quon_module, ModuleDeleter> module(quon_create_module(nullptr));
    EXPECT_NE(module, nullptr);
    if (!module)
        return 0;

    // Flows keyed by the endpoints in a fixed order.
    std::map<std::tuple<std::string, std::string>, FlowRecord> flows;
    std::set<uint32_t> engine_retransmissions;
    size_t tracked = 0;
    for (const TimedPacket &packet : read_ip_packets(pcap)) {
        const uint8_t *ip = packet.bytes.data();
        if (packet.bytes.size() < 40 || (ip[0] >> 4) != 4)
            continue;
        const size_t header = (ip[0] & 0x0F) * 4u;
        if (packet.bytes.size() < header + 20)
            continue;
        const std::string source = endpoint(ip + 12, static_cast<uint16_t>(ip[header] << 8 | ip[header + 1]));
        const std::string destination =
            endpoint(ip + 16, static_cast<uint16_t>(ip[header + 2] << 8 | ip[header + 3]));
        FlowRecord &record = flows[source < destination ? std::make_tuple(source, destination)
                                                        : std::make_tuple(destination, source)];
        if (!record.flow) {
            record.flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
            record.first_endpoint = source;
            record.starts_with_syn = (ip[header + 13] & 0x12) == 0x02;
        }
        quon_flow *flow = record.flow;
        flow->packets_seen++;
        EXPECT_EQ(quon_parse_packet(module.get(), flow, &flow->l4, packet.time_ms,
                                    packet.bytes.data(),
                                    static_cast<uint16_t>(packet.bytes.size()), nullptr),
                  0)
            << "frame " << packet.frame;
        quon_track_connection(module.get(), flow, &flow->l4);
        tracked++;
        if (module->packet.retransmission)
            engine_retransmissions.insert(packet.frame);
    }
    EXPECT_GT(tracked, 100u);

    // Sides.
    const std::set<std::string> syn_senders = tshark_syn_senders(pcap);
    EXPECT_FALSE(syn_senders.empty());
    std::set<std::string> engine_clients;
    for (auto &[key, record] : flows) {
        const quon_flow *flow = record.flow;
        if (record.starts_with_syn) {
            engine_clients.insert(endpoint(flow->client_address.bytes, ntohs(flow->client_port)));
            EXPECT_TRUE(quon_tcp_handshake_seen(flow)) << record.first_endpoint;
        }
        quon_dispose_flow(record.flow);
    }
    EXPECT_EQ(engine_clients, syn_senders);

    // Retransmissions.
    const std::set<uint32_t> tshark_flagged = tshark_frames(
        pcap, "tcp.analysis.retransmission || tcp.analysis.spurious_retransmission || "
              "tcp.analysis.fast_retransmission || tcp.analysis.out_of_order || "
              "tcp.analysis.keep_alive");
    for (uint32_t frame : engine_retransmissions)
        EXPECT_TRUE(tshark_flagged.count(frame)) << "frame " << frame << " of " << pcap;
    return engine_retransmissions.size();
}

TEST(FlowTracking, AgreesWithTsharkOnRealTraffic) {
    if (!have_program("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    // The engine flags a repeated segment only when the packet before it
    // carried data; whether a duplicate arrives before the receiver's ACK
    // depends on timing, so a busy machine may need another capture to show
    // one.
    size_t flagged = 0;
    for (int attempt = 0; attempt < 4 && flagged == 0 && !HasFailure(); attempt++) {
        const std::string pcap = binary_dir() + "/http_flows.pcap";
        const CommandResult made = run_command("bash " + source_dir() +
                                               "/quon/core/fixtures/make_http_capture.sh " +
                                               pcap + " 5 2>&1");
        if (made.status == 77)
            GTEST_SKIP() << "cannot capture here: " << made.output;
        ASSERT_EQ(made.status, 0) << made.output;
        flagged = check_capture(pcap);
    }
    EXPECT_GT(flagged, 0u) << "no capture showed a retransmission the engine recognises";
}

} // namespace
