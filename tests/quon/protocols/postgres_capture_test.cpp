// PostgreSQL's opening on the captures of database_captures/postgres.pcap
// (psql against postgresql with SSL answered "S" and "N", trust, md5 and
// scram-sha-256 logins, and a GSS encryption request answered "G"): every
// flow is played through packet processing, and after the client's first
// message the dissector's stage names the request tshark reads in it
// (pgsql.type) and the direction it came from; after the server's answer
// the flow is PostgreSQL.

#include "support/command.h"
#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include "quon/core/dissector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t server_port = 5432;

// DATABASE_CAPTURE_DIR points the test at freshly made captures.
std::string capture_path() {
    const char *folder = std::getenv("DATABASE_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/postgres.pcap";
    return zolt_test::source_dir() + "/quon/protocols/database_captures/postgres.pcap";
}

// The stage of each request, without its direction.
const std::map<std::string, uint8_t> request_stages = {
    {"SSL request", 1}, {"Startup message", 3}, {"GSS encrypt request", 5}};

// tshark's first pgsql.type of every frame that has one, by frame number.
std::map<uint32_t, std::string> tshark_types(const std::string &path) {
    const zolt_test::CommandResult result = zolt_test::run_command(
        "tshark -n -r '" + path +
        "' -Y pgsql.type -T fields -E separator=/t -E occurrence=f -e frame.number "
        "-e pgsql.type 2>/dev/null");
    std::map<uint32_t, std::string> types;
    std::stringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            types[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
    }
    return types;
}

struct TcpView {
    uint16_t client_port = 0;
    bool from_client = false;
    size_t payload = 0;
};

TcpView tcp_view(const zolt_test::TimedPacket &packet) {
    const quon::packet_reader ip(packet.bytes.data(), packet.bytes.size());
    const size_t tcp_at = (ip.u8(0) & 0x0f) * 4u;
    const size_t header = (ip.u8(tcp_at + 12) >> 4) * 4u;
    const uint16_t source = ip.be16(tcp_at), destination = ip.be16(tcp_at + 2);
    TcpView view;
    view.from_client = destination == server_port;
    view.client_port = view.from_client ? source : destination;
    view.payload = ip.be16(2) - tcp_at - header;
    return view;
}

TEST(PostgresCapture, StageFollowsTsharksRequestAndTheAnswerClassifies) {
    if (!zolt_test::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    const std::string path = capture_path();
    const std::map<uint32_t, std::string> types = tshark_types(path);
    std::map<uint16_t, std::vector<zolt_test::TimedPacket>> flows;
    for (zolt_test::TimedPacket &packet : zolt_test::read_ip_packets(path))
        flows[tcp_view(packet).client_port].push_back(std::move(packet));
    ASSERT_FALSE(flows.empty()) << path;

    std::set<std::string> requests_seen;
    zolt_test::ModulePtr module = zolt_test::finalized_module();
    for (const auto &[client_port, packets] : flows) {
        SCOPED_TRACE("client port " + std::to_string(client_port));
        zolt_test::FlowPtr flow = zolt_test::new_flow();
        bool request_checked = false;
        for (const zolt_test::TimedPacket &packet : packets) {
            quon_classify_packet(module.get(), flow.get(), packet.bytes.data(),
                                 static_cast<uint16_t>(packet.bytes.size()), packet.time_ms,
                                 nullptr);
            const TcpView view = tcp_view(packet);
            if (view.payload == 0 || !view.from_client || request_checked)
                continue;
            const auto type = types.find(packet.frame);
            ASSERT_NE(type, types.end()) << "frame " << packet.frame;
            const auto stage = request_stages.find(type->second);
            ASSERT_NE(stage, request_stages.end()) << type->second;
            EXPECT_EQ(flow->l4.tcp.postgres_stage,
                      stage->second + module->packet.direction)
                << type->second;
            requests_seen.insert(type->second);
            request_checked = true;
        }
        if (request_checked) {
            EXPECT_EQ(flow->app_protocol, QUON_PROTO_POSTGRESQL);
        }
    }
    EXPECT_EQ(requests_seen.size(), request_stages.size());
}

} // namespace
