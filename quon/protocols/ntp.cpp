// NTP over UDP port 123 (RFC 5905): a 48-byte header of leap indicator,
// version and mode in the first byte, stratum, poll and precision, root
// delay and dispersion in 16.16 fixed point, the reference id and four
// timestamps. Versions 2 to 4 with a stratum of at most 16 are taken (v2
// without looking further).
//
// With the ntp "metadata" knob the header is decoded into the flow's NTP
// record: the packet that classifies the flow into slot 0, and the next
// one (the answer to a client's request) into slot 1 through one packet of
// extra dissection.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint16_t ntp_port = 123;
constexpr size_t ntp_header = 48;
constexpr uint8_t max_stratum = 16;

// 16.16 fixed point to a float: integer part plus fraction / 65536.
float fixed_16_16(uint32_t value) {
    return static_cast<float>(value >> 16) + static_cast<float>(value & 0xffff) / 65536.0f;
}

// The reference id: four characters for a stratum below 2 (a reference
// clock's code such as "GPS" or a kiss code), the server's IPv4 address
// over IPv4, and otherwise (the hash IPv6 servers put there) its four
// bytes as characters joined by ':'.
void reference_id(const quon_module *module, const quon::packet_reader &payload,
                  quon_ntp_slot &slot) {
    const char a = static_cast<char>(payload.u8(12));
    const char b = static_cast<char>(payload.u8(13));
    const char c = static_cast<char>(payload.u8(14));
    const char d = static_cast<char>(payload.u8(15));
    if (slot.stratum < 2)
        quon_bounded_format(slot.ref_id, sizeof(slot.ref_id), "%c%c%c%c", a, b, c, d);
    else if (quon::packet_of(module).ipv4_header)
        quon_bounded_format(slot.ref_id, sizeof(slot.ref_id), "%u.%u.%u.%u", payload.u8(12),
                            payload.u8(13), payload.u8(14), payload.u8(15));
    else
        quon_bounded_format(slot.ref_id, sizeof(slot.ref_id), "%c:%c:%c:%c", a, b, c, d);
}

void decode(const quon_module *module, const quon::packet_reader &payload, quon_ntp_slot &slot,
            uint8_t version) {
    const uint8_t first = payload.u8(0);
    slot.leap_indicator = first >> 6;
    slot.version = version;
    slot.mode = first & 7;
    slot.stratum = payload.u8(1);
    slot.poll = static_cast<int8_t>(payload.u8(2));
    slot.precision = static_cast<int8_t>(payload.u8(3));
    slot.root_delay = fixed_16_16(payload.be32(4));
    slot.root_dispersion = fixed_16_16(payload.be32(8));
    reference_id(module, payload, slot);
    // As the 8 bytes stand on the wire: quon_format_ntp_time reads that form.
    slot.ref_time = payload.le64(16);
    slot.org_time = payload.le64(24);
    slot.rec_time = payload.le64(32);
    slot.trans_time = payload.le64(40);
}

// The flow's NTP record when the per-protocol area is free or NTP's; NULL
// when another protocol holds it.
quon_ntp_metadata *record_of(quon_flow *flow) {
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_NTP;
        flow->protocol_data.ntp = quon_ntp_metadata{};
    }
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_NTP ? &flow->protocol_data.ntp
                                                              : nullptr;
}

// What the search excludes before reading the header: another port, a
// payload shorter than the header, a version above 4.
constexpr quon_dissector_gate ntp_gate() {
    quon_dissector_gate gate = quon_gate_ports(
        quon_gate_min_payload({}, ntp_header, QUON_GATE_EXCLUDE), {ntp_port}, QUON_GATE_EXCLUDE);
    for (unsigned first = 0; first < 256; first++)
        if (((first >> 3) & 7) <= 4)
            gate = quon_gate_first_byte_range(gate, static_cast<uint8_t>(first),
                                              static_cast<uint8_t>(first), QUON_GATE_EXCLUDE);
    return gate;
}

// The search; `again` from the extra-dissection callback, which only
// decodes the next header into slot 1.
void search_ntp(quon_module *module, quon_flow *flow, bool again) {
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const bool metadata = module->config.ntp_metadata != 0;
    const uint8_t version = (payload.u8(0) >> 3) & 7;
    const uint8_t stratum = payload.u8(1);
    const bool header = quon::either_port_is(view, ntp_port) && payload.size() >= ntp_header;
    if (!header || version > 4 || (version != 2 && stratum > max_stratum)) {
        if (!again)
            QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_ntp_metadata *record = metadata ? record_of(flow) : nullptr;
    quon_ntp_slot *slot = record ? &record->slots[flow->ntp_slot > 0 ? 1 : 0] : nullptr;
    if (version == 2) {
        if (slot)
            slot->version = 2;
    } else if (slot) {
        decode(module, payload, *slot, version);
        if (!again) {
            flow->extra_packet_budget = 1;
            flow->ntp_slot = 1;
            flow->extra_dissection = quon_search_ntp_again;
        }
    }
    if (!again)
        quon_set_flow_protocol(module, flow, QUON_PROTO_NTP, 0, QUON_CONFIDENCE_DPI);
}

} // namespace

extern "C" {

void quon_search_ntp_udp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    search_ntp(module, flow, false);
}

int quon_search_ntp_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    search_ntp(module, flow, true);
    return 1;
}

int quon_ntp_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_ntp_metadata none{};
    const quon_ntp_metadata &ntp =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_NTP ? flow->protocol_data.ntp : none;
    static const char *const slot_names[] = {"0", "1"};
    int failed = quon_serializer_open_block(serializer, "ntp");
    for (size_t i = 0; i < 2; i++) {
        const quon_ntp_slot &slot = ntp.slots[i];
        char time[64];
        failed |= quon_serializer_open_block(serializer, slot_names[i]);
        failed |= quon_serializer_put_u32(serializer, "leap_indicator", slot.leap_indicator);
        failed |= quon_serializer_put_u32(serializer, "version", slot.version);
        failed |= quon_serializer_put_u32(serializer, "mode", slot.mode);
        failed |= quon_serializer_put_u32(serializer, "stratum", slot.stratum);
        // "ppol", not "poll": the exported key that consumers of the block read.
        failed |= quon_serializer_put_i32(serializer, "ppol", slot.poll);
        failed |= quon_serializer_put_i32(serializer, "precision", slot.precision);
        failed |= quon_serializer_put_float(serializer, "root_delay", slot.root_delay, "%f");
        failed |=
            quon_serializer_put_float(serializer, "root_dispersion", slot.root_dispersion, "%f");
        failed |= quon_serializer_put_str(serializer, "ref_id", slot.ref_id);
        const struct {
            const char *key;
            uint64_t value;
        } times[] = {{"ref_time", slot.ref_time},
                     {"org_time", slot.org_time},
                     {"rec_time", slot.rec_time},
                     {"trans_time", slot.trans_time}};
        for (const auto &entry : times)
            failed |= quon_serializer_put_str(
                serializer, entry.key, quon_format_ntp_time(entry.value, time, sizeof(time)));
        failed |= quon_serializer_close_block(serializer);
    }
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_ntp_dissector(quon_module *module) {
    quon_add_dissector("NTP", module, quon_search_ntp_udp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_NTP);
    constexpr quon_dissector_gate gate = ntp_gate();
    quon_gate_dissector(module, QUON_PROTO_NTP, &gate);
}

} // extern "C"
