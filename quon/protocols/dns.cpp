// DNS, multicast DNS and LLMNR over UDP, and DNS over TCP.
//
// All three share the message format: a 12-byte header (id, flags, four
// section counts), the questions, then answer, authority and additional
// records. A flow is tried on the well-known ports (53, 5353, 5355), or on
// the `custom_port` knob; the header must look sane (counts of at most 75, a
// query that asks something, a flags word that fits an opcode in use). The
// port pair decides which of the three family members a message belongs to.
//
// From a message the dissector keeps the queried name as the flow's host
// name, up to eight answer addresses with their TTLs, the counts and codes,
// and the EDNS payload size; it feeds the module's first-packet cache
// (later flows to a resolved address are classified from it), its
// address-to-name cache and its resolved-name filter, and raises the DNS
// risks. A query (or an answer-less response) keeps the flow in extra
// dissection until a response with answers arrives.
//
// Over TCP every message has a 2-byte length in front of it. A message may
// come in pieces or several in one segment: each direction keeps the bytes
// of an unfinished message (up to 65,535) until the rest arrives.

#include "quon/protocols/dns.h"

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using quon::packet_reader;
using std::string_view;

// Host-name suffixes whose first labels are long by design and so raise no
// "Long DNS host name"; matched at a label boundary.
struct exempt_suffix {
    string_view suffix;
    const char *note;
};
constexpr exempt_suffix long_label_exempt_suffixes[] = {
    {"spamhaus.net", "block-list query zone: Spamhaus Data Query Service; hash lookups put a "
                     "52-character base32 SHA-256 digest in the first label (Spamhaus DQS "
                     "usage documentation, as known 2024)"},
    {"sophosxl.net", "block-list and reputation query zone of Sophos Live Protection, whose "
                     "lookups carry file and URL digests as labels (Sophos firewall "
                     "requirements for endpoint protection, as known 2024)"},
    {"avqs.mcafee.com", "file-reputation query zone of McAfee Global Threat Intelligence, "
                        "queried with digests of the file as labels (McAfee GTI "
                        "documentation, as known 2023)"},
    {"amazonaws.com", "cloud host names: S3 virtual-hosted bucket names of up to 63 characters "
                      "and load-balancer names with generated parts (AWS S3 bucket naming "
                      "rules and ELB DNS names, as known 2024)"},
    {"azurewebsites.net", "cloud host names: App Service apps of up to 60 characters, with a "
                          "generated hash in the unique default host name (Azure App Service "
                          "documentation, as known 2024)"},
    {"azurefd.net", "content-delivery host names: Azure Front Door endpoints, an endpoint name "
                    "followed by a generated 16-character hash in one label (Azure Front "
                    "Door endpoint documentation, as known 2024)"},
};

constexpr uint16_t port_dns = 53;
constexpr uint16_t port_mdns = 5353;
constexpr uint16_t port_llmnr = 5355;

constexpr size_t header_length = 12;
constexpr size_t tcp_prefix = 2;
constexpr uint16_t max_section_count = 75;
constexpr size_t max_held_bytes = 65535;
constexpr uint16_t min_tcp_message = 12;
constexpr uint16_t max_tcp_message = 65533;
constexpr size_t name_buffer_size = 256;
constexpr size_t max_query_name = 253;
constexpr size_t max_first_label = 48;
constexpr size_t classic_udp_limit = 512;

constexpr uint16_t type_a = 1;
constexpr uint16_t type_ptr = 12;
constexpr uint16_t type_aaaa = 28;
constexpr uint16_t type_opt = 41;
constexpr uint16_t option_nsid = 3;
// A public resolver names the site that answered in its NSID: "gpdns-"
// followed by the site's code.
constexpr string_view resolver_site_prefix = "gpdns-";

constexpr uint16_t flag_response = 0x8000;

constexpr uint32_t category_network = 14;

// Record types that are obsolete or experimental; a response using one is
// suspicious.
constexpr bool is_obsolete_type(uint16_t type) {
    switch (type) {
    case 3: case 4: case 7: case 8: case 9: case 10: case 11: case 13: case 14: case 17:
    case 19: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27:
    case 30: case 31: case 32: case 34: case 38: case 40: case 42: case 56: case 57:
    case 58: case 253: case 254: case 259:
        return true;
    default:
        return type >= 99 && type <= 107;
    }
}

constexpr const char *reply_code_names[] = {nullptr,    "FORMERR",  "SERVFAIL",
                                            "NXDOMAIN", "NOTIMP",   "REFUSED",
                                            "YXDOMAIN", "XRRSET",   "NOTAUTH",
                                            "NOTZONE"};

bool allowed_name_char(uint8_t c) { return c == '-' || c == '_' || quon::is_ascii_alnum(c); }

uint16_t host_port(uint16_t network_order) { return ntohs(network_order); }

// The family member of a message, from the flow's ports: the client port
// decides first.
uint16_t family_of(const quon_flow *flow) {
    const uint16_t client = host_port(flow->client_port);
    const uint16_t server = host_port(flow->server_port);
    if (client == port_mdns)
        return QUON_PROTO_MDNS;
    if (client == port_llmnr)
        return QUON_PROTO_LLMNR;
    if (client == port_dns)
        return QUON_PROTO_DNS;
    if (server == port_mdns)
        return QUON_PROTO_MDNS;
    if (server == port_llmnr)
        return QUON_PROTO_LLMNR;
    return QUON_PROTO_DNS;
}

quon_dns_metadata &metadata_of(quon_flow *flow) { return *flow->protocol_data.dns; }

// The union belongs to the DNS record unless another dissector keeps its
// own (heap) data there.
bool owns_metadata(quon_flow *flow) {
    return quon_claim_protocol_record<quon_dns_metadata>(flow, QUON_PROTOCOL_DATA_DNS) != nullptr;
}

uint16_t dns_dissector_index(quon_module *module) {
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, QUON_PROTO_DNS);
    return entry && entry->dissector_index != QUON_NO_DISSECTOR ? entry->dissector_index
                                                                : module->current_dissector;
}

void exclude_dns(quon_module *module, quon_flow *flow) {
    quon_mark_dissector_excluded(module, flow, dns_dissector_index(module), __FILE__, __func__,
                                 __LINE__);
}

bool excluded(quon_module *module, const quon_flow *flow) {
    return quon_dissector_excluded(flow, dns_dissector_index(module));
}

void install_extra_dissection(quon_module *module, quon_flow *flow) {
    flow->extra_dissection = quon_search_dns_again;
    flow->extra_packet_budget =
        static_cast<uint16_t>(std::clamp(module->config.dns_max_packets_extra_dissection, 0, 255));
}

// ---- one message ---------------------------------------------------------

// Everything one message's parse needs besides the flow.
struct message_parse {
    const packet_reader &message; // with the TCP length prefix when there is one
    size_t base;                  // offset of the header: 0 (UDP) or 2 (TCP)
    bool over_tcp;
    uint16_t family = QUON_PROTO_DNS;
    uint16_t matched = 0; // protocol the queried name matched, 0 none
};

bool header_acceptable(const quon_flow *flow, const message_parse &parse) {
    const packet_reader &m = parse.message;
    const size_t b = parse.base;
    const uint16_t flags = m.be16(b + 2);
    const uint16_t qd = m.be16(b + 4);
    const uint16_t an = m.be16(b + 6);
    const uint16_t ns = m.be16(b + 8);
    const uint16_t ar = m.be16(b + 10);
    if (an > max_section_count || ns > max_section_count || ar > max_section_count)
        return false;

    if ((flags & flag_response) == 0) {
        if (qd > max_section_count)
            return false;
        if (qd == 0 && an == 0 && ns == 0 && ar == 0)
            return false;
        // A plain query passes whatever its flags say (resolvers set AD and
        // CD in queries); one that carries records must be an update, a
        // standard or an inverse query.
        if (an == 0 && ns == 0)
            return true;
        return (flags & 0x2800) == 0x2800 || (flags & 0xFCF0) == 0 ||
               (flags & ~uint16_t{0x0300}) == 0x0800;
    }

    if (qd >= 1 && qd <= max_section_count)
        return true;
    if (qd != 0)
        return false;
    // Multicast DNS answers carry no questions.
    const uint16_t client = host_port(flow->client_port);
    const uint16_t server = host_port(flow->server_port);
    if (client == port_mdns || (server == port_mdns && client != port_dns && client != port_llmnr))
        return true;
    return !parse.over_tcp && m.size() == b + header_length && an == 0 && ns == 0 && ar == 0;
}

void raise_invalid_characters(quon_module *module, quon_flow *flow, uint8_t bad) {
    char text[96];
    if (bad >= 0x20 && bad <= 0x7E)
        quon_bounded_format(text, sizeof(text),
                            "Invalid printable char(s) [%c] detected in domain name", bad);
    else
        quon_bounded_format(text, sizeof(text),
                            "Invalid non printable char(s) [0x%02X] detected in domain name", bad);
    quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, text);
}

bool long_first_label(string_view name) {
    if (name.find(".in-addr.") != string_view::npos)
        return false;
    const size_t dot = name.find('.');
    const size_t first = dot == string_view::npos ? name.size() : dot;
    return first > max_first_label;
}

// The queried name: the flow's host name, its risks and what it matches.
void process_query_name(quon_module *module, quon_flow *flow, message_parse &parse,
                        uint16_t sub_protocol) {
    char name[name_buffer_size];
    uint8_t bad = 0;
    const bool mdns = parse.family == QUON_PROTO_MDNS;
    const bool clean =
        quon_dns_read_name(parse.message, parse.base + header_length, name, sizeof(name), mdns, &bad);
    const int flags = mdns ? QUON_HOST_LOWER_CASE
                           : QUON_HOST_CLEAN_TEXT;
    quon_set_flow_host_name(flow, name, std::strlen(name), flags);
    if (!clean)
        raise_invalid_characters(module, flow, bad);
    if (!mdns && long_first_label(name) && !quon_dns_long_label_exempt(name))
        quon_raise_risk(module, flow, QUON_DNS_SUSPICIOUS_TRAFFIC, "Long DNS host name");

    const char *host = flow->host_name;
    if (!host || host[0] == '\0')
        return;
    const size_t length = std::strlen(host);
    if (flow->master_protocol != 0) {
        // Already named over the family: that name is what the answers
        // resolve to.
        parse.matched = sub_protocol != parse.family ? sub_protocol : 0;
        quon_check_host_dga(module, flow, host, true, false, sub_protocol != 0);
        return;
    }
    quon_host_match match{};
    const uint16_t found = quon_match_host_name(
        module, flow, host, static_cast<uint16_t>(std::min<size_t>(length, UINT16_MAX)), &match,
        parse.family, module->config.dns_subclassification != 0);
    // A category alone gives back the family itself: no protocol.
    parse.matched = found != parse.family ? found : 0;
    quon_check_host_dga(module, flow, host, true, false, parse.matched != 0);
}

// The questions from `offset` on: the offset after the last one, or -1.
int64_t parse_questions(quon_module *module, quon_flow *flow, const packet_reader &m,
                        size_t offset, uint16_t count, quon_dns_metadata &dns) {
    for (uint16_t i = 0; i < count; i++) {
        const size_t name_length = quon_dns_name_length(m, offset);
        if (name_length == 0)
            return -1;
        if (name_length > max_query_name)
            quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid DNS Query Lenght");
        if (!m.has(offset, name_length + 4)) {
            quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid DNS Query Lenght");
            return -1;
        }
        if (dns.query_type == 0)
            dns.query_type = m.be16(offset + name_length);
        offset += name_length + 4;
    }
    return static_cast<int64_t>(offset);
}

// The fixed part of a resource record, after its name.
struct record_fixed {
    uint16_t type;
    uint16_t rr_class;
    uint32_t ttl;
    uint16_t data_length;
};
constexpr size_t record_fixed_size = 10;

record_fixed read_fixed(const packet_reader &m, size_t at) {
    return {m.be16(at), m.be16(at + 2), m.be32(at + 4), m.be16(at + 8)};
}

// Steps over a record's name and reads its fixed part, leaving `offset` at
// its data. False when the name or the fixed part runs past the message.
bool next_record(const packet_reader &m, size_t &offset, record_fixed &fixed) {
    const size_t name_length = quon_dns_name_length(m, offset);
    if (name_length == 0 || !m.has(offset + name_length, record_fixed_size))
        return false;
    fixed = read_fixed(m, offset + name_length);
    offset += name_length + record_fixed_size;
    return true;
}

uint64_t address_key(const uint8_t *bytes, bool ipv6) {
    if (ipv6)
        return quon_mult31_hash(bytes, 16);
    uint32_t network_order = 0;
    std::memcpy(&network_order, bytes, 4);
    return network_order;
}

void store_address(quon_module *module, quon_flow *flow, quon_dns_metadata &dns,
                   const packet_reader &data, bool ipv6, uint32_t ttl) {
    const uint8_t slot = dns.num_addresses;
    quon_ip_address address{};
    data.copy(0, address.bytes, ipv6 ? 16 : 4);
    std::memcpy(dns.addresses[slot], address.bytes, 16);
    dns.is_ipv6[slot] = ipv6 ? 1 : 0;
    dns.ttls[slot] = ttl;
    dns.num_addresses++;
    const char *host = flow->host_name;
    if (!host)
        return;
    if (module->config.address_cache_size != 0)
        quon_remember_address_name(module, address, host,
                                   static_cast<uint32_t>(quon_flow_time_seconds(flow)), ttl);
    if (module->config.hostname_dns_check)
        quon_dns_seen_add(module, address.bytes, host);
}

// The answer section. False when the walk ended on a name or fixed part
// that does not fit, which leaves the other sections unread.
bool walk_answers(quon_module *module, quon_flow *flow, const message_parse &parse,
                  size_t &offset, uint16_t an, uint16_t ar, quon_dns_metadata &dns) {
    const packet_reader &m = parse.message;
    quon_lru *fpc_cache = module->lru_caches[QUON_MODULE_CACHE_FPC_DNS];
    bool storing = true;
    for (uint16_t i = 0; i < an; i++) {
        record_fixed fixed{};
        if (!next_record(m, offset, fixed))
            return false;
        if (fixed.ttl == 0)
            quon_raise_risk(module, flow, QUON_MINOR_ISSUES, "DNS Record with zero TTL");
        if (storing) {
            if (is_obsolete_type(fixed.type)) {
                char text[48];
                quon_bounded_format(text, sizeof(text), "Obsolete DNS record type: %d",
                                    fixed.type);
                quon_raise_risk(module, flow, QUON_DNS_SUSPICIOUS_TRAFFIC, text);
            }
            dns.rsp_type = fixed.type;
        }
        const packet_reader data = m.sub(offset, fixed.data_length);
        if (!m.has(offset, fixed.data_length)) {
            // The data runs past the message: the next record could only be
            // read from beyond its end.
            offset = m.size();
            continue;
        }
        offset += fixed.data_length;

        // A CNAME only leads to the next answer; the addresses follow it.
        const bool is_a = fixed.type == type_a && fixed.data_length == 4;
        const bool is_aaaa = fixed.type == type_aaaa && fixed.data_length == 16;
        if (fixed.type == type_ptr && storing) {
            quon_dns_read_name(data, 0, dns.ptr_name, sizeof(dns.ptr_name), false, nullptr);
        } else if (is_a || is_aaaa) {
            if (storing && dns.num_addresses < quon_dns_max_addresses) {
                store_address(module, flow, dns, data, is_aaaa, fixed.ttl);
                if (dns.num_addresses == quon_dns_max_addresses)
                    storing = false;
            }
            if (module->config.fpc && parse.matched != 0 && fpc_cache)
                quon_lru_store(fpc_cache, address_key(data.data(), is_aaaa), parse.matched,
                               static_cast<uint32_t>(quon_flow_time_seconds(flow)));
        }
        if (!storing && ar == 0)
            break;
    }
    return true;
}

// The additional section, for the EDNS record: its UDP payload size and a
// public resolver's site code from the NSID option.
void read_opt_options(const packet_reader &options, quon_dns_metadata &dns) {
    size_t at = 0;
    while (options.has(at, 4)) {
        const uint16_t code = options.be16(at);
        const uint16_t length = options.be16(at + 2);
        if (!options.has(at + 4, length))
            return;
        if (code == option_nsid && length > resolver_site_prefix.size() &&
            options.matches(at + 4, resolver_site_prefix)) {
            const size_t site = std::min<size_t>(sizeof(dns.resolver_site),
                                                 length - resolver_site_prefix.size());
            options.copy(at + 4 + resolver_site_prefix.size(), dns.resolver_site, site);
            return;
        }
        at += 4 + length;
    }
}

void walk_authority_and_additional(const packet_reader &m, size_t offset, uint16_t ns,
                                   uint16_t ar, quon_dns_metadata &dns) {
    record_fixed fixed{};
    for (uint16_t i = 0; i < ns; i++) {
        if (!next_record(m, offset, fixed))
            return;
        // A record whose data does not fit is stepped over by its fixed part.
        if (m.has(offset, fixed.data_length))
            offset += fixed.data_length;
    }
    for (uint16_t i = 0; i < ar; i++) {
        if (!next_record(m, offset, fixed))
            return;
        if (fixed.type == type_opt) {
            dns.edns_udp_size = fixed.rr_class;
            // Options only inside both the record's data and the message.
            const size_t inside = std::min<size_t>(fixed.data_length, m.size() - offset);
            read_opt_options(m.sub(offset, inside), dns);
        }
        if (!m.has(offset, fixed.data_length))
            return;
        offset += fixed.data_length;
    }
}

bool is_fragment(quon_module *module) {
    const quon_packet_view &view = quon::packet_of(module);
    if (view.ipv4_header) {
        const packet_reader ip(view.ipv4_header, view.packet_length);
        const bool more_fragments = (ip.be16(6) & 0x2000) != 0;
        return more_fragments ||
               !quon_ipv4_header_valid(module, view.ipv4_header, view.packet_length);
    }
    if (view.ipv6_header)
        return quon::ip_header_of(view).u8(6) == 44;
    return false;
}

void set_family(quon_module *module, quon_flow *flow, const message_parse &parse) {
    if (module->config.dns_subclassification == 0)
        quon_set_flow_protocol(module, flow, parse.family, 0, QUON_CONFIDENCE_DPI);
    else if (parse.matched != 0)
        quon_set_flow_protocol(module, flow, parse.matched, parse.family, QUON_CONFIDENCE_DPI);
    else
        quon_set_flow_protocol(module, flow, parse.family, 0, QUON_CONFIDENCE_DPI);
    // The family's category, whatever protocol the name named.
    flow->category = category_network;
    flow->breed = QUON_BREED_ACCEPTABLE;
}

// One DNS message, its header at parse.base.
void search_dns_tcp_udp(quon_module *module, quon_flow *flow, message_parse &parse) {
    const packet_reader &m = parse.message;
    const size_t b = parse.base;
    if (!m.has(b, header_length) || !header_acceptable(flow, parse)) {
        if (flow->extra_dissection)
            quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid DNS Header");
        else
            exclude_dns(module, flow);
        return;
    }
    quon_dns_metadata scratch{};
    quon_dns_metadata &dns = owns_metadata(flow) ? metadata_of(flow) : scratch;

    const uint16_t id = m.be16(b);
    const uint16_t flags = m.be16(b + 2);
    const uint16_t qd = m.be16(b + 4);
    const uint16_t an = m.be16(b + 6);
    const uint16_t ns = m.be16(b + 8);
    const uint16_t ar = m.be16(b + 10);

    parse.family = family_of(flow);
    const uint16_t sub_protocol = flow->master_protocol != 0 ? flow->app_protocol : 0;
    if (qd != 0 || an != 0)
        process_query_name(module, flow, parse, sub_protocol);

    bool read_rest = true;
    int64_t after_questions;
    if ((flags & flag_response) == 0) {
        dns.is_query = 1;
        dns.transaction_id = id;
        after_questions = parse_questions(module, flow, m, b + header_length, qd, dns);
        read_rest = after_questions >= 0;
    } else {
        dns.num_queries = static_cast<uint8_t>(qd);
        dns.num_answers = static_cast<uint8_t>(an + ns + ar);
        dns.reply_code = flags & 0x0F;
        dns.is_query = 0;
        dns.transaction_id = id;
        if (dns.reply_code != 0) {
            char text[32];
            const char *name = dns.reply_code < std::size(reply_code_names)
                                   ? reply_code_names[dns.reply_code]
                                   : nullptr;
            if (name)
                quon_bounded_format(text, sizeof(text), "DNS Error Code %s", name);
            else
                quon_bounded_format(text, sizeof(text), "DNS Error Code %u", dns.reply_code);
            quon_raise_risk(module, flow, QUON_ERROR_CODE_DETECTED, text);
        } else if (quon_has_risk(flow, QUON_SUSPICIOUS_DGA_DOMAIN)) {
            quon_raise_risk(module, flow, QUON_RISKY_DOMAIN, "DGA Name Query with no Error Code");
        }
        after_questions = parse_questions(module, flow, m, b + header_length, qd, dns);
        read_rest = after_questions >= 0;
        if (read_rest) {
            size_t offset = static_cast<size_t>(after_questions);
            read_rest = walk_answers(module, flow, parse, offset, an, ar, dns);
            after_questions = static_cast<int64_t>(offset);
        }
    }
    if (read_rest && ar != 0)
        walk_authority_and_additional(m, static_cast<size_t>(after_questions), ns, ar, dns);

    if (parse.family == QUON_PROTO_DNS && !parse.over_tcp && m.size() > classic_udp_limit &&
        dns.edns_udp_size < m.size()) {
        char text[32];
        quon_bounded_format(text, sizeof(text), "%u Bytes DNS Packet",
                            static_cast<unsigned>(m.size()));
        quon_raise_risk(module, flow, QUON_DNS_LARGE_PACKET, text);
    }

    if (flow->app_protocol == 0)
        set_family(module, flow, parse);

    if (!flow->extra_dissection && module->config.dns_process_response &&
        flow->app_protocol != QUON_PROTO_LLMNR && flow->master_protocol != QUON_PROTO_LLMNR &&
        (dns.is_query || dns.num_answers == 0))
        install_extra_dissection(module, flow);

    if ((flow->app_protocol == QUON_PROTO_DNS || flow->master_protocol == QUON_PROTO_DNS) &&
        is_fragment(module))
        quon_raise_risk(module, flow, QUON_DNS_FRAGMENTED, nullptr);
}

// ---- DNS over TCP ----------------------------------------------------------

bool valid_tcp_length(uint16_t length) {
    return length >= min_tcp_message && length <= max_tcp_message;
}

void drop_held(quon_reassembly_buffer &held) {
    quon_release_memory(held.data);
    held = {};
}

// Adds bytes to a direction's held bytes; false (and nothing held) when the
// total would pass 65,535 bytes or memory runs out.
bool quon_dns_buffer_append(quon_reassembly_buffer &held, const packet_reader &bytes) {
    const size_t total = static_cast<size_t>(held.length) + bytes.size();
    if (total > max_held_bytes) {
        drop_held(held);
        return false;
    }
    if (total > held.capacity) {
        auto *grown = static_cast<uint8_t *>(quon_resize_memory(held.data, total));
        if (!grown) {
            drop_held(held);
            return false;
        }
        held.data = grown;
        held.capacity = static_cast<uint32_t>(total);
    }
    if (!bytes.empty())
        std::memcpy(held.data + held.length, bytes.data(), bytes.size());
    held.length = static_cast<uint32_t>(total);
    return true;
}

// Removes one message's bytes from the front.
void quon_dns_buffer_consume(quon_reassembly_buffer &held, size_t count) {
    if (count >= held.length) {
        drop_held(held);
        return;
    }
    std::memmove(held.data, held.data + count, held.length - count);
    held.length -= static_cast<uint32_t>(count);
}

quon_reassembly_buffer *held_bytes(quon_flow *flow, uint8_t direction, bool create) {
    if (!flow->dns_tcp_reassembly && create)
        flow->dns_tcp_reassembly =
            static_cast<quon_reassembly *>(quon_allocate_zeroed(1, sizeof(quon_reassembly)));
    return flow->dns_tcp_reassembly ? &flow->dns_tcp_reassembly->by_direction[direction]
                                    : nullptr;
}

void parse_tcp_message(quon_module *module, quon_flow *flow, const packet_reader &message) {
    message_parse parse{message, tcp_prefix, true};
    search_dns_tcp_udp(module, flow, parse);
}

// The messages of one segment: 1 when at least one was parsed, 0 when none
// was complete, -1 on a length that no message has or when the held bytes
// had to be dropped.
int quon_dns_search_tcp(quon_module *module, quon_flow *flow) {
    const packet_reader payload = quon::payload_of(module);
    const uint8_t direction = quon::packet_of(module).direction;
    int parsed = 0;
    quon_reassembly_buffer *held = held_bytes(flow, direction, false);
    if (held && held->length > 0) {
        if (!quon_dns_buffer_append(*held, payload))
            return -1;
        while (held->length >= tcp_prefix) {
            const packet_reader bytes(held->data, held->length);
            const uint16_t length = bytes.be16(0);
            if (!valid_tcp_length(length)) {
                drop_held(*held);
                break;
            }
            if (!bytes.has(tcp_prefix, length))
                break;
            parse_tcp_message(module, flow, bytes.first(tcp_prefix + length));
            parsed++;
            quon_dns_buffer_consume(*held, tcp_prefix + length);
        }
    } else {
        size_t offset = 0;
        while (offset < payload.size()) {
            // A length prefix cut after its first byte is kept with the rest.
            if (payload.has(offset, tcp_prefix)) {
                const uint16_t length = payload.be16(offset);
                if (!valid_tcp_length(length))
                    return -1;
                if (payload.has(offset + tcp_prefix, length)) {
                    parse_tcp_message(module, flow, payload.sub(offset, tcp_prefix + length));
                    parsed++;
                    offset += tcp_prefix + length;
                    continue;
                }
            }
            held = held_bytes(flow, direction, true);
            if (!held || !quon_dns_buffer_append(*held, payload.from(offset)))
                return -1;
            break;
        }
    }
    if (!flow->extra_dissection && flow->app_protocol != 0 &&
        module->config.dns_process_response && flow->app_protocol != QUON_PROTO_LLMNR &&
        flow->master_protocol != QUON_PROTO_LLMNR)
        install_extra_dissection(module, flow);
    return parsed > 0 ? 1 : 0;
}

// ---- ports -----------------------------------------------------------------

bool is_address(const quon_packet_view &view, const uint8_t (&ipv4)[4], const uint8_t (&ipv6)[16]) {
    if (view.ipv4_header)
        return std::memcmp(view.ipv4_header + 16, ipv4, 4) == 0;
    if (view.ipv6_header)
        return std::memcmp(view.ipv6_header + 24, ipv6, 16) == 0;
    return false;
}

constexpr uint8_t mdns_group_v4[4] = {224, 0, 0, 251};
constexpr uint8_t mdns_group_v6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb};
constexpr uint8_t llmnr_group_v4[4] = {224, 0, 0, 252};
constexpr uint8_t llmnr_group_v6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3};

bool well_known_port(uint16_t port) {
    return port == port_dns || port == port_mdns || port == port_llmnr;
}

void search_dns_internal(quon_module *module, quon_flow *flow) {
    const quon_packet_view &view = quon::packet_of(module);
    const packet_reader payload = quon::payload_of(view);
    const bool udp = view.udp_header != nullptr;
    const bool tcp = view.tcp_header != nullptr;
    const packet_reader ports = udp ? quon::udp_header_of(view) : quon::tcp_header_of(view);
    const uint16_t source = ports.be16(0);
    const uint16_t destination = ports.be16(2);

    if (udp) {
        // A unicast mDNS or LLMNR message with flags and questions is a
        // response sent to a port of the family: not a DNS exchange.
        const bool unicast_mdns = destination == port_mdns &&
                                  !is_address(view, mdns_group_v4, mdns_group_v6);
        const bool unicast_llmnr = destination == port_llmnr &&
                                   !is_address(view, llmnr_group_v4, llmnr_group_v6);
        if ((unicast_mdns || unicast_llmnr) && payload.size() > 5 && payload.be16(2) != 0 &&
            payload.be16(4) != 0) {
            exclude_dns(module, flow);
            return;
        }
    }
    if (!well_known_port(source) && !well_known_port(destination)) {
        const int32_t custom = module->config.dns_custom_port;
        bool proceed = false;
        if (custom > 0)
            proceed = source == custom || destination == custom;
        else if (custom == 0)
            proceed = udp && !quon_flow_to_broadcast(flow) &&
                      (flow->l4.udp.dissector_marks & quon_udp_state_in_use) == 0;
        if (!proceed) {
            exclude_dns(module, flow);
            return;
        }
    }
    if (tcp) {
        if (quon_dns_search_tcp(module, flow) < 0)
            exclude_dns(module, flow);
        return;
    }
    if (payload.size() < header_length) {
        exclude_dns(module, flow);
        return;
    }
    message_parse parse{payload, 0, false};
    search_dns_tcp_udp(module, flow, parse);
}

} // namespace

// ---- shared with the tests -------------------------------------------------

bool quon_dns_read_name(const packet_reader &message, size_t offset, char *out, size_t size,
                        bool accept_all, uint8_t *first_bad) {
    if (!out || size == 0)
        return true;
    size_t written = 0;
    bool clean = true;
    out[0] = '\0';
    while (message.has(offset, 1)) {
        const uint8_t label = message.u8(offset);
        if (label == 0)
            break;
        // Compression pointers and extended labels are not followed; the
        // label must leave its successor's length byte inside the message.
        if (label >= 64 || !message.has(offset + 1, static_cast<size_t>(label) + 1)) {
            out[0] = '\0';
            return clean;
        }
        if (written > 0 && written + 1 < size)
            out[written++] = '.';
        for (size_t i = 1; i <= label; i++) {
            const uint8_t c = message.u8(offset + i);
            char shown = static_cast<char>(quon::ascii_lower(c));
            if (!accept_all && !allowed_name_char(c)) {
                shown = (c >= 0x20 && c <= 0x7E) ? '_' : '?';
                if (clean && first_bad)
                    *first_bad = c;
                clean = false;
            }
            if (written + 1 < size)
                out[written++] = shown;
        }
        offset += static_cast<size_t>(label) + 1;
    }
    out[written] = '\0';
    return clean;
}

size_t quon_dns_name_length(const packet_reader &message, size_t offset) {
    size_t length = 0;
    while (true) {
        if (!message.has(offset, 1))
            return 0;
        const uint8_t label = message.u8(offset);
        if (label == 0)
            return length + 1;
        if ((label & 0xC0) == 0xC0)
            return message.has(offset, 2) ? length + 2 : 0;
        length += static_cast<size_t>(label) + 1;
        offset += static_cast<size_t>(label) + 1;
    }
}

bool quon_dns_long_label_exempt(const char *name) {
    if (!name)
        return false;
    const string_view host(name);
    for (const exempt_suffix &entry : long_label_exempt_suffixes) {
        const string_view suffix = entry.suffix;
        if (host == suffix)
            return true;
        if (host.size() > suffix.size() && host.ends_with(suffix) &&
            host[host.size() - suffix.size() - 1] == '.')
            return true;
    }
    return false;
}

extern "C" {

void quon_search_dns(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    search_dns_internal(module, flow);
}

int quon_search_dns_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon_packet_view &view = quon::packet_of(module);
    if (view.payload_length == 0 || view.retransmission)
        return 1;
    if (view.tcp_header) {
        if (quon_dns_search_tcp(module, flow) < 0)
            return 0;
    } else {
        message_parse parse{quon::payload_of(view), 0, false};
        search_dns_tcp_udp(module, flow, parse);
    }
    if (excluded(module, flow) || flow->protocol_data_kind != QUON_PROTOCOL_DATA_DNS ||
        !flow->protocol_data.dns)
        return 0;
    const quon_dns_metadata &dns = metadata_of(flow);
    return dns.is_query || dns.num_answers == 0 ? 1 : 0;
}

uint64_t quon_build_fpc_dns_key(const quon_flow *flow) {
    if (!flow)
        return 0;
    if (flow->is_ipv6)
        return quon_mult31_hash(flow->server_address.bytes, sizeof(flow->server_address.bytes));
    return flow->server_address.ipv4;
}

void quon_register_dns_dissector(quon_module *module) {
    quon_add_dissector("DNS", module, quon_search_dns,
                       QUON_SELECT_TCP_OR_UDP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_DNS);
}

int quon_dns_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const quon_dns_metadata &dns =
        quon_protocol_record_or_none<quon_dns_metadata>(flow, QUON_PROTOCOL_DATA_DNS);
    int failed = quon_serializer_open_block(serializer, "dns");
    failed |= quon_serializer_put_u32(serializer, "num_queries", dns.num_queries);
    failed |= quon_serializer_put_u32(serializer, "num_answers", dns.num_answers);
    failed |= quon_serializer_put_u32(serializer, "reply_code", dns.reply_code);
    failed |= quon_serializer_put_u32(serializer, "query_type", dns.query_type);
    failed |= quon_serializer_put_u32(serializer, "rsp_type", dns.rsp_type);
    failed |= quon_serializer_open_list(serializer, "rsp_addr");
    const uint8_t count = std::min<uint8_t>(dns.num_addresses, quon_dns_max_addresses);
    for (uint8_t i = 0; i < count; i++) {
        char address[INET6_ADDRSTRLEN] = "";
        if (dns.is_ipv6[i])
            quon_ipv6_to_text(dns.addresses[i], address, sizeof(address));
        else if (!inet_ntop(AF_INET, dns.addresses[i], address, sizeof(address)))
            address[0] = '\0';
        char item[INET6_ADDRSTRLEN + 16];
        quon_bounded_format(item, sizeof(item), "%s,ttl=%u", address, dns.ttls[i]);
        failed |= quon_serializer_put_str(serializer, "addr", item);
    }
    failed |= quon_serializer_close_list(serializer);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

} // extern "C"
