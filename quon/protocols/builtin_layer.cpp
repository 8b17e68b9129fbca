// The built-in dissectors' table for the engine, and the module creation
// that installs it: a host creates modules through quon_create_module, so
// every module of the process sees the dissectors. The option lines for user
// interfaces are here too, since they are read from such a module.

#include "quon/protocols/builtin_layer.h"

#include "quon/protocols/dissectors.h"
#include "quon/protocols/mining.h"
#include "quon/protocols/tls.h"

#include <cstdio>

namespace {

// The categories and the risks the option lists run over.
constexpr uint32_t last_category = 163;
constexpr uint32_t last_risk = 60;

void write_option(FILE *stream, uint32_t value, const char *text) {
    std::fprintf(stream, "            <Option%u value=\"%u\">%s</Option%u>\n", value, value, text,
                 value);
}

} // namespace

const quon_protocol_layer quon_builtin_protocol_layer = {
    quon_register_builtin_dissectors,
    quon_http_json,
    quon_dns_json,
    quon_dhcp_json,
    quon_kerberos_json,
    quon_ssh_json,
    quon_ipsec_json,
    quon_softether_json,
    quon_rsh_json,
    quon_telnet_json,
    quon_natpmp_json,
    quon_bittorrent_json,
    quon_ssdp_json,
    quon_ntp_json,
    quon_snmp_json,
    quon_collectd_json,
    quon_discord_json,
    quon_tftp_json,
    quon_mikrotik_json,
    quon_ubntac2_json,
    quon_tivoconnect_json,
    quon_stun_json,
    quon_mail_json,
    quon_quic_json,
    quon_decode_tls_blocks,
    quon_tls_block_distance,
    quon_tls_client_fingerprint_text,
    quon_tls_server_fingerprint_text,
    quon_tls_ja3s_text,
    quon_build_mining_pair_key,
    quon_build_bittorrent_pair_key,
    quon_build_bittorrent_endpoint_key,
    quon_build_fpc_dns_key,
    quon_lookup_ookla_cache,
    quon_add_ookla_cache_entry,
};

extern "C" quon_module *quon_create_module(quon_global_context *context) {
    quon_install_protocol_layer(&quon_builtin_protocol_layer);
    return quon_create_engine_module(context);
}

extern "C" void quon_print_options(int kind, FILE *stream) {
    if (!stream)
        return;
    quon_module *module = quon_create_module(nullptr);
    if (!module)
        return;
    if (quon_finalize_initialization(module) != 0) {
        quon_destroy_module(module);
        return;
    }
    switch (kind) {
    case 0: {
        const quon_protocol_entry *table = quon_protocol_table(module);
        const uint32_t count = quon_protocol_count(module);
        for (uint32_t id = 1; table && id < count; id++)
            write_option(stream, id, table[id].name);
        break;
    }
    case 1:
        for (uint32_t category = 1; category <= last_category; category++) {
            const char *name = quon_category_name(module, category);
            if (name && name[0] != '\0')
                write_option(stream, category, name);
        }
        break;
    case 2:
        for (uint32_t risk = 1; risk <= last_risk; risk++)
            write_option(stream, risk, quon_risk_description(risk));
        break;
    default:
        std::fprintf(stream, "%s\n", "WARNING: option -a out of range");
        break;
    }
    quon_destroy_module(module);
}
