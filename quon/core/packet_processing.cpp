// The per-packet road through the engine and the one operation through which
// a classification is recorded.
//
// quon_classify_packet parses and tracks the packet, lets an extra-dissection
// callback or the dissectors look at it, and then runs the flow-wide checks
// that need the packet: address risk lists, the fully-encrypted heuristic,
// executables and scripts in the first payloads, payload entropy.
// quon_set_flow_protocol normalises the pair it is given, rewrites a few
// classifications that the address guess refines, raises the risks that come
// with a protocol and keeps the flow's protocol stack.

#include "quon/core/dissector.h"
#include "quon/core/guess.h"
#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "quon/lib/text_checks.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Breeds of protocols that are risky in themselves.
constexpr uint32_t breed_unsafe = 4;
constexpr uint32_t breed_dangerous = 6;

// The STUN/TURN port band that Teams calls use.
constexpr bool in_teams_band(uint16_t port) { return port >= 3478 && port <= 3481; }

using quon::is_printable;

uint16_t top_of(const quon_protocol_stack &stack) {
    return stack.count > 0 ? stack.ids[stack.count - 1] : 0;
}

// The msteams cache key of an address: IPv4 in host order, IPv6 hashed.
uint64_t teams_key(const quon_flow *flow, const quon_ip_address &address) {
    if (flow->is_ipv6)
        return quon_mult31_hash(address.bytes, sizeof(address.bytes));
    return ntohl(address.ipv4);
}

quon_lru *teams_cache(quon_module *module) {
    return module ? module->lru_caches[QUON_MODULE_CACHE_MSTEAMS] : nullptr;
}

// The rule for a stack of one entry s, given the pair as (lo, hi): a
// carrier below and what it carries above.
void update_single(quon_protocol_stack &stack, uint16_t lo, uint16_t hi, bool rtp_rule) {
    const uint16_t s = stack.ids[0];
    if (rtp_rule && (s == QUON_PROTO_RTP || s == QUON_PROTO_RTCP) && lo == QUON_PROTO_STUN) {
        stack.ids[0] = QUON_PROTO_STUN;
        quon_stack_push(&stack, hi);
    } else if (hi == s) {
        if (lo == QUON_PROTO_TLS) {
            quon_stack_push(&stack, QUON_PROTO_TLS);
        } else {
            if (lo != 0)
                quon_stack_append(&stack, lo);
            quon_stack_push(&stack, hi);
        }
    } else if (lo == s) {
        quon_stack_append(&stack, hi);
    } else {
        if (lo != 0)
            quon_stack_append(&stack, lo);
        quon_stack_push(&stack, hi);
    }
}

// Records the pair (app, master) on the stack. The stack keeps room for a
// last entry: the rules below only grow it while at most 6 entries are held.
void update_stack(quon_protocol_stack &stack, uint16_t app, uint16_t master) {
    // The rules never fill the last slot; a stack that others filled is
    // left as it is, since the rules would take its top entry off without
    // room to put it back.
    if (stack.count >= QUON_STACK_DEPTH) {
        stack.count = QUON_STACK_DEPTH;
        return;
    }
    uint16_t lo = master;
    uint16_t hi = app;
    if (master == QUON_PROTO_SRTP) {
        lo = app;
        hi = QUON_PROTO_SRTP;
    }

    if (stack.count == 0) {
        if (master == 0) {
            quon_stack_append(&stack, app);
        } else if (master == QUON_PROTO_SRTP && app == 0) {
            quon_stack_append(&stack, QUON_PROTO_SRTP);
        } else {
            quon_stack_append(&stack, lo);
            quon_stack_push(&stack, hi);
        }
        return;
    }

    if (stack.count == 1) {
        if (master == 0)
            quon_stack_push(&stack, app);
        else
            update_single(stack, lo, hi, true);
        return;
    }

    if (master == 0 && (app == QUON_PROTO_TLS || app == QUON_PROTO_DTLS)) {
        // The encryption slides in under the protocol on top.
        const uint16_t top = quon_stack_pop(&stack);
        if (stack.count == 1) {
            const uint16_t s = stack.ids[0];
            if (top == s) {
                quon_stack_push(&stack, app);
                if (app == QUON_PROTO_DTLS)
                    quon_stack_push(&stack, top);
            } else if (app == s) {
                quon_stack_append(&stack, top);
            } else {
                quon_stack_append(&stack, app);
                quon_stack_push(&stack, top);
            }
        } else if (app == stack.ids[0]) {
            quon_stack_push(&stack, top);
        } else if (stack.count <= 6) {
            if (top_of(stack) != app)
                quon_stack_append(&stack, app);
            quon_stack_push(&stack, top);
        }
        return;
    }

    if (top_of(stack) == hi) {
        quon_stack_pop(&stack);
        if (stack.count == 1) {
            update_single(stack, lo, hi, false);
            return;
        }
    }
    if (lo == stack.ids[0]) {
        if (stack.count <= 6)
            quon_stack_push(&stack, hi);
        return;
    }
    if (lo != 0 && stack.count <= 6) {
        if (top_of(stack) == lo) {
            quon_stack_push(&stack, hi);
            return;
        }
        quon_stack_append(&stack, lo);
    }
    if (stack.count <= 6)
        quon_stack_push(&stack, hi);
}

// Classifications that the flow's address guess refines. Only for
// classifications that came from the payload, not from a port or address.
void apply_rewrites(quon_module *module, quon_flow *flow) {
    const uint16_t by_ip = flow->guessed_protocol_by_ip;
    switch (flow->app_protocol) {
    case QUON_PROTO_MICROSOFT:
        if (by_ip == QUON_PROTO_OUTLOOK || by_ip == QUON_PROTO_MICROSOFT365 ||
            by_ip == QUON_PROTO_MS_ONEDRIVE || by_ip == QUON_PROTO_TEAMS) {
            flow->app_protocol = by_ip;
            if (flow->master_protocol == by_ip)
                flow->master_protocol = 0;
            flow->confidence = QUON_CONFIDENCE_DPI_PARTIAL;
        }
        break;
    case QUON_PROTO_STUN:
        if (flow->l4_protocol == quon_ip_udp && by_ip == QUON_PROTO_AZURE)
            quon_set_teams_call(module, flow, QUON_PROTO_STUN);
        break;
    case QUON_PROTO_TLS:
        if (by_ip == QUON_PROTO_AZURE && flow->master_protocol == 0) {
            quon_lru *cache = teams_cache(module);
            uint16_t value = 0;
            if (cache &&
                quon_lru_lookup(cache, teams_key(flow, flow->client_address), &value, false,
                                static_cast<uint32_t>(quon_flow_time_seconds(flow)))) {
                flow->app_protocol = QUON_PROTO_TEAMS;
                flow->master_protocol = QUON_PROTO_TLS;
                flow->confidence = QUON_CONFIDENCE_DPI_PARTIAL;
            }
        } else if (by_ip == QUON_PROTO_TELEGRAM) {
            flow->app_protocol = QUON_PROTO_TELEGRAM;
            flow->master_protocol = QUON_PROTO_TLS;
            flow->confidence = QUON_CONFIDENCE_DPI_PARTIAL;
        }
        break;
    case QUON_PROTO_TEAMS:
        if (flow->l4_protocol == quon_ip_tcp) {
            if (quon_lru *cache = teams_cache(module))
                quon_lru_store(cache, teams_key(flow, flow->client_address), 0,
                               static_cast<uint32_t>(quon_flow_time_seconds(flow)));
        }
        break;
    case QUON_PROTO_AZURE:
        if (flow->l4_protocol == quon_ip_udp)
            quon_set_teams_call(module, flow, flow->master_protocol);
        break;
    default:
        break;
    }
}

// An SMBv1 message over TCP with '%' at byte 86 is a transaction on a named
// pipe, not a session worth a risk. In a NetBIOS datagram (UDP) byte 86 is
// the SMB command itself, where 0x25 is any mailslot transaction.
bool smbv1_named_pipe(const quon_module *module) {
    if (!module || !quon::packet_of(module).tcp_header)
        return false;
    const quon::packet_reader payload = quon::payload_of(module);
    return payload.size() > 86 && payload.u8(86) == '%';
}

void raise_unsafe_protocol(quon_module *module, quon_flow *flow) {
    for (const uint16_t id : {flow->app_protocol, flow->master_protocol}) {
        if (id == QUON_PROTO_SMBV1 && smbv1_named_pipe(module))
            return;
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, id);
        if (id != 0 && entry && entry->breed >= breed_unsafe && entry->breed <= breed_dangerous)
            quon_raise_risk(module, flow, QUON_UNSAFE_PROTOCOL, nullptr);
    }
}

// Records (app, master) with a confidence on a flow whose classification
// ended at once, and finishes the packet.
void classify_by_custom_rule(quon_module *module, quon_flow *flow, uint16_t app, uint16_t master) {
    quon_set_flow_protocol(module, flow, app, master, QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE);
    quon_fill_flow_category(module, flow);
    quon_first_packet_classification(module, flow);
    if (!flow->risk_checks_done)
        quon_check_flow_risks(module, flow);
}

// The first-packet guesses and the category of the flow's addresses. True
// when a custom rule classified the flow and the packet is done.
bool make_first_guesses(quon_module *module, quon_flow *flow) {
    flow->guess_done = 1;
    uint8_t user_rule = 0;
    flow->guessed_protocol = quon_guess_by_transport(
        module, flow->l4_protocol, ntohs(flow->client_port), ntohs(flow->server_port), &user_rule);
    flow->guessed_protocol_by_ip = quon_guess_by_address(module, flow);
    flow->hinted_protocol = 0;

    flow->ip_category = 0;
    if (module->categories_loaded) {
        quon_classification found{};
        found.master = flow->master_protocol;
        found.app = flow->app_protocol;
        const quon_packet_view &view = quon::packet_of(module);
        if (view.ipv4_header)
            quon_lookup_ip_category(module, flow, ntohl(flow->client_address.ipv4),
                                    ntohl(flow->server_address.ipv4), &found);
        else if (view.ipv6_header)
            quon_lookup_ipv6_category(module, flow, flow->client_address.bytes,
                                      flow->server_address.bytes, &found);
        flow->ip_category = static_cast<uint16_t>(found.category);
        flow->ip_category_data = found.ip_category_data;
    }

    const uint16_t guess = flow->guessed_protocol;
    const uint16_t by_ip = flow->guessed_protocol_by_ip;
    if (quon_protocol_is_custom(module, guess) || (user_rule != 0 && guess != 0)) {
        classify_by_custom_rule(module, flow, guess, 0);
        return true;
    }
    if (quon_protocol_is_custom(module, by_ip)) {
        classify_by_custom_rule(module, flow, by_ip, guess);
        return true;
    }
    return false;
}

uint32_t run_dissectors(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const quon_selection_mask mask = quon_packet_selection_mask(&view);
    if (view.tcp_header) {
        if (view.payload_length > 0)
            return quon_run_dissectors(module, flow, mask, module->tcp_payload_dissectors,
                                       module->tcp_payload_dissector_count);
        return quon_run_dissectors(module, flow, mask, module->tcp_no_payload_dissectors,
                                   module->tcp_no_payload_dissector_count);
    }
    if (view.udp_header)
        return quon_run_dissectors(module, flow, mask, module->udp_dissectors,
                                   module->udp_dissector_count);
    return quon_run_other_dissectors(module, flow, &mask);
}

// The address risk lists, looked up once per flow.
void check_risk_lists(quon_module *module, quon_flow *flow) {
    if (flow->risk_evaluation & quon_risk_lists_done)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    if (module->risk_list_table) {
        uint16_t risk = 0;
        if (view.ipv4_header) {
            const quon::packet_reader header(view.ipv4_header, 20);
            if (quon_ipv4_is_public(header.be32(12)) && quon_ipv4_is_public(header.be32(16)))
                risk = quon_risk_by_ipv4(module, &flow->client_address.ipv4);
        } else if (view.ipv6_header) {
            risk = quon_risk_by_ipv6(module, flow->client_address.bytes);
        }
        if (risk != 0)
            quon_raise_risk(module, flow, risk, nullptr);
    }
    flow->risk_evaluation |= quon_risk_lists_done;
}

void check_fully_encrypted(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    if (!module->config.fully_encrypted_heuristic || flow->app_protocol != 0 ||
        flow->payload_packets != 1 || view.payload_length == 0)
        return;
    if (flow->l4_protocol == quon_ip_tcp && quon_tcp_handshake_seen(flow))
        flow->fully_encrypted =
            quon_payload_looks_fully_encrypted(view.payload, view.payload_length) ? 1 : 0;
    else
        flow->fully_encrypted = 0;
}

void check_executables(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    if (flow->app_protocol != 0 || view.payload_length == 0 || flow->payload_packets > 5)
        return;
    const uint32_t kind = quon_payload_executable_kind(view.payload, view.payload_length);
    if (kind & QUON_PAYLOAD_PE)
        quon_raise_risk(module, flow, QUON_BINARY_APPLICATION_TRANSFER,
                        "Portable Executable (PE32/PE32+) found");
    if (kind & QUON_PAYLOAD_ELF)
        quon_raise_risk(module, flow, QUON_BINARY_APPLICATION_TRANSFER, "ELF found");
    if (kind & QUON_PAYLOAD_SCRIPT)
        quon_raise_risk(module, flow, QUON_POSSIBLE_EXPLOIT, "Shellscript found");
}

// Entropy of the first payloads. A packet without payload says nothing: it
// neither resets the value nor clears a risk raised from an earlier one.
void check_entropy(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    if (!module->config.compute_entropy || flow->fully_encrypted || flow->entropy_settled ||
        flow->payload_packets > 4 || flow->app_protocol == QUON_PROTO_ICMP || view.payload_length == 0)
        return;
    if (!quon_stack_is_encrypted(&flow->protocol_stack) && flow->app_protocol != QUON_PROTO_HTTP &&
        flow->master_protocol != QUON_PROTO_HTTP)
        quon_measure_payload_entropy(flow, view.payload, view.payload_length);
    quon_check_entropy_risk(module, flow);
}

// Extra dissection replaces dispatch while the callback wants packets and
// its budget lasts; it only sees TCP and UDP packets. The budget counts
// packets with payload: a bare acknowledgement carries nothing for the
// callback to read, and counting it would end a watch before the reply it
// waits for (a TCP peer acknowledges nearly every segment). The per-flow
// packet limit still bounds the flow as a whole.
void run_extra_dissection(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    if (!view.tcp_header && !view.udp_header)
        return;
    if (flow->extra_dissection(module, flow) == 0) {
        flow->extra_dissection = nullptr;
    } else if (flow->state != QUON_FLOW_MONITORING) {
        if (view.payload_length > 0)
            flow->extra_packets_done++;
        if (flow->extra_packets_done >= flow->extra_packet_budget)
            flow->extra_dissection = nullptr;
    }
    if (!flow->extra_dissection && !flow->risk_checks_done)
        quon_check_flow_risks(module, flow);
}

bool packet_limit_reached(const quon_module *module, const quon_flow *flow) {
    const int32_t limit = module->config.packets_limit_per_flow;
    return limit > 0 && flow->packets_seen >= limit;
}

// A finished flow that one side has not yet spoken in: its answer may
// still come (a ping's reply, a DNS response after the query classified the
// flow), so it is counted until the unidirectional check has been made.
bool awaiting_answer(const quon_flow *flow) {
    return !flow->unidirectional_checked &&
           (flow->packets_by_direction[0] == 0 || flow->packets_by_direction[1] == 0);
}

// Counts a packet of a finished flow without classifying it again; at the
// packet limit the unidirectional check is made.
void count_late_packet(quon_module *module, quon_flow *flow, const uint8_t *packet,
                       uint16_t length, uint64_t time_ms, quon_input_info *info) {
    flow->packets_seen++;
    if (quon_parse_packet(module, flow, &flow->l4, time_ms, packet, length, info) != 0)
        return;
    quon_track_connection(module, flow, &flow->l4);
    if (packet_limit_reached(module, flow))
        quon_check_unidirectional_traffic(module, flow);
}

} // namespace

extern "C" {

bool quon_payload_looks_fully_encrypted(const uint8_t *payload, uint16_t length) {
    if (!payload || length == 0)
        return false;
    const quon::packet_reader bytes(payload, length);

    quon_bit_counter counter;
    quon_bit_counter_init(&counter);
    quon_bit_counter_add(&counter, payload, length);
    const double ones_per_byte =
        static_cast<double>(counter.set_bits) / static_cast<double>(counter.bytes_counted);
    if (ones_per_byte <= 3.4 || ones_per_byte >= 4.6)
        return false;

    const size_t head = length < 6 ? length : 6;
    bool head_printable = true;
    for (size_t i = 0; i < head; i++)
        head_printable = head_printable && is_printable(bytes.u8(i));
    if (head_printable)
        return false;

    size_t run = 0;
    size_t printable_count = 0;
    for (size_t i = 0; i < length; i++) {
        if (!is_printable(bytes.u8(i))) {
            run = 0;
            continue;
        }
        printable_count++;
        if (++run >= 20)
            return false;
    }
    return printable_count * 2 <= length;
}

uint32_t quon_payload_executable_kind(const uint8_t *payload, uint16_t length) {
    if (!payload)
        return 0;
    const quon::packet_reader bytes(payload, length);
    uint32_t kind = 0;
    if (length > 63 && bytes.starts_with("MZ")) {
        // The PE header's offset is stored at byte 60.
        const uint64_t offset = bytes.le32(60);
        if (offset < uint64_t{length} - 4 && bytes.matches(offset, std::string_view("PE\0\0", 4)))
            kind |= QUON_PAYLOAD_PE;
    }
    // The ELF version lies at byte 20 of the identification and header.
    if (length > 23 && bytes.starts_with("\177ELF") && bytes.le32(20) <= 6)
        kind |= QUON_PAYLOAD_ELF;
    if (length >= 3 && bytes.starts_with("#!") && (bytes.u8(2) == '/' || bytes.u8(2) == ' '))
        kind |= QUON_PAYLOAD_SCRIPT;
    return kind;
}

void quon_set_teams_call(quon_module *module, quon_flow *flow, uint16_t master_id) {
    if (!flow)
        return;
    const uint16_t client_port = ntohs(flow->client_port);
    const uint16_t server_port = ntohs(flow->server_port);
    if (!in_teams_band(client_port) && !in_teams_band(server_port))
        return;
    flow->app_protocol = QUON_PROTO_TEAMSCALL;
    flow->master_protocol = master_id == QUON_PROTO_TEAMSCALL ? 0 : master_id;
    if (quon_lru *cache = teams_cache(module)) {
        // The far end of a call is the side that is not on the STUN band.
        const quon_ip_address &far_end =
            in_teams_band(client_port) ? flow->server_address : flow->client_address;
        quon_lru_store(cache, teams_key(flow, far_end), 0,
                       static_cast<uint32_t>(quon_flow_time_seconds(flow)));
    }
}

void quon_set_flow_protocol(quon_module *module, quon_flow *flow, uint16_t app_id,
                            uint16_t master_id, quon_confidence confidence) {
    if (!flow)
        return;
    if (flow->state == QUON_FLOW_MONITORING) {
        std::printf("Impossible to update classification while in monitoring state! %d/%d->%d/%d\n",
                    flow->master_protocol, flow->app_protocol, app_id, master_id);
        return;
    }
    if (app_id == 0) {
        app_id = master_id;
        master_id = 0;
    }
    if (app_id == master_id)
        master_id = 0;
    flow->app_protocol = app_id;
    flow->master_protocol = master_id;
    flow->confidence = confidence;

    if (flow->risk != 0 && flow->risk != flow->risk_at_last_exception_check) {
        quon_apply_risk_exceptions(module, flow);
        flow->risk_at_last_exception_check = flow->risk;
    }

    if (confidence != QUON_CONFIDENCE_MATCH_BY_PORT && confidence != QUON_CONFIDENCE_MATCH_BY_IP)
        apply_rewrites(module, flow);

    if (flow->app_protocol == QUON_PROTO_RDP)
        quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found RDP");
    else if (flow->app_protocol == QUON_PROTO_ANYDESK && flow->l4_protocol == quon_ip_tcp)
        quon_raise_risk(module, flow, QUON_DESKTOP_OR_FILE_SHARING_SESSION, "Found AnyDesk");

    raise_unsafe_protocol(module, flow);

    update_stack(flow->protocol_stack, flow->app_protocol, flow->master_protocol);
    flow->state = QUON_FLOW_CLASSIFIED;
}

void quon_set_flow_app_protocol(quon_module *module, quon_flow *flow, uint16_t app_id,
                                quon_confidence confidence) {
    if (!flow)
        return;
    if (flow->master_protocol != 0)
        quon_set_flow_protocol(module, flow, app_id, flow->master_protocol, confidence);
    else if (flow->app_protocol != 0)
        quon_set_flow_protocol(module, flow, app_id, flow->app_protocol, confidence);
    else
        quon_set_flow_protocol(module, flow, 0, app_id, confidence);
}

void quon_fill_flow_category(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->app_protocol == 0)
        return;
    const uint32_t pair = quon_pack_pair(flow->master_protocol, flow->app_protocol);
    if (module->categories_loaded) {
        if (flow->ip_category != 0) {
            flow->category = flow->ip_category;
            flow->breed = quon_pair_breed(module, pair);
            return;
        }
        uint32_t category = 0;
        uint32_t breed = 0;
        if (flow->host_name &&
            quon_category_by_host(module, flow->host_name, std::strlen(flow->host_name), &category,
                                  &breed) == 0) {
            flow->category = category;
            flow->breed = breed;
            return;
        }
    }
    if (flow->category == 0)
        flow->category = quon_pair_category(module, pair);
    flow->breed = quon_pair_breed(module, pair);
}

quon_classification quon_classify_packet(quon_module *module, quon_flow *flow,
                                         const uint8_t *packet, uint16_t length, uint64_t time_ms,
                                         quon_input_info *info) {
    if (!module || !flow || !(module->flags & QUON_MODULE_FINALIZED))
        return {};
    if (flow->state == QUON_FLOW_DONE) {
        if (awaiting_answer(flow))
            count_late_packet(module, flow, packet, length, time_ms, info);
        return quon_build_classification(module, flow);
    }

    flow->packets_seen++;
    if (flow->packet_scratch)
        std::memset(flow->packet_scratch, 0, flow->packet_scratch_size);

    if (quon_parse_packet(module, flow, &flow->l4, time_ms, packet, length, info) != 0)
        return quon_build_classification(module, flow);
    quon_track_connection(module, flow, &flow->l4);

    if (packet_limit_reached(module, flow) && flow->state != QUON_FLOW_MONITORING) {
        quon_check_unidirectional_traffic(module, flow);
        quon_apply_final_guess(module, flow);
        return quon_build_classification(module, flow);
    }

    module->current_time_ms = time_ms;

    if (flow->extra_dissection) {
        run_extra_dissection(module, flow);
        return quon_build_classification(module, flow);
    }

    uint32_t calls = 0;
    if (flow->app_protocol != 0) {
        // A classified flow skips dispatch.
        if (flow->category == 0)
            quon_fill_flow_category(module, flow);
    } else {
        if (!flow->guess_done && make_first_guesses(module, flow))
            return quon_build_classification(module, flow);
        calls = run_dissectors(module, flow);
        if (flow->app_protocol != 0 && flow->category == 0)
            quon_fill_flow_category(module, flow);
    }

    if (flow->breed == 0)
        flow->breed =
            quon_pair_breed(module, quon_pack_pair(flow->master_protocol, flow->app_protocol));

    check_risk_lists(module, flow);
    flow->dissector_calls = static_cast<uint16_t>(flow->dissector_calls + calls);

    check_fully_encrypted(module, flow);
    check_executables(module, flow);
    check_entropy(module, flow);

    if (flow->packets == 1)
        quon_first_packet_classification(module, flow);

    if (flow->app_protocol != 0 && !flow->extra_dissection && !flow->risk_checks_done)
        quon_check_flow_risks(module, flow);

    const quon_packet_view &view = quon::packet_of(module);
    if (calls == 0 && !view.retransmission && view.payload_length > 0)
        quon_apply_final_guess(module, flow);

    return quon_build_classification(module, flow);
}

} // extern "C"
