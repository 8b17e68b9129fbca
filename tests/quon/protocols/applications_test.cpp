// The application dissectors of no other family, beyond the crafted rows
// of rows/applications.txt and the programs' captures of
// applications_captures/: SMPP's command table row by row, TFTP's string
// and option readers, WebSocket's packet limit, SOAP's XML rule, HL7's
// media types over HTTP and the TFTP export block.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

constexpr uint64_t start_ms = 1700000000000;

std::string be32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// ---- SMPP ---------------------------------------------------------------------

struct SmppCase {
    uint32_t command_id;
    uint32_t length; // the whole PDU, header included
    uint32_t status;
    bool smpp;
};

// One PDU of `length` bytes: the header and a body of 'x'.
std::string smpp_pdu(const SmppCase &pdu) {
    return be32(pdu.length) + be32(pdu.command_id) + be32(pdu.status) + be32(1) +
           std::string(pdu.length - 16, 'x');
}

// Each row of the command table at the edges of its length rule, and with
// a nonzero status where the row asks for zero.
const SmppCase smpp_cases[] = {
    {0x00000000, 16, 5, true},
    {0x00000001, 26, 0, true},   {0x00000001, 25, 0, false}, {0x00000001, 26, 1, false},
    {0x00000002, 26, 0, true},   {0x00000009, 26, 0, true},  {0x00000009, 25, 0, false},
    {0x00000003, 20, 0, true},   {0x00000003, 19, 0, false}, {0x00000003, 20, 3, false},
    {0x0000000B, 20, 0, true},   {0x0000000B, 19, 0, false},
    {0x00000004, 33, 0, true},   {0x00000004, 32, 0, false}, {0x00000004, 33, 1, false},
    {0x00000005, 33, 0, true},   {0x00000021, 33, 0, true},  {0x00000021, 32, 0, false},
    {0x00000006, 16, 0, true},   {0x00000006, 17, 0, false}, {0x00000006, 16, 1, false},
    {0x00000015, 16, 0, true},   {0x00000015, 17, 0, false},
    {0x00000007, 25, 0, true},   {0x00000007, 24, 0, false},
    {0x00000008, 24, 0, true},   {0x00000008, 23, 0, false},
    {0x00000102, 22, 0, true},   {0x00000102, 21, 0, false},
    {0x00000103, 26, 0, true},   {0x00000103, 25, 0, false}, {0x00000103, 26, 2, false},
    {0x80000000, 16, 3, true},   {0x80000000, 17, 0, false},
    {0x80000006, 16, 0, true},   {0x80000007, 16, 0, true},  {0x80000008, 16, 0, true},
    {0x80000015, 16, 0, true},   {0x80000015, 17, 0, false},
    {0x80000001, 18, 0, true},   {0x80000001, 17, 0, false}, {0x80000002, 18, 0, true},
    {0x80000009, 18, 0, true},   {0x80000009, 17, 0, false},
    {0x80000003, 21, 0, true},   {0x80000003, 20, 0, false},
    {0x80000004, 16, 8, true},   {0x80000004, 17, 8, false}, {0x80000004, 18, 0, true},
    {0x80000004, 17, 0, false},
    {0x80000005, 17, 0, true},   {0x80000005, 16, 0, false},
    {0x80000021, 26, 0, true},   {0x80000021, 25, 0, false},
    {0x8000000B, 16, 0, true},   {0x80000102, 16, 9, true},
    {0x80000103, 18, 0, true},   {0x80000103, 17, 0, false},
    // Unknown ids and a top byte other than 00 and 80.
    {0x00000010, 32, 0, false},  {0x8000000A, 32, 0, false}, {0x01000002, 26, 0, false},
};

TEST(Smpp, CommandTable) {
    for (const SmppCase &pdu : smpp_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "command 0x" << pdu.command_id
                                        << std::dec << " length " << pdu.length << " status "
                                        << pdu.status);
        FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 2775});
        harness.handshake(start_ms);
        harness.send(Side::client, smpp_pdu(pdu));
        if (pdu.smpp) {
            EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_SMPP);
        } else {
            EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_SMPP);
            EXPECT_TRUE(harness.excluded(QUON_PROTO_SMPP));
        }
    }
}

// ---- TFTP strings and options ----------------------------------------------------

struct TftpStringCase {
    std::string bytes;
    size_t offset;
    size_t length;
};

TEST(Tftp, ReadString) {
    const TftpStringCase cases[] = {
        {std::string("\0\1a.txt\0", 8), 2, 5},
        {std::string("\0\1a.txt", 7), 2, 0},     // no NUL before the end
        {std::string("\0\1\0octet\0", 9), 2, 0}, // empty
        {std::string("\0\1a\0", 4), 4, 0},       // at the end
        {std::string("\0\1a\0", 4), 9, 0},       // past the end
    };
    for (const TftpStringCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " of " << c.bytes.size());
        EXPECT_EQ(quon_read_tftp_string(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                        c.bytes.size(), c.offset),
                  c.length);
    }
}

struct TftpOptionsCase {
    const char *name;
    std::string options;
    int passes;
};

TEST(Tftp, CheckOptions) {
    using namespace std::string_literals;
    const TftpOptionsCase cases[] = {
        {"none", ""s, 1},
        {"blksize", "blksize\0001024\0"s, 1},
        {"both, upper case", "TSIZE\0000\0BLKSIZE\0001428\0"s, 1},
        {"blksize twice", "blksize\0001024\0blksize\000512\0"s, 0},
        {"tsize twice", "tsize\0000\0tsize\0000\0"s, 0},
        {"prefix of blksize", "blk\0001024\0"s, 1},
        {"timeout and window size", "timeout\0005\0windowsize\0008\0"s, 1},
        {"all five", "blksize\0001468\0tsize\0000\0timeout\0003\0WINDOWSIZE\0004\0multicast\0\0"s,
         1},
        {"timeout twice", "timeout\0005\0timeout\0003\0"s, 0},
        {"prefix of timeout", "time\0005\0"s, 0},
        {"unknown option", "rollover\0000\0"s, 0},
        {"multicast answer", "multicast\000239.255.0.1,1758,1\0"s, 1},
        {"empty timeout", "timeout\0\0"s, 0},
        {"multicast at the end", "multicast\0"s, 0},
        {"value missing", "blksize\0"s, 0},
        {"empty value", "blksize\0\0"s, 0},
        {"trailing byte", "blksize\0001024\0x"s, 0},
    };
    for (const TftpOptionsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string payload = "\0\6"s + c.options;
        EXPECT_EQ(quon_check_tftp_options(reinterpret_cast<const uint8_t *>(payload.data()),
                                          payload.size(), 2),
                  c.passes);
    }
}

TEST(Tftp, FileNameIsCutTo127Characters) {
    using namespace std::string_literals;
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 69});
    const std::string name(200, 'f');
    harness.send(Side::client, "\0\1"s + name + "\0octet\0"s, start_ms);
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_TFTP);
    EXPECT_EQ(std::string(harness.flow()->protocol_data.tftp.filename), name.substr(0, 127));
}

// ---- WebSocket -------------------------------------------------------------------

TEST(WebSocket, EleventhPayloadPacketExcludes) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 8765});
    harness.handshake(start_ms);
    // Ten payload packets went by before the dissector sees this one.
    harness.flow()->payload_packets = 10;
    harness.send(Side::server, std::string("\x81\x05hello", 7));
    EXPECT_NE(harness.flow()->app_protocol, QUON_PROTO_WEBSOCKET);
    EXPECT_TRUE(harness.excluded(QUON_PROTO_WEBSOCKET));
}

TEST(WebSocket, TenthPayloadPacketStillCounts) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 8765});
    harness.handshake(start_ms);
    harness.flow()->payload_packets = 9;
    harness.send(Side::server, std::string("\x81\x05hello", 7));
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_WEBSOCKET);
}

// ---- SOAP ------------------------------------------------------------------------

const std::string soap_request_head = "POST /service HTTP/1.1\r\nHost: soap.example.com\r\n"
                                      "User-Agent: test/1.0\r\n"
                                      "Content-Type: text/xml; charset=utf-8\r\n";

TEST(Soap, ActionHeaderKeepsHttpAsMaster) {
    FlowHarness harness;
    harness.handshake(start_ms);
    harness.send(Side::client, soap_request_head +
                                   "SOAPAction: \"urn:example#GetPrice\"\r\n"
                                   "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(harness.flow()->master_protocol, QUON_PROTO_HTTP);
    EXPECT_EQ(harness.flow()->app_protocol, QUON_PROTO_SOAP);
}

// A raw TCP flow (no HTTP) picked up mid-connection (after a seen
// handshake an XML start would be FTP data): payload packets that are
// neither SOAP action lines nor anything else known, with the XML prologue
// in packet `prologue_at` (0: never).
uint16_t soap_outcome(int prologue_at, int packets) {
    FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 7777});
    for (int k = 1; k <= packets; k++) {
        const std::string payload =
            k == prologue_at ? "<?xml version=\"1.0\" encoding=\"utf-8\"?><env/>" : "zzzzzzzz";
        harness.send(k % 2 ? Side::client : Side::server, payload, k == 1 ? start_ms : 0);
    }
    return harness.excluded(QUON_PROTO_SOAP) ? 0xffff : harness.flow()->app_protocol;
}

TEST(Soap, XmlPrologueDecidesFromTheFourthPacket) {
    struct {
        int prologue_at;
        int packets;
        uint16_t outcome; // 0xffff: excluded
    } const cases[] = {
        {1, 3, 0},                // seen, not yet the fourth packet: waits
        {1, 4, QUON_PROTO_SOAP},  // the fourth packet finds the bit
        {3, 4, QUON_PROTO_SOAP},
        {0, 4, 0xffff},           // no prologue by the fourth: excluded
        {4, 4, 0xffff},           // the fourth packet's prologue comes after its test
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "prologue in " << c.prologue_at << " of " << c.packets);
        EXPECT_EQ(soap_outcome(c.prologue_at, c.packets), c.outcome);
    }
}

// Off HTTP a first payload that is not text ends the search at once; text
// (or an XML byte order mark) waits.
TEST(Soap, BinaryPayloadOffHttpExcludesAtOnce) {
    const struct {
        std::string payload;
        bool excluded;
    } cases[] = {
        {std::string("\x05\x00\x0b\x03\x10\x00\x00\x00", 8), true},
        {"\xef\xbb\xbf<?xml version=\"1.0\"?>", false},
        {"zzzzzzzz", false},
    };
    for (const auto &c : cases) {
        FlowHarness harness(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 7777});
        harness.send(Side::client, c.payload, start_ms);
        EXPECT_EQ(harness.excluded(QUON_PROTO_SOAP), c.excluded) << c.payload;
    }
}

// ---- HL7 over HTTP ---------------------------------------------------------------

TEST(Hl7, MediaTypesOverHttp) {
    const struct {
        const char *content_type;
        bool hl7;
    } cases[] = {
        {"x-application/hl7-v2+er7", true},
        {"x-application/hl7-v2+xml", true},
        {"x-application/hl7-v3+xml", true},
        {"x-application/fhir+xml", true},
        {"X-Application/FHIR+JSON", true},
        {"x-application/xml+cda", true},
        {"application/fhir+json", false},
        {"x-application/hl7-v2+er7.old", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content_type);
        FlowHarness harness;
        harness.handshake(start_ms);
        harness.send(Side::client, std::string("POST /hl7 HTTP/1.1\r\nHost: ehr.example.com\r\n"
                                               "User-Agent: test/1.0\r\nContent-Type: ") +
                                       c.content_type + "\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(harness.flow()->master_protocol, c.hl7 ? QUON_PROTO_HTTP : 0);
        EXPECT_EQ(harness.flow()->app_protocol, c.hl7 ? QUON_PROTO_HL7 : QUON_PROTO_HTTP);
        // Over HTTP the dissector waits for a later message.
        EXPECT_FALSE(harness.excluded(QUON_PROTO_HL7));
    }
}

} // namespace
