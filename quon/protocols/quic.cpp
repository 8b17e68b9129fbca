// QUIC over UDP: IETF QUIC (version 1, version 2, the drafts, Facebook's
// mvfst) and Google's gQUIC.
//
// A client opens with an Initial padded to at least 1200 bytes. IETF
// versions use the long header: first byte with bit 0x80, the version at
// bytes 1-4, then the destination connection-id length (byte 5, at most 20)
// and id, the source length and id. Older gQUIC versions use a public
// header whose flags (bit 0x08 connection id, 0x01 version present) put the
// version at bytes 9-12. The version fixes the Initial's packet-type bits
// and whether its frames are encrypted; they carry the TLS ClientHello (or
// gQUIC's CHLO) in CRYPTO frames. A client that offers a reserved version
// (0x?a?a?a?a) waits for the server's Version Negotiation and sends a new
// Initial. Flows seen without an Initial are recognised by 0-RTT long
// headers, by short headers to port 443 that keep their connection id
// (whether or not their fixed bit is greased, RFC 9287), and by a gQUIC
// server's "REJ".

#include "quon/core/dissector.h"
#include "quon/core/tls_json.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/quic.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Host names of Snapchat's video chat, whose flows stay watched after the
// Initial so that the RTP media that follows names the call. Source: press
// reports of Snapchat's 2014 purchase of AddLive, the real-time video
// platform behind its video chat; addlive.io is that platform's domain.
constexpr std::string_view snapchat_video_chat_suffix = "addlive.io";

constexpr size_t min_initial_length = 1200;
constexpr uint8_t max_connection_id_length = 20;
constexpr uint16_t https_port = 443;
constexpr uint16_t again_budget = 24;
constexpr uint16_t negotiation_budget = 4;

// Names of the versions that have one, in the export's spelling.
struct version_name {
    uint32_t version;
    const char *name;
};

constexpr version_name version_names[] = {
    {quon_quic_version_1, "V-1"},
    {quon_quic_version_2, "V-2"},
    {quon_quic_mvfst_22, "MVFST-22"},
    {quon_quic_mvfst_27, "MVFST-27"},
    {quon_quic_mvfst_experimental, "MVFST-EXP"},
    {0x51303234, "Q024"},
    {0x51303235, "Q025"},
    {0x51303330, "Q030"},
    {0x51303333, "Q033"},
    {0x51303334, "Q034"},
    {0x51303335, "Q035"},
    {0x51303337, "Q037"},
    {0x51303339, "Q039"},
    {quon_gquic_q043, "Q043"},
    {quon_gquic_q046, "Q046"},
    {quon_gquic_q050, "Q050"},
    {quon_gquic_t050, "T050"},
    {quon_gquic_t051, "T051"},
};

// Version 1, version 2, a draft, mvfst or a reserved version.
bool ietf_family(uint32_t version) {
    return version == quon_quic_version_1 || version == quon_quic_version_2 ||
           quon_quic_version_is_draft(version) || quon_quic_version_is_mvfst(version) ||
           quon_quic_version_is_negotiation(version);
}

// The versions whose Initials the dissector reads on.
bool version_accepted(uint32_t version) {
    if (version == quon_quic_version_1 || version == quon_quic_version_2 ||
        version == quon_quic_mvfst_22 || version == quon_quic_mvfst_27 ||
        version == quon_quic_mvfst_experimental)
        return true;
    if (quon_quic_version_is_draft(version))
        return quon_quic_draft_number(version) >= 23;
    for (const version_name &row : version_names)
        if (row.version == version)
            return true;
    return false;
}

// The first byte fits the version's Initial: its packet type (bits 4-5,
// Initial is 0, version 2 moved it to 1) and, for gQUIC, the public flags.
bool initial_form(uint8_t first, uint32_t version) {
    const uint8_t type = first & 0x30;
    if (quon_quic_version_is_negotiation(version))
        return type == 0 && (first & 0xC0) == 0xC0;
    if (version == quon_quic_version_1 || quon_quic_version_is_draft(version) ||
        quon_quic_version_is_mvfst(version) || version == quon_gquic_q050)
        return type == 0;
    if (version == quon_quic_version_2)
        return type == 0x10;
    if (quon_quic_version_is_q0(version, 2) || quon_quic_version_is_q0(version, 3) ||
        (version >= 0x51303430 && version <= quon_gquic_q043))
        return type == 0 && (first & 0x08);
    if (version == quon_gquic_q046)
        return type == 0 && (first & 0x03) == 0x03;
    return quon_quic_version_is_t05x(version) || quon_quic_version_is_q0(version, 4) ||
           quon_quic_version_is_q0(version, 5);
}

// Both connection-id lengths of a long header are sane: the destination
// length at byte 5 and the source length after that id.
bool connection_ids_sane(const quon::packet_reader &payload) {
    const size_t destination = payload.u8(5);
    const size_t source = payload.u8(6 + destination);
    return !payload.truncated() && destination <= max_connection_id_length &&
           source <= max_connection_id_length;
}

// Excludes QUIC itself: the search also runs from the callbacks, where the
// running dissector may be another.
void exclude(quon_module *module, quon_flow *flow) {
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_QUIC);
}

// Sets QUIC and records the version (0 when no Initial named it) in the
// flow's TLS metadata, unless another protocol's data holds that space.
void set_quic(quon_module *module, quon_flow *flow, uint32_t version) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_QUIC, 0, QUON_CONFIDENCE_DPI);
    if (quon_tls_metadata *tls =
            quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS))
        tls->quic_version = version;
}

bool snapchat_video_chat(const quon_flow *flow) {
    if (flow->app_protocol != QUON_PROTO_SNAPCHAT || !flow->host_name)
        return false;
    const std::string_view host(flow->host_name);
    if (!host.ends_with(snapchat_video_chat_suffix))
        return false;
    return host.size() == snapchat_video_chat_suffix.size() ||
           host[host.size() - snapchat_video_chat_suffix.size() - 1] == '.';
}

// The frames of an accepted Initial: read in clear from the gQUIC versions
// that send them so, decrypted otherwise; then the ClientHello (or CHLO)
// they carry.
void read_initial(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                  uint32_t version) {
    quon::packet_reader frames;
    uint8_t *decrypted = nullptr;
    const uint32_t gquic_number = quon_gquic_version_number(version);
    if (version == quon_gquic_q046) {
        if (payload.u8(5) != 'P') {
            exclude(module, flow);
            return;
        }
        frames = payload.from(30);
    } else if (gquic_number >= 1 && gquic_number <= 43) {
        frames = payload.from(gquic_number <= 33 ? 27 : 26);
    } else {
        size_t frames_length = 0;
        decrypted = quon_decrypt_quic_initial(module, flow, version, &frames_length);
        if (!decrypted) {
            exclude(module, flow);
            return;
        }
        frames = quon::packet_reader(decrypted, frames_length);
    }

    size_t hello_length = 0;
    const uint8_t *hello =
        quon_collect_quic_crypto_data(flow, frames.data(), frames.size(), &hello_length);
    if (hello) {
        if (quon_quic_version_uses_tls(version))
            quon_parse_quic_client_hello(module, flow, hello, hello_length);
        else
            quon_parse_gquic_chlo(module, flow, hello, hello_length);
    }
    if (decrypted)
        quon_release_memory(decrypted);

    if (quon_quic_crypto_pending(flow) ||
        (version == quon_quic_version_1 && snapchat_video_chat(flow))) {
        flow->extra_dissection = quon_search_quic_again;
        flow->extra_packet_budget = again_budget;
        return;
    }
    if (!hello)
        exclude(module, flow);
}

// A client Initial (step by step: form, connection ids, version filter).
void search_initial(quon_module *module, quon_flow *flow, const quon::packet_reader &payload,
                    uint32_t version) {
    if (quon_quic_version_known(version) && !connection_ids_sane(payload)) {
        exclude(module, flow);
        return;
    }
    set_quic(module, flow, version);
    if (!version_accepted(version)) {
        if (quon_quic_version_is_negotiation(version)) {
            flow->extra_dissection = quon_search_quic_after_negotiation;
            flow->extra_packet_budget = negotiation_budget;
        } else {
            exclude(module, flow);
        }
        return;
    }
    read_initial(module, flow, payload, version);
}

// A 0-RTT long header of the version: type 1 (version 2: type 2).
bool zero_rtt_form(uint8_t first, uint32_t version) {
    if ((first & 0xC0) != 0xC0)
        return false;
    if (version == quon_quic_version_2)
        return (first & 0x30) == 0x20;
    return (version == quon_quic_version_1 || quon_quic_version_is_draft(version) ||
            quon_quic_version_is_mvfst(version) ||
            quon_quic_version_is_negotiation(version)) &&
           (first & 0x30) == 0x10;
}

// Connection-id lengths of a long header that leave payload behind them.
bool zero_rtt_ids_fit(const quon::packet_reader &payload) {
    const uint64_t destination = payload.u8(5);
    if (destination + 6 >= payload.size())
        return false;
    const uint64_t source = payload.u8(destination + 6);
    return destination + source + 7 < payload.size() &&
           destination <= max_connection_id_length && source <= max_connection_id_length;
}

// Short headers to port 443: the same 8 bytes after the first byte (the
// start of the destination connection id) on each, and a last byte that
// changes (packet protection makes equal tails unlikely). Three in a row
// make QUIC.
void short_header_test(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    const quon_packet_view &view = quon::packet_of(module);
    quon_udp_state &udp = flow->l4.udp;
    if (quon::destination_port_of(view) == https_port) {
        if (payload.size() <= 8) {
            exclude(module, flow);
            return;
        }
        const uint8_t last = payload.u8(payload.size() - 1);
        const uint8_t count =
            (udp.quic_flags & quon_quic_short_count_mask) >> quon_quic_short_count_shift;
        if (count == 0) {
            payload.copy(1, udp.quic_short_dcid, sizeof(udp.quic_short_dcid));
            udp.quic_short_last_byte = last;
            udp.quic_flags = static_cast<uint8_t>((udp.quic_flags & ~quon_quic_short_count_mask) |
                                                  (1 << quon_quic_short_count_shift));
        } else {
            if (!payload.matches(1, udp.quic_short_dcid, sizeof(udp.quic_short_dcid)) ||
                last == udp.quic_short_last_byte) {
                exclude(module, flow);
                return;
            }
            udp.quic_short_last_byte = last;
            const uint8_t raised = static_cast<uint8_t>(count + 1);
            udp.quic_flags = static_cast<uint8_t>((udp.quic_flags & ~quon_quic_short_count_mask) |
                                                  (raised << quon_quic_short_count_shift));
            if (raised == 3) {
                set_quic(module, flow, 0);
                return;
            }
        }
    } else if (quon::source_port_of(view) != https_port) {
        exclude(module, flow);
        return;
    }
    if (flow->payload_packets >= 11)
        exclude(module, flow);
}

// Anything but an Initial: 0-RTT, short headers, a gQUIC server's reject.
void search_other(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    if (quon_quic_crypto_pending(flow)) {
        exclude(module, flow);
        return;
    }
    quon_udp_state &udp = flow->l4.udp;
    const uint8_t first = payload.u8(0);
    if (payload.size() >= 6) {
        const uint32_t version = payload.be32(1);
        if (zero_rtt_form(first, version) && zero_rtt_ids_fit(payload)) {
            udp.quic_flags |= quon_quic_long_header_seen;
            if (flow->payload_packets < 3)
                return;
            set_quic(module, flow, version);
            return;
        }
        // Other long headers of version 2 follow a 0-RTT packet; without
        // one they are left to the short-header test below.
    }
    if (udp.quic_flags & quon_quic_long_header_seen) {
        set_quic(module, flow, 0);
        return;
    }
    if (first & 0x40) {
        short_header_test(module, flow, payload);
        return;
    }
    // gQUIC's server answers a CHLO with a REJ message tag near the start of
    // its first packet (public flags 0x08: connection id only).
    const quon_packet_view &view = quon::packet_of(module);
    if (quon::source_port_of(view) == https_port && first == 0x08 && payload.size() >= 38 &&
        payload.sub(22, 13).find("REJ") != quon::packet_reader::npos) {
        set_quic(module, flow, 0);
        return;
    }
    // A short header whose fixed bit is greased (RFC 9287): endpoints that
    // agreed to it send the bit as 0 at random.
    if (!(first & 0x80)) {
        short_header_test(module, flow, payload);
        return;
    }
    exclude(module, flow);
}

} // namespace

extern "C" {

uint32_t quon_gquic_version_number(uint32_t version) {
    if ((version >= 0x51303200 && version <= 0x513035FF) || quon_quic_version_is_t05x(version))
        return ((version >> 8) & 0xFF) % 16 * 10 + (version & 0xFF) % 16;
    return 0;
}

bool quon_quic_version_at_least(uint32_t version, uint32_t draft) {
    uint32_t level = 0;
    if (version == quon_quic_version_1 || quon_quic_version_is_negotiation(version))
        level = 34;
    else if (version == quon_quic_version_2)
        level = 100;
    else if (version == quon_quic_mvfst_22)
        level = 22;
    else if (version == quon_quic_mvfst_27 || version == quon_quic_mvfst_experimental)
        level = 27;
    else if (quon_quic_version_is_draft(version))
        level = quon_quic_draft_number(version);
    return level >= draft;
}

bool quon_quic_version_uses_tls(uint32_t version) {
    return ietf_family(version) || quon_quic_version_is_t05x(version);
}

bool quon_quic_uses_varint_params(uint32_t version) {
    return (ietf_family(version) && quon_quic_version_at_least(version, 27)) ||
           version == quon_gquic_t051;
}

bool quon_quic_version_known(uint32_t version) {
    return ietf_family(version) || quon_quic_version_is_t05x(version) ||
           quon_quic_version_is_q0(version, 5);
}

uint32_t quon_get_quic_varint_extra_length(uint8_t first_byte) {
    return (1u << (first_byte >> 6)) - 1;
}

uint32_t quon_read_quic_varint(const uint8_t *bytes, uint64_t *value) {
    const uint32_t length = 1 + quon_get_quic_varint_extra_length(bytes[0]);
    // The caller has checked that `length` bytes are there.
    const quon::packet_reader reader(bytes, length);
    uint64_t result = 0;
    quon::read_quic_varint(reader, 0, &result);
    *value = result;
    return length;
}

char *quon_format_quic_version(char *buffer, size_t size, uint32_t version) {
    if (!buffer || size < 2)
        return nullptr;
    for (const version_name &row : version_names) {
        if (row.version == version) {
            quon_bounded_format(buffer, size, "%s", row.name);
            return buffer;
        }
    }
    if (quon_quic_version_is_draft(version))
        quon_bounded_format(buffer, size, "Draft-%d", quon_quic_draft_number(version));
    else if (quon_quic_version_is_negotiation(version))
        quon_bounded_format(buffer, size, "Ver-Negotiation");
    else
        quon_bounded_format(buffer, size, "Unknown (%04X)", version);
    return buffer;
}

void quon_search_quic(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint8_t first = payload.u8(0);
    if (payload.size() >= min_initial_length) {
        uint32_t version = 0;
        bool has_version = true;
        if (first & 0x80)
            version = payload.be32(1);
        else if ((first & 0x49) == 0x09)
            version = payload.be32(9);
        else
            has_version = false;
        if (has_version && initial_form(first, version)) {
            search_initial(module, flow, payload, version);
            return;
        }
    }
    search_other(module, flow, payload);
}

int quon_search_quic_again(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.empty())
        return 1;
    if (quon_quic_crypto_pending(flow)) {
        quon_search_quic(module, flow);
        if (quon_quic_crypto_pending(flow))
            return 1;
        flow->extra_dissection = nullptr;
        return 0;
    }
    const uint8_t first = payload.u8(0);
    // QUIC still: a fixed bit, or a short header with the bit greased.
    if ((first & 0x40) || !(first & 0x80))
        return 1;
    // Not QUIC any more: a Snapchat call's RTP or RTCP (version 2) media.
    if (payload.size() >= 2 && first >= 0x80 && first <= 0xBF) {
        const uint8_t second = payload.u8(1);
        if (second == 200 || second == 201 || quon_test_rtp_payload_type(second & 0x7F)) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_SNAPCHATCALL, QUON_PROTO_QUIC,
                                   QUON_CONFIDENCE_DPI);
            flow->category = 0;
            quon_fill_flow_category(module, flow);
        }
    }
    flow->extra_dissection = nullptr;
    return 0;
}

int quon_search_quic_after_negotiation(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.empty())
        return 1;
    quon_udp_state &udp = flow->l4.udp;
    if (udp.quic_flags & quon_quic_negotiation_seen) {
        // The client's next Initial. When its ClientHello continues in a
        // later packet the search installs its own callback, which must
        // stay in place.
        flow->extra_dissection = nullptr;
        quon_search_quic(module, flow);
        return flow->extra_dissection ? 1 : 0;
    }
    // Version Negotiation: a long header with version 0.
    if (payload.size() > 10 && (payload.u8(0) & 0x80) && payload.be32(1) == 0 &&
        payload.u8(5) + 6u < payload.size() && connection_ids_sane(payload)) {
        udp.quic_flags |= quon_quic_negotiation_seen;
        return 1;
    }
    flow->extra_dissection = nullptr;
    return 0;
}

int quon_quic_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow) {
    if (!module || !serializer || !flow)
        return -1;
    const quon_tls_metadata *tls =
        quon_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
    const uint32_t version = tls ? tls->quic_version : 0;
    // Room for "Unknown (%04X)" of any 32-bit version.
    char text[24];
    int failed = quon_serializer_open_block(serializer, "quic");
    failed |= quon_serializer_put_str(serializer, "quic_version",
                                      quon_format_quic_version(text, sizeof(text), version));
    // The handshake's "tls" block; nothing while the flow has no TLS version.
    failed |= quon_tls_json(module, serializer, flow);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_quic_dissector(quon_module *module) {
    quon_add_dissector("QUIC", module, quon_search_quic,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_QUIC);
}

} // extern "C"
