// IKE (ISAKMP) over UDP, the key exchange of IPsec.
//
// The 28-byte IKE header holds the two SPIs, the first payload's type
// (offset 16), the version (offset 17: 0x20 for IKEv2, 0x10 for IKEv1),
// the exchange type, the flags and the message length (offset 24), which
// must be the whole message. On port 4500 (NAT traversal) IKE messages
// follow a non-ESP marker of four zero bytes. The payload type, exchange
// type and flags must be ones the version defines; a header that breaks
// that rule is still taken for IKE on the IKE ports 500 and 4500, with the
// malformed-packet risk.
//
// Of an IKEv2 IKE_SA_INIT the dissector keeps each side's proposal: the
// SA payload's proposals and their transforms (encryption with its key
// length attribute, PRF, integrity, Diffie-Hellman group, extended
// sequence numbers). Every proposal, transform and attribute must lie
// inside what encloses it; one that does not ends that walk and keeps what
// was read.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

using quon::packet_reader;

constexpr size_t ike_header_length = 28;
constexpr uint16_t ike_port = 500;
constexpr uint16_t ike_nat_traversal_port = 4500;
constexpr uint8_t ikev2 = 0x20;
constexpr uint8_t ikev1 = 0x10;
constexpr uint8_t exchange_ike_sa_init = 34;
constexpr uint8_t payload_sa = 33;
constexpr uint8_t flag_initiator = 0x08;
constexpr uint16_t attribute_format_tv = 0x8000;
constexpr uint16_t attribute_key_length = 14;
// Packets the callback watches for the other side's proposal.
constexpr uint16_t extra_packets = 6;

enum transform_type : uint8_t {
    transform_encryption = 1,
    transform_prf = 2,
    transform_integrity = 3,
    transform_dh_group = 4,
    transform_esn = 5,
};

void set_when_unset(uint16_t &field, uint16_t value) {
    if (field == 0)
        field = value;
}

// The key length attribute of an encryption transform, 0 without one.
uint16_t key_length_of(const packet_reader &attributes) {
    size_t position = 0;
    while (attributes.has(position, 4)) {
        const uint16_t type = attributes.be16(position);
        const uint16_t value = attributes.be16(position + 2);
        if (type & attribute_format_tv) {
            if ((type & ~attribute_format_tv) == attribute_key_length)
                return value;
            position += 4;
        } else {
            // A TLV attribute: value is its length, which must fit.
            if (!attributes.has(position + 4, value))
                break;
            position += 4 + size_t{value};
        }
    }
    return 0;
}

void read_transforms(const packet_reader &transforms, quon_ipsec_proposal &proposal) {
    size_t position = 0;
    while (transforms.has(position, 8)) {
        const uint16_t length = transforms.be16(position + 2);
        if (length < 8 || !transforms.has(position, length))
            break;
        const packet_reader transform = transforms.sub(position, length);
        const uint16_t id = transform.be16(6);
        switch (transform.u8(4)) {
        case transform_encryption:
            if (proposal.encryption == 0) {
                proposal.encryption = id;
                proposal.key_bits = key_length_of(transform.from(8));
            }
            break;
        case transform_prf: set_when_unset(proposal.prf, id); break;
        case transform_integrity: set_when_unset(proposal.integrity, id); break;
        case transform_dh_group: set_when_unset(proposal.dh_group, id); break;
        case transform_esn: proposal.esn = static_cast<uint8_t>(id & 0xff); break;
        default: break;
        }
        position += length;
    }
}

// The proposals of one SA payload's body into the request (initiator) or
// response record; each proposal rewrites it.
void read_proposals(const packet_reader &sa, bool from_initiator, quon_ipsec_metadata &ipsec) {
    quon_ipsec_proposal &record = from_initiator ? ipsec.request : ipsec.response;
    size_t position = 0;
    while (sa.has(position, 8)) {
        if (ipsec.request.protocol_id != 0 && ipsec.response.protocol_id != 0)
            return;
        const uint16_t length = sa.be16(position + 2);
        if (length < 8 || !sa.has(position, length))
            return;
        const packet_reader proposal = sa.sub(position, length);
        record = {};
        record.protocol_id = proposal.u8(5);
        record.num_transforms = proposal.u8(7);
        const size_t spi_size = proposal.u8(6);
        read_transforms(proposal.from(8 + spi_size), record);
        position += length;
    }
}

// The payload chain of an IKE_SA_INIT, from the header's first payload on.
void read_sa_init(const packet_reader &message, quon_ipsec_metadata &ipsec) {
    const bool from_initiator = message.u8(19) & flag_initiator;
    uint8_t type = message.u8(16);
    size_t position = ike_header_length;
    while (type != 0 && message.has(position, 4)) {
        const uint16_t length = message.be16(position + 2);
        if (length < 4 || !message.has(position, length))
            return;
        if (type == payload_sa)
            read_proposals(message.sub(position + 4, length - 4u), from_initiator, ipsec);
        type = message.u8(position);
        position += length;
    }
}

bool valid_ikev2_header(const packet_reader &message) {
    const uint8_t next = message.u8(16), exchange = message.u8(18), flags = message.u8(19);
    const bool next_ok = next == 0 || (next >= 33 && next <= 48) || next >= 128;
    const bool exchange_ok = (exchange >= 34 && exchange <= 37) || exchange >= 240;
    return next_ok && exchange_ok && (flags & ~0x38) == 0;
}

bool valid_ikev1_header(const packet_reader &message) {
    const uint8_t next = message.u8(16), exchange = message.u8(18), flags = message.u8(19);
    return (next < 14 || next >= 128) && (exchange < 6 || exchange > 30) && flags < 8;
}

bool on_ike_port(const quon_flow *flow) {
    const uint16_t client = ntohs(flow->client_port), server = ntohs(flow->server_port);
    return client == ike_port || client == ike_nat_traversal_port || server == ike_port ||
           server == ike_nat_traversal_port;
}

// The flow's IKE record, or NULL while the per-protocol area holds
// another protocol's data.
quon_ipsec_metadata *ipsec_record(quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_IPSEC)
        return nullptr;
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE) {
        flow->protocol_data.ipsec = {};
        flow->protocol_data_kind = QUON_PROTOCOL_DATA_IPSEC;
    }
    return &flow->protocol_data.ipsec;
}

bool both_proposals_read(const quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_IPSEC)
        return false;
    const quon_ipsec_metadata &ipsec = flow->protocol_data.ipsec;
    return ipsec.request.protocol_id != 0 && ipsec.response.protocol_id != 0;
}

void write_proposal(quon_serializer &list, const char *type, const quon_ipsec_proposal &p,
                    int &failed) {
    failed |= quon_serializer_put_str(&list, "type", type);
    failed |= quon_serializer_put_u32(&list, "protocol_id", p.protocol_id);
    failed |= quon_serializer_put_u32(&list, "num_transforms", p.num_transforms);
    failed |= quon_serializer_put_str(&list, "encryption_algorithm",
                                      quon_ike_encryption_name(static_cast<int16_t>(p.encryption)));
    failed |= quon_serializer_put_u32(&list, "encryption_key_bits", p.key_bits);
    failed |= quon_serializer_put_str(&list, "pseudo_random_algorithm",
                                      quon_ike_prf_name(static_cast<int16_t>(p.prf)));
    failed |= quon_serializer_put_str(&list, "integrity_algorithm",
                                      quon_ike_integrity_name(static_cast<int16_t>(p.integrity)));
    failed |= quon_serializer_put_str(&list, "diffie_hellman_group",
                                      quon_ike_dh_group_name(static_cast<int16_t>(p.dh_group)));
    failed |= quon_serializer_put_u32(&list, "extended_sequence_numbers", p.esn);
    failed |= quon_serializer_end_record(&list);
}

} // namespace

extern "C" {

void quon_search_ipsec(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const packet_reader payload = quon::payload_of(module);
    if (payload.size() < ike_header_length) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_IPSEC);
        return;
    }
    size_t offset = 0;
    if (payload.be32(0) == 0) {
        if (payload.size() <= 31) {
            quon_exclude_protocol_dissector(module, flow, QUON_PROTO_IPSEC);
            return;
        }
        offset = 4;
    }
    const packet_reader message = payload.from(offset);
    const uint8_t version = message.u8(17);
    if ((version != ikev2 && version != ikev1) || message.be32(24) != message.size()) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_IPSEC);
        return;
    }

    bool valid;
    if (version == ikev2) {
        valid = valid_ikev2_header(message);
        if (valid && message.u8(18) == exchange_ike_sa_init) {
            if (quon_ipsec_metadata *ipsec = ipsec_record(flow)) {
                ipsec->ike_version = ikev2;
                ipsec->exchange_type = exchange_ike_sa_init;
                read_sa_init(message, *ipsec);
            }
        }
    } else {
        valid = valid_ikev1_header(message);
    }
    if (!valid) {
        if (!on_ike_port(flow)) {
            quon_exclude_protocol_dissector(module, flow, QUON_PROTO_IPSEC);
            return;
        }
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid IPSec/ISAKMP Header");
    }

    if (!both_proposals_read(flow) && !flow->extra_dissection) {
        flow->extra_dissection = quon_search_ipsec_again;
        flow->extra_packet_budget = extra_packets;
    }
    if (flow->app_protocol != QUON_PROTO_IPSEC)
        quon_set_flow_protocol(module, flow, QUON_PROTO_IPSEC, 0, QUON_CONFIDENCE_DPI);
}

int quon_search_ipsec_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    if (quon::payload_of(module).size() > 0)
        quon_search_ipsec(module, flow);
    return both_proposals_read(flow) ? 0 : 1;
}

void quon_register_ipsec_dissector(quon_module *module) {
    quon_add_dissector("IPSec", module, quon_search_ipsec,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_IPSEC);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 28, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IPSEC, &gate);
}

int quon_ipsec_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    quon_ipsec_metadata none{};
    const quon_ipsec_metadata &ipsec =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_IPSEC ? flow->protocol_data.ipsec : none;
    int failed = quon_serializer_open_block(serializer, "ipsec");
    char version[8];
    std::snprintf(version, sizeof(version), "%u.%u", ipsec.ike_version >> 4u,
                  ipsec.ike_version & 0x0fu);
    failed |= quon_serializer_put_str(serializer, "ike_version", version);
    if (ipsec.request.protocol_id != 0 || ipsec.response.protocol_id != 0) {
        // The two proposals are a list of objects: one record each in a
        // JSON serializer of their own, inserted whole.
        quon_serializer list{};
        if (quon_serializer_init(&list, QUON_FORMAT_JSON) != 0)
            return -1;
        write_proposal(list, "request", ipsec.request, failed);
        write_proposal(list, "response", ipsec.response, failed);
        uint32_t length = 0;
        const char *json = quon_serializer_buffer(&list, &length);
        failed |= quon_serializer_put_raw_json(serializer, "proposals", json, length);
        quon_serializer_destroy(&list);
    }
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
