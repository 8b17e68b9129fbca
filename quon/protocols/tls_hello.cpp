// ClientHello and ServerHello of TLS, DTLS and QUIC.
//
// The hellos are the only clear-text part of a TLS 1.3 session and the part
// that says most about the two programs: the client lists what it can do
// (suites, extensions, groups, signature algorithms, versions) in an order
// its library fixes, the server answers with one choice and its own
// extensions. From them the parser keeps the TLS metadata (versions, suite,
// ALPN, server name), builds the client fingerprint (JA4, hashed and raw,
// and two variants without the extensions that change from connection to
// connection), the server fingerprints (JA3S and a short one of our own),
// names the application from the server name or the ALPN, and raises the
// risks a hello can show (old versions, weak suites, odd extensions, a
// missing or numeric server name, uncommon ALPN values).
//
// Wire layout after the handshake header (4 bytes; 12 in DTLS, which adds a
// message sequence number and fragment offset and length):
//   version(2) random(32) session_id<0..32>
//   ClientHello: [DTLS cookie<0..255>] cipher_suites<2..2^16-2>
//                compression_methods<1..255> extensions<0..2^16-1>
//   ServerHello: cipher_suite(2) compression_method(1) extensions<0..2^16-1>
// Every extension is type(2) length(2) data. GREASE values (0x?A?A with
// both bytes equal) are sprinkled into the client's lists to keep servers
// tolerant; the fingerprints leave them out.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls.h"

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using quon::packet_reader;

// The service domain whose server names mark a client as a Signal user
// (chat.signal.org, storage.signal.org, cdn.signal.org, ...): the hosts
// Signal's support article "Firewall and Internet Censorship" lists.
constexpr std::string_view signal_domain = "signal.org";

constexpr uint8_t handshake_client_hello = 1;
constexpr uint8_t handshake_server_hello = 2;

constexpr uint16_t ext_server_name = 0;
constexpr uint16_t ext_supported_groups = 10;
constexpr uint16_t ext_ec_point_formats = 11;
constexpr uint16_t ext_signature_algorithms = 13;
constexpr uint16_t ext_use_srtp = 14;
constexpr uint16_t ext_alpn = 16;
constexpr uint16_t ext_padding = 21;
constexpr uint16_t ext_encrypt_then_mac = 22;
constexpr uint16_t ext_supported_versions = 43;
constexpr uint16_t ext_key_share = 51;
constexpr uint16_t ext_quic_transport_parameters = 57;
constexpr uint16_t ext_quic_transport_parameters_old = 0xFFA5;
constexpr uint16_t ext_encrypted_client_hello = 0xFE0D;

// Extensions whose presence changes between connections of one client
// (padding, session tickets, pre-shared keys, early data, cookies, PSK
// modes): left out of the fingerprint variant that should stay stable.
constexpr std::array<uint16_t, 6> ephemeral_extensions = {21, 35, 41, 42, 44, 45};

// Extension ids taken without a risk beyond the registry's 0..59: the
// renegotiation and ECH ids, and ids that deployed stacks send (token
// binding drafts, the old QUIC parameters, ChannelID, vendor ones).
constexpr std::array<uint16_t, 15> accepted_extensions = {0xFF01, 0xFE0D, 0x3374, 0x7550, 0xFFA5,
                                                          0x040B, 0x4138, 0x0066, 0x0081, 0xCC13,
                                                          0xCC14, 0xE013, 0xFEFF, 0xFF85, 0x4469};
constexpr uint16_t ext_application_settings_new = 0x44CD;

// The suites of two browser families, as fixed sets (see browser_flags).
constexpr std::array<uint16_t, 12> browser_suites_a = {
    0x002F, 0x0035, 0x009C, 0x009D, 0xC013, 0xC014, 0xC02B, 0xC02C, 0xC02F, 0xC030, 0xCCA8, 0xCCA9};
constexpr std::array<uint16_t, 13> browser_suites_b = {0x1301, 0x1302, 0x1303, 0x002F, 0x0035,
                                                       0x009C, 0x009D, 0xC013, 0xC014, 0xC02F,
                                                       0xC030, 0xCCA8, 0xCCA9};
constexpr std::array<uint16_t, 8> browser_signatures = {0x0401, 0x0403, 0x0501, 0x0503,
                                                        0x0601, 0x0804, 0x0805, 0x0806};
constexpr uint16_t signature_rsa_pkcs1_sha512 = 0x0603;
constexpr uint8_t browser_family_a = 0x01;
constexpr uint8_t browser_sha512 = 0x02;
constexpr uint8_t browser_family_b = 0x04;

constexpr uint16_t grease_0x2a2a = 0x2A2A;
constexpr uint16_t tls12 = 0x0303;
constexpr uint16_t tls11 = 0x0302;
constexpr uint16_t tls13 = 0x0304;
constexpr uint16_t draft_tls13_without_session = 0x7F15;

constexpr size_t max_alpn_text = 256;
constexpr size_t digest_hex_prefix = 12; // 6 bytes of SHA-256

// A text in a fixed buffer that stops growing when full.
template <size_t N> class fixed_text {
public:
    void append(std::string_view part) {
        const size_t room = N - 1 - length_;
        const size_t taken = std::min(room, part.size());
        std::memcpy(buffer_ + length_, part.data(), taken);
        length_ += taken;
        buffer_[length_] = '\0';
    }
    void format(const char *pattern, ...) __attribute__((format(printf, 2, 3))) {
        char piece[64];
        va_list arguments;
        va_start(arguments, pattern);
        const int written = std::vsnprintf(piece, sizeof piece, pattern, arguments);
        va_end(arguments);
        if (written > 0)
            append({piece, std::min(static_cast<size_t>(written), sizeof piece - 1)});
    }
    const char *c_str() const { return buffer_; }
    size_t size() const { return length_; }
    std::string_view view() const { return {buffer_, length_}; }

private:
    char buffer_[N] = {};
    size_t length_ = 0;
};

void hex_digits(const uint8_t *bytes, size_t count, char *out) {
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

// The first 6 bytes of the SHA-256 of a text, as 12 hex digits.
void short_sha256(std::string_view text, char out[digest_hex_prefix + 1]) {
    quon_sha256_context context;
    quon_sha256_init(&context);
    quon_sha256_update(&context, text.data(), text.size());
    uint8_t digest[QUON_SHA256_DIGEST_SIZE];
    quon_sha256_final(&context, digest);
    hex_digits(digest, digest_hex_prefix / 2, out);
}

bool contains(std::span<const uint16_t> values, uint16_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A list the hello gathers; an entry beyond the last marks the hello as
// truncated.
struct gathered_list {
    quon_tls_hello_list list{};
    void add(uint16_t value, bool &overflow) {
        if (list.count < quon_tls_hello_list_capacity)
            list.values[list.count++] = value;
        else
            overflow = true;
    }
    std::span<const uint16_t> values() const { return {list.values, list.count}; }
};

quon_tls_metadata *tls_metadata(quon_flow *flow) {
    return quon_claim_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
}

const quon_tls_metadata *tls_metadata_if_any(const quon_flow *flow) {
    return quon_protocol_record<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
}

void raise_with_text(quon_module *module, quon_flow *flow, uint32_t risk, const char *pattern, ...)
    __attribute__((format(printf, 4, 5)));
void raise_with_text(quon_module *module, quon_flow *flow, uint32_t risk, const char *pattern,
                     ...) {
    if (!quon_risk_info_enabled(module, risk)) {
        quon_raise_risk(module, flow, risk, nullptr);
        return;
    }
    char text[320];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    quon_raise_risk(module, flow, risk, text);
}

char protocol_letter(bool dtls, uint32_t quic_version) {
    return quic_version != 0 ? 'q' : dtls ? 'd' : 't';
}

// Stores a copy of text in *slot unless it already holds one.
void keep_copy(char *&slot, std::string_view text) {
    if (slot || text.empty())
        return;
    slot = static_cast<char *>(quon_allocate_memory(text.size() + 1));
    if (!slot)
        return;
    std::memcpy(slot, text.data(), text.size());
    slot[text.size()] = '\0';
}

// The length-prefixed ALPN names of an extension's data (after its 16-bit
// list length), joined by ','. `limit` is the longest text allowed;
// `complete` says whether every name was taken.
template <size_t N>
void collect_alpn(const packet_reader &data, size_t limit, fixed_text<N> &text, bool &complete) {
    complete = true;
    size_t at = 2;
    while (at < data.size()) {
        const size_t length = data.u8(at);
        const size_t separator = text.size() ? 1 : 0;
        if (!data.has(at + 1, length) || text.size() + separator + length > limit) {
            complete = false;
            return;
        }
        if (separator)
            text.append(",");
        text.append(data.text(at + 1, length));
        at += 1 + length;
    }
}

// A name that starts with the label "www" and ends in .com or .net.
bool www_com_or_net(std::string_view name) {
    return name.starts_with("www.") && (ends_with(name, ".com") || ends_with(name, ".net"));
}

// Reduces the magnitude of the ClientHello's block (the last one recorded)
// by `amount`, so that the block list does not change with the parts of the
// hello that vary between connections.
void shorten_hello_block(quon_module *module, quon_flow *flow, uint64_t amount) {
    if (flow->l4_protocol != quon_ip_tcp || module->config.tls_max_blocks_to_analyze <= 0 ||
        flow->tls_block_count == 0 || !flow->l4.tcp.tls_blocks)
        return;
    quon_tls_block &block = flow->l4.tcp.tls_blocks[flow->tls_block_count - 1];
    const int32_t magnitude = block.length < 0 ? -block.length : block.length;
    const auto reduced = static_cast<int32_t>(
        amount >= static_cast<uint64_t>(magnitude) ? 0 : magnitude - static_cast<int32_t>(amount));
    block.length = static_cast<int16_t>(block.length < 0 ? -reduced : reduced);
}

// Walks QUIC transport parameters for their bounds only: ids and lengths
// as variable-length integers, or as 16-bit fields in the old form.
void walk_transport_parameters(const packet_reader &data, bool varint) {
    size_t at = 0;
    auto varint_at = [&](size_t &offset) -> uint64_t {
        const uint8_t first = data.u8(offset);
        const size_t width = size_t{1} << (first >> 6);
        uint64_t value = first & 0x3F;
        for (size_t i = 1; i < width; i++)
            value = value << 8 | data.u8(offset + i);
        offset += width;
        return value;
    };
    if (!varint)
        at = 2; // the old form starts with the list's length
    while (at < data.size()) {
        uint64_t length;
        if (varint) {
            varint_at(at);
            length = varint_at(at);
        } else {
            length = data.be16(at + 2);
            at += 4;
        }
        if (data.truncated() || length > data.size() - std::min(at, data.size()))
            return;
        at += static_cast<size_t>(length);
    }
}

// Walks the extensions from `at` to `end` (the extensions length's end):
// each one is checked, and handed to visit(type, data) when its data lies
// inside the message. A header or data past the message ends the walk.
template <class Visit>
void walk_extensions(quon_module *module, quon_flow *flow, bool dtls, const packet_reader &message,
                     size_t at, uint64_t end, Visit visit) {
    while (at + 4 <= end) {
        const uint16_t type = message.be16(at);
        const uint16_t length = message.be16(at + 2);
        if (message.truncated() ||
            !quon_check_tls_extension(module, flow, dtls, type, length, at + 4))
            return;
        visit(type, message.sub(at + 4, length));
        at += 4 + size_t{length};
    }
}

// ---- the server hello ------------------------------------------------------

struct server_lists {
    gathered_list extensions;
    gathered_list point_formats;
    gathered_list key_share_groups;
    bool overflow = false;
};

void server_hello(quon_module *module, quon_flow *flow, quon_tls_metadata &tls, bool dtls,
                  uint32_t quic_version, const packet_reader &message) {
    const quon_config &config = module->config;
    const size_t session_offset = dtls ? 46 : 38;
    const uint16_t hello_version = message.be16(dtls ? 12 : 4);
    size_t cipher_at = session_offset + 1 + message.u8(session_offset);
    if (quon::packet_of(module).tcp_header && hello_version >= draft_tls13_without_session)
        cipher_at = 38;
    const uint16_t cipher = message.be16(cipher_at);
    if (message.truncated())
        return;
    if (config.tls_cipher) {
        tls.unsafe_cipher = static_cast<uint32_t>(quon_tls_cipher_class(cipher));
        if (tls.unsafe_cipher != 0) {
            char unknown[8];
            raise_with_text(module, flow, QUON_TLS_WEAK_CIPHER, "Cipher %s",
                            quon_tls_cipher_name(cipher, unknown));
        }
        tls.cipher = cipher;
    }

    server_lists lists;
    uint16_t selected_version = 0;
    fixed_text<max_alpn_text + 1> dashed_alpn;
    const size_t start = cipher_at + 5;
    const uint64_t end = static_cast<uint64_t>(start) + message.be16(cipher_at + 3);
    walk_extensions(
        module, flow, dtls, message, start, end, [&](uint16_t type, const packet_reader &data) {
            const size_t length = data.size();
            lists.extensions.add(type, lists.overflow);
            switch (type) {
            case ext_supported_versions:
                if (length >= 2) {
                    tls.version = data.be16(0);
                    selected_version = tls.version;
                }
                break;
            case ext_alpn: {
                fixed_text<max_alpn_text + 1> text;
                bool complete;
                collect_alpn(data, 253, text, complete);
                if (!complete)
                    quon_raise_risk(module, flow, QUON_TLS_UNCOMMON_ALPN, text.c_str());
                char masked[max_alpn_text + 1];
                std::memcpy(masked, text.c_str(), text.size() + 1);
                char bad = 0;
                if (!quon_mask_unprintable(masked, text.size(), &bad))
                    raise_with_text(module, flow, QUON_INVALID_CHARACTERS,
                                    "Invalid character 0x%02X in ALPN: %.*s",
                                    static_cast<uint8_t>(bad), static_cast<int>(text.size()),
                                    masked);
                if (config.tls_alpn_negotiated && !tls.negotiated_alpn) {
                    keep_copy(tls.negotiated_alpn, {masked, text.size()});
                    if (tls.negotiated_alpn && !tls.advertised_alpns)
                        quon_check_uncommon_alpn(module, flow, tls.negotiated_alpn);
                }
                std::string_view dashed{masked, text.size()};
                for (char c : dashed)
                    dashed_alpn.append(c == ',' ? std::string_view("-") : std::string_view(&c, 1));
                break;
            }
            case ext_ec_point_formats:
                // The bytes after the list-length byte, as far as the data goes.
                for (size_t i = 1; i < length; i++)
                    lists.point_formats.add(data.u8(i), lists.overflow);
                break;
            case ext_key_share:
                if (length > 4) {
                    const uint16_t group = data.be16(0);
                    const uint16_t key_length = data.be16(2);
                    if (!quon_is_grease(group) && key_length != 0 &&
                        4 + size_t{key_length} == length)
                        lists.key_share_groups.add(group, lists.overflow);
                }
                break;
            default:
                break;
            }
        });
    if (tls.version == 0)
        tls.version = hello_version;

    if (!dtls && tls.version == tls13 && (tls.hello_flags & quon_tls_client_hello_seen)) {
        for (uint16_t group : lists.key_share_groups.values())
            if (quon_key_share_pqc_flag(group) == 0) {
                raise_with_text(module, flow, QUON_NON_PQC_FLOW,
                                "TLS 1.3 negotiated non-PQ group 0x%04X", group);
                break;
            }
    }

    if (config.server_fingerprint && !flow->server_fingerprint) {
        fixed_text<129> text;
        char code[4] = {protocol_letter(dtls, quic_version), '0', '0', '\0'};
        quon_ja4_version_code(code, hello_version);
        text.append(code);
        text.format("%02u_", static_cast<unsigned>(lists.extensions.list.count));
        text.append(dashed_alpn.size() ? dashed_alpn.view() : "00");
        text.format("_%04x_", cipher);
        for (uint16_t type : lists.extensions.values())
            text.format("%04x", type);
        text.append("_");
        for (uint16_t format : lists.point_formats.values())
            text.format("%04x", format);
        if (lists.point_formats.list.count == 0)
            text.append("0000");
        char digest[digest_hex_prefix + 1];
        short_sha256(text.view(), digest);
        flow->server_fingerprint = quon_duplicate_string(digest);
    }

    if (config.tls_ja3s_fingerprint) {
        fixed_text<1024> text;
        text.format("%u,%u,", hello_version, cipher);
        bool first = true;
        for (uint16_t type : lists.extensions.values()) {
            text.format(first ? "%u" : "-%u", type);
            first = false;
        }
        quon_md5_context context;
        quon_md5_init(&context);
        quon_md5_update(&context, text.c_str(), static_cast<uint32_t>(text.size()));
        uint8_t digest[QUON_MD5_DIGEST_SIZE];
        quon_md5_final(digest, &context);
        hex_digits(digest, sizeof digest, tls.ja3s);
    }

    if (config.tls_ja_data && !tls.server_hello_data) {
        auto *data = static_cast<quon_tls_server_hello_data *>(
            quon_allocate_zeroed(1, sizeof(quon_tls_server_hello_data)));
        if (data) {
            data->version = hello_version;
            data->ciphers.count = 1;
            data->ciphers.values[0] = cipher;
            data->extensions = lists.extensions.list;
            data->selected_version = selected_version;
            data->point_formats = lists.point_formats.list;
            data->key_share_groups = lists.key_share_groups.list;
            tls.server_hello_data = reinterpret_cast<uint8_t *>(data);
        }
    }
}

// ---- the client hello ------------------------------------------------------

struct client_lists {
    gathered_list ciphers;
    gathered_list extensions;
    gathered_list supported_groups;
    gathered_list point_formats;
    gathered_list signature_algorithms;
    gathered_list supported_versions;
    gathered_list key_share_groups;
    bool overflow = false;
};

struct client_state {
    quon_module *module;
    quon_flow *flow;
    quon_tls_metadata &tls;
    bool dtls;
    uint32_t quic_version;
    client_lists lists;
    uint16_t hello_version = 0;
    char alpn_first = '0';
    char alpn_last = '0';

    bool subclassification_enabled() const {
        return quic_version != 0 ? module->config.quic_subclassification != 0
                                 : module->config.tls_subclassification != 0;
    }
    uint16_t family() const { return quon_tls_family_protocol(module, flow); }
    uint16_t subclassification_master() const {
        return quic_version != 0 ? uint16_t{QUON_PROTO_QUIC} : family();
    }
    bool subclassified() const { return tls.hello_flags & quon_tls_subclassified; }
};

void browser_flags_from_suites(client_state &state, bool grease_seen) {
    size_t family_a = 0;
    size_t family_b = 0;
    for (uint16_t suite : state.lists.ciphers.values()) {
        family_a += contains(browser_suites_a, suite);
        family_b += contains(browser_suites_b, suite);
    }
    uint8_t &flags = state.tls.browser_flags;
    if (grease_seen)
        flags &= static_cast<uint8_t>(~browser_family_a);
    else if (family_a == browser_suites_a.size())
        flags |= browser_family_a;
    if (family_b == browser_suites_b.size())
        flags |= browser_family_b;
}

void browser_flags_from_signatures(client_state &state, std::span<const uint16_t> values) {
    uint8_t &flags = state.tls.browser_flags;
    if (contains(values, signature_rsa_pkcs1_sha512)) {
        flags |= browser_sha512;
        flags &= static_cast<uint8_t>(~(browser_family_a | browser_family_b));
    }
    size_t known = 0;
    bool repeats = false;
    for (size_t i = 0; i < values.size(); i++) {
        known += contains(browser_signatures, values[i]);
        if (contains(values.subspan(i + 1), values[i]))
            repeats = true;
    }
    if (known == browser_signatures.size()) {
        if (repeats) {
            flags &= static_cast<uint8_t>(~browser_family_b);
            flags |= browser_family_a;
        } else if (flags & browser_family_a) {
            flags &= static_cast<uint8_t>(~browser_family_b);
        }
    } else {
        flags &= static_cast<uint8_t>(~(browser_family_a | browser_family_b));
        if (repeats)
            flags |= browser_family_a;
    }
}

// The 16 bytes of the packet's destination address, as the resolved-name
// filter keys it.
quon_ip_address destination_address(const quon_module *module) {
    const quon_packet_view &view = quon::packet_of(module);
    quon_ip_address address{};
    const packet_reader ip = quon::ip_header_of(view);
    if (view.ipv6_header)
        ip.copy(24, address.bytes, 16);
    else
        ip.copy(16, address.bytes, 4);
    return address;
}

void server_name(client_state &state, const packet_reader &data) {
    quon_module *module = state.module;
    quon_flow *flow = state.flow;
    if (data.size() < 5)
        return;
    // The name is cut at the extension's end.
    const size_t length = std::min<size_t>(data.be16(3), data.size() - 5);
    const std::string_view raw = data.text(5, length);
    const char *name =
        quon_set_flow_host_name(flow, raw.data(), raw.size(),
                                QUON_HOST_CLEAN_TEXT);
    if (!name)
        return;
    const std::string_view host(name);
    if (!quon_valid_hostname(raw.data(), raw.size())) {
        quon_raise_risk(module, flow, QUON_INVALID_CHARACTERS, name);
        quon_raise_risk(module, flow, QUON_POSSIBLE_EXPLOIT,
                        "Invalid chars found in SNI: exploit or misconfiguration?");
    }
    if (state.subclassification_enabled() && !state.subclassified() &&
        !(flow->tls_flags & quon_tls_rdp_session) &&
        quon_match_host_subprotocol(module, flow, state.subclassification_master(), name,
                                    static_cast<uint16_t>(host.size())))
        state.tls.hello_flags |= quon_tls_subclassified;
    const bool literal = !state.subclassified() && quon_is_ip_literal(name);
    if (literal)
        quon_raise_risk(module, flow, QUON_NUMERIC_IP_HOST, name);
    if (host == signal_domain ||
        (ends_with(host, signal_domain) && host[host.size() - signal_domain.size() - 1] == '.'))
        quon_add_signal_cache_entry(module, flow);
    if (quon_check_host_dga(module, flow, name, true, false, false) && host.size() > 3 &&
        www_com_or_net(host))
        quon_set_flow_protocol(module, flow, QUON_PROTO_TOR, state.family(), QUON_CONFIDENCE_DPI);
    if (module->config.hostname_dns_check && !literal) {
        const quon_ip_address address = destination_address(module);
        if (!quon_dns_seen_check(module, address.bytes, name))
            quon_raise_risk(module, flow, QUON_UNRESOLVED_HOSTNAME, name);
    }
}

void client_alpn(client_state &state, const packet_reader &data) {
    quon_tls_metadata &tls = state.tls;
    fixed_text<max_alpn_text> text;
    bool complete;
    collect_alpn(data, 254, text, complete);
    if (!tls.advertised_alpns && text.size()) {
        keep_copy(tls.advertised_alpns, text.view());
        if (tls.advertised_alpns)
            quon_check_uncommon_alpn(state.module, state.flow, tls.advertised_alpns);
    }
    const std::string_view alpn = text.view();
    if (!state.subclassified() && state.subclassification_enabled()) {
        uint16_t application = 0;
        if (alpn.size() >= 9 && alpn.starts_with("anydesk/"))
            application = QUON_PROTO_ANYDESK;
        else if ((alpn.size() >= 8 && alpn.starts_with("/yamux/")) ||
                 (alpn.size() >= 6 && alpn.starts_with("libp2p")))
            application = QUON_PROTO_LIBP2P;
        if (application) {
            quon_set_flow_protocol(state.module, state.flow, application, state.family(),
                                   QUON_CONFIDENCE_DPI);
            tls.hello_flags |= quon_tls_subclassified;
        }
    }
    const size_t first_end = alpn.find_first_of(",;");
    const std::string_view first = alpn.substr(0, first_end);
    state.alpn_first = first.empty() ? '0' : first.front();
    state.alpn_last = first.empty() ? '0' : first.back();
}

void client_supported_versions(client_state &state, const packet_reader &data) {
    if (data.empty() || data.u8(0) != data.size() - 1)
        return;
    fixed_text<256> text;
    for (size_t at = 1; at + 2 <= data.size() && text.size() < 248; at += 2) {
        const uint16_t version = data.be16(at);
        char name[32];
        quon_tls_version_name(name, sizeof name, version, nullptr);
        if (text.size())
            text.append(",");
        text.append(name);
        state.lists.supported_versions.add(version, state.lists.overflow);
    }
    if (state.module->config.tls_versions_supported)
        keep_copy(state.tls.tls_supported_versions, text.view());
}

// Tor's clients name a made-up www.<random>.com server and offer
// encrypt_then_mac without ALPN.
void encrypt_then_mac(client_state &state) {
    const quon_flow *flow = state.flow;
    if (!flow->host_name || state.tls.advertised_alpns)
        return;
    const std::string_view host(flow->host_name);
    if (host.size() <= 8 || !www_com_or_net(host))
        return;
    const std::string_view label = host.substr(4, host.find('.', 4) - 4);
    if (std::any_of(label.begin(), label.end(), [](char c) { return quon::is_digit(c); }))
        quon_set_flow_protocol(state.module, state.flow, QUON_PROTO_TOR, state.family(),
                               QUON_CONFIDENCE_DPI);
}

void client_extension(client_state &state, uint16_t type, const packet_reader &data) {
    client_lists &lists = state.lists;
    const size_t length = data.size();
    switch (type) {
    case ext_server_name:
        server_name(state, data);
        break;
    case ext_supported_groups:
        if (length != 2)
            for (size_t at = 2; at + 2 <= length; at += 2)
                if (!quon_is_grease(data.be16(at)))
                    lists.supported_groups.add(data.be16(at), lists.overflow);
        break;
    case ext_ec_point_formats:
        if (length != 1)
            for (size_t at = 1; at < length; at++)
                lists.point_formats.add(data.u8(at), lists.overflow);
        break;
    case ext_signature_algorithms: {
        const size_t bytes = std::min<size_t>(data.be16(0), 127);
        const size_t wanted = (bytes + 1) / 2;
        const size_t first = lists.signature_algorithms.list.count;
        for (size_t i = 0; i < wanted && 2 + 2 * i + 2 <= length; i++)
            lists.signature_algorithms.add(data.be16(2 + 2 * i), lists.overflow);
        if (state.module->config.tls_browser)
            browser_flags_from_signatures(state,
                                          lists.signature_algorithms.values().subspan(first));
        break;
    }
    case ext_use_srtp:
        if (quon_dtls_inside_stun(state.flow) || state.flow->app_protocol == QUON_PROTO_DTLS)
            state.tls.hello_flags |= quon_tls_srtp_offered;
        break;
    case ext_alpn:
        client_alpn(state, data);
        break;
    case ext_padding:
        if (length > 500)
            quon_raise_risk(state.module, state.flow, QUON_OBFUSCATED_TRAFFIC,
                            "Abnormal Client Hello/Padding length");
        break;
    case ext_encrypt_then_mac:
        if (length == 0)
            encrypt_then_mac(state);
        break;
    case ext_supported_versions:
        client_supported_versions(state, data);
        break;
    case ext_key_share:
        for (size_t at = 2; at + 4 <= length;) {
            const uint16_t group = data.be16(at);
            const size_t key_length = data.be16(at + 2);
            if (at + 4 + key_length > length)
                break;
            if (group != grease_0x2a2a)
                lists.key_share_groups.add(group, lists.overflow);
            at += 4 + key_length;
        }
        break;
    case ext_quic_transport_parameters:
        walk_transport_parameters(data, true);
        break;
    case ext_quic_transport_parameters_old:
        if (!quon_quic_uses_varint_params(state.quic_version))
            walk_transport_parameters(data, false);
        break;
    case ext_encrypted_client_hello:
        state.tls.encrypted_client_hello = ext_encrypted_client_hello;
        break;
    default:
        break;
    }
}

// How much of the ClientHello's block an extension takes out, see
// shorten_hello_block.
uint64_t block_reduction(const client_state &state, uint16_t type, uint16_t length) {
    const quon_config &config = state.module->config;
    if (type == ext_encrypted_client_hello ||
        (config.tls_ja_ignore_ephemeral_extensions && contains(ephemeral_extensions, type)))
        return 4 + uint64_t{length};
    if (type == ext_server_name) {
        if (config.tls_quonfp_ignore_sni_extension)
            return 4 + uint64_t{length};
        return state.flow->host_name ? std::strlen(state.flow->host_name) : 0;
    }
    return 0;
}

// Ranks versions for the JA4's version characters: DTLS versions count
// down (0xFEFC, DTLS 1.3, is the newest), the others by value.
uint32_t version_rank(uint16_t version) {
    if (version >= 0xFE00)
        return 0x10000u + (0xFFFFu - version);
    return version;
}

struct ja4_texts {
    fixed_text<1024> ciphers;
    fixed_text<1024> extensions;
};

void join_hex(fixed_text<1024> &text, std::span<const uint16_t> values,
              bool (*skip)(uint16_t) = nullptr) {
    bool first = true;
    for (uint16_t value : values) {
        if (skip && skip(value))
            continue;
        text.format(first ? "%04x" : ",%04x", value);
        first = false;
    }
}

bool sni_or_alpn(uint16_t type) {
    return type == ext_server_name || type == ext_alpn;
}
bool sni_alpn_or_ephemeral(uint16_t type) {
    return sni_or_alpn(type) || contains(ephemeral_extensions, type);
}

void digest_part(const fixed_text<1024> &text, bool empty, char out[digest_hex_prefix + 1]) {
    if (empty)
        std::memcpy(out, "000000000000", digest_hex_prefix + 1);
    else
        short_sha256(text.view(), out);
}

void build_ja4(client_state &state) {
    quon_flow *flow = state.flow;
    quon_tls_metadata &tls = state.tls;
    const client_lists &lists = state.lists;

    char prefix[12];
    prefix[0] =
        (flow->l4_protocol == quon_ip_udp && state.quic_version == 0) || quon_dtls_inside_stun(flow)
            ? 'd'
        : state.quic_version != 0 ? 'q'
                                  : 't';
    uint16_t highest = state.hello_version;
    for (uint16_t version : lists.supported_versions.values())
        if (!quon_is_grease(version) && version_rank(version) > version_rank(highest))
            highest = version;
    quon_ja4_version_code(prefix, highest);
    const bool no_name =
        !flow->host_name || !flow->host_name[0] || quon_has_risk(flow, QUON_NUMERIC_IP_HOST);
    prefix[3] = no_name ? 'i' : 'd';
    const unsigned cipher_count = std::min<unsigned>(lists.ciphers.list.count, 99);
    const unsigned extension_count = std::min<unsigned>(lists.extensions.list.count, 99);
    std::snprintf(prefix + 4, sizeof prefix - 4, "%02u%02u%c%c_", cipher_count, extension_count,
                  state.alpn_first, state.alpn_last);

    quon_tls_hello_list ciphers = lists.ciphers.list;
    quon_tls_hello_list extensions = lists.extensions.list;
    std::sort(ciphers.values, ciphers.values + ciphers.count);
    std::sort(extensions.values, extensions.values + extensions.count);
    const std::span<const uint16_t> sorted_extensions{extensions.values, extensions.count};

    fixed_text<1024> cipher_text;
    join_hex(cipher_text, {ciphers.values, ciphers.count});
    char cipher_hash[digest_hex_prefix + 1];
    digest_part(cipher_text, ciphers.count == 0, cipher_hash);

    auto extension_text = [&](fixed_text<1024> &text, bool (*skip)(uint16_t)) {
        join_hex(text, sorted_extensions, skip);
        if (lists.signature_algorithms.list.count) {
            text.append("_");
            join_hex(text, lists.signature_algorithms.values());
        }
    };
    fixed_text<1024> full;
    extension_text(full, sni_or_alpn);
    char extension_hash[digest_hex_prefix + 1];
    digest_part(full, extensions.count == 0, extension_hash);
    quon_bounded_format(tls.ja4, sizeof tls.ja4, "%s%s_%s", prefix, cipher_hash, extension_hash);

    if (state.module->config.tls_ja4r_fingerprint && !tls.ja4_raw) {
        fixed_text<2100> raw;
        raw.append(prefix);
        raw.append(cipher_text.view());
        raw.append("_");
        raw.append(full.view());
        keep_copy(tls.ja4_raw, raw.view());
    }

    // The variant without the extensions that change between connections.
    fixed_text<1024> stable;
    extension_text(stable, sni_alpn_or_ephemeral);
    const size_t ephemeral = static_cast<size_t>(
        std::count_if(sorted_extensions.begin(), sorted_extensions.end(),
                      [](uint16_t type) { return contains(ephemeral_extensions, type); }));
    const size_t stable_count = extensions.count - ephemeral;
    char stable_hash[digest_hex_prefix + 1];
    // The variant's text is bounded like the library's 512-byte buffer.
    fixed_text<1024> stable_cut;
    stable_cut.append(stable.view().substr(0, 511));
    digest_part(stable_cut, stable_count == 0, stable_hash);
    char stable_prefix[12];
    std::memcpy(stable_prefix, prefix, sizeof prefix);
    char count_digits[3];
    std::snprintf(count_digits, sizeof count_digits, "%02u",
                  static_cast<unsigned>(std::min<size_t>(stable_count, 99)));
    stable_prefix[6] = count_digits[0];
    stable_prefix[7] = count_digits[1];
    quon_bounded_format(tls.ja4_no_ephemeral, sizeof tls.ja4_no_ephemeral, "%s%s_%s", stable_prefix,
                        cipher_hash, stable_hash);

    std::memcpy(tls.tlsfp, tls.ja4_no_ephemeral, sizeof tls.ja4_no_ephemeral);
    if (lists.supported_groups.list.count) {
        quon_tls_hello_list groups = lists.supported_groups.list;
        std::sort(groups.values, groups.values + groups.count);
        fixed_text<1024> group_text;
        join_hex(group_text, {groups.values, groups.count});
        char group_hash[digest_hex_prefix + 1];
        short_sha256(group_text.view(), group_hash);
        quon_bounded_format(tls.tlsfp, sizeof tls.tlsfp, "%s_%s", tls.ja4_no_ephemeral, group_hash);
    }
}

void keep_client_data(client_state &state) {
    if (!state.module->config.tls_ja_data || state.tls.client_hello_data)
        return;
    auto *data = static_cast<quon_tls_client_hello_data *>(
        quon_allocate_zeroed(1, sizeof(quon_tls_client_hello_data)));
    if (!data)
        return;
    const client_lists &lists = state.lists;
    data->version = state.hello_version;
    data->ciphers = lists.ciphers.list;
    data->extensions = lists.extensions.list;
    data->supported_groups = lists.supported_groups.list;
    data->point_formats = lists.point_formats.list;
    data->signature_algorithms = lists.signature_algorithms.list;
    data->supported_versions = lists.supported_versions.list;
    data->key_share_groups = lists.key_share_groups.list;
    state.tls.client_hello_data = reinterpret_cast<uint8_t *>(data);
}

void missing_sni_checks(client_state &state) {
    quon_module *module = state.module;
    quon_flow *flow = state.flow;
    const char *alpns = state.tls.advertised_alpns;
    quon_raise_risk(module, flow, QUON_TLS_MISSING_SNI, "SNI should always be present");
    if (!alpns)
        return;
    // The first advertised name that looks like HTTP.
    std::string_view rest(alpns);
    while (!rest.empty()) {
        const std::string_view item = rest.substr(0, rest.find(','));
        if (item.starts_with('h')) {
            char text[256];
            quon_bounded_format(text, sizeof text, "%.*s", static_cast<int>(item.size()),
                                item.data());
            quon_raise_risk(module, flow, QUON_TLS_ALPN_SNI_MISMATCH, text);
            return;
        }
        if (item.size() == rest.size())
            break;
        rest.remove_prefix(item.size() + 1);
    }
}

void final_checks(client_state &state) {
    const quon_tls_metadata &tls = state.tls;
    const bool srtp = tls.hello_flags & quon_tls_srtp_offered;
    const bool has_name = state.flow->host_name && state.flow->host_name[0];
    if (srtp)
        return;
    if (tls.version >= tls12) {
        if (!tls.advertised_alpns)
            quon_raise_risk(state.module, state.flow, QUON_TLS_NOT_CARRYING_HTTPS, "No ALPN");
        if (!has_name)
            missing_sni_checks(state);
    } else if (tls.version == tls11 && !has_name) {
        missing_sni_checks(state);
    }
}

void client_hello(quon_module *module, quon_flow *flow, quon_tls_metadata &tls, bool dtls,
                  uint32_t quic_version, const packet_reader &message) {
    const quon_config &config = module->config;
    client_state state{module, flow, tls, dtls, quic_version, {}};
    state.hello_version = message.be16(dtls ? 12 : 4);
    tls.version = state.hello_version;
    if (state.hello_version < tls12) {
        char name[32];
        quon_tls_version_name(name, sizeof name, state.hello_version, nullptr);
        quon_raise_risk(module, flow, QUON_TLS_OBSOLETE_VERSION, name);
    }

    const size_t session_offset = dtls ? 46 : 38;
    size_t at = session_offset + 1 + message.u8(session_offset);
    if (dtls) {
        const size_t cookie_end = at + 1 + message.u8(at);
        if (message.truncated() || message.size() < cookie_end + 3)
            return;
        at = cookie_end;
    }
    const size_t suites_length = message.be16(at);
    if (message.truncated())
        return;
    at += 2;
    bool grease_suite = false;
    for (size_t i = 0; i + 2 <= suites_length && message.has(at + i, 2); i += 2) {
        const uint16_t suite = message.be16(at + i);
        if (quon_is_grease(suite))
            grease_suite = true;
        else
            state.lists.ciphers.add(suite, state.lists.overflow);
    }
    if (config.tls_browser)
        browser_flags_from_suites(state, grease_suite);
    at += suites_length;

    const size_t compression_length = message.u8(at);
    at += 1 + compression_length;
    const uint16_t extensions_length = message.be16(at);
    if (!message.truncated()) {
        const uint64_t end = static_cast<uint64_t>(at) + 2 + extensions_length;
        walk_extensions(module, flow, dtls, message, at + 2, end,
                        [&](uint16_t type, const packet_reader &data) {
                            if (!quon_is_grease(type))
                                state.lists.extensions.add(type, state.lists.overflow);
                            client_extension(state, type, data);
                            const auto length = static_cast<uint16_t>(data.size());
                            if (const uint64_t reduction = block_reduction(state, type, length))
                                shorten_hello_block(module, flow, reduction);
                        });
    }

    if (!state.lists.overflow && config.tls_ja4c_fingerprint) {
        build_ja4(state);
        keep_client_data(state);
    }
    final_checks(state);
}

} // namespace

bool quon_check_tls_extension(quon_module *module, quon_flow *flow, bool dtls, uint16_t id,
                              uint16_t length, size_t offset) {
    if (quon::packet_of(module).payload_length < static_cast<uint64_t>(offset) + length) {
        quon_raise_risk(module, flow, QUON_TLS_SUSPICIOUS_EXTENSION, "Invalid extension len");
        return false;
    }
    const bool dtls_only = id == 53 || id == 54;
    if ((id <= 59 && (!dtls_only || dtls)) || contains(accepted_extensions, id) ||
        id == ext_application_settings_new || quon_is_grease(id))
        return true;
    raise_with_text(module, flow, QUON_TLS_SUSPICIOUS_EXTENSION, "Extn id %u", id);
    return true;
}

void quon_ja4_version_code(char *text, uint16_t version) {
    const char *code;
    switch (version) {
    case 0x0304:
        code = "13";
        break;
    case 0x0303:
        code = "12";
        break;
    case 0x0302:
        code = "11";
        break;
    case 0x0301:
        code = "10";
        break;
    case 0x0300:
        code = "s3";
        break;
    case 0x0002:
        code = "s2";
        break;
    case 0xFEFF:
        code = "d1";
        break;
    case 0xFEFD:
        code = "d2";
        break;
    case 0xFEFC:
        code = "d3";
        break;
    default:
        code = "00";
        break;
    }
    text[1] = code[0];
    text[2] = code[1];
}

void quon_check_uncommon_alpn(quon_module *module, quon_flow *flow, const char *list) {
    if (!list)
        return;
    std::string_view rest(list);
    for (;;) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (!quon_is_common_alpn(module, item.data(), item.size())) {
            if (quon_risk_info_enabled(module, QUON_TLS_UNCOMMON_ALPN)) {
                char text[64];
                quon_bounded_format(text, sizeof text, "%.*s", static_cast<int>(item.size()),
                                    item.data());
                quon_raise_risk(module, flow, QUON_TLS_UNCOMMON_ALPN, text);
            } else {
                quon_raise_risk(module, flow, QUON_TLS_UNCOMMON_ALPN, nullptr);
            }
            return;
        }
        if (comma == std::string_view::npos)
            return;
        rest.remove_prefix(comma + 1);
    }
}

int quon_compare_u16(const void *a, const void *b) {
    uint16_t left;
    uint16_t right;
    std::memcpy(&left, a, sizeof left);
    std::memcpy(&right, b, sizeof right);
    return (left > right) - (left < right);
}

int quon_parse_tls_hello(quon_module *module, quon_flow *flow, uint32_t quic_version) {
    if (!module || !flow)
        return 0;
    const packet_reader message = quon::payload_of(module);
    if (message.size() <= 4 || message.u8(1) != 0 || message.size() < message.be16(2))
        return 0;
    const bool dtls =
        (quon::packet_of(module).udp_header && quic_version == 0) || quon_dtls_inside_stun(flow);
    const size_t session_offset = dtls ? 46 : 38;
    if (message.size() <= session_offset)
        return 0;
    quon_tls_metadata *tls = tls_metadata(flow);
    if (!tls)
        return 0;
    switch (message.u8(0)) {
    case handshake_server_hello:
        server_hello(module, flow, *tls, dtls, quic_version, message);
        break;
    case handshake_client_hello:
        client_hello(module, flow, *tls, dtls, quic_version, message);
        break;
    default:
        break;
    }
    return 0;
}

const char *quon_tls_client_fingerprint_text(const quon_flow *flow) {
    const quon_tls_metadata *tls = tls_metadata_if_any(flow);
    return tls ? tls->ja4_no_ephemeral : "";
}

const char *quon_tls_server_fingerprint_text(const quon_flow *flow) {
    return flow && flow->server_fingerprint ? flow->server_fingerprint : "";
}

const char *quon_tls_ja3s_text(const quon_flow *flow) {
    const quon_tls_metadata *tls = tls_metadata_if_any(flow);
    return tls ? tls->ja3s : "";
}
