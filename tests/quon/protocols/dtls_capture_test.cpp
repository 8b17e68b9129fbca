// The DTLS record probe on captures made by openssl s_client and s_server
// (DTLS 1.2, DTLS 1.2 at a 400-byte MTU, DTLS 1.0) and by gnutls-cli and
// gnutls-serv (dtls_captures/make_captures.sh re-creates them): walked with
// the probe record by record, every datagram gives the record content
// types and versions tshark reads, and for every clear handshake record
// the message type and the fragment's offset and length; played through
// packet processing, each capture is one DTLS flow whose server name is
// the one tshark reads in the ClientHello.

#include "support/command.h"
#include "support/engine_handles.h"
#include "support/packet_builder.h"
#include "support/paths.h"

#include "quon/lib/packet_reader.h"
#include "quon/protocols/tls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// DTLS_CAPTURE_DIR points the test at freshly made captures.
std::string capture_path(const std::string &name) {
    const char *folder = std::getenv("DTLS_CAPTURE_DIR");
    if (folder && *folder)
        return std::string(folder) + "/" + name + ".pcap";
    return zolt_test::source_dir() + "/quon/protocols/dtls_captures/" + name + ".pcap";
}

// Per datagram, tshark's lists (comma-joined): content types, versions,
// handshake types, fragment offsets, fragment lengths.
struct Records {
    std::string types, versions, handshakes, offsets, lengths;
    bool operator==(const Records &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Records &r) {
    return out << "types " << r.types << " versions " << r.versions << " handshakes "
               << r.handshakes << " offsets " << r.offsets << " lengths " << r.lengths;
}

void append(std::string &list, const std::string &item) {
    if (!list.empty())
        list += ',';
    list += item;
}

std::string hex_version(uint16_t version) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", version);
    return text;
}

// The records of one UDP payload as the probe walks them; `ok` is false
// when a record does not probe.
Records walk(const quon::packet_reader &payload, bool &ok) {
    Records out;
    ok = true;
    size_t at = 0;
    while (at + quon_dtls_record_header < payload.size()) {
        const quon::packet_reader rest = payload.from(at);
        uint16_t length = 0;
        if (!quon_probe_dtls_record(rest.data(), rest.size(), &length)) {
            ok = false;
            break;
        }
        const uint8_t type = rest.u8(0);
        append(out.types, std::to_string(type));
        append(out.versions, hex_version(rest.be16(1)));
        // Handshake records of epoch 0 are in clear; later ones encrypted.
        if (type == 22 && rest.be16(3) == 0) {
            const quon::packet_reader message = rest.sub(quon_dtls_record_header, length);
            append(out.handshakes, std::to_string(message.u8(0)));
            append(out.offsets, std::to_string(message.be24(6)));
            append(out.lengths, std::to_string(message.be24(9)));
        }
        at += quon_dtls_record_header + length;
    }
    ok = ok && at == payload.size();
    return out;
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, separator);)
        out.push_back(field);
    return out;
}

std::vector<Records> tshark_records(const std::string &path) {
    const zolt_test::CommandResult result = zolt_test::run_command(
        "tshark -r '" + path +
        "' -T fields -E separator=/t -E occurrence=a -E aggregator=, "
        "-e dtls.record.content_type -e dtls.record.version -e dtls.handshake.type "
        "-e dtls.handshake.fragment_offset -e dtls.handshake.fragment_length 2>/dev/null");
    std::vector<Records> out;
    for (const std::string &line : split(result.output, '\n')) {
        std::vector<std::string> f = split(line, '\t');
        f.resize(5);
        out.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
    return out;
}

class DtlsCapture : public ::testing::TestWithParam<const char *> {};

TEST_P(DtlsCapture, RecordsAgreeWithTshark) {
    if (!zolt_test::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    const std::string path = capture_path(GetParam());
    const std::vector<zolt_test::TimedPacket> packets = zolt_test::read_ip_packets(path);
    const std::vector<Records> expected = tshark_records(path);
    ASSERT_FALSE(packets.empty()) << path;
    ASSERT_EQ(packets.size(), expected.size());
    size_t handshakes = 0;
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const quon::packet_reader ip(packets[i].bytes.data(), packets[i].bytes.size());
        ASSERT_EQ(ip.u8(0) >> 4, 4);
        ASSERT_EQ(ip.u8(9), 17);
        const size_t udp_at = (ip.u8(0) & 0x0F) * 4u;
        bool ok = false;
        const Records ours = walk(ip.sub(udp_at + 8, ip.be16(udp_at + 4) - 8u), ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(ours, expected[i]);
        handshakes += !ours.handshakes.empty();
    }
    EXPECT_GT(handshakes, 4u);
}

TEST_P(DtlsCapture, ServerNameAgreesWithTshark) {
    if (!zolt_test::have_program("tshark"))
        GTEST_SKIP() << "tshark not installed";
    const std::string path = capture_path(GetParam());
    const zolt_test::CommandResult names = zolt_test::run_command(
        "tshark -r '" + path +
        "' -Y 'dtls.handshake.extensions_server_name' -T fields -E occurrence=f "
        "-e dtls.handshake.extensions_server_name 2>/dev/null");
    const std::vector<std::string> lines = split(names.output, '\n');
    ASSERT_FALSE(lines.empty());

    zolt_test::ModulePtr module = zolt_test::finalized_module();
    zolt_test::FlowPtr flow = zolt_test::new_flow();
    for (const zolt_test::TimedPacket &packet : zolt_test::read_ip_packets(path))
        quon_classify_packet(module.get(), flow.get(), packet.bytes.data(),
                             static_cast<uint16_t>(packet.bytes.size()), packet.time_ms, nullptr);
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_DTLS);
    ASSERT_NE(flow->host_name, nullptr);
    EXPECT_EQ(std::string(flow->host_name), lines.front());
}

INSTANTIATE_TEST_SUITE_P(Captures, DtlsCapture,
                         ::testing::Values("dtls12", "dtls12_mtu400", "dtls10", "gnutls"));

} // namespace
