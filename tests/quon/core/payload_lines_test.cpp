// The CR LF line split and the named header slots, and the broadcast test.

#include "quon/core/packet.h"
#include "support/packet_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using zolt_test::Bytes;
using zolt_test::PacketBuilder;

struct ModuleDeleter {
    void operator()(quon_module *module) const { quon_destroy_module(module); }
};
struct FlowDeleter {
    void operator()(quon_flow *flow) const { quon_release_memory(flow); }
};

std::string text(const quon_text_slice &slice) {
    return slice.ptr ? std::string(slice.ptr, slice.len) : std::string("<empty>");
}

class Lines : public testing::Test {
protected:
    void SetUp() override {
        module.reset(quon_create_module(nullptr));
        ASSERT_NE(module, nullptr);
    }

    // Parses a TCP packet carrying `payload` on a fresh flow, then splits it.
    const quon_packet_view &split(const std::string &payload) {
        flow.reset(static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size())));
        packet = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(40000, 80).payload(payload).build();
        EXPECT_EQ(quon_parse_packet(module.get(), flow.get(), &flow->l4, 0, packet.data(),
                                    static_cast<uint16_t>(packet.size()), nullptr),
                  0);
        quon_parse_packet_lines(module.get(), flow.get());
        return module->packet;
    }

    std::unique_ptr<quon_module, ModuleDeleter> module;
    std::unique_ptr<quon_flow, FlowDeleter> flow;
    Bytes packet;
};

TEST_F(Lines, RequestWithHostEmptyLineAndBody) {
    const quon_packet_view &view = split("GET / HTTP/1.1\r\nHost: a\r\n\r\nxyz");
    ASSERT_EQ(view.line_count, 4);
    EXPECT_EQ(text(view.lines[0]), "GET / HTTP/1.1");
    EXPECT_EQ(text(view.lines[1]), "Host: a");
    EXPECT_EQ(view.lines[2].len, 0);
    EXPECT_EQ(text(view.lines[3]), "xyz");
    EXPECT_EQ(text(view.host_line), "a");
    EXPECT_TRUE(view.empty_line_seen);
    EXPECT_EQ(view.header_end, 25);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(flow->body_preview),
                          flow->body_preview_length),
              "xyz");
    EXPECT_TRUE(view.lines_parsed);
}

TEST_F(Lines, HeaderSlotsTable) {
    struct Row {
        const char *payload;
        quon_text_slice quon_packet_view::*slot;
        const char *expected;
    };
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", &quon_packet_view::response_status_line, "200 OK"},
        {"HTTP/1.0 404 Not Found\r\n\r\n", &quon_packet_view::response_status_line, "404 Not Found"},
        {"HTTP/1.1 600 Odd\r\nServer: x\r\n", &quon_packet_view::response_status_line, "<empty>"},
        {"GET / HTTP/1.1\r\nuser-AGENT:    curl/8   \r\nx", &quon_packet_view::user_agent_line, "curl/8"},
        {"GET / HTTP/1.1\r\ncontent-type: text/html; charset=utf-8\r\n\r\n", &quon_packet_view::content_line, "text/html"},
        {"GET / HTTP/1.1\r\nContent-Disposition: inline\r\n\r\n", &quon_packet_view::content_disposition_line, "inline"},
        {"GET / HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n", &quon_packet_view::host_line, "b"},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", &quon_packet_view::host_line, "<empty>"},
        {"GET / HTTP/1.1\r\nHost:    \r\n\r\n", &quon_packet_view::host_line, "<empty>"},
        {"GET / HTTP/1.1\r\nX-Forwarded-For: 1.2.3.4\r\n\r\n", &quon_packet_view::forwarded_line, "1.2.3.4"},
        {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nNT: upnp:rootdevice\r\n\r\n", &quon_packet_view::nts_line, "ssdp:alive"},
        {"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nNT: upnp:rootdevice\r\n\r\n", &quon_packet_view::nt_line, "upnp:rootdevice"},
        {"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nMX: 2\r\nMAN: \"ssdp:discover\"\r\n\r\n", &quon_packet_view::mx_line, "2"},
        {"M-SEARCH * HTTP/1.1\r\nSECURELOCATION.UPNP.ORG: https://x\r\n\r\n", &quon_packet_view::securelocation_line, "https://x"},
        {"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", &quon_packet_view::server_line, "<empty>"},
        // Line 0 is a header only when it has a colon.
        {"Host: first\r\nAccept: */*\r\n", &quon_packet_view::host_line, "first"},
        {"Host first line\r\nAccept: */*\r\n", &quon_packet_view::host_line, "<empty>"},
        {"GET / HTTP/1.1\r\nAuthorization: Basic eA==\r\n\r\n", &quon_packet_view::authorization_line, "Basic eA=="},
        // A segment that ends right after a header line: the final CR LF
        // ends the line and stays out of the value.
        {"GET / HTTP/1.1\r\nHost: split.example.test\r\n", &quon_packet_view::host_line, "split.example.test"},
        {"HTTP/1.1 200 OK\r\nServer: nginx/1.25.3\r\n", &quon_packet_view::server_line, "nginx/1.25.3"},
        {"GET / HTTP/1.1\r\nUser-Agent: curl/8.5.0\r\n", &quon_packet_view::user_agent_line, "curl/8.5.0"},
        {"Content-Type: text/html\r\n", &quon_packet_view::content_line, "text/html"},
    };
    for (const Row &row : rows) {
        const quon_packet_view &view = split(row.payload);
        EXPECT_EQ(text(view.*row.slot), row.expected) << row.payload;
    }
}

TEST_F(Lines, PayloadsWithoutLines) {
    for (const char *payload : {"no line breaks here", "ab", "\r\n", "GET / HTTP/1.1\r"}) {
        const quon_packet_view &view = split(payload);
        EXPECT_EQ(view.line_count, 0) << payload;
    }
}

TEST_F(Lines, FinalCrLfEndsTheLastLine) {
    const quon_packet_view &alone = split("GET / HTTP/1.1\r\n");
    ASSERT_EQ(alone.line_count, 1);
    EXPECT_EQ(text(alone.lines[0]), "GET / HTTP/1.1");
    EXPECT_FALSE(alone.empty_line_seen);

    const quon_packet_view &two = split("GET / HTTP/1.1\r\nHost: a\r\n");
    ASSERT_EQ(two.line_count, 2);
    EXPECT_EQ(text(two.lines[1]), "Host: a");
    EXPECT_EQ(text(two.host_line), "a");

    // A lone LF or CR at the end is part of the line.
    EXPECT_EQ(text(split("GET / HTTP/1.1\r\nHost: a\n").host_line), "a\n");
}

TEST_F(Lines, AtMostSixtyThreeLinesAreCounted) {
    std::string payload;
    for (int i = 0; i < 70; i++)
        payload += "L" + std::to_string(i) + "\r\n";
    const quon_packet_view &view = split(payload);
    EXPECT_EQ(view.line_count, 63);
    EXPECT_EQ(text(view.lines[62]), "L62");

    // Exactly 64 lines fill the array, the last running to the end.
    payload.clear();
    for (int i = 0; i < 63; i++)
        payload += "L\r\n";
    payload += "last";
    const quon_packet_view &full = split(payload);
    EXPECT_EQ(full.line_count, 64);
    EXPECT_EQ(text(full.lines[63]), "last");
}

TEST_F(Lines, SplitHappensOncePerPacketAndPreviewTakesTheLaterEmptyLine) {
    const quon_packet_view &view = split("A: 1\r\n\r\nfirst\r\n\r\nsecond-body");
    EXPECT_EQ(view.header_end, 6); // the first empty line
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(flow->body_preview),
                          flow->body_preview_length),
              "second-b");
    // A second call changes nothing.
    module->packet.line_count = 99;
    quon_parse_packet_lines(module.get(), flow.get());
    EXPECT_EQ(module->packet.line_count, 99);
}

TEST_F(Lines, EmptyLineAtTheVeryEndLeavesNoPreview) {
    // The CR LF CR LF ends the payload: the scan stops before reading past
    // it, and the empty line still ends the header block.
    const quon_packet_view &view = split("A: b\r\n\r\n");
    EXPECT_EQ(view.line_count, 2);
    EXPECT_EQ(view.lines[1].len, 0);
    EXPECT_TRUE(view.empty_line_seen);
    EXPECT_EQ(view.header_end, 6);
    EXPECT_EQ(flow->body_preview_length, 0);
}

TEST(Broadcast, ServerAddressDecides) {
    struct Row {
        bool ipv6;
        uint8_t first, last;
        bool broadcast;
    };
    const Row rows[] = {
        {false, 10, 1, false},  {false, 10, 255, true}, {false, 10, 0, true},
        {false, 224, 1, true},  {false, 239, 9, true},  {false, 240, 9, false},
        {true, 0xff, 1, true},  {true, 0xfe, 1, false},
    };
    for (const Row &row : rows) {
        quon_flow *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
        ASSERT_NE(flow, nullptr);
        flow->is_ipv6 = row.ipv6;
        flow->server_address.bytes[0] = row.first;
        flow->server_address.bytes[row.ipv6 ? 15 : 3] = row.last;
        EXPECT_EQ(quon_flow_to_broadcast(flow), row.broadcast)
            << int(row.first) << "..." << int(row.last);
        quon_release_memory(flow);
    }
    EXPECT_FALSE(quon_flow_to_broadcast(nullptr));
}

} // namespace
