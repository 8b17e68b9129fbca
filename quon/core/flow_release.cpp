// Releasing what a flow holds, the flow's host name and user agent, and the
// module's user-data slot.
//
// The host allocates the flow record; the engine and the dissectors hang heap
// data on it. Everything is released in one fixed order, every pointer is
// cleared once freed and every count reset, so a second release finds
// nothing left.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/plugin.h"
#include "quon/lib/text_checks.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint8_t ip_tcp = 6;
constexpr uint8_t ip_udp = 17;

template <typename T> void release(T *&pointer) {
    if (pointer) {
        quon_release_memory(pointer);
        pointer = nullptr;
    }
}

void release_buffers(quon_reassembly &record) {
    for (quon_reassembly_buffer &buffer : record.by_direction) {
        release(buffer.data);
        buffer.length = 0;
        buffer.capacity = 0;
    }
}

void release_reassembly(quon_reassembly *&record) {
    if (!record)
        return;
    release_buffers(*record);
    release(record);
}

void release_dcerpc(quon_dcerpc_reassembly *&record) {
    if (!record)
        return;
    for (quon_dcerpc_slot &slot : record->by_direction)
        release(slot.buffer);
    release(record);
}

// The protocol_data member named by the flow's tag, and the block of a
// record kept on the heap.
void release_protocol_data(quon_flow *flow) {
    quon_protocol_data &data = flow->protocol_data;
    switch (flow->protocol_data_kind) {
    case QUON_PROTOCOL_DATA_TLS:
        if (quon_tls_metadata *tls = data.tls) {
            release(tls->server_names);
            release(tls->advertised_alpns);
            release(tls->negotiated_alpn);
            release(tls->tls_supported_versions);
            release(tls->issuer_dn);
            release(tls->subject_dn);
            release(tls->ja4_raw);
            release(tls->client_hello_data);
            release(tls->server_hello_data);
        }
        break;
    case QUON_PROTOCOL_DATA_SIP:
        release(data.sip.from);
        release(data.sip.to);
        break;
    case QUON_PROTOCOL_DATA_SSDP:
        for (char **text : {&data.ssdp.method, &data.ssdp.bootid, &data.ssdp.usn,
                            &data.ssdp.cache_control, &data.ssdp.location,
                            &data.ssdp.securelocation, &data.ssdp.nt, &data.ssdp.nts,
                            &data.ssdp.server, &data.ssdp.man, &data.ssdp.mx, &data.ssdp.st,
                            &data.ssdp.user_agent})
            release(*text);
        break;
    case QUON_PROTOCOL_DATA_SSH:
        if (quon_ssh_metadata *ssh = data.ssh) {
            for (char **text : {&ssh->client_kex_algorithms, &ssh->server_kex_algorithms,
                                &ssh->kex_alg, &ssh->client_host_key_algorithms,
                                &ssh->client_ciphers_c2s, &ssh->client_ciphers_s2c,
                                &ssh->client_macs_c2s, &ssh->client_macs_s2c, &ssh->hostkey_alg,
                                &ssh->cipher_c2s, &ssh->cipher_s2c, &ssh->mac_c2s, &ssh->mac_s2c})
                release(*text);
            if (ssh->kexinit_parts) {
                for (quon_ssh_kexinit_part &part : ssh->kexinit_parts->side)
                    release(part.bytes);
                release(ssh->kexinit_parts);
            }
        }
        break;
    default:
        break;
    }
    if (quon_protocol_data_is_block(flow->protocol_data_kind))
        release(data.block);
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_NONE;
}

// The rest after ':' is a port: what strtol accepts whole (leading blanks
// and a sign included), in range and at most 65535. An empty rest is port 0.
bool is_port(const char *rest) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(rest, &end, 10);
    return errno != ERANGE && *end == '\0' && value <= 65535;
}

bool is_ipv6_text(const char *text) {
    in6_addr address;
    return inet_pton(AF_INET6, text, &address) == 1;
}

// Cuts a trailing ":port". A bracketed IPv6 address keeps its brackets; an
// unbracketed text that is an IPv6 address as a whole stays whole.
size_t remove_port(char *text, size_t length) {
    char *colon = std::strrchr(text, ':');
    if (!colon)
        return length;
    const bool bracketed = text[0] == '[' && colon > text && colon[-1] == ']';
    if (bracketed || !is_ipv6_text(text)) {
        if (is_port(colon + 1)) {
            *colon = '\0';
            return static_cast<size_t>(colon - text);
        }
    }
    return length;
}

} // namespace

void quon_release_http_texts(quon_http_metadata *http) {
    if (!http)
        return;
    for (char **field : {&http->url, &http->user_agent, &http->response_content_type,
                         &http->request_content_type, &http->server, &http->referer, &http->host,
                         &http->detected_os, &http->nat_ip, &http->filename, &http->user}) {
        quon_release_memory(*field);
        *field = nullptr;
    }
}

void *quon_claim_protocol_block(quon_flow *flow, quon_protocol_data_kind kind, size_t size) {
    if (!flow || !quon_protocol_data_is_block(kind))
        return nullptr;
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE && flow->protocol_data_kind != kind)
        return nullptr;
    // A free union may still hold bytes of a released member: only a block
    // of this kind is reused.
    if (flow->protocol_data_kind == QUON_PROTOCOL_DATA_NONE || !flow->protocol_data.block) {
        void *block = quon_allocate_zeroed(1, size);
        if (!block)
            return nullptr;
        flow->protocol_data.block = block;
    }
    flow->protocol_data_kind = kind;
    return flow->protocol_data.block;
}

quon_stun_metadata *quon_claim_stun_record(quon_flow *flow) {
    if (flow && !flow->stun)
        flow->stun =
            static_cast<quon_stun_metadata *>(quon_allocate_zeroed(1, sizeof(quon_stun_metadata)));
    return flow ? flow->stun : nullptr;
}

const quon_stun_metadata &quon_stun_record(const quon_flow *flow) {
    static const quon_stun_metadata none{};
    return flow && flow->stun ? *flow->stun : none;
}

extern "C" {

void quon_release_flow_common(quon_flow *flow) {
    if (!flow)
        return;
    const uint8_t notes =
        flow->risk_note_count < quon_max_risk_notes ? flow->risk_note_count : quon_max_risk_notes;
    for (uint8_t i = 0; i < notes; i++)
        release(flow->risk_notes[i].text);
    flow->risk_note_count = 0;

    release_dcerpc(flow->dcerpc_reassembly);
    release_reassembly(flow->dns_tcp_reassembly);

    release(flow->payload_track);
    flow->payload_track_length = 0;
    release(flow->host_name);
    for (quon_tls_reassembly &side : flow->tls_reassembly) {
        release(side.data);
        side = {};
    }
    release(flow->tls_heuristic);
}

void quon_release_flow_data(quon_flow *flow) {
    if (!flow)
        return;
    quon_release_flow_common(flow);

    if (flow->l4_protocol == ip_tcp) {
        release(flow->l4.tcp.tcp_fingerprint);
        release(flow->l4.tcp.tls_blocks);
        flow->tls_block_count = 0;
        release(flow->l4.tcp.tcp_fingerprint_raw);
        release(flow->l4.tcp.ftp_credentials);
    }

    release(flow->flow_fingerprint);
    release(flow->server_fingerprint);
    quon_release_http_texts(&flow->http);
    release(flow->kerberos_buffer);
    flow->kerberos_expected = 0;
    flow->kerberos_held = 0;
    release(flow->packet_scratch);
    flow->packet_scratch_size = 0;

    if (flow->l4_protocol == ip_udp) {
        release(flow->l4.udp.quic_crypto_buffer);
        release(flow->l4.udp.quic_crypto_received);
    }

    release_protocol_data(flow);
    release(flow->stun);

    // Plug-in data without a free hook stays the host's to free.
    if (flow->plugin && flow->plugin_data && flow->plugin->flow_free_hook) {
        flow->plugin->flow_free_hook(flow->plugin_data);
        flow->plugin_data = nullptr;
    }
}

void quon_release_flow(quon_flow *flow) {
    if (!flow)
        return;
    quon_release_flow_data(flow);
    quon_release_flow_memory(flow);
}

void quon_dispose_flow(quon_flow *flow) {
    if (!flow)
        return;
    quon_release_flow_data(flow);
    quon_release_memory(flow);
}

void quon_free_flow(quon_flow *flow) {
    if (!flow)
        return;
    quon_release_flow_common(flow);
    quon_release_memory(flow);
}

char *quon_set_flow_host_name(quon_flow *flow, const char *text, size_t length, int flags) {
    if (!flow || !text || length == 0)
        return nullptr;
    release(flow->host_name);
    char *name = quon_dup_counted(text, length);
    flow->host_name = name;
    if (!name || flags == 0)
        return name;

    size_t n = 0;
    for (; n < length && text[n] != '\0'; n++) {
        auto byte = static_cast<unsigned char>(text[n]);
        if (flags & QUON_HOST_LOWER_CASE)
            byte = quon::ascii_lower(byte);
        if (flags & QUON_HOST_PRINTABLE) {
            if (byte == '\t')
                byte = ' ';
            else if (!quon::is_printable(byte))
                byte = '?';
        }
        name[n] = static_cast<char>(byte);
    }
    name[n] = '\0';

    if (flags & QUON_HOST_REMOVE_PORT)
        n = remove_port(name, n);
    if (flags & QUON_HOST_TRIM_BLANKS) {
        while (n > 0 && name[n - 1] == ' ')
            name[--n] = '\0';
    }
    return name;
}

char *quon_set_flow_user_agent(quon_flow *flow, const char *text, size_t length) {
    if (!flow || !text || flow->http.user_agent || length == 0)
        return nullptr;
    auto *copy = static_cast<char *>(quon_allocate_memory(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    flow->http.user_agent = copy;
    return copy;
}

void quon_attach_user_data(quon_module *module, void *user_data) {
    if (!module)
        return;
    if (module->user_data) {
        std::fputs("User data is already set. Overwriting.", stdout);
        std::fflush(stdout);
    }
    module->user_data = user_data;
}

void *quon_fetch_user_data(quon_module *module) { return module ? module->user_data : nullptr; }

} // extern "C"
