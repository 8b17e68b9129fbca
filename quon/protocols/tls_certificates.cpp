// The server's Certificate message of TLS and DTLS.
//
// Only the first certificate of the chain (the server's own) is examined.
// Its DER bytes are hashed (SHA-1, checked against the malicious-certificate
// list) and then scanned byte by byte for the few patterns that matter
// instead of being decoded as ASN.1:
//   55 04 t     the tail of an id-at OID: a name attribute (CN, C, L, ST,
//               O, OU) whose string value follows;
//   30 1E 17    the validity SEQUENCE of two 13-character UTCTimes; it sits
//               between the issuer and the subject names, so the attributes
//               gathered before it are the issuer's and those after it the
//               subject's;
//   55 1D 11    the subjectAltName extension: its dNSName, rfc822Name and
//               iPAddress entries are checked against the flow's host name
//               (the SNI) and kept as the flow's server names.
// The subject name and the alternative names can name the application
// behind the server; what the subject names is also remembered for the
// server's address and port, so the next connection there is known from
// its first packets.

#include "quon/protocols/tls.h"

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

namespace {

// TLS handshake header (type, 24-bit length) plus the list length; DTLS
// adds message sequence, fragment offset and fragment length.
constexpr uint32_t tls_list_start = 7;
constexpr uint32_t dtls_list_start = 15;

constexpr size_t san_entry_size = 256; // at most 255 characters
constexpr uint32_t server_names_limit = 65536;

// The rule that public certificates last at most 398 days holds for those
// issued from 2020-09-01 00:00:00 UTC on.
constexpr int64_t validity_rule_start = 1598918400;
constexpr int64_t longest_validity = 398 * 86400;
constexpr int64_t seconds_per_day = 86400;

// A UTCTime text longer than this is not read at all.
constexpr uint8_t longest_time_text = 30;

struct name_attribute {
    uint8_t type; // last byte of the id-at OID 2.5.4.t
    const char *label;
};

constexpr name_attribute name_attributes[] = {
    {3, "CN"}, {6, "C"}, {7, "L"}, {8, "ST"}, {10, "O"}, {11, "OU"},
};

const char *attribute_label(uint8_t type) {
    for (const name_attribute &attribute : name_attributes)
        if (attribute.type == type)
            return attribute.label;
    return nullptr;
}

quon_tls_metadata *tls_metadata_of(quon_flow *flow) {
    return flow->protocol_data_kind == QUON_PROTOCOL_DATA_TLS ? flow->protocol_data.tls : nullptr;
}

bool over_udp_or_stun(const quon_flow *flow, const quon_packet_view &view) {
    if (view.udp_header)
        return true;
    if (flow->l4_protocol == quon_ip_tcp)
        return flow->l4.tcp.stun_flags & quon_stun_dtls_inside;
    if (flow->l4_protocol == quon_ip_udp)
        return flow->l4.udp.stun_flags & quon_stun_dtls_inside;
    return false;
}

// Index of the first byte outside 0x20..0x7E, or -1.
int first_unprintable(const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x20 || byte > 0x7E)
            return static_cast<int>(i);
    }
    return -1;
}

// "YYMMDDHHMMSSZ" as UTC seconds; two-digit years 69-99 are 19xx, 00-68
// 20xx. False for anything else, and for a time the u32 fields cannot hold.
bool parse_utc_time(const quon::packet_reader &payload, size_t offset, uint8_t length,
                    uint32_t *out) {
    const std::string_view text = payload.text(offset, length);
    if (text.size() != 13 || text[12] != 'Z')
        return false;
    int fields[6];
    for (int i = 0; i < 6; i++) {
        const char high = text[2 * i], low = text[2 * i + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9')
            return false;
        fields[i] = (high - '0') * 10 + (low - '0');
    }
    std::tm time{};
    time.tm_year = fields[0] < 69 ? fields[0] + 100 : fields[0];
    time.tm_mon = fields[1] - 1;
    time.tm_mday = fields[2];
    time.tm_hour = fields[3];
    time.tm_min = fields[4];
    time.tm_sec = fields[5];
    if (time.tm_mon < 0 || time.tm_mon > 11 || time.tm_mday < 1 || time.tm_mday > 31 ||
        time.tm_hour > 23 || time.tm_min > 59 || time.tm_sec > 60)
        return false;
    const time_t seconds = timegm(&time);
    if (seconds < 0 || static_cast<int64_t>(seconds) > static_cast<int64_t>(UINT32_MAX))
        return false;
    *out = static_cast<uint32_t>(seconds);
    return true;
}

void format_date(uint32_t seconds, char *buffer, size_t size) {
    const time_t value = seconds;
    std::tm parts{};
    if (!gmtime_r(&value, &parts) || std::strftime(buffer, size, "%d/%b/%Y %H:%M:%S", &parts) == 0)
        buffer[0] = '\0';
}

void raise_validity_risk(quon_module *module, quon_flow *flow, uint32_t risk,
                         const quon_tls_metadata &tls) {
    char before[32], after[32], text[80];
    format_date(tls.not_before, before, sizeof before);
    format_date(tls.not_after, after, sizeof after);
    quon_bounded_format(text, sizeof text, "%s - %s", before, after);
    quon_raise_risk(module, flow, risk, text);
}

void check_validity(quon_module *module, quon_flow *flow, const quon_tls_metadata &tls) {
    const int64_t before = tls.not_before, after = tls.not_after;
    const int64_t now = static_cast<int64_t>(quon::packet_of(module).time_ms / 1000);
    if (before > validity_rule_start && after - before > longest_validity) {
        char text[48];
        quon_bounded_format(text, sizeof text, "TLS Cert lasts %u days",
                            static_cast<unsigned>((after - before) / seconds_per_day));
        quon_raise_risk(module, flow, QUON_TLS_CERT_VALIDITY_TOO_LONG, text);
    }
    const int64_t threshold = module->config.tls_certificate_expire_days * seconds_per_day;
    if (now < before || now > after)
        raise_validity_risk(module, flow, QUON_TLS_CERTIFICATE_EXPIRED, tls);
    else if (now > before && after - threshold < now)
        raise_validity_risk(module, flow, QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE, tls);
}

// The validity SEQUENCE at o: two UTCTimes, each a tag, a length byte and
// the text. Both must parse for the risks to be weighed: a date that does
// not parse leaves its field as it was.
void read_validity(quon_module *module, quon_flow *flow, quon_tls_metadata &tls,
                   const quon::packet_reader &payload, size_t o, size_t scan_end) {
    if (o + 3 >= scan_end || !module->config.tls_cert_validity)
        return;
    const size_t first_length_at = o + 3;
    const uint8_t first_length = payload.u8(first_length_at);
    if (payload.truncated() || first_length > longest_time_text)
        return;
    const bool first_parsed =
        parse_utc_time(payload, first_length_at + 1, first_length, &tls.not_before);
    const size_t second_length_at = first_length_at + 1 + first_length + 1;
    if (!payload.has(second_length_at, 1))
        return;
    const uint8_t second_length = payload.u8(second_length_at);
    if (second_length > longest_time_text)
        return;
    const bool second_parsed =
        parse_utc_time(payload, second_length_at + 1, second_length, &tls.not_after);
    if (first_parsed && second_parsed)
        check_validity(module, flow, tls);
}

void store_text(char **field, const char *text) {
    if (*field == nullptr)
        *field = quon_duplicate_string(text);
}

// ---- subjectAltName ---------------------------------------------------------

// Whether a certificate name covers the host name: "*.rest" covers a host
// that holds ".rest" at or after its first dot; anything else must equal
// it.
bool name_covers_host(const char *name, const char *host) {
    if (name[0] != '*')
        return std::strcmp(name, host) == 0;
    const char *found = std::strstr(host, name + 1);
    if (!found)
        return false;
    const char *first_dot = std::strchr(host, '.');
    return !first_dot || found >= first_dot;
}

// Appends one entry to the flow's comma-joined server names.
void keep_server_name(quon_tls_metadata &tls, const char *text, size_t length) {
    if (!tls.server_names) {
        tls.server_names = static_cast<char *>(quon_duplicate_bytes(text, length + 1));
        if (tls.server_names)
            tls.server_names_length = static_cast<uint16_t>(length);
        return;
    }
    const size_t used = tls.server_names_length;
    const size_t total = used + 1 + length;
    if (total >= server_names_limit)
        return;
    auto *grown = static_cast<char *>(quon_resize_memory(tls.server_names, total + 1));
    if (!grown)
        return;
    grown[used] = ',';
    std::memcpy(grown + used + 1, text, length);
    grown[total] = '\0';
    tls.server_names = grown;
    tls.server_names_length = static_cast<uint16_t>(total);
}

// The text of one GeneralName entry, lower-cased: the name of an
// rfc822Name or dNSName, the address of an iPAddress (empty for a length
// other than 4 or 16).
void entry_text(const quon::packet_reader &payload, uint8_t tag, size_t at, uint8_t length,
                char (&text)[san_entry_size]) {
    text[0] = '\0';
    const quon::packet_reader value = payload.sub(at, length);
    if (tag == 0x87) {
        if (length == 4)
            quon_bounded_format(text, sizeof text, "%u.%u.%u.%u", value.u8(0), value.u8(1),
                                value.u8(2), value.u8(3));
        else if (length == 16)
            quon_ipv6_to_text(value.data(), text, sizeof text);
        return;
    }
    // rfc822Name and dNSName: the bytes up to the first NUL.
    size_t used = 0;
    while (used < length && used < sizeof text - 1 && value.u8(used) != 0) {
        text[used] = static_cast<char>(quon::ascii_lower(value.u8(used)));
        used++;
    }
    text[used] = '\0';
}

// The GeneralNames of the extension whose OID tail 55 1D 11 is at o.
// Returns where the scan goes on.
size_t read_subject_alt_names(quon_module *module, quon_flow *flow, quon_tls_metadata &tls,
                              const quon::packet_reader &payload, size_t o) {
    const size_t end = payload.size();
    // The OID and the OCTET STRING tag; a critical flag (01 01 FF) may come
    // between them.
    o += payload.u8(o + 3) == 0x04 ? 4 : 7;
    if (o >= end)
        return end;
    // The OCTET STRING length: a long form skips its length bytes.
    if (payload.u8(o) & 0x80)
        o += payload.u8(o) & 0x7F;
    // That length byte and the SEQUENCE tag, then the SEQUENCE length.
    o += 2;
    if (o >= end)
        return end;
    o += (payload.u8(o) & 0x80) ? 1 + (payload.u8(o) & 0x7F) : 1;
    if (o >= end)
        return end;

    const char *host = flow->host_name;
    bool matched = host == nullptr;
    const quon_config &config = module->config;
    while (o < end) {
        const uint8_t tag = payload.u8(o);
        if (tag != 0x81 && tag != 0x82 && tag != 0x87)
            break;
        // The entry must end inside the payload: a name cut short means the
        // list is not what it claims to be.
        if (o + 1 >= end || o + 2 + static_cast<size_t>(payload.u8(o + 1)) > end) {
            char text[32];
            quon_bounded_format(text, sizeof text, "Unknown extension %02X", tag);
            quon_raise_risk(module, flow, QUON_TLS_SUSPICIOUS_EXTENSION, text);
            break;
        }
        const uint8_t length = payload.u8(o + 1);
        if (length == 0)
            break;
        char text[san_entry_size];
        entry_text(payload, tag, o + 2, length, text);
        size_t text_length = std::strlen(text);

        const int bad = first_unprintable(text, text_length);
        if (bad >= 0) {
            const auto byte = static_cast<uint8_t>(text[bad]);
            quon_mask_unprintable(text, text_length, nullptr);
            char note[320];
            quon_bounded_format(note, sizeof note, "Invalid character 0x%02X in dnsName name: %s",
                                byte, text);
            quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, note);
            quon_raise_risk(module, flow, QUON_POSSIBLE_EXPLOIT, "Invalid dNSName name");
        }
        if (!matched)
            matched = name_covers_host(text, host);
        if (config.tls_cert_server_names)
            keep_server_name(tls, text, text_length);
        if (config.tls_subclassification && !(tls.hello_flags & quon_tls_subclassified) &&
            !(flow->tls_flags & quon_tls_rdp_session) &&
            quon_match_host_subprotocol(module, flow, quon_tls_family_protocol(module, flow), text,
                                        static_cast<uint16_t>(text_length))) {
            tls.hello_flags |= quon_tls_subclassified;
            quon_clear_risk(module, flow, QUON_NUMERIC_IP_HOST);
        }
        o += 2 + length;
    }
    if (!matched) {
        char note[512];
        quon_bounded_format(note, sizeof note, "%s vs %s", host,
                            tls.server_names ? tls.server_names : "");
        quon_raise_risk(module, flow, QUON_TLS_CERTIFICATE_MISMATCH, note);
    }
    return o;
}

// ---- after the scan -----------------------------------------------------------

// The subject names an application through the certificate-name fragments;
// the server's endpoint remembers it.
void classify_by_subject(quon_module *module, quon_flow *flow, const char *subject,
                         size_t length) {
    if (!module->tls_cert_automaton || length == 0)
        return;
    uint32_t number = 0;
    if (quon_automaton_match_value(module->tls_cert_automaton, subject,
                                   static_cast<uint16_t>(length), &number) != 0 ||
        number == 0)
        return;
    const auto protocol = static_cast<uint16_t>(number);
    const uint16_t family = quon_tls_family_protocol(module, flow);
    quon_set_flow_protocol(module, flow, protocol, family, QUON_CONFIDENCE_DPI);
    const uint32_t pair = quon_pack_pair(family, protocol);
    flow->category = quon_pair_category(module, pair);
    flow->breed = quon_pair_breed(module, pair);
    quon_raise_anydesk_risk(module, flow, protocol);
    quon_clear_risk(module, flow, QUON_NUMERIC_IP_HOST);
    if (quon_lru *cache = module->lru_caches[QUON_MODULE_CACHE_TLS_CERT])
        quon_lru_store(cache, quon_tls_server_endpoint_key(&quon::packet_of(module), false),
                       protocol, static_cast<uint32_t>(quon_flow_time_seconds(flow)));
}

void finish_names(quon_module *module, quon_flow *flow, quon_tls_metadata &tls, const char *dn,
                  size_t dn_length) {
    const quon_config &config = module->config;
    if (dn_length > 0) {
        if (config.tls_cert_subject)
            store_text(&tls.subject_dn, dn);
        if (config.tls_subclassification && flow->master_protocol == 0)
            classify_by_subject(module, flow, dn, dn_length);
    }
    if (!config.tls_cert_subject && !config.tls_subclassification)
        return;
    if (tls.subject_dn && tls.issuer_dn && std::strcmp(tls.subject_dn, tls.issuer_dn) == 0 &&
        !quon_is_trusted_issuer(module, tls.issuer_dn) &&
        !(tls.hello_flags & quon_tls_srtp_offered))
        quon_raise_risk(module, flow, QUON_TLS_SELFSIGNED_CERTIFICATE, tls.subject_dn);
}

} // namespace

int quon_append_dn_attribute(const quon_packet_view *view, size_t offset,
                             char (&value)[quon_dn_value_size], char (&dn)[quon_dn_text_size],
                             size_t *dn_length, const char *label) {
    const quon::packet_reader payload = quon::payload_of(*view);
    const size_t end = payload.size();
    if (*dn_length >= quon_dn_text_size - 1 || offset + 4 >= end)
        return -1;
    // 55 04 t, the string tag, its one-byte length, the value.
    const size_t length = payload.u8(offset + 4);
    if (offset + 4 + length >= end)
        return -1;
    const size_t kept = length < quon_dn_value_size - 1 ? length : quon_dn_value_size - 1;
    payload.copy(offset + 5, value, kept);
    value[kept] = '\0';
    if (!quon_mask_unprintable(value, kept, nullptr))
        return 0;
    const size_t room = quon_dn_text_size - *dn_length;
    const int written = quon_bounded_format(dn + *dn_length, room, "%s%s=%s",
                                            *dn_length ? ", " : "", label, value);
    const size_t wanted = (*dn_length ? 2 : 0) + std::strlen(label) + 1 + kept;
    if (written < 0 || static_cast<size_t>(written) != wanted) {
        dn[*dn_length] = '\0'; // a partial attribute is not kept
        return -1;
    }
    *dn_length += static_cast<size_t>(written);
    return 1;
}

void quon_parse_x509_elements(quon_module *module, quon_flow *flow, uint32_t start,
                              uint32_t length) {
    quon_tls_metadata *tls = tls_metadata_of(flow);
    if (!tls)
        return;
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    // A pattern counts only when its three bytes lie inside both the
    // certificate and the payload.
    const size_t certificate_end = static_cast<size_t>(start) + (length & 0xFFFF);
    const size_t scan_end = certificate_end < payload.size() ? certificate_end : payload.size();
    const quon_config &config = module->config;

    char dn[quon_dn_text_size] = "";
    char value[quon_dn_value_size];
    size_t dn_length = 0;
    bool validity_seen = false;
    for (size_t o = start; o + 3 <= scan_end; o++) {
        const uint8_t first = payload.u8(o), second = payload.u8(o + 1), third = payload.u8(o + 2);
        if (first == 0x55 && second == 0x04) {
            const char *label = attribute_label(third);
            if (label && quon_append_dn_attribute(&view, o, value, dn, &dn_length, label) < 0)
                break;
        } else if (first == 0x55 && second == 0x1D && third == 0x11) {
            o = read_subject_alt_names(module, flow, *tls, payload, o);
            if (o >= payload.size())
                break;
            o--; // the loop's step lands on the first byte after the names
        } else if (first == 0x30 && second == 0x1E && third == 0x17) {
            if (!validity_seen) {
                validity_seen = true;
                if (config.tls_cert_issuer && dn_length > 0)
                    store_text(&tls->issuer_dn, dn);
                const int bad = first_unprintable(dn, dn_length);
                if (bad >= 0) {
                    char note[quon_dn_text_size + 48];
                    quon_bounded_format(note, sizeof note, "Invalid character 0x%02X in issuerDN %s",
                                        static_cast<uint8_t>(dn[bad]), dn);
                    quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, note);
                }
                dn[0] = '\0';
                dn_length = 0;
            }
            read_validity(module, flow, *tls, payload, o, scan_end);
        }
    }
    finish_names(module, flow, *tls, dn, dn_length);
}

int quon_parse_tls_certificates(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return -1;
    quon_tls_metadata *tls = tls_metadata_of(flow);
    const quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(view);
    const bool dtls = over_udp_or_stun(flow, view);
    const uint32_t list_start = dtls ? dtls_list_start : tls_list_start;
    const uint64_t message_length = payload.be24(1);
    const uint64_t expected = message_length + (dtls ? 12 : 4);
    if (payload.truncated() || payload.u8(1) != 0 || list_start >= payload.size() ||
        payload.size() != expected) {
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Unvalid lenght");
        return -1;
    }
    const uint64_t list_length = payload.be24(list_start - 3);
    if ((list_length >> 16) != 0 || list_length + 3 != message_length) {
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid certificate offset");
        return -2;
    }
    if (list_length == 0 || !tls)
        return 1; // no certificate to look at
    const uint64_t first_length = payload.be24(list_start);
    if ((first_length >> 16) != 0 || first_length == 0 || first_length + 3 > list_length) {
        quon_raise_risk(module, flow, QUON_MALFORMED_PACKET, "Invalid certificate offset");
        return -2;
    }
    const uint32_t certificate_start = list_start + 3;
    const quon::packet_reader certificate = payload.sub(certificate_start, first_length);

    if (module->config.tls_sha1_fingerprint) {
        quon_sha1_context context;
        quon_sha1_init(&context);
        quon_sha1_update(&context, certificate.data(), static_cast<uint32_t>(certificate.size()));
        quon_sha1_final(tls->certificate_sha1, &context);
        tls->hello_flags |= quon_tls_certificate_hashed;
        if (module->cert_sha1_map) {
            char hex[41];
            quon_bytes_to_hex_upper(hex, sizeof hex, tls->certificate_sha1,
                                    sizeof tls->certificate_sha1);
            uint64_t ignored = 0;
            if (quon_strmap_lookup(module->cert_sha1_map, hex, 40, &ignored) == 0)
                quon_raise_risk(module, flow, QUON_MALICIOUS_SHA1_CERTIFICATE, hex);
        }
    }
    quon_parse_x509_elements(module, flow, certificate_start, static_cast<uint32_t>(first_length));
    return 1;
}
