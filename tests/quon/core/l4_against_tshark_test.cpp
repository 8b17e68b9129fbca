// quon_find_l4 against tshark's dissection of the same scapy-written
// packets: the same upper-layer protocol and ports, and no transport where
// tshark sees none (later fragments, "no next header").

#include "quon/core/quon.h"
#include "support/command.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zolt_test;

struct TsharkView {
    int protocol = -1; // -1: no transport header
    int source_port = -1;
    int destination_port = -1;
};

// The first transport layer in tshark's protocol list.
int transport_of(const std::string &protocols) {
    static const std::map<std::string, int> numbers = {
        {"tcp", 6}, {"udp", 17}, {"icmp", 1}, {"icmpv6", 58}, {"gre", 47}, {"sctp", 132}};
    std::stringstream layers(protocols);
    std::string layer;
    while (std::getline(layers, layer, ':')) {
        const auto hit = numbers.find(layer);
        if (hit != numbers.end())
            return hit->second;
    }
    return -1;
}

std::vector<std::string> split(const std::string &line, char separator) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    while (fields.size() < 6)
        fields.emplace_back();
    return fields;
}

int port_of(const std::string &tcp, const std::string &udp) {
    // The outer header's port comes first where tshark lists several.
    const std::string &text = tcp.empty() ? udp : tcp;
    return text.empty() ? -1 : std::stoi(text.substr(0, text.find(',')));
}

TEST(FindL4, AgreesWithTshark) {
    if (!have_program("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = binary_dir() + "/l4_packets.pcap";
    const CommandResult made = run_command(python() + " " + source_dir() +
                                           "/quon/core/fixtures/make_l4_packets.py " + pcap +
                                           " 2>/dev/null");
    if (made.status != 0)
        GTEST_SKIP() << "scapy could not write the packets";

    const CommandResult dissected = run_command(
        "tshark -r " + pcap +
        " -o ip.defragment:FALSE -o ipv6.defragment:FALSE -T fields -e frame.number"
        " -e frame.protocols -e tcp.srcport -e tcp.dstport -e udp.srcport -e udp.dstport"
        " -E separator=';' 2>/dev/null");
    ASSERT_EQ(dissected.status, 0);
    std::map<uint32_t, TsharkView> expected;
    std::stringstream lines(dissected.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = split(line, ';');
        TsharkView view;
        view.protocol = transport_of(f[1]);
        view.source_port = port_of(f[2], f[4]);
        view.destination_port = port_of(f[3], f[5]);
        expected[static_cast<uint32_t>(std::stoul(f[0]))] = view;
    }

    const std::vector<TimedPacket> packets = read_ip_packets(pcap);
    ASSERT_EQ(packets.size(), expected.size());
    int with_transport = 0, without = 0;
    for (const TimedPacket &packet : packets) {
        const TsharkView &want = expected[packet.frame];
        const uint8_t *l4 = nullptr;
        uint16_t l4_length = 0;
        uint8_t protocol = 0;
        const int result = quon_find_l4(packet.bytes.data(),
                                        static_cast<uint16_t>(packet.bytes.size()), &l4,
                                        &l4_length, &protocol, 0);
        if (want.protocol < 0) {
            EXPECT_EQ(result, 1) << "frame " << packet.frame;
            without++;
            continue;
        }
        with_transport++;
        ASSERT_EQ(result, 0) << "frame " << packet.frame;
        EXPECT_EQ(protocol, want.protocol) << "frame " << packet.frame;
        ASSERT_GE(l4, packet.bytes.data());
        ASSERT_LE(l4 + l4_length, packet.bytes.data() + packet.bytes.size())
            << "frame " << packet.frame;
        // Ports of the outer transport only (ICMP errors and GRE carry inner
        // ones).
        if (want.protocol == 6 || want.protocol == 17) {
            ASSERT_GE(l4_length, 4);
            EXPECT_EQ(l4[0] << 8 | l4[1], want.source_port) << "frame " << packet.frame;
            EXPECT_EQ(l4[2] << 8 | l4[3], want.destination_port) << "frame " << packet.frame;
        }
    }
    EXPECT_GE(with_transport, 15);
    EXPECT_GE(without, 4);
}

} // namespace
