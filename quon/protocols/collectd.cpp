// collectd's network plugin over UDP: a datagram is a sequence of parts,
// each a 16-bit type, a 16-bit length that counts the 4-byte part header,
// and the value. Plain datagrams open with the host part (type 0000) and
// go on with time, plugin, type and values parts; the walk accepts only
// the part types collectd defines. Encrypted datagrams are one part of
// type 0210 that holds the user name in clear (16-bit length, name), then
// the IV, the hash and the ciphertext.
//
// The host part names the flow's host; the user name of an encrypted
// datagram goes into the flow's "collectd" record.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>

namespace {

constexpr uint16_t part_host = 0x0000;
constexpr uint16_t part_encryption = 0x0210;
// The part types of collectd's network protocol: host, time, plugin,
// plugin instance, type, type instance, values, interval, high-resolution
// time and interval, message, severity, signature, encryption.
constexpr uint16_t known_parts[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006,
                                    0x0007, 0x0008, 0x0009, 0x0100, 0x0101, 0x0200, 0x0210};
constexpr size_t part_header = 4;
constexpr uint32_t parts_enough = 5;
constexpr uint32_t min_parts = 3;
// The IV and hash follow an encrypted part's user name: its length must
// stay below the datagram length minus 21.
constexpr uint64_t encryption_overhead = 21;
constexpr size_t user_name_offset = 6;

bool known_part(uint16_t type) {
    return std::find(std::begin(known_parts), std::end(known_parts), type) !=
           std::end(known_parts);
}

// The user name of an encrypted datagram into the flow's record, when the
// per-protocol area is free or already collectd's.
void keep_user_name(quon_flow *flow, const quon::packet_reader &payload, uint16_t length) {
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_COLLECTD;
        flow->protocol_data.collectd = quon_collectd_metadata{};
    }
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_COLLECTD)
        return;
    char(&name)[32] = flow->protocol_data.collectd.client_username;
    const size_t copied = std::min<size_t>(length, sizeof(name) - 1);
    if (!payload.copy(user_name_offset, name, copied))
        return;
    name[copied] = '\0';
}

void set_collectd(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_COLLECTD, 0, QUON_CONFIDENCE_DPI);
}

} // namespace

extern "C" {

void quon_search_collectd(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    uint32_t parts = 0;
    size_t host_offset = 0;
    size_t host_length = 0;
    size_t offset = 0;
    while (n - offset >= part_header && parts < parts_enough) {
        const uint16_t type = payload.be16(offset);
        const uint16_t length = payload.be16(offset + 2);
        if (length == 0 || !payload.has(offset, length) || !known_part(type))
            break;
        if (type == part_encryption) {
            const uint16_t name_length = payload.be16(offset + part_header);
            const bool whole = offset == 0 && length == n && length > 5;
            if (!whole || n < encryption_overhead || name_length >= n - encryption_overhead) {
                QUON_EXCLUDE_DISSECTOR(module, flow);
                return;
            }
            keep_user_name(flow, payload, name_length);
            set_collectd(module, flow);
            return;
        }
        if (type == part_host && length > part_header) {
            host_offset = offset + part_header;
            host_length = length - part_header;
        }
        parts++;
        offset += length;
    }
    if (parts < min_parts) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (host_length > 0) {
        const std::string_view host = payload.text(host_offset, host_length);
        quon_set_flow_host_name(flow, host.data(), host.size(), QUON_HOST_CLEAN_TEXT);
    }
    set_collectd(module, flow);
}

int quon_collectd_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const char *name = flow->protocol_data_kind == QUON_PROTOCOL_DATA_COLLECTD
                           ? flow->protocol_data.collectd.client_username
                           : "";
    int failed = quon_serializer_open_block(serializer, "collectd");
    failed |= quon_serializer_put_str(serializer, "client_username", name);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_collectd_dissector(quon_module *module) {
    quon_add_dissector("collectd", module, quon_search_collectd,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_COLLECTD);
    // Three parts take six bytes at least and a known part type opens the
    // datagram; anything else excludes.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 6, QUON_GATE_EXCLUDE), {0x00, 0x01, 0x02}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_COLLECTD, &gate);
}

} // extern "C"
