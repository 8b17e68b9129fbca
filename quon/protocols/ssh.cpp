// SSH over TCP.
//
// Both sides open with an identification line, "SSH-protoversion-software
// comments" ended by CR LF (RFC 4253 section 4.2); the server often sends
// its line first. A flow is SSH when one of its first payloads begins with
// "SSH-"; a flow that begins with anything else is not. Each side's line is
// kept (at most 47 characters) and checked against the oldest releases of
// common implementations that are still counted as current.
//
// After the lines come binary packets {u32 packet length, u8 padding length,
// u8 message code, ...}. The first packet of each side is its KEXINIT
// (code 20): a 16-byte cookie and ten name-lists, each a u32 length and
// comma-separated names, of which the first eight are read: key exchange,
// server host key, encryption c2s and s2c, MAC c2s and s2c, compression c2s
// and s2c. HASSH (the client's) is the MD5 of "kex;encryption c2s;MAC
// c2s;compression c2s", HASSHServer that of the s2c lists. A KEXINIT is
// read when it starts a segment, or follows its side's identification line
// in the same segment. One longer than its segment (OpenSSH's client offers
// about 1,500 bytes, more than one segment at the usual MTU) is gathered
// from its side's next segments into a heap buffer of at most 35,000 bytes
// and read once whole.
//
// Either side may send its KEXINIT before the other side's line has
// arrived; a line from a side whose line is still unknown is taken
// whenever it comes.
//
// The dissector stays on the flow after classifying it, for at most 12
// packets, until both HASSH values are known.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace {

using std::string_view;

constexpr string_view identification_prefix = "SSH-";
constexpr uint8_t message_kexinit = 20;
// Packets the dissector looks at after classifying the flow.
constexpr uint16_t extra_packet_budget = 12;
// The longest name-list taken.
constexpr uint64_t max_name_list_length = 65565;
// Offset of the first name-list: packet length, padding length, message
// code and the 16-byte cookie.
constexpr size_t first_list_offset = 22;
// Items of a list are compared to the other side's list at most this long.
constexpr size_t max_algorithm_length = 127;
constexpr size_t max_kex_algorithm_length = 63;
// The largest KEXINIT gathered across segments: the packet size every
// implementation must accept (RFC 4253 section 6.1).
constexpr uint64_t max_gathered_kexinit = 35000;

// Implementations whose older releases are counted as obsolete: the format
// of their identification line (everything after "SSH-<version>-") and the
// oldest release still counted as current (major, minor, patch).
struct software_minimum {
    string_view product; // literal that follows "SSH-<version>-"
    int numbers;         // numbers the format reads after it
    int minimum[3];
};

constexpr software_minimum software_minimums[] = {
    {"OpenSSH_", 3, {10, 0, 0}},
    {"APACHE-SSHD-", 3, {2, 5, 1}},
    {"FileZilla_", 3, {3, 40, 0}},
    {"paramiko_", 3, {2, 4, 0}},
    {"dropbear_", 2, {2020, 0, 0}},
};

// Ciphers no longer fit for use: RC4 (arcfour, withdrawn by RFC 8758) and
// the CBC modes of 64-bit block ciphers, open to birthday attacks on long
// sessions.
constexpr string_view obsolete_ciphers[] = {
    "arcfour256", "arcfour128", "3des-cbc", "blowfish-cbc", "cast128-cbc", "arcfour",
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
using quon::is_digit;

// The scanf conversions the identification formats use, over a text whose
// position moves on with every match.
struct line_scanner {
    string_view rest;

    void skip_spaces() {
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
    }
    bool sign() {
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
            const bool negative = rest.front() == '-';
            rest.remove_prefix(1);
            return negative;
        }
        return false;
    }
    size_t digits() {
        size_t count = 0;
        while (!rest.empty() && is_digit(rest.front())) {
            rest.remove_prefix(1);
            count++;
        }
        return count;
    }
    // "%*f": a decimal number with an optional fraction and exponent.
    bool skip_float() {
        skip_spaces();
        sign();
        size_t count = digits();
        if (!rest.empty() && rest.front() == '.') {
            rest.remove_prefix(1);
            count += digits();
        }
        if (count == 0)
            return false;
        if (rest.size() >= 2 && (rest[0] == 'e' || rest[0] == 'E') &&
            (is_digit(rest[1]) ||
             (rest.size() >= 3 && (rest[1] == '+' || rest[1] == '-') && is_digit(rest[2])))) {
            rest.remove_prefix(1);
            sign();
            digits();
        }
        return true;
    }
    // "%d"; values beyond what a version number needs saturate.
    bool integer(int &value) {
        skip_spaces();
        const bool negative = sign();
        int64_t magnitude = 0;
        size_t count = 0;
        while (!rest.empty() && is_digit(rest.front())) {
            magnitude = std::min<int64_t>(magnitude * 10 + (rest.front() - '0'), 1000000000);
            rest.remove_prefix(1);
            count++;
        }
        if (count == 0)
            return false;
        value = static_cast<int>(negative ? -magnitude : magnitude);
        return true;
    }
    bool literal(string_view text) {
        if (!rest.starts_with(text))
            return false;
        rest.remove_prefix(text.size());
        return true;
    }
};

// How many version numbers the line yields for "SSH-%*f-<product>%d.%d..."
// (as sscanf counts them), filling `version` from the front.
int scan_version(string_view line, const software_minimum &format, int (&version)[3]) {
    line_scanner scan{line};
    if (!scan.literal(identification_prefix) || !scan.skip_float() || !scan.literal("-") ||
        !scan.literal(format.product))
        return 0;
    int found = 0;
    while (found < format.numbers) {
        if (found > 0 && !scan.literal("."))
            break;
        if (!scan.integer(version[found]))
            break;
        found++;
    }
    return found;
}

// Comma-separated items of a list, empty ones left out.
template <typename Visit> bool for_each_item(string_view list, Visit visit) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const string_view item = list.substr(0, comma);
        if (!item.empty() && visit(item))
            return true;
        if (comma == string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The first item of `list`, cut to `max_length`, that occurs anywhere in
// `other`; empty when none does.
string_view first_common(string_view list, string_view other, size_t max_length) {
    string_view found;
    for_each_item(list, [&](string_view item) {
        item = item.substr(0, max_length);
        if (other.find(item) == string_view::npos)
            return false;
        found = item;
        return true;
    });
    return found;
}

// Keeps a heap copy of a list in `field` the first time only.
void keep_text(char *&field, string_view text) {
    if (!field)
        field = quon_dup_counted(text.data(), text.size());
}

// A heap copy of the first common item; NULL when there is none.
char *copy_first_common(string_view list, string_view other, size_t max_length) {
    const string_view found = first_common(list, other, max_length);
    return found.empty() ? nullptr : quon_dup_counted(found.data(), found.size());
}

// Sets a common-algorithm field once, from the client's stored list and the
// server's; nothing while the client's list is unknown.
void keep_common(char *&field, const char *client_list, string_view server_list) {
    if (!field && client_list)
        field = copy_first_common(client_list, server_list, max_algorithm_length);
}

// The same for a MAC, where the server's first item stands in when the
// client's list is unknown.
void keep_mac(char *&field, const char *client_list, string_view server_list) {
    if (field)
        return;
    if (client_list) {
        keep_common(field, client_list, server_list);
        return;
    }
    const string_view first = server_list.substr(0, server_list.find(','));
    if (!first.empty())
        field = quon_dup_counted(first.data(), first.size());
}

// The HASSH text being built in the caller's buffer.
struct hassh_text {
    std::span<char> buffer;
    size_t length = 0;

    void append(string_view part) {
        if (buffer.empty())
            return;
        const size_t room = buffer.size() - 1 - length;
        const size_t count = std::min(room, part.size());
        std::copy_n(part.data(), count, buffer.data() + length);
        length += count;
        buffer[length] = '\0';
    }
};

// The SSH member of the flow's union, claimed for SSH; NULL when another
// protocol holds the union.
quon_ssh_metadata *ssh_member(quon_flow *flow) {
    return quon_claim_protocol_record<quon_ssh_metadata>(flow, QUON_PROTOCOL_DATA_SSH);
}

bool both_hassh_known(const quon_flow *flow) {
    const quon_ssh_metadata *ssh =
        quon_protocol_record<quon_ssh_metadata>(flow, QUON_PROTOCOL_DATA_SSH);
    return ssh && ssh->hassh_client[0] != '\0' && ssh->hassh_server[0] != '\0';
}

void classify(quon_module *module, quon_flow *flow) {
    if (flow->extra_dissection)
        return;
    flow->extra_dissection = quon_search_ssh_again;
    flow->extra_packet_budget = extra_packet_budget;
    quon_set_flow_protocol(module, flow, QUON_PROTO_SSH, 0, QUON_CONFIDENCE_DPI);
}

// A binary packet with the KEXINIT code, read when a knob asks for what it
// gives.
bool wants_kexinit(const quon_module *module, const quon::packet_reader &payload) {
    return payload.u8(5) == message_kexinit &&
           (module->config.ssh_hassh_fingerprint || module->config.ssh_data);
}

// The side's HASSH (and lists) from a KEXINIT at the start of the view's
// payload.
void take_kexinit(quon_module *module, quon_flow *flow, quon_ssh_metadata &ssh,
                  const quon_packet_view &view) {
    const bool client = quon_packet_from_initiator(module, flow);
    char *text = static_cast<char *>(quon_allocate_zeroed(1, size_t{view.payload_length} + 1));
    if (!text)
        return;
    const size_t length =
        quon_parse_ssh_kexinit(module, flow, &view, text, size_t{view.payload_length} + 1, client);
    // A malformed message leaves the fingerprint unset rather than the
    // digest of an empty text.
    if (module->config.ssh_hassh_fingerprint && length > 0) {
        quon_md5_context md5;
        uint8_t digest[16];
        quon_md5_init(&md5);
        quon_md5_update(&md5, text, static_cast<uint32_t>(length));
        quon_md5_final(digest, &md5);
        char *target = client ? ssh.hassh_client : ssh.hassh_server;
        constexpr char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < sizeof(digest); i++) {
            target[2 * i] = hex[digest[i] >> 4];
            target[2 * i + 1] = hex[digest[i] & 0x0f];
        }
        target[32] = '\0';
    }
    quon_release_memory(text);
}

// Frees one side's pending KEXINIT, and the record once no side has one.
void drop_kexinit_part(quon_ssh_metadata &ssh, int side) {
    if (!ssh.kexinit_parts)
        return;
    quon_ssh_kexinit_part &part = ssh.kexinit_parts->side[side];
    if (part.bytes)
        quon_release_memory(part.bytes);
    part = {};
    if (!ssh.kexinit_parts->side[0].bytes && !ssh.kexinit_parts->side[1].bytes) {
        quon_release_memory(ssh.kexinit_parts);
        ssh.kexinit_parts = nullptr;
    }
}

// Reads the KEXINIT at the start of the view's payload, or keeps its first
// part when the packet runs past the segment.
void read_or_gather_kexinit(quon_module *module, quon_flow *flow, quon_ssh_metadata &ssh,
                            const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    const uint64_t wanted = uint64_t{payload.be32(0)} + 4;
    if (wanted <= payload.size() || wanted > max_gathered_kexinit) {
        take_kexinit(module, flow, ssh, view);
        return;
    }
    const int side = quon_packet_from_initiator(module, flow) ? 0 : 1;
    if (!ssh.kexinit_parts) {
        ssh.kexinit_parts = static_cast<quon_ssh_kexinit_parts *>(
            quon_allocate_zeroed(1, sizeof(quon_ssh_kexinit_parts)));
        if (!ssh.kexinit_parts)
            return;
    }
    quon_ssh_kexinit_part &part = ssh.kexinit_parts->side[side];
    if (part.bytes) // an unfinished earlier one
        quon_release_memory(part.bytes);
    part = {};
    part.bytes = static_cast<uint8_t *>(quon_allocate_memory(wanted));
    if (!part.bytes) {
        drop_kexinit_part(ssh, side);
        return;
    }
    const std::span<const uint8_t> first = payload.bytes();
    std::copy(first.begin(), first.end(), part.bytes);
    part.length = static_cast<uint32_t>(first.size());
    part.wanted = static_cast<uint32_t>(wanted);
}

// Adds the segment to its side's pending KEXINIT and reads the packet once
// whole. False when the side has none pending.
bool continue_kexinit(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    quon_ssh_metadata *record =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_SSH ? flow->protocol_data.ssh : nullptr;
    if (!record || !record->kexinit_parts)
        return false;
    quon_ssh_metadata &ssh = *record;
    const int side = quon_packet_from_initiator(module, flow) ? 0 : 1;
    quon_ssh_kexinit_part &part = ssh.kexinit_parts->side[side];
    if (!part.bytes)
        return false;
    const std::span<const uint8_t> more = payload.first(part.wanted - part.length).bytes();
    std::copy(more.begin(), more.end(), part.bytes + part.length);
    part.length += static_cast<uint32_t>(more.size());
    if (part.length == part.wanted) {
        quon_packet_view whole = quon::packet_of(module);
        whole.payload = part.bytes;
        whole.payload_length = static_cast<uint16_t>(part.wanted);
        take_kexinit(module, flow, ssh, whole);
        drop_kexinit_part(ssh, side);
    }
    return true;
}

// A line from a side whose line is still unknown, after the other side's
// binary packets moved the stage on.
bool line_still_missing(const quon_module *module, const quon_flow *flow) {
    const quon_ssh_metadata *ssh =
        quon_protocol_record<quon_ssh_metadata>(flow, QUON_PROTOCOL_DATA_SSH);
    if (!ssh)
        return false;
    return (quon_packet_from_initiator(module, flow) ? ssh->client_signature
                                                     : ssh->server_signature)[0] == '\0';
}

void take_identification_line(quon_module *module, quon_flow *flow,
                              const quon::packet_reader &payload) {
    char line[sizeof(quon_ssh_metadata::client_signature)] = {};
    const string_view head = payload.first(sizeof(line) - 1).text();
    const string_view kept = head.substr(0, head.find_first_of("\r\n"));
    std::copy(kept.begin(), kept.end(), line);

    const bool client = quon_packet_from_initiator(module, flow);
    if (quon_ssh_metadata *ssh = ssh_member(flow))
        std::copy(std::begin(line), std::end(line),
                  client ? ssh->client_signature : ssh->server_signature);
    quon_check_ssh_banner_version(module, flow, line, client);
    classify(module, flow);
    if (flow->l4.tcp.ssh_stage < 2)
        flow->l4.tcp.ssh_stage++;

    // Some servers (dropbear) send their KEXINIT in the segment of their
    // line: read it behind the line's LF.
    const size_t line_end = payload.find('\n');
    if (line_end == quon::packet_reader::npos || line_end + 1 >= payload.size())
        return;
    quon_packet_view rest = quon::packet_of(module);
    rest.payload = payload.data() + line_end + 1;
    rest.payload_length = static_cast<uint16_t>(payload.size() - line_end - 1);
    quon_ssh_metadata *ssh = ssh_member(flow);
    if (ssh && wants_kexinit(module, quon::payload_of(rest)))
        read_or_gather_kexinit(module, flow, *ssh, rest);
    if (both_hassh_known(flow))
        flow->extra_dissection = nullptr;
}

// The next name-list of a KEXINIT at the reader's cursor, or an empty
// reader (truncated) when it does not lie whole inside the payload.
quon::packet_reader next_name_list(quon::packet_reader &message) {
    const uint32_t length = message.next_be32();
    if (message.truncated() || length > max_name_list_length) {
        message.fail();
        return {};
    }
    quon::packet_reader list = message.next_bytes(length);
    if (list.size() != length)
        message.fail();
    return list;
}

} // namespace

extern "C" {

void quon_check_ssh_banner_version(quon_module *module, quon_flow *flow, const char *line,
                                   bool client) {
    if (!module || !flow || !line)
        return;
    for (const software_minimum &format : software_minimums) {
        int version[3] = {0, 0, 0};
        const int found = scan_version(line, format, version);
        if (found < 2)
            continue;
        if (std::lexicographical_compare(std::begin(version), std::end(version),
                                         std::begin(format.minimum), std::end(format.minimum)))
            quon_raise_risk(module, flow,
                            client ? QUON_SSH_OBSOLETE_CLIENT_VERSION_OR_CIPHER
                                   : QUON_SSH_OBSOLETE_SERVER_VERSION_OR_CIPHER,
                            nullptr);
        return;
    }
}

void quon_check_ssh_ciphers(quon_module *module, quon_flow *flow, const char *list,
                            size_t length, bool client) {
    if (!module || !flow || !list)
        return;
    for_each_item(string_view(list, length), [&](string_view item) {
        if (std::find(std::begin(obsolete_ciphers), std::end(obsolete_ciphers), item) ==
            std::end(obsolete_ciphers))
            return false;
        char text[64];
        quon_bounded_format(text, sizeof(text), "Found cipher %.*s", static_cast<int>(item.size()),
                            item.data());
        quon_raise_risk(module, flow,
                        client ? QUON_SSH_OBSOLETE_CLIENT_VERSION_OR_CIPHER
                               : QUON_SSH_OBSOLETE_SERVER_VERSION_OR_CIPHER,
                        text);
        return true;
    });
}

char *quon_first_common_algorithm(const char *list, const char *other) {
    if (!list || !other)
        return nullptr;
    return copy_first_common(list, other, max_algorithm_length);
}

size_t quon_parse_ssh_kexinit(quon_module *module, quon_flow *flow, const quon_packet_view *view,
                              char *text, size_t size, bool client) {
    if (!module || !flow || !view || !text || size == 0 ||
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_SSH || !flow->protocol_data.ssh)
        return 0;
    text[0] = '\0';
    quon::packet_reader message = quon::payload_of(*view);
    const uint64_t payload_length = message.size();
    if (payload_length <= first_list_offset + 4)
        return 0;
    // The key-exchange list must leave room for the lists after it.
    const uint64_t kex_length = message.be32(first_list_offset);
    if (kex_length >= payload_length - (first_list_offset + 5))
        return 0;

    quon_ssh_metadata &ssh = *flow->protocol_data.ssh;
    const bool keep_lists = module->config.ssh_data != 0;
    hassh_text hassh{std::span<char>(text, size)};

    message.seek(first_list_offset);
    const string_view kex = next_name_list(message).text();
    hassh.append(kex);
    if (keep_lists) {
        keep_text(client ? ssh.client_kex_algorithms : ssh.server_kex_algorithms, kex);
        if (ssh.client_kex_algorithms && ssh.server_kex_algorithms && !ssh.kex_alg) {
            ssh.kex_alg = copy_first_common(ssh.client_kex_algorithms, ssh.server_kex_algorithms,
                                            max_kex_algorithm_length);
        }
    }
    if (!module->config.ssh_hassh_fingerprint)
        return hassh.length;
    hassh.append(";");

    // The lists in wire order, each taken as the walk reaches it; a list
    // that does not lie inside the payload ends the walk as malformed.
    const string_view host_keys = next_name_list(message).text();
    if (message.truncated())
        return 0;
    if (keep_lists) {
        if (client)
            keep_text(ssh.client_host_key_algorithms, host_keys);
        else
            keep_common(ssh.hostkey_alg, ssh.client_host_key_algorithms, host_keys);
    }

    const string_view ciphers_c2s = next_name_list(message).text();
    if (message.truncated())
        return 0;
    if (client) {
        hassh.append(ciphers_c2s);
        hassh.append(";");
        quon_check_ssh_ciphers(module, flow, ciphers_c2s.data(), ciphers_c2s.size(), true);
        if (keep_lists)
            keep_text(ssh.client_ciphers_c2s, ciphers_c2s);
    } else if (keep_lists) {
        keep_common(ssh.cipher_c2s, ssh.client_ciphers_c2s, ciphers_c2s);
    }

    const string_view ciphers_s2c = next_name_list(message).text();
    if (message.truncated())
        return 0;
    if (!client) {
        hassh.append(ciphers_s2c);
        hassh.append(";");
        quon_check_ssh_ciphers(module, flow, ciphers_s2c.data(), ciphers_s2c.size(), false);
        if (keep_lists)
            keep_common(ssh.cipher_s2c, ssh.client_ciphers_s2c, ciphers_s2c);
    } else if (keep_lists) {
        keep_text(ssh.client_ciphers_s2c, ciphers_s2c);
    }

    const string_view macs_c2s = next_name_list(message).text();
    if (message.truncated())
        return 0;
    if (client) {
        hassh.append(macs_c2s);
        hassh.append(";");
        if (keep_lists)
            keep_text(ssh.client_macs_c2s, macs_c2s);
    } else if (keep_lists) {
        keep_mac(ssh.mac_c2s, ssh.client_macs_c2s, macs_c2s);
    }

    const string_view macs_s2c = next_name_list(message).text();
    if (message.truncated())
        return 0;
    if (!client) {
        hassh.append(macs_s2c);
        hassh.append(";");
        if (keep_lists)
            keep_mac(ssh.mac_s2c, ssh.client_macs_s2c, macs_s2c);
    } else if (keep_lists) {
        keep_text(ssh.client_macs_s2c, macs_s2c);
    }

    const string_view compression_c2s = next_name_list(message).text();
    if (message.truncated())
        return 0;
    if (client) {
        hassh.append(compression_c2s);
        return hassh.length;
    }
    const string_view compression_s2c = next_name_list(message).text();
    if (message.truncated())
        return 0;
    hassh.append(compression_s2c);
    return hassh.length;
}

void quon_search_ssh_tcp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (continue_kexinit(module, flow, payload)) {
        if (both_hassh_known(flow))
            flow->extra_dissection = nullptr;
        return;
    }
    uint8_t &stage = flow->l4.tcp.ssh_stage;
    // "SSH-" read as a packet length would be over a gigabyte: no binary
    // packet begins so.
    const bool line = payload.size() > 7 && payload.starts_with(identification_prefix);
    if (line && stage >= 2 && line_still_missing(module, flow)) {
        take_identification_line(module, flow, payload);
        return;
    }
    if (stage < 2) {
        if (line) {
            take_identification_line(module, flow, payload);
            return;
        }
        // Binary packets come only after one line: the other side's line
        // may still be on its way, but not once both sides have spoken.
        if (stage != 1 || (flow->payload_packets_by_direction[0] > 0 &&
                           flow->payload_packets_by_direction[1] > 0)) {
            quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SSH);
            return;
        }
        stage = 2;
    }
    if (payload.size() < 6) {
        quon_exclude_protocol_dissector(module, flow, QUON_PROTO_SSH);
        return;
    }
    if (wants_kexinit(module, payload)) {
        if (quon_ssh_metadata *ssh = ssh_member(flow))
            read_or_gather_kexinit(module, flow, *ssh, quon::packet_of(module));
        classify(module, flow);
    }
    if (both_hassh_known(flow))
        flow->extra_dissection = nullptr;
}

int quon_search_ssh_again(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    const quon_packet_view &view = quon::packet_of(module);
    if (view.payload_length == 0 || view.retransmission)
        return 1;
    quon_search_ssh_tcp(module, flow);
    return flow->extra_dissection ? 1 : 0;
}

int quon_ssh_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow) {
    if (!module || !serializer || !flow)
        return -1;
    const quon_ssh_metadata &ssh =
        quon_protocol_record_or_none<quon_ssh_metadata>(flow, QUON_PROTOCOL_DATA_SSH);
    int failed = quon_serializer_open_block(serializer, "ssh");
    auto put = [&](const char *key, const char *value) {
        failed |= quon_serializer_put_str(serializer, key, value);
    };
    put("client_signature", ssh.client_signature);
    put("server_signature", ssh.server_signature);
    if (module->config.ssh_hassh_fingerprint) {
        put("hassh_client", ssh.hassh_client);
        put("hassh_server", ssh.hassh_server);
    }
    const std::pair<const char *, const char *> common[] = {
        {"kex_alg", ssh.kex_alg},       {"hostkey_alg", ssh.hostkey_alg},
        {"cipher_c2s", ssh.cipher_c2s}, {"cipher_s2c", ssh.cipher_s2c},
        {"mac_c2s", ssh.mac_c2s},       {"mac_s2c", ssh.mac_s2c},
    };
    for (const auto &[key, value] : common)
        if (value && value[0] != '\0')
            put(key, value);
    if (module->config.ssh_data) {
        failed |= quon_serializer_open_block(serializer, "key_exchange_algorithms");
        failed |= quon_algorithm_list_json(serializer, ssh.client_kex_algorithms, "client");
        failed |= quon_algorithm_list_json(serializer, ssh.server_kex_algorithms, "server");
        failed |= quon_serializer_close_block(serializer);
    }
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_ssh_dissector(quon_module *module) {
    quon_add_dissector("SSH", module, quon_search_ssh_tcp,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_SSH);
}

} // extern "C"
