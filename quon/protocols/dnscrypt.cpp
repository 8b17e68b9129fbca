// DNSCrypt: DNS wrapped in an authenticated encryption layer between a
// client and a resolver, over UDP or TCP.
//
// Two moments are visible in clear: the client asks for the resolver's
// certificate with an ordinary TXT query for "2.dnscrypt-cert.<provider>",
// and every encrypted answer of the resolver starts with the fixed magic
// "r6fnvWj8". Anything else is ciphertext, so the dissector gives up once
// both sides have spoken (or after a few packets) without either.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

// The resolver's answers open with this magic, followed by the client's
// nonce and the box.
constexpr std::string_view resolver_magic = "r6fnvWj8";
constexpr size_t min_answer = 64;
// The certificate query's name starts at offset 12 of the DNS message:
// label "2" (length 1) and the length 13 of "dnscrypt-cert".
constexpr std::string_view certificate_query = "2\rdnscrypt";
constexpr size_t certificate_query_offset = 13;
constexpr size_t min_certificate_query = 24;
constexpr uint16_t max_payload_packets = 7;

void search_dnscrypt(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    const bool answer = payload.size() >= min_answer && payload.starts_with(resolver_magic);
    const bool query = payload.size() >= min_certificate_query &&
                       payload.matches_nocase(certificate_query_offset, certificate_query);
    if (answer || query) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DNSCRYPT, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    const bool both_spoke =
        flow->payload_packets_by_direction[0] > 0 && flow->payload_packets_by_direction[1] > 0;
    if (both_spoke || flow->payload_packets > max_payload_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

} // namespace

extern "C" {

void quon_search_dnscrypt(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    search_dnscrypt(module, flow);
}

void quon_register_dnscrypt_dissector(quon_module *module) {
    quon_add_dissector("DNScrypt", module, quon_search_dnscrypt,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DNSCRYPT);
}

} // extern "C"
