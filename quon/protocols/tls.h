// TLS dissector internals shared with the engine, the dissectors that hand
// flows to TLS, and the tests.
#ifndef QUON_PROTOCOLS_TLS_H
#define QUON_PROTOCOLS_TLS_H

#include "quon/core/flow.h"

#include <cstddef>
#include <cstdint>

// Appends `length` bytes that start at TCP sequence number `position` to a
// direction's buffer. Only the segment that continues the stream (or the
// first one) is kept; any other is dropped and still gives 0. -1 when
// memory is exhausted.
int quon_tls_reassembly_append(const uint8_t *data, uint32_t length, uint32_t position,
                               quon_tls_reassembly *reassembly);

// TLS over TCP, one call per packet: 1 to be called with the next packet,
// 0 when done (or not TLS).
int quon_process_tls_records(quon_module *module, quon_flow *flow);

// The packet view's payload holds one handshake message, type byte first.
void quon_dispatch_tls_handshake(quon_module *module, quon_flow *flow);

// Appends one block (only for TCP flows with max_num_blocks_to_analyze set).
void quon_record_tls_block(quon_module *module, quon_flow *flow, uint8_t content_type,
                           uint8_t handshake_type, uint32_t length);

// The server endpoint of the packet as a cache key: its destination when
// `destination` is set, else its source. IPv4: address << 32 | port;
// IPv6: the address's mult31 hash << 16 | port (header byte order).
uint64_t quon_tls_server_endpoint_key(const quon_packet_view *view, bool destination);

// The certificate cache: a server whose certificate named an application
// earlier names it again.
void quon_check_tls_cert_cache(quon_module *module, quon_flow *flow, bool destination);

// ---- DTLS records ----------------------------------------------------------

// Content type, version, epoch, 48-bit sequence number, 16-bit length.
constexpr size_t quon_dtls_record_header = 13;

// 1 when `data` starts a DTLS record that ends within its `length` bytes:
// content type 20 to 23, version 0xFEFF, 0xFEFD, 0xFEFC or 0x0100, and a
// non-zero record length, which goes to `record_length` (written whenever
// type and version are DTLS's, also when the length is refused).
int quon_probe_dtls_record(const uint8_t *data, size_t length, uint16_t *record_length);

// DTLS over UDP (or inside a STUN flow), one call per datagram: 1 to be
// called with the next datagram, 0 when done (or not DTLS).
int quon_process_dtls_records(quon_module *module, quon_flow *flow);

// ---- the server's certificate ---------------------------------------------

// Working buffers of the certificate scan: the distinguished-name text and
// one attribute value (at most 63 characters).
constexpr size_t quon_dn_text_size = 2048;
constexpr size_t quon_dn_value_size = 64;

// The packet view's payload holds one Certificate message (type byte
// first, 12-byte header over DTLS). 1 when its lengths agree, -1 or -2
// (QUON_MALFORMED_PACKET raised) when they do not.
int quon_parse_tls_certificates(quon_module *module, quon_flow *flow);

// Scans the DER certificate of `length` bytes at payload offset `start` for
// its names, validity and subjectAltName entries.
void quon_parse_x509_elements(quon_module *module, quon_flow *flow, uint32_t start,
                              uint32_t length);

// Appends the name attribute whose OID tail 55 04 t is at payload `offset`
// to `dn` as "[, ]label=value": 1 appended, 0 left out (a byte outside
// 0x20..0x7E), -1 when the DN is full or the value runs past the payload.
int quon_append_dn_attribute(const quon_packet_view *view, size_t offset,
                             char (&value)[quon_dn_value_size], char (&dn)[quon_dn_text_size],
                             size_t *dn_length, const char *label);

// JA4 rules of the protocols file and the malicious-JA4 list, on the flow's
// JA4.
void quon_match_ja4_protocol(quon_module *module, quon_flow *flow);

// ---- hellos ----------------------------------------------------------------

// The ClientHello or ServerHello at the packet view's payload (type byte
// first) into the flow's TLS metadata, fingerprints, sub-classification and
// risks. quic_version is 0 for TLS and DTLS; the 12-byte DTLS handshake
// header is expected for UDP packets without a QUIC version and for DTLS
// inside STUN. Always 0.
int quon_parse_tls_hello(quon_module *module, quon_flow *flow, uint32_t quic_version);

// The validity of one hello extension whose data starts at payload offset
// `offset`: false (and the suspicious-extension risk) when its data runs
// past the payload; an id outside the accepted ones raises the risk too.
bool quon_check_tls_extension(quon_module *module, quon_flow *flow, bool dtls, uint16_t id,
                              uint16_t length, size_t offset);
// The two JA4 version characters of `version` into text[1] and text[2].
void quon_ja4_version_code(char *text, uint16_t version);
// The uncommon-ALPN risk for the first item of a comma-separated list that
// is not a common ALPN value.
void quon_check_uncommon_alpn(quon_module *module, quon_flow *flow, const char *list);
// Ascending order of two u16 values (qsort form).
int quon_compare_u16(const void *a, const void *b);

// The fingerprints the hello parser keeps of a flow ("" when none): the
// client's JA4 without ephemeral extensions, the server fingerprint, JA3S.
const char *quon_tls_client_fingerprint_text(const quon_flow *flow);
const char *quon_tls_server_fingerprint_text(const quon_flow *flow);
const char *quon_tls_ja3s_text(const quon_flow *flow);

// ---- the decision after a packet's records -------------------------------

// What the decision step reads of the flow and the configuration.
struct quon_tls_decision_input {
    uint32_t max_blocks;       // tls.max_num_blocks_to_analyze
    uint16_t block_count;      // blocks recorded
    uint8_t hello_flags;       // quon_tls_* hello bits
    uint8_t tls_flags;         // quon_tls_* flow bits
    uint8_t records_seen[2];   // by direction value
    uint16_t app_protocol;
    uint16_t master_protocol;
    uint16_t server_port;      // host order
    bool metadata_wanted;      // one of the nine metadata knobs is enabled
    uint8_t heuristics;        // tls.dpi.heuristics
    bool guess_specific;       // the address guess names a specific service
    bool ookla_aggressive;     // ookla dpi.aggressiveness bit 0
    bool powershell_aggressive;
    bool alpn_advertised;
};

enum class quon_tls_decision : uint8_t {
    keep_watching,   // return 1
    stop,            // JA4 rules, drop the callback, return 0
    start_heuristic, // start the obfuscated-traffic heuristic, return 1
    set_ookla,       // Ookla over TLS, then stop
    set_powershell,  // PowerShell over TLS, then stop
};

// The decision once a packet's records are done. `ookla_client` is asked
// only for a TLS flow to port 8080 with both hellos seen: whether the
// flow's client is in the speed-test cache.
quon_tls_decision quon_decide_tls_flow(const quon_tls_decision_input &in,
                                       bool (*ookla_client)(void *context), void *context);

// The STUN dissector found DTLS inside the flow's STUN exchange.
bool quon_dtls_inside_stun(const quon_flow *flow);

#endif
