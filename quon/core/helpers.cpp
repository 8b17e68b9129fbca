// Small pure tests the engine asks of addresses, cipher suites and protocol
// ids.

#include "quon/core/quon.h"

namespace {

// The mask of the top `bits` bits of a 32-bit value. Written without a shift
// by 32, which C++ leaves undefined.
constexpr uint32_t top_bits_mask(uint32_t bits) {
    if (bits == 0)
        return 0;
    if (bits >= 32)
        return 0xFFFFFFFFu;
    return ~uint32_t{0} << (32 - bits);
}

static_assert(top_bits_mask(0) == 0);
static_assert(top_bits_mask(24) == 0xFFFFFF00u);
static_assert(top_bits_mask(32) == 0xFFFFFFFFu);

} // namespace

extern "C" {

bool quon_ipv4_in_network(uint32_t a, uint32_t b, uint32_t bits) {
    const uint32_t mask = top_bits_mask(bits);
    return (a & mask) == (b & mask);
}

bool quon_ipv4_pair_in_network(uint32_t a, uint32_t b, uint32_t network, uint32_t bits) {
    return quon_ipv4_in_network(a, network, bits) || quon_ipv4_in_network(b, network, bits);
}

int quon_tls_cipher_class(uint32_t cipher_suite) {
    switch (cipher_suite) {
    // RC4 stream cipher suites: broken.
    case 0x0004: // TLS_RSA_WITH_RC4_128_MD5
    case 0x0005: // TLS_RSA_WITH_RC4_128_SHA
    case 0xC011: // TLS_ECDHE_RSA_WITH_RC4_128_SHA
        return 2;
    // Weak: export-grade or single DES, 3DES, RSA key exchange without
    // forward secrecy, and CBC suites open to padding attacks.
    case 0x0007: // TLS_RSA_WITH_IDEA_CBC_SHA
    case 0x000A: // TLS_RSA_WITH_3DES_EDE_CBC_SHA
    case 0x0016: // TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA
    case 0x002F: // TLS_RSA_WITH_AES_128_CBC_SHA
    case 0x0035: // TLS_RSA_WITH_AES_256_CBC_SHA
    case 0x003C: // TLS_RSA_WITH_AES_128_CBC_SHA256
    case 0x003D: // TLS_RSA_WITH_AES_256_CBC_SHA256
    case 0x0041: // TLS_RSA_WITH_CAMELLIA_128_CBC_SHA
    case 0x0084: // TLS_RSA_WITH_CAMELLIA_256_CBC_SHA
    case 0x0096: // TLS_RSA_WITH_SEED_CBC_SHA
    case 0x009C: // TLS_RSA_WITH_AES_128_GCM_SHA256
    case 0x009D: // TLS_RSA_WITH_AES_256_GCM_SHA384
    case 0xC012: // TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA
        return 1;
    default:
        return 0;
    }
}

bool quon_protocol_is_cloud_service(uint16_t protocol_id) {
    switch (protocol_id) {
    case QUON_PROTO_CLOUDFLARE:
    case QUON_PROTO_AMAZONAWS:
    case QUON_PROTO_GOOGLECLOUD:
    case QUON_PROTO_TENCENT:
    case QUON_PROTO_AWS_COGNITO:
    case QUON_PROTO_AWS_API_GATEWAY:
    case QUON_PROTO_AWS_KINESIS:
    case QUON_PROTO_AWS_EC2:
    case QUON_PROTO_AWS_EMR:
    case QUON_PROTO_AWS_S3:
    case QUON_PROTO_AWS_CLOUDFRONT:
    case QUON_PROTO_AWS_DYNAMODB:
    case QUON_PROTO_AKAMAI:
        return true;
    default:
        return false;
    }
}

} // extern "C"
