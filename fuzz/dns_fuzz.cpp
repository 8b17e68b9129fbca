// DNS dissector through packet processing. The first input byte picks the
// transport (bit 0: TCP, else UDP), the server port (bits 1-2: 53, 5353,
// 5355, or 5300 with the dns custom_port knob at 0 in a second module)
// and IPv6 (bit 3). The rest is a run of segments, each a control byte, a
// length byte and that many payload bytes; bit 0 of the control byte is the
// direction, bit 1 puts a well-formed DNS header (a query, or a response
// with counts from the next bytes) in front, so that short runs reach the
// name reader and the record walks. TCP segments carry consistent sequence
// numbers, so that messages are put back together across them (the
// shared flow driver builds the packets).

#include "flow_driver.h"
#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

quon_module *make_module(bool custom_port) {
    quon_module *module = quon_create_module(nullptr);
    if (!module)
        std::abort();
    if (custom_port)
        quon_set_config(module, "dns", "custom_port", "0");
    quon_set_config(module, nullptr, "dpi.address_cache_size", "128");
    quon_set_config(module, nullptr, "hostname_dns_check", "1");
    if (quon_finalize_initialization(module) != 0)
        std::abort();
    return module;
}

quon_module *shared_module(bool custom_port) {
    static quon_module *plain = make_module(false);
    static quon_module *custom = make_module(true);
    return custom_port ? custom : plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    constexpr uint16_t ports[4] = {53, 5353, 5355, 5300};
    const bool tcp = (data[0] & 1) != 0;
    const uint16_t server_port = ports[(data[0] >> 1) & 3];
    zolt_fuzz::flow_driver driver({static_cast<uint8_t>(tcp ? 6 : 17), server_port},
                                  (data[0] & 8) != 0);
    quon_module *module = shared_module(server_port == 5300);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    uint64_t time_ms = 1000;
    size_t at = 1;
    while (at + 2 <= size) {
        const int direction = data[at] & 1;
        const bool with_header = (data[at] & 2) != 0;
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> message;
        if (with_header) {
            // id, flags (a query, or a response), qd 1, then an, ns, ar
            // from the payload's first bytes when present.
            const uint8_t counts = length > 0 ? data[at] : 0;
            message = {0x12, 0x34, static_cast<uint8_t>(direction ? 0x81 : 0x01),
                       static_cast<uint8_t>(direction ? 0x80 : 0x00), 0, 1, 0,
                       static_cast<uint8_t>(counts & 0x0F), 0,
                       static_cast<uint8_t>((counts >> 4) & 3), 0,
                       static_cast<uint8_t>((counts >> 6) & 3)};
        }
        message.insert(message.end(), data + at, data + at + length);
        at += length;
        std::vector<uint8_t> payload;
        if (tcp && with_header) {
            payload = {static_cast<uint8_t>(message.size() >> 8),
                       static_cast<uint8_t>(message.size())};
        }
        payload.insert(payload.end(), message.begin(), message.end());
        const std::vector<uint8_t> bytes = driver.packet(direction, payload.data(), payload.size());
        quon_classify_packet(module, flow, bytes.data(), static_cast<uint16_t>(bytes.size()),
                             time_ms++, nullptr);
    }
    quon_release_flow(flow);
    return 0;
}
