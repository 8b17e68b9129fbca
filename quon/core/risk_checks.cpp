// Risk checks that look at a whole flow (run once its classification is
// settled), at its payload entropy, and at the query of a request URL.

#include "quon/core/flow.h"
#include "quon/core/guess.h"
#include "quon/core/module.h"
#include "quon/core/packet.h"
#include "quon/injection/sqli.h"
#include "quon/lib/hex_digit.h"
#include "quon/lib/text_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Category ids the entropy check exempts.
enum : uint32_t {
    category_unspecified = 0,
    category_data_transfer = 4,
    category_web = 5,
    category_download = 7,
};

constexpr uint8_t ip_tcp = 6;
constexpr uint8_t ip_udp = 17;

// `value` with three decimals as "%.3f" prints it (the exact value rounded
// to nearest, ties to even), without the cost of the printf machinery; false
// outside [2^-10, 2^10), which the caller leaves to printf.
bool format_thousandths(float value, char out[16]) {
    if (!(value >= 0x1p-10f && value < 0x1p10f))
        return false;
    int exponent = 0;
    const float fraction = std::frexp(value, &exponent); // value = fraction * 2^exponent
    // value = mantissa / 2^shift exactly, with a mantissa of 24 bits.
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 24));
    const int shift = 24 - exponent; // 14 to 33
    const uint64_t scaled = mantissa * 1000;
    uint64_t thousandths = scaled >> shift;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (thousandths & 1) != 0))
        thousandths++;
    const uint64_t whole = thousandths / 1000;
    const auto part = static_cast<unsigned>(thousandths % 1000);
    char digits[8];
    int length = 0;
    uint64_t left = whole;
    do {
        digits[length++] = static_cast<char>('0' + left % 10);
        left /= 10;
    } while (left != 0);
    int used = 0;
    while (length > 0)
        out[used++] = digits[--length];
    out[used++] = '.';
    out[used++] = static_cast<char>('0' + part / 100);
    out[used++] = static_cast<char>('0' + part / 10 % 10);
    out[used++] = static_cast<char>('0' + part % 10);
    out[used] = '\0';
    return true;
}

// Appends `text` to what `buffer` holds (`used` bytes), cutting it as
// snprintf cuts at `size`; returns the new length.
size_t append_bounded(char *buffer, size_t size, size_t used, const char *text) {
    const size_t length = std::strlen(text);
    const size_t room = used + 1 < size ? size - 1 - used : 0;
    const size_t copied = std::min(length, room);
    std::memcpy(buffer + used, text, copied);
    buffer[used + copied] = '\0';
    return used + copied;
}

// A handshake step slower than this is a possible slow DoS.
constexpr uint64_t slow_handshake_ms = 1500;

bool one_of(uint16_t id, std::initializer_list<uint16_t> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool app_or_master(const quon_flow *flow, std::initializer_list<uint16_t> ids) {
    return one_of(flow->app_protocol, ids) || one_of(flow->master_protocol, ids);
}

// Direction values of the two sides.
uint8_t client_direction(const quon_flow *flow) {
    return flow->initiator_direction;
}
uint8_t server_direction(const quon_flow *flow) {
    return static_cast<uint8_t>(1 - flow->initiator_direction);
}

void check_unidirectional(quon_module *module, quon_flow *flow) {
    if (flow->packets_by_direction[client_direction(flow)] == 0)
        quon_raise_risk(module, flow, QUON_UNIDIRECTIONAL_TRAFFIC, "No client to server traffic");
    else if (flow->packets_by_direction[server_direction(flow)] == 0)
        quon_raise_risk(module, flow, QUON_UNIDIRECTIONAL_TRAFFIC, "No server to client traffic");
}

void raise_refused(quon_module *module, quon_flow *flow, const char *text) {
    quon_raise_risk(module, flow, QUON_TCP_ISSUES, text);
    quon_raise_risk(module, flow, QUON_PROBING_ATTEMPT, "TCP probing attempt");
}

// Client and server flags are taken by side, not by direction value: the
// client is whichever side opened the flow.
void check_refused(quon_module *module, quon_flow *flow) {
    const quon_tcp_state &tcp = flow->l4.tcp;
    const uint8_t client_flags = tcp.flags_seen[client_direction(flow)];
    const uint8_t server_flags = tcp.flags_seen[server_direction(flow)];
    const uint16_t server_packets = flow->packets_by_direction[server_direction(flow)];
    const bool client_syn = (client_flags & quon_tcp_syn) != 0;
    const bool server_rst = (server_flags & quon_tcp_rst) != 0;
    if (client_syn && server_rst) {
        if (flow->payload_packets == 0)
            raise_refused(module, flow, "Connection refused (server)");
        else if (server_packets == 1)
            raise_refused(module, flow, "Connection refused");
    } else if (client_syn && (client_flags & quon_tcp_rst) && flow->payload_packets == 0) {
        raise_refused(module, flow, "Connection refused (client)");
    } else if (!client_syn && server_rst && server_packets == 1) {
        raise_refused(module, flow, "Connection refused");
    }
}

// Milliseconds between two handshake times, 0 when either is missing.
uint64_t step_gap(uint64_t from, uint64_t to) {
    if (from == 0 || to == 0)
        return 0;
    return to > from ? to - from : from - to;
}

void check_slow_handshake(quon_module *module, quon_flow *flow) {
    const quon_tcp_state &tcp = flow->l4.tcp;
    char text[64];
    const uint64_t synack_gap = step_gap(tcp.syn_time_ms, tcp.synack_time_ms);
    if (synack_gap > slow_handshake_ms) {
        quon_bounded_format(text, sizeof(text), "Slow TCP 3WH (SYN_ACK): %.1f sec",
                            static_cast<double>(synack_gap) / 1000.0);
        quon_raise_risk(module, flow, QUON_SLOW_DOS, text);
    }
    const uint64_t ack_gap = step_gap(tcp.synack_time_ms, tcp.first_ack_time_ms);
    if (ack_gap > slow_handshake_ms) {
        quon_bounded_format(text, sizeof(text), "Slow TCP 3WH (ACK): %.1f sec",
                            static_cast<double>(ack_gap) / 1000.0);
        quon_raise_risk(module, flow, QUON_SLOW_DOS, text);
    }
}

void check_application_probing(quon_module *module, quon_flow *flow) {
    const quon_tcp_state &tcp = flow->l4.tcp;
    const bool both_pushed = (tcp.flags_seen[0] & quon_tcp_psh) && (tcp.flags_seen[1] & quon_tcp_psh);
    const bool one_side_silent =
        flow->payload_packets_by_direction[0] == 0 || flow->payload_packets_by_direction[1] == 0;
    if (!one_side_silent || flow->confidence != QUON_CONFIDENCE_DPI)
        return;
    // An SSH server that answered the handshake and then never spoke pushes
    // nothing at all; it is probed all the same.
    const int silent = flow->payload_packets_by_direction[0] == 0 ? 0 : 1;
    const bool silent_after_handshake = (tcp.flags_seen[1 - silent] & quon_tcp_psh) &&
                                        (tcp.flags_seen[silent] & quon_tcp_syn) &&
                                        (tcp.flags_seen[silent] & quon_tcp_ack);
    if (!both_pushed && !(flow->app_protocol == QUON_PROTO_SSH && silent_after_handshake))
        return;
    if (one_of(flow->app_protocol, {QUON_PROTO_POPS, QUON_PROTO_SMTPS, QUON_PROTO_DTLS,
                                    QUON_PROTO_IMAPS, QUON_PROTO_TLS})) {
        if (!flow->host_name || flow->host_name[0] == '\0')
            quon_raise_risk(module, flow, QUON_PROBING_ATTEMPT, "TLS Probing");
    } else if (flow->app_protocol == QUON_PROTO_SSH &&
               quon_protocol_record_or_none<quon_ssh_metadata>(flow, QUON_PROTOCOL_DATA_SSH)
                       .server_signature[0] == '\0') {
        quon_raise_risk(module, flow, QUON_PROBING_ATTEMPT, "SSH Probing");
    }
}

// Spans count up to the first empty one.
bool port_in_spans(const quon_port_span *spans, uint16_t port) {
    for (int i = 0; i < QUON_PORT_SPANS && spans[i].first != 0; i++)
        if (spans[i].first <= port && port <= spans[i].last)
            return true;
    return false;
}

bool spans_empty(const quon_port_span *spans) {
    return spans[0].first == 0;
}

// No span at all, or only spans that rule files added.
bool no_builtin_spans(const quon_port_span *spans) {
    for (int i = 0; i < QUON_PORT_SPANS && spans[i].first != 0; i++)
        if (spans[i].flags == 0)
            return false;
    return true;
}

const quon_port_span *transport_spans(const quon_protocol_entry *entry, uint8_t l4) {
    return l4 == ip_udp ? entry->udp_ports : entry->tcp_ports;
}

// TLS on the port of a protocol that runs inside TLS from the first byte:
// the secure mail ports, DNS over TLS (853) and IRC over TLS (6697).
bool implicit_tls_port(uint16_t guess, uint16_t server_port) {
    return one_of(guess,
                  {QUON_PROTO_POPS, QUON_PROTO_SMTPS, QUON_PROTO_IMAPS, QUON_PROTO_DOH_DOT}) ||
           (guess == QUON_PROTO_IRC && server_port == 6697);
}

void raise_non_standard_port(quon_module *module, quon_flow *flow, const quon_port_span *spans) {
    char text[64];
    quon_expected_ports_text(spans, text);
    quon_raise_risk(module, flow, QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT, text);
}

void check_non_standard_port(quon_module *module, quon_flow *flow) {
    if ((flow->l4_protocol != ip_tcp && flow->l4_protocol != ip_udp) || flow->app_protocol == 0 ||
        !quon_risk_enabled(module, QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT) ||
        app_or_master(flow, {QUON_PROTO_STUN}) ||
        (flow->app_protocol == QUON_PROTO_OOKLA &&
         flow->confidence == QUON_CONFIDENCE_DPI_AGGRESSIVE))
        return;
    const uint16_t carrier = flow->master_protocol != 0 ? flow->master_protocol : flow->app_protocol;
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, carrier);
    if (!entry)
        return;
    const quon_port_span *spans = transport_spans(entry, flow->l4_protocol);
    const uint16_t client_port = ntohs(flow->client_port);
    const uint16_t server_port = ntohs(flow->server_port);
    const quon_port_node *guess =
        quon_guess_by_port(module, flow->l4_protocol, client_port, server_port);
    const bool http_plix =
        flow->master_protocol == QUON_PROTO_HTTP && flow->app_protocol == QUON_PROTO_PLIX;

    const quon_protocol_entry *app = quon_protocol_entry_by_id(module, flow->app_protocol);
    const quon_port_span *app_spans = app ? transport_spans(app, flow->l4_protocol) : nullptr;
    if (guess && guess->protocol_id != flow->app_protocol &&
        guess->protocol_id != flow->master_protocol) {
        // The ports belong to another protocol.
        if (http_plix || (app_or_master(flow, {QUON_PROTO_TLS}) &&
                          implicit_tls_port(guess->protocol_id, server_port)))
            return;
        // The server port is the application's own (SMBv1 on 445, which
        // the port guess gives to SMBv2/3, with NetBIOS as its carrier).
        if (port_in_spans(spans, server_port) || no_builtin_spans(spans) ||
            (app_spans && port_in_spans(app_spans, server_port)))
            return;
        raise_non_standard_port(module, flow, spans);
        return;
    }
    if (http_plix || spans_empty(spans))
        return;
    for (uint16_t port : {client_port, server_port})
        if (port_in_spans(spans, port) || (app_spans && port_in_spans(app_spans, port)))
            return;
    if (guess || flow->app_protocol == QUON_PROTO_FTP_DATA || no_builtin_spans(spans))
        return;
    raise_non_standard_port(module, flow, spans);
}

// Services whose address lists are trusted: the address guess may differ
// only in the ways listed here.
bool address_guess_allowed(uint16_t app, uint16_t guess) {
    if (one_of(app, {QUON_PROTO_GMAIL, QUON_PROTO_GOOGLEMAPS, QUON_PROTO_YOUTUBE, QUON_PROTO_GOOGLE,
                     QUON_PROTO_YOUTUBEUPLOAD, QUON_PROTO_YOUTUBEKIDS, QUON_PROTO_PLAYSTORE}))
        return guess == QUON_PROTO_GOOGLECLOUD;
    if (one_of(app, {QUON_PROTO_APPLE, QUON_PROTO_APPLEICLOUD, QUON_PROTO_APPLEITUNES,
                     QUON_PROTO_APPLESIRI, QUON_PROTO_APPLETVPLUS, QUON_PROTO_APPLESTORE,
                     QUON_PROTO_APPLEPUSH}))
        return one_of(guess, {QUON_PROTO_APPLE, QUON_PROTO_APPLEPUSH, QUON_PROTO_AKAMAI});
    if (one_of(app, {QUON_PROTO_FACEBOOK, QUON_PROTO_FACEBOOKMESSENGER, QUON_PROTO_FACEBOOKVOIP,
                     QUON_PROTO_FBOOKREELSTORY}))
        return guess == QUON_PROTO_FACEBOOK;
    if (one_of(app, {QUON_PROTO_MICROSOFT, QUON_PROTO_MICROSOFT365, QUON_PROTO_TEAMS,
                     QUON_PROTO_OUTLOOK, QUON_PROTO_TEAMSCALL}))
        return one_of(guess, {QUON_PROTO_OUTLOOK, QUON_PROTO_TEAMS, QUON_PROTO_AZURE});
    if (app == QUON_PROTO_AMAZONAWS)
        return guess >= QUON_PROTO_AWS_COGNITO && guess <= QUON_PROTO_AWS_DYNAMODB;
    return true;
}

bool expects_known_address(uint16_t app) {
    return one_of(
        app, {QUON_PROTO_OUTLOOK,         QUON_PROTO_TEAMSCALL,     QUON_PROTO_AWS_COGNITO,
              QUON_PROTO_AWS_API_GATEWAY, QUON_PROTO_AWS_KINESIS,   QUON_PROTO_AWS_EC2,
              QUON_PROTO_AWS_EMR,         QUON_PROTO_AWS_S3,        QUON_PROTO_AWS_CLOUDFRONT,
              QUON_PROTO_AWS_DYNAMODB,    QUON_PROTO_YOUTUBEKIDS,   QUON_PROTO_FACEBOOK,
              QUON_PROTO_GMAIL,           QUON_PROTO_GOOGLEMAPS,    QUON_PROTO_YOUTUBE,
              QUON_PROTO_GOOGLE,          QUON_PROTO_YOUTUBEUPLOAD, QUON_PROTO_APPLE,
              QUON_PROTO_APPLEICLOUD,     QUON_PROTO_APPLEITUNES,   QUON_PROTO_FACEBOOKMESSENGER,
              QUON_PROTO_MICROSOFT,       QUON_PROTO_MICROSOFT365,  QUON_PROTO_APPLESTORE,
              QUON_PROTO_PLAYSTORE,       QUON_PROTO_APPLEPUSH,     QUON_PROTO_TEAMS,
              QUON_PROTO_APPLESIRI,       QUON_PROTO_AMAZONAWS,     QUON_PROTO_FACEBOOKVOIP,
              QUON_PROTO_AZURE,           QUON_PROTO_APPLETVPLUS,   QUON_PROTO_FBOOKREELSTORY});
}

void check_address_mismatch(quon_module *module, quon_flow *flow) {
    const uint16_t app = flow->app_protocol;
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, app);
    if (!entry || quon_protocol_is_custom(module, app) ||
        (entry->flags & QUON_PROTOCOL_IP_LIST_LOADED) == 0)
        return;
    const uint16_t guess = flow->guessed_protocol_by_ip;
    if (app == guess)
        return;
    const bool mismatch = guess == 0 ? expects_known_address(app) : !address_guess_allowed(app, guess);
    if (mismatch)
        quon_raise_risk(module, flow, QUON_MISMATCHING_PROTOCOL_WITH_IP,
                        "Quon protocol does not match the server IP address");
}

// Traffic that is one-way by nature.
bool one_way_by_nature(const quon_flow *flow) {
    if (quon_flow_to_broadcast(flow) ||
        one_of(flow->app_protocol, {QUON_PROTO_NETFLOW, QUON_PROTO_SFLOW, QUON_PROTO_COLLECTD}))
        return true;
    return flow->l4_protocol == ip_udp &&
           one_of(flow->app_protocol,
                  {QUON_PROTO_MDNS, QUON_PROTO_SYSLOG, QUON_PROTO_RTP, QUON_PROTO_SONOS});
}

// Decodes '+' and %XX of one query value into out; false on a bad escape.
bool decode_query_value(const char *value, size_t length, char *out, size_t &out_length) {
    out_length = 0;
    for (size_t i = 0; i < length; i++) {
        char c = value[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            const int high = i + 1 < length ? quon::hex_digit_value(value[i + 1]) : -1;
            const int low = i + 2 < length ? quon::hex_digit_value(value[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        out[out_length++] = c;
    }
    out[out_length] = '\0';
    return true;
}

// The injection test of one decoded value: the risk id, or 0.
uint32_t injection_in(const char *value, size_t length) {
    if (quon_xss_detect(value, length) == 1)
        return QUON_URL_POSSIBLE_XSS;
    char fingerprint[8];
    if (quon_sqli_check_text(value, length, fingerprint) == 1)
        return QUON_URL_POSSIBLE_SQL_INJECTION;
    return 0;
}

} // namespace

void quon_measure_payload_entropy(quon_flow *flow, const uint8_t *bytes, size_t length) {
    if (!flow)
        return;
    flow->payload_entropy = quon_shannon_entropy(bytes, length);
    flow->payload_is_text = quon::is_plain_text(bytes, length);
}

extern "C" {

void quon_expected_ports_text(const quon_port_span spans[5], char out[64]) {
    constexpr size_t size = 64;
    if (!out)
        return;
    int used = quon_bounded_format(out, size, "Expected on port ");
    if (!spans)
        return;
    for (int i = 0; i < QUON_PORT_SPANS && spans[i].first != 0; i++) {
        if (spans[i].flags != 0)
            continue; // added by a rule: not an expectation of the protocol
        const char *separator = i == 0 ? "" : ",";
        const int written =
            spans[i].first == spans[i].last
                ? quon_bounded_format(out + used, size - used, "%s%u", separator,
                                      unsigned{spans[i].first})
                : quon_bounded_format(out + used, size - used, "%s%u-%u", separator,
                                      unsigned{spans[i].first}, unsigned{spans[i].last});
        if (written <= 0)
            return;
        used += written;
    }
}

void quon_check_unidirectional_traffic(quon_module *module, quon_flow *flow) {
    if (!module || !flow || flow->unidirectional_checked)
        return;
    flow->unidirectional_checked = 1;
    if (!one_way_by_nature(flow))
        check_unidirectional(module, flow);
}

void quon_check_flow_risks(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    flow->risk_checks_done = 1;
    if (!one_way_by_nature(flow) && flow->l4_protocol == ip_tcp) {
        check_refused(module, flow);
        check_slow_handshake(module, flow);
        check_application_probing(module, flow);
    }
    if (flow->confidence != QUON_CONFIDENCE_MATCH_BY_PORT && flow->confidence != QUON_CONFIDENCE_MATCH_BY_IP)
        quon_compute_flow_fingerprint(module, flow);
    check_non_standard_port(module, flow);
    check_address_mismatch(module, flow);
    if (flow->state == QUON_FLOW_DONE)
        std::printf("Already classified!\n");
    if (flow->state != QUON_FLOW_MONITORING)
        flow->state = QUON_FLOW_DONE;
}

char *quon_entropy_text(char *buffer, size_t size, float entropy) {
    if (!buffer || size == 0)
        return buffer;
    const char *kind = "Unknown";
    if (entropy >= 7.312f)
        kind = "Encrypted or Random";
    else if (entropy >= 7.174f)
        kind = "Encrypted Executable";
    else if (entropy >= 6.677f)
        kind = "Compressed Executable";
    else if (entropy >= 4.941f)
        kind = "Executable";
    char number[16];
    if (!format_thousandths(entropy, number)) {
        quon_bounded_format(buffer, size, "Entropy: %.3f (%s?)", static_cast<double>(entropy),
                            kind);
        return buffer;
    }
    buffer[0] = '\0';
    size_t used = 0;
    for (const char *part : {"Entropy: ", static_cast<const char *>(number), " (", kind, "?)"})
        used = append_bounded(buffer, size, used, part);
    return buffer;
}

void quon_check_entropy_risk(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const float entropy = flow->payload_entropy;
    // Written text spreads over many letters: its entropy reaches that of
    // executables, but it is neither code nor encrypted.
    if (entropy < 4.941f || flow->payload_is_text) {
        quon_clear_risk(module, flow, QUON_SUSPICIOUS_ENTROPY);
        return;
    }
    if (app_or_master(flow, {QUON_PROTO_TLS, QUON_PROTO_QUIC, QUON_PROTO_DTLS})) {
        flow->entropy_settled = 1;
        quon_clear_risk(module, flow, QUON_SUSPICIOUS_ENTROPY);
        return;
    }
    // A DPI classification with no risk that points at the payload, of a
    // category whose traffic is usually compressed or encrypted media,
    // explains high entropy.
    constexpr uint64_t payload_risks =
        (uint64_t{1} << QUON_MALWARE_HOST_CONTACTED) | (uint64_t{1} << QUON_BINARY_DATA_TRANSFER) |
        (uint64_t{1} << QUON_BINARY_APPLICATION_TRANSFER) | (uint64_t{1} << QUON_POSSIBLE_EXPLOIT) |
        (uint64_t{1} << QUON_HTTP_SUSPICIOUS_CONTENT) | (uint64_t{1} << QUON_DNS_SUSPICIOUS_TRAFFIC) |
        (uint64_t{1} << QUON_MALFORMED_PACKET);
    const uint32_t category = flow->category;
    const bool generic_category =
        category == category_unspecified || category == category_data_transfer ||
        category == category_web ||
        (category == category_download && app_or_master(flow, {QUON_PROTO_HTTP}));
    if ((flow->confidence == QUON_CONFIDENCE_DPI || flow->confidence == QUON_CONFIDENCE_DPI_CACHE) &&
        (flow->risk & payload_risks) == 0 && !generic_category) {
        quon_clear_risk(module, flow, QUON_SUSPICIOUS_ENTROPY);
        return;
    }
    char text[64];
    quon_entropy_text(text, sizeof(text), entropy);
    quon_raise_risk(module, flow, QUON_SUSPICIOUS_ENTROPY, text);
}

uint32_t quon_check_url(quon_module *module, quon_flow *flow, const char *url) {
    if (!url)
        return 0;
    const char *query = std::strchr(url, '?');
    if (query) {
        const size_t query_length = std::strlen(query + 1);
        char *decoded = static_cast<char *>(quon_allocate_memory(query_length + 1));
        if (decoded) {
            const char *item = query + 1;
            uint32_t found = 0;
            while (found == 0 && item) {
                const char *end = std::strchr(item, '&');
                const size_t item_length = end ? static_cast<size_t>(end - item) : std::strlen(item);
                const char *equals = static_cast<const char *>(std::memchr(item, '=', item_length));
                if (equals) {
                    const char *value = equals + 1;
                    const size_t value_length = item_length - static_cast<size_t>(value - item);
                    size_t decoded_length = 0;
                    if (value_length > 0 &&
                        decode_query_value(value, value_length, decoded, decoded_length) &&
                        decoded_length > 0)
                        found = injection_in(decoded, decoded_length);
                }
                item = end ? end + 1 : nullptr;
            }
            quon_release_memory(decoded);
            if (found != 0) {
                if (flow) {
                    char text[1024];
                    quon_bounded_format(text, sizeof(text), "Suspicious URL [%s]", url);
                    quon_raise_risk(module, flow, found, text);
                }
                return found;
            }
        }
    }
    return std::strstr(url, "..") ? QUON_HTTP_SUSPICIOUS_URL : 0;
}

} // extern "C"
