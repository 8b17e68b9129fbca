// A flow's record for the host: endpoints, fingerprints, the protocol
// result, risks, host name and the metadata the flow's dissector collected.
// The serializer decides the encoding (TLV, JSON or CSV); this file decides
// the keys, their order and their nesting, which hosts and tests rely on.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/plugin.h"
#include "quon/core/protocol_layer.h"
#include "quon/core/quon.h"
#include "quon/core/tls_json.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Collects the serializer's answers: one refused write fails the record.
// CSV has no blocks or lists: it refuses them and writes their members as
// plain columns, which is the record's CSV form, not a failure.
struct writer {
    quon_serializer *s;
    bool failed = false;

    explicit writer(quon_serializer *serializer) : s(serializer) {}
    void check(int result) { failed |= result != 0; }
    void structure(int result) {
        if (quon_serializer_get_format(s) != QUON_FORMAT_CSV)
            check(result);
    }
    void str(const char *key, const char *value) { check(quon_serializer_put_str(s, key, value)); }
    void u32(const char *key, uint32_t value) { check(quon_serializer_put_u32(s, key, value)); }
    void open(const char *name) { structure(quon_serializer_open_block(s, name)); }
    void close() { structure(quon_serializer_close_block(s)); }
    int result() const { return failed ? -1 : 0; }
};

bool is_set(const char *text) { return text && text[0] != '\0'; }

// Protocols whose flows carry a host name worth exporting.
bool carries_host_name(uint16_t id) {
    switch (id) {
    case QUON_PROTO_SMTP:
    case QUON_PROTO_DNS:
    case QUON_PROTO_HTTP:
    case QUON_PROTO_MDNS:
    case QUON_PROTO_NETBIOS:
    case QUON_PROTO_SSDP:
    case QUON_PROTO_DHCP:
    case QUON_PROTO_STUN:
    case QUON_PROTO_HTTP_CONNECT:
    case QUON_PROTO_HTTP_PROXY:
    case QUON_PROTO_WHOIS_DAS:
    case QUON_PROTO_SD_RTN:
    case QUON_PROTO_XIAOMI:
    case QUON_PROTO_COLLECTD:
    case QUON_PROTO_MUNIN:
        return true;
    default:
        return false;
    }
}

// The TLS family (TLS, QUIC, DTLS and the TLS forms of mail and FTP) name
// their server only once the ClientHello was read.
bool tls_host_known(const quon_flow *flow, uint16_t id) {
    switch (id) {
    case QUON_PROTO_TLS:
    case QUON_PROTO_QUIC:
    case QUON_PROTO_DTLS:
    case QUON_PROTO_IMAPS:
    case QUON_PROTO_POPS:
    case QUON_PROTO_SMTPS:
    case QUON_PROTO_FTPS:
        break;
    default:
        return false;
    }
    return (quon_protocol_record_or_none<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS)
                .hello_flags &
            quon_tls_client_hello_seen) != 0;
}

// ---- Per-protocol blocks ----

// ICMP writes no block: its payload entropy goes straight into "quon".
void icmp_keys(writer &out, quon_module *, const quon_flow *flow) {
    if (flow->payload_entropy > 0)
        out.check(quon_serializer_put_float(out.s, "entropy", flow->payload_entropy, "%.6f"));
}

// The HTTP record, also for the proxy and CONNECT forms. Its writer opens
// its own block, which CSV refuses.
void http_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().http_json(out.s, flow));
}

// The DNS record; its writer opens its own block and list, which CSV
// refuses.
void dns_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().dns_json(out.s, flow));
}

// Multicast DNS shows only that it was seen.
void mdns_block(writer &out, quon_module *, const quon_flow *) {
    out.open("mdns");
    out.close();
}

void dhcp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().dhcp_json(out.s, flow));
}

void kerberos_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().kerberos_json(out.s, flow));
}

void sip_block(writer &out, quon_module *, const quon_flow *flow) {
    const quon_sip_metadata &sip = flow->protocol_data.sip;
    out.open("sip");
    if (is_set(sip.from))
        out.str("from", sip.from);
    if (sip.from_imsi[0] != '\0')
        out.str("from_imsi", sip.from_imsi);
    if (is_set(sip.to))
        out.str("to", sip.to);
    if (sip.to_imsi[0] != '\0')
        out.str("to_imsi", sip.to_imsi);
    out.close();
}

// The SSH record; its writer opens its own blocks and lists, which CSV
// refuses.
void ssh_block(writer &out, quon_module *module, const quon_flow *flow) {
    out.structure(quon_protocols().ssh_json(module, out.s, flow));
}

// The IKE record; its writer opens its own block, which CSV refuses.
void ipsec_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().ipsec_json(out.s, flow));
}

void softether_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().softether_json(out.s, flow));
}

// The remote shells' records; their writers open their own blocks, which
// CSV refuses.
void rsh_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().rsh_json(out.s, flow));
}

void telnet_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().telnet_json(out.s, flow));
}

// The port-mapping record; its writer opens its own block, which CSV
// refuses.
void natpmp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().natpmp_json(out.s, flow));
}

void bittorrent_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().bittorrent_json(out.s, flow));
}

// The user agent of an RTSP request (a tunnel through HTTP has it in the
// "http" block).
void rtsp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.open("rtsp");
    if (is_set(flow->http.user_agent))
        out.str("user_agent", flow->http.user_agent);
    out.close();
}

void ssdp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().ssdp_json(out.s, flow));
}

// The monitoring records; their writers open their own blocks, which CSV
// refuses.
void ntp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().ntp_json(out.s, flow));
}
void snmp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().snmp_json(out.s, flow));
}
void collectd_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().collectd_json(out.s, flow));
}

// Discord's discovered address; the writer opens its own block, which CSV
// refuses.
void discord_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().discord_json(out.s, flow));
}

// The TFTP file name; the writer opens its own block, which CSV refuses.
void tftp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().tftp_json(out.s, flow));
}

// The discovery beacons' records; their writers open their own blocks,
// which CSV refuses.
void mikrotik_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().mikrotik_json(out.s, flow));
}
void ubntac2_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().ubntac2_json(out.s, flow));
}
void tivoconnect_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().tivoconnect_json(out.s, flow));
}

// The STUN addresses and media types; the writer opens its own block,
// which CSV refuses.
void stun_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().stun_json(out.s, flow));
}

// The login of a mail or FTP flow, under the protocol's block name.
void ftp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().mail_json(out.s, "ftp", flow));
}
void pop_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().mail_json(out.s, "pop", flow));
}
void smtp_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().mail_json(out.s, "smtp", flow));
}
void imap_block(writer &out, quon_module *, const quon_flow *flow) {
    out.structure(quon_protocols().mail_json(out.s, "imap", flow));
}

// The TLS record, also of DTLS flows; CSV's refusal of its block and lists
// is its form there, which the writer already tells apart.
void tls_block(writer &out, quon_module *module, const quon_flow *flow) {
    out.check(quon_tls_json(module, out.s, flow));
}

// The QUIC record; its writer opens its own block, which CSV refuses.
void quic_block(writer &out, quon_module *module, const quon_flow *flow) {
    out.structure(quon_protocols().quic_json(module, out.s, flow));
}

using block_writer = void (*)(writer &out, quon_module *module, const quon_flow *flow);

struct protocol_block {
    uint16_t protocol;
    block_writer write;
};

// The block of each protocol that has one; a dissector that keeps metadata
// adds its row here.
constexpr protocol_block protocol_blocks[] = {
    {QUON_PROTO_FTP_CONTROL, ftp_block},
    {QUON_PROTO_POP3, pop_block},
    {QUON_PROTO_SMTP, smtp_block},
    {QUON_PROTO_IMAP, imap_block},
    {QUON_PROTO_DNS, dns_block},
    {QUON_PROTO_HTTP, http_block},
    {QUON_PROTO_HTTP_CONNECT, http_block},
    {QUON_PROTO_HTTP_PROXY, http_block},
    {QUON_PROTO_MDNS, mdns_block},
    {QUON_PROTO_ICMP, icmp_keys},
    {QUON_PROTO_SIP, sip_block},
    {QUON_PROTO_SSH, ssh_block},
    {QUON_PROTO_DHCP, dhcp_block},
    {QUON_PROTO_KERBEROS, kerberos_block},
    {QUON_PROTO_IPSEC, ipsec_block},
    {QUON_PROTO_SOFTETHER, softether_block},
    {QUON_PROTO_RSH, rsh_block},
    {QUON_PROTO_TELNET, telnet_block},
    {QUON_PROTO_TLS, tls_block},
    {QUON_PROTO_DTLS, tls_block},
    {QUON_PROTO_QUIC, quic_block},
    {QUON_PROTO_NAT_PMP, natpmp_block},
    {QUON_PROTO_BITTORRENT, bittorrent_block},
    {QUON_PROTO_RTSP, rtsp_block},
    {QUON_PROTO_SSDP, ssdp_block},
    {QUON_PROTO_NTP, ntp_block},
    {QUON_PROTO_SNMP, snmp_block},
    {QUON_PROTO_COLLECTD, collectd_block},
    {QUON_PROTO_STUN, stun_block},
    {QUON_PROTO_DISCORD, discord_block},
    {QUON_PROTO_TFTP, tftp_block},
    {QUON_PROTO_MIKROTIK, mikrotik_block},
    {QUON_PROTO_UBNTAC2, ubntac2_block},
    {QUON_PROTO_TIVOCONNECT, tivoconnect_block},
};

block_writer block_of(uint16_t protocol) {
    for (const protocol_block &row : protocol_blocks)
        if (row.protocol == protocol)
            return row.write;
    return nullptr;
}

// Dotted quad of a network-order IPv4 address.
void ipv4_text(uint32_t address, char (&text)[INET6_ADDRSTRLEN]) {
    char scratch[16];
    std::snprintf(text, sizeof(text), "%s",
                  quon_ipv4_to_text(ntohl(address), scratch, sizeof(scratch)));
}

// The canonical IPv6 text, the one other tools print and join on.
void ipv6_text(const uint8_t *address, char (&text)[INET6_ADDRSTRLEN]) {
    quon_ipv6_to_text(address, text, sizeof(text));
}

} // namespace

extern "C" {

const char *quon_flow_host_name(const quon_flow *flow, const quon_classification *classification) {
    if (!flow || !classification)
        return nullptr;
    const uint16_t app = classification->app;
    const uint16_t master = classification->master;
    if ((carries_host_name(app) || tls_host_known(flow, app)) && flow->host_name)
        return flow->host_name;
    if (carries_host_name(master) || tls_host_known(flow, master))
        return flow->host_name;
    return nullptr;
}

// Reads only the flow, never the packet view: hosts call it outside packet
// processing too.
uint16_t quon_tls_family_protocol(quon_module *, const quon_flow *flow) {
    if (!flow)
        return 0;
    if (flow->master_protocol != 0)
        return flow->master_protocol;
    if (flow->app_protocol != 0)
        return flow->app_protocol;
    if (flow->l4_protocol != IPPROTO_TCP || (flow->l4.tcp.stun_flags & quon_stun_dtls_inside))
        return QUON_PROTO_DTLS;
    const uint16_t ports[2] = {ntohs(flow->client_port), ntohs(flow->server_port)};
    auto either = [&ports](uint16_t port) { return ports[0] == port || ports[1] == port; };
    if (either(465) || either(587))
        return QUON_PROTO_SMTPS;
    if (either(993) || (flow->l4.tcp.mail_state & quon_mail_starttls_requested))
        return QUON_PROTO_IMAPS;
    if (either(995))
        return QUON_PROTO_POPS;
    return QUON_PROTO_TLS;
}

uint16_t quon_flow_response_code(const quon_flow *flow) {
    if (!flow)
        return 0;
    if (flow->app_protocol == QUON_PROTO_HTTP)
        return flow->http.response_code;
    if (flow->app_protocol == QUON_PROTO_DNS &&
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_DNS)
        return quon_protocol_record_or_none<quon_dns_metadata>(flow, QUON_PROTOCOL_DATA_DNS)
            .reply_code;
    if (flow->app_protocol == QUON_PROTO_SNMP &&
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_SNMP)
        return flow->protocol_data.snmp.error_status;
    return 0;
}

bool quon_serialize_flow_fingerprints(quon_module *module, const quon_flow *flow,
                                      quon_serializer *serializer) {
    if (!flow || !serializer)
        return false;
    auto either = [flow](uint16_t id) {
        return flow->app_protocol == id || flow->master_protocol == id;
    };
    if (either(QUON_PROTO_TLS) || either(QUON_PROTO_QUIC)) {
        const quon_tls_metadata &tls =
            quon_protocol_record_or_none<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
        if (tls.ja4_raw) {
            // Upper-case "JA4r" and "JA4" ("ja4" in the "tls" block) are the keys consumers read.
            quon_serializer_put_str(serializer, "JA4r", tls.ja4_raw);
            quon_serializer_put_str(serializer, "JA4", tls.ja4);
        } else if (tls.ja4[0] == '\0') {
            return false;
        } else {
            quon_serializer_put_str(serializer, "JA4", tls.ja4);
        }
        if (flow->host_name) {
            quon_serializer_put_str(serializer, "sni", flow->host_name);
            quon_serializer_put_str(serializer, "sni_domain",
                                    quon_registrable_domain(module, flow->host_name));
        }
        return true;
    }
    const quon_ssh_metadata &ssh =
        quon_protocol_record_or_none<quon_ssh_metadata>(flow, QUON_PROTOCOL_DATA_SSH);
    if (either(QUON_PROTO_SSH) && ssh.hassh_client[0] != '\0') {
        quon_serializer_put_str(serializer, "hassh_client", ssh.hassh_client);
        quon_serializer_put_str(serializer, "client_signature", ssh.client_signature);
        quon_serializer_put_str(serializer, "hassh_server", ssh.hassh_server);
        quon_serializer_put_str(serializer, "server_signature", ssh.server_signature);
        return true;
    }
    const quon_dhcp_metadata &dhcp =
        quon_protocol_record_or_none<quon_dhcp_metadata>(flow, QUON_PROTOCOL_DATA_DHCP);
    if (either(QUON_PROTO_DHCP) && dhcp.fingerprint[0] != '\0') {
        writer out(serializer);
        out.str("options", dhcp.options);
        out.str("fingerprint", dhcp.fingerprint);
        if (dhcp.class_ident[0] != '\0')
            // "class_identifier" here and "class_ident" in the "dhcp" block are both exported keys.
            out.str("class_identifier", dhcp.class_ident);
        return true;
    }
    return false;
}

int quon_confidence_json(quon_serializer *serializer, uint32_t confidence) {
    if (confidence == 0)
        return 0;
    writer out(serializer);
    out.open("confidence");
    out.check(
        quon_serializer_put_num_str(serializer, confidence, quon_confidence_name(confidence)));
    out.close();
    return out.result();
}

char *quon_address_port_text(const quon_address_port *address_port, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (!address_port)
        return buffer;
    char address[INET6_ADDRSTRLEN] = "";
    if (address_port->flags & 0x01)
        quon_ipv6_to_text(address_port->address.bytes, address, sizeof(address));
    else if (!inet_ntop(AF_INET, address_port->address.bytes, address, sizeof(address)))
        address[0] = '\0';
    std::snprintf(buffer, size, "%s:%u", address, address_port->port);
    return buffer;
}

int quon_algorithm_list_json(quon_serializer *serializer, const char *text, const char *name) {
    if (!text)
        return 0;
    writer out(serializer);
    out.structure(quon_serializer_open_list(serializer, name));
    std::string_view rest(text);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // Announcements of the extension-negotiation mechanism are not
        // algorithms.
        if (item.find("ext-info-") == std::string_view::npos)
            out.check(quon_serializer_put_str_n(serializer, "", 0, item.data(),
                                                static_cast<uint16_t>(item.size())));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    out.structure(quon_serializer_close_list(serializer));
    return out.result();
}

int quon_serialize_classification(quon_module *module, quon_flow *flow,
                                  quon_serializer *serializer,
                                  quon_classification classification) {
    if (!flow || !serializer)
        return -1;
    writer out(serializer);
    out.open("quon");
    // The risk object is blocks only: CSV refuses it as a whole.
    out.structure(quon_risk_json(serializer, flow->risk));
    out.check(quon_confidence_json(serializer, flow->confidence));

    const uint32_t pair = quon_pack_pair(classification.master, classification.app);
    char text[64];
    out.str("proto", quon_protocol_pair_name(module, pair, text, sizeof(text)));
    out.str("proto_id", quon_pair_ids_text(pair, text, sizeof(text)));
    out.str("proto_by_ip", quon_protocol_name(module, classification.protocol_by_ip));
    if (classification.protocol_by_ip != 0)
        out.u32("proto_by_ip_id", classification.protocol_by_ip);
    out.u32("encrypted", quon_protocol_is_encrypted(module, pair) ? 1 : 0);
    out.str("breed", quon_breed_name(classification.breed));
    out.u32("category_id", classification.category);
    out.str("category", quon_category_name(module, classification.category));

    if (const char *host = quon_flow_host_name(flow, &classification)) {
        out.str("hostname", host);
        // "domainame" with one "n" is the exported key consumers read; keep it.
        out.str("domainame", quon_registrable_domain(module, host));
    }
    if (flow->multimedia_flow_types != 0)
        out.str("stream_content",
                quon_multimedia_types_text(text, sizeof(text), flow->multimedia_flow_types));

    const uint16_t protocol = classification.master != 0 ? classification.master
                                                         : classification.app;
    if (const block_writer write = block_of(protocol))
        write(out, module, flow);
    // A tracker announce is BitTorrent over HTTP: the info hash it names
    // goes beside the "http" block.
    if (classification.master == QUON_PROTO_HTTP && classification.app == QUON_PROTO_BITTORRENT)
        bittorrent_block(out, module, flow);

    if (flow->plugin && flow->plugin->json_hook)
        flow->plugin->json_hook(module, flow, serializer);
    out.close();
    return out.result();
}

int quon_serialize_flow(quon_module *module, quon_flow *flow, uint8_t ip_version,
                        uint8_t l4_protocol, uint16_t vlan_id, uint32_t src_ipv4,
                        uint32_t dst_ipv4, const uint8_t *src_ipv6, const uint8_t *dst_ipv6,
                        uint16_t src_port, uint16_t dst_port,
                        quon_classification classification, quon_serializer *serializer) {
    if (!flow || !serializer)
        return -1;
    char source[INET6_ADDRSTRLEN];
    char destination[INET6_ADDRSTRLEN];
    if (ip_version == 4) {
        ipv4_text(src_ipv4, source);
        ipv4_text(dst_ipv4, destination);
    } else {
        ipv6_text(src_ipv6, source);
        ipv6_text(dst_ipv6, destination);
    }

    writer out(serializer);
    if (vlan_id != 0)
        out.u32("vlan_id", vlan_id);
    out.str("src_ip", source);
    // "dest_ip" beside "dst_port" is the record's exported key; keep both spellings.
    out.str("dest_ip", destination);
    if (src_port != 0)
        out.u32("src_port", ntohs(src_port));
    if (dst_port != 0)
        out.u32("dst_port", ntohs(dst_port));
    out.u32("ip", ip_version);

    // The fingerprint texts live in the TCP record: other transports have
    // none.
    if (flow->l4_protocol == IPPROTO_TCP) {
        const quon_tcp_state &tcp = flow->l4.tcp;
        if (tcp.tcp_fingerprint) {
            out.str("tcp_fingerprint", tcp.tcp_fingerprint);
            if (tcp.tcp_fingerprint_raw)
                out.str("tcp_fingerprint_raw", tcp.tcp_fingerprint_raw);
            out.u32("tcp_mss", tcp.tcp_mss);
            out.u32("tcp_fastopen", tcp.tcp_fastopen);
        } else if (tcp.tcp_fingerprint_raw) {
            out.str("tcp_fingerprint_raw", tcp.tcp_fingerprint_raw);
        }
    }
    if (flow->flow_fingerprint || flow->server_fingerprint) {
        out.open("quon_fingerprint");
        if (flow->flow_fingerprint)
            out.str("client", flow->flow_fingerprint);
        if (flow->server_fingerprint)
            out.str("server", flow->server_fingerprint);
        out.close();
    }

    char name[32];
    out.str("proto", quon_ip_protocol_name(l4_protocol, name, sizeof(name)));
    out.check(quon_serialize_classification(module, flow, serializer, classification));
    return out.result();
}

} // extern "C"
