// SLP, the Service Location Protocol (port 427 over UDP and TCP).
//
// Version 1 (RFC 2165) has a 12-byte header with a 16-bit message length at
// offset 2; version 2 (RFC 2608) a 24-bit length at offset 2, flags, the
// next-extension offset, the transaction id and a language tag. Both carry
// a function id: 1 to 10 in version 1, 1 to 11 in version 2. A version-2
// message is recognised from its header alone; afterwards its service URLs
// are read where RFC 2608 puts them behind a two-letter language tag (the
// body starts at offset 16): the URL entries of a service reply (fid 2),
// each a reserved byte, a lifetime, the URL's length, the URL and its
// authentication blocks; and the one URL of a registration (3, a URL
// entry), a deregistration (4, a URL entry after the scope list), an
// attribute request (6, after the previous-responder list), a DA
// advertisement (8, after the error code and boot time stamp) and an SA
// advertisement (11, first).

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>

namespace {

constexpr size_t v1_minimum = 12;
constexpr size_t v2_minimum = 16;
constexpr uint8_t v1_last_fid = 10;
constexpr uint8_t v2_last_fid = 11;

constexpr uint8_t service_reply = 2;
constexpr size_t reply_minimum = 21;
constexpr size_t reply_entry_count = 18;
constexpr size_t reply_entries = 20;
// An entry's reserved byte, lifetime and URL length before the URL.
constexpr size_t entry_header = 5;
// An authentication block's descriptor and length before its body.
constexpr size_t auth_block_header = 4;

constexpr size_t url_size = sizeof(quon_slp_metadata{}.urls[0]);
constexpr size_t max_urls = sizeof(quon_slp_metadata{}.urls) / url_size;

// Where the one URL of a message sits: its 16-bit length, then its text.
// The length lies `length_at` bytes into the body, or that far behind the
// body's first length-prefixed list when `after_list` is set.
constexpr size_t body = 16;
struct url_position {
    uint8_t fid;
    bool after_list;
    size_t length_at;
};
constexpr url_position single_urls[] = {
    {3, false, 3}, // URL entry: reserved, lifetime, length
    {4, true, 3},  // scope list, then a URL entry
    {6, true, 0},  // previous-responder list, then the URL
    {8, false, 6}, // error code, boot time stamp
    {11, false, 0},
};

// A function id outside the version's range (0 always) excludes the
// dissector.
bool slp_check_fid(quon_module *module, quon_flow *flow, uint8_t version, uint8_t fid) {
    const uint8_t last = version == 1 ? v1_last_fid : v2_last_fid;
    if (fid == 0 || fid > last) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return false;
    }
    return true;
}

void copy_url(quon_slp_metadata &slp, const quon::packet_reader &payload, size_t at,
              size_t length) {
    char(&url)[url_size] = slp.urls[slp.url_count];
    const size_t copied = std::min(length, url_size - 1);
    payload.copy(at, url, copied);
    url[copied] = '\0';
    slp.url_count++;
}

// Walks a service reply's URL entries, copying the first ones; a count of
// zero or anything that runs past the payload is malformed.
void collect_reply_urls(quon_module *module, quon_flow *flow, quon_slp_metadata &slp,
                        const quon::packet_reader &payload) {
    if (payload.size() < reply_minimum)
        return;
    const uint16_t count = payload.be16(reply_entry_count);
    const uint64_t n = payload.size();
    uint64_t at = reply_entries;
    bool valid = count > 0;
    for (uint16_t entry = 0; valid && entry < count; entry++) {
        if (at + entry_header > n) {
            valid = false;
            break;
        }
        const uint64_t url_length = payload.be16(at + 3);
        const uint64_t url_at = at + entry_header;
        const uint64_t auth_count_at = url_at + url_length;
        if (auth_count_at >= n) {
            valid = false;
            break;
        }
        if (slp.url_count < max_urls)
            copy_url(slp, payload, url_at, url_length);
        const uint8_t auth_blocks = payload.u8(auth_count_at);
        at = auth_count_at + 1;
        for (uint8_t block = 0; block < auth_blocks; block++) {
            // A block's length covers the whole block, its own header
            // included: anything shorter cannot be one.
            const uint64_t block_length = at + auth_block_header <= n ? payload.be16(at + 2) : 0;
            if (block_length < auth_block_header || at + block_length > n) {
                valid = false;
                break;
            }
            at += block_length;
        }
    }
    if (!valid)
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid URL entries");
}

void collect_urls(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                  uint8_t fid) {
    quon_slp_metadata *record =
        quon_claim_protocol_record<quon_slp_metadata>(flow, QUON_PROTOCOL_DATA_SLP);
    if (!record)
        return;
    quon_slp_metadata &slp = *record;
    slp = {};
    if (fid == service_reply) {
        collect_reply_urls(module, flow, slp, payload);
        return;
    }
    for (const url_position &position : single_urls) {
        if (position.fid != fid)
            continue;
        uint64_t length_at = body + position.length_at;
        if (position.after_list) {
            if (!payload.has(body, 2))
                return;
            length_at += 2 + uint64_t{payload.be16(body)};
        }
        if (!payload.has(length_at, 2))
            return;
        const uint64_t length = payload.be16(length_at);
        const uint64_t text_at = length_at + 2;
        if (length + text_at < payload.size())
            copy_url(slp, payload, text_at, length);
    }
}

} // namespace

extern "C" {

void quon_search_slp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t version = payload.u8(0);
    const uint8_t fid = payload.u8(1);
    if (version == 1 && payload.size() >= v1_minimum && payload.be16(2) == payload.size()) {
        if (slp_check_fid(module, flow, version, fid))
            quon_set_flow_protocol(module, flow, QUON_PROTO_SERVICE_LOCATION_PROTOCOL, 0,
                                   QUON_CONFIDENCE_DPI);
        return;
    }
    if (version == 2 && payload.size() >= v2_minimum && payload.be24(2) == payload.size()) {
        if (slp_check_fid(module, flow, version, fid)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_SERVICE_LOCATION_PROTOCOL, 0,
                                   QUON_CONFIDENCE_DPI);
            collect_urls(module, flow, payload, fid);
        }
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_slp_dissector(quon_module *module) {
    quon_add_dissector("Service_Location_Protocol", module, quon_search_slp,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SERVICE_LOCATION_PROTOCOL);
    // Versions 1 and 2.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, v1_minimum, QUON_GATE_EXCLUDE), {1, 2}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_SERVICE_LOCATION_PROTOCOL, &gate);
}

} // extern "C"
