// Crypto-currency mining pools, and the address-pair cache that the
// crypto-currency dissectors share (see mining.h).
//
// Miners speak JSON-RPC to their pool over plain TCP, one JSON object per
// line, so a first segment that does not open an object is not mining.
// Stratum starts with "mining.subscribe" (or "mining.configure" for its
// extensions); Zcash pools carry "zcash" in it. xmr-stak miners announce
// themselves in their login's "agent" member, and Ethereum's own getwork
// proxy protocol logs in with "eth_submitLogin". The currency, when the
// request names one, is kept with the flow.

#include "quon/protocols/mining.h"

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr char subscribe_method[] = "\"mining.subscribe\"";
constexpr char configure_method[] = "\"mining.configure\"";
constexpr char zcash_marker[] = "zcash";
constexpr char xmr_stak_agent[] = "\"agent\":\"xmr-stak-cpu";
constexpr char ethereum_login[] = "\"method\": \"eth_submitLogin";

// The needle within the payload's text. The search stops at the payload's
// end, and at a NUL byte, where a JSON text cannot go on.
bool contains(const quon::packet_reader &payload, const char *needle) {
    const std::string_view text = payload.text();
    return quon_find_bounded(text.data(), needle, text.size()) != nullptr;
}

// Names the currency in the flow's metadata, unless another protocol's
// record already holds the union.
void note_currency(quon_flow *flow, const char *currency) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_MINING)
        return;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_MINING;
    quon_bounded_format(flow->protocol_data.mining.currency,
                        sizeof(flow->protocol_data.mining.currency), "%s", currency);
}

// 1 and the currency (NULL when the request names none) for a pool
// request, 0 otherwise.
bool is_pool_request(const quon::packet_reader &payload, const char **currency) {
    *currency = nullptr;
    if (contains(payload, subscribe_method) || contains(payload, configure_method)) {
        if (contains(payload, zcash_marker))
            *currency = "ZCash";
        return true;
    }
    if (contains(payload, xmr_stak_agent)) {
        *currency = "ZCash/Monero";
        return true;
    }
    if (contains(payload, ethereum_login)) {
        *currency = "Ethereum";
        return true;
    }
    return false;
}

} // namespace

uint64_t quon_build_mining_pair_key(const quon_flow *flow) {
    return quon_build_bittorrent_pair_key(flow);
}

void quon_remember_mining_pair(quon_module *module, const quon_flow *flow, uint16_t protocol) {
    if (quon_lru *cache = module->lru_caches[QUON_MODULE_CACHE_MINING])
        quon_lru_store(cache, quon_build_mining_pair_key(flow), protocol,
                       static_cast<uint32_t>(quon_flow_time_seconds(flow)));
}

extern "C" {

void quon_search_mining(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const char *currency = nullptr;
    if (payload.empty() || payload.u8(0) != '{' || !is_pool_request(payload, &currency)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (currency)
        note_currency(flow, currency);
    quon_set_flow_protocol(module, flow, QUON_PROTO_MINING, 0, QUON_CONFIDENCE_DPI);
    quon_remember_mining_pair(module, flow, QUON_PROTO_MINING);
}

void quon_register_mining_dissector(quon_module *module) {
    quon_add_dissector("Mining", module, quon_search_mining,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MINING);
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, 19, QUON_GATE_EXCLUDE), {'{'}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MINING, &gate);
}

} // extern "C"
