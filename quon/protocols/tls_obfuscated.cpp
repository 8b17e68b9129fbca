// Obfuscated TLS: a TLS handshake carried inside another encrypted or framed
// stream (TLS tunnelled over TLS by a proxy or VPN, TLS inside a WebSocket)
// shows no TLS records of its own, but its size pattern survives: the
// client's hello, the server's hello with its certificates, the client's
// key exchange and finish, the server's tickets. The heuristic watches the
// first packets of a flow as bursts (consecutive packets in one direction),
// sums the payload bytes of four bursts of a client-server-client-server
// exchange, and compares the four sums by Mahalanobis distance with three
// models of a TLS handshake. A close match marks the flow as obfuscated TLS.
//
// Inside a TLS flow (tunnel mode) the inner bytes sit in the outer
// session's records: each packet counts the record overhead less, and the
// packets of each side up to its ChangeCipherSpec (the outer handshake) are
// not counted.

#include "quon/protocols/tls_obfuscated.h"

#include "quon/core/dissector.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Mean burst sums in bytes and the inverse covariance matrix (row-major) of
// each model, as single-precision values.
struct heuristic_model {
    float mean[4];
    float inverse_covariance[16];
    float threshold;
};

constexpr heuristic_model models[quon_tls_heuristic_models] = {
    {{1850.43042f, 4903.07715f, 785.252808f, 1051.22302f},
     {6.72374381e-06f, -2.32109585e-08f, 6.67140014e-08f, 1.25263222e-08f,
      -2.32109585e-08f, 5.64668937e-07f, 4.5896364e-08f, 6.41254694e-09f,
      6.67140014e-08f, 4.5896364e-08f, 6.04057789e-07f, -9.1507435e-10f,
      1.25263222e-08f, 6.41254694e-09f, -9.1507435e-10f, 1.01184796e-07f},
     3.0f},
    {{640.657349f, 4649.30322f, 448.408295f, 1094.20129f},
     {3.08030321e-05f, 1.16179173e-07f, 1.05356747e-07f, 3.88628827e-08f,
      1.16179173e-07f, 6.93179118e-07f, 2.77413221e-08f, -3.63723207e-09f,
      1.05356747e-07f, 2.77413221e-08f, 1.02609511e-06f, -1.08769811e-08f,
      3.88628827e-08f, -3.63723207e-09f, -1.08769811e-08f, 8.6330779e-08f},
     3.0f},
    {{212.883698f, 4514.71191f, 107.77076f, 307.580231f},
     {0.000292421115f, 4.43677607e-07f, -5.69966105e-05f, -2.18124705e-06f,
      4.43677607e-07f, 5.98954955e-07f, -3.59798435e-07f, 5.71638168e-07f,
      -5.69966105e-05f, -3.59798435e-07f, 0.000768937869f, 2.22278504e-05f,
      -2.18124705e-06f, 5.71638168e-07f, 2.22278504e-05f, 5.72770077e-05f},
     3.5f},
};

// Model 2 describes handshakes whose client hello is padded to at least
// this many bytes.
constexpr uint32_t model_2_min_client_hello = 517;

// A first client burst of more packets than this is not a hello.
constexpr uint32_t max_hello_packets = 3;

// Bytes a TLS record adds to the data it carries in tunnel mode (header and
// authentication tag).
constexpr uint32_t record_overhead = 24;

constexpr uint8_t content_change_cipher_spec = 20;

enum class step { go_on, matched, end };

bool tunnel_mode(const quon_flow *flow) {
    return flow->extra_dissection &&
           (flow->app_protocol == QUON_PROTO_TLS || flow->master_protocol == QUON_PROTO_TLS);
}

void add_to_burst(quon_tls_heuristic_window &window, unsigned burst, uint32_t bytes) {
    window.packets[burst]++;
    window.bytes[burst] += bytes;
}

// The window begins again with the current client packet as its first
// burst.
void restart(quon_tls_heuristic_window &window, uint32_t bytes) {
    window = {};
    window.stage = 1;
    add_to_burst(window, 0, bytes);
}

// A distance under the model's threshold. The burst sums are integers and
// no mean is, so an exact 0 can only be the distance function's answer when
// it has no memory: it counts as no match, and so does NaN.
bool close_to(unsigned model, const quon_tls_heuristic_window &window) {
    const float distance = quon_tls_heuristic_distance(model, window.bytes);
    return distance > 0 && distance < models[model].threshold;
}

// The four bursts are complete and the fifth begins with this client packet.
step evaluate(quon_tls_heuristic_window &window, uint32_t bytes) {
    if (window.packets[0] <= max_hello_packets &&
        (close_to(0, window) ||
         (window.bytes[0] >= model_2_min_client_hello && close_to(1, window)) ||
         close_to(2, window)))
        return step::matched;
    restart(window, bytes);
    return step::go_on;
}

// One packet through one window. Bursts alternate client, server, client,
// server: a packet in the other direction than the current burst's opens
// the next burst, and the client packet after the fourth burst evaluates.
step advance(quon_tls_heuristic_window &window, bool from_client, uint32_t bytes) {
    if (window.stage == 0) {
        if (!from_client)
            return step::end;
        window.stage = 1;
    } else if (window.stage > 4) {
        return evaluate(window, bytes);
    } else if (from_client != (window.stage % 2 == 1)) {
        if (window.stage == 4) {
            window.stage = 5;
            return evaluate(window, bytes);
        }
        window.stage++;
    }
    add_to_burst(window, window.stage - 1u, bytes);
    return step::go_on;
}

void report_match(quon_module *module, quon_flow *flow) {
    if (flow->app_protocol == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_TLS, 0, QUON_CONFIDENCE_DPI_AGGRESSIVE);
        quon_raise_risk(module, flow, QUON_OBFUSCATED_TRAFFIC, "Obfuscated TLS traffic");
    } else {
        flow->confidence = QUON_CONFIDENCE_DPI_AGGRESSIVE;
        const bool inside_tls =
            flow->app_protocol == QUON_PROTO_TLS || flow->master_protocol == QUON_PROTO_TLS;
        quon_raise_risk(module, flow, QUON_OBFUSCATED_TRAFFIC,
                        inside_tls ? "Obfuscated TLS-in-TLS traffic"
                                   : "Obfuscated TLS-in-HTTP-WebSocket traffic");
    }
    const uint16_t family = quon_tls_family_protocol(module, flow);
    if (const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, family)) {
        flow->category = entry->category;
        flow->breed = entry->breed;
    }
}

// The heuristic is finished with the flow. It may run as another
// dissector's extra-dissection callback, so the TLS dissector is named by
// its protocol rather than as the running one.
int finish(quon_module *module, quon_flow *flow) {
    quon_exclude_protocol_dissector(module, flow, QUON_PROTO_TLS);
    return 0;
}

} // namespace

float quon_tls_heuristic_distance(unsigned model, const uint32_t (&bytes)[4]) {
    if (model >= quon_tls_heuristic_models)
        return std::numeric_limits<float>::quiet_NaN();
    return quon_measure_mahalanobis_distance(bytes, 4, models[model].mean,
                                             models[model].inverse_covariance);
}

void *quon_allocate_tls_heuristic_state() {
    return quon_allocate_zeroed(1, sizeof(quon_tls_heuristic_state));
}

int tls_obfuscated_heur_search_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    auto *state = static_cast<quon_tls_heuristic_state *>(flow->tls_heuristic);
    if (!state)
        return finish(module, flow);
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.empty())
        return 1;

    const bool from_client = quon_packet_from_initiator(module, flow);
    uint32_t overhead = 0;
    if (tunnel_mode(flow)) {
        // Anything shorter than a record's overhead carries no inner data.
        if (payload.size() < record_overhead)
            return finish(module, flow);
        const uint8_t ccs_seen = from_client ? quon_tls_client_ccs_seen : quon_tls_server_ccs_seen;
        if (!(flow->tls_flags & ccs_seen)) {
            // Still the outer handshake of this side.
            if (payload.u8(0) == content_change_cipher_spec)
                flow->tls_flags |= ccs_seen;
            return 1;
        }
        overhead = record_overhead;
    }

    const auto limit = static_cast<uint32_t>(module->config.tls_heuristics_max_packets);
    if (state->packets_seen > limit)
        return finish(module, flow);
    state->packets_seen++;

    const auto bytes = static_cast<uint32_t>(payload.size() - overhead);
    for (unsigned index = 0; index < 2; index++) {
        quon_tls_heuristic_window &window = state->windows[index];
        // The second window opens with the packet that brings the first to
        // its third burst.
        if (index == 1 && window.stage == 0 && state->windows[0].stage != 3)
            return 1;
        switch (advance(window, from_client, bytes)) {
        case step::go_on:
            break;
        case step::matched:
            report_match(module, flow);
            return finish(module, flow);
        case step::end:
            return finish(module, flow);
        }
    }
    return 1;
}

void quon_start_obfuscated_tls_heuristic(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->tls_heuristic)
        std::memset(flow->tls_heuristic, 0, sizeof(quon_tls_heuristic_state));
    else
        flow->tls_heuristic = quon_allocate_tls_heuristic_state();
    if (!flow->tls_heuristic)
        return;
    flow->extra_packet_budget =
        static_cast<uint16_t>(2 * module->config.tls_heuristics_max_packets);
    flow->extra_dissection = tls_obfuscated_heur_search_again;
}
