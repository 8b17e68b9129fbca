// The module's knob values: one field per knob of the knob table. The rest of
// the engine reads these fields directly; hosts change them only through
// quon_set_config before finalization.
#ifndef QUON_CORE_CONFIG_H
#define QUON_CORE_CONFIG_H

#include "quon/core/quon.h"

// Risk ids 0..60 have a bit each.
constexpr uint16_t quon_risk_mask_bits = 61;

// The longest configuration-file name a knob keeps, without its NUL.
constexpr size_t quon_config_file_name_max = 255;

// Boolean knobs hold 1 or 0, integer knobs the value within the row's range.
struct quon_config {
    // http
    int32_t http_request_content_type;
    int32_t http_request_referer;
    int32_t http_request_host;
    int32_t http_request_username;
    int32_t http_request_password;
    int32_t http_response_content_type;
    int32_t http_response_server;
    int32_t http_process_response;
    int32_t http_subclassification;
    int32_t http_dga_url;

    // tls
    int32_t tls_certificate_expire_days;
    int32_t tls_application_blocks_tracking;
    int32_t tls_heuristics;
    int32_t tls_heuristics_max_packets;
    int32_t tls_sha1_fingerprint;
    int32_t tls_versions_supported;
    int32_t tls_alpn_negotiated;
    int32_t tls_cipher;
    int32_t tls_cert_server_names;
    int32_t tls_cert_validity;
    int32_t tls_cert_issuer;
    int32_t tls_cert_subject;
    int32_t tls_browser;
    int32_t tls_ja3s_fingerprint;
    int32_t tls_ja4c_fingerprint;
    int32_t tls_ja4r_fingerprint;
    int32_t tls_ja_data;
    int32_t tls_ja_ignore_ephemeral_extensions;
    int32_t tls_quonfp_ignore_sni_extension;
    int32_t tls_subclassification;
    int32_t tls_max_blocks_to_analyze;
    int32_t tls_blocks_show_timing;

    int32_t quic_subclassification;

    int32_t smtp_tls_dissection;
    int32_t imap_tls_dissection;
    int32_t pop_tls_dissection;
    int32_t ftp_tls_dissection;

    int32_t sip_from;
    int32_t sip_from_imsi;
    int32_t sip_to;
    int32_t sip_to_imsi;

    int32_t ssh_hassh_fingerprint;
    int32_t ssh_data;

    int32_t stun_tls_dissection;
    int32_t stun_max_packets_extra_dissection;
    int32_t stun_mapped_address;
    int32_t stun_response_origin;
    int32_t stun_other_address;
    int32_t stun_relayed_address;
    int32_t stun_peer_address;

    int32_t bittorrent_hash;
    int32_t ssdp_metadata;
    int32_t ntp_metadata;

    int32_t dns_subclassification;
    int32_t dns_process_response;
    int32_t dns_max_packets_extra_dissection;
    int32_t dns_custom_port; // -1: none

    int32_t ookla_aggressiveness;
    int32_t powershell_aggressiveness;
    int32_t zoom_max_packets_extra_dissection;
    int32_t rtp_search_for_stun;
    int32_t rtp_max_packets_extra_dissection;
    int32_t openvpn_heuristics;
    int32_t openvpn_heuristics_num_messages;
    int32_t openvpn_subclassification_by_ip;
    int32_t wireguard_subclassification_by_ip;

    // Per-protocol switches, protocol_count bits each.
    quon_bitmask enable;       // protocols that are detected at all
    quon_bitmask log;          // protocols whose events are logged
    quon_bitmask ip_list_load; // protocols whose built-in address list loads
    quon_bitmask monitoring;   // protocols kept under monitoring

    // Global knobs.
    int32_t packets_limit_per_flow;
    int32_t flow_track_payload;
    int32_t use_client_ip_in_guess;
    int32_t use_client_port_in_guess;
    int32_t tcp_ack_payload_heuristic;
    int32_t fully_encrypted_heuristic;
    int32_t crypto_init; // start the crypto layer at finalization
    int32_t guess_on_giveup; // bit 0: by port, bit 1: by address
    int32_t guess_ip_before_port;
    int32_t compute_entropy;
    int32_t address_cache_size;
    int32_t fpc;
    int32_t hostname_dns_check;
    int32_t tcp_fingerprint;
    int32_t tcp_fingerprint_raw;
    int32_t tcp_fingerprint_format;
    int32_t server_fingerprint;
    int32_t flow_fingerprint;
    int32_t flow_fingerprint_format;
    int32_t flow_fingerprint_ignore_tcp;
    int32_t risk_lists_load; // load the address lists that raise risks

    // Per-risk switches, quon_risk_mask_bits bits each.
    quon_bitmask risk;      // risks that may be raised
    quon_bitmask risk_info; // risks whose note is stored

    int32_t relay_list_load;    // the anonymous-subscriber relay list
    int32_t tor_exit_list_load; // the Tor exit list
    int32_t crawler_list_load;  // the crawler list

    char config_file_name[quon_config_file_name_max + 1];

    int32_t log_level;

    // Per cache kind, indexed by quon_lru_kind: slots (0: no cache), time to
    // live in seconds, and scope (1: shared through the global context).
    int32_t lru_size[QUON_LRU_KIND_COUNT];
    int32_t lru_ttl[QUON_LRU_KIND_COUNT];
    int32_t lru_scope[QUON_LRU_KIND_COUNT];
};

#endif
