// The "tls" block of the flow export. Everything here reads what the TLS
// dissector kept and turns wire codes into names; nothing is parsed again.
// The same writes serve JSON, TLV and CSV: the serializer picks the form.

#include "quon/core/tls_json.h"

#include "quon/core/flow.h"
#include "quon/core/module.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr size_t version_text_size = 16;
constexpr size_t date_text_size = 32;
constexpr size_t fingerprint_text_size = 64;
constexpr size_t block_text_size = 256; // 255 characters and the NUL
constexpr size_t code_name_size = 8;    // "0X%04X" and the NUL

// Collects the serializer's answers. CSV has neither blocks nor lists and
// refuses them; their members still become columns, so only refused
// values count there.
struct tls_writer {
    quon_serializer *s;
    bool csv;
    bool failed = false;

    explicit tls_writer(quon_serializer *serializer)
        : s(serializer), csv(quon_serializer_get_format(serializer) == QUON_FORMAT_CSV) {}
    void check(int result) { failed |= result != 0; }
    void structure(int result) {
        if (!csv)
            check(result);
    }
    void str(const char *key, const char *value) { check(quon_serializer_put_str(s, key, value)); }
    void u32(const char *key, uint32_t value) { check(quon_serializer_put_u32(s, key, value)); }
    void open_block(const char *name) { structure(quon_serializer_open_block(s, name)); }
    void close_block() { structure(quon_serializer_close_block(s)); }
    void open_list(const char *name) { structure(quon_serializer_open_list(s, name)); }
    void close_list() { structure(quon_serializer_close_list(s)); }
    int result() const { return failed ? -1 : 0; }
};

const quon_tls_metadata &tls_of(const quon_flow *flow) {
    return quon_protocol_record_or_none<quon_tls_metadata>(flow, QUON_PROTOCOL_DATA_TLS);
}

// The names of the hello's EC point formats (RFC 8422); the curve names know
// none of them.
const char *point_format_name(uint16_t code, char *buf) {
    switch (code) {
    case 0:
        return "uncompressed";
    case 1:
        return "ansiX962_compressed_prime";
    case 2:
        return "ansiX962_compressed_char2";
    default:
        quon_bounded_format(buf, code_name_size, "0X%04X", code);
        return buf;
    }
}

// A certificate date as UTC text; false when the time has no calendar form.
bool date_text(uint32_t seconds, char (&text)[date_text_size]) {
    const time_t moment = static_cast<time_t>(seconds);
    struct tm broken_down;
    if (!gmtime_r(&moment, &broken_down))
        return false;
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &broken_down) != 0;
}

using name_fn = const char *(*)(uint16_t code, char *buf);

// One list of a hello, by name, left out when empty.
void name_list(tls_writer &out, const char *key, const quon_tls_hello_list &values, name_fn name) {
    const uint16_t count = std::min(values.count, quon_tls_hello_list_capacity);
    if (count == 0)
        return;
    char buf[code_name_size];
    out.open_list(key);
    for (uint16_t i = 0; i < count; i++)
        out.str("", name(values.values[i], buf));
    out.close_list();
}

// The key-share groups by name and then, at once, by number.
void key_share_lists(tls_writer &out, const quon_tls_hello_list &groups) {
    const uint16_t count = std::min(groups.count, quon_tls_hello_list_capacity);
    if (count == 0)
        return;
    name_list(out, "key_share_groups", groups, quon_tls_key_share_group_name);
    out.open_list("key_share_group_ids");
    for (uint16_t i = 0; i < count; i++)
        out.u32("", groups.values[i]);
    out.close_list();
}

const char *cipher_name(uint16_t code, char *buf) { return quon_tls_cipher_name(code, buf); }
const char *supported_version_name(uint16_t code, char *buf) {
    return quon_tls_supported_version_name(code, buf);
}

// The recorded records and handshake messages as "code=length" items, with
// "@gap" when timing is asked for. A text that would pass 255 characters is
// written as it stands and the block starts the next one, so no block is
// cut or lost.
void block_list(tls_writer &out, const quon_module *module, const quon_flow *flow) {
    const int32_t capacity = module->config.tls_max_blocks_to_analyze;
    if (capacity <= 0 || flow->l4_protocol != IPPROTO_TCP || !flow->l4.tcp.tls_blocks ||
        flow->tls_block_count == 0)
        return;
    const bool timing = module->config.tls_blocks_show_timing != 0;
    const uint32_t count = std::min<uint32_t>(flow->tls_block_count, static_cast<uint32_t>(capacity));
    char text[block_text_size] = "";
    size_t used = 0;
    auto flush = [&] {
        if (used > 0)
            out.str("", text);
        used = 0;
        text[0] = '\0';
    };
    out.open_list("tls_blocks");
    for (uint32_t i = 0; i < count; i++) {
        const quon_tls_block &block = flow->l4.tcp.tls_blocks[i];
        // Bit 0 clear starts a new text.
        if (!(block.flags & 0x01))
            flush();
        char piece[32];
        const char *name = quon_tls_block_name(block.code, 1);
        const int length =
            timing ? quon_bounded_format(piece, sizeof piece, "%s=%d@%u", name,
                                         static_cast<int>(block.length),
                                         static_cast<unsigned>(block.gap))
                   : quon_bounded_format(piece, sizeof piece, "%s=%d", name,
                                         static_cast<int>(block.length));
        if (length <= 0)
            continue;
        const auto piece_length = static_cast<size_t>(length);
        if (used + (used ? 1 : 0) + piece_length >= sizeof text)
            flush();
        if (used)
            text[used++] = ',';
        std::memcpy(text + used, piece, piece_length + 1);
        used += piece_length;
    }
    flush();
    out.close_list();
}

void client_data(tls_writer &out, const quon_tls_client_hello_data &hello) {
    out.open_block("client_data");
    name_list(out, "ciphers", hello.ciphers, cipher_name);
    name_list(out, "tls_extensions", hello.extensions, quon_tls_extension_name);
    name_list(out, "supported_groups", hello.supported_groups, quon_tls_group_name);
    name_list(out, "elliptic_curve_point_format", hello.point_formats, point_format_name);
    name_list(out, "signature_algorithms", hello.signature_algorithms,
              quon_tls_signature_algorithm_name);
    key_share_lists(out, hello.key_share_groups);
    name_list(out, "supported_versions", hello.supported_versions, supported_version_name);
    out.close_block();
}

// The ServerHello's selected version is not written: "version" already
// names what was agreed.
void server_data(tls_writer &out, const quon_tls_server_hello_data &hello) {
    out.open_block("server_data");
    name_list(out, "ciphers", hello.ciphers, cipher_name);
    name_list(out, "tls_extensions", hello.extensions, quon_tls_extension_name);
    name_list(out, "elliptic_curve_point_format", hello.point_formats, point_format_name);
    key_share_lists(out, hello.key_share_groups);
    out.close_block();
}

void details(tls_writer &out, quon_module *module, const quon_flow *flow) {
    if (quon_tls_family_protocol(module, flow) == QUON_PROTO_TLS)
        block_list(out, module, flow);
    const quon_tls_metadata &tls = tls_of(flow);
    if (tls.client_hello_data)
        client_data(out,
                    *reinterpret_cast<const quon_tls_client_hello_data *>(tls.client_hello_data));
    if (tls.server_hello_data)
        server_data(out,
                    *reinterpret_cast<const quon_tls_server_hello_data *>(tls.server_hello_data));
}

} // namespace

extern "C" {

int quon_tls_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow) {
    if (!module || !serializer || !flow)
        return -1;
    const quon_tls_metadata &tls = tls_of(flow);
    if (tls.version == 0)
        return 0;
    char version[version_text_size];
    uint8_t unknown = 0;
    quon_tls_version_name(version, sizeof version, tls.version, &unknown);
    char not_before[date_text_size];
    char not_after[date_text_size];
    const bool has_not_before = tls.not_before != 0 && date_text(tls.not_before, not_before);
    const bool has_not_after = tls.not_after != 0 && date_text(tls.not_after, not_after);
    if (unknown)
        return 0;

    tls_writer out(serializer);
    out.open_block("tls");
    out.str("version", version);
    if (tls.server_names)
        out.str("server_names", tls.server_names);
    if (has_not_before)
        // "notbefore" and "notafter" without an underscore are the exported keys.
        out.str("notbefore", not_before);
    if (has_not_after)
        out.str("notafter", not_after);
    if (tls.ja3s[0] != '\0')
        out.str("ja3s", tls.ja3s);
    out.str("ja4", tls.ja4);
    out.str("tlsfp", tls.tlsfp);
    out.u32("unsafe_cipher", tls.unsafe_cipher);
    if (tls.cipher != 0) {
        char buf[code_name_size];
        out.str("cipher", quon_tls_cipher_name(tls.cipher, buf));
    }
    const std::pair<const char *, const char *> texts[] = {
        {"issuerDN", tls.issuer_dn},
        {"subjectDN", tls.subject_dn},
        {"advertised_alpns", tls.advertised_alpns},
        {"negotiated_alpn", tls.negotiated_alpn},
        {"tls_supported_versions", tls.tls_supported_versions},
    };
    for (const auto &[key, value] : texts)
        if (value)
            out.str(key, value);
    if (tls.hello_flags & quon_tls_certificate_hashed) {
        char fingerprint[fingerprint_text_size];
        size_t used = 0;
        for (size_t i = 0; i < sizeof tls.certificate_sha1; i++)
            used += static_cast<size_t>(quon_bounded_format(fingerprint + used,
                                                            sizeof fingerprint - used, "%s%02X",
                                                            i ? ":" : "", tls.certificate_sha1[i]));
        out.str("fingerprint", fingerprint);
    }
    out.check(quon_tls_details_json(module, serializer, flow));
    out.close_block();
    return out.result();
}

int quon_tls_details_json(quon_module *module, quon_serializer *serializer,
                          const quon_flow *flow) {
    if (!module || !serializer || !flow)
        return -1;
    tls_writer out(serializer);
    details(out, module, flow);
    return out.result();
}

} // extern "C"
