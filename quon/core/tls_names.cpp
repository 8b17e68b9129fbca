// Texts of TLS wire codes: cipher suites, versions, extensions, curves and
// groups, key-share groups, signature algorithms, supported versions and the
// block codes of a flow's TLS block list. Everything here reads constant
// tables only, so it may be called from any thread.
//
// A function that can meet an unknown code writes "0X%04X" into the caller's
// 8-byte buffer and returns it; a known code returns a constant text.

#include "quon/core/quon.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace {

struct named_code {
    uint16_t code;
    const char *name;
};

constexpr size_t code_buffer_size = 8;

const char *unknown_code(uint32_t code, char *buf) {
    quon_bounded_format(buf, code_buffer_size, "0X%04X", code);
    return buf;
}

// GREASE values (RFC 8701) are 0x0A0A, 0x1A1A, ... 0xFAFA: both bytes end in
// 0xA and carry the same high nibble.
constexpr bool is_grease_exact(uint32_t value) {
    return value <= 0xFFFF && (value & 0x0F0F) == 0x0A0A && (value >> 12) == ((value >> 4) & 0x0F);
}

// The key-share and supported-version names look at the mask alone, so a
// value such as 0x1A2A counts as GREASE there.
constexpr bool is_grease_masked(uint32_t value) { return (value & 0x0F0F) == 0x0A0A; }

template <size_t N>
const char *find_name(const std::array<named_code, N> &table, uint32_t code) {
    for (const named_code &row : table)
        if (row.code == code)
            return row.name;
    return nullptr;
}

constexpr std::array<named_code, 346> cipher_suites{{
#include "quon/core/tls_cipher_names.inc"
}};

constexpr bool cipher_suites_sorted() {
    for (size_t i = 1; i < cipher_suites.size(); ++i)
        if (cipher_suites[i - 1].code >= cipher_suites[i].code)
            return false;
    return true;
}
static_assert(cipher_suites_sorted(), "the cipher-suite table is searched by bisection");

constexpr std::array<const char *, 16> grease_cipher_names{
    "TLS_CIPHER_GREASE_RESERVED_0", "TLS_CIPHER_GREASE_RESERVED_1", "TLS_CIPHER_GREASE_RESERVED_2",
    "TLS_CIPHER_GREASE_RESERVED_3", "TLS_CIPHER_GREASE_RESERVED_4", "TLS_CIPHER_GREASE_RESERVED_5",
    "TLS_CIPHER_GREASE_RESERVED_6", "TLS_CIPHER_GREASE_RESERVED_7", "TLS_CIPHER_GREASE_RESERVED_8",
    "TLS_CIPHER_GREASE_RESERVED_9", "TLS_CIPHER_GREASE_RESERVED_A", "TLS_CIPHER_GREASE_RESERVED_B",
    "TLS_CIPHER_GREASE_RESERVED_C", "TLS_CIPHER_GREASE_RESERVED_D", "TLS_CIPHER_GREASE_RESERVED_E",
    "TLS_CIPHER_GREASE_RESERVED_F"};

// Named curves and finite-field groups of the supported_groups extension.
constexpr std::array<named_code, 49> supported_groups{{
    {0x0001, "sect163k1"},       {0x0002, "sect163r1"},       {0x0003, "sect163r2"},
    {0x0004, "sect193r1"},       {0x0005, "sect193r2"},       {0x0006, "sect233k1"},
    {0x0007, "sect233r1"},       {0x0008, "sect239k1"},       {0x0009, "sect283k1"},
    {0x000A, "sect283r1"},       {0x000B, "sect409k1"},       {0x000C, "sect409r1"},
    {0x000D, "sect571k1"},       {0x000E, "sect571r1"},       {0x000F, "secp160k1"},
    {0x0010, "secp160r1"},       {0x0011, "secp160r2"},       {0x0012, "secp192k1"},
    {0x0013, "secp192r1"},       {0x0014, "secp224k1"},       {0x0015, "secp224r1"},
    {0x0016, "secp256k1"},       {0x0017, "secp256r1"},       {0x0018, "secp384r1"},
    {0x0019, "secp521r1"},       {0x001A, "brainpoolP256r1"}, {0x001B, "brainpoolP384r1"},
    {0x001C, "brainpoolP512r1"}, {0x001D, "x25519"},          {0x001E, "x448"},
    {0x001F, "brainpoolP256r1tls13"},  {0x0020, "brainpoolP384r1tls13"},
    {0x0021, "brainpoolP512r1tls13"},  {0x0022, "x25519kyber768"},
    {0x0023, "secp256r1kyber768"},     {0x0024, "x25519kyber1024"},
    {0x0025, "secp256r1kyber1024"},    {0x0026, "secp384r1kyber768"},
    {0x0027, "secp384r1kyber1024"},    {0x0028, "secp521r1kyber1024"},
    {0x0029, "x448kyber768"},          {0x002A, "x448kyber1024"},
    {0x0100, "ffdhe2048"},       {0x0101, "ffdhe3072"},       {0x0102, "ffdhe4096"},
    {0x0103, "ffdhe6144"},       {0x0104, "ffdhe8192"},
    {0xFF01, "arbitrary_explicit_prime_curves"}, {0xFF02, "arbitrary_explicit_char2_curves"},
}};

struct key_share_group {
    uint16_t code;
    const char *name;
    uint8_t pqc; // 1 for the hybrid groups counted as post-quantum
};

constexpr std::array<key_share_group, 98> key_share_groups{{
    {0x0017, "secp256r1", 0}, {0x0018, "secp384r1", 0}, {0x0019, "secp521r1", 0},
    {0x001D, "x25519", 0}, {0x001E, "x448", 0},
    {0x0100, "ffdhe2048", 0}, {0x0101, "ffdhe3072", 0}, {0x0102, "ffdhe4096", 0},
    {0x0103, "ffdhe6144", 0}, {0x0104, "ffdhe8192", 0},
    {0x0022, "x25519kyber768", 0}, {0x0023, "secp256r1kyber768", 0},
    {0x0024, "x25519kyber1024", 0}, {0x0025, "secp256r1kyber1024", 0},
    {0x0026, "secp384r1kyber768", 0}, {0x0027, "secp384r1kyber1024", 0},
    {0x0028, "secp521r1kyber1024", 0}, {0x0029, "x448kyber768", 0}, {0x002A, "x448kyber1024", 0},
    {0x11EB, "SecP256r1MLKEM768", 1}, {0x11EC, "X25519MLKEM768", 1},
    {0x11ED, "SecP384r1MLKEM1024", 1},
    {0x11EE, "X25519MLKEM1024", 0}, {0x11EF, "P256MLKEM1024", 0}, {0x11F0, "X448MLKEM768", 0},
    {0x11F1, "P384MLKEM768", 0}, {0x11F2, "X448MLKEM1024", 0}, {0x11F3, "P384MLKEM1024", 0},
    {0x11F4, "P521MLKEM1024", 0}, {0x11F5, "MLKEM512", 0}, {0x11F6, "MLKEM768", 0},
    {0x11F7, "MLKEM1024", 0},
    {0x11F8, "X25519NTRUHPS2048509", 0}, {0x11F9, "P256NTRUHPS2048509", 0},
    {0x11FA, "X25519NTRUHPS2048677", 0}, {0x11FB, "P256NTRUHPS2048677", 0},
    {0x11FC, "X448NTRUHPS2048677", 0}, {0x11FD, "P384NTRUHPS2048677", 0},
    {0x11FE, "X25519NTRULPR653", 0}, {0x11FF, "P256NTRULPR653", 0},
    {0x1200, "X25519NTRULPR761", 0}, {0x1201, "P256NTRULPR761", 0},
    {0x1202, "X448NTRULPR761", 0}, {0x1203, "P384NTRULPR761", 0}, {0x1204, "P521NTRULPR761", 0},
    {0x1205, "X25519LightSaber", 0}, {0x1206, "P256LightSaber", 0}, {0x1207, "X25519Saber", 0},
    {0x1208, "P256Saber", 0}, {0x1209, "X448Saber", 0}, {0x120A, "P384Saber", 0},
    {0x120B, "X25519Frodo640SHAKE", 0}, {0x120C, "P256Frodo640SHAKE", 0},
    {0x120D, "X25519Frodo976SHAKE", 0}, {0x120E, "P256Frodo976SHAKE", 0},
    {0x120F, "X448Frodo976SHAKE", 0}, {0x1210, "P384Frodo976SHAKE", 0},
    {0x1211, "X25519Frodo1344SHAKE", 0}, {0x1212, "P256Frodo1344SHAKE", 0},
    {0x1213, "P384Frodo1344SHAKE", 0}, {0x1214, "P521Frodo1344SHAKE", 0},
    {0x1215, "X25519BIKE1L1", 0}, {0x1216, "P256BIKE1L1", 0}, {0x1217, "X25519BIKE1L3", 0},
    {0x1218, "P256BIKE1L3", 0}, {0x1219, "X448BIKE1L3", 0}, {0x121A, "P384BIKE1L3", 0},
    {0x121B, "X25519HQCL1", 0}, {0x121C, "P256HQCL1", 0}, {0x121D, "X25519HQCL3", 0},
    {0x121E, "P256HQCL3", 0}, {0x121F, "X448HQCL3", 0}, {0x1220, "P384HQCL3", 0},
    {0x1221, "X25519SIKEp434", 0}, {0x1222, "P256SIKEp434", 0}, {0x1223, "X25519SIKEp503", 0},
    {0x1224, "P256SIKEp503", 0}, {0x1225, "X25519SIKEp610", 0}, {0x1226, "P256SIKEp610", 0},
    {0x1227, "X448SIKEp610", 0}, {0x1228, "P384SIKEp610", 0}, {0x1229, "X25519SIKEp751", 0},
    {0x122A, "P256SIKEp751", 0}, {0x122B, "P384SIKEp751", 0}, {0x122C, "P521SIKEp751", 0},
    {0x122D, "X25519ClassicMcEliece348864", 0}, {0x122E, "P256ClassicMcEliece348864", 0},
    {0x122F, "X25519ClassicMcEliece460896", 0}, {0x1230, "P256ClassicMcEliece460896", 0},
    {0x1231, "X448ClassicMcEliece460896", 0}, {0x1232, "P384ClassicMcEliece460896", 0},
    {0x1233, "X25519ClassicMcEliece6688128", 0}, {0x1234, "P256ClassicMcEliece6688128", 0},
    {0x1235, "P384ClassicMcEliece6688128", 0}, {0x1236, "P521ClassicMcEliece6688128", 0},
    {0x001A, "brainpoolP256r1", 0}, {0x001B, "brainpoolP384r1", 0}, {0x001C, "brainpoolP512r1", 0},
}};

// "TLS 1.3 (draft-NN)" for the draft versions 0x7F00 to 0x7F1E.
constexpr size_t draft_name_size = sizeof("TLS 1.3 (draft-00)");
constexpr uint16_t first_draft = 0x7F00;
constexpr uint16_t last_draft = 0x7F1E;
constexpr auto draft_names = [] {
    std::array<std::array<char, draft_name_size>, last_draft - first_draft + 1> names{};
    constexpr char prefix[] = "TLS 1.3 (draft-";
    for (size_t draft = 0; draft < names.size(); ++draft) {
        auto &name = names[draft];
        size_t at = 0;
        for (; prefix[at] != '\0'; ++at)
            name[at] = prefix[at];
        name[at++] = static_cast<char>('0' + draft / 10);
        name[at++] = static_cast<char>('0' + draft % 10);
        name[at++] = ')';
        name[at] = '\0';
    }
    return names;
}();

constexpr std::array<named_code, 10> supported_versions{{
    {0x0200, "SSL 2.0"}, {0x0300, "SSL 3.0"}, {0x0301, "TLS 1.0"}, {0x0302, "TLS 1.1"},
    {0x0303, "TLS 1.2"}, {0x0304, "TLS 1.3"}, {0xFEFF, "DTLS 1.0"}, {0xFEFD, "DTLS 1.2"},
    {0xFEFC, "DTLS 1.3"}, {0x0001, "QUIC v1"},
}};

// ExtensionType registry names for the types 0 to 62.
constexpr std::array<const char *, 63> extension_names{
    "server_name", "max_fragment_length", "client_certificate_url", "trusted_ca_keys",
    "truncated_hmac", "status_request", "user_mapping", "client_authz", "server_authz",
    "cert_type", "supported_groups", "ec_point_formats", "srp", "signature_algorithms",
    "use_srtp", "heartbeat", "application_layer_protocol_negotiation", "status_request_v2",
    "signed_certificate_timestamp", "client_certificate_type", "server_certificate_type",
    "padding", "encrypt_then_mac", "extended_master_secret", "token_binding", "cached_info",
    "tls_lts", "compress_certificate", "record_size_limit", "pwd_protect", "pwd_clear",
    "password_salt", "ticket_pinning", "tls_cert_with_extern_psk", "delegated_credential",
    "session_ticket", "TLMSP", "TLMSP_proxying", "TLMSP_delegate", "supported_ekt_ciphers",
    "Reserved", "pre_shared_key", "early_data", "supported_versions", "cookie",
    "psk_key_exchange_modes", "Reserved", "certificate_authorities", "oid_filters",
    "post_handshake_auth", "signature_algorithms_cert", "key_share", "transparency_info",
    "connection_id (deprecated)", "connection_id", "external_id_hash", "external_session_id",
    "quic_transport_parameters", "ticket_request", "dnssec_chain",
    "sequence_number_encryption_algorithms", "rrc", "tls_flags"};

constexpr std::array<named_code, 32> signature_algorithms{{
    {0x0200, "anonymous_sha1"},    {0x0201, "rsa_pkcs1_sha1"},    {0x0202, "dsa_sha1"},
    {0x0203, "ecdsa_sha1"},        {0x0300, "anonymous_sha224"},  {0x0400, "anonymous_sha256"},
    {0x0401, "rsa_pkcs1_sha256"},  {0x0402, "dsa_sha256"},        {0x0403, "ecdsa_sha256"},
    {0x0500, "anonymous_sha384"},  {0x0501, "rsa_pkcs1_sha384"},  {0x0502, "dsa_sha384"},
    {0x0503, "ecdsa_sha384"},      {0x0600, "anonymous_sha512"},  {0x0601, "rsa_pkcs1_sha512"},
    {0x0602, "dsa_sha512"},        {0x0603, "ecdsa_sha512"},      {0x0804, "rsa_pss_sha256"},
    {0x0805, "rsa_pss_sha384"},    {0x0806, "rsa_pss_sha512"},    {0x0807, "ed25519"},
    {0x0808, "ed448"},             {0x0809, "rsa_pss_rsae_sha256"},
    {0x080A, "rsa_pss_rsae_sha384"}, {0x080B, "rsa_pss_rsae_sha512"},
    {0x080C, "rsa_pss_pss_sha256"},  {0x080D, "rsa_pss_pss_sha384"},
    {0x080E, "rsa_pss_pss_sha512"},  {0x080F, "ecdsa_branchy"},
    {0xEE01, "gostr34102012_256"},   {0xEE02, "gostr34102012_512"}, {0xEE03, "sm2sig_sm3"},
}};

struct block_name {
    const char *text;
    const char *numeric;
};

// Block codes of the TLS block list; index 0 stands for every unknown code.
constexpr std::array<block_name, 17> block_names{{
    {"Unknown", "0"},
    {"ChangeCipher", "20"},
    {"Alert", "21"},
    {"Handshake:EncHandshakeMsg", "22:0"},
    {"Handshake:ClientHello", "22:1"},
    {"Handshake:ServerHello", "22:2"},
    {"Handshake:NewSessTicket", "22:4"},
    {"Handshake:EncryptedExtn", "22:8"},
    {"Handshake:Certificate", "22:11"},
    {"Handshake:ServerKeyExch", "22:12"},
    {"Handshake:CertRequest", "22:13"},
    {"Handshake:ServerHelloDone", "22:14"},
    {"Handshake:CertVerify", "22:15"},
    {"Handshake:ClientKeyExch", "22:16"},
    {"Handshake:Finished", "22:20"},
    {"AppData", "23"},
    {"Heartbeat", "24"},
}};

constexpr const char *grease_text = "(GREASE)";
constexpr const char *reserved_text = "(Reserved)";
constexpr const char *experimental_text = "(Experimental/Private Use)";

// The ranges the group names share: reserved ids and the private-use block.
const char *group_range_name(uint16_t id) {
    if ((id >= 43 && id <= 63) || (id >= 261 && id <= 511))
        return reserved_text;
    if (id >= 0xFE00 && id <= 0xFEFF)
        return experimental_text;
    return nullptr;
}

} // namespace

extern "C" {

bool quon_is_grease(uint16_t value) { return is_grease_exact(value); }

const char *quon_tls_cipher_name(uint32_t code, char *buf) {
    if (is_grease_exact(code))
        return grease_cipher_names[code >> 12];
    const auto row = std::lower_bound(cipher_suites.begin(), cipher_suites.end(), code,
                                      [](const named_code &entry, uint32_t wanted) {
                                          return entry.code < wanted;
                                      });
    if (row != cipher_suites.end() && row->code == code)
        return row->name;
    return unknown_code(code, buf);
}

char *quon_tls_version_name(char *dst, int len, uint16_t version, uint8_t *unknown) {
    if (unknown != nullptr)
        *unknown = 0;
    if (dst == nullptr || len < 2)
        return nullptr;
    const char *name = nullptr;
    switch (version) {
    case 0x0300: name = "SSLv3"; break;
    case 0x0301: name = "TLSv1"; break;
    case 0x0302: name = "TLSv1.1"; break;
    case 0x0303: name = "TLSv1.2"; break;
    case 0x0304: name = "TLSv1.3"; break;
    case 0xFB1A: name = "TLSv1.3 (Fizz)"; break;
    case 0xFEFC: name = "DTLSv1.3"; break;
    case 0xFEFD: name = "DTLSv1.2"; break;
    case 0xFEFF: name = "DTLSv1.0"; break;
    default:
        if (is_grease_exact(version))
            name = "GREASE";
        else if (version >= 0x7F00 && version <= 0x7FFF)
            name = "TLSv1.3 (draft)";
        break;
    }
    const auto size = static_cast<size_t>(len);
    if (name == nullptr) {
        quon_bounded_format(dst, size, "TLS (%04X)", version);
        if (unknown != nullptr)
            *unknown = 1;
        return dst;
    }
    const size_t copied = std::min(std::strlen(name), size - 1);
    std::memcpy(dst, name, copied);
    dst[copied] = '\0';
    return dst;
}

const char *quon_tls_extension_name(uint16_t type, char *buf) {
    if (type < extension_names.size())
        return extension_names[type];
    if (is_grease_exact(type))
        return grease_text;
    switch (type) {
    case 0xFD00: return "ech_outer_extensions";
    case 0xFE0D: return "encrypted_client_hello";
    case 0xFF01: return "renegotiation_info";
    default: break;
    }
    if (type >= 0xFF00)
        return "PrivateUse";
    return unknown_code(type, buf);
}

const char *quon_tls_curve_name(uint16_t id, char *buf) {
    if (id >= 1 && id <= 42)
        return supported_groups[id - 1].name;
    if (id >= 43 && id <= 63)
        return reserved_text;
    if (is_grease_exact(id))
        return grease_text;
    if (id == 0xFF01)
        return "arbitrary_explicit_prime_curves";
    if (id == 0xFF02)
        return "arbitrary_explicit_char2_curves";
    return unknown_code(id, buf);
}

const char *quon_tls_signature_algorithm_name(uint16_t code, char *buf) {
    if (const char *name = find_name(signature_algorithms, code))
        return name;
    if (code >= 0xFE00 && code <= 0xFEFF)
        return experimental_text;
    if (is_grease_exact(code))
        return grease_text;
    return unknown_code(code, buf);
}

const char *quon_tls_group_name(uint16_t id, char *buf) {
    if (is_grease_exact(id))
        return grease_text;
    if (const char *range = group_range_name(id))
        return range;
    if (const char *name = find_name(supported_groups, id))
        return name;
    return unknown_code(id, buf);
}

const char *quon_tls_key_share_group_name(uint16_t id, char *buf) {
    if (is_grease_masked(id))
        return grease_text;
    if (const char *range = group_range_name(id))
        return range;
    for (const key_share_group &row : key_share_groups)
        if (row.code == id)
            return row.name;
    return unknown_code(id, buf);
}

int quon_key_share_pqc_flag(uint16_t id) {
    for (const key_share_group &row : key_share_groups)
        if (row.code == id)
            return row.pqc;
    return -1;
}

const char *quon_tls_supported_version_name(uint32_t version, char *buf) {
    const auto low = static_cast<uint16_t>(version & 0xFFFF);
    if (is_grease_masked(low))
        return grease_text;
    if (low >= first_draft && low <= last_draft)
        return draft_names[low - first_draft].data();
    if (const char *name = find_name(supported_versions, low))
        return name;
    return unknown_code(low, buf);
}

const char *quon_tls_block_name(uint32_t code, uint8_t numeric) {
    const block_name &row = code < block_names.size() ? block_names[code] : block_names[0];
    return numeric != 0 ? row.numeric : row.text;
}

} // extern "C"
