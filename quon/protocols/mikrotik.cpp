// MikroTik's neighbour-discovery beacon (MNDP): RouterOS devices announce
// themselves once a minute to UDP port 5678, to 255.255.255.255 over IPv4
// and to the link-local all-nodes group ff02::1 over IPv6.
//
// The beacon is a 4-byte header (two unknown bytes, a sequence number)
// followed by records of a 16-bit big-endian type, a 16-bit big-endian
// length and that many bytes. The records kept: 1 the MAC address (6
// bytes), 5 the identity, 7 the RouterOS version, 10 the uptime (4 bytes,
// seconds, little-endian as RouterOS sends it), 11 the software id, 12 the
// board name, 14 and 17 an IPv4 address (4 bytes), 15 an IPv6 address
// (16 bytes) and 16 the interface name. RouterOS puts its IPv4 address in
// type 17; type 14 is read as one only at the length of an address (in
// RouterOS beacons it is a one-byte flag). A record that ends exactly at the end of the
// datagram is read like any other (beacons usually end with the board or
// interface name); one that runs past it ends the walk.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint16_t mndp_port = 5678;
constexpr size_t minimum_length = 8;
constexpr size_t records_at = 4;
constexpr size_t record_header = 4;

enum record_type : uint16_t {
    mac_address = 1,
    identity = 5,
    version = 7,
    uptime = 10,
    software_id = 11,
    board = 12,
    ipv4_address = 14,
    ipv6_address = 15,
    interface_name = 16,
    routeros_ipv4_address = 17,
};

// Beacons go to the IPv4 limited broadcast or to an IPv6 address in
// ff02:0000::/32 (link-local multicast).
bool beacon_destination(const quon_packet_view &packet) {
    const quon::packet_reader ip = quon::ip_header_of(packet);
    if (packet.ipv4_header)
        return ip.be32(16) == 0xFFFFFFFFu;
    if (packet.ipv6_header)
        return ip.be32(24) == 0xFF020000u;
    return false;
}

// A text record up to the first NUL, cut to the field with its NUL.
template <size_t size>
void copy_text(char (&field)[size], const quon::packet_reader &value) {
    const std::string_view text = value.text();
    const size_t length = std::min(text.find('\0'), size - 1);
    text.copy(field, length);
    field[length] = '\0';
}

void store_record(quon_mikrotik_metadata &beacon, uint16_t type,
                  const quon::packet_reader &value) {
    switch (type) {
    case mac_address:
        if (value.size() == sizeof(beacon.mac))
            value.copy(0, beacon.mac, sizeof(beacon.mac));
        break;
    case identity:
        copy_text(beacon.identity, value);
        break;
    case version:
        copy_text(beacon.version, value);
        break;
    case uptime:
        if (value.size() == 4)
            beacon.uptime = value.le32(0);
        break;
    case software_id:
        copy_text(beacon.software_id, value);
        break;
    case board:
        copy_text(beacon.board, value);
        break;
    case ipv4_address:
    case routeros_ipv4_address:
        if (value.size() == 4)
            beacon.ipv4 = value.be32(0);
        break;
    case ipv6_address:
        if (value.size() == sizeof(beacon.ipv6))
            value.copy(0, beacon.ipv6, sizeof(beacon.ipv6));
        break;
    case interface_name:
        copy_text(beacon.iface_name, value);
        break;
    default:
        break;
    }
}

void read_records(quon_flow *flow, const quon::packet_reader &payload) {
    // The union may hold another protocol's data when a flow changes
    // protocols; it is left alone then.
    quon_mikrotik_metadata *record =
        quon_claim_protocol_record<quon_mikrotik_metadata>(flow, QUON_PROTOCOL_DATA_MIKROTIK);
    if (!record)
        return;
    quon_mikrotik_metadata &beacon = *record;
    beacon = {};
    const uint64_t end = payload.size();
    uint64_t at = records_at;
    while (at + record_header <= end) {
        const uint16_t type = payload.be16(at);
        const uint64_t length = payload.be16(at + 2);
        const uint64_t value_at = at + record_header;
        if (value_at + length > end)
            break;
        store_record(beacon, type, payload.sub(value_at, length));
        at = value_at + length;
    }
}

} // namespace

extern "C" {

void quon_search_mikrotik(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    if (!beacon_destination(packet)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (quon::destination_port_of(packet) != mndp_port)
        return;
    const quon::packet_reader payload = quon::payload_of(packet);
    if (payload.size() < minimum_length) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    read_records(flow, payload);
    quon_set_flow_protocol(module, flow, QUON_PROTO_MIKROTIK, 0, QUON_CONFIDENCE_DPI);
}

int quon_mikrotik_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    int failed = quon_serializer_open_block(serializer, "mikrotik");
    if (const quon_mikrotik_metadata *record =
            quon_protocol_record<quon_mikrotik_metadata>(flow, QUON_PROTOCOL_DATA_MIKROTIK)) {
        const quon_mikrotik_metadata &beacon = *record;
        char mac[18];
        std::snprintf(mac, sizeof(mac), "%02X:%02X:%02X:%02X:%02X:%02X", beacon.mac[0],
                      beacon.mac[1], beacon.mac[2], beacon.mac[3], beacon.mac[4], beacon.mac[5]);
        failed |= quon_serializer_put_str(serializer, "mac_address", mac);
        const std::pair<const char *, const char *> texts[] = {
            {"identity", beacon.identity},       {"version", beacon.version},
            {"software_id", beacon.software_id}, {"board", beacon.board},
            {"iface_name", beacon.iface_name},
        };
        for (const auto &[key, value] : texts)
            if (value[0] != '\0')
                failed |= quon_serializer_put_str(serializer, key, value);
        if (beacon.ipv4 != 0) {
            const in_addr address{htonl(beacon.ipv4)};
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &address, text, sizeof(text)))
                failed |= quon_serializer_put_str(serializer, "ipv4_addr", text);
        }
        if (std::any_of(std::begin(beacon.ipv6), std::end(beacon.ipv6),
                        [](uint8_t byte) { return byte != 0; })) {
            char text[INET6_ADDRSTRLEN];
            failed |= quon_serializer_put_str(serializer, "ipv6_addr",
                                              quon_ipv6_to_text(beacon.ipv6, text, sizeof(text)));
        }
        if (beacon.uptime != 0)
            failed |= quon_serializer_put_u32(serializer, "uptime", beacon.uptime);
    }
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_mikrotik_dissector(quon_module *module) {
    quon_add_dissector("MIKROTIK", module, quon_search_mikrotik,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_MIKROTIK);
}

} // extern "C"
