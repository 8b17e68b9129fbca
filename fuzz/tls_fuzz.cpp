// TLS over TCP through packet processing: the input is a run of segments of
// one connection to port 443, each a control byte, a length byte and that
// many payload bytes. Bit 0 of the control byte is the direction; bits 1-3
// put one of the record or handshake openings below in front of the bytes,
// so that short runs reach the handshake walk, the hello parser (a
// ClientHello or ServerHello opened up to its suites), the ChangeCipherSpec,
// alert and application-data rules and the certificate scan; bit 4 moves
// the clock 70 s on (block gaps, the slow-hello check, certificate dates).
// The first control byte also picks the module (bit 7: block tracking and
// every heuristic bit on) and whether the TCP handshake comes first (bit
// 6). Segments get consistent sequence numbers
// and go to quon_classify_packet.

#include "flow_driver.h"
#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Opening {
    uint8_t bytes[48];
    uint8_t length;
};

// A hello up to its session id: record and message headers, version 1.2,
// 32 bytes of random and an empty session id; the input goes on with the
// suites (or the chosen suite) and the extensions.
constexpr Opening hello_opening(uint8_t type) {
    Opening opening{{22, 3, 1, 0x00, 0xA0, type, 0, 0, 0x9C, 3, 3}, 44};
    for (size_t i = 11; i < 43; i++)
        opening.bytes[i] = 0x5A;
    opening.bytes[43] = 0;
    return opening;
}

constexpr Opening openings[8] = {
    {{}, 0},
    {{22, 3, 1}, 3},                         // handshake record, length from the input
    hello_opening(1),                        // ClientHello
    hello_opening(2),                        // ServerHello
    {{20, 3, 3, 0, 1, 1}, 6},                // ChangeCipherSpec
    {{21, 3, 3, 0, 2}, 5},                   // alert, level and description from the input
    {{23, 3, 3}, 3},                         // application data
    // A Certificate record of 256 bytes whose list and first certificate
    // lengths agree with it, then a DER SEQUENCE: 246 bytes of input
    // complete it, and the certificate scan sees the input as DER.
    {{22, 3, 3, 0x01, 0x00, 11, 0, 0, 0xFC, 0, 0, 0xF9, 0, 0, 0xF6, 0x30}, 16},
};

quon_module *make_module(bool tracking) {
    quon_module *module = quon_create_module(nullptr);
    if (!module)
        std::abort();
    if (tracking && (quon_set_config(module, "tls", "max_num_blocks_to_analyze", "8") != 0 ||
                     quon_set_config(module, "tls", "dpi.heuristics", "7") != 0))
        std::abort();
    if (quon_finalize_initialization(module) != 0)
        std::abort();
    return module;
}

quon_module *shared_module(bool tracking) {
    static quon_module *plain = make_module(false);
    static quon_module *with_blocks = make_module(true);
    return tracking ? with_blocks : plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    quon_module *module = shared_module(data[0] & 0x80);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    zolt_fuzz::flow_driver connection({6, 443}, false);
    uint64_t time_ms = 1000;
    auto send = [&](int direction, uint8_t flags, const uint8_t *payload, size_t length) {
        const std::vector<uint8_t> packet = connection.packet(direction, payload, length, flags);
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms++, nullptr);
    };
    if (data[0] & 0x40) {
        send(0, 0x02, nullptr, 0); // SYN
        send(1, 0x12, nullptr, 0); // SYN ACK
        send(0, 0x10, nullptr, 0); // ACK
    }
    size_t at = 0;
    while (at + 2 <= size) {
        const int direction = data[at] & 1;
        const Opening &opening = openings[(data[at] >> 1) & 7];
        if (data[at] & 0x10)
            time_ms += 70000;
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> payload(opening.bytes, opening.bytes + opening.length);
        payload.insert(payload.end(), data + at, data + at + length);
        at += length;
        send(direction, 0x18, payload.data(), payload.size());
    }
    quon_release_flow(flow);
    return 0;
}
