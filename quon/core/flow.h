// The per-flow record and the view of the packet being processed.
//
// A host allocates quon_flow_size() zero bytes per flow and hands the record
// in with every packet; zero is its initial state. The record is plain data:
// no constructors, no containers. Heap members are plain pointers that the
// flow release frees.
//
// Dissectors add their own state inside the areas marked below (per-protocol
// fixed state, the transport area, the protocol_data union, the trailing
// bytes). The record stays within a kilobyte: larger records are heap blocks
// made on first use and freed by the flow's release (the union's, see
// quon_claim_protocol_record; STUN's record; FTP's login). The order of the
// areas and the zero initial state stay.
#ifndef QUON_CORE_FLOW_H
#define QUON_CORE_FLOW_H

#include "quon/core/quon.h"

struct quon_plugin_descriptor;

// Called in place of dispatch while set; 1 to see the next packet too, 0 to
// stop.
using quon_extra_dissection_fn = int (*)(quon_module *module, quon_flow *flow);

constexpr uint32_t quon_max_risk_notes = 8;
// One bit per dissector index.
constexpr uint32_t quon_excluded_dissector_words = 9;

struct quon_risk_note {
    uint32_t risk;
    char *text; // heap, owned by the flow
};

// Bits of quon_flow::risk_evaluation.
constexpr uint8_t quon_risk_address_exceptions_done = 0x01;
constexpr uint8_t quon_risk_host_exceptions_done = 0x02;
constexpr uint8_t quon_risk_lists_done = 0x04;

// Which protocol_data member holds heap data, so that its release frees that
// member only. 0: none.
using quon_protocol_data_kind = uint8_t;

// Bits of quon_tcp_state::handshake.
constexpr uint8_t quon_handshake_syn = 0x01;
constexpr uint8_t quon_handshake_synack = 0x02;
constexpr uint8_t quon_handshake_ack = 0x04;
constexpr uint8_t quon_handshake_complete = 0x07;

// Bits of quon_mail_credentials::flags.
constexpr uint8_t quon_mail_auth_in_progress = 0x01; // SMTP AUTH; FTP AUTH requested
constexpr uint8_t quon_mail_auth_failed = 0x02;      // FTP
constexpr uint8_t quon_mail_tls_requested = 0x04;    // SMTP STARTTLS; FTP TLS accepted
constexpr uint8_t quon_mail_transaction_seen = 0x08; // SMTP mail or credential; FTP failing reply
constexpr uint8_t quon_mail_plain_pending = 0x10;    // SMTP AUTH PLAIN without its response
constexpr uint8_t quon_mail_plain_due = 0x20;        // SMTP: the 334 after it came

// The clear-text login of a mail or FTP flow. The password itself is never
// kept, only that one was sent.
struct quon_mail_credentials {
    uint8_t flags;        // quon_mail_* bits
    char user[32];        // NUL-terminated, at most 31 characters
    uint8_t password_seen;
};

// Bit 3 of quon_tcp_state::mail_state.
constexpr uint8_t quon_mail_starttls_requested = 0x08;
// Bit 4 (IMAP): AUTHENTICATE PLAIN without an initial response awaits the
// client's response line.
constexpr uint8_t quon_imap_plain_pending = 0x10;

// What the flow tracker keeps of a TCP connection. Dissectors that keep
// per-connection TCP state add their members after `handshake`.
struct quon_tcp_state {
    uint64_t syn_time_ms;       // latest SYN without ACK
    uint64_t synack_time_ms;    // latest SYN+ACK
    uint64_t first_ack_time_ms; // first ACK without SYN
    uint32_t next_seq[2];       // next expected sequence number per direction
    uint16_t last_payload_length; // of the previous segment, either direction
    uint8_t flags_seen[2];        // OR of the flag bytes per direction
    uint8_t handshake;            // quon_handshake_* bits; they only grow
    // HTTP: bits 0-2 the exchange stage, bits 3-4 the exchange count.
    uint8_t http_state;
    // Git: the length of a first segment that held only a pkt-line length
    // (0 none), and that segment's direction value.
    uint16_t git_pending_length;
    // Heap data of TCP flows only; the release frees them for TCP flows.
    char *tcp_fingerprint;
    char *tcp_fingerprint_raw; // the SYN's option list as text
    // TLS: the records and handshake messages seen, tls_block_count used of
    // max_num_blocks_to_analyze entries.
    quon_tls_block *tls_blocks;
    // FTP control: its own clear-text login, apart from the mail
    // dissectors', which read the same flows first; NULL until FTP keeps
    // something of it.
    quon_mail_credentials *ftp_credentials;
    uint16_t tcp_mss;          // from the SYN's options, with the fingerprint
    uint8_t tcp_fastopen;      // 1 Fast Open asked for, 2 with a cookie
    // Monitoring dissectors: NestLogSink's qualifying packets.
    uint8_t nest_log_sink_count;
    uint32_t os_hint;          // of the SYN's fingerprint, 0 unknown
    uint8_t stun_flags;        // quon_stun_* bits
    uint8_t ssh_stage;         // SSH identification lines seen (0, 1, 2)
    // Remote-access dissectors.
    uint8_t rdp_flags;                  // quon_rdp_* bits
    uint8_t vnc_banner_direction : 2;   // 0 none yet, else 1 + direction value
    uint8_t teamviewer_count : 3;       // TeamViewer packets counted
    uint8_t radmin_request_seen : 1;    // a Radmin handshake packet came first
    uint8_t git_pending_direction : 1;  // Git: git_pending_length's segment's direction value
    // Mail (IMAP, POP3, SMTP): the clear-text login.
    quon_mail_credentials mail_credentials;
    // IMAP: bits 0-2 its count of recognised lines; bit 3 (IMAP and POP3)
    // STARTTLS or STLS requested.
    uint8_t mail_state;
    uint8_t pop_reply_count; // POP3 server replies, modulo 4
    uint16_t pop_commands;   // POP3: a bit per client command seen
    uint16_t smtp_seen;      // SMTP: a bit per reply code and command seen
    uint8_t hcl_notes_calls; // HCL Notes: the dissector's calls, up to 4
    // FTP control: bits 6-7 the direction of the client command waiting
    // for its reply (quon_ftp_command_*); bits 0-5 are not FTP's.
    uint8_t ftp_direction;
    // Database and broker dissectors.
    uint8_t memcached_count;    // Memcached commands and replies recognised
    // PostgreSQL: 0 none; 1 + direction SSL, 3 + direction startup, 5 +
    // direction GSS.
    uint8_t postgres_stage : 3;
    // Other application dissectors.
    uint8_t z3950_count : 2;   // Z39.50: qualifying packets, up to 3
    uint8_t soap_xml_seen : 1; // SOAP: an XML prologue went by
    uint8_t usenet_stage : 2;  // Usenet: 0 no greeting, else 1 + its direction value
};

// Values of quon_tcp_state::ftp_direction's bits 6-7.
constexpr uint8_t quon_ftp_command_mask = 0xc0;
constexpr uint8_t quon_ftp_command_none = 0x00;
constexpr uint8_t quon_ftp_command_direction_0 = 0x40;
constexpr uint8_t quon_ftp_command_direction_1 = 0x80;

// Bits of quon_tcp_state::rdp_flags.
constexpr uint8_t quon_rdp_request_seen = 0x01; // an X.224 connection request
constexpr uint8_t quon_rdp_tls_expected = 0x02; // it asked for TLS security

// RDP over UDP: the first 16-bit word and third byte of each side's
// packets, which the other side's acknowledgements repeat.
struct quon_rdp_udp_state {
    uint16_t client_word;
    uint8_t client_byte;
    uint8_t client_mark; // 0 none, 1 remembered, 2 repeated
    uint16_t server_word;
    uint8_t server_byte;
    uint8_t server_mark;   // 0 none, 1 remembered, 2 repeated
    uint8_t echo_expected; // server_word and server_byte hold the echo the client's SYN asks for
};

// Bits of quon_udp_state::dissector_marks.
// A UDP dissector keeps per-flow state in this area and waits for more
// packets of the flow. Dissectors that try any UDP flow on an arbitrary
// port (DNS on its custom port 0, RTP) leave such flows alone; they read
// the bit and never set it for themselves.
constexpr uint8_t quon_udp_state_in_use = 0x01;

// What UDP flows keep: the QUIC CRYPTO frames being put back together.
struct quon_udp_state {
    uint8_t *quic_crypto_buffer;   // heap
    uint8_t *quic_crypto_received; // heap, which bytes of the buffer arrived
    uint8_t dissector_marks;       // quon_udp_state_* bits
    uint8_t stun_flags;            // quon_stun_* bits
    // Remote-access dissectors.
    quon_rdp_udp_state rdp;
    uint8_t teamviewer_count; // TeamViewer datagrams counted, 0 to 7
    // QUIC: what the header patterns of packets other than Initials left.
    uint8_t quic_flags;           // bits 3-4 short headers matched; quon_quic_* bits
    uint8_t quic_short_dcid[8];   // the bytes after a short header's first byte
    uint8_t quic_short_last_byte; // last byte of the latest matching short header
    // QUIC Initials: the first decrypted Initial's destination connection id,
    // which keys the later Initials of the flow too, and how far the CRYPTO
    // bytes of quic_crypto_buffer (4,096 bytes) reach.
    uint8_t quic_initial_dcid_length;
    uint8_t quic_initial_dcid[20];
    uint32_t quic_crypto_end; // highest end offset stored
    // Game dissectors.
    uint32_t epicgames_first_word;         // EpicGames: BE32 at 0 of the first packet
    uint8_t epicgames_first_direction : 1; // EpicGames: that packet's direction value
    uint8_t lolwildrift_announced : 1;     // LoLWildRift: the 69-byte announcement came
    uint8_t xbox_armed : 1;                // Xbox: a first port-3074 form came
    uint8_t raknet_offline_magic : 1;      // RakNet: the flow opened with an offline message
    uint8_t memcached_count;      // Memcached commands and replies recognised
    // Monitoring dissectors: EAQ's run of sequence values and the latest.
    uint8_t eaq_count;
    uint32_t eaq_sequence;
    // Other application dissectors: TFTP's last DATA and ACK blocks and its
    // qualifying packets (up to 3); RX's epoch and connection id of the
    // flow's first packet.
    uint16_t tftp_last_data_block;
    uint16_t tftp_last_ack_block;
    uint8_t tftp_count : 2;
    uint8_t rx_first_stored : 1;
    uint8_t rx_first_bytes[8];
};

// Bits of the STUN flags that TCP and UDP flows keep in their transport
// state. DTLS inside STUN: the STUN dissector handed the flow's DTLS
// records to the TLS dissector.
constexpr uint8_t quon_stun_dtls_inside = 0x01;
constexpr uint8_t quon_stun_rtcp_seen = 0x02;
constexpr uint8_t quon_stun_turn_method = 0x04; // a TURN method (3..12) was seen
// The initiator is ICE's controlling agent.
constexpr uint8_t quon_stun_initiator_controlling = 0x08;

// ---- STUN and RTP ----
// What STUN keeps of a flow besides its media types: the first of each
// address attribute (port 0: none seen), how many relayed and mapped
// addresses went by, and the RTP that followed on the media path.
struct quon_stun_metadata {
    quon_address_port mapped_address;
    quon_address_port peer_address;
    quon_address_port relayed_address;
    quon_address_port response_origin;
    quon_address_port other_address;
    uint8_t relayed_address_count;
    uint8_t mapped_address_count;
    uint16_t lengths_from_3478[2]; // payload lengths of the first two packets from port 3478
    uint32_t rtp_packets[2];       // by direction value
    uint64_t rtp_both_directions_time; // seconds; 0 until both directions carried RTP
    uint64_t rtp_last_time;            // seconds
};

// What RTP keeps of one side's stream (0: the initiator's packets).
struct quon_rtp_stream {
    uint8_t payload_type; // 7 bits
    uint8_t payload_type_set;
    uint32_t evs_mode; // of payload types 126 and 127, a quon_rtp_payload_type_name code
};
// ---- end of STUN and RTP ----

// Bits of quon_http_metadata::flags.
constexpr uint8_t quon_http_websocket_upgrade = 0x01; // 101 answer upgrading to WebSocket
constexpr uint8_t quon_http_crlf_seen = 0x02;         // set by the line split
constexpr uint8_t quon_http_header_packet_passed = 0x04;
constexpr uint8_t quon_http_form_body = 0x08; // request body is x-www-form-urlencoded
// The latest response's header block did not end in its first segment: the
// next segments of its direction carry more header lines.
constexpr uint8_t quon_http_response_headers_open = 0x10;

// The HTTP record: what the latest exchange of an HTTP flow carried. It
// lies outside protocol_data, so a protocol found inside HTTP keeps its own
// metadata beside it. Texts are heap copies (quon_allocate_memory), freed
// when an exchange resets the record and when the flow is released.
struct quon_http_metadata {
    uint32_t method;          // quon_http_method of the request line
    uint8_t request_version;  // 1 for an HTTP/1.1 request line
    uint8_t flags;            // quon_http_* bits
    uint16_t response_code;   // 0 while no valid status was seen
    char *url;                // host followed by the request target
    char *user_agent;         // User-Agent of the exchange (the first one seen)
    char *response_content_type;
    char *request_content_type;
    char *server;
    char *referer;
    char *host;               // Host value without its port
    char *detected_os;        // platform named by the user agent
    char *nat_ip;             // X-Forwarded-For value
    char *filename;           // attachment name of a Content-Disposition
    char *user;               // user name of an Authorization or a form body
    // A password was present; the password itself is never kept.
    uint8_t password_seen;
};

// Frees the record's texts and clears their pointers; numbers and flags
// stay. Safe on a record whose texts are already freed.
void quon_release_http_texts(quon_http_metadata *http);

// Transport state: the flow tracker's TCP record or UDP buffers, followed by
// the dissectors' per-transport state.
union quon_transport_state {
    quon_tcp_state tcp;
    quon_udp_state udp;
    uint8_t reserved[64];
};

// One direction's bytes of a stream being reassembled.
struct quon_reassembly_buffer {
    uint8_t *data; // heap
    uint32_t length;
    uint32_t capacity;
};

// A reassembly record: one buffer per direction value.
struct quon_reassembly {
    quon_reassembly_buffer by_direction[2];
};

// DCE/RPC over TCP: one direction's connection-oriented PDU gathered from
// in-sequence segments until its fragment length is there.
struct quon_dcerpc_slot {
    uint8_t *buffer;          // heap
    uint16_t length;          // bytes gathered
    uint16_t fragment_length; // of the PDU, once its header is in
    uint32_t next_sequence;   // TCP sequence number expected next
};

// The DCE/RPC reassembly record: one slot per direction value.
struct quon_dcerpc_reassembly {
    quon_dcerpc_slot by_direction[2];
};

// One direction's bytes of a TLS stream over TCP, kept until they form
// whole records. Segments are taken in order only.
struct quon_tls_reassembly {
    uint8_t *data;          // heap
    uint32_t size;          // bytes allocated
    uint32_t used;          // bytes held
    uint32_t next_sequence; // TCP sequence number expected next; 0: none yet
};

// Bits of quon_flow::tls_flags.
constexpr uint8_t quon_tls_handshake_done = 0x01;
constexpr uint8_t quon_tls_client_ccs_seen = 0x02; // the initiator sent ChangeCipherSpec
constexpr uint8_t quon_tls_server_ccs_seen = 0x04;
constexpr uint8_t quon_tls_heuristic_disabled = 0x08; // no obfuscated-traffic heuristic
constexpr uint8_t quon_tls_rdp_session = 0x10; // names do not sub-classify the flow
constexpr uint8_t quon_tls_alert_seen = 0x20;

// Bits of quon_tls_metadata::hello_flags.
constexpr uint8_t quon_tls_client_hello_seen = 0x01;
constexpr uint8_t quon_tls_client_hello_direction = 0x02; // direction value of the ClientHello
constexpr uint8_t quon_tls_subclassified = 0x04; // SNI, certificate or ALPN named the app
constexpr uint8_t quon_tls_server_hello_seen = 0x08;
constexpr uint8_t quon_tls_certificate_hashed = 0x10;
constexpr uint8_t quon_tls_srtp_offered = 0x20;

// What the TLS family (TLS, DTLS, QUIC and the implicit-TLS mail and file
// protocols) keeps of a flow's handshake. Texts and the hello data are heap
// copies owned by the flow.
struct quon_tls_metadata {
    char *server_names; // subjectAltName names of the certificate, comma-joined
    char *advertised_alpns;
    char *negotiated_alpn;
    char *tls_supported_versions;
    char *issuer_dn;
    char *subject_dn;
    uint32_t not_before; // certificate validity, seconds since 1970 UTC
    uint32_t not_after;
    char ja3s[33];
    char ja4[37];
    char ja4_no_ephemeral[37];
    char *ja4_raw;
    char tlsfp[50];
    uint16_t cipher;
    uint8_t certificate_sha1[20];
    uint8_t hello_flags; // quon_tls_* hello bits
    uint8_t browser_flags;
    uint16_t version; // the hello's, replaced by the server's choice
    uint16_t server_names_length;
    uint16_t encrypted_client_hello;
    uint16_t key_exchange_signature; // signature algorithm of a ServerKeyExchange
    uint32_t unsafe_cipher;
    uint32_t quic_version;
    uint8_t *client_hello_data;
    uint8_t *server_hello_data;
};

// What the classifying packet of a SIP flow carried: the trimmed values of
// its first From and To lines (heap) and the IMSI of their SIP URIs, 14 or
// 15 digits NUL-padded ("" when the user part is not one).
struct quon_sip_metadata {
    char *from;
    char *to;
    char from_imsi[16];
    char to_imsi[16];
};

// What FastCGI keeps of the PARAMS record of a request; plain bytes, no
// heap data.
struct quon_fastcgi_metadata {
    uint32_t method;     // quon_http_method of REQUEST_METHOD
    char user_agent[32]; // HTTP_USER_AGENT, at most 31 characters
    char url[64];        // SCRIPT_URL, at most 63 characters
};

// Answer addresses a DNS flow keeps.
constexpr uint32_t quon_dns_max_addresses = 8;

// What the DNS family (DNS, MDNS, LLMNR) keeps of a flow: the counts and
// codes describe the last message parsed, the addresses accumulate over the
// flow's responses. Plain data, no heap.
struct quon_dns_metadata {
    uint8_t num_queries;   // low byte of the last response's question count
    uint8_t num_answers;   // answer + authority + additional low bytes, mod 256
    uint8_t reply_code;    // RCODE of the last response
    uint8_t num_addresses; // addresses stored
    uint8_t is_query : 1;  // the last message parsed was a query
    uint16_t transaction_id;
    uint16_t query_type;   // of the first question seen
    uint16_t rsp_type;     // of the last answer record examined
    uint16_t edns_udp_size;
    uint8_t is_ipv6[quon_dns_max_addresses];
    uint8_t addresses[quon_dns_max_addresses][16]; // A in the first 4 bytes
    uint32_t ttls[quon_dns_max_addresses];
    char resolver_site[3]; // site code of a public resolver's NSID, not terminated
    char ptr_name[64];     // target of a PTR answer
};

// BFCP: the ids of a floor-control message's common header, host order;
// not exported.
struct quon_bfcp_metadata {
    uint32_t conference_id;
    uint16_t user_id;
};

// What SSH keeps of a flow: both identification lines, the HASSH of each
// KEXINIT and, with the ssh metadata knob, the offered lists and the first
// algorithm both sides have in common. Texts are heap copies owned by the
// flow.
// One side's KEXINIT gathered across segments.
struct quon_ssh_kexinit_part {
    uint8_t *bytes;  // the packet so far (heap); NULL when none is pending
    uint32_t length; // bytes gathered
    uint32_t wanted; // the whole packet: 4 + its packet length
};

// The client's (0) and the server's (1) pending KEXINIT.
struct quon_ssh_kexinit_parts {
    quon_ssh_kexinit_part side[2];
};

struct quon_ssh_metadata {
    char client_signature[48]; // at most 47 characters, cut at CR or LF
    char server_signature[48];
    char hassh_client[33]; // 32 lower-case hex digits
    char hassh_server[33];
    char *client_kex_algorithms;
    char *server_kex_algorithms;
    char *kex_alg; // first client kex item found in the server's list
    char *client_host_key_algorithms;
    char *client_ciphers_c2s;
    char *client_ciphers_s2c;
    char *client_macs_c2s;
    char *client_macs_s2c;
    char *hostkey_alg; // first common item of each pair of lists
    char *cipher_c2s;
    char *cipher_s2c;
    char *mac_c2s;
    char *mac_s2c;
    quon_ssh_kexinit_parts *kexinit_parts; // heap, only while a KEXINIT spans segments
};

// What a DHCP flow keeps of the message that classified it; plain data.
struct quon_dhcp_metadata {
    char options[48];     // option codes from the message type on, "53,55,..."
    char fingerprint[48]; // the parameter request list, "1,3,6,..."
    char class_ident[48]; // vendor class identifier
};

// What a Kerberos flow keeps; plain data. Texts are lower case, printable
// (other bytes as '?'), at most 47 characters, and each is written once.
struct quon_kerberos_metadata {
    char hostname[48]; // machine principal, without its trailing '$'
    char domain[48];   // realm
    char username[48]; // any other client principal
    uint8_t request_type;  // of the first request: 10 AS-REQ, 12 TGS-REQ
    uint8_t response_type; // of the first reply: 11, 13, or 30 KRB-ERROR
    int32_t error_code;    // of a KRB-ERROR that came before any other reply
};

// ---- VPN dissectors ----

// What the OpenVPN dissector keeps of a flow while it decides: the
// structural check's session ids and the opcode heuristic's values. Plain
// data; it lies outside protocol_data because the flow is not OpenVPN yet
// while it is filled, and other dissectors try the same flow meanwhile.
struct quon_openvpn_state {
    // Bits 0-1 the structural result, bits 2-3 the heuristic's (0
    // undecided, 1 negative, 2 positive), bits 4-7 the opcode values stored.
    uint8_t result;
    uint8_t session_id_set;  // bit per direction value: session_id holds one
    uint8_t first_value_set; // bit per direction value: first_value holds one
    uint8_t first_value[2];  // the first opcode value (low 3 bits clear) by direction
    uint8_t values[4];       // distinct opcode values after the first packets
    uint8_t session_id[2][8];
    uint16_t messages;       // messages the heuristic looked at
    uint16_t bytes_owed[2];  // of a TCP message that continues in later packets
};

// WireGuard's handshake and transport indexes by direction value. stage: 0
// nothing; 1 or 2 an initiation seen in direction 0 or 1; 3 or 4 the first
// transport message seen in direction 0 or 1; 5 transport in both.
struct quon_wireguard_state {
    uint8_t stage;
    uint32_t index[2];
};

// One side's IKEv2 proposal of an IKE_SA_INIT: the ids of the first
// transform of each type (IKEv2 transform registries).
struct quon_ipsec_proposal {
    uint8_t protocol_id;
    uint8_t num_transforms;
    uint16_t encryption;
    uint16_t key_bits;
    uint16_t prf;
    uint16_t integrity;
    uint16_t dh_group;
    uint8_t esn;
};

// What IPSec keeps of an IKE flow; plain data, no heap.
struct quon_ipsec_metadata {
    uint8_t ike_version; // major in the high nibble, minor in the low
    uint8_t exchange_type;
    quon_ipsec_proposal request;  // the initiator's
    quon_ipsec_proposal response; // the responder's
};

// What SoftEther's UDP acceleration messages name; NUL-terminated texts.
struct quon_softether_metadata {
    char client_ip[16];
    char client_port[6];
    char hostname[48];
    char fqdn[48];
};

// ---- end of VPN dissectors ----

// ---- Speed-test, proxy, port-mapping and tunnel-signature dissectors ----

// What NAT-PMP keeps of the responses and requests it reads; plain data.
struct quon_natpmp_metadata {
    uint16_t result;           // result code of an external-address response
    uint16_t internal_port;    // of a mapping request or response
    uint16_t external_port;
    uint32_t external_address; // IPv4, network order
};

// Identifiers that each direction of a flow must keep to (Hamachi over
// UDP, NetMotion): state 0 nothing yet, 1 or 2 the direction value + 1 of
// the first pair seen, 3 both pairs seen.
struct quon_identifier_pairing {
    uint8_t state;
    uint16_t second[2]; // by direction value
    uint32_t first[2];
};

// ---- end of speed-test, proxy, port-mapping and tunnel-signature dissectors ----

// The torrent's info hash in wire order; all zero while unknown.
struct quon_bittorrent_metadata {
    uint8_t hash[20];
};

// What an RSH request carried: the user names on both ends and the
// command, each cut to fit and NUL-terminated.
struct quon_rsh_metadata {
    char client_username[32];
    char server_username[32];
    char command[48];
};

// Bits of quon_telnet_metadata::flags.
constexpr uint8_t quon_telnet_username_done = 0x01;
constexpr uint8_t quon_telnet_login_prompt = 0x02;
constexpr uint8_t quon_telnet_password_done = 0x04;
constexpr uint8_t quon_telnet_password_prompt = 0x08;

// A Telnet login as the client typed it: the user name, and whether a
// password line followed. The password's characters are counted, never
// kept.
struct quon_telnet_metadata {
    uint8_t flags; // quon_telnet_* bits
    uint8_t count; // characters of the current field
    char username[32];
    uint8_t password_seen;
};

// ---- peer-to-peer and crypto-currency dissectors ----
// The currency a mining pool request named ("ZCash", "ZCash/Monero",
// "Ethereum"), NUL-terminated; empty when it named none. Not exported.
struct quon_mining_metadata {
    char currency[16];
};
// ---- end of peer-to-peer and crypto-currency dissectors ----

// ---- NetBIOS, SMB and discovery dissectors ----
// The header values of an SSDP message, each a NUL-terminated heap copy or
// NULL (the flow's tag is QUON_PROTOCOL_DATA_SSDP while any is held).
struct quon_ssdp_metadata {
    char *method;
    char *bootid; // BOOTID.UPNP.ORG; kept, not exported
    char *usn;
    char *cache_control;
    char *location;
    char *securelocation; // SECURELOCATION.UPNP.ORG
    char *nt;
    char *nts;
    char *server;
    char *man;
    char *mx;
    char *st;
    char *user_agent;
};

// Service URLs an SLP v2 message carried, at most four, each cut to 47
// bytes and NUL-terminated. Not exported.
struct quon_slp_metadata {
    uint8_t url_count;
    char urls[4][48];
};
// ---- end of NetBIOS, SMB and discovery dissectors ----

// ---- device-discovery beacon dissectors ----
// What a MikroTik neighbour-discovery beacon announced. Texts are cut to
// their field and NUL-terminated; numbers are in host order; an address
// or number the beacon did not carry stays zero.
struct quon_mikrotik_metadata {
    uint8_t mac[6];
    char identity[16];
    char version[48];
    char software_id[16];
    char board[32];
    char iface_name[32];
    uint32_t ipv4;
    uint32_t uptime; // seconds
    uint8_t ipv6[16];
};

// The firmware version a Ubiquiti discovery answer carried, NUL-terminated.
struct quon_ubntac2_metadata {
    char version[64];
};

// The values of a TiVoConnect beacon's lines, each cut to its field and
// NUL-terminated; identity_uuid is the identity without its "uuid:".
struct quon_tivoconnect_metadata {
    char identity_uuid[37];
    char machine[48];
    char platform[32];
    char services[48];
};
// ---- end of device-discovery beacon dissectors ----
// ---- monitoring and management dissectors ----

// One NTP header as decoded: the first byte's fields, the signed poll and
// precision exponents, root delay and dispersion converted from 16.16
// fixed point, the reference id as text and the four timestamps as their
// 8 wire bytes (loaded little-endian, the form quon_format_ntp_time reads).
struct quon_ntp_slot {
    uint8_t leap_indicator : 2;
    uint8_t version : 3;
    uint8_t mode : 3;
    uint8_t stratum;
    int8_t poll;
    int8_t precision;
    float root_delay;
    float root_dispersion;
    char ref_id[20];
    uint64_t ref_time;
    uint64_t org_time;
    uint64_t rec_time;
    uint64_t trans_time;
};

// The flow's first NTP packet in slot 0, the next in slot 1; the flow's
// `ntp_slot` says where the next decode goes.
struct quon_ntp_metadata {
    quon_ntp_slot slots[2];
};

struct quon_snmp_metadata {
    uint8_t version;
    uint8_t primitive; // low nibble of the PDU tag
    uint8_t error_status;
};

struct quon_collectd_metadata {
    char client_username[32]; // of an encrypted packet, NUL-terminated
};

// ---- end of monitoring and management dissectors ----
// ---- industrial dissectors ----

// S7Comm PDU counts of a monitored flow; every counter wraps at its width.
// Job PDUs are counted once more by their function code.
struct quon_s7comm_stats {
    uint16_t job;
    uint16_t ack_data;
    uint8_t ack;
    uint8_t userdata;
    uint8_t read_variable;       // function 04
    uint8_t write_variable;      // 05
    uint8_t setup_communication; // F0
    uint8_t request_download;    // 1A
    uint8_t download_block;      // 1B
    uint8_t plc_control;         // 28
    uint8_t plc_stop;            // 29
    uint8_t other_function;
};

// ---- end of industrial dissectors ----
// ---- RPC and serialization dissectors ----

// What a Thrift message header gave: its type (1 call, 2 reply, 3
// exception, 4 oneway; 0 invalid) and its method name when printable.
struct quon_thrift_metadata {
    uint8_t message_type;
    char method_name[65]; // up to 64 characters, NUL-terminated
};
// ---- end of RPC and serialization dissectors ----

// ---- messaging dissectors ----
// Discord: the client's external address as an IP-discovery reply reported
// it, at most 14 characters, NUL-terminated.
struct quon_discord_metadata {
    char client_ip[15];
};
// ---- end of messaging dissectors ----
// ---- other application dissectors ----

// The file a TFTP request named, NUL-terminated (at most 127 characters).
struct quon_tftp_metadata {
    char filename[128];
};

// ---- end of other application dissectors ----

// Values of quon_flow::protocol_data_kind: the protocol_data member that
// holds heap data. The dissector that first stores heap data in the union
// sets it; the release frees that member only, so two members that overlap
// are never both freed.
enum : quon_protocol_data_kind {
    QUON_PROTOCOL_DATA_NONE = 0,
    QUON_PROTOCOL_DATA_TLS = 1,
    QUON_PROTOCOL_DATA_SSH = 2,
    QUON_PROTOCOL_DATA_SIP = 3,
    QUON_PROTOCOL_DATA_SSDP = 4,
    // The DNS family's record: no heap data, but the union is taken, so a
    // dissector that finds another member in it leaves it alone.
    QUON_PROTOCOL_DATA_DNS = 5,
    // DHCP and Kerberos: plain data, the union taken as for DNS.
    QUON_PROTOCOL_DATA_DHCP = 6,
    QUON_PROTOCOL_DATA_KERBEROS = 7,
    // IPSec and SoftEther records: no heap data either.
    QUON_PROTOCOL_DATA_IPSEC = 20,
    QUON_PROTOCOL_DATA_SOFTETHER = 21,
    // Remote-shell records: no heap data, the union is taken.
    QUON_PROTOCOL_DATA_RSH = 12,
    QUON_PROTOCOL_DATA_TELNET = 13,
    // NAT-PMP's record: plain data, the union is taken.
    QUON_PROTOCOL_DATA_NATPMP = 57,
    // The BitTorrent info hash: no heap data, the union is taken.
    QUON_PROTOCOL_DATA_BITTORRENT = 37,
    // The mining record: no heap data, the union is taken.
    QUON_PROTOCOL_DATA_MINING = 40,
    // The SLP record: no heap data, the union is taken.
    QUON_PROTOCOL_DATA_SLP = 72,
    // Monitoring records (NTP, SNMP, collectd): plain data, the union is taken.
    QUON_PROTOCOL_DATA_NTP = 74,
    QUON_PROTOCOL_DATA_SNMP = 75,
    QUON_PROTOCOL_DATA_COLLECTD = 76,
    // Discord's discovered address: plain data, the union is taken.
    QUON_PROTOCOL_DATA_DISCORD = 58,
    // S7Comm's PDU counts: plain data, the union is taken.
    QUON_PROTOCOL_DATA_S7COMM = 249,
    // Thrift's message header: plain data, the union is taken.
    QUON_PROTOCOL_DATA_THRIFT = 66,
    // The TFTP file name: plain data, the union is taken.
    QUON_PROTOCOL_DATA_TFTP = 96,
    // Discovery beacons (MikroTik, UBNT, TiVo): plain data, the union is taken.
    QUON_PROTOCOL_DATA_MIKROTIK = 173,
    QUON_PROTOCOL_DATA_UBNTAC2 = 174,
    QUON_PROTOCOL_DATA_TIVOCONNECT = 175,
};

// One metadata member per protocol family, written by its dissector.
union quon_protocol_data {
    // Records larger than the reserve: a heap block, see
    // quon_claim_protocol_record.
    quon_tls_metadata *tls;
    quon_sip_metadata sip;
    quon_ssh_metadata *ssh;
    quon_fastcgi_metadata fastcgi;
    quon_dns_metadata *dns;
    quon_bfcp_metadata bfcp;
    quon_dhcp_metadata *dhcp;
    quon_kerberos_metadata *kerberos;
    quon_ipsec_metadata ipsec;
    quon_softether_metadata softether;
    quon_rsh_metadata rsh;
    quon_telnet_metadata telnet;
    quon_natpmp_metadata natpmp;
    quon_bittorrent_metadata bittorrent;
    quon_mining_metadata mining;
    quon_ssdp_metadata ssdp;
    quon_slp_metadata *slp;
    quon_ntp_metadata ntp;
    quon_snmp_metadata snmp;
    quon_collectd_metadata collectd;
    quon_discord_metadata discord;
    quon_s7comm_stats s7comm;
    quon_thrift_metadata thrift;
    quon_tftp_metadata tftp;
    quon_mikrotik_metadata *mikrotik;
    quon_ubntac2_metadata ubntac2;
    quon_tivoconnect_metadata *tivoconnect;
    void *block;
    uint8_t reserved[128];
};

struct quon_flow {
    uint16_t app_protocol;    // 0 unknown
    uint16_t master_protocol; // 0 none
    quon_protocol_stack protocol_stack;
    uint16_t dissector_calls;
    uint32_t state; // quon_flow_state
    uint16_t guessed_protocol;
    uint16_t guessed_protocol_by_ip;
    uint16_t hinted_protocol;
    uint16_t ip_category;
    uint8_t l4_protocol; // IP protocol number of the transport

    uint8_t guess_done : 1;
    uint8_t sides_fixed : 1;
    uint8_t initiator_direction : 1; // direction value of the initiator's packets
    uint8_t unused_flag_3 : 1;
    uint8_t is_ipv6 : 1;
    uint8_t fully_encrypted : 1;
    uint8_t entropy_settled : 1;
    uint8_t final_guess_made : 1;

    uint8_t risk_checks_done : 1;
    // The unidirectional-traffic check has been made (at give-up or at the
    // packet limit); until then a finished flow still counts its packets.
    uint8_t unidirectional_checked : 1;
    // The bytes `payload_entropy` was measured on are plain text.
    uint8_t payload_is_text : 1;
    uint8_t unused_flags : 5;

    void *ip_category_data; // not owned
    uint32_t confidence; // quon_confidence
    quon_protocol_pair fpc;
    uint32_t fpc_confidence;
    quon_ip_address client_address;
    quon_ip_address server_address;
    uint16_t client_port; // network order
    uint16_t server_port; // network order
    uint16_t extra_packet_budget;
    uint16_t extra_packets_done;
    uint16_t packets_seen; // wraps
    quon_extra_dissection_fn extra_dissection;
    uint64_t last_packet_time_ms;
    uint32_t category;
    uint32_t breed;
    // Counters by direction value; they stop at 65000.
    uint16_t payload_packets;
    uint16_t payload_packets_by_direction[2];
    uint16_t packets;
    uint16_t packets_by_direction[2];
    uint8_t body_preview[8];
    uint8_t body_preview_length;
    uint8_t risk_evaluation; // quon_risk_*_done bits
    uint64_t risk_exception_mask;
    uint64_t risk; // bit n: risk n raised
    uint64_t risk_at_last_exception_check;
    quon_risk_note risk_notes[quon_max_risk_notes];
    uint8_t risk_note_count;
    quon_protocol_data_kind protocol_data_kind;
    uint32_t excluded_dissectors[quon_excluded_dissector_words];

    // ---- per-protocol fixed state ----
    quon_dcerpc_reassembly *dcerpc_reassembly; // heap
    quon_reassembly *dns_tcp_reassembly; // heap
    char *host_name;                     // heap
    quon_tls_reassembly tls_reassembly[2]; // by packet direction value
    void *tls_heuristic; // heap, state of the obfuscated-traffic heuristic
    uint8_t *payload_track; // heap, not terminated
    uint16_t payload_track_length;
    uint16_t payload_track_packet_start; // where the current packet's copy starts

    // ---- transport state ----
    quon_transport_state l4;

    // ---- more per-protocol fixed state ----
    uint64_t tls_last_block_time_ms; // of the last recorded TLS block, 0 before
    uint16_t tls_block_count;        // entries used in l4.tcp.tls_blocks
    uint8_t tls_flags;               // quon_tls_* flow bits
    uint8_t tls_records_seen[2];     // by direction: a valid CCS or application data
    char *flow_fingerprint;   // heap
    char *server_fingerprint; // heap
    quon_http_metadata http;
    // Kerberos over TCP: a message whose record mark announced more bytes
    // than its segment held, collected until `kerberos_expected` bytes
    // (record mark included) are there.
    uint8_t *kerberos_buffer; // heap
    uint16_t kerberos_expected;
    uint16_t kerberos_held;
    uint8_t multimedia_flow_types; // QUON_MEDIA_* bits of a real-time flow
    quon_stun_metadata *stun;      // heap, STUN and RTP; NULL until STUN keeps something
    quon_rtp_stream rtp_streams[2];   // by side, the initiator's first
    uint16_t rtp_first_sequence[2];   // by direction value
    uint8_t rtp_sequence_seen[2];     // by direction value
    // Voice and media-control dissectors.
    uint64_t mumble_ping_id;      // identifier of the initiator's ping
    uint8_t mumble_ping_seen : 1;
    uint8_t rtmp_direction : 2;   // direction value of C0 + 1; 0 before C0
    uint8_t imo_marker;           // a 1-byte IMO payload was remembered
    uint8_t imo_byte;             // and this was its byte
    uint16_t rtmp_bytes;          // bytes sent in C0's direction so far
    // Zoom and LINE calls.
    uint8_t zoom_peer_to_peer : 1; // Zoom: the flow matched the peer-to-peer framing
    uint8_t line_packets[2];       // LINE: packets counted by direction value (wraps)
    uint8_t line_first_byte3[2];   // LINE: byte 3 of each direction's first packet

    float payload_entropy; // bits per byte
    quon_protocol_data protocol_data;
    quon_plugin_descriptor *plugin; // not owned
    void *plugin_data;              // released through the plug-in's hook
    void *packet_scratch;           // heap, zeroed before every packet
    uint32_t packet_scratch_size;   // bytes of packet_scratch, set with it

    // ---- trailing per-protocol bytes ----
    uint8_t bittorrent_packets;
    uint8_t bittorrent_cache_checked : 1;
    uint8_t trailing_flags : 7; // speed-test and messaging dissectors
    // RTP: valid RTP and RTCP headers counted before deciding.
    uint8_t rtp_packets_seen : 2;
    uint8_t rtcp_packets_seen : 2;
    uint8_t rtp_unused_flags : 4;
    // VPN dissectors.
    quon_openvpn_state openvpn;
    quon_wireguard_state wireguard;
    uint8_t tinc_handshake; // tinc meta messages seen: ID, ID, METAKEY, METAKEY
    // Speed-test, proxy and tunnel-signature dissectors.
    uint8_t ookla_hi_seen : 1;   // the flow's first payload began "HI"
    uint8_t socks4_request : 2;  // direction value + 1 of a pending SOCKS4 request
    uint8_t socks5_greeting : 2; // direction value + 1 of a pending SOCKS5 greeting
    quon_identifier_pairing identifier_pairing; // Hamachi over UDP, NetMotion
    // Monitoring dissectors: the NTP slot (0 or 1) the next decode fills.
    uint8_t ntp_slot;
    // Messaging dissectors: WhatsApp's hello bytes matched so far (over
    // segments), IRC's recognised lines modulo 4.
    uint8_t whatsapp_matched;
    uint8_t irc_lines : 2;
};

// The record stays within a kilobyte: larger per-protocol data goes behind
// pointers (the union's blocks, STUN's record).
static_assert(sizeof(quon_protocol_data) <= 128, "protocol_data outgrew its reserve");
static_assert(sizeof(quon_flow) <= 1024, "the flow record outgrew a kilobyte");

// True for the protocol_data kinds whose record is a heap block the union
// points at.
constexpr bool quon_protocol_data_is_block(quon_protocol_data_kind kind) {
    switch (kind) {
    case QUON_PROTOCOL_DATA_TLS:
    case QUON_PROTOCOL_DATA_SSH:
    case QUON_PROTOCOL_DATA_DNS:
    case QUON_PROTOCOL_DATA_DHCP:
    case QUON_PROTOCOL_DATA_KERBEROS:
    case QUON_PROTOCOL_DATA_SLP:
    case QUON_PROTOCOL_DATA_MIKROTIK:
    case QUON_PROTOCOL_DATA_TIVOCONNECT:
        return true;
    default:
        return false;
    }
}

// Claims the union for `kind` (one of the block kinds) and returns its
// record: a new zeroed block of `size` bytes when the union is free, the
// flow's block when `kind` holds it already, NULL when another protocol
// holds the union or memory ran out (the union then stays as it was).
void *quon_claim_protocol_block(quon_flow *flow, quon_protocol_data_kind kind, size_t size);

template <typename T> T *quon_claim_protocol_record(quon_flow *flow, quon_protocol_data_kind kind) {
    return static_cast<T *>(quon_claim_protocol_block(flow, kind, sizeof(T)));
}

// The flow's record of a block kind, or NULL when the union holds another
// protocol's data or nothing yet.
template <typename T>
const T *quon_protocol_record(const quon_flow *flow, quon_protocol_data_kind kind) {
    return flow && flow->protocol_data_kind == kind
               ? static_cast<const T *>(flow->protocol_data.block)
               : nullptr;
}

// The same, or an all-zero record.
template <typename T>
const T &quon_protocol_record_or_none(const quon_flow *flow, quon_protocol_data_kind kind) {
    static const T none{};
    const T *record = quon_protocol_record<T>(flow, kind);
    return record ? *record : none;
}

// STUN's record, allocated zeroed on first use; NULL when memory ran out.
quon_stun_metadata *quon_claim_stun_record(quon_flow *flow);
// STUN's record, or an all-zero one when STUN kept nothing.
const quon_stun_metadata &quon_stun_record(const quon_flow *flow);

// A piece of the payload; empty when ptr is NULL or len is 0. Valid only
// while its packet is processed.
struct quon_text_slice {
    const char *ptr;
    uint16_t len;
};

constexpr uint32_t quon_max_payload_lines = 64;

// The parse of the packet being processed, rebuilt for every packet.
struct quon_packet_view {
    const uint8_t *ipv4_header; // NULL when not IPv4
    const uint8_t *ipv6_header; // NULL when not IPv6
    const uint8_t *tcp_header;  // NULL when not TCP
    const uint8_t *udp_header;  // NULL when not UDP
    const uint8_t *payload;
    uint64_t time_ms;
    quon_text_slice lines[quon_max_payload_lines];

    // Header values of line-based protocols.
    quon_text_slice host_line;
    quon_text_slice forwarded_line;
    quon_text_slice referer_line;
    quon_text_slice content_line;
    quon_text_slice content_disposition_line;
    quon_text_slice accept_line;
    quon_text_slice authorization_line;
    quon_text_slice user_agent_line;
    quon_text_slice url_line;
    quon_text_slice origin_line;
    quon_text_slice server_line;
    quon_text_slice method_line;
    quon_text_slice upgrade_line;
    quon_text_slice response_status_line;
    quon_text_slice bootid_line;
    quon_text_slice usn_line;
    quon_text_slice cache_control_line;
    quon_text_slice location_line;
    quon_text_slice securelocation_line;
    quon_text_slice nt_line;
    quon_text_slice nts_line;
    quon_text_slice man_line;
    quon_text_slice mx_line;
    quon_text_slice st_line;

    uint16_t packet_length; // from the IP header on
    uint16_t payload_length;
    uint16_t line_count;
    uint16_t header_end; // payload offset of the first empty line
    uint8_t retransmission;

    uint8_t lines_parsed : 1;
    uint8_t direction : 1;
    uint8_t empty_line_seen : 1;
    uint8_t unused_flags : 5;

    quon_input_info *input_info; // as handed in, may be NULL
};

// Stack building blocks. Both refuse (false) on a full stack, so the stack
// never holds more than QUON_STACK_DEPTH entries.
bool quon_stack_append(quon_protocol_stack *stack, uint16_t id);
// Appends unless the top entry already equals id (true then too).
bool quon_stack_push(quon_protocol_stack *stack, uint16_t id);
// Removes the top entry; 0 for an empty stack.
uint16_t quon_stack_pop(quon_protocol_stack *stack);

// True for a TCP payload that is one whole TPKT frame: version 3, reserved
// 0, and a big-endian length equal to the payload length (more than 4
// bytes).
bool quon_is_tpkt_frame(const quon_packet_view *packet);

// The current packet carries a password (or a secret typed in its place):
// its bytes in the flow's payload track become '*'. Dissectors call it
// where they find one, since the tracker copies every packet before them.
void quon_hide_tracked_packet(quon_flow *flow);

// Measures the entropy of the bytes the entropy risk weighs and notes
// whether they are plain text (quon_check_entropy_risk).
void quon_measure_payload_entropy(quon_flow *flow, const uint8_t *bytes, size_t length);

// ---- what the TLS hello parser keeps for the export -------------------------

// The lists of a hello, kept with tls.metadata.ja_data.
constexpr uint16_t quon_tls_hello_list_capacity = 128;
struct quon_tls_hello_list {
    uint16_t count;
    uint16_t values[quon_tls_hello_list_capacity];
};

// quon_tls_metadata::client_hello_data.
struct quon_tls_client_hello_data {
    uint16_t version;
    quon_tls_hello_list ciphers;
    quon_tls_hello_list extensions;
    quon_tls_hello_list supported_groups;
    quon_tls_hello_list point_formats;
    quon_tls_hello_list signature_algorithms;
    quon_tls_hello_list supported_versions;
    quon_tls_hello_list key_share_groups;
};

// quon_tls_metadata::server_hello_data.
struct quon_tls_server_hello_data {
    uint16_t version;
    quon_tls_hello_list ciphers; // the chosen suite
    quon_tls_hello_list extensions;
    uint16_t selected_version; // of supported_versions, 0 without
    quon_tls_hello_list point_formats;
    quon_tls_hello_list key_share_groups;
};

#endif
