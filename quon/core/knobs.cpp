// Configuration knobs: the table of every tunable, the five value types with
// their set and print handlers, and set/read/print by (protocol, parameter).

#include "quon/core/knobs.h"

#include "quon/core/rule_files.h"
#include "quon/core/module.h"
#include "quon/core/risk_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

namespace {

#define field(member) offsetof(quon_config, member)

constexpr quon_knob knob_rows[] = {
    {"http", "metadata.req.content_type", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_request_content_type), nullptr},
    {"http", "metadata.req.referer", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_request_referer), nullptr},
    {"http", "metadata.req.host", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_request_host), nullptr},
    {"http", "metadata.req.username", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_request_username), nullptr},
    {"http", "metadata.req.password", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_request_password), nullptr},
    {"http", "metadata.resp.content_type", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_response_content_type), nullptr},
    {"http", "metadata.resp.server", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_response_server), nullptr},
    {"tls", "certificate_expiration_threshold", "30", "0", "365", QUON_KNOB_INT, field(tls_certificate_expire_days), nullptr},
    {"tls", "application_blocks_tracking", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_application_blocks_tracking), nullptr},
    {"tls", "dpi.heuristics", "0x00", "0", "0x07", QUON_KNOB_INT, field(tls_heuristics), nullptr},
    {"tls", "dpi.heuristics.max_packets_extra_dissection", "25", "0", "255", QUON_KNOB_INT, field(tls_heuristics_max_packets), nullptr},
    {"tls", "metadata.sha1_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_sha1_fingerprint), nullptr},
    {"tls", "metadata.versions_supported", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_versions_supported), nullptr},
    {"tls", "metadata.alpn_negotiated", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_alpn_negotiated), nullptr},
    {"tls", "metadata.cipher", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_cipher), nullptr},
    {"tls", "metadata.cert_server_names", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_cert_server_names), nullptr},
    {"tls", "metadata.cert_validity", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_cert_validity), nullptr},
    {"tls", "metadata.cert_issuer", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_cert_issuer), nullptr},
    {"tls", "metadata.cert_subject", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_cert_subject), nullptr},
    {"tls", "metadata.browser", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_browser), nullptr},
    {"tls", "metadata.ja3s_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_ja3s_fingerprint), nullptr},
    {"tls", "metadata.ja4c_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_ja4c_fingerprint), nullptr},
    {"tls", "metadata.ja4r_fingerprint", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_ja4r_fingerprint), nullptr},
    {"tls", "metadata.ja_data", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_ja_data), nullptr},
    {"tls", "metadata.ja_ignore_ephemeral_tls_extn", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_ja_ignore_ephemeral_extensions), nullptr},
    {"tls", "metadata.quonfp_ignore_sni_tls_extn", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_quonfp_ignore_sni_extension), nullptr},
    {"tls", "subclassification", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_subclassification), nullptr},
    {"tls", "max_num_blocks_to_analyze", "0", "0", "256", QUON_KNOB_INT, field(tls_max_blocks_to_analyze), nullptr},
    {"tls", "tls_blocks_show_timing", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tls_blocks_show_timing), nullptr},
    {"quic", "subclassification", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(quic_subclassification), nullptr},
    {"smtp", "tls_dissection", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(smtp_tls_dissection), nullptr},
    {"imap", "tls_dissection", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(imap_tls_dissection), nullptr},
    {"pop", "tls_dissection", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(pop_tls_dissection), nullptr},
    {"ftp", "tls_dissection", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(ftp_tls_dissection), nullptr},
    {"sip", "metadata.attribute.from", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(sip_from), nullptr},
    {"sip", "metadata.attribute.from_imsi", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(sip_from_imsi), nullptr},
    {"sip", "metadata.attribute.to", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(sip_to), nullptr},
    {"sip", "metadata.attribute.to_imsi", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(sip_to_imsi), nullptr},
    {"ssh", "metadata.hassh_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(ssh_hassh_fingerprint), nullptr},
    {"ssh", "metadata.ssh_data", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(ssh_data), nullptr},
    {"stun", "tls_dissection", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(stun_tls_dissection), nullptr},
    {"stun", "max_packets_extra_dissection", "6", "0", "255", QUON_KNOB_INT, field(stun_max_packets_extra_dissection), nullptr},
    {"stun", "metadata.attribute.mapped_address", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(stun_mapped_address), nullptr},
    {"stun", "metadata.attribute.response_origin", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(stun_response_origin), nullptr},
    {"stun", "metadata.attribute.other_address", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(stun_other_address), nullptr},
    {"stun", "metadata.attribute.relayed_address", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(stun_relayed_address), nullptr},
    {"stun", "metadata.attribute.peer_address", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(stun_peer_address), nullptr},
    {"bittorrent", "metadata.hash", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(bittorrent_hash), nullptr},
    {"ssdp", "metadata", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(ssdp_metadata), nullptr},
    {"ntp", "metadata", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(ntp_metadata), nullptr},
    {"dns", "subclassification", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(dns_subclassification), nullptr},
    {"dns", "process_response", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(dns_process_response), nullptr},
    {"dns", "max_packets_extra_dissection", "5", "0", "255", QUON_KNOB_INT, field(dns_max_packets_extra_dissection), nullptr},
    {"dns", "custom_port", "-1", "-1", "65535", QUON_KNOB_INT, field(dns_custom_port), nullptr},
    {"http", "process_response", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_process_response), nullptr},
    {"http", "subclassification", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_subclassification), nullptr},
    {"http", "dga_url", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(http_dga_url), nullptr},
    {"ookla", "dpi.aggressiveness", "0x01", "0", "1", QUON_KNOB_INT, field(ookla_aggressiveness), nullptr},
    {"powershell", "dpi.aggressiveness", "0x01", "0", "1", QUON_KNOB_INT, field(powershell_aggressiveness), nullptr},
    {"zoom", "max_packets_extra_dissection", "4", "0", "255", QUON_KNOB_INT, field(zoom_max_packets_extra_dissection), nullptr},
    {"rtp", "search_for_stun", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(rtp_search_for_stun), nullptr},
    {"rtp", "max_packets_extra_dissection", "32", "0", "255", QUON_KNOB_INT, field(rtp_max_packets_extra_dissection), nullptr},
    {"openvpn", "dpi.heuristics", "0x00", "0", "0x01", QUON_KNOB_INT, field(openvpn_heuristics), nullptr},
    {"openvpn", "dpi.heuristics.num_messages", "10", "0", "255", QUON_KNOB_INT, field(openvpn_heuristics_num_messages), nullptr},
    {"openvpn", "subclassification_by_ip", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(openvpn_subclassification_by_ip), nullptr},
    {"wireguard", "subclassification_by_ip", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(wireguard_subclassification_by_ip), nullptr},
    {"$PROTO_NAME_OR_ID", "log", "disable", nullptr, nullptr, QUON_KNOB_PROTOCOL_MASK, field(log), nullptr},
    {"$PROTO_NAME_OR_ID", "ip_list.load", "1", nullptr, nullptr, QUON_KNOB_PROTOCOL_MASK, field(ip_list_load), nullptr},
    {"$PROTO_NAME_OR_ID", "monitoring", "disable", nullptr, nullptr, QUON_KNOB_PROTOCOL_MASK, field(monitoring), nullptr},
    {"$PROTO_NAME_OR_ID", "enable", "1", nullptr, nullptr, QUON_KNOB_PROTOCOL_MASK, field(enable), nullptr},
    {nullptr, "packets_limit_per_flow", "32", "0", "255", QUON_KNOB_INT, field(packets_limit_per_flow), nullptr},
    {nullptr, "flow.track_payload", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(flow_track_payload), nullptr},
    {nullptr, "flow.use_client_ip_in_guess", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(use_client_ip_in_guess), nullptr},
    {nullptr, "flow.use_client_port_in_guess", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(use_client_port_in_guess), nullptr},
    {nullptr, "tcp_ack_payload_heuristic", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tcp_ack_payload_heuristic), nullptr},
    {nullptr, "fully_encrypted_heuristic", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(fully_encrypted_heuristic), nullptr},
    {nullptr, "libgcrypt.init", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(crypto_init), nullptr},
    {nullptr, "dpi.guess_on_giveup", "0x3", "0", "3", QUON_KNOB_INT, field(guess_on_giveup), nullptr},
    {nullptr, "dpi.guess_ip_before_port", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(guess_ip_before_port), nullptr},
    {nullptr, "dpi.compute_entropy", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(compute_entropy), nullptr},
    {nullptr, "dpi.address_cache_size", "0", "0", "16777215", QUON_KNOB_INT, field(address_cache_size), nullptr},
    {nullptr, "fpc", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(fpc), nullptr},
    {nullptr, "hostname_dns_check", "0", nullptr, nullptr, QUON_KNOB_BOOL, field(hostname_dns_check), nullptr},
    {nullptr, "metadata.tcp_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(tcp_fingerprint), nullptr},
    {nullptr, "metadata.tcp_fingerprint_raw", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(tcp_fingerprint_raw), nullptr},
    {nullptr, "metadata.tcp_fingerprint_format", "0", "0", "1", QUON_KNOB_INT, field(tcp_fingerprint_format), nullptr},
    {nullptr, "metadata.quon_server_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(server_fingerprint), nullptr},
    {nullptr, "metadata.quon_fingerprint", "enable", nullptr, nullptr, QUON_KNOB_BOOL, field(flow_fingerprint), nullptr},
    {nullptr, "metadata.quon_fingerprint_format", "0", "0", "1", QUON_KNOB_INT, field(flow_fingerprint_format), nullptr},
    {nullptr, "metadata.quon_fingerprint_ignore_tcp_fp", "disable", nullptr, nullptr, QUON_KNOB_BOOL, field(flow_fingerprint_ignore_tcp), nullptr},
    {nullptr, "flow_risk_lists.load", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(risk_lists_load), nullptr},
    {nullptr, "flow_risk.$FLOWRISK_NAME_OR_ID", "enable", nullptr, nullptr, QUON_KNOB_RISK_MASK, field(risk), nullptr},
    {nullptr, "flow_risk.$FLOWRISK_NAME_OR_ID.info", "enable", nullptr, nullptr, QUON_KNOB_RISK_MASK, field(risk_info), nullptr},
    {nullptr, "flow_risk.anonymous_subscriber.list.icloudprivaterelay.load", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(relay_list_load), nullptr},
    {nullptr, "flow_risk.anonymous_subscriber.list.tor.load", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(tor_exit_list_load), nullptr},
    {nullptr, "flow_risk.crawler_bot.list.load", "1", nullptr, nullptr, QUON_KNOB_BOOL, field(crawler_list_load), nullptr},
    {nullptr, "filename.config", nullptr, nullptr, nullptr, QUON_KNOB_FILENAME, field(config_file_name), nullptr},
    {nullptr, "log.level", "0", "0", "3", QUON_KNOB_INT, field(log_level), nullptr},
    {nullptr, "lru.ookla.size", "1024", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_OOKLA]), nullptr},
    {nullptr, "lru.ookla.ttl", "120", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_OOKLA]), nullptr},
    {nullptr, "lru.ookla.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_OOKLA]), quon_check_lru_scope},
    {nullptr, "lru.bittorrent.size", "32768", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_BITTORRENT]), nullptr},
    {nullptr, "lru.bittorrent.ttl", "300", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_BITTORRENT]), nullptr},
    {nullptr, "lru.bittorrent.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_BITTORRENT]), quon_check_lru_scope},
    {nullptr, "lru.stun.size", "1024", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_STUN]), nullptr},
    {nullptr, "lru.stun.ttl", "300", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_STUN]), nullptr},
    {nullptr, "lru.stun.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_STUN]), quon_check_lru_scope},
    {nullptr, "lru.tls_cert.size", "1024", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_TLS_CERT]), nullptr},
    {nullptr, "lru.tls_cert.ttl", "300", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_TLS_CERT]), nullptr},
    {nullptr, "lru.tls_cert.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_TLS_CERT]), quon_check_lru_scope},
    {nullptr, "lru.mining.size", "1024", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_MINING]), nullptr},
    {nullptr, "lru.mining.ttl", "300", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_MINING]), nullptr},
    {nullptr, "lru.mining.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_MINING]), quon_check_lru_scope},
    {nullptr, "lru.msteams.size", "1024", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_MSTEAMS]), nullptr},
    {nullptr, "lru.msteams.ttl", "60", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_MSTEAMS]), nullptr},
    {nullptr, "lru.msteams.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_MSTEAMS]), quon_check_lru_scope},
    {nullptr, "lru.fpc_dns.size", "1024", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_FPC_DNS]), nullptr},
    {nullptr, "lru.fpc_dns.ttl", "60", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_FPC_DNS]), nullptr},
    {nullptr, "lru.fpc_dns.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_FPC_DNS]), quon_check_lru_scope},
    {nullptr, "lru.signal.size", "32768", "0", "16777215", QUON_KNOB_INT, field(lru_size[QUON_LRU_SIGNAL]), nullptr},
    {nullptr, "lru.signal.ttl", "300", "0", "16777215", QUON_KNOB_INT, field(lru_ttl[QUON_LRU_SIGNAL]), nullptr},
    {nullptr, "lru.signal.scope", "0", "0", "1", QUON_KNOB_INT, field(lru_scope[QUON_LRU_SIGNAL]), quon_check_lru_scope},
    {nullptr, nullptr, nullptr, nullptr, nullptr, QUON_KNOB_BOOL, 0, nullptr},
};

#undef field

constexpr size_t knob_row_count = sizeof(knob_rows) / sizeof(knob_rows[0]) - 1;
static_assert(knob_row_count == 122);

constexpr const char *any_risk_name = "$FLOWRISK_NAME_OR_ID";
constexpr const char *risk_parameter_prefix = "flow_risk.";
constexpr size_t risk_parameter_prefix_length = 10;
constexpr size_t longest_risk_name = 127;
// Shown where a knob has no value to print or no default.
constexpr const char *no_value_text = "-";

bool equals(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool ends_with(const char *text, const char *suffix) {
    const size_t text_length = std::strlen(text);
    const size_t suffix_length = std::strlen(suffix);
    return text_length >= suffix_length &&
           std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0;
}

bool starts_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// 1 for "1" or "enable", 0 for "0" or "disable", -1 for anything else.
int switch_value(const char *value) {
    if (equals(value, "1") || equals(value, "enable"))
        return 1;
    if (equals(value, "0") || equals(value, "disable"))
        return 0;
    return -1;
}

// A signed 64-bit number written in decimal, in hexadecimal after "0x" or in
// octal after a leading 0; the whole text must be the number.
bool parse_number(const char *text, int64_t *out) {
    if (!text || text[0] == '\0' || text[0] == ' ' || text[0] == '\t' || text[0] == '\n' ||
        text[0] == '\r' || text[0] == '\v' || text[0] == '\f')
        return false;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    *out = value;
    return true;
}

// A decimal id: digits only, at most five of them.
bool parse_decimal_id(const char *text, uint32_t *out) {
    uint32_t value = 0;
    size_t digits = 0;
    for (; *text != '\0'; text++, digits++) {
        if (*text < '0' || *text > '9' || digits == 5)
            return false;
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    }
    if (digits == 0)
        return false;
    *out = value;
    return true;
}

// ---- set handlers -----------------------------------------------------------
// Each turns a value text into the field, or answers -3 leaving it unchanged.

using set_handler = int (*)(quon_module *module, void *field, const char *value, const char *min,
                            const char *max, const char *protocol, const char *parameter);
using print_handler = bool (*)(quon_module *module, void *field, const char *protocol,
                               char *buffer, int size);

int set_bool(quon_module *, void *field, const char *value, const char *, const char *,
             const char *, const char *) {
    const int on = switch_value(value);
    if (on < 0)
        return -3;
    *static_cast<int32_t *>(field) = on;
    return 0;
}

int set_int(quon_module *, void *field, const char *value, const char *min, const char *max,
            const char *, const char *) {
    int64_t number = 0;
    if (!parse_number(value, &number))
        return -3;
    if (min && max) {
        int64_t low = 0;
        int64_t high = 0;
        if (!parse_number(min, &low) || !parse_number(max, &high) || number < low ||
            number > high)
            return -3;
    }
    *static_cast<int32_t *>(field) = static_cast<int32_t>(number);
    return 0;
}

bool names_every_protocol(const char *name) {
    return equals(name, "any") || equals(name, "all") || equals(name, quon_any_protocol_scope);
}

bool names_every_risk(const char *name) {
    return equals(name, "any") || equals(name, "all") || equals(name, any_risk_name);
}

// Sets or clears one bit, or every bit for the "all" names.
int set_mask(quon_bitmask *mask, const char *value, bool every, uint32_t bit) {
    const int on = switch_value(value);
    if (on < 0)
        return -3;
    if (every) {
        if (on)
            quon_bitmask_fill(mask);
        else
            quon_bitmask_zero(mask);
    } else if (on) {
        quon_bitmask_set_bit(mask, static_cast<uint16_t>(bit));
    } else {
        quon_bitmask_clear_bit(mask, static_cast<uint16_t>(bit));
    }
    return 0;
}

int set_protocol_mask(quon_module *module, void *field, const char *value, const char *,
                      const char *, const char *protocol, const char *) {
    if (!protocol || switch_value(value) < 0)
        return -3;
    auto *mask = static_cast<quon_bitmask *>(field);
    if (names_every_protocol(protocol))
        return set_mask(mask, value, true, 0);
    const uint16_t id = quon_knob_protocol_id(module, protocol);
    if (id == 0)
        return -3;
    return set_mask(mask, value, false, id);
}

// The risk named by a flow_risk parameter: the text after "flow_risk.", less
// a final ".info", cut to 127 characters.
bool risk_name_of(const char *parameter, char (&name)[longest_risk_name + 1]) {
    if (!parameter || !starts_with(parameter, risk_parameter_prefix))
        return false;
    const char *rest = parameter + risk_parameter_prefix_length;
    size_t length = std::strlen(rest);
    if (length >= 6 && ends_with(rest, ".info"))
        length -= 5;
    if (length > longest_risk_name)
        length = longest_risk_name;
    std::memcpy(name, rest, length);
    name[length] = '\0';
    return true;
}

int set_risk_mask(quon_module *, void *field, const char *value, const char *, const char *,
                  const char *, const char *parameter) {
    char name[longest_risk_name + 1];
    if (!risk_name_of(parameter, name) || switch_value(value) < 0)
        return -3;
    auto *mask = static_cast<quon_bitmask *>(field);
    if (names_every_risk(name))
        return set_mask(mask, value, true, 0);
    const uint32_t risk = quon_risk_id_by_name(name);
    if (risk == 0)
        return -3;
    return set_mask(mask, value, false, risk);
}

int set_file_name(quon_module *module, void *field, const char *value, const char *,
                  const char *, const char *, const char *) {
    auto *name = static_cast<char *>(field);
    if (!value || value[0] == '\0') {
        name[0] = '\0';
        return 0;
    }
    // A name that does not fit is refused rather than cut: a cut name would
    // point at another file.
    const size_t length = std::strlen(value);
    struct stat info {};
    if (length > quon_config_file_name_max || stat(value, &info) != 0)
        return -3;
    std::memcpy(name, value, length + 1);
    if (!module)
        return 0;
    FILE *stream = std::fopen(value, "r");
    if (!stream)
        return -3;
    const int result = quon_load_config_file(module, stream);
    std::fclose(stream);
    // Whatever went wrong inside the named file, the setting itself failed.
    return result != 0 ? -3 : 0;
}

// ---- print handlers ---------------------------------------------------------
// Each writes the field as text, or answers false when there is nothing to
// print.

bool print_number(quon_module *, void *field, const char *, char *buffer, int size) {
    quon_bounded_format(buffer, static_cast<size_t>(size), "%d",
                        *static_cast<int32_t *>(field));
    return true;
}

// A mask knob prints the named bit as 0 or 1.
bool print_bit(const quon_bitmask *mask, uint32_t bit, char *buffer, int size) {
    const int set = quon_bitmask_test_bit(mask, static_cast<uint16_t>(bit)) != 0 ? 1 : 0;
    quon_bounded_format(buffer, static_cast<size_t>(size), "%d", set);
    return true;
}

bool print_protocol_mask(quon_module *module, void *field, const char *protocol, char *buffer,
                         int size) {
    if (!protocol)
        return false;
    const uint16_t id = quon_knob_protocol_id(module, protocol);
    if (id == 0)
        return false;
    return print_bit(static_cast<const quon_bitmask *>(field), id, buffer, size);
}

bool print_risk_mask(quon_module *, void *field, const char *risk_name, char *buffer, int size) {
    if (!risk_name)
        return false;
    const uint32_t risk = quon_risk_id_by_name(risk_name);
    if (risk == 0)
        return false;
    return print_bit(static_cast<const quon_bitmask *>(field), risk, buffer, size);
}

bool print_file_name(quon_module *, void *field, const char *, char *buffer, int size) {
    quon_bounded_format(buffer, static_cast<size_t>(size), "%s", static_cast<char *>(field));
    return true;
}

struct type_handlers {
    set_handler set;
    print_handler print;
};

// Indexed by quon_knob_type.
constexpr type_handlers handlers[] = {
    {set_bool, print_number},
    {set_int, print_number},
    {set_protocol_mask, print_protocol_mask},
    {set_file_name, print_file_name},
    {set_risk_mask, print_risk_mask},
};

void *field_of(quon_config *config, const quon_knob &knob) {
    return reinterpret_cast<char *>(config) + knob.field;
}

// ---- lookup -------------------------------------------------------------------

bool is_scoped_match(const quon_knob &knob, const char *protocol, const char *parameter) {
    return knob.protocol &&
           (equals(knob.protocol, protocol) || equals(knob.protocol, quon_any_protocol_scope)) &&
           equals(knob.parameter, parameter);
}

// The flow_risk.<risk> and flow_risk.<risk>.info parameters address the two
// risk-mask rows; other ".load" parameters only their own rows.
bool is_risk_pattern_match(const quon_knob &knob, const char *parameter) {
    if (knob.type != QUON_KNOB_RISK_MASK || !starts_with(parameter, risk_parameter_prefix))
        return false;
    const bool row_is_info = ends_with(knob.parameter, ".info");
    if (ends_with(parameter, ".info"))
        return row_is_info;
    return !ends_with(parameter, ".load") && !row_is_info;
}

// First matching row in table order. A protocol (other than nothing) selects
// the scoped rows, per-protocol ones before the "$PROTO_NAME_OR_ID" rows;
// no protocol selects the global rows.
const quon_knob *find_knob(const char *protocol, const char *parameter, bool risk_patterns) {
    for (size_t i = 0; i < knob_row_count; i++) {
        const quon_knob &knob = knob_rows[i];
        if (protocol) {
            if (is_scoped_match(knob, protocol, parameter))
                return &knob;
        } else if (!knob.protocol) {
            if (equals(knob.parameter, parameter))
                return &knob;
            if (risk_patterns && is_risk_pattern_match(knob, parameter))
                return &knob;
        }
    }
    return nullptr;
}

bool is_finalized(const quon_module *module) {
    return (module->flags & QUON_MODULE_FINALIZED) != 0;
}

const char *text_or_none(const char *text) { return text ? text : no_value_text; }

} // namespace

const quon_knob *quon_knob_table() { return knob_rows; }

size_t quon_knob_count() { return knob_row_count; }

extern "C" {

int quon_set_config(quon_module *module, const char *protocol, const char *parameter,
                    const char *value) {
    if (!module || !parameter || !value)
        return -1;
    if (is_finalized(module))
        return -4;
    if (protocol && equals(protocol, "NULL"))
        protocol = nullptr;
    const quon_knob *knob = find_knob(protocol, parameter, true);
    if (!knob)
        return -2;
    void *field = field_of(&module->config, *knob);
    const int result =
        handlers[knob->type].set(module, field, value, knob->min, knob->max, protocol, parameter);
    if (result != 0)
        return result;
    if (knob->check) {
        const int answer = knob->check(module, field, protocol, parameter);
        return answer < 0 ? -5 : answer;
    }
    return 0;
}

int quon_set_config_number(quon_module *module, const char *protocol, const char *parameter,
                           unsigned long long value) {
    char text[21];
    const int length = std::snprintf(text, sizeof(text), "%llu", value);
    if (length < 0 || length > 20)
        return -3;
    return quon_set_config(module, protocol, parameter, text);
}

char *quon_read_config(quon_module *module, const char *protocol, const char *parameter,
                       char *buffer, int size) {
    if (!module || !parameter || !buffer || size <= 0)
        return nullptr;
    const quon_knob *knob = find_knob(protocol, parameter, false);
    if (!knob)
        return nullptr;
    // No risk can be named through a read.
    const char *name = knob->type == QUON_KNOB_RISK_MASK ? nullptr : protocol;
    if (!handlers[knob->type].print(module, field_of(&module->config, *knob), name, buffer, size))
        return nullptr;
    return buffer;
}

int quon_print_config(quon_module *module, FILE *stream) {
    if (!module || !stream)
        return -1;
    std::fprintf(stream, " Protocol (empty/NULL for global knobs), parameter, value, "
                         "[default value], [min value, max_value]\n");
    char value[64];
    for (size_t i = 0; i < knob_row_count; i++) {
        const quon_knob &knob = knob_rows[i];
        void *field = field_of(&module->config, knob);
        const char *scope = knob.protocol ? knob.protocol : "NULL";
        switch (knob.type) {
        case QUON_KNOB_BOOL:
        case QUON_KNOB_INT:
            print_number(module, field, nullptr, value, sizeof(value));
            std::fprintf(stream, " *) %s %s: %s [%s]", scope, knob.parameter, value,
                         text_or_none(knob.default_value));
            if (knob.min && knob.max)
                std::fprintf(stream, " [%s-%s]", knob.min, knob.max);
            std::fprintf(stream, "\n");
            break;
        case QUON_KNOB_FILENAME:
            std::fprintf(stream, " *) %s %s: %.63s [%s]\n", scope, knob.parameter,
                         static_cast<const char *>(field), text_or_none(knob.default_value));
            break;
        case QUON_KNOB_PROTOCOL_MASK:
        case QUON_KNOB_RISK_MASK: {
            // The listing asks for the bit of "any", which names no single
            // protocol or risk, so no value is shown.
            const bool shown = handlers[knob.type].print(module, field, "any", value, sizeof(value));
            std::fprintf(stream, " *) %s %s: %s [all %s]\n", scope, knob.parameter,
                         shown ? value : no_value_text, text_or_none(knob.default_value));
            break;
        }
        }
    }
    return 0;
}

int quon_apply_config_defaults(quon_config *config, uint16_t protocol_count) {
    if (!config)
        return -1;
    quon_bitmask *protocol_masks[] = {&config->enable, &config->log, &config->ip_list_load,
                                      &config->monitoring};
    for (quon_bitmask *mask : protocol_masks) {
        quon_bitmask_destroy(mask);
        if (quon_bitmask_create(mask, protocol_count) != 0)
            return -1;
    }
    for (quon_bitmask *mask : {&config->risk, &config->risk_info}) {
        quon_bitmask_destroy(mask);
        if (quon_bitmask_create(mask, quon_risk_mask_bits) != 0)
            return -1;
    }
    for (size_t i = 0; i < knob_row_count; i++) {
        const quon_knob &knob = knob_rows[i];
        handlers[knob.type].set(nullptr, field_of(config, knob), knob.default_value, knob.min,
                                knob.max, knob.protocol, knob.parameter);
    }
    return 0;
}

void quon_release_config(quon_config *config) {
    if (!config)
        return;
    for (quon_bitmask *mask : {&config->enable, &config->log, &config->ip_list_load,
                               &config->monitoring, &config->risk, &config->risk_info})
        quon_bitmask_destroy(mask);
}

int quon_check_lru_scope(quon_module *module, void *field, const char *, const char *) {
    auto *scope = static_cast<int32_t *>(field);
    if (*scope > 0 && (!module || !module->global_context)) {
        *scope = 0;
        return -1;
    }
    return 0;
}

uint32_t quon_risk_id_by_name(const char *text) {
    if (!text)
        return 0;
    uint32_t id = 0;
    if (parse_decimal_id(text, &id))
        return id < QUON_MAX_RISK ? id : 0;
    for (uint32_t risk = 1; risk < QUON_MAX_RISK; risk++)
        if (quon_risk_short_name_equals(risk, text) ||
            equals(quon_risk_table_code_name(risk), text))
            return risk;
    return 0;
}

uint16_t quon_knob_protocol_id(quon_module *module, const char *text) {
    if (!module || !text)
        return 0;
    uint32_t id = 0;
    if (parse_decimal_id(text, &id))
        return id < module->internal_protocol_count ? static_cast<uint16_t>(id) : 0;
    return quon_protocol_id_by_name(module, text);
}

} // extern "C"
