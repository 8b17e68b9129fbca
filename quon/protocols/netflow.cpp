// NetFlow and IPFIX export datagrams over UDP. Every version opens with a
// 16-bit version and a 16-bit count. Versions 1, 5 and 7 carry fixed-size
// records after a fixed header, so their count (1 to 30) gives the exact
// datagram length: 16 + 48 per record for v1, 24 + 48 for v5, 24 + 52 for
// v7; v9's records are templated and its length is not checked. IPFIX
// (version 10) puts the message length where the others put the count.
//
// The export time (Unix seconds: at offset 8 for v1 to v9, at 4 for IPFIX)
// must lie after 1999 and not in the future of this host's wall clock: a
// datagram that fails only that test is passed over, the next one may pass.
// A v1 datagram with an export time of 0 comes from exporters that never
// set it and is taken at once.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <sys/time.h>

namespace {

constexpr size_t min_datagram = 24;
constexpr uint16_t ipfix_version = 10;
constexpr uint16_t max_records = 30;
// 1999-12-31 23:59:59 UTC.
constexpr uint64_t last_second_of_1999 = 946684799;

// The wall clock in seconds: the module's pinned value, else the system's.
uint64_t wall_clock_seconds(const quon_module *module) {
    if (module->pinned_wall_clock_s != 0)
        return module->pinned_wall_clock_s;
    timeval now{};
    gettimeofday(&now, nullptr);
    return now.tv_sec > 0 ? static_cast<uint64_t>(now.tv_sec) : 0;
}

// The exact datagram length of a version with fixed-size records; 0 for
// versions whose length is not tested.
uint64_t fixed_length(uint16_t version, uint64_t count) {
    switch (version) {
    case 1:
        return 48 * count + 16;
    case 5:
        return 48 * count + 24;
    case 7:
        return 52 * count + 24;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

void quon_search_netflow(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    if (n < min_datagram) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const uint16_t version = payload.be16(0);
    const uint16_t count = payload.be16(2);
    uint32_t export_time = 0;
    if (version == 1 || version == 5 || version == 7 || version == 9) {
        const uint64_t length = fixed_length(version, count);
        if (count < 1 || count > max_records || (length != 0 && length != n)) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        export_time = payload.be32(8);
        if (version == 1 && export_time == 0) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_NETFLOW, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    } else if (version == ipfix_version) {
        if (count != n) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        export_time = payload.be32(4);
    } else {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (export_time > last_second_of_1999 && export_time <= wall_clock_seconds(module))
        quon_set_flow_protocol(module, flow, QUON_PROTO_NETFLOW, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_netflow_dissector(quon_module *module) {
    quon_add_dissector("NetFlow", module, quon_search_netflow,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_NETFLOW);
    // Every version known is under 256.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, min_datagram, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_NETFLOW, &gate);
}

} // extern "C"
