// HTTP dissector through packet processing: the input is a run of TCP
// segments of one connection, each a control byte, a length byte and that
// many payload bytes. Bit 0 of the control byte is the direction; bits 1-3
// put one of the HTTP openings below in front of the bytes, so that short
// runs get past request recognition into the header rules. The segments
// are wrapped in IPv4 and TCP headers with consistent sequence numbers and
// handed to quon_classify_packet. Every TLS heuristic bit is on, so that a
// WebSocket upgrade hands the connection to the obfuscated-traffic
// heuristic.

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
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nServer: Apache/",
    "GET http://",
    "User-Agent: Mozilla/5.0 (",
};

bool heuristics_on(quon_module *module) {
    return quon_set_config(module, "tls", "dpi.heuristics", "7") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(heuristics_on);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    zolt_fuzz::flow_driver connection({6, 80}, false);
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
            connection.packet(direction, payload.data(), payload.size());
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms++, nullptr);
    }
    quon_release_flow(flow);
    return 0;
}
