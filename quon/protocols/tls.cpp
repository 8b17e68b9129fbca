// TLS over TCP (and the entry of DTLS over UDP).
//
// A TLS stream is a run of records: content type (20 ChangeCipherSpec,
// 21 Alert, 22 Handshake, 23 ApplicationData, 24 Heartbeat, 25-26 newer
// types), a version whose major byte is 3, and a 16-bit length. A flow is
// TLS when its first payload parses as such records and a handshake message
// or a ChangeCipherSpec shows up; anything else excludes the dissector.
//
// Records span segments and segments carry several records, so each
// direction's bytes are collected in the flow (in sequence order only: a
// segment that does not continue the stream is dropped) and taken apart
// whole. Handshake records are walked message by message and every message
// is handed to the hello, certificate and key-exchange readers; once a side
// has sent ChangeCipherSpec its handshake records are encrypted and only
// counted. After a packet's records the dissector decides whether the flow
// is still worth watching (hellos, certificate, first encrypted records),
// whether a cache or the server port names the application, and whether
// the obfuscated-traffic heuristic should look at the packets that follow.

#include "quon/protocols/tls.h"

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls_obfuscated.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace {

constexpr uint8_t content_change_cipher_spec = 20;
constexpr uint8_t content_alert = 21;
constexpr uint8_t content_handshake = 22;
constexpr uint8_t content_application_data = 23;
constexpr uint8_t content_last = 26;
constexpr uint8_t tls_major_version = 3;
constexpr size_t record_header = 5;
constexpr size_t message_header = 4;

constexpr uint8_t handshake_client_hello = 1;
constexpr uint8_t handshake_server_hello = 2;
constexpr uint8_t handshake_certificate = 11;
constexpr uint8_t handshake_server_key_exchange = 12;

constexpr uint8_t alert_warning = 1;
constexpr uint8_t alert_fatal = 2;

// Records shorter than a full TLS record are the handshake's, not bulk data.
constexpr uint32_t max_plain_record = 16384;
constexpr uint32_t first_buffer_size = 2048;
// A ClientHello this long after the TCP handshake holds a server thread.
constexpr uint64_t slow_hello_ms = 3000;

constexpr uint16_t tls12_version = 0x0303;
constexpr uint16_t dtls13_version = 0xFEFC;

constexpr uint16_t ookla_port = 8080;
// Remote PowerShell over HTTPS (WinRM).
constexpr uint16_t powershell_port = 5986;

uint16_t extra_budget(const quon_module *module, bool udp) {
    const auto blocks = static_cast<uint16_t>(module->config.tls_max_blocks_to_analyze);
    return static_cast<uint16_t>(4 * blocks + (udp ? 20 : 12));
}

bool guess_specific(const quon_flow *flow) {
    return quon_ip_guess_id_is_specific(flow->guessed_protocol_by_ip);
}

// The TLS member of the flow's union, claimed for TLS when nothing else
// holds heap data there; NULL when another protocol's data is there.
quon_tls_metadata *tls_metadata(quon_flow *flow) {
    return quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
}

const quon_tls_metadata *tls_metadata_if_any(const quon_flow *flow) {
    return quon_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
}

void free_reassembly(quon_flow *flow) {
    for (quon_tls_reassembly &side : flow->tls_reassembly) {
        if (side.data)
            quon_release_memory(side.data);
        side = {};
    }
}

// Excludes the TLS dissector itself, also when another dissector (STUN)
// runs the entry.
void exclude_tls(quon_module *module, quon_flow *flow) {
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, QUON_PROTO_TLS);
    if (entry && entry->dissector_index != QUON_NO_DISSECTOR)
        quon_mark_dissector_excluded(module, flow, entry->dissector_index, __FILE__, __func__,
                                     __LINE__);
}

void install_callback(quon_module *module, quon_flow *flow) {
    const bool udp = flow->l4_protocol == quon_ip_udp;
    flow->extra_packet_budget = extra_budget(module, udp);
    flow->extra_dissection = udp ? quon_search_dtls_again : quon_search_tls_again;
}

// ---- handshake messages -----------------------------------------------------

void check_slow_hello(quon_module *module, quon_flow *flow) {
    if (flow->l4_protocol != quon_ip_tcp)
        return;
    const quon_tcp_state &tcp = flow->l4.tcp;
    const uint64_t now = quon::packet_of(module).time_ms;
    if (tcp.syn_time_ms == 0 || tcp.first_ack_time_ms == 0 || now <= tcp.first_ack_time_ms ||
        now - tcp.first_ack_time_ms <= slow_hello_ms || quon_has_risk(flow, QUON_SLOW_DOS))
        return;
    char text[64];
    quon_bounded_format(text, sizeof text, "Slow TLS Request: %.1f sec",
                        static_cast<double>(now - tcp.first_ack_time_ms) / 1000.0);
    quon_raise_risk(module, flow, QUON_SLOW_DOS, text);
}

void set_hello_direction(quon_tls_metadata &tls, uint8_t direction) {
    tls.hello_flags = static_cast<uint8_t>(
        (tls.hello_flags & ~quon_tls_client_hello_direction) |
        (direction ? quon_tls_client_hello_direction : 0));
}

void client_hello(quon_module *module, quon_flow *flow, quon_tls_metadata &tls) {
    check_slow_hello(module, flow);
    tls.hello_flags |= quon_tls_client_hello_seen;
    set_hello_direction(tls, quon::packet_of(module).direction);
    quon_parse_tls_hello(module, flow, 0);
    quon_set_tls_flow(module, flow);
    quon_check_tls_cert_cache(module, flow, true);
}

void server_hello(quon_module *module, quon_flow *flow, quon_tls_metadata &tls) {
    tls.hello_flags |= quon_tls_server_hello_seen;
    set_hello_direction(tls, quon::packet_of(module).direction ^ 1);
    quon_parse_tls_hello(module, flow, 0);
    quon_set_tls_flow(module, flow);
    // From TLS 1.3 on the certificate is encrypted: nothing more to read.
    bool done;
    if (flow->l4_protocol == quon_ip_tcp && !quon_dtls_inside_stun(flow))
        done = tls.version > tls12_version;
    else
        done = tls.version == dtls13_version;
    if (done)
        flow->tls_flags |= quon_tls_handshake_done;
    quon_check_tls_cert_cache(module, flow, false);
}

void certificate(quon_module *module, quon_flow *flow, const quon_tls_metadata &tls) {
    if (!(tls.hello_flags & (quon_tls_client_hello_seen | quon_tls_server_hello_seen)))
        return;
    const uint8_t client_direction = (tls.hello_flags & quon_tls_client_hello_direction) ? 1 : 0;
    if (quon::packet_of(module).direction != client_direction)
        quon_parse_tls_certificates(module, flow);
    flow->tls_flags |= quon_tls_handshake_done;
}

// A named-curve ServerKeyExchange: type, 24-bit length, curve type, named
// curve (2), public key length n, the key, then the signature algorithm.
void server_key_exchange(quon_module *module, quon_tls_metadata &tls) {
    const quon::packet_reader message = quon::payload_of(module);
    if (message.size() < 10 || message.size() < message.be24(1))
        return;
    const size_t key_length = message.u8(7);
    if (key_length + 10 < message.size())
        tls.key_exchange_signature = message.be16(key_length + 8);
}

// ---- the decision after a packet's records ---------------------------------

enum class step : uint8_t { S, F, U, T, V, W, Y, H };

bool metadata_wanted(const quon_config &config) {
    return config.tls_alpn_negotiated || config.tls_cipher || config.tls_sha1_fingerprint ||
           config.tls_cert_server_names || config.tls_cert_validity || config.tls_cert_issuer ||
           config.tls_cert_subject || config.tls_browser || config.tls_ja3s_fingerprint;
}

bool ookla_client(void *context) {
    auto *pair = static_cast<std::pair<quon_module *, quon_flow *> *>(context);
    return quon_lookup_ookla_cache(pair->first, pair->second) != 0;
}

int finish(quon_module *module, quon_flow *flow) {
    quon_match_ja4_protocol(module, flow);
    flow->extra_dissection = nullptr;
    return 0;
}

int decide(quon_module *module, quon_flow *flow) {
    const quon_config &config = module->config;
    const quon_tls_metadata *tls = tls_metadata_if_any(flow);
    quon_tls_decision_input in{};
    in.max_blocks = static_cast<uint32_t>(config.tls_max_blocks_to_analyze);
    in.block_count = flow->tls_block_count;
    in.hello_flags = tls ? tls->hello_flags : 0;
    in.tls_flags = flow->tls_flags;
    in.records_seen[0] = flow->tls_records_seen[0];
    in.records_seen[1] = flow->tls_records_seen[1];
    in.app_protocol = flow->app_protocol;
    in.master_protocol = flow->master_protocol;
    in.server_port = ntohs(flow->server_port);
    in.metadata_wanted = metadata_wanted(config);
    in.heuristics = static_cast<uint8_t>(config.tls_heuristics);
    in.guess_specific = guess_specific(flow);
    in.ookla_aggressive = config.ookla_aggressiveness & 1;
    in.powershell_aggressive = config.powershell_aggressiveness != 0;
    in.alpn_advertised = tls && tls->advertised_alpns && tls->advertised_alpns[0];

    std::pair<quon_module *, quon_flow *> context{module, flow};
    switch (quon_decide_tls_flow(in, ookla_client, &context)) {
    case quon_tls_decision::keep_watching:
        return 1;
    case quon_tls_decision::start_heuristic:
        quon_start_obfuscated_tls_heuristic(module, flow);
        return 1;
    case quon_tls_decision::set_ookla:
        quon_set_flow_protocol(module, flow, QUON_PROTO_OOKLA, QUON_PROTO_TLS,
                               QUON_CONFIDENCE_DPI_AGGRESSIVE);
        return finish(module, flow);
    case quon_tls_decision::set_powershell:
        quon_set_flow_protocol(module, flow, QUON_PROTO_POWERSHELL, QUON_PROTO_TLS,
                               QUON_CONFIDENCE_DPI_AGGRESSIVE);
        return finish(module, flow);
    case quon_tls_decision::stop:
        break;
    }
    return finish(module, flow);
}

// ---- the record loop --------------------------------------------------------

// Points the packet view at bytes of the reassembly buffer for the readers
// of handshake messages, and puts the packet's own payload back.
class payload_window {
public:
    explicit payload_window(quon_packet_view &view)
        : view_(view), payload_(view.payload), length_(view.payload_length) {}
    ~payload_window() { restore(); }
    payload_window(const payload_window &) = delete;
    payload_window &operator=(const payload_window &) = delete;

    void show(const uint8_t *data, uint16_t length) {
        view_.payload = data;
        view_.payload_length = length;
    }
    void restore() {
        view_.payload = payload_;
        view_.payload_length = length_;
    }

private:
    quon_packet_view &view_;
    const uint8_t *payload_;
    uint16_t length_;
};

// Drops the first `count` bytes of the direction's buffer.
void consume(quon_tls_reassembly &buffer, payload_window &window, uint32_t count) {
    window.restore();
    if (count >= buffer.used) {
        buffer.used = 0;
        return;
    }
    std::memmove(buffer.data, buffer.data + count, buffer.used - count);
    buffer.used -= count;
}

enum class walk : uint8_t { next_record, stop };

// The messages of one handshake record of T bytes at the buffer's front.
walk handshake_record(quon_module *module, quon_flow *flow, quon_tls_reassembly &buffer,
                      payload_window &window, uint32_t total) {
    const uint32_t length = total - record_header;
    const uint8_t sender_ccs = quon_packet_from_initiator(module, flow) ? quon_tls_client_ccs_seen
                                                                         : quon_tls_server_ccs_seen;
    if (flow->tls_flags & sender_ccs) {
        // Handshake messages after ChangeCipherSpec are encrypted.
        quon_record_tls_block(module, flow, content_handshake, 0, length);
        consume(buffer, window, total);
        return walk::next_record;
    }
    const uint8_t *const data = buffer.data;
    size_t offset = record_header;
    for (;;) {
        const quon::packet_reader record(buffer.data, total);
        const uint8_t type = record.u8(offset);
        const uint32_t message_length = record.be24(offset + 1);
        if (record.truncated() || message_length > 0xFFFF || message_length > total ||
            offset + message_header + message_length > total) {
            consume(buffer, window, total);
            return walk::stop;
        }
        const auto size = static_cast<uint16_t>(message_header + message_length);
        window.show(buffer.data + offset, size);
        quon_record_tls_block(module, flow, content_handshake, type, message_length);
        quon_dispatch_tls_handshake(module, flow);
        if (flow->hinted_protocol == 0)
            flow->hinted_protocol = quon_tls_family_protocol(module, flow);
        if (buffer.data != data || buffer.used < total) {
            // A reader reset the stream under us: nothing left to walk.
            window.restore();
            return walk::stop;
        }
        offset += size;
        if (total - offset < message_header) {
            consume(buffer, window, total);
            return walk::next_record;
        }
    }
}

} // namespace

bool quon_dtls_inside_stun(const quon_flow *flow) {
    if (flow->l4_protocol == quon_ip_tcp)
        return flow->l4.tcp.stun_flags & quon_stun_dtls_inside;
    if (flow->l4_protocol == quon_ip_udp)
        return flow->l4.udp.stun_flags & quon_stun_dtls_inside;
    return false;
}

// ---- decision tree ---------------------------------------------------------

quon_tls_decision quon_decide_tls_flow(const quon_tls_decision_input &in,
                                       bool (*ookla_lookup)(void *context), void *context) {
    const bool client_hello = in.hello_flags & quon_tls_client_hello_seen;
    const bool server_hello = in.hello_flags & quon_tls_server_hello_seen;
    const bool both_hellos = client_hello && server_hello;
    const uint8_t client_direction = (in.hello_flags & quon_tls_client_hello_direction) ? 1 : 0;
    const bool done = in.tls_flags & quon_tls_handshake_done;
    const bool both_records = in.records_seen[0] && in.records_seen[1];
    const bool tls_app = in.app_protocol == QUON_PROTO_TLS;

    step at;
    if (in.max_blocks > 0) {
        if (in.block_count != in.max_blocks)
            return quon_tls_decision::keep_watching;
        at = step::F;
    } else if (!done) {
        if (both_records || (client_hello && in.records_seen[client_direction ^ 1])) {
            if (in.ookla_aggressive)
                return quon_tls_decision::stop;
            at = step::T;
        } else {
            at = step::S;
        }
    } else if (client_hello) {
        at = in.ookla_aggressive ? step::U : in.powershell_aggressive ? step::V : step::W;
    } else if (both_records) {
        at = in.ookla_aggressive ? step::U : step::T;
    } else {
        at = step::S;
    }

    // Every step moves on to a later one, so the walk ends.
    for (;;) {
        switch (at) {
        case step::S:
            if ((server_hello && in.records_seen[client_direction]) ||
                (in.tls_flags & quon_tls_alert_seen)) {
                at = step::F;
                break;
            }
            if (in.master_protocol == 0 || in.metadata_wanted)
                return quon_tls_decision::keep_watching;
            if (in.heuristics == 0) {
                at = step::F;
                break;
            }
            if (!in.guess_specific)
                return quon_tls_decision::keep_watching;
            at = step::F;
            break;
        case step::F:
            if (in.ookla_aggressive) {
                if (!done)
                    return quon_tls_decision::stop;
                at = step::U;
            } else {
                at = step::T;
            }
            break;
        case step::U:
            if (!both_hellos)
                return quon_tls_decision::stop;
            if (tls_app && in.server_port == ookla_port) {
                if (ookla_lookup && ookla_lookup(context))
                    return quon_tls_decision::set_ookla;
                at = step::T;
            } else if (tls_app) {
                at = in.powershell_aggressive ? step::V : step::Y;
            } else {
                at = step::Y;
            }
            break;
        case step::T:
            if (!in.powershell_aggressive) {
                at = step::W;
            } else {
                if (!done)
                    return quon_tls_decision::stop;
                at = step::V;
            }
            break;
        case step::V:
            if (!both_hellos)
                return quon_tls_decision::stop;
            if (tls_app && in.server_port == powershell_port && !in.alpn_advertised) {
                if (!in.guess_specific)
                    return quon_tls_decision::set_powershell;
                at = step::W;
            } else {
                at = step::Y;
            }
            break;
        case step::W:
            if (!(in.heuristics & 0x02) || !done || !both_hellos)
                return quon_tls_decision::stop;
            at = step::H;
            break;
        case step::Y:
            if (!(in.heuristics & 0x02))
                return quon_tls_decision::stop;
            at = step::H;
            break;
        case step::H:
            if ((in.tls_flags & quon_tls_heuristic_disabled) || in.guess_specific)
                return quon_tls_decision::stop;
            return quon_tls_decision::start_heuristic;
        }
    }
}

// ---- reassembly and records -----------------------------------------------

int quon_tls_reassembly_append(const uint8_t *data, uint32_t length, uint32_t position,
                               quon_tls_reassembly *reassembly) {
    if (!reassembly || (!data && length > 0))
        return -1;
    if (!reassembly->data) {
        reassembly->data = static_cast<uint8_t *>(quon_allocate_memory(first_buffer_size));
        if (!reassembly->data)
            return -1;
        reassembly->size = first_buffer_size;
        reassembly->used = 0;
    }
    if (reassembly->size - reassembly->used < length) {
        const uint64_t wanted = static_cast<uint64_t>(reassembly->used) + length + 1;
        if (wanted > UINT32_MAX)
            return -1;
        auto *grown = static_cast<uint8_t *>(quon_resize_memory(reassembly->data, wanted));
        if (!grown)
            return -1;
        reassembly->data = grown;
        reassembly->size = static_cast<uint32_t>(wanted);
    }
    if (length == 0)
        return 0;
    // In order only: no gap filling, no reordering.
    if (reassembly->next_sequence == 0 || reassembly->next_sequence == position) {
        std::memcpy(reassembly->data + reassembly->used, data, length);
        reassembly->used += length;
        reassembly->next_sequence = position + length;
    }
    return 0;
}

int quon_process_tls_records(quon_module *module, quon_flow *flow) {
    quon_packet_view &view = quon::packet_of(module);
    if (!view.tcp_header)
        return 0;
    if (view.payload_length == 0 || view.retransmission)
        return 1;
    const uint8_t direction = view.direction;
    const uint32_t sequence = quon::tcp_header_of(view).be32(4);
    quon_tls_reassembly &buffer = flow->tls_reassembly[direction];
    if (quon_tls_reassembly_append(view.payload, view.payload_length, sequence, &buffer) < 0)
        return 0;

    payload_window window(view);
    while (buffer.used >= record_header) {
        const quon::packet_reader stream(buffer.data, buffer.used);
        const uint8_t type = stream.u8(0);
        if (type < content_change_cipher_spec || type > content_last ||
            stream.u8(1) != tls_major_version)
            return finish(module, flow);
        const uint32_t length = stream.be16(3);
        const uint32_t total = length + record_header;
        if (total > buffer.used)
            break; // the rest of the record is still to come
        const bool whole_buffer = buffer.used - record_header == length;

        switch (type) {
        case content_handshake:
            if (length > 3) {
                if (handshake_record(module, flow, buffer, window, total) == walk::stop)
                    return finish(module, flow);
                continue;
            }
            break;
        case content_change_cipher_spec:
            quon_record_tls_block(module, flow, type, 0, length);
            if (total == 6 && length == 1) {
                flow->tls_flags |= quon_packet_from_initiator(module, flow)
                                       ? quon_tls_client_ccs_seen
                                       : quon_tls_server_ccs_seen;
                quon_set_tls_flow(module, flow);
                flow->tls_records_seen[direction] = 1;
                // Without block tracking nothing after it matters: decide
                // now and leave the record where it is.
                if (module->config.tls_max_blocks_to_analyze == 0)
                    return decide(module, flow);
            }
            break;
        case content_alert:
            quon_record_tls_block(module, flow, type, 0, length);
            flow->tls_flags |= quon_tls_alert_seen;
            if (total == 7) {
                const uint8_t level = stream.u8(5);
                if (level == alert_fatal)
                    quon_raise_risk(module, flow, QUON_TLS_FATAL_ALERT, "Found fatal TLS alert");
                else if (level == alert_warning)
                    flow->tls_flags &= static_cast<uint8_t>(~quon_tls_alert_seen);
            }
            if (whole_buffer)
                quon_set_tls_flow(module, flow);
            break;
        case content_application_data:
            quon_record_tls_block(module, flow, type, 0, length);
            if (length < max_plain_record && flow->hinted_protocol == 0)
                flow->hinted_protocol = quon_tls_family_protocol(module, flow);
            if (whole_buffer)
                quon_set_tls_flow(module, flow);
            flow->tls_records_seen[direction] = 1;
            if (flow->tls_records_seen[direction ^ 1])
                flow->tls_flags |= quon_tls_handshake_done;
            break;
        default: // 24 to 26
            quon_record_tls_block(module, flow, type, 0, length);
            break;
        }
        consume(buffer, window, total);
    }
    return decide(module, flow);
}

void quon_dispatch_tls_handshake(quon_module *module, quon_flow *flow) {
    const quon::packet_reader message = quon::payload_of(module);
    if (message.empty())
        return;
    quon_tls_metadata *tls = tls_metadata(flow);
    if (!tls)
        return;
    switch (message.u8(0)) {
    case handshake_client_hello:
        client_hello(module, flow, *tls);
        break;
    case handshake_server_hello:
        server_hello(module, flow, *tls);
        break;
    case handshake_certificate:
        certificate(module, flow, *tls);
        break;
    case handshake_server_key_exchange:
        server_key_exchange(module, *tls);
        break;
    default:
        break;
    }
}

// ---- caches and rules ------------------------------------------------------

uint64_t quon_tls_server_endpoint_key(const quon_packet_view *view, bool destination) {
    if (!view)
        return 0;
    // The address and port exactly as the headers hold them.
    uint16_t port = 0;
    const size_t port_offset = destination ? 2 : 0;
    if (view->tcp_header)
        quon::tcp_header_of(*view).copy(port_offset, &port, sizeof port);
    else if (view->udp_header)
        quon::udp_header_of(*view).copy(port_offset, &port, sizeof port);
    const quon::packet_reader ip = quon::ip_header_of(*view);
    if (view->ipv6_header) {
        uint8_t address[16] = {};
        ip.copy(destination ? 24 : 8, address, sizeof address);
        return quon_mult31_hash(address, sizeof address) << 16 | port;
    }
    uint32_t address = 0;
    ip.copy(destination ? 16 : 12, &address, sizeof address);
    return static_cast<uint64_t>(address) << 32 | port;
}

void quon_check_tls_cert_cache(quon_module *module, quon_flow *flow, bool destination) {
    quon_lru *cache = module->lru_caches[QUON_MODULE_CACHE_TLS_CERT];
    if (!module->config.tls_subclassification || flow->master_protocol != 0 || !cache)
        return;
    const uint64_t key = quon_tls_server_endpoint_key(&quon::packet_of(module), destination);
    uint16_t cached = 0;
    if (!quon_lru_lookup(cache, key, &cached, false,
                         static_cast<uint32_t>(quon_flow_time_seconds(flow))))
        return;
    const uint16_t family = quon_tls_family_protocol(module, flow);
    quon_set_flow_protocol(module, flow, cached, family, QUON_CONFIDENCE_DPI_CACHE);
    const uint32_t pair = quon_pack_pair(family, cached);
    flow->category = quon_pair_category(module, pair);
    flow->breed = quon_pair_breed(module, pair);
    quon_raise_anydesk_risk(module, flow, cached);
    quon_clear_risk(module, flow, QUON_NUMERIC_IP_HOST);
}

void quon_match_ja4_protocol(quon_module *module, quon_flow *flow) {
    const quon_tls_metadata *tls = tls_metadata_if_any(flow);
    if (!tls)
        return;
    const size_t length = strnlen(tls->ja4, sizeof tls->ja4);
    if (length != sizeof tls->ja4 - 1)
        return;
    uint64_t protocol = 0;
    quon_strmap_node *candidates = nullptr;
    if (module->ja4_rule_map &&
        quon_strmap_lookup_entry(module->ja4_rule_map, tls->ja4, static_cast<uint32_t>(length),
                                 &protocol, &candidates) == 0) {
        const uint16_t confirmed = quon_confirm_fingerprint_protocol(
            module, flow, candidates, static_cast<uint16_t>(protocol));
        if (confirmed != 0)
            quon_set_flow_protocol(module, flow, confirmed, quon_tls_family_protocol(module, flow),
                                   QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE);
    }
    uint64_t ignored = 0;
    if (module->ja4c_map && quon_strmap_lookup(module->ja4c_map, tls->ja4,
                                               static_cast<uint32_t>(length), &ignored) == 0)
        quon_raise_risk(module, flow, QUON_MALICIOUS_FINGERPRINT, tls->ja4);
}

extern "C" {

void quon_set_tls_flow(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->app_protocol == QUON_PROTO_RDP) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RDP, QUON_PROTO_TLS, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->app_protocol == 0) {
        const uint16_t family = quon_tls_family_protocol(module, flow);
        quon_set_flow_protocol(module, flow, family, family, QUON_CONFIDENCE_DPI);
    }
    if (!flow->extra_dissection)
        install_callback(module, flow);
}

void quon_switch_flow_to_tls(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    free_reassembly(flow);
    flow->tls_flags |= quon_tls_heuristic_disabled;
    // The TLS phase gets its whole budget: what the clear-text phase before
    // STARTTLS spent is not the handshake's.
    flow->extra_packets_done = 0;
    install_callback(module, flow);
}

int quon_search_tls_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    return quon_process_tls_records(module, flow);
}

int quon_search_dtls_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    return quon_process_dtls_records(module, flow);
}

} // extern "C"

namespace {

int search_tls_entry(quon_module *module, quon_flow *flow) {
    if (flow->tls_heuristic)
        return tls_obfuscated_heur_search_again(module, flow);
    const quon_packet_view &view = quon::packet_of(module);
    const bool dtls = view.udp_header || quon_dtls_inside_stun(flow);
    const int result =
        dtls ? quon_process_dtls_records(module, flow) : quon_process_tls_records(module, flow);
    if (result != 0)
        return flow->tls_heuristic ? tls_obfuscated_heur_search_again(module, flow) : result;

    // Not TLS (or done): TLS may still hide behind another framing.
    const bool transport_ready =
        (flow->l4_protocol == quon_ip_tcp && quon_tcp_handshake_seen(flow)) ||
        flow->l4_protocol == quon_ip_udp;
    if ((module->config.tls_heuristics & 0x01) && !quon_dtls_inside_stun(flow) &&
        !(flow->tls_flags & quon_tls_heuristic_disabled) && transport_ready &&
        !guess_specific(flow)) {
        if (!flow->tls_heuristic)
            flow->tls_heuristic = quon_allocate_tls_heuristic_state();
        if (flow->tls_heuristic)
            return tls_obfuscated_heur_search_again(module, flow);
    }
    if (!flow->tls_heuristic)
        exclude_tls(module, flow);
    return 0;
}

} // namespace

extern "C" {

int quon_switch_stun_flow_to_tls(quon_module *module, quon_flow *flow, int reset) {
    if (!module || !flow)
        return 0;
    if (reset) {
        free_reassembly(flow);
        if (flow->tls_heuristic) {
            quon_release_memory(flow->tls_heuristic);
            flow->tls_heuristic = nullptr;
        }
    }
    return search_tls_entry(module, flow);
}

void quon_search_tls(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    search_tls_entry(module, flow);
}

void quon_register_tls_dissector(quon_module *module) {
    quon_add_dissector("(D)TLS", module, quon_search_tls,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       2, QUON_PROTO_TLS, QUON_PROTO_DTLS);
}

} // extern "C"
