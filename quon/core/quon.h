/*
 * Quon: the packet-classification library of the Zolt remote tap.
 *
 * This is the library's public header: everything a host program calls. Its
 * interface is plain C: records, functions and function pointers. Every
 * allocation the library makes goes through the allocator hooks of
 * quon/mem/mem.h. The layers below the engine keep their part of the
 * interface in a header of their own, included here:
 *
 *   quon/mem/mem.h                 allocator hooks, prefix trees
 *   quon/lib/foundations.h         text, hashes, maps, automata, caches,
 *                                  bitmaps, the serializer, domains
 *   quon/injection/injection.h     SQL-injection and XSS detection
 *   quon/analytics/analytics.h     statistics, forecasting, sketches
 *
 * What follows them is the detection engine's own interface: the module's
 * life, configuration, packet processing, results, names, categories,
 * risks and the flow export.
 */
#ifndef QUON_H
#define QUON_H

#include "quon/analytics/analytics.h"
#include "quon/core/protocol_ids.h"
#include "quon/injection/injection.h"
#include "quon/lib/foundations.h"
#include "quon/mem/mem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Detection module --------------------------------------------------- */

/* The detection module: one per independent user of the library. Create it,
 * set knobs and load rule files, finalize it once, hand it packets, destroy
 * it. Its layout is private; quon_module_size() tells its size. */
typedef struct quon_module quon_module;

/* Caches that several modules share (the kinds whose scope knob is 1). */
typedef struct quon_global_context quon_global_context;

/* The host's per-flow record; its layout belongs to packet processing. */
struct quon_flow;

/* Version of the plug-in interface. */
#define QUON_API_VERSION 14832

/* Bit 0 of the module's flags: set as the last step of finalization. */
#define QUON_MODULE_FINALIZED 0x01

quon_global_context *quon_create_global_context(void);
/* Destroys every cache the context holds, then the context. NULL is ignored. */
void quon_destroy_global_context(quon_global_context *context);

/* A new module with every built-in protocol registered, or NULL on any
 * failure (nothing stays allocated then). The context may be NULL. */
quon_module *quon_create_module(quon_global_context *context);
/* 0 when done or already done; -1 for a NULL module or when a step could not
 * allocate what it needs. A failed finalization keeps failing: the module is
 * then fit only for destruction. */
int quon_finalize_initialization(quon_module *module);
/* Frees everything the module owns, then the module. NULL is ignored. */
void quon_destroy_module(quon_module *module);
size_t quon_module_size(void);

uint32_t quon_api_version(void);
/* "<version>-<commit count>-<short commit hash>", a static text. */
const char *quon_build_revision(void);
/* The crypto layer's version text (a static text). */
const char *quon_crypto_version(void);

/* Reserved entry points: they do not look at their arguments. */
void quon_reserved_release(quon_module *module);
void quon_reserved_reset(quon_module *module);
int quon_reserved_load(quon_module *module, const char *path);
int quon_reserved_query_a(quon_module *module, void *data);
int quon_reserved_query_b(quon_module *module, void *data);
int quon_reserved_query_c(quon_module *module, void *data);
int quon_reserved_query_d(quon_module *module, void *data);

/* ---- Protocol registry -------------------------------------------------- */

/* Bits of quon_protocol_entry.flags. */
#define QUON_PROTOCOL_CLEAR_TEXT 0x01
#define QUON_PROTOCOL_APP 0x02
#define QUON_PROTOCOL_CUSTOM 0x04
#define QUON_PROTOCOL_IP_LIST_LOADED 0x08
#define QUON_PROTOCOL_CARRIER 0x10

#define QUON_PORT_SPANS 5
/* Marker at the end of the built-in sub-protocol lists. */
#define QUON_SUBPROTOCOL_MARKER 65534
/* Ids of the built-in protocols are 0 .. QUON_BUILTIN_PROTOCOLS - 1. */
#define QUON_BUILTIN_PROTOCOLS 497

/* A default port range; first 0 means empty, a single port p is {p, p}.
 * flags: 0 for a built-in default, 1 for a range added by a rule file. */
typedef struct quon_port_span {
    uint16_t first;
    uint16_t last;
    uint8_t flags;
} quon_port_span;

/* One port of a default-port tree, ordered by port. */
typedef struct quon_port_node {
    uint16_t protocol_id;
    uint8_t flags; /* the protocol's custom flag OR'ed with its span's flags */
    uint16_t port;
} quon_port_node;

/* Master first, then the application protocol; 0 means unknown. */
typedef struct quon_protocol_pair {
    uint16_t master;
    uint16_t app;
} quon_protocol_pair;

/* One registry entry per protocol id; an empty name means the id is free. */
typedef struct quon_protocol_entry {
    char name[32];
    uint32_t category;
    uint8_t flags;             /* QUON_PROTOCOL_* bits */
    uint16_t *sub_protocols;   /* protocols whose dissectors are also tried */
    uint32_t sub_protocol_count;
    uint16_t id;               /* equal to the entry's index */
    uint16_t dissector_index;  /* QUON_NO_DISSECTOR when none registered */
    quon_port_span tcp_ports[QUON_PORT_SPANS];
    quon_port_span udp_ports[QUON_PORT_SPANS];
    uint32_t breed;
    uint32_t level;
} quon_protocol_entry;

/* dissector_index of a protocol that no dissector handles. */
#define QUON_NO_DISSECTOR 0xFFFF

/* ---- Dissectors --------------------------------------------------------- */

typedef uint32_t quon_selection_mask;
#define QUON_SELECT_IPV4 0x001u
#define QUON_SELECT_TCP 0x002u
#define QUON_SELECT_UDP 0x004u
#define QUON_SELECT_TCP_OR_UDP 0x008u
#define QUON_SELECT_PAYLOAD 0x010u
#define QUON_SELECT_NO_RETRANSMISSION 0x020u
#define QUON_SELECT_IPV6 0x040u
#define QUON_SELECT_IPV4_OR_IPV6 0x080u
#define QUON_SELECT_ANY_TRANSPORT 0x100u

typedef void (*quon_dissector_fn)(quon_module *module, struct quon_flow *flow);

/* What a failing gate fact stands for: what the dissector's own search does
 * with such a packet. */
#define QUON_GATE_CALL 0    /* no fact: the search is called */
#define QUON_GATE_WAIT 1    /* the search returns and leaves no trace */
#define QUON_GATE_EXCLUDE 2 /* the search excludes itself from the flow */

/* Which packets of a flow a dissector reads. */
#define QUON_GATE_ANY_DIRECTION 0
#define QUON_GATE_INITIATOR 1 /* the packets of the flow's initiator */
#define QUON_GATE_RESPONDER 2 /* the packets of the other side */

/* The cheapest facts that must hold of a packet for a dissector to do
 * anything with it, checked by the walk before the call. Each fact comes with
 * the action that stands for the search's own handling of a packet that
 * fails it; when several fail, the first in this order decides: direction,
 * payload length, first payload byte, ports. A zeroed gate lets every packet
 * through. */
typedef struct quon_dissector_gate {
    uint64_t first_bytes[4]; /* bit b: a payload may start with byte b */
    uint16_t ports[4];       /* one must be the source or destination port */
    uint16_t min_payload;    /* a shorter payload fails */
    uint8_t short_payload;   /* action for a payload under min_payload */
    uint8_t other_first_byte; /* action for a first byte outside first_bytes */
    uint8_t other_port;      /* action when none of ports matches */
    uint8_t direction;       /* QUON_GATE_ANY_DIRECTION, _INITIATOR, _RESPONDER */
    uint8_t other_direction; /* action for a packet of the other side */
    uint8_t port_count;      /* entries of ports in use */
} quon_dissector_gate;

typedef struct quon_dissector_entry {
    char name[16];
    quon_dissector_fn fn;
    quon_selection_mask mask;
    uint16_t index;          /* position in the module's dissector array */
    uint16_t first_protocol; /* first enabled protocol of the registration */
    quon_dissector_gate gate;
} quon_dissector_entry;

/* Registers (or leaves alone) one protocol id. The first registration of an
 * id wins; a second one under another name prints a message. 0, or -1 when
 * the id is 65535 or more or the registry cannot grow. */
int quon_set_proto_defaults(quon_module *module, uint8_t clear_text, uint8_t app_protocol,
                            uint32_t breed, uint32_t id, const char *name, uint32_t category,
                            uint32_t level, const quon_port_span tcp[5],
                            const quon_port_span udp[5], uint8_t custom, uint8_t carrier);
/* Attaches the ids that follow, up to the first -1, as the protocol's
 * sub-protocol list. */
void quon_set_subprotocols(quon_module *module, int protocol_id, ...);
void quon_make_port_ranges(quon_port_span spans[5], uint16_t first1, uint16_t last1,
                           uint16_t first2, uint16_t last2, uint16_t first3, uint16_t last3,
                           uint16_t first4, uint16_t last4, uint16_t first5, uint16_t last5);
void quon_make_ports(quon_port_span spans[5], uint16_t port1, uint16_t port2, uint16_t port3,
                     uint16_t port4, uint16_t port5);

/* Inserts the ports of one span into a default-port tree, one node per
 * port. A port already in the tree passes to protocol_id (flags OR'ed in)
 * and ends the span there: its later ports are not inserted. */
void quon_add_default_ports(const quon_port_span *span, uint16_t protocol_id, uint8_t custom,
                            quon_tree_node **tree);

/* The registry array, indexed by id (NULL for a NULL module). */
quon_protocol_entry *quon_protocol_table(quon_module *module);
bool quon_protocol_id_valid(const quon_module *module, uint16_t id);
quon_protocol_entry *quon_protocol_entry_by_id(quon_module *module, uint16_t id);
/* Lowest id whose name matches case-insensitively; 0 when none. */
uint16_t quon_protocol_id_by_name(const quon_module *module, const char *name);
/* "Master.App" -> app << 16 | master; "Name" -> its id; 0 when the part
 * after the dot is unknown. */
uint32_t quon_protocol_pair_by_name(const quon_module *module, const char *text);
/* The number of registered protocols once finalized, else 0. */
uint32_t quon_protocol_count(const quon_module *module);
bool quon_protocol_is_custom(const quon_module *module, uint16_t id);
bool quon_protocol_enabled(const quon_module *module, int id);
bool quon_protocol_monitored(const quon_module *module, int id);
/* Custom ids map to the id their rule gave them; others stay. */
uint16_t quon_external_protocol_id(const quon_module *module, uint16_t id);
void quon_set_custom_protocol_user_id(quon_module *module, uint16_t custom_id, uint16_t user_id);
uint16_t quon_internal_protocol_id(const quon_module *module, uint16_t user_id);
void quon_set_protocol_breed(quon_module *module, uint16_t id, uint32_t breed);
void quon_set_protocol_category(quon_module *module, uint16_t id, uint32_t category);
uint32_t quon_protocol_level(const quon_module *module, uint16_t id);
bool quon_protocol_is_carrier(const quon_module *module, uint16_t id);
bool quon_protocol_is_dns(const quon_module *module, uint16_t id);
bool quon_protocol_is_network(const quon_module *module, uint16_t id);
/* pair: master in the low half, application in the high half. */
bool quon_protocol_is_encrypted(const quon_module *module, uint32_t pair);
/* Folds a pair whose halves say the same thing; true when rewritten. */
bool quon_normalize_protocol_pair(const quon_module *module, quon_protocol_pair *pair);
/* 1 TCP, 2 UDP, 3 either, 0 none or not finalized. */
int quon_protocol_dissector_transport(const quon_module *module, uint16_t id);

/* ==== Knobs, flow records, risk table ==================================== */

typedef struct quon_flow quon_flow;
typedef struct quon_config quon_config;

/* ---- Configuration knobs ------------------------------------------------ */

/* Knob values are texts. Every set happens before finalization. */

/* 0 set; -1 missing module, parameter or value; -2 no such knob; -3 value
 * refused; -4 module already finalized; -5 the knob's check refused it.
 * protocol NULL (or the text "NULL") addresses the global knobs. */
int quon_set_config(quon_module *module, const char *protocol, const char *parameter,
                    const char *value);
/* The number as "%llu", then quon_set_config. */
int quon_set_config_number(quon_module *module, const char *protocol, const char *parameter,
                           unsigned long long value);
/* The knob's value as text in buffer (always terminated), or NULL for missing
 * arguments, size <= 0, no such knob, or a mask knob that names nothing. */
char *quon_read_config(quon_module *module, const char *protocol, const char *parameter,
                       char *buffer, int size);
/* One line per knob with its value, default and range. Returns 0. */
int quon_print_config(quon_module *module, FILE *stream);
/* Allocates the record's bit masks and applies every knob's default. 0, or
 * -1 when a mask cannot be allocated. */
int quon_apply_config_defaults(quon_config *config, uint16_t protocol_count);
/* Releases what the record owns (its bit masks). */
void quon_release_config(quon_config *config);
/* Check of the lru.<kind>.scope knobs: a shared cache needs a global context;
 * without one the field is reset to 0 and -1 is returned. */
int quon_check_lru_scope(quon_module *module, void *field, const char *protocol,
                         const char *parameter);
/* A risk named by its decimal id (1..60), its short name ("url_possible_xss")
 * or its code name ("QUON_URL_POSSIBLE_XSS"); 0 when none. */
uint32_t quon_risk_id_by_name(const char *text);
/* A protocol named by its decimal id (1 .. internal count - 1) or its
 * registry name (any case); 0 when none. */
uint16_t quon_knob_protocol_id(quon_module *module, const char *text);

/* ---- Flow risks: ids, severities, the risk table ------------------------ */

typedef enum quon_risk {
    QUON_NO_RISK = 0,
    QUON_URL_POSSIBLE_XSS = 1,
    QUON_URL_POSSIBLE_SQL_INJECTION = 2,
    QUON_URL_POSSIBLE_RCE_INJECTION = 3,
    QUON_BINARY_APPLICATION_TRANSFER = 4,
    QUON_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT = 5,
    QUON_TLS_SELFSIGNED_CERTIFICATE = 6,
    QUON_TLS_OBSOLETE_VERSION = 7,
    QUON_TLS_WEAK_CIPHER = 8,
    QUON_TLS_CERTIFICATE_EXPIRED = 9,
    QUON_TLS_CERTIFICATE_MISMATCH = 10,
    QUON_HTTP_SUSPICIOUS_USER_AGENT = 11,
    QUON_NUMERIC_IP_HOST = 12,
    QUON_HTTP_SUSPICIOUS_URL = 13,
    QUON_HTTP_SUSPICIOUS_HEADER = 14,
    QUON_TLS_NOT_CARRYING_HTTPS = 15,
    QUON_SUSPICIOUS_DGA_DOMAIN = 16,
    QUON_MALFORMED_PACKET = 17,
    QUON_SSH_OBSOLETE_CLIENT_VERSION_OR_CIPHER = 18,
    QUON_SSH_OBSOLETE_SERVER_VERSION_OR_CIPHER = 19,
    QUON_SMB_INSECURE_VERSION = 20,
    QUON_MISMATCHING_PROTOCOL_WITH_IP = 21,
    QUON_UNSAFE_PROTOCOL = 22,
    QUON_DNS_SUSPICIOUS_TRAFFIC = 23,
    QUON_TLS_MISSING_SNI = 24,
    QUON_HTTP_SUSPICIOUS_CONTENT = 25,
    QUON_RISKY_ASN = 26,
    QUON_RISKY_DOMAIN = 27,
    QUON_MALICIOUS_FINGERPRINT = 28,
    QUON_MALICIOUS_SHA1_CERTIFICATE = 29,
    QUON_DESKTOP_OR_FILE_SHARING_SESSION = 30,
    QUON_TLS_UNCOMMON_ALPN = 31,
    QUON_TLS_CERT_VALIDITY_TOO_LONG = 32,
    QUON_TLS_SUSPICIOUS_EXTENSION = 33,
    QUON_TLS_FATAL_ALERT = 34,
    QUON_SUSPICIOUS_ENTROPY = 35,
    QUON_CLEAR_TEXT_CREDENTIALS = 36,
    QUON_DNS_LARGE_PACKET = 37,
    QUON_DNS_FRAGMENTED = 38,
    QUON_INVALID_CHARACTERS = 39,
    QUON_POSSIBLE_EXPLOIT = 40,
    QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE = 41,
    QUON_PUNYCODE_IDN = 42,
    QUON_ERROR_CODE_DETECTED = 43,
    QUON_HTTP_CRAWLER_BOT = 44,
    QUON_ANONYMOUS_SUBSCRIBER = 45,
    QUON_UNIDIRECTIONAL_TRAFFIC = 46,
    QUON_HTTP_OBSOLETE_SERVER = 47,
    QUON_PERIODIC_FLOW = 48,
    QUON_MINOR_ISSUES = 49,
    QUON_TCP_ISSUES = 50,
    QUON_UNRESOLVED_HOSTNAME = 51,
    QUON_TLS_ALPN_SNI_MISMATCH = 52,
    QUON_MALWARE_HOST_CONTACTED = 53,
    QUON_BINARY_DATA_TRANSFER = 54,
    QUON_PROBING_ATTEMPT = 55,
    QUON_OBFUSCATED_TRAFFIC = 56,
    QUON_SLOW_DOS = 57,
    QUON_NON_PQC = 58,
    QUON_AI_INFERENCE_TRAFFIC = 59,
    QUON_NON_PQC_FLOW = 60,
    /* One past the last risk: the end row of the table and the "unknown"
     * answer of name lookups. */
    QUON_MAX_RISK = 61
} quon_risk;

typedef enum quon_severity {
    QUON_SEVERITY_LOW = 1,
    QUON_SEVERITY_MEDIUM = 2,
    QUON_SEVERITY_HIGH = 3,
    QUON_SEVERITY_SEVERE = 4,
    QUON_SEVERITY_CRITICAL = 5,
    QUON_SEVERITY_EMERGENCY = 6
} quon_severity;

/* One row per risk id 0..60 plus the end row (id 61). */
typedef struct quon_risk_info {
    uint32_t risk;         /* quon_risk */
    uint32_t severity;     /* quon_severity */
    uint32_t client_share; /* percent of the score that goes to the client */
} quon_risk_info;

/* The row of a risk id; ids past the table give the end row. */
const quon_risk_info *quon_get_risk_info(uint32_t risk);

/* ---- Flow records and classification results ---------------------------- */

typedef enum quon_flow_state {
    QUON_FLOW_CLASSIFYING = 0, /* nothing settled */
    QUON_FLOW_CLASSIFIED = 1,  /* a protocol has been recorded */
    QUON_FLOW_MONITORING = 2,  /* a dissector keeps watching; no changes */
    QUON_FLOW_DONE = 3         /* end-of-classification checks have run */
} quon_flow_state;

#define QUON_STACK_DEPTH 8

/* Protocols recorded for a flow, bottom first. */
typedef struct quon_protocol_stack {
    uint16_t ids[QUON_STACK_DEPTH];
    uint16_t count;
} quon_protocol_stack;

/* Optional per-packet hints from the host. */
typedef struct quon_input_info {
    /* 1 the packet comes from the side that opened the flow, 2 from the
     * other side, 0 unknown (the tracker then writes 1 or 2 here). */
    uint8_t initiator;
    /* 1: take the TCP handshake as seen; non-zero: do not follow it. */
    uint8_t handshake_seen;
} quon_input_info;

/* What packet processing and giving up return. Protocol ids are external
 * ids (custom protocols appear under the ids their rules gave). */
typedef struct quon_classification {
    uint16_t master;
    uint16_t app;
    quon_protocol_stack stack; /* entries past count are 0 */
    uint16_t protocol_by_ip;
    uint32_t category;
    uint32_t breed;
    uint16_t fpc_master;
    uint16_t fpc_app;
    uint32_t fpc_confidence;
    void *ip_category_data;
    uint32_t state; /* quon_flow_state */
} quon_classification;

/* Bytes a host allocates, zero-filled, for each flow (at most 1,024). Every
 * byte of a new flow's record must be zero: zero is the initial state of
 * each member, and the library has no other way to tell a new flow from an
 * old one. Memory fresh from the system (calloc, an anonymous mapping) is
 * zero already; a record reused after quon_release_flow_data must be
 * cleared whole again, since the release frees and clears the heap members
 * only and leaves the old flow's counters, protocols and flags in place. */
size_t quon_flow_size(void);
void quon_clear_flow_protocol(quon_flow *flow);
uint16_t quon_flow_master_protocol(const quon_flow *flow);
uint16_t quon_flow_app_protocol(const quon_flow *flow);
uint32_t quon_flow_category(const quon_flow *flow);
/* Writes master, app and category; other fields are left alone. */
void quon_flow_protocols(const quon_flow *flow, quon_classification *out);
quon_classification quon_build_classification(quon_module *module, const quon_flow *flow);
bool quon_classification_is_known(const quon_classification *classification);

/* Pairs packed into a u32: master in the low half, application in the high. */
static inline uint32_t quon_pack_pair(uint16_t master, uint16_t app) {
    return (uint32_t)master | ((uint32_t)app << 16);
}
bool quon_pair_contains(uint32_t pair, uint16_t id);
bool quon_pair_is_unknown(uint32_t pair);
/* strict: equal pairs. Otherwise: a non-zero half of b occurs in a. */
bool quon_pair_matches(uint32_t a, uint32_t b, bool strict);
uint16_t quon_pair_master_or_app(uint32_t pair);
uint16_t quon_pair_app_or_master(uint32_t pair);
/* "master.app" when both are set and differ, else the one id. Returns buf. */
char *quon_pair_ids_text(uint32_t pair, char *buf, size_t size);

void quon_stack_reset(quon_protocol_stack *stack);
bool quon_stack_contains(const quon_protocol_stack *stack, uint16_t id);
/* Some entry is a TLS-family protocol (POPS, SMTPS, DTLS, IMAPS, TLS, QUIC,
 * FTPS). */
bool quon_stack_is_encrypted(const quon_protocol_stack *stack);
/* Some entry is HTTP, HTTP_Connect or HTTP_Proxy. */
bool quon_stack_is_tunnel(const quon_protocol_stack *stack);
/* The protocol that carries the flow, looking through TLS and SRTP. */
uint16_t quon_stack_lower(const quon_protocol_stack *stack);
/* The protocol that best names the application. */
uint16_t quon_stack_app(const quon_protocol_stack *stack);

/* ==== end of knobs, flow records, risk table ============================= */

/* ==== Rule, configuration and list files ================================= */

/* Every loader changes a module before finalization only: afterwards it says
 * so and returns -1. Path forms print "Unable to open file %s [%s]" when the
 * file cannot be opened. */

/* Protocols file: one rule a line ('#' starts a comment line), lines of any
 * length, each applied with quon_apply_protocol_rule. 0; -1 bad arguments or
 * a file that cannot be opened; -2 no memory. */
int quon_read_protocol_rules_file(quon_module *module, const char *path);
int quon_read_protocol_rules_stream(quon_module *module, FILE *stream);
/* One rule line, cut up in place: "rule,rule,...@Protocol[=id][,cat=N]
 * [,breed=N]" (rules tcp:, udp:, ip:, ipv6:, host:, ja4:, quonfp:, url:),
 * or a global "trusted_issuer_dn:DN", "ip_risk_mask:ADDRESS=MASK",
 * "ipv6_risk_mask:[ADDRESS]=MASK" or "host_risk_mask:HOST=MASK". A protocol
 * the registry does not know is created as a custom one. */
void quon_apply_protocol_rule(quon_module *module, char *line);
/* Configuration file: "parameter,value" or "protocol,parameter,value" lines
 * for quon_set_config. 0; -1 bad arguments; -2 a line with a missing field;
 * else the first failing setting's code (-3 also for files that include
 * each other too deeply). Lines with another number of commas are reported
 * and skipped. */
int quon_load_config_file(quon_module *module, FILE *stream);
/* Address list of one protocol: "address[/len][:port]" lines, IPv6 when the
 * line holds ':'. Rows added, minus the number of bad lines when there were
 * any, -1 when the file cannot be opened. The stream form gives 0 without a
 * module or stream. */
int quon_load_protocol_address_file(quon_module *module, const char *path, uint16_t protocol);
int quon_load_protocol_address_stream(quon_module *module, FILE *stream, uint16_t protocol);
/* Every "<protocol id>_<name>.list" of a directory, with
 * quon_load_protocol_address_file. Files loaded, minus the number of files
 * that failed when any did; -1 bad arguments or a directory that cannot be
 * opened. */
int quon_load_ip_list_dir(quon_module *module, const char *directory);
/* Risky domains, one a line, into the module's risky-domain automaton, which
 * is compiled at the end of the first list: a second list adds nothing.
 * Names accepted; -1 bad arguments or a file that cannot be opened. */
int quon_load_risky_domains(quon_module *module, const char *path);
int quon_load_risky_domains_stream(quon_module *module, FILE *stream);
/* Malicious JA4C fingerprints, one a line (anything from a ',' on is
 * ignored). Fingerprints added; -1 bad arguments, a file that cannot be
 * opened or no map. */
int quon_load_ja4c_list(quon_module *module, const char *path);
int quon_load_ja4c_list_stream(quon_module *module, FILE *stream);
/* Malicious certificate SHA-1 fingerprints: the 40 hexadecimal digits of a
 * line, or those between its first and second ','. Fingerprints added; the
 * same failures. */
int quon_load_cert_sha1_list(quon_module *module, const char *path);
int quon_load_cert_sha1_list_stream(quon_module *module, FILE *stream);
/* Risk mask (the risks kept) of an address, "a.b.c.d[/len]" or
 * "[v6][/len]". 0; -1 an address that does not parse or no memory; -2 an
 * empty text or no table. */
int quon_add_ip_risk_mask(quon_module *module, const char *text, uint64_t mask);
/* A certificate issuer whose certificates raise no self-signed risk; a DN in
 * double quotes ends at the closing quote (127 characters at most). 0; -1 no
 * text; -2 or -3 no memory. */
int quon_add_trusted_issuer_dn(quon_module *module, const char *dn);

/* ==== end of rule, configuration and list files ========================== */

/* ==== Flow risks ========================================================== */

/* Raising and clearing. Risk ids outside 1..63 are ignored. */

/* Nothing for a NULL flow or a risk the flow_risk knobs disabled; otherwise
 * quon_store_risk. text may be NULL. */
void quon_raise_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text);
/* Sets the risk's bit (unless the flow's host exceptions forbid it) and keeps
 * the text as its note: at most 8 notes; a second text for a risk is
 * appended as "old;new" (at most 1,023 characters) unless the old note
 * already contains it; the entropy note is never changed. */
void quon_store_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *text);
/* Clears the bit and, when texts are kept for the risk, its note. */
void quon_clear_risk(quon_module *module, quon_flow *flow, uint32_t risk);
bool quon_has_risk(const quon_flow *flow, uint32_t risk);
/* The two flow_risk knob masks: the risk may be raised / keeps its text. */
bool quon_risk_enabled(const quon_module *module, uint32_t risk);
bool quon_risk_info_enabled(const quon_module *module, uint32_t risk);

/* Names, descriptions, severities, scores. */

/* "QUON_TCP_ISSUES" for 50, "Unknown risk" for ids past the table. */
const char *quon_risk_code_name(uint32_t risk);
/* The id whose code name equals text exactly; QUON_MAX_RISK when none. */
uint32_t quon_risk_by_code_name(const char *text);
/* The description; for 0 and ids past 60 the id as decimal text in a
 * per-thread buffer that the next call overwrites. */
const char *quon_risk_description(uint32_t risk);
/* "Low" .. "Emergency"; "" for other values. */
const char *quon_severity_name(uint32_t severity);
/* Low 10, Medium 50, High 100, Severe 150, Critical 200, Emergency 250;
 * 0 for other values. */
uint16_t quon_severity_score(uint32_t severity);
/* Sum of the scores of the set risks (bits 0..60); each risk's score is split
 * by its client share (client = score * share / 100, server the rest). Either
 * out pointer may be NULL. */
uint16_t quon_risk_score(uint64_t risks, uint16_t *client, uint16_t *server);
/* One line per risk 1..60 with code name, description, severity and scores;
 * NULL writes to standard output. */
void quon_dump_risk_table(FILE *stream);

/* Notes as one text: sorted by decreasing risk id, joined by ';' (json
 * false) or as a JSON object from risk id to text (json true); cut to
 * size - 1 characters and terminated. NULL when the flow has no notes or
 * the buffer is unusable. */
char *quon_risk_notes_text(const quon_flow *flow, char *buffer, size_t size, bool json);

/* The "flow_risk" object of a flow's JSON: per set risk, keyed by its id,
 * "risk", "severity" and "risk_score". Nothing for 0. 0, or -1 when the
 * serializer refused a write. */
int quon_risk_json(quon_serializer *serializer, uint64_t risks);
/* The "risk_score" object with "total", "client" and "server" of the given
 * risks. Nothing for 0. */
int quon_risk_score_json(quon_serializer *serializer, uint64_t risks);

/* Exceptions: risk masks by host name and by address. */

/* Applies the host and address masks once each (host only once a host name
 * exists) and drops the risks they forbid. Nothing while no risk is set. */
void quon_apply_risk_exceptions(quon_module *module, quon_flow *flow);
/* True when a host risk-mask pattern matches host; with a flow, its mask is
 * ANDed into the flow's exception mask. */
bool quon_host_risk_mask(quon_module *module, quon_flow *flow, const char *host);
/* ANDs the mask of the longest address risk-mask prefix holding address
 * into the flow's exception mask; no prefix changes nothing. The flow's
 * family picks the IPv4 or the IPv6 table. */
void quon_ip_risk_mask(quon_module *module, quon_flow *flow, const quon_ip_address *address);

typedef enum quon_risk_exception_kind {
    QUON_RISK_EXCEPTION_HOST = 0,   /* value: host name */
    QUON_RISK_EXCEPTION_ISSUER = 1, /* value: certificate issuer DN */
    QUON_RISK_EXCEPTION_IPV4 = 2    /* value: dotted-quad IPv4 address */
} quon_risk_exception_kind;

typedef struct quon_risk_exception_item {
    uint32_t kind; /* quon_risk_exception_kind */
    const char *value;
} quon_risk_exception_item;

/* True when any item is covered by an exception: a host with a risk-mask
 * pattern, a trusted issuer, an IPv4 address whose mask is not all ones. */
bool quon_risk_exception_match(quon_module *module, uint32_t count,
                               const quon_risk_exception_item *items);
/* Exact comparison against the trusted issuer DNs. */
bool quon_is_trusted_issuer(quon_module *module, const char *issuer);

/* Checks. */

/* The end-of-classification checks: refused connections, slow handshakes,
 * probing, a protocol on a port not its own, a protocol that does not match
 * its server address; then the flow is done (unless monitored). Runs its
 * checks even when called twice. */
void quon_check_flow_risks(quon_module *module, quon_flow *flow);
/* Unidirectional traffic: made once, when the flow is given up or reaches
 * its packet limit, since a flow classified on its first packet may still
 * be answered. Broadcast, multicast and one-way protocols are exempt. */
void quon_check_unidirectional_traffic(quon_module *module, quon_flow *flow);
/* Raises or clears the suspicious-entropy risk from the flow's payload
 * entropy. */
void quon_check_entropy_risk(quon_module *module, quon_flow *flow);
/* "Entropy: %.3f (<class>?)" into buffer; returns buffer. */
char *quon_entropy_text(char *buffer, size_t size, float entropy);
/* Tests the decoded query values of url for script and SQL injection. On a
 * hit raises the matching risk on flow (when given) and returns its id
 * (QUON_URL_POSSIBLE_XSS or QUON_URL_POSSIBLE_SQL_INJECTION); otherwise
 * QUON_HTTP_SUSPICIOUS_URL when url holds "..", else 0. */
uint32_t quon_check_url(quon_module *module, quon_flow *flow, const char *url);
/* The desktop-sharing risk with "Found AnyDesk" when protocol is AnyDesk. */
void quon_raise_anydesk_risk(quon_module *module, quon_flow *flow, uint16_t protocol);

/* Common TLS ALPN values. */

/* Adds the common ALPN texts to the module's ALPN automaton (before it is
 * compiled). Returns the number added, -1 without a module or automaton. */
int quon_load_common_alpns(quon_module *module);
/* The text (length bytes) is one of the common ALPN values. */
bool quon_is_common_alpn(quon_module *module, const char *text, size_t length);

/* "Expected on port 443" for a protocol's five default spans of one
 * transport: built-in spans only, up to the first empty one, within the
 * 64-byte out buffer. */
void quon_expected_ports_text(const quon_port_span spans[5], char out[64]);

/* ==== end of flow risks =================================================== */

/* ==== Plug-ins, protocol table, packet parsing, flow tracking =========== */

/* ---- Plug-ins ------------------------------------------------------------ */

/* Loads the shared objects "*.so" of a directory (names starting with '.'
 * are skipped) whose "PluginEntryFctn" returns a descriptor of this API
 * version; at most 31 per module. The directory is trusted code: whatever it
 * holds runs inside the host. Returns the number loaded, or minus the number
 * of candidates that failed; -1 for a missing module or path or a directory
 * that cannot be opened. */
int quon_load_plugins(quon_module *module, const char *directory);
/* Closes every loaded shared object, in load order. Flows holding plug-in
 * data must be released before (module destruction calls this first). */
void quon_unload_plugins(quon_module *module);
/* Calls every loaded plug-in's module hook in load order; 0. */
int quon_run_plugin_hooks(quon_module *module);

/* ---- Protocol dump and option listing ------------------------------------ */

/* Finalizes the module when needed, then writes one line per protocol: id,
 * external id, name, transport, "X" unless an application protocol, breed,
 * category, UDP and TCP default ports ("-" when none), custom flag. */
void quon_write_protocol_table(quon_module *module, FILE *stream);
/* Option lines for user interfaces: kind 0 protocols, 1 categories, 2
 * risks; any other kind writes a warning line. */
void quon_print_options(int kind, FILE *stream);
/* Appends the used spans ("%d," or "%d-%d,") to a zeroed 128-byte buffer,
 * drops the last ',' and returns the buffer. */
char *quon_ports_text(char buffer[128], const quon_port_span spans[5]);

/* ---- Packet parsing ----------------------------------------------------- */

/* Finds the transport header of an IP packet: 0 with its start, length and
 * IP protocol number, 1 when the packet is not usable (short, malformed, a
 * later fragment). Flag bit 0 refuses IPv6, bit 1 IPv4; out pointers may be
 * NULL. The module may be NULL. */
int quon_locate_l4(quon_module *module, const uint8_t *packet, uint16_t length,
                   const uint8_t **l4, uint16_t *l4_length, uint8_t *protocol, uint8_t flags);
int quon_find_l4(const uint8_t *packet, uint16_t length, const uint8_t **l4,
                 uint16_t *l4_length, uint8_t *protocol, uint8_t flags);
bool quon_ipv4_header_valid(quon_module *module, const uint8_t *header, uint16_t length);
/* Steps over IPv6 extension headers; `remaining` is the captured length
 * after the fixed header. 0 when an upper-layer header was reached, 1 for a
 * malformed chain, a later fragment or "no next header". */
int quon_walk_ipv6_extensions(uint16_t remaining, const uint8_t **l4, uint16_t *l4_length,
                              uint8_t *next_header);
/* Splits the current payload into CR LF lines and fills the header slots,
 * once per packet. */
void quon_parse_packet_lines(quon_module *module, quon_flow *flow);
/* Fills the header slot of the line being completed (index line_count). */
void quon_classify_header_line(quon_module *module);
/* The flow's server address is a broadcast or multicast address. */
bool quon_flow_to_broadcast(const quon_flow *flow);

/* ---- Flow tracking ------------------------------------------------------ */

bool quon_packet_from_initiator(const quon_module *module, const quon_flow *flow);
bool quon_packet_from_responder(const quon_module *module, const quon_flow *flow);
/* True for a flow that is not TCP; for TCP, SYN, SYN+ACK and ACK were seen. */
bool quon_tcp_handshake_seen(const quon_flow *flow);
/* Time of the flow's latest packet in seconds; 0 for NULL. */
uint64_t quon_flow_time_seconds(const quon_flow *flow);

/* ==== end of plug-ins, protocol table, packet parsing, flow tracking ==== */

/* ==== Packet processing, flow release, flow strings ===================== */

/* How a classification was reached. */
typedef enum quon_confidence {
    QUON_CONFIDENCE_UNKNOWN = 0,
    QUON_CONFIDENCE_MATCH_BY_PORT = 1,
    QUON_CONFIDENCE_VEXL = 2,
    QUON_CONFIDENCE_DPI_PARTIAL = 3,
    QUON_CONFIDENCE_DPI_PARTIAL_CACHE = 4,
    QUON_CONFIDENCE_DPI_CACHE = 5,
    QUON_CONFIDENCE_DPI = 6,
    QUON_CONFIDENCE_MATCH_BY_IP = 7,
    QUON_CONFIDENCE_DPI_AGGRESSIVE = 8,
    QUON_CONFIDENCE_MATCH_BY_CUSTOM_RULE = 9
} quon_confidence;

/* ---- Packet processing -------------------------------------------------- */

/* Classifies one packet of a flow. packet starts at the IP header; time_ms
 * is the packet's time; info may be NULL. A NULL module or flow, or a module
 * not finalized, gives a zeroed classification; a flow that is done is only
 * reported. */
quon_classification quon_classify_packet(quon_module *module, quon_flow *flow,
                                         const uint8_t *packet, uint16_t length,
                                         uint64_t time_ms, quon_input_info *info);
/* Records a classification: normalises the pair (an application of 0 takes
 * the master; a master equal to the application is dropped), applies the
 * address-guess rewrites, raises the protocol's risks and updates the
 * protocol stack. Refused (with a message) while the flow is monitored. */
void quon_set_flow_protocol(quon_module *module, quon_flow *flow, uint16_t app_id,
                            uint16_t master_id, quon_confidence confidence);
/* Sets the application and keeps the flow's master (or its current
 * application as master when it has no master). */
void quon_set_flow_app_protocol(quon_module *module, quon_flow *flow, uint16_t app_id,
                                quon_confidence confidence);
/* Category and breed of a classified flow. */
void quon_fill_flow_category(quon_module *module, quon_flow *flow);
/* Turns a flow on the STUN ports 3478..3481 into a Teams call over master
 * and remembers the far endpoint in the msteams cache. */
void quon_set_teams_call(quon_module *module, quon_flow *flow, uint16_t master_id);

/* Payload tests of packet processing, on one payload. */

/* Looks like the first bytes of a fully encrypted stream: about half of
 * the bits set, not starting with printable text, no printable run of 20
 * and at most half printable bytes. */
bool quon_payload_looks_fully_encrypted(const uint8_t *payload, uint16_t length);
/* Bit 0: a PE executable, bit 1: an ELF binary, bit 2: a script with "#!". */
#define QUON_PAYLOAD_PE 0x01u
#define QUON_PAYLOAD_ELF 0x02u
#define QUON_PAYLOAD_SCRIPT 0x04u
uint32_t quon_payload_executable_kind(const uint8_t *payload, uint16_t length);

/* ---- Flow release and flow strings -------------------------------------- */

/* Frees everything the flow holds, not the record. NULL does nothing; a
 * second call finds nothing left. Before the record serves another flow it
 * must be zeroed whole (see quon_flow_size). */
void quon_release_flow_data(quon_flow *flow);
/* quon_release_flow_data, then the record through the flow-free hook (or
 * quon_release_memory without one). */
void quon_release_flow(quon_flow *flow);
/* quon_release_flow_data, then the record through quon_release_memory. */
void quon_dispose_flow(quon_flow *flow);
/* Only the risk notes, the reassembly records, the payload track, the host
 * name and the TLS reassembly state. */
void quon_release_flow_common(quon_flow *flow);
/* quon_release_flow_common, then the record through quon_release_memory:
 * for flows that hold nothing else. */
void quon_free_flow(quon_flow *flow);

/* Bits of quon_set_flow_host_name's flags. */
#define QUON_HOST_LOWER_CASE 0x01    /* A-Z to a-z */
#define QUON_HOST_PRINTABLE 0x02     /* TAB to blank, other non-printable to '?' */
#define QUON_HOST_TRIM_BLANKS 0x04   /* trailing blanks removed */
#define QUON_HOST_REMOVE_PORT 0x08   /* a trailing ":port" removed */
/* Replaces the flow's host name by a copy of text (cut at its first NUL)
 * normalised by flags. The stored text, or NULL when text is NULL or empty
 * (the old name stays) or the copy fails (the flow has no name then). */
char *quon_set_flow_host_name(quon_flow *flow, const char *text, size_t length, int flags);
/* Keeps the flow's first user agent: the stored copy, or NULL when one was
 * already kept, length is 0 or memory ran out. */
char *quon_set_flow_user_agent(quon_flow *flow, const char *text, size_t length);

/* A pointer of the host's own, kept with the module and never used by it. */
void quon_attach_user_data(quon_module *module, void *user_data);
void *quon_fetch_user_data(quon_module *module);

/* ==== end of packet processing, flow release, flow strings =============== */

/* ==== Guessing, address lookups and address lists ======================== */

/* How the first packet classified a flow (the classification's fpc). */
typedef enum quon_fpc_confidence {
    QUON_FPC_UNKNOWN = 0,
    QUON_FPC_IP_ADDRESS = 1,
    QUON_FPC_DNS = 2,
    QUON_FPC_DPI = 3,
    QUON_FPC_CUSTOM_RULE = 4
} quon_fpc_confidence;

/* ---- Giving up and guessing --------------------------------------------- */

/* Gives up on the flow: the final guess (a dissector's hint, the caches of
 * earlier flows, then the first-packet guesses as dpi.guess_on_giveup and
 * dpi.guess_ip_before_port allow), then the flow's classification. Zeroed
 * for a NULL module or flow. */
quon_classification quon_give_up(quon_module *module, quon_flow *flow);
/* A guess for traffic the host never handed over, or a flow that ended
 * unclassified. Addresses and ports in host order; flow may be NULL. Master,
 * application and category are set, every other field is 0. */
quon_classification quon_guess_undetected_protocol(quon_module *module, quon_flow *flow,
                                                   uint8_t ip_protocol, uint32_t source,
                                                   uint16_t source_port, uint32_t destination,
                                                   uint16_t destination_port);
/* The guess from the flow's first-packet guesses, or from the IP protocol
 * number alone; ids are external ids. */
quon_classification quon_guess_protocol_by_transport(quon_module *module, quon_flow *flow,
                                                     uint8_t ip_protocol);
/* The flow's address guess; without a flow the protocol of the source
 * address, else of the destination (host order). */
uint16_t quon_guess_by_ipv4_addresses(quon_module *module, quon_flow *flow, uint32_t source,
                                      uint32_t destination);
/* Classifies an IPv4 flow without a host name by its address guess. */
void quon_apply_ipv4_address_guess(quon_module *module, quon_flow *flow);

/* ---- Address lookups and address lists ---------------------------------- */

/* False for 10/8, 172.16/12, 192.168/16, 127/8 and 224/4 (host order). */
bool quon_ipv4_is_public(uint32_t address);
/* The protocol of the longest prefix covering the address, 0 for none.
 * IPv4 addresses (network order) that are not public are only looked up
 * once a custom protocol exists. The port forms (port in network order)
 * take the first of the prefix's entries whose port is 0 or the port. */
uint16_t quon_protocol_by_ipv4(quon_module *module, const uint32_t *address);
uint16_t quon_protocol_by_ipv6(quon_module *module, const uint8_t address[16]);
uint16_t quon_protocol_by_prefix(quon_module *module, const quon_address_prefix *prefix);
uint16_t quon_protocol_by_ipv4_port(quon_module *module, const uint32_t *address, uint16_t port);
uint16_t quon_protocol_by_ipv6_port(quon_module *module, const uint8_t address[16],
                                    uint16_t port);
/* The risk an address list names for the address, 0 for none. */
uint16_t quon_risk_by_ipv4(quon_module *module, const uint32_t *address);
uint16_t quon_risk_by_ipv6(quon_module *module, const uint8_t address[16]);
/* Adds a rule address: "a.b.c.d[/len][:port]", a host name (resolved),
 * "[v6][/len][:port]" or a bare IPv6 address. text is cut up in place. 0 on
 * success (also when the prefix is refused), -1 for a text or port that
 * does not parse, a name that does not resolve, no table or no memory. */
int quon_add_address_rule(quon_module *module, char *text, uint16_t protocol, bool ipv6);
/* Reads a list file of "address[/len]" lines ('#' starts a comment line)
 * into the table under protocol. The number of prefixes stored (a prefix
 * that already holds two protocols is not), -1 for NULL arguments or a file
 * that cannot be opened. */
int quon_prefix_table_load_file(quon_prefix_table *table, const char *path, uint16_t protocol);
/* The same into the module's protocol-by-address table. */
int quon_load_address_list_file(quon_module *module, const char *path, uint16_t protocol);
/* Search counters of one trie: 0/1 the IPv4/IPv6 trie of the risk-mask
 * table, 2/3 of the risk-list table, 4/5 of the protocol-by-address table.
 * A missing table zeroes *out and gives -1; a NULL argument or another
 * selector gives -1 without writing. */
int quon_prefix_table_search_counts(quon_module *module, uint32_t selector,
                                    quon_search_counters *out);

/* ==== end of guessing, address lookups and address lists ================= */

/* ==== Flow export ======================================================== */

/* An address with its port as a dissector keeps it (port in host order). */
typedef struct quon_address_port {
    quon_ip_address address;
    uint16_t port;  /* 0: nothing kept */
    uint8_t flags;  /* bit 0: IPv6 */
} quon_address_port;

/* Writes one flow's record: its endpoints ("src_ip", "dest_ip", the ports
 * when not 0, "vlan_id" when not 0, "ip"), its TCP and flow fingerprints,
 * "proto" (the transport's name), then quon_serialize_classification. IPv4
 * addresses and ports are in network order; the IPv6 pointers (16 bytes
 * each) are read only when ip_version is not 4. The serializer decides the
 * form (TLV, JSON or CSV). 0, or -1 for a NULL flow (nothing written) or when
 * the serializer refused a write. */
int quon_serialize_flow(quon_module *module, quon_flow *flow, uint8_t ip_version,
                        uint8_t l4_protocol, uint16_t vlan_id, uint32_t src_ipv4,
                        uint32_t dst_ipv4, const uint8_t *src_ipv6, const uint8_t *dst_ipv6,
                        uint16_t src_port, uint16_t dst_port,
                        quon_classification classification, quon_serializer *serializer);
/* The "quon" block: risks, confidence, the protocol result with its names,
 * host name and registrable domain, media types, the block of the flow's
 * protocol (the master, else the application, picks it), then the keys of
 * the flow's plug-in. 0, or -1 for a NULL flow (nothing written) or when the
 * serializer refused a write. */
int quon_serialize_classification(quon_module *module, quon_flow *flow,
                                  quon_serializer *serializer,
                                  quon_classification classification);

/* The host name worth exporting: the flow's host_name when the
 * classification's application (or else its master) is a protocol that
 * carries one (DNS, HTTP, SMTP, STUN, TLS and QUIC after a ClientHello, ...);
 * otherwise NULL. */
const char *quon_flow_host_name(const quon_flow *flow, const quon_classification *classification);
/* The protocol of a flow of the TLS family: its master, else its
 * application; else DTLS when the flow is not TCP or carries DTLS inside
 * STUN; else by the flow's ports
 * SMTPS (465, 587), IMAPS (993), POPS (995), otherwise TLS. 0 for a NULL
 * flow. */
uint16_t quon_tls_family_protocol(quon_module *module, const quon_flow *flow);
/* The response code of the flow's application: the HTTP status for HTTP;
 * 0 otherwise. */
uint16_t quon_flow_response_code(const quon_flow *flow);
/* Writes the flow's fingerprints without opening a block; true when it
 * wrote any. A TLS or QUIC flow gives "JA4r" (when kept) and "JA4", then
 * "sni" and "sni_domain" when it has a host name; an SSH flow with a client
 * HASSH gives "hassh_client", "client_signature", "hassh_server" and
 * "server_signature"; a DHCP flow with a parameter request list gives
 * "options", "fingerprint" and, when it sent one, "class_identifier". */
bool quon_serialize_flow_fingerprints(quon_module *module, const quon_flow *flow,
                                      quon_serializer *serializer);

/* A "confidence" block holding the value as numeric key and its name; nothing
 * for 0. 0, or -1 when the serializer refused a write. */
int quon_confidence_json(quon_serializer *serializer, uint32_t confidence);
/* "address:port" (no brackets, no IPv6 compaction) into buffer; returns
 * buffer. */
char *quon_address_port_text(const quon_address_port *address_port, char *buffer, size_t size);
/* The comma-separated items of text as list `name`, leaving out items that
 * contain "ext-info-"; nothing for a NULL text. 0, or -1 when the serializer
 * refused a write. */
int quon_algorithm_list_json(quon_serializer *serializer, const char *text, const char *name);

/* ==== end of flow export ================================================= */

/* ==== Categories ========================================================= */

/* Category ids run from 0 to QUON_CATEGORY_MAX; 20..24 are the user
 * categories, whose names a host may change; 35..98 are unused. */
#define QUON_CATEGORY_UNSPECIFIED 0
#define QUON_CATEGORY_VPN 2
#define QUON_CATEGORY_CUSTOM_1 20
#define QUON_CATEGORY_CUSTOM_2 21
#define QUON_CATEGORY_CUSTOM_3 22
#define QUON_CATEGORY_CUSTOM_4 23
#define QUON_CATEGORY_CUSTOM_5 24
#define QUON_CATEGORY_ADULT_CONTENT 34
#define QUON_CATEGORY_MAX 163

/* How far a protocol or a site can be trusted. */
typedef enum quon_breed {
    QUON_BREED_UNRATED = 0,
    QUON_BREED_SAFE = 1,
    QUON_BREED_ACCEPTABLE = 2,
    QUON_BREED_FUN = 3,
    QUON_BREED_UNSAFE = 4,
    QUON_BREED_POTENTIALLY_DANGEROUS = 5,
    QUON_BREED_DANGEROUS = 6,
    QUON_BREED_TRACKER_ADS = 7
} quon_breed;

/* Categories by address and host name. Loads fill shadow structures; the
 * first switch-in (quon_enable_loaded_categories, the first category lookup
 * or finalization) adds the built-in host rows and makes them the active
 * ones. After it, loads return -1 and change nothing. */

bool quon_is_custom_category(uint32_t category);
/* Renames a user category (20..24; at most 31 characters kept); other ids
 * are ignored. */
void quon_set_custom_category_name(quon_module *module, uint32_t category, const char *name);
/* The lowest id whose current name equals name case-insensitively; -1 for a
 * NULL module, a NULL or empty name, or no such category. */
int quon_category_by_name(quon_module *module, const char *name);
/* An IPv4 address, or an IPv6 address (in brackets or not), with an optional
 * "/length" (a length out of range gives the full address). 0, or -1 when
 * the text is not an address, the shadow trie is missing or the categories
 * are switched in. */
int quon_add_category_address(quon_module *module, const char *text, uint32_t category,
                              void *user_data);
/* 0, or -1 when the shadow classifier is missing or refuses the name, or
 * the categories are switched in. */
int quon_add_category_host(quon_module *module, const char *host, uint32_t category,
                           uint32_t breed);
/* As an address when the text is one, else as a host name. */
int quon_add_category_entry(quon_module *module, const char *text, uint32_t category,
                            uint32_t breed, void *user_data);
/* Lines "address-or-host TAB category" (category 1..163; other lines are
 * skipped), added with breed Acceptable and user_data. The number of entries
 * added; -1 for bad arguments, a file that cannot be opened or a load after
 * switch-in. */
int quon_read_categories_file(quon_module *module, const char *path, void *user_data);
int quon_read_categories_stream(quon_module *module, FILE *stream, void *user_data);
/* One host name or address per line, all of one category; the breed follows
 * the category (Tracker_Ads for Advertisement, Unsafe for Mining, Malware
 * and Gambling, else Acceptable). The entries added, or minus the number of
 * bad lines when there are any; -1 when the file cannot be opened. */
int quon_load_category_list_file(quon_module *module, const char *path, uint32_t category);
/* Every "<category>_<anything>.list" file of the directory. The files
 * loaded, or minus the number that failed; -1 for bad arguments or a
 * directory that cannot be opened. */
int quon_load_category_dir(quon_module *module, const char *directory);
/* Switches the loaded categories in. 0; -1 when already done. */
int quon_enable_loaded_categories(quon_module *module);
/* 0 with the category and breed of a host name the active classifier knows
 * (the name is read up to length characters, at most 127), else -1. */
int quon_category_by_host(quon_module *module, const char *host, size_t length,
                          uint32_t *category, uint32_t *breed);
/* An address (text cut at '/') by its best active entry, anything else as a
 * host name. 0 with the category on a hit, else -1; the outputs start as 0
 * and Acceptable. */
int quon_category_by_text(quon_module *module, const char *text, size_t length,
                          uint32_t *category, uint32_t *breed);
/* The user data of the best matching active address entry, or NULL. The
 * IPv4 address is in network order, the IPv6 one 16 bytes. */
void *quon_category_user_data_ipv4(quon_module *module, uint32_t address);
void *quon_category_user_data_ipv6(quon_module *module, const uint8_t address[16]);
/* Category and breed of a protocol pair (master low, application high):
 * mail and DNS masters decide, else the application, else the master. */
uint32_t quon_pair_category(quon_module *module, uint32_t pair);
uint32_t quon_pair_breed(quon_module *module, uint32_t pair);

/* ==== Host-name lists and host-name matching ============================ */

/* Letter n-grams of the text heuristics. An n-gram's index is its letters
 * read as a base-26 number ('a' = 0, first letter most significant). The
 * tests read the text from its start: 1 when the n letters there (fewer when
 * the text ends first; none tests index 0) form an n-gram of the set, 0 when
 * they do not or a character other than a..z comes first. */
int quon_has_common_bigram(const char *text);
int quon_has_rare_bigram(const char *text);
int quon_has_common_trigram(const char *text);
/* Sets the bit of each of the first count strings of list (a NULL entry
 * ends it early) in a bit set of size bytes. Each string must be exactly n
 * letters a..z whose index fits the set; otherwise the first bad string is
 * reported on standard output and -1 returned. 0 when all were set. */
int quon_xgrams_init(uint8_t *set, size_t size, const char *const *list, size_t count,
                     unsigned n);
/* 1 when "xn--" occurs within the first length characters, else 0 (always 0
 * for a length of 3 or less). */
int quon_has_punycode_label(const char *text, size_t length);

/* One row of a built-in host list; a list ends at a row without pattern. A
 * preset of 0 lets the pattern's level be computed, any other is used as
 * the level. */
typedef struct quon_host_list_row {
    const char *pattern;
    const char *protocol_name;
    uint16_t protocol_id;
    uint32_t category;
    uint32_t breed;
    uint8_t preset;
} quon_host_list_row;

/* Prints a line for every pattern that starts with '.' and for every
 * ordered pair of positions that hold the same pattern; changes nothing. */
void quon_check_host_list(const quon_host_list_row *list);
/* Calls visit once per distinct pattern of the compiled host automaton
 * (patterns of 256 characters excepted), with the pattern's protocol id or
 * category as value, in the order the walk met them. Nothing without a
 * module or host automaton. */
typedef void (*quon_host_pattern_visit_fn)(const char *pattern, uint64_t value, void *user);
void quon_dump_host_protocols(quon_module *module, quon_host_pattern_visit_fn visit, void *user);
void quon_dump_host_categories(quon_module *module, quon_host_pattern_visit_fn visit, void *user);

/* What a host pattern gave: protocol, category and breed. */
typedef struct quon_host_match {
    uint32_t protocol;
    uint32_t category;
    uint32_t breed;
} quon_host_match;

/* Adds a copy of text as a host pattern: the protocol id as its number, its
 * category and breed, and its level (0: the number of labels of a
 * well-formed name, else 0). A pattern that does not end in '-' or '.' only
 * matches at the end of a name. 0 added or already present, -1 no memory,
 * -2 NULL automaton, empty text or any other refusal. */
int quon_add_host_pattern(quon_automaton *automaton, const char *text, uint16_t protocol,
                          uint32_t category, uint32_t breed, uint16_t level);
/* The host-name match filter, the match callback of the host, host
 * risk-mask and ALPN automata: a pattern counts only where it starts a
 * label (or starts with '-', or is the whole name); of the candidates the
 * one with the most labels wins, the first among equals, and the whole name
 * ends the search at once. */
int quon_domain_match_filter(quon_automaton_text *search, quon_automaton_text *same_search,
                             quon_automaton_result *result);
/* Searches length characters of text. 1 found (for an automaton with a
 * match filter: a pattern the filter kept), 0 none, -2 NULL automaton or
 * empty text, -1 with a message when the automaton is not compiled. The
 * outputs (each may be NULL) are zeros when nothing was found. */
int quon_match_string(quon_automaton *automaton, const char *text, uint16_t length,
                      quon_automaton_result *result, uint32_t *category, uint32_t *breed);
/* The protocol id whose host pattern the text matches (0 none), with its
 * category and breed; negative on error. */
int quon_host_automaton_match(quon_module *module, const char *text, uint16_t length,
                              quon_host_match *out);
/* Looks a host name (at most 255 characters of it) up among the host
 * patterns and, failing that, its registrable domain, with the category
 * lists too. With classify a protocol found is set over master. The flow
 * takes the category (unless master is a mail or DNS protocol) and the
 * breed; risky-domain and punycode names raise their risks. Returns the
 * protocol found, the master when only a category was found, else 0. */
uint16_t quon_match_host_name(quon_module *module, struct quon_flow *flow, const char *name,
                              uint16_t length, quon_host_match *out, uint16_t master,
                              bool classify);
/* quon_match_host_name with classify; a name "*.rest" longer than 2 is
 * searched as ".rest". True when something was found. */
bool quon_match_host_subprotocol(quon_module *module, struct quon_flow *flow, uint16_t master,
                                 const char *name, uint16_t length);
/* A host-name pattern that exempts flows of matching names from the risks
 * missing in mask. A host quoted with '"' or '\'' at both ends loses the
 * quotes. 0 (also for a duplicate), -1 no memory, -2 bad arguments or a
 * refused pattern (a quote at one end only). */
int quon_add_host_risk_mask(quon_module *module, const char *host, uint64_t mask);

/* Stand-alone string automata for a host's own use. */
quon_automaton *quon_automaton_new(void);
/* With the host-name match filter. */
quon_automaton *quon_automaton_new_for_domains(void);
/* Adds a copy of text as a host pattern with number. 0 added, -2 duplicate,
 * -1 otherwise. */
int quon_automaton_add_string_number(quon_automaton *automaton, const char *text,
                                     uint32_t number);
/* The same with number 1. */
int quon_automaton_add_string(quon_automaton *automaton, const char *text);
/* Compiles it; patterns can no longer be added. 0, or 5 out of memory. */
int quon_automaton_finalize(quon_automaton *automaton);
/* Releases the automaton with the copies of its texts; NULL is ignored. */
void quon_automaton_free(quon_automaton *automaton);
/* Searches and matches so far (zeros for NULL). */
void quon_automaton_stats(const quon_automaton *automaton, quon_automaton_counters *out);
/* Counters of one of the module's automata: 0 host, 1 risky domains,
 * 2 certificate names, 3 host risk masks, 4 ALPN. 0, or -1 for a NULL
 * argument or another selector. */
int quon_module_automaton_stats(quon_module *module, uint32_t selector,
                                quon_automaton_counters *out);
/* The number of the pattern a NUL-terminated text matches, 0 when none;
 * -2 NULL automaton or empty text, -1 not compiled. */
int quon_automaton_match_number(quon_automaton *automaton, const char *text);
/* 0 with the number (as u16), category and breed when found, -1 when not;
 * other negative values on error. */
int quon_match_string_protocol(quon_automaton *automaton, const char *text, uint16_t length,
                               uint16_t *number, uint32_t *category, uint32_t *breed);
/* 0 when found, -1 when not (with number: also the number, or 0); -2 bad
 * input, -1 with a message when not compiled. */
int quon_automaton_match_value(quon_automaton *automaton, const char *text, uint16_t length,
                               uint32_t *number);

/* ==== end of host-name lists and host-name matching ===================== */

/* ==== Host-name and URL checks =========================================== */

/* True when the registrable domain of name looks made by a domain-generation
 * algorithm; with a flow the DGA risk is then raised with the name. Never
 * for a flow that has a master protocol, with skip set, or (check_host_list
 * set) for a domain of the host lists. many_labels_rule lets a name of more
 * than five dots count as generated. */
bool quon_check_host_dga(quon_module *module, quon_flow *flow, const char *name,
                         bool many_labels_rule, bool check_host_list, bool skip);
/* True when a path token of a URL ("host/path?query") looks generated; with
 * a flow the DGA risk is then raised with the URL in its note. */
bool quon_check_url_dga(quon_module *module, quon_flow *flow, const char *url);
/* a, e, i, o, u, x and y. */
bool quon_is_vowel(char c);
/* The category of a flow's addresses in the active category tries: the
 * client's entry, else the server's (a server in Malware raises the
 * malware-host risk on flow). True with out's category and
 * ip_category_data set from the entry; false (out's category from its
 * master and app) when neither address has one. IPv4 addresses in host
 * order; a zero IPv4 address is not looked up. */
bool quon_lookup_ip_category(quon_module *module, quon_flow *flow, uint32_t client_ipv4,
                             uint32_t server_ipv4, quon_classification *out);
bool quon_lookup_ipv6_category(quon_module *module, quon_flow *flow, const uint8_t client[16],
                               const uint8_t server[16], quon_classification *out);

/* ==== end of host-name and URL checks ==================================== */

/* ==== Helpers: TLS names, domains, orderings ============================= */

/* ---- Small helpers of the engine ---------------------------------------- */

/* Orders default-port tree nodes by port: -1, 0 or 1. */
int quon_compare_port_nodes(const void *a, const void *b);
/* Orders records that begin with a u32 by that value, highest first: the sign
 * of (b - a). */
int quon_compare_u32_descending(const void *a, const void *b);

/* True when host-order IPv4 addresses a and b agree in their top `bits` bits
 * (0 matches every pair; 32 and above need equality). */
bool quon_ipv4_in_network(uint32_t a, uint32_t b, uint32_t bits);
/* True when a or b lies in network/bits. */
bool quon_ipv4_pair_in_network(uint32_t a, uint32_t b, uint32_t network, uint32_t bits);

/* Strength class of a TLS cipher suite: 2 for the RC4 suites, 1 for other
 * weak suites, 0 otherwise. */
int quon_tls_cipher_class(uint32_t cipher_suite);

/* ---- TLS names ------------------------------------------------------------
 * Texts of TLS wire codes. Functions that take `buf` (8 bytes) write
 * "0X%04X" there for an unknown code and return it; known codes return
 * constant texts. */

/* True for the sixteen GREASE values 0x0A0A, 0x1A1A, ... 0xFAFA. */
bool quon_is_grease(uint16_t value);
/* Registry name of a cipher suite, upper-cased ("TLS_DH_ANON_WITH_..."). */
const char *quon_tls_cipher_name(uint32_t code, char *buf);
/* "TLSv1.2", "DTLSv1.3", ... copied into dst (at most len bytes, always
 * terminated). An unknown version gives "TLS (%04X)" and sets *unknown to 1.
 * NULL when dst is NULL or len is below 2. */
char *quon_tls_version_name(char *dst, int len, uint16_t version, uint8_t *unknown);
const char *quon_tls_extension_name(uint16_t type, char *buf);
/* Point formats and the named curves 1 to 42. */
const char *quon_tls_curve_name(uint16_t id, char *buf);
const char *quon_tls_signature_algorithm_name(uint16_t code, char *buf);
const char *quon_tls_group_name(uint16_t id, char *buf);
const char *quon_tls_key_share_group_name(uint16_t id, char *buf);
/* 1 for a post-quantum key-share group, 0 for another known group, -1 when
 * the group is unknown. */
int quon_key_share_pqc_flag(uint16_t id);
/* Name of a supported_versions entry (low 16 bits of `version`). */
const char *quon_tls_supported_version_name(uint32_t version, char *buf);
/* Name of a TLS block code, as text ("Handshake:ClientHello") or in its
 * numeric form ("22:1") when `numeric` is non-zero. */
const char *quon_tls_block_name(uint32_t code, uint8_t numeric);

/* True for the protocol ids of cloud providers and their services. */
bool quon_protocol_is_cloud_service(uint16_t protocol_id);

/* Looks for a run of human-readable text (letters, digits, space, '.', '/',
 * '@' in plausible pairs) longer than min_length characters. On success the
 * run is in `out`, cut to out_size - 1 characters and NUL-terminated; on
 * failure `out` holds an empty text. False for out_size 0. */
bool quon_find_readable_text(const uint8_t *data, uint32_t length, uint8_t min_length,
                             char *out, uint32_t out_size);

/* "GET", "POST", ...; "Unknown HTTP method" for 0 and ids above 19. */
const char *quon_http_method_name(uint32_t method);
/* The method id of a request line's first word, decided from as few
 * characters as tell the known methods apart (case-sensitive); 0 when none
 * fits, for NULL and for texts of 2 characters or less. */
uint32_t quon_parse_http_method(const char *text, uint16_t length);

/* "Audio, Video, Screen Sharing" style text of the flags in buf; "Unknown"
 * for 0. NULL when buf is NULL, size is below 2 or the text does not fit. */
char *quon_multimedia_types_text(char *buf, size_t size, uint8_t flags);

/* Name of an RTP payload type (low 8 bits); 126 and 127 are named by the EVS
 * codec mode. "Unknown" for unassigned and dynamic types. */
const char *quon_rtp_payload_type_name(uint32_t payload_type, uint32_t evs_mode);

/* Names of IKEv2 transform ids; "UNKNOWN" for ids not listed. */
const char *quon_ike_encryption_name(int16_t id);
const char *quon_ike_prf_name(int16_t id);
const char *quon_ike_integrity_name(int16_t id);
const char *quon_ike_dh_group_name(int16_t id);

/* NULL when allocation fails. */
quon_domain_classes *quon_domain_classes_create(void);
/* NULL is ignored. */
void quon_domain_classes_destroy(quon_domain_classes *classes);
/* 8 when the classifier exists, else 0 (its size in the memory statistics). */
uint32_t quon_domain_classes_footprint(const quon_domain_classes *classes);
/* Adds one domain (leading dots dropped) with its class id; an existing
 * entry gets the new id. A domain ending in '.' matches that label under
 * every public suffix (module form only). Returns 1, or 0 when nothing was
 * stored (NULL arguments, a domain over 255 characters, no key, no memory). */
int quon_domain_classes_add(struct quon_module *module, quon_domain_classes *classes,
                            uint32_t class_id, const char *domain);
/* Adds every line of a file (lines of up to 255 characters; empty lines and
 * lines starting with '#' are skipped). Returns the number of lines added; 0
 * when the file cannot be opened. */
int quon_domain_classes_load(struct quon_module *module, quon_domain_classes *classes,
                             uint32_t class_id, const char *path);
/* Classifies a host name by itself, its parent domains (never the last label
 * alone) and, with a module, its registrable domain's first label. 1 with the
 * class id stored on a hit, else 0 (the id is set to 0 first). Names ending
 * in ".arpa" or ".local" are never classified. */
int quon_domain_classes_lookup(struct quon_module *module, quon_domain_classes *classes,
                               uint64_t *class_id, const char *name);

/* Loads a file in the public suffix list format (its ICANN section) into the
 * module's suffix map, replacing the map it had. 0 loaded, -1 NULL module or
 * path or a load after the map's users were filled (the module is finalized,
 * its categories are switched in or its category classifier holds a host),
 * -2 the file cannot be opened, -3 the map cannot be created. */
int quon_load_suffix_list(struct quon_module *module, const char *path);
/* The longest known public suffix of a host name, as a pointer into it, with
 * its id (0 when not from the list: without a list, or when the last label is
 * unknown and so is its own suffix). NULL when an argument is NULL. */
const char *quon_known_suffix(struct quon_module *module, const char *name, uint16_t *id);
/* The registrable domain (the label before the public suffix and the suffix)
 * as a pointer into the name. The name itself without a suffix list, for
 * address literals and for names that are their own suffix. NULL for a NULL
 * module or name. */
const char *quon_registrable_domain(struct quon_module *module, const char *name);
/* A compact key for a host name in output (output_size bytes, 256 at every
 * call site of the library): the name's public suffix as its 2-byte id and
 * the rest packed or compressed. The same name always gives the same key.
 * Returns the key length; 0 for a name of output_size - 3 characters or
 * more. */
int quon_encode_domain_key(struct quon_module *module, const char *name, uint8_t *output,
                           size_t output_size);

/* ---- Binary search trees (the POSIX tsearch family) --------------------- */

/* Returns the key already in the tree that compares equal to `key`, or inserts
 * a node for `key` and returns `key`. NULL for a NULL root pointer or when the
 * node cannot be allocated. */
void *quon_tree_search(void *key, quon_tree_node **root, quon_tree_compare_fn compare);
/* The node whose key compares equal, or NULL. */
quon_tree_node *quon_tree_find(const void *key, quon_tree_node *const *root,
                               quon_tree_compare_fn compare);
/* Removes the node whose key compares equal and returns its key; NULL when
 * there is none. */
void *quon_tree_delete(const void *key, quon_tree_node **root, quon_tree_compare_fn compare);
/* Calls `action` for every node (root at depth 0) in the POSIX walk order.
 * Nothing happens for a NULL root or action. */
void quon_tree_walk(const quon_tree_node *root, quon_tree_action_fn action, void *user_data);
/* Frees every node, children first, calling free_key on each key unless
 * free_key is NULL. */
void quon_tree_destroy(quon_tree_node *root, void (*free_key)(void *key));

/* ==== end of helpers ===================================================== */

/* ==== Names ============================================================== */

/* The registry name of a protocol id as the host knows it (custom protocols
 * by their user ids); the name of entry 0 ("Unknown") for an id without a
 * name or a NULL module. */
const char *quon_protocol_name(quon_module *module, uint16_t id);
/* The registry breed, with the same mapping and fallback. */
uint32_t quon_protocol_breed(quon_module *module, uint16_t id);
/* "Master.App" when both halves are set and differ, else the one name set.
 * Cut to the buffer; returns it. */
char *quon_protocol_pair_name(quon_module *module, uint32_t pair, char *buffer, size_t size);
/* The stack's names joined by "."; "Unknown" for an empty stack. NULL for a
 * NULL module, stack or buffer or a size of 0. */
char *quon_protocol_stack_name(quon_module *module, const quon_protocol_stack *stack,
                               char *buffer, size_t size);
/* The category's name; 20..24 from the module, "" for the unused ids,
 * "Invalid category N" past the last id and "NULL Quon" without a module
 * (both in a per-thread buffer that the thread's next such call reuses). */
const char *quon_category_name(quon_module *module, uint32_t category);
/* "Unrated" .. "Tracker_Ads"; "???" for other values. */
const char *quon_breed_name(uint32_t breed);
/* The breed whose name equals name case-insensitively; 0 for none. */
uint32_t quon_breed_by_name(const char *name);
/* "DPI", "Match by port", ...; NULL for values without a name. */
const char *quon_confidence_name(uint32_t confidence);
/* First-packet classification: "IP address", "DNS", ...; "Invalid" for
 * other values. */
const char *quon_fpc_confidence_name(uint32_t confidence);
/* Dissector transports: "TCP", "UDP", "TCP/UDP"; "" for other values. */
const char *quon_transport_name(uint32_t transport);
/* "TCP", "UDP", ... or the decimal number, into the buffer. Returns it. */
char *quon_ip_protocol_name(uint16_t number, char *buffer, size_t size);
/* "No-Tunnel", "GTP", ...; "" for other values. */
const char *quon_tunnel_name(uint32_t tunnel);
/* The quon_lru_kind words ("ookla", ...); "unknown" for other values. */
const char *quon_cache_type_name(uint32_t kind);
/* "Windows", "Linux", ...; "Unknown" for other values. */
const char *quon_os_name(uint32_t os_hint);

/* ==== TCP fingerprints and OS hints ====================================== */

/* The map of known SYN fingerprints with the eight built-in rows. 0, the
 * map's creation error, or metadata.tcp_fingerprint_format when that is not
 * 0 (the built-in rows are in format 0 only; nothing is loaded then). */
int quon_init_tcp_fingerprints(quon_module *module);
/* 0 added, -1 already present, -2 refused by the map. */
int quon_add_tcp_fingerprint(quon_module *module, const char *fingerprint, uint32_t os_hint);
/* Lines "fingerprint,os_hint" (hint 0..5); '#' starts a comment line. The
 * rows added, or -1 for NULL arguments or a file that cannot be opened. */
int quon_load_tcp_fingerprints(quon_module *module, const char *path);
int quon_load_tcp_fingerprints_stream(quon_module *module, FILE *stream);
/* The OS hint of a fingerprint; 0 when unknown. */
uint32_t quon_os_by_tcp_fingerprint(quon_module *module, const char *fingerprint);

/* The flow fingerprint of an encrypted flow, 32 hex digits of a SHA-256 over
 * the TCP fingerprint, the TLS client fingerprint, the TLS record pattern
 * and the TLS server fingerprint; made once (metadata.quon_fingerprint) and
 * kept in the flow. A "quonfp:" rule that names it classifies the flow. The
 * text, or NULL when none is made. */
const char *quon_compute_flow_fingerprint(quon_module *module, struct quon_flow *flow);
/* Among a rule's TLS block lists, the protocol of the one nearest to the
 * flow's blocks (distance below 4); protocol when none is near enough or the
 * flow's blocks cannot be compared. */
uint16_t quon_confirm_fingerprint_protocol(quon_module *module, struct quon_flow *flow,
                                           const quon_strmap_node *candidates, uint16_t protocol);

/* ==== end of TCP fingerprints ============================================ */

/* ==== module caches and filters ========================================== */

/* The module's address-to-name cache, created on first need with the size of
 * dpi.address_cache_size; with that knob at 0 there is no cache at all.
 * Times are in seconds. */
int quon_remember_address_name(quon_module *module, quon_ip_address address, const char *name,
                               uint32_t now, uint32_t ttl);
/* The entry whatever its expiry, or NULL. */
quon_addrcache_entry *quon_lookup_address_name(quon_module *module, quon_ip_address address);
/* 1 written, 0 otherwise (also without a cache). */
int quon_save_address_names(quon_module *module, const char *path, uint32_t now);
/* The number of entries loaded; 0 when the knob is 0. */
int quon_load_address_names(quon_module *module, const char *path, uint32_t now);
/* The number of entries removed. */
uint32_t quon_purge_address_names(quon_module *module, uint32_t time);

/* The resolved-name filter: (host name, 16 address bytes) pairs seen in DNS
 * answers, kept in two generations. The host rotates it when it likes; a
 * pair survives one rotation, not two. Rotation works only while
 * hostname_dns_check is set. */
void quon_dns_seen_add(quon_module *module, const uint8_t *address, const char *name);
/* 1 when a DNS answer resolved name to the address, else 0. */
int quon_dns_seen_check(quon_module *module, const uint8_t *address, const char *name);
void quon_dns_seen_rotate(quon_module *module);
/* Sets hostname_dns_check to 1. */
void quon_dns_seen_enable(quon_module *module);

/* Lookup and hit counters of one of the module's string maps: 0 ja4c,
 * 1 certificate SHA-1, 2 TCP fingerprints, 3 public suffixes, 4 JA4 rules,
 * 5 flow-fingerprint rules, 6 URL rules. 0, or -1 for NULL arguments or a
 * selector above 6. A map not made yet reads as zeros. */
int quon_module_map_stats(quon_module *module, uint32_t selector, quon_strmap_counters *out);
/* Counters of the LRU cache of a kind: the module's own, or the context's
 * when the module's lru.<kind>.scope is 1 (or when no module is given).
 * 0, or -1 for a NULL out, no context and no module, a shared kind without a
 * context, or a kind above 7. */
int quon_lru_cache_stats(quon_global_context *context, quon_module *module, quon_lru_kind kind,
                         quon_lru_counters *out);

/* ==== end of module caches and filters =================================== */
#ifdef __cplusplus
}
#endif

#endif /* QUON_H */
