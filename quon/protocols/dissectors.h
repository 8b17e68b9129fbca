/* The dissectors' entry points and the helpers they share with each other
 * and with the tests: registration functions, dispatch callbacks and
 * per-protocol helpers. Internal to the library: only the dissectors, the
 * built-in protocol layer and the tests include this header; a host program
 * uses quon/core/quon.h alone. */
#ifndef QUON_PROTOCOLS_DISSECTORS_H
#define QUON_PROTOCOLS_DISSECTORS_H

#include "quon/core/quon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ==== TLS record blocks ================================================= */

/* The block code of a record type (20..24) and, for handshake records (22),
 * the message type: 1 ChangeCipherSpec, 2 Alert, 3..14 the handshake
 * messages, 15 ApplicationData, 16 Heartbeat, 0 anything else. */
uint8_t quon_tls_block_index(uint8_t content_type, uint8_t handshake_type);
/* Text form of a block list: three bytes a block (flag bit 0 << 7 | code,
 * then the length big-endian) in lower-case hex. A heap text, or NULL for
 * more than 170 blocks or without memory. */
char *quon_encode_tls_blocks(const quon_tls_block *blocks, uint32_t count);
/* Reads the text form back: 2..1534 hex digits whose bytes are a multiple of
 * three. A zero-filled heap array of *count blocks, or NULL (*count 0). */
quon_tls_block *quon_decode_tls_blocks(const char *text, size_t length, uint32_t *count);
/* How far a flow's blocks are from a rule's, over their first `count`
 * entries: 1,000,000 when a code differs or the length of entry 0 or 1
 * does, else the sum of the squared length differences. */
float quon_tls_block_distance(const quon_tls_block *flow_blocks,
                              const quon_tls_block *rule_blocks, uint32_t count);

/* ==== TLS dissector ====================================================== */

/* The "(D)TLS" dissector: TLS records over TCP, put back together per
 * direction, and the hand-off of their handshake messages. */

/* Registers the dissector for TLS (91) and DTLS (30). */
void quon_register_tls_dissector(quon_module *module);
/* Its dispatch callback. */
void quon_search_tls(quon_module *module, quon_flow *flow);
/* The extra-dissection callbacks that quon_set_tls_flow installs: TLS over
 * TCP and DTLS. 1 to see the next packet too. */
int quon_search_tls_again(quon_module *module, quon_flow *flow);
int quon_search_dtls_again(quon_module *module, quon_flow *flow);
/* Marks the flow as of the TLS family and follows its records. */
void quon_set_tls_flow(quon_module *module, quon_flow *flow);
/* After a STARTTLS-style upgrade (the caller has set its TLS-family
 * protocol): the records start afresh from the next packet. */
void quon_switch_flow_to_tls(quon_module *module, quon_flow *flow);
/* A DTLS packet inside a STUN flow; with reset, the record state starts
 * afresh. The TLS entry's result. */
int quon_switch_stun_flow_to_tls(quon_module *module, quon_flow *flow, int reset);
/* ==== end of TLS dissector =============================================== */

/* ==== HTTP dissector ===================================================== */

/* Registers the HTTP dissector (HTTP/1.x over TCP) for protocol 7. */
void quon_register_http_dissector(quon_module *module);
/* Its dispatch callback: recognises requests and responses and follows the
 * exchange. */
void quon_search_http_tcp(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback, installed with a budget of 8 packets once a
 * request or a first response was seen; 1 to see the next packet too. */
int quon_search_http_again(quon_module *module, quon_flow *flow);
/* Writes the flow's "http" block: "url", "code", "content_type" and
 * "user_agent" when a URL was seen, then "request_content_type",
 * "detected_os" and "nat_ip" when set. No credential is written. 0, or -1
 * when the serializer refused a write. */
int quon_http_json(quon_serializer *serializer, const quon_flow *flow);
/* ==== end of HTTP dissector ============================================== */

/* ==== Web-adjacent dissectors ============================================ */

/* AJP, the clear-text HTTP/2 preface, the PROXY header, FastCGI, JSON,
 * JSON-RPC, MessagePack and MPEG-DASH: their dispatch callbacks and
 * registration functions. */
void quon_check_ajp(quon_module *module, quon_flow *flow);
void quon_search_http2(quon_module *module, quon_flow *flow);
void quon_search_haproxy(quon_module *module, quon_flow *flow);
void quon_search_fastcgi(quon_module *module, quon_flow *flow);
/* FastCGI's extra-dissection callback: the same search on the next packet,
 * 1 while it stays installed. */
int quon_search_fastcgi_again(quon_module *module, quon_flow *flow);
/* JSON and MessagePack also take HTTP bodies from HTTP's callback. */
void quon_search_json(quon_module *module, quon_flow *flow);
void quon_search_json_rpc(quon_module *module, quon_flow *flow);
void quon_search_msgpack(quon_module *module, quon_flow *flow);
void quon_search_mpegdash_http(quon_module *module, quon_flow *flow);

void quon_register_ajp_dissector(quon_module *module);
void quon_register_http2_dissector(quon_module *module);
void quon_register_haproxy_dissector(quon_module *module);
void quon_register_fastcgi_dissector(quon_module *module);
void quon_register_json_dissector(quon_module *module);
void quon_register_json_rpc_dissector(quon_module *module);
void quon_register_msgpack_dissector(quon_module *module);
void quon_register_mpegdash_dissector(quon_module *module);
/* ==== end of web-adjacent dissectors ===================================== */

/* ==== DNS dissectors ===================================================== */

/* Registers the DNS dissector (DNS, MDNS and LLMNR over UDP, DNS over TCP)
 * for protocol 5. */
void quon_register_dns_dissector(quon_module *module);
/* Its dispatch callback: one message over UDP, the messages of a segment
 * over TCP. */
void quon_search_dns(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback, installed after a query or an answer-less
 * response with the budget of the dns max_packets_extra_dissection knob; 1
 * while the response with answers is still to come. */
int quon_search_dns_again(quon_module *module, quon_flow *flow);
/* The first-packet cache key of the flow's server address: the IPv4
 * address as stored (network order), or quon_mult31_hash of the 16 IPv6
 * bytes. DNS answers are stored under the same key. */
uint64_t quon_build_fpc_dns_key(const quon_flow *flow);
/* Writes the flow's "dns" block: "num_queries", "num_answers",
 * "reply_code", "query_type", "rsp_type" and the list "rsp_addr" of
 * "addr" items ("address,ttl=N"). 0, or -1 when the serializer refused a
 * write. */
int quon_dns_json(quon_serializer *serializer, const quon_flow *flow);

/* DNSCrypt (protocol 208): a certificate query or a resolver's answer. */
void quon_register_dnscrypt_dissector(quon_module *module);
void quon_search_dnscrypt(quon_module *module, quon_flow *flow);
/* One vendor's secure-DNS service over UDP (protocol 263). */
void quon_register_avast_securedns_dissector(quon_module *module);
void quon_search_avast_securedns(quon_module *module, quon_flow *flow);
/* ==== end of DNS dissectors ============================================== */

/* ==== DHCP, Kerberos and LDAP dissectors ================================= */

/* DHCP over IPv4 (protocol 18): ports 67 and 68 and the magic cookie; the
 * message type option classifies the flow, and the message's option list,
 * parameter request list, vendor class and host name are kept. */
void quon_register_dhcp_dissector(quon_module *module);
void quon_search_dhcp_udp(quon_module *module, quon_flow *flow);
/* Writes the flow's "dhcp" block: "fingerprint" and "class_ident". 0, or -1
 * when the serializer refused a write. */
int quon_dhcp_json(quon_serializer *serializer, const quon_flow *flow);

/* DHCPv6 (protocol 103): ports 546 and 547 and a known message type. */
void quon_register_dhcpv6_dissector(quon_module *module);
void quon_search_dhcpv6_udp(quon_module *module, quon_flow *flow);

/* Kerberos 5 on port 88 over UDP and TCP (protocol 111). */
void quon_register_kerberos_dissector(quon_module *module);
void quon_search_kerberos(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback, installed after a request with a budget of
 * 5 packets, renewed by every further request. */
int quon_search_kerberos_again(quon_module *module, quon_flow *flow);
/* One Kerberos message of the current packet (over TCP after its record
 * mark, put together across segments): -1 bad framing, 0 waiting for more
 * TCP bytes, 255 not a valid Kerberos 5 message, otherwise its message type
 * (10 to 14, or 30). */
int quon_parse_kerberos_message(quon_module *module, quon_flow *flow);
/* The field readers of the parse, given the value of a PrincipalName or a
 * realm element: they store the client's name (as host or user name) and
 * the realm in the flow's Kerberos record when not yet set. 0 when the
 * value has the expected form, else -1. */
int quon_kerberos_read_principal(quon_flow *flow, const uint8_t *value, size_t length);
int quon_kerberos_read_realm(quon_flow *flow, const uint8_t *value, size_t length);
/* Writes the flow's "kerberos" block: "hostname", "domain", "username",
 * then "request_type", and "response_type" with "response_ok" and (for an
 * error) "error_code", when set. 0, or -1 when the serializer refused a
 * write. */
int quon_kerberos_json(quon_serializer *serializer, const quon_flow *flow);

/* LDAP (protocol 112): the first message's envelope. */
void quon_register_ldap_dissector(quon_module *module);
void quon_search_ldap(quon_module *module, quon_flow *flow);
/* ==== end of DHCP, Kerberos and LDAP dissectors ========================== */

/* ==== SIP dissector ====================================================== */

/* Registers the SIP dissector (requests, responses and keep-alives over TCP
 * and UDP) for protocol 100. */
void quon_register_sip_dissector(quon_module *module);
/* Its dispatch callback: classifies on a request or status line (or the
 * "hello" keep-alive) and keeps the From and To values of that packet with
 * their IMSI, as the sip knobs allow. */
void quon_search_sip(quon_module *module, quon_flow *flow);
/* ==== end of SIP dissector =============================================== */

/* ==== SSH dissector ====================================================== */

/* Registers the SSH dissector (identification lines and KEXINIT over TCP)
 * for protocol 92. */
void quon_register_ssh_dissector(quon_module *module);
/* Its dispatch callback, also run by quon_search_ssh_again: an
 * identification line ("SSH-") classifies the flow and keeps the banner of
 * its side; a KEXINIT gives that side's HASSH and, with the ssh knob
 * metadata.ssh_data, its lists and the algorithms both sides share. */
void quon_search_ssh_tcp(quon_module *module, quon_flow *flow);
/* Extra-dissection callback (budget 12 packets): 1 to see the next packet,
 * 0 once both HASSH values are known. */
int quon_search_ssh_again(quon_module *module, quon_flow *flow);
/* Raises the side's obsolete-software risk when an identification line
 * names OpenSSH, APACHE-SSHD, FileZilla, paramiko or dropbear older than
 * the oldest version still counted as current. */
void quon_check_ssh_banner_version(quon_module *module, quon_flow *flow, const char *line,
                                   bool client);
/* Raises the side's obsolete risk, "Found cipher NAME", for the first item
 * of a comma-separated cipher list that is an obsolete cipher. */
void quon_check_ssh_ciphers(quon_module *module, quon_flow *flow, const char *list,
                            size_t length, bool client);
/* The first item of `list` (cut to 127 characters) that occurs anywhere in
 * `other`, as a heap copy (quon_release_memory); NULL when none does or
 * either text is NULL. */
char *quon_first_common_algorithm(const char *list, const char *other);
/* Reads the KEXINIT at the view's payload for one side: writes the side's
 * HASSH text (kex;ciphers;MACs;compression of its direction) into `text`
 * (at most `size` - 1 characters, NUL-terminated) and keeps the side's
 * lists as the ssh knobs ask. The length of the text, 0 for a malformed
 * message. */
size_t quon_parse_ssh_kexinit(quon_module *module, quon_flow *flow,
                              const struct quon_packet_view *view, char *text, size_t size,
                              bool client);
/* Writes the flow's "ssh" block: both signatures, the HASSH values (with
 * metadata.hassh_fingerprint), the common algorithms that are known and,
 * with metadata.ssh_data, the "key_exchange_algorithms" lists. 0, or -1
 * when the serializer refused a write. */
int quon_ssh_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow);
/* ==== end of SSH dissector =============================================== */

/* ==== QUIC dissector ===================================================== */

/* QUIC (protocol 188) over UDP: IETF QUIC (version 1, version 2, the drafts,
 * mvfst) and Google's gQUIC, by the client Initial, 0-RTT and short-header
 * patterns and a server's "REJ". */
void quon_register_quic_dissector(quon_module *module);
void quon_search_quic(quon_module *module, quon_flow *flow);
/* Extra-dissection callbacks: after an Initial (the rest of a ClientHello,
 * the media of a Snapchat call), and after a reserved version (the server's
 * Version Negotiation, then the next Initial). 1 to see the next packet. */
int quon_search_quic_again(quon_module *module, quon_flow *flow);
int quon_search_quic_after_negotiation(quon_module *module, quon_flow *flow);

/* Version helpers, on the 32-bit version as it stands in the header.
 * The gQUIC number of Q02x-Q05x and T05x (46 for "Q046"), else 0. */
uint32_t quon_gquic_version_number(uint32_t version);
/* The version's draft level is at least `draft` (version 1 and the
 * reserved versions count as 34, version 2 as 100, mvfst as 22 or 27). */
bool quon_quic_version_at_least(uint32_t version, uint32_t draft);
/* The handshake is TLS 1.3 (IETF versions and T05x), not gQUIC's CHLO. */
bool quon_quic_version_uses_tls(uint32_t version);
/* The TLS transport parameters use variable-length integers. */
bool quon_quic_uses_varint_params(uint32_t version);
/* An IETF version, mvfst, a reserved version, T05x or Q05x. */
bool quon_quic_version_known(uint32_t version);
/* The variable-length integer at `bytes` (RFC 9000): its length (1, 2, 4
 * or 8) and value. No bounds check: the caller makes sure that
 * 1 + quon_get_quic_varint_extra_length(bytes[0]) bytes are there. */
uint32_t quon_read_quic_varint(const uint8_t *bytes, uint64_t *value);
uint32_t quon_get_quic_varint_extra_length(uint8_t first_byte);
/* The version's name ("V-1", "Draft-29", "MVFST-27", "Q046", ..., or
 * "Unknown (%04X)") cut to size - 1 characters; NULL for a NULL buffer or
 * a size below 2. */
char *quon_format_quic_version(char *buffer, size_t size, uint32_t version);
/* Writes the flow's "quic" block: "quic_version", the name of the version
 * of its Initial ("Unknown (0000)" when it was recognised without one). 0,
 * or -1 when the serializer refused a write. */
int quon_quic_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow);
/* ==== end of QUIC dissector ============================================== */

/* ==== STUN and RTP dissectors =========================================== */

/* STUN and TURN over UDP and TCP (protocol 78): messages, address
 * attributes, the calling application behind the media path, and the
 * watch on the flow as it turns into DTLS, SRTP, RTP or ChannelData. */
void quon_register_stun_dissector(quon_module *module);
void quon_search_stun(quon_module *module, quon_flow *flow);
/* The current payload as one STUN message: 1 a STUN message (*app set
 * when it names a calling application, *category when it names a
 * category), 0 not STUN or not sure, -1 not a STUN header. */
int quon_parse_stun_message(quon_module *module, quon_flow *flow, uint16_t *app,
                            uint32_t *category);
/* Classifies a STUN flow as app over master (with the Google server
 * ranges and the stun cache) and starts its monitoring. */
void quon_set_stun_subprotocol(quon_module *module, quon_flow *flow, uint16_t app,
                               uint16_t master, uint32_t category);
/* Installs the STUN callback (udp: the UDP one, else the TCP one) when the
 * flow has none and STUN still wants packets of it. */
void quon_start_stun_monitoring(quon_module *module, quon_flow *flow, int udp);
/* 1 while STUN wants more packets of the flow; may enter the monitoring
 * state. */
int quon_stun_wants_more(quon_module *module, quon_flow *flow);
int quon_search_stun_again(quon_module *module, quon_flow *flow);
int quon_search_stun_tcp_again(quon_module *module, quon_flow *flow);
/* The module's signal cache of clients (IPv4 address as stored, IPv6 by
 * quon_mult31_hash). Lookup: true when the flow's client is in it; add: 1
 * when stored, 0 without a cache. */
bool quon_lookup_signal_cache(quon_module *module, quon_flow *flow);
int quon_add_signal_cache_entry(quon_module *module, quon_flow *flow);
/* False for the ids that name no calling application (0, DTLS, STUN, RTP,
 * RTCP, Telegram, SRTP). */
bool quon_stun_app_is_specific(uint16_t id);
/* Writes the flow's "stun" block: the addresses kept and
 * "multimedia_flow_types". 0, or -1 when the serializer refused a write. */
int quon_stun_json(quon_serializer *serializer, const quon_flow *flow);

/* RTP and RTCP over UDP and over TCP with RFC 4571's framing (protocols
 * 87 and 165): a third RTP packet with a valid header, or a fourth RTCP
 * packet, decides; each side's payload type is recorded. */
void quon_register_rtp_dissector(quon_module *module);
void quon_search_rtp(quon_module *module, quon_flow *flow);
/* The per-packet core behind quon_search_rtp (framing already checked). */
void quon_rtp_search(quon_module *module, quon_flow *flow);
/* Its extra-dissection callback: 0 once both sides' payload types are
 * known, else 1. */
int quon_search_rtp_again(quon_module *module, quon_flow *flow);
/* Sets RTP or RTCP (id) as the flow's application and starts STUN's
 * monitoring (rtp search_for_stun) or the RTP callback. */
void quon_set_rtp_flow(quon_module *module, quon_flow *flow, uint16_t id);
/* 1 RTP (the sequence number into *sequence), 2 RTCP, 0 neither, for the
 * length bytes at data. */
int quon_probe_rtp_header(const quon_module *module, const uint8_t *data, size_t length,
                          uint16_t *sequence);
/* The 7-bit payload type is one RTP uses (not an RTCP packet type): 96 and
 * above, or 34 and below. */
bool quon_test_rtp_payload_type(uint8_t payload_type);
/* ORs the audio or video bit of a payload type, as the calling application
 * app (0: none) assigns it, into *flags; 1 when classified. */
int quon_classify_rtp_media(uint8_t payload_type, uint8_t *flags, uint16_t app);
/* ==== end of STUN and RTP dissectors ==================================== */

/* ==== VPN dissectors ===================================================== */

/* OpenVPN (159), WireGuard (206), IPSec/IKE (79), SoftEther (290) and tinc
 * (209): their registration functions and dispatch callbacks. */
void quon_register_openvpn_dissector(quon_module *module);
void quon_register_wireguard_dissector(quon_module *module);
void quon_register_ipsec_dissector(quon_module *module);
void quon_register_softether_dissector(quon_module *module);
void quon_register_tinc_dissector(quon_module *module);
void quon_search_openvpn(quon_module *module, quon_flow *flow);
void quon_search_wireguard(quon_module *module, quon_flow *flow);
void quon_search_ipsec(quon_module *module, quon_flow *flow);
void quon_search_softether(quon_module *module, quon_flow *flow);
void quon_check_tinc(quon_module *module, quon_flow *flow);
/* Extra-dissection callbacks: IKE until both sides' proposals are read,
 * SoftEther until its four texts are known. 1 to see the next packet too. */
int quon_search_ipsec_again(quon_module *module, quon_flow *flow);
int quon_search_softether_again(quon_module *module, quon_flow *flow);
/* Write the flow's "ipsec" block ("ike_version", and the list "proposals"
 * of the request and the response when either was read) and its
 * "softether" block ("client_ip", "client_port", "hostname", "fqdn"). 0, or
 * -1 when the serializer refused a write. */
int quon_ipsec_json(quon_serializer *serializer, const quon_flow *flow);
int quon_softether_json(quon_serializer *serializer, const quon_flow *flow);
/* ==== end of VPN dissectors ============================================== */

/* ==== Speed-test, proxy, port-mapping and tunnel-signature dissectors ==== */

/* Ookla speed tests (protocol 191): the "HI"/"HELLO" exchange on port
 * 8080. */
void quon_register_ookla_dissector(quon_module *module);
void quon_search_ookla(quon_module *module, quon_flow *flow);
/* The module's speed-test cache of clients (lru.ookla), keyed by the
 * flow's client address (IPv4 as stored, IPv6 by quon_mult31_hash).
 * Lookup: 1 when the client is in it and live (the entry stays), else 0;
 * also 0 without a cache. Add: stores the client (1), 0 without a cache. */
int quon_lookup_ookla_cache(quon_module *module, quon_flow *flow);
int quon_add_ookla_cache_entry(quon_module *module, quon_flow *flow);

/* SOCKS 4 and 5 (protocol 172): a request or greeting paired with the
 * other side's reply. */
void quon_register_socks45_dissector(quon_module *module);
void quon_search_socks(quon_module *module, quon_flow *flow);

/* NAT-PMP (protocol 312) over UDP. The extra-dissection callback reads
 * each packet's fields into the flow's "natpmp" record and raises the
 * malformed-packet risk for what the protocol forbids; 1 to see the next
 * packet, 0 after an invalid header. */
void quon_register_natpmp_dissector(quon_module *module);
void quon_search_natpmp(quon_module *module, quon_flow *flow);
int quon_search_natpmp_again(quon_module *module, quon_flow *flow);
/* Writes the flow's "natpmp" block: "result", "internal_port",
 * "external_port", "external_address" (dotted). 0, or -1 when the
 * serializer refused a write. */
int quon_natpmp_json(quon_serializer *serializer, const quon_flow *flow);

/* VPN services, game accelerators and tunnels recognised by fixed bytes,
 * lengths, ports and identifiers. */
void quon_register_ciscovpn_dissector(quon_module *module);
void quon_search_ciscovpn(quon_module *module, quon_flow *flow);
void quon_register_pptp_dissector(quon_module *module);
void quon_search_pptp(quon_module *module, quon_flow *flow);
void quon_register_tailscale_dissector(quon_module *module);
void quon_search_tailscale(quon_module *module, quon_flow *flow);
void quon_register_nebula_dissector(quon_module *module);
void quon_search_nebula(quon_module *module, quon_flow *flow);
void quon_register_cloudflare_warp_dissector(quon_module *module);
void quon_search_cloudflare_warp(quon_module *module, quon_flow *flow);
void quon_register_hamachi_dissector(quon_module *module);
void quon_search_hamachi(quon_module *module, quon_flow *flow);
void quon_register_yggdrasil_dissector(quon_module *module);
void quon_search_yggdrasil(quon_module *module, quon_flow *flow);
void quon_register_netmotion_dissector(quon_module *module);
void quon_search_netmotion(quon_module *module, quon_flow *flow);
void quon_register_gearup_booster_dissector(quon_module *module);
void quon_search_gearup_booster(quon_module *module, quon_flow *flow);
void quon_register_lagofast_dissector(quon_module *module);
void quon_search_lagofast(quon_module *module, quon_flow *flow);
void quon_register_mudfish_dissector(quon_module *module);
void quon_search_mudfish(quon_module *module, quon_flow *flow);
void quon_register_kcp_dissector(quon_module *module);
void quon_search_kcp(quon_module *module, quon_flow *flow);
void quon_register_ultrasurf_dissector(quon_module *module);
void quon_search_ultrasurf(quon_module *module, quon_flow *flow);
void quon_register_vmware_dissector(quon_module *module);
void quon_search_vmware(quon_module *module, quon_flow *flow);
/* ==== end of speed-test, proxy, port-mapping and tunnel-signature
 * dissectors ============================================================= */

/* ==== Remote-access dissectors =========================================== */

/* RDP over TCP and UDP (protocol 88): the X.224 connection request and
 * confirm in TPKT frames, and the UDP transport's SYN and echoes. */
void quon_register_rdp_dissector(quon_module *module);
void quon_search_rdp(quon_module *module, quon_flow *flow);
/* Installed when a connection request asks for TLS: hands the TLS
 * handshake records that follow to quon_search_tls_again. */
int quon_search_rdp_again(quon_module *module, quon_flow *flow);
/* VNC (protocol 89): the "RFB xxx.yyy" banners of both sides. */
void quon_register_vnc_dissector(quon_module *module);
void quon_search_vnc_tcp(quon_module *module, quon_flow *flow);
/* TeamViewer (protocol 148) over UDP and TCP. */
void quon_register_teamviewer_dissector(quon_module *module);
void quon_search_teamview(quon_module *module, quon_flow *flow);
/* Radmin (protocol 391). */
void quon_register_radmin_dissector(quon_module *module);
void quon_search_radmin(quon_module *module, quon_flow *flow);
/* NoMachine (protocol 378) over TCP and UDP. */
void quon_register_nomachine_dissector(quon_module *module);
void quon_search_nomachine(quon_module *module, quon_flow *flow);
/* RSH (protocol 294): keeps both user names and the command. */
void quon_register_rsh_dissector(quon_module *module);
void quon_search_rsh(quon_module *module, quon_flow *flow);
/* Writes the flow's "rsh" block: "client_username", "server_username",
 * "command". 0, or -1 when the serializer refused a write. */
int quon_rsh_json(quon_serializer *serializer, const quon_flow *flow);
/* Telnet (protocol 77): option negotiation, then the login's user name;
 * of the password only that one was typed. */
void quon_register_telnet_dissector(quon_module *module);
void quon_search_telnet_tcp(quon_module *module, quon_flow *flow);
/* Follows the login after classification: 1 while it is not complete. */
int quon_search_telnet_again(quon_module *module, quon_flow *flow);
/* Writes the flow's "telnet" block: "username". 0, or -1 when the
 * serializer refused a write. */
int quon_telnet_json(quon_serializer *serializer, const quon_flow *flow);
/* XDMCP (protocol 15): a query to UDP port 177, or an X11 connection setup
 * over TCP. */
void quon_register_xdmcp_dissector(quon_module *module);
void quon_search_xdmcp(quon_module *module, quon_flow *flow);
/* ==== end of remote-access dissectors ==================================== */

/* ==== Mail dissectors ==================================================== */

/* IMAP (protocol 4), POP3 (2) and SMTP (3) over TCP: registration, dispatch
 * callbacks and the extra-dissection callbacks of POP3 and SMTP (1 to see
 * the next packet too). After STARTTLS or STLS they set IMAPS, POPS or
 * SMTPS and, with their tls_dissection knob, hand the flow to TLS. */
void quon_register_mail_imap_dissector(quon_module *module);
void quon_register_mail_pop_dissector(quon_module *module);
void quon_register_mail_smtp_dissector(quon_module *module);
void quon_search_mail_imap_tcp(quon_module *module, quon_flow *flow);
void quon_search_mail_pop_tcp(quon_module *module, quon_flow *flow);
void quon_search_mail_smtp_tcp(quon_module *module, quon_flow *flow);
int quon_search_pop_again(quon_module *module, quon_flow *flow);
int quon_search_smtp_again(quon_module *module, quon_flow *flow);
/* Writes a mail or FTP flow's block `name` ("imap", "pop", "smtp", "ftp"):
 * "user" and "auth_failed". No password is kept, so none is written. 0, or
 * -1 when the serializer refused a write. */
int quon_mail_json(quon_serializer *serializer, const char *name, const quon_flow *flow);
/* ==== end of mail dissectors ============================================= */

/* ==== FTP dissectors ===================================================== */

/* FTP control (protocol 1): client commands paired with the server's
 * numeric replies; the user of a clear-text login; AUTH TLS answered by 234
 * sets FTPS and, with the ftp tls_dissection knob, hands the flow to TLS.
 * FTP data (protocol 175): a data connection by the file signature of its
 * first bytes, a directory-listing line or port 20. The login is written
 * by quon_mail_json as the block "ftp". */
void quon_register_ftp_control_dissector(quon_module *module);
void quon_register_ftp_data_dissector(quon_module *module);
void quon_check_ftp_control(quon_module *module, quon_flow *flow);
void quon_check_ftp_data(quon_module *module, quon_flow *flow);
/* ==== end of FTP dissectors ============================================== */

/* ==== BitTorrent dissector =============================================== */

/* BitTorrent (protocol 37) over TCP and UDP: peer handshakes, tracker and
 * web-seed requests, client signatures, uTP, DHT and local peer discovery.
 * Every flow it names leaves its endpoints in the module's bittorrent
 * cache, which names later flows between the same peers. */
void quon_register_bittorrent_dissector(quon_module *module);
void quon_search_bittorrent(quon_module *module, quon_flow *flow);
/* Classifies the flow as BitTorrent (keeping its master) with `confidence`,
 * captures the info hash when `capture` is set and the bittorrent knob
 * metadata.hash is on (`offset`: where the caller found "BitTorrent
 * protocol", or -1 to search for it), arms quon_search_bittorrent_again
 * while the hash is missing, and stores the flow's five keys in the cache. */
void quon_set_bittorrent_flow(quon_module *module, quon_flow *flow, int offset, bool capture,
                              quon_confidence confidence);
/* Nothing for a BitTorrent flow; a cache hit classifies the flow at
 * QUON_CONFIDENCE_DPI_CACHE; otherwise the dissector gives up on it. */
void quon_skip_bittorrent(quon_module *module, quon_flow *flow);
/* Extra-dissection callback: looks for the info hash in the next packets. */
int quon_search_bittorrent_again(quon_module *module, quon_flow *flow);
/* Cache keys. The endpoint key: one side's address (IPv4 as stored, IPv6
 * hashed) above its port; the client port is moved by `delta` in host order
 * and stored back in network order, the server port is taken as stored.
 * The pair key: both addresses. The engine's cache check builds the same
 * keys. */
uint64_t quon_build_bittorrent_endpoint_key(const quon_flow *flow, bool client_side,
                                            uint16_t delta);
uint64_t quon_build_bittorrent_pair_key(const quon_flow *flow);
/* Writes the flow's "bittorrent" block: "hash" as 40 lower-case hex digits,
 * or "" while it is unknown. 0, or -1 when the serializer refused a write. */
int quon_bittorrent_json(quon_serializer *serializer, const quon_flow *flow);
/* ==== end of BitTorrent dissector ======================================== */

/* ==== Peer-to-peer and crypto-currency dissectors ======================== */

/* Gnutella (protocol 35) over TCP and UDP: the handshake request (its
 * User-Agent is kept) and the UDP messages; keeps the master. */
void quon_register_gnutella_dissector(quon_module *module);
void quon_search_gnutella(quon_module *module, quon_flow *flow);
/* eDonkey (protocol 36): one whole message in the first segment. */
void quon_register_edonkey_dissector(quon_module *module);
void quon_search_edonkey(quon_module *module, quon_flow *flow);
/* Bitcoin (protocol 343): a network magic on port 8333. */
void quon_register_bitcoin_dissector(quon_module *module);
void quon_search_bitcoin(quon_module *module, quon_flow *flow);
/* Ethereum (354), Monero (369), Nano (420) and mining pools (42): each
 * leaves the flow's address pair in the mining cache, which labels later
 * flows between the same hosts when the engine gives up on them. */
void quon_register_ethereum_dissector(quon_module *module);
void quon_search_ethereum(quon_module *module, quon_flow *flow);
void quon_register_monero_dissector(quon_module *module);
void quon_search_monero(quon_module *module, quon_flow *flow);
void quon_register_nano_dissector(quon_module *module);
void quon_search_nano(quon_module *module, quon_flow *flow);
void quon_register_mining_dissector(quon_module *module);
void quon_search_mining(quon_module *module, quon_flow *flow);
/* Syncthing (protocol 313): local discovery beacons over UDP. */
void quon_register_syncthing_dissector(quon_module *module);
void quon_search_syncthing(quon_module *module, quon_flow *flow);
/* Microsoft Delivery Optimization (protocol 448): the swarm handshake. */
void quon_register_msdo_dissector(quon_module *module);
void quon_search_msdo(quon_module *module, quon_flow *flow);
/* ==== end of peer-to-peer and crypto-currency dissectors ================= */

/* ==== NetBIOS, SMB and discovery dissectors ============================== */

/* NetBIOS (10) over UDP and TCP: the name service on port 137, the
 * datagram service on 138 (SMBv1 (16) over NetBIOS when a datagram's data
 * runs beyond its two names) and the session request on 139, after which
 * the session's SMB messages name SMBv1 or SMBv23 as on port 445. */
void quon_register_netbios_dissector(quon_module *module);
void quon_search_netbios(quon_module *module, quon_flow *flow);
/* Decodes the name at payload offset 12 (when its length byte 0x20 is
 * there) or 14 into the flow's host name, runs the DGA check on it, and
 * sets NetBIOS, or SMBv1 over NetBIOS with smb_over_netbios. */
void quon_search_netbios_helper(quon_module *module, quon_flow *flow, bool smb_over_netbios);
/* Decodes a first-level encoded NetBIOS name: input[0] is the encoded
 * length E, E / 2 letter pairs 'A'..'P' follow. Writes the printable
 * characters (at most size - 1) NUL-terminated, without trailing blanks,
 * and returns their number; -1 when the name does not fit the output or
 * fewer than E bytes follow the length. */
int quon_decode_netbios_name(const uint8_t *input, size_t available, char *output, size_t size);
/* SMB on TCP port 445: SMBv23 (41) over NetBIOS, or SMBv1 (16) over NetBIOS
 * with the insecure-version risk. */
void quon_register_smb_dissector(quon_module *module);
void quon_search_smb(quon_module *module, quon_flow *flow);
/* The packet's payload as a NetBIOS session message carrying SMB (port 445
 * or a session on 139): 1 when it set SMBv1 or SMBv23 over NetBIOS, -1 for
 * SMBv1's multi-protocol negotiate (the next message decides), 0 when it
 * is no such message. */
int quon_check_smb_message(quon_module *module, quon_flow *flow);
/* SSDP (12) over UDP: M-SEARCH, NOTIFY and the 200 answer. */
void quon_register_ssdp_dissector(quon_module *module);
void quon_search_ssdp(quon_module *module, quon_flow *flow);
/* For a flow already SSDP: the User-Agent and Host values become the
 * flow's user agent and host name, and the discovery headers are copied
 * into its SSDP record, replacing earlier copies. */
void quon_search_ssdp_helper(quon_module *module, quon_flow *flow);
/* Writes the flow's "ssdp" block: the headers kept, each when present.
 * 0, or -1 when the serializer refused a write. */
int quon_ssdp_json(quon_serializer *serializer, const quon_flow *flow);
/* Service_Location_Protocol (347), versions 1 and 2, over UDP and TCP. */
void quon_register_slp_dissector(quon_module *module);
void quon_search_slp(quon_module *module, quon_flow *flow);
/* IPP (6): HTTP's sub-protocol for a POST to a resource under "/ipp/". */
void quon_register_ipp_dissector(quon_module *module);
void quon_search_ipp(quon_module *module, quon_flow *flow);
/* ==== end of NetBIOS, SMB and discovery dissectors ======================= */

/* ==== device-discovery beacon dissectors ================================= */

/* BJNP (204): the four magics of the printer discovery protocol, UDP. */
void quon_register_bjnp_dissector(quon_module *module);
void quon_search_bjnp(quon_module *module, quon_flow *flow);
/* Dropbox (121): LAN sync discovery on UDP port 17500. */
void quon_register_dropbox_dissector(quon_module *module);
void quon_search_dropbox(quon_module *module, quon_flow *flow);
/* HP_VIRTGRP (256): the first payload packet of a TCP flow. */
void quon_register_hpvirtgrp_dissector(quon_module *module);
void quon_search_hpvirtgrp(quon_module *module, quon_flow *flow);
/* Mikrotik (437): neighbour-discovery beacons to UDP port 5678, broadcast
 * or link-local multicast; the beacon's records fill the flow's record. */
void quon_register_mikrotik_dissector(quon_module *module);
void quon_search_mikrotik(quon_module *module, quon_flow *flow);
/* Writes the flow's "mikrotik" block. 0, or -1 when the serializer refused
 * a write. */
int quon_mikrotik_json(quon_serializer *serializer, const quon_flow *flow);
/* SamsungSDP (456): "SEARCH BSDP/" over UDP. */
void quon_register_samsung_sdp_dissector(quon_module *module);
void quon_search_samsung_sdp(quon_module *module, quon_flow *flow);
/* Sonos (430): UDP over IPv4 to private, non-multicast destinations. */
void quon_register_sonos_dissector(quon_module *module);
void quon_search_sonos(quon_module *module, quon_flow *flow);
/* Spotify (156): LAN discovery over UDP 57621 and the TCP access point
 * greeting. */
void quon_register_spotify_dissector(quon_module *module);
void quon_search_spotify(quon_module *module, quon_flow *flow);
/* TiVoConnect (308): the key=value beacon, over TCP or UDP. */
void quon_register_tivoconnect_dissector(quon_module *module);
void quon_search_tivoconnect(quon_module *module, quon_flow *flow);
/* Writes the flow's "tivoconnect" block. 0, or -1 on a refused write. */
int quon_tivoconnect_json(quon_serializer *serializer, const quon_flow *flow);
/* UBNTAC2 (31): Ubiquiti discovery on UDP port 10001. */
void quon_register_ubntac2_dissector(quon_module *module);
void quon_search_ubntac2(quon_module *module, quon_flow *flow);
/* Writes the flow's "ubntac2" block. 0, or -1 on a refused write. */
int quon_ubntac2_json(quon_serializer *serializer, const quon_flow *flow);
/* WSD (153): WS-Discovery XML to multicast on UDP port 3702. */
void quon_register_wsd_dissector(quon_module *module);
void quon_search_wsd(quon_module *module, quon_flow *flow);
/* ==== end of device-discovery beacon dissectors ========================== */

/* ==== storage, broker and database dissectors without a peer ============ */

/* AFP over DSI (97), Cassandra (264), Ceph (381), Elasticsearch (330), FIX
 * (230), InterSystems IRIS (475), Lustre (425, TCP over IPv4), Oracle TNS
 * (167), Raft (392) and Simple Binary Encoding (474, TCP or UDP; a flow that
 * already has a protocol keeps it as its master). */
void quon_register_afp_dissector(quon_module *module);
void quon_register_cassandra_dissector(quon_module *module);
void quon_register_ceph_dissector(quon_module *module);
void quon_register_elastic_search_dissector(quon_module *module);
void quon_register_fix_dissector(quon_module *module);
void quon_register_iris_dissector(quon_module *module);
void quon_register_lustre_dissector(quon_module *module);
void quon_register_oracle_dissector(quon_module *module);
void quon_register_raft_dissector(quon_module *module);
void quon_register_sbe_dissector(quon_module *module);
void quon_search_afp(quon_module *module, quon_flow *flow);
void quon_search_cassandra(quon_module *module, quon_flow *flow);
void quon_search_ceph(quon_module *module, quon_flow *flow);
void quon_search_elastic_search(quon_module *module, quon_flow *flow);
void quon_search_fix(quon_module *module, quon_flow *flow);
void quon_search_iris(quon_module *module, quon_flow *flow);
void quon_search_lustre(quon_module *module, quon_flow *flow);
void quon_search_oracle(quon_module *module, quon_flow *flow);
void quon_search_raft(quon_module *module, quon_flow *flow);
void quon_search_sbe(quon_module *module, quon_flow *flow);
/* ==== end of storage, broker and database dissectors without a peer ===== */

/* ==== database, broker and storage dissectors ============================ */

/* Database clients: PostgreSQL (19; the opening request and the other
 * side's answer), MySQL (20; the server's greeting), MsSQL-TDS (114),
 * DRDA (227), MongoDB (60; an application already set stays). */
void quon_register_postgres_dissector(quon_module *module);
void quon_search_postgres(quon_module *module, quon_flow *flow);
void quon_register_mysql_dissector(quon_module *module);
void quon_search_mysql(quon_module *module, quon_flow *flow);
void quon_register_mssql_tds_dissector(quon_module *module);
void quon_search_mssql_tds(quon_module *module, quon_flow *flow);
void quon_register_drda_dissector(quon_module *module);
void quon_search_drda(quon_module *module, quon_flow *flow);
void quon_register_mongodb_dissector(quon_module *module);
void quon_search_mongodb(quon_module *module, quon_flow *flow);
/* Key-value stores: RESP (182) and Memcached (40, TCP and UDP; two
 * recognised packets). */
void quon_register_resp_dissector(quon_module *module);
void quon_search_resp(quon_module *module, quon_flow *flow);
void quon_register_memcached_dissector(quon_module *module);
void quon_search_memcached(quon_module *module, quon_flow *flow);
/* Brokers and queues: AMQP (192), MQTT (222), STOMP (390), OpenWire (421),
 * Nats (68), Kafka (377), Gearman (394), ZeroMQ (177). */
void quon_register_amqp_dissector(quon_module *module);
void quon_search_amqp(quon_module *module, quon_flow *flow);
void quon_register_mqtt_dissector(quon_module *module);
void quon_search_mqtt(quon_module *module, quon_flow *flow);
void quon_register_stomp_dissector(quon_module *module);
void quon_search_stomp(quon_module *module, quon_flow *flow);
void quon_register_openwire_dissector(quon_module *module);
void quon_search_openwire(quon_module *module, quon_flow *flow);
void quon_register_nats_dissector(quon_module *module);
void quon_search_nats(quon_module *module, quon_flow *flow);
void quon_register_kafka_dissector(quon_module *module);
void quon_search_kafka(quon_module *module, quon_flow *flow);
void quon_register_gearman_dissector(quon_module *module);
void quon_search_gearman(quon_module *module, quon_flow *flow);
void quon_register_zeromq_dissector(quon_module *module);
void quon_search_zeromq(quon_module *module, quon_flow *flow);
/* Storage and file transfer: NFS (11; ONC RPC calls to NFS, mount and the
 * port mapper), RSYNC (166), UFTP (373). */
void quon_register_nfs_dissector(quon_module *module);
void quon_search_nfs(quon_module *module, quon_flow *flow);
void quon_register_rsync_dissector(quon_module *module);
void quon_search_rsync(quon_module *module, quon_flow *flow);
void quon_register_uftp_dissector(quon_module *module);
void quon_search_uftp(quon_module *module, quon_flow *flow);
/* ==== end of database, broker and storage dissectors ===================== */

/* ==== Monitoring and management dissectors =============================== */

/* NetFlow and IPFIX (128), sFlow (129), NTP (9), SNMP (14), Syslog (17),
 * collectd (298), Munin (329), Checkmk (138), Zabbix (248), Kismet (309),
 * EAQ (190), NestLogSink (43), MerakiCloud (66), RMCP (351), RipeAtlas
 * (417): registration functions and dispatch callbacks. */
void quon_register_checkmk_dissector(quon_module *module);
void quon_register_collectd_dissector(quon_module *module);
void quon_register_eaq_dissector(quon_module *module);
void quon_register_kismet_dissector(quon_module *module);
void quon_register_merakicloud_dissector(quon_module *module);
void quon_register_munin_dissector(quon_module *module);
void quon_register_nest_log_sink_dissector(quon_module *module);
void quon_register_netflow_dissector(quon_module *module);
void quon_register_ntp_dissector(quon_module *module);
void quon_register_ripe_atlas_dissector(quon_module *module);
void quon_register_rmcp_dissector(quon_module *module);
void quon_register_sflow_dissector(quon_module *module);
void quon_register_snmp_proto_dissector(quon_module *module);
void quon_register_syslog_dissector(quon_module *module);
void quon_register_zabbix_dissector(quon_module *module);
void quon_search_checkmk(quon_module *module, quon_flow *flow);
void quon_search_collectd(quon_module *module, quon_flow *flow);
void quon_search_eaq(quon_module *module, quon_flow *flow);
void quon_search_kismet(quon_module *module, quon_flow *flow);
void quon_search_merakicloud(quon_module *module, quon_flow *flow);
void quon_search_munin(quon_module *module, quon_flow *flow);
void quon_search_nest_log_sink(quon_module *module, quon_flow *flow);
void quon_search_netflow(quon_module *module, quon_flow *flow);
void quon_search_ntp_udp(quon_module *module, quon_flow *flow);
void quon_search_ripe_atlas(quon_module *module, quon_flow *flow);
void quon_search_rmcp(quon_module *module, quon_flow *flow);
void quon_search_sflow(quon_module *module, quon_flow *flow);
void quon_search_snmp(quon_module *module, quon_flow *flow);
void quon_search_syslog(quon_module *module, quon_flow *flow);
void quon_search_zabbix(quon_module *module, quon_flow *flow);
/* Extra-dissection callbacks. NTP: decodes the next header into slot 1
 * (installed with a budget of 1, only with the ntp metadata knob). SNMP:
 * follows a v1 or v2c exchange until a response gives its error status;
 * 1 while it still waits for one. */
int quon_search_ntp_again(quon_module *module, quon_flow *flow);
int quon_search_snmp_again(quon_module *module, quon_flow *flow);
/* Write the flow's "ntp" block (blocks "0" and "1" of the two decoded
 * headers), "snmp" block ("version", "primitive", "error_status") and
 * "collectd" block ("client_username"). 0, or -1 when the serializer
 * refused a write. */
int quon_ntp_json(quon_serializer *serializer, const quon_flow *flow);
int quon_snmp_json(quon_serializer *serializer, const quon_flow *flow);
int quon_collectd_json(quon_serializer *serializer, const quon_flow *flow);
/* ==== end of monitoring and management dissectors ======================== */

/* ==== Messaging dissectors =============================================== */

/* WhatsApp (142), Telegram (185), Viber (144), Threema (305), Jabber (67,
 * with TruPhone 101 on top), IRC (65), Discord (58), DingTalk (431),
 * Paltalk (432), QQ (48) and OICQ (335). */
void quon_register_whatsapp_dissector(quon_module *module);
void quon_register_telegram_dissector(quon_module *module);
void quon_register_viber_dissector(quon_module *module);
void quon_register_threema_dissector(quon_module *module);
void quon_register_jabber_dissector(quon_module *module);
void quon_register_irc_dissector(quon_module *module);
void quon_register_discord_dissector(quon_module *module);
void quon_register_dingtalk_dissector(quon_module *module);
void quon_register_paltalk_dissector(quon_module *module);
void quon_register_qq_dissector(quon_module *module);
void quon_register_oicq_dissector(quon_module *module);
void quon_search_whatsapp(quon_module *module, quon_flow *flow);
void quon_search_telegram(quon_module *module, quon_flow *flow);
void quon_search_viber(quon_module *module, quon_flow *flow);
void quon_search_threema(quon_module *module, quon_flow *flow);
void quon_search_jabber_tcp(quon_module *module, quon_flow *flow);
void quon_search_irc_tcp(quon_module *module, quon_flow *flow);
void quon_search_discord(quon_module *module, quon_flow *flow);
void quon_search_dingtalk(quon_module *module, quon_flow *flow);
void quon_search_paltalk(quon_module *module, quon_flow *flow);
void quon_search_qq(quon_module *module, quon_flow *flow);
void quon_search_oicq(quon_module *module, quon_flow *flow);
/* Writes the flow's "discord" block ("client_ip"), nothing when the flow's
 * master is TLS. 0, or -1 when the serializer refused a write. */
int quon_discord_json(quon_serializer *serializer, const quon_flow *flow);
/* ==== end of messaging dissectors ========================================= */

/* ==== Network infrastructure dissectors ================================== */

/* Routing, redundancy, tunnels, mobile-core signalling, AAA, SDN and time:
 * BFD (401), BGP (13), CAPWAP (247), CPHA (53), Diameter (237), DLEP
 * (400), GLBP (452), GTP (152, setting GTP_U, GTP_C or GTP_PRIME under
 * it), HSRP (282), LDP (409), LISP (236), OpenFlow (374), PFCP (405),
 * PTPv2 (358), Radius (146), Roughtime (383), Teredo (214), VXLAN (64). */
void quon_register_bfd_dissector(quon_module *module);
void quon_search_bfd(quon_module *module, quon_flow *flow);
void quon_register_bgp_dissector(quon_module *module);
void quon_search_bgp(quon_module *module, quon_flow *flow);
void quon_register_capwap_dissector(quon_module *module);
void quon_search_capwap(quon_module *module, quon_flow *flow);
/* The packet goes to a CAPWAP discovery destination: 224.0.1.140, the
 * limited broadcast 255.255.255.255, or ff0X::18c of any scope X. */
bool quon_capwap_multicast_destination(const struct quon_packet_view *packet);
void quon_register_cpha_dissector(quon_module *module);
void quon_search_cpha(quon_module *module, quon_flow *flow);
void quon_register_diameter_dissector(quon_module *module);
void quon_search_diameter(quon_module *module, quon_flow *flow);
void quon_register_dlep_dissector(quon_module *module);
void quon_search_dlep(quon_module *module, quon_flow *flow);
void quon_register_glbp_dissector(quon_module *module);
void quon_search_glbp(quon_module *module, quon_flow *flow);
void quon_register_gtp_dissector(quon_module *module);
void quon_search_gtp(quon_module *module, quon_flow *flow);
void quon_register_hsrp_dissector(quon_module *module);
void quon_search_hsrp(quon_module *module, quon_flow *flow);
void quon_register_ldp_dissector(quon_module *module);
void quon_search_ldp(quon_module *module, quon_flow *flow);
void quon_register_lisp_dissector(quon_module *module);
void quon_search_lisp(quon_module *module, quon_flow *flow);
void quon_register_openflow_dissector(quon_module *module);
void quon_search_openflow(quon_module *module, quon_flow *flow);
void quon_register_pfcp_dissector(quon_module *module);
void quon_search_pfcp(quon_module *module, quon_flow *flow);
void quon_register_ptpv2_dissector(quon_module *module);
void quon_search_ptpv2(quon_module *module, quon_flow *flow);
void quon_register_radius_proto_dissector(quon_module *module);
void quon_search_radius(quon_module *module, quon_flow *flow);
void quon_register_roughtime_dissector(quon_module *module);
void quon_search_roughtime(quon_module *module, quon_flow *flow);
void quon_register_teredo_dissector(quon_module *module);
void quon_search_teredo(quon_module *module, quon_flow *flow);
void quon_register_vxlan_dissector(quon_module *module);
void quon_search_vxlan(quon_module *module, quon_flow *flow);

/* Flows of IP protocols other than TCP and UDP ("Non_TCP_UDP"): ESP, AH,
 * GRE, ICMP, IGMP, EGP, SCTP, PGM, OSPF, IP-in-IP, ICMPv6, PIM and VRRP by
 * their IP protocol number, with the malformed-message checks of ICMP and
 * ICMPv6 and the entropy of ICMP data. */
void quon_register_non_tcp_udp_dissector(quon_module *module);
void quon_search_in_non_tcp_udp(quon_module *module, quon_flow *flow);
/* ==== end of network infrastructure dissectors =========================== */

/* ==== Voice, conferencing and streaming-control dissectors ============== */

/* H.323 (158), IAX (95), Megaco (181), MGCP (94), Cisco Skinny (164), NOE
 * (160), KakaoTalk voice (194), Mumble (387), IMO (216), TeamSpeak (162),
 * BFCP (32), RTSP (50) and RTMP (174). RTSP is also HTTP's sub-protocol for
 * tunnelled sessions. */
void quon_register_h323_dissector(quon_module *module);
void quon_register_iax_dissector(quon_module *module);
void quon_register_megaco_dissector(quon_module *module);
void quon_register_mgcp_dissector(quon_module *module);
void quon_register_skinny_dissector(quon_module *module);
void quon_register_noe_dissector(quon_module *module);
void quon_register_kakaotalk_voice_dissector(quon_module *module);
void quon_register_mumble_dissector(quon_module *module);
void quon_register_imo_dissector(quon_module *module);
void quon_register_teamspeak_dissector(quon_module *module);
void quon_register_bfcp_dissector(quon_module *module);
void quon_register_rtsp_dissector(quon_module *module);
void quon_register_rtmp_dissector(quon_module *module);
void quon_search_h323(quon_module *module, quon_flow *flow);
void quon_search_setup_iax(quon_module *module, quon_flow *flow);
void quon_search_megaco(quon_module *module, quon_flow *flow);
void quon_search_mgcp(quon_module *module, quon_flow *flow);
void quon_search_skinny(quon_module *module, quon_flow *flow);
void quon_search_noe(quon_module *module, quon_flow *flow);
void quon_search_kakaotalk_voice(quon_module *module, quon_flow *flow);
void quon_search_mumble(quon_module *module, quon_flow *flow);
void quon_search_imo(quon_module *module, quon_flow *flow);
void quon_search_teamspeak(quon_module *module, quon_flow *flow);
void quon_search_bfcp(quon_module *module, quon_flow *flow);
void quon_search_rtsp_tcp_udp(quon_module *module, quon_flow *flow);
void quon_check_rtmp(quon_module *module, quon_flow *flow);
/* ==== end of voice, conferencing and streaming-control dissectors ======= */

/* ==== Zoom and LINE calls ================================================= */

/* Zoom (189), over SRTP (338) once its media was seen, and LINE calls
 * (316). */
void quon_register_zoom_dissector(quon_module *module);
void quon_register_line_dissector(quon_module *module);
void quon_search_zoom(quon_module *module, quon_flow *flow);
void quon_search_line(quon_module *module, quon_flow *flow);
/* Zoom's extra dissection: reads the flow's next media messages while the
 * flow has no master. 1 to be called again, 0 to stop. */
int quon_search_zoom_again(quon_module *module, quon_flow *flow);
/* True when the length bytes of buffer are a Zoom media message (RTP or RTCP
 * at the offset its type byte gives); the media it carries goes into the
 * flow's multimedia_flow_types. */
bool quon_zoom_media_check(quon_flow *flow, const uint8_t *buffer, size_t length);
/* ==== end of Zoom and LINE calls ========================================== */

/* ==== vendor and media-service dissectors ================================ */

/* AliCloud (306), Amazon video (240), AVAST (307), Citrix (132), FLUTE
 * (406), HCL Notes (150), iQIYI (54), SD-RTN (171) and ZUG (415). */
void quon_register_alicloud_dissector(quon_module *module);
void quon_register_amazon_video_dissector(quon_module *module);
void quon_register_avast_dissector(quon_module *module);
void quon_register_citrix_dissector(quon_module *module);
void quon_register_flute_dissector(quon_module *module);
void quon_register_hcl_notes_dissector(quon_module *module);
void quon_register_iqiyi_dissector(quon_module *module);
void quon_register_sd_rtn_dissector(quon_module *module);
void quon_register_zug_dissector(quon_module *module);
void quon_search_alicloud(quon_module *module, quon_flow *flow);
void quon_search_amazon_video(quon_module *module, quon_flow *flow);
void quon_search_avast(quon_module *module, quon_flow *flow);
void quon_search_citrix(quon_module *module, quon_flow *flow);
void quon_search_flute(quon_module *module, quon_flow *flow);
void quon_search_hcl_notes(quon_module *module, quon_flow *flow);
void quon_search_iqiyi(quon_module *module, quon_flow *flow);
void quon_search_sd_rtn(quon_module *module, quon_flow *flow);
void quon_search_zug(quon_module *module, quon_flow *flow);
/* ==== end of vendor and media-service dissectors ========================= */

/* ==== Other application dissectors ====================================== */

/* TFTP (96), SMPP (207), WebSocket (251), SOAP (253), HL7 (380), Git (226),
 * Whois-DAS (170), Usenet (93), Z3950 (260), DICOM (438), MPEG_TS (198) and
 * RX (223): registration functions and dispatch callbacks. WebSocket, SOAP
 * and HL7 also run as sub-protocols of HTTP flows. */
void quon_register_dicom_dissector(quon_module *module);
void quon_register_git_dissector(quon_module *module);
void quon_register_hl7_dissector(quon_module *module);
void quon_register_mpegts_dissector(quon_module *module);
void quon_register_rx_dissector(quon_module *module);
void quon_register_smpp_dissector(quon_module *module);
void quon_register_soap_dissector(quon_module *module);
void quon_register_tftp_dissector(quon_module *module);
void quon_register_usenet_dissector(quon_module *module);
void quon_register_websocket_dissector(quon_module *module);
void quon_register_whoisdas_dissector(quon_module *module);
void quon_register_z3950_dissector(quon_module *module);
void quon_search_dicom(quon_module *module, quon_flow *flow);
void quon_search_git(quon_module *module, quon_flow *flow);
void quon_search_hl7(quon_module *module, quon_flow *flow);
void quon_search_mpegts(quon_module *module, quon_flow *flow);
void quon_search_rx(quon_module *module, quon_flow *flow);
void quon_search_smpp_tcp(quon_module *module, quon_flow *flow);
void quon_search_soap(quon_module *module, quon_flow *flow);
void quon_search_tftp(quon_module *module, quon_flow *flow);
void quon_search_usenet(quon_module *module, quon_flow *flow);
void quon_search_websocket(quon_module *module, quon_flow *flow);
void quon_search_whoisdas(quon_module *module, quon_flow *flow);
void quon_search_z3950(quon_module *module, quon_flow *flow);
/* The length of the NUL-terminated TFTP string at `offset` of the payload:
 * 0 unless it is nonempty and its NUL lies inside the payload. */
size_t quon_read_tftp_string(const uint8_t *payload, size_t length, size_t offset);
/* 1 when the (name, value) string pairs from `offset` on end exactly at
 * the payload's end, "blksize" and "tsize" each named at most once; else 0. */
int quon_check_tftp_options(const uint8_t *payload, size_t length, size_t offset);
/* Writes the flow's "tftp" block ("filename"). 0, or -1 when the serializer
 * refused a write. */
int quon_tftp_json(quon_serializer *serializer, const quon_flow *flow);
/* ==== end of other application dissectors ================================ */

/* ==== Game dissectors ==================================================== */

/* Online games, game platforms and game networking libraries recognised by
 * fixed bytes, lengths, packet sequences and directions: Activision (258),
 * AmongUs (69), Armagetron (104), CoD_Mobile (186), Crossfire (105),
 * CryNetwork (314), Dofus (106), EpicGames (340), FreeFire (490),
 * GaijinEntertainment (396), GenshinImpact (257), GuildWars2 (109),
 * Heroes_of_the_Storm (336), i3D (301), LoLWildRift (407), NetEaseGames
 * (402), Nexon (113), Nintendo (173), PathofExile (403), RiotGames (302),
 * Source_Engine (333), Steam (74), SteamDatagramRelay (235), TencentGames
 * (395), TES_Online (408) and Yojimbo (388). Four read more than fixed
 * bytes: Blizzard (213, also World of Warcraft, 76) by its TCP length
 * framing, greetings and UDP forms; Xbox (47), whose console-port forms
 * arm the flow before they name it; TocaBoca (155); and RakNet (286),
 * which walks its acknowledgement lists and frame sets. */
void quon_register_activision_dissector(quon_module *module);
void quon_register_among_us_dissector(quon_module *module);
void quon_register_armagetron_dissector(quon_module *module);
void quon_register_cod_mobile_dissector(quon_module *module);
void quon_register_crossfire_dissector(quon_module *module);
void quon_register_crynet_dissector(quon_module *module);
void quon_register_dofus_dissector(quon_module *module);
void quon_register_epicgames_dissector(quon_module *module);
void quon_register_freefire_dissector(quon_module *module);
void quon_register_gaijin_entertainment_dissector(quon_module *module);
void quon_register_genshin_impact_dissector(quon_module *module);
void quon_register_guildwars2_dissector(quon_module *module);
void quon_register_hots_dissector(quon_module *module);
void quon_register_i3d_dissector(quon_module *module);
void quon_register_lol_wild_rift_dissector(quon_module *module);
void quon_register_netease_games_dissector(quon_module *module);
void quon_register_nexon_dissector(quon_module *module);
void quon_register_nintendo_dissector(quon_module *module);
void quon_register_path_of_exile_dissector(quon_module *module);
void quon_register_riotgames_dissector(quon_module *module);
void quon_register_source_engine_dissector(quon_module *module);
void quon_register_steam_dissector(quon_module *module);
void quon_register_steam_datagram_relay_dissector(quon_module *module);
void quon_register_tencent_games_dissector(quon_module *module);
void quon_register_teso_dissector(quon_module *module);
void quon_register_yojimbo_dissector(quon_module *module);
void quon_register_blizzard_dissector(quon_module *module);
void quon_register_raknet_dissector(quon_module *module);
void quon_register_tocaboca_dissector(quon_module *module);
void quon_register_xbox_dissector(quon_module *module);
void quon_search_activision(quon_module *module, quon_flow *flow);
void quon_search_among_us(quon_module *module, quon_flow *flow);
void quon_search_armagetron(quon_module *module, quon_flow *flow);
void quon_search_cod_mobile(quon_module *module, quon_flow *flow);
void quon_search_crossfire(quon_module *module, quon_flow *flow);
void quon_search_crynet(quon_module *module, quon_flow *flow);
void quon_search_dofus(quon_module *module, quon_flow *flow);
void quon_search_epicgames(quon_module *module, quon_flow *flow);
void quon_search_freefire(quon_module *module, quon_flow *flow);
void quon_search_gaijin_entertainment(quon_module *module, quon_flow *flow);
void quon_search_genshin_impact(quon_module *module, quon_flow *flow);
void quon_search_guildwars2(quon_module *module, quon_flow *flow);
void quon_search_hots(quon_module *module, quon_flow *flow);
void quon_search_i3d(quon_module *module, quon_flow *flow);
void quon_search_lol_wild_rift(quon_module *module, quon_flow *flow);
void quon_search_netease_games(quon_module *module, quon_flow *flow);
void quon_search_nexon(quon_module *module, quon_flow *flow);
void quon_search_nintendo(quon_module *module, quon_flow *flow);
void quon_search_path_of_exile(quon_module *module, quon_flow *flow);
void quon_search_riotgames(quon_module *module, quon_flow *flow);
void quon_search_source_engine(quon_module *module, quon_flow *flow);
void quon_search_steam(quon_module *module, quon_flow *flow);
void quon_search_steam_datagram_relay(quon_module *module, quon_flow *flow);
void quon_search_tencent_games(quon_module *module, quon_flow *flow);
void quon_search_teso(quon_module *module, quon_flow *flow);
void quon_search_yojimbo(quon_module *module, quon_flow *flow);
void quon_search_blizzard(quon_module *module, quon_flow *flow);
void quon_search_raknet(quon_module *module, quon_flow *flow);
void quon_search_tocaboca(quon_module *module, quon_flow *flow);
void quon_search_xbox(quon_module *module, quon_flow *flow);
/* ==== end of game dissectors ============================================= */

/* ==== Industrial and IoT dissectors ====================================== */

/* Control, metering, building-automation and device protocols recognised
 * by fixed headers, lengths and check sequences. */
void quon_register_atg_dissector(quon_module *module);
void quon_search_atg(quon_module *module, quon_flow *flow);
void quon_register_bacnet_dissector(quon_module *module);
void quon_search_bacnet(quon_module *module, quon_flow *flow);
void quon_register_beckhoff_ads_dissector(quon_module *module);
void quon_search_beckhoff_ads(quon_module *module, quon_flow *flow);
void quon_register_c1222_dissector(quon_module *module);
void quon_search_c1222(quon_module *module, quon_flow *flow);
void quon_register_can_dissector(quon_module *module);
void quon_search_can(quon_module *module, quon_flow *flow);
void quon_register_cip_dissector(quon_module *module);
void quon_search_cip(quon_module *module, quon_flow *flow);
void quon_register_cnp_ip_dissector(quon_module *module);
void quon_search_cnp_ip(quon_module *module, quon_flow *flow);
void quon_register_coap_dissector(quon_module *module);
void quon_search_coap(quon_module *module, quon_flow *flow);
void quon_register_dnp3_dissector(quon_module *module);
void quon_search_dnp3(quon_module *module, quon_flow *flow);
void quon_register_easyweather_dissector(quon_module *module);
void quon_search_easyweather(quon_module *module, quon_flow *flow);
void quon_register_egd_dissector(quon_module *module);
void quon_search_egd(quon_module *module, quon_flow *flow);
void quon_register_ethernet_ip_dissector(quon_module *module);
void quon_search_ethernet_ip(quon_module *module, quon_flow *flow);
void quon_register_ethersbus_dissector(quon_module *module);
void quon_search_ethersbus(quon_module *module, quon_flow *flow);
void quon_register_ethersio_dissector(quon_module *module);
void quon_search_ethersio(quon_module *module, quon_flow *flow);
void quon_register_fins_dissector(quon_module *module);
void quon_search_fins(quon_module *module, quon_flow *flow);
void quon_register_hart_ip_dissector(quon_module *module);
void quon_search_hart_ip(quon_module *module, quon_flow *flow);
void quon_register_hislip_dissector(quon_module *module);
void quon_search_hislip(quon_module *module, quon_flow *flow);
void quon_register_iec60870_5_104_dissector(quon_module *module);
void quon_search_iec60870(quon_module *module, quon_flow *flow);
void quon_register_iec62056_dissector(quon_module *module);
void quon_search_iec62056(quon_module *module, quon_flow *flow);
void quon_register_ieee_c37118_dissector(quon_module *module);
void quon_search_ieee_c37118(quon_module *module, quon_flow *flow);
void quon_register_iso9506_1_mms_dissector(quon_module *module);
void quon_search_iso9506_1_mms(quon_module *module, quon_flow *flow);
void quon_register_matter_dissector(quon_module *module);
void quon_search_matter(quon_module *module, quon_flow *flow);
void quon_register_melsec_dissector(quon_module *module);
void quon_search_melsec(quon_module *module, quon_flow *flow);
void quon_register_opc_ua_dissector(quon_module *module);
void quon_search_opc_ua(quon_module *module, quon_flow *flow);
void quon_register_rtps_dissector(quon_module *module);
void quon_search_rtps(quon_module *module, quon_flow *flow);
void quon_register_tplink_shp_dissector(quon_module *module);
void quon_search_tplink_shp(quon_module *module, quon_flow *flow);
void quon_register_tristation_dissector(quon_module *module);
void quon_search_tristation(quon_module *module, quon_flow *flow);
void quon_register_tuya_lp_dissector(quon_module *module);
void quon_search_tuya_lp(quon_module *module, quon_flow *flow);
/* ==== end of industrial and IoT dissectors =============================== */

/* ==== Industrial dissectors with state, children or fields ============== */

/* S7Comm (with S7CommPlus and the PDU counts of a monitored flow), Modbus
 * (with UMAS), PROFINET IO, SOME/IP, TRDP, KNXnet/IP and Xiaomi. */
void quon_register_s7comm_dissector(quon_module *module);
void quon_search_s7comm(quon_module *module, quon_flow *flow);
/* The monitored flow's callback: counts every S7 PDU; always 1. */
int quon_search_s7comm_again(quon_module *module, quon_flow *flow);
void quon_register_modbus_dissector(quon_module *module);
void quon_search_modbus(quon_module *module, quon_flow *flow);
/* PROFINET IO: a sub-protocol of flows already DCE/RPC. */
void quon_register_profinet_io_dissector(quon_module *module);
void quon_search_profinet_io(quon_module *module, quon_flow *flow);
void quon_register_someip_dissector(quon_module *module);
void quon_search_someip(quon_module *module, quon_flow *flow);
void quon_register_trdp_dissector(quon_module *module);
void quon_search_trdp(quon_module *module, quon_flow *flow);
void quon_register_knxnet_ip_dissector(quon_module *module);
void quon_search_knxnet_ip(quon_module *module, quon_flow *flow);
void quon_register_xiaomi_dissector(quon_module *module);
void quon_search_xiaomi(quon_module *module, quon_flow *flow);
/* ==== end of industrial dissectors with state, children or fields ======= */

/* ==== RPC and serialization dissectors =================================== */

/* DCE/RPC (370): connectionless version-4 headers over UDP, whole
 * connection-oriented version-5 PDUs over TCP, and version-5 PDUs gathered
 * per direction from in-sequence segments (at most 65,535 bytes). */
void quon_register_dcerpc_dissector(quon_module *module);
void quon_search_dcerpc(quon_module *module, quon_flow *flow);
/* The fragment length of the version-5 header at `data`, in the byte order
 * its data-representation byte gives; 0 when fewer than 10 bytes are there,
 * the header is not version 5 with a packet type and flags of at most 15,
 * or the length is 15 or less. */
uint16_t quon_dcerpc_fragment_length(const uint8_t *data, size_t length);
/* CORBA GIOP and ZIOP over TCP, MIOP over UDP (168). */
void quon_register_corba_dissector(quon_module *module);
void quon_search_corba(quon_module *module, quon_flow *flow);
/* Apache Thrift (345): strict binary messages over TCP, compact messages
 * over UDP, and the Thrift media types on HTTP flows. */
void quon_register_thrift_dissector(quon_module *module);
void quon_search_thrift(quon_module *module, quon_flow *flow);
/* Keeps a Thrift method name (up to 64 bytes) when every byte is
 * printable; otherwise raises QUON_INVALID_CHARACTERS and keeps none. */
void quon_store_thrift_method(quon_module *module, quon_flow *flow, const uint8_t *name,
                              size_t length);
/* Protocol Buffers (353), by walking the wire format. */
void quon_register_protobuf_dissector(quon_module *module);
void quon_search_protobuf(quon_module *module, quon_flow *flow);
/* Meshtastic (55): the 94 C3 framing around one Protocol Buffers message. */
void quon_register_meshtastic_dissector(quon_module *module);
void quon_search_meshtastic(quon_module *module, quon_flow *flow);
/* JRMI (416): the "JRMI" stream header. */
void quon_register_jrmi_dissector(quon_module *module);
void quon_search_jrmi(quon_module *module, quon_flow *flow);
/* ==== end of RPC and serialization dissectors ============================ */
#ifdef __cplusplus
}
#endif

#endif /* QUON_PROTOCOLS_DISSECTORS_H */
