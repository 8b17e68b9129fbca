// The RPC captures of rpc_captures/ played flow by flow through packet
// processing, against tshark's reading of the same frames:
// - dcerpc.pcap: each DCE/RPC flow is named at the frame where tshark
//   first decodes a whole PDU on it, so the request that the link cut into
//   six segments is named at its last segment, not before;
// - thrift.pcap: the method name and message type kept are tshark's
//   thrift.method and thrift.mtype of the call.

#include "support/command.h"
#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include "quon/core/dissector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// RPC_CAPTURE_DIR points the test at freshly made captures.
std::string capture_path(const std::string &name) {
    const char *folder = std::getenv("RPC_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/" + name;
    return zolt_test::source_dir() + "/quon/protocols/rpc_captures/" + name;
}

// tshark's fields of every frame that passes the filter, tab-separated,
// by frame number.
std::map<uint32_t, std::string> tshark_fields(const std::string &path, const std::string &filter,
                                              const std::string &fields) {
    const zolt_test::CommandResult result = zolt_test::run_command(
        "tshark -n -r '" + path + "' -Y '" + filter +
        "' -T fields -E separator=/t -E occurrence=f -e frame.number " + fields + " 2>/dev/null");
    std::map<uint32_t, std::string> rows;
    std::stringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        rows[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] =
            tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return rows;
}

// The client port of a TCP packet to `server_port` or from it.
uint16_t client_port(const zolt_test::TimedPacket &packet, uint16_t server_port) {
    const quon::packet_reader ip(packet.bytes.data(), packet.bytes.size());
    const size_t tcp_at = (ip.u8(0) & 0x0f) * 4u;
    const uint16_t source = ip.be16(tcp_at);
    return source == server_port ? ip.be16(tcp_at + 2) : source;
}

std::map<uint16_t, std::vector<zolt_test::TimedPacket>> tcp_flows(const std::string &path,
                                                                  uint16_t server_port) {
    std::map<uint16_t, std::vector<zolt_test::TimedPacket>> flows;
    for (zolt_test::TimedPacket &packet : zolt_test::read_ip_packets(path))
        flows[client_port(packet, server_port)].push_back(std::move(packet));
    return flows;
}

void classify(quon_module *module, quon_flow *flow, const zolt_test::TimedPacket &packet) {
    quon_classify_packet(module, flow, packet.bytes.data(),
                         static_cast<uint16_t>(packet.bytes.size()), packet.time_ms, nullptr);
}

TEST(RpcCapture, DcerpcFlowsAreNamedWhereTsharkHasAWholePdu) {
    if (!zolt_test::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    const std::string path = capture_path("dcerpc.pcap");
    const std::map<uint32_t, std::string> pdus = tshark_fields(path, "dcerpc", "-e dcerpc.cn_frag_len");
    const auto flows = tcp_flows(path, 135);
    ASSERT_EQ(flows.size(), 2u) << path;

    zolt_test::ModulePtr module = zolt_test::finalized_module();
    ASSERT_TRUE(module);
    bool gathered = false;
    for (const auto &[port, packets] : flows) {
        SCOPED_TRACE("client port " + std::to_string(port));
        zolt_test::FlowPtr flow = zolt_test::new_flow();
        uint32_t first_pdu = 0, named_at = 0;
        for (const zolt_test::TimedPacket &packet : packets) {
            classify(module.get(), flow.get(), packet);
            if (first_pdu == 0 && pdus.count(packet.frame))
                first_pdu = packet.frame;
            if (named_at == 0 && flow->app_protocol == QUON_PROTO_DCERPC)
                named_at = packet.frame;
        }
        ASSERT_NE(first_pdu, 0u);
        EXPECT_EQ(named_at, first_pdu);
        // The request that tshark puts together from several segments.
        if (pdus.at(first_pdu) == "3024") {
            gathered = true;
            EXPECT_GT(first_pdu, packets.front().frame + 4);
        }
    }
    EXPECT_TRUE(gathered) << "no flow starts with the 3,024-byte request";
}

TEST(RpcCapture, ThriftKeepsTsharksMethodAndType) {
    if (!zolt_test::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    const std::string path = capture_path("thrift.pcap");
    const std::map<uint32_t, std::string> messages =
        tshark_fields(path, "thrift", "-e thrift.method -e thrift.mtype");
    ASSERT_FALSE(messages.empty());
    const auto flows = tcp_flows(path, 9090);
    ASSERT_EQ(flows.size(), 1u);

    zolt_test::ModulePtr module = zolt_test::finalized_module();
    ASSERT_TRUE(module);
    zolt_test::FlowPtr flow = zolt_test::new_flow();
    std::string expected;
    for (const zolt_test::TimedPacket &packet : flows.begin()->second) {
        classify(module.get(), flow.get(), packet);
        if (flow->app_protocol == QUON_PROTO_THRIFT) {
            expected = messages.at(packet.frame);
            break;
        }
    }
    ASSERT_EQ(flow->app_protocol, QUON_PROTO_THRIFT);
    ASSERT_EQ(flow->protocol_data_kind, QUON_PROTOCOL_DATA_THRIFT);
    const quon_thrift_metadata &thrift = flow->protocol_data.thrift;
    char type[8];
    std::snprintf(type, sizeof type, "0x%02x", thrift.message_type);
    EXPECT_EQ(std::string(thrift.method_name) + "\t" + type, expected);
}

} // namespace
