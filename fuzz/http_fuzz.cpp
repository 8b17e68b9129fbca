// HTTP dissector through packet processing: the input is a run of TCP
// segments of one connection, each a control byte, a length byte and that
// many payload bytes. Bit 0 of the control byte is the direction; bits 1-3
// put one of the HTTP openings below in front of the bytes, so that short
// runs get past request recognition into the header rules. The segments
// are wrapped in IPv4 and TCP headers with consistent sequence numbers and
// handed to quon_classify_packet.

#include "flow_driver.h"
#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char *openings[8] = {
    "",
    "GET / HTTP/1.1\r\nHost: ",
    "POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: application/",
    "CONNECT ",
    "HTTP/1.0 404 Not Found\r\nServer: Apache/",
    "GET http://",
    "User-Agent: Mozilla/5.0 (",
};

struct Connection {
    uint32_t seq[2] = {1000, 5000};
};

std::vector<uint8_t> segment(Connection &connection, int direction, const uint8_t *payload,
                             size_t length) {
    std::vector<uint8_t> packet(40 + length);
    uint8_t *ip = packet.data();
    uint8_t *tcp = ip + 20;
    const uint16_t total = static_cast<uint16_t>(packet.size());
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t client[4] = {10, 0, 0, 1};
    const uint8_t server[4] = {10, 0, 0, 2};
    std::memcpy(ip + 12, direction ? server : client, 4);
    std::memcpy(ip + 16, direction ? client : server, 4);
    const uint16_t client_port = 40000;
    const uint16_t server_port = 80;
    const uint16_t source = direction ? server_port : client_port;
    const uint16_t destination = direction ? client_port : server_port;
    tcp[0] = static_cast<uint8_t>(source >> 8);
    tcp[1] = static_cast<uint8_t>(source);
    tcp[2] = static_cast<uint8_t>(destination >> 8);
    tcp[3] = static_cast<uint8_t>(destination);
    uint32_t &seq = connection.seq[direction];
    for (int i = 0; i < 4; i++)
        tcp[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
    seq += static_cast<uint32_t>(length);
    tcp[12] = 5 << 4;
    tcp[13] = 0x18; // PSH ACK
    tcp[14] = 0xFF;
    tcp[15] = 0xFF;
    if (length)
        std::memcpy(tcp + 20, payload, length);
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quon_module *module = zolt_fuzz::shared_module();
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    Connection connection;
    uint64_t time_ms = 1000;
    size_t at = 0;
    while (at + 2 <= size) {
        const int direction = data[at] & 1;
        const char *opening = openings[(data[at] >> 1) & 7];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> payload(opening, opening + std::strlen(opening));
        payload.insert(payload.end(), data + at, data + at + length);
        at += length;
        const std::vector<uint8_t> packet =
            segment(connection, direction, payload.data(), payload.size());
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms++, nullptr);
    }
    quon_release_flow(flow);
    return 0;
}
