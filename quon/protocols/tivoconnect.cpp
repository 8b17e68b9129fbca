// TiVoConnect, the beacon with which TiVo boxes and their desktop software
// find each other (UDP broadcasts and TCP exchanges on port 2190). The
// beacon is lines of "name=value", each ended by a line feed, beginning
// with "tivoconnect=1"; among them "identity" (a "uuid:" identity or a TiVo
// serial number), "machine" (the device's name), "platform" and
// "services" (what the device offers, with ports).
//
// Names compare without regard to case. Each value kept is cut to its
// field; an identity without the "uuid:" form is not kept. A line without
// "=" and a beacon whose last line has no line feed are malformed.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>
#include <string_view>

namespace {

using std::string_view;

constexpr string_view opening = "tivoconnect=";
constexpr string_view uuid_prefix = "uuid:";

bool same_name(string_view name, string_view expected) {
    return name.size() == expected.size() &&
           std::equal(name.begin(), name.end(), expected.begin(), [](char a, char b) {
               return quon::ascii_lower(a) == b;
           });
}

template <size_t size> void copy_value(char (&field)[size], string_view value) {
    const size_t length = std::min(value.size(), size - 1);
    value.copy(field, length);
    field[length] = '\0';
}

void store_value(quon_tivoconnect_metadata &beacon, string_view name, string_view value) {
    if (same_name(name, "identity")) {
        if (value.starts_with(uuid_prefix))
            copy_value(beacon.identity_uuid, value.substr(uuid_prefix.size()));
    } else if (same_name(name, "machine")) {
        copy_value(beacon.machine, value);
    } else if (same_name(name, "platform")) {
        copy_value(beacon.platform, value);
    } else if (same_name(name, "services")) {
        copy_value(beacon.services, value);
    }
}

void read_lines(quon_module *module, quon_flow *flow, const string_view payload) {
    quon_tivoconnect_metadata scratch{};
    quon_tivoconnect_metadata *kept =
        quon_claim_protocol_record<quon_tivoconnect_metadata>(flow, QUON_PROTOCOL_DATA_TIVOCONNECT);
    quon_tivoconnect_metadata &beacon = kept ? *kept : scratch;
    beacon = {};
    string_view text = payload;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const string_view line = text.substr(0, end);
        text = end == string_view::npos ? string_view() : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == string_view::npos) {
            quon_raise_risk(module, flow, QUON_MALFORMED_PACKET,
                            "Missing value type in TiViConnect beacon");
            continue;
        }
        store_value(beacon, line.substr(0, equals), line.substr(equals + 1));
    }
    if (!payload.ends_with('\n'))
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "TiViConnect beacon malformed packet");
}

} // namespace

extern "C" {

void quon_search_tivoconnect(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (!payload.starts_with_nocase(opening)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_TIVOCONNECT, 0, QUON_CONFIDENCE_DPI);
    read_lines(module, flow, payload.text());
}

int quon_tivoconnect_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_tivoconnect_metadata &beacon =
        quon_protocol_record_or_none<quon_tivoconnect_metadata>(flow,
                                                                QUON_PROTOCOL_DATA_TIVOCONNECT);
    int failed = quon_serializer_open_block(serializer, "tivoconnect");
    failed |= quon_serializer_put_str(serializer, "identity_uuid", beacon.identity_uuid);
    failed |= quon_serializer_put_str(serializer, "machine", beacon.machine);
    failed |= quon_serializer_put_str(serializer, "platform", beacon.platform);
    failed |= quon_serializer_put_str(serializer, "services", beacon.services);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_tivoconnect_dissector(quon_module *module) {
    quon_add_dissector("TiVoConnect", module, quon_search_tivoconnect,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_TIVOCONNECT);
    // The beacon opens with "tivoconnect=", in either case.
    constexpr quon_dissector_gate gate =
        quon_gate_first_bytes(quon_gate_min_payload({}, opening.size(), QUON_GATE_EXCLUDE),
                              {'t', 'T'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TIVOCONNECT, &gate);
}

} // extern "C"
