// quon_pcap_probe: runs the classification library over a capture file and
// prints one JSON object per flow, in the order the flows were first seen.
//
//   quon_pcap_probe [--suffix-list FILE] [--set [PROTO:]PARAM=VALUE]...
//                   [--protocols FILE] [--ja4c-list FILE] [--categories FILE]
//                   [--category-dir DIR] [--address-list PROTO=FILE]...
//                   [--cert-sha1-list FILE] [--plugins DIR] [--per-packet]
//                   [--fingerprints] [--tlv FILE] [--wall-clock SECONDS]
//                   [--no-gates] CAPTURE...
//   quon_pcap_probe [--set ...]... --dissectors
//
// A public-suffix list given with --suffix-list is loaded before anything
// else, so that the records' "domainame" is the registrable domain.
// --categories reads a categories file ("host-or-address TAB category" lines)
// and --category-dir the "<category>_<name>.list" files of a directory, both
// before finalization switches the categories in. --plugins loads the
// plug-ins of a directory (trusted code) before finalization.
// --cert-sha1-list loads a list of malicious certificate fingerprints.
// Each flow's line is the library's own flow record with the probe's
// "probe" object added; --tlv also writes the same records in the library's
// binary form to FILE. --wall-clock pins the wall clock that NetFlow's
// export-time test reads (Unix seconds), so that records of captured exports
// do not depend on when the probe runs. --dissectors prints the registered
// dissectors with their protocols and the counts of the four dispatch lists
// instead of reading a capture. --no-gates makes the walk call every
// dissector as if none had a gate (the records must not change). Several captures run one after the other,
// each on a fresh module, each one's lines after a {"capture": NAME} line
// (--tlv takes one capture only).
//
// Reads pcap and pcapng (Ethernet with VLAN tags, Linux cooked v1 and v2,
// raw IP in all its link types, BSD loopback), through a 1 MiB read buffer. Flows are keyed by IP version, VLAN, transport and
// the two endpoints; a TCP SYN on a connection that has already seen a FIN
// or RST starts a new flow (the port pair is being reused). Later IPv4
// fragments are dropped and counted. Every flow record is allocated
// zero-filled with the library's flow size, given up at the end of the
// capture (as a host does when a flow times out) and released through the
// library. A summary goes to standard error.
//
// Exit status: 0 done, 1 the capture or the library failed, 2 usage.

#include "flow_store.h"
#include "pcap_flows.h"
#include "quon/core/dissector.h"
#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/quon.h"
#include "quon/protocols/tls.h"
#include "quon/protocols/tls_obfuscated.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace pcap_flows;

struct Options {
    std::vector<std::string> settings;
    std::string suffix_list;
    std::string protocols_file;
    std::string ja4c_list;
    std::string categories_file;
    std::string category_dir;
    std::vector<std::string> address_lists; // PROTO=FILE
    std::string cert_sha1_list;
    std::string plugin_dir;
    bool per_packet = false;
    bool no_gates = false;
    bool fingerprints = false;
    bool list_dissectors = false;
    std::string tlv_file;
    uint64_t wall_clock_s = 0; // 0: the system clock
    std::vector<std::string> captures;
};

void usage() {
    std::fprintf(stderr,
                 "usage: quon_pcap_probe [--suffix-list FILE] [--set [PROTO:]PARAM=VALUE]... "
                 "[--protocols FILE] [--ja4c-list FILE] [--categories FILE] [--category-dir DIR] "
                 "[--address-list PROTO=FILE]... [--cert-sha1-list FILE] [--plugins DIR] "
                 "[--per-packet] [--fingerprints] [--tlv FILE] [--wall-clock SECONDS] [--no-gates] "
                 "CAPTURE...\n       quon_pcap_probe [--set ...]... --dissectors\n");
}

bool parse_options(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--set" && i + 1 < argc) {
            options.settings.emplace_back(argv[++i]);
        } else if (arg == "--suffix-list" && i + 1 < argc) {
            options.suffix_list = argv[++i];
        } else if (arg == "--protocols" && i + 1 < argc) {
            options.protocols_file = argv[++i];
        } else if (arg == "--ja4c-list" && i + 1 < argc) {
            options.ja4c_list = argv[++i];
        } else if (arg == "--categories" && i + 1 < argc) {
            options.categories_file = argv[++i];
        } else if (arg == "--category-dir" && i + 1 < argc) {
            options.category_dir = argv[++i];
        } else if (arg == "--address-list" && i + 1 < argc) {
            options.address_lists.emplace_back(argv[++i]);
        } else if (arg == "--cert-sha1-list" && i + 1 < argc) {
            options.cert_sha1_list = argv[++i];
        } else if (arg == "--plugins" && i + 1 < argc) {
            options.plugin_dir = argv[++i];
        } else if (arg == "--tlv" && i + 1 < argc) {
            options.tlv_file = argv[++i];
        } else if (arg == "--wall-clock" && i + 1 < argc) {
            options.wall_clock_s = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--no-gates") {
            options.no_gates = true;
        } else if (arg == "--per-packet") {
            options.per_packet = true;
        } else if (arg == "--fingerprints") {
            options.fingerprints = true;
        } else if (arg == "--dissectors") {
            options.list_dissectors = true;
        } else if (!arg.empty() && arg[0] != '-') {
            options.captures.push_back(arg);
        } else {
            return false;
        }
    }
    // The binary records of several captures would need a separator.
    if (options.captures.size() > 1 && !options.tlv_file.empty())
        return false;
    return !options.captures.empty() || options.list_dissectors;
}

// "[PROTO:]PARAM=VALUE" to quon_set_config.
bool apply_setting(quon_module *module, const std::string &setting) {
    const size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) {
        std::fprintf(stderr, "quon_pcap_probe: --set wants [PROTO:]PARAM=VALUE, not %s\n",
                     setting.c_str());
        return false;
    }
    std::string name = setting.substr(0, equals);
    const std::string value = setting.substr(equals + 1);
    std::string protocol;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        protocol = name.substr(0, colon);
        name = name.substr(colon + 1);
    }
    const int result = quon_set_config(module, protocol.empty() ? nullptr : protocol.c_str(),
                                       name.c_str(), value.c_str());
    if (result != 0) {
        std::fprintf(stderr, "quon_pcap_probe: setting %s refused (%d)\n", setting.c_str(), result);
        return false;
    }
    return true;
}

struct FlowEntry {
    quon_flow *flow = nullptr;
    uint8_t ip_version = 4;
    uint16_t vlan = 0;
    uint8_t transport = 0;
    Endpoint first_source, first_destination; // as the first packet had them
    uint64_t packets[2] = {};                 // 0: first source to destination
    uint64_t bytes[2] = {};
    bool closed = false; // a TCP FIN or RST was seen
    quon_classification result{};
};

struct Summary {
    uint64_t frames = 0;
    uint64_t ip_packets = 0;
    uint64_t not_ip = 0;
    uint64_t fragments_dropped = 0;
    uint64_t unusable = 0;
};

const char *risk_note(const quon_flow *flow, uint32_t risk) {
    for (uint8_t i = 0; i < flow->risk_note_count && i < quon_max_risk_notes; i++)
        if (flow->risk_notes[i].risk == risk)
            return flow->risk_notes[i].text;
    return nullptr;
}

// The engine's client side of the flow (the side that opened it, as the
// library decided), which the record names as its source.
Endpoint client_of(const FlowEntry &entry) {
    Endpoint client;
    std::memcpy(client.address, entry.flow->client_address.bytes,
                entry.ip_version == 4 ? 4 : sizeof client.address);
    client.port = ntohs(entry.flow->client_port);
    return client;
}

// The TLS blocks a TCP flow recorded (tls.max_num_blocks_to_analyze), as
// "code:signed-length:gap" items separated by blanks; empty without any.
std::string tls_block_text(const quon_flow *flow) {
    std::string text;
    if (flow->l4_protocol != 6 || !flow->l4.tcp.tls_blocks)
        return text;
    for (uint32_t i = 0; i < flow->tls_block_count; i++) {
        const quon_tls_block &block = flow->l4.tcp.tls_blocks[i];
        if (!text.empty())
            text += ' ';
        text += std::to_string(block.code) + ':' + std::to_string(block.length) + ':' +
                std::to_string(block.gap);
    }
    return text;
}

// What the flow kept of the server's certificate: the SHA-1 in upper-case
// hex, the two names, the validity in seconds since 1970 and the
// alternative names, each only when kept.
bool write_certificate(const quon_flow *flow, quon_serializer *s) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_TLS)
        return true;
    const quon_tls_metadata &tls = *flow->protocol_data.tls;
    const bool hashed = tls.hello_flags & quon_tls_certificate_hashed;
    if (!hashed && !tls.issuer_dn && !tls.subject_dn && !tls.server_names && !tls.not_after)
        return true;
    bool ok = quon_serializer_open_block(s, "tls_certificate") == 0;
    if (hashed) {
        char hex[41];
        quon_bytes_to_hex_upper(hex, sizeof hex, tls.certificate_sha1, sizeof tls.certificate_sha1);
        ok &= quon_serializer_put_str(s, "sha1", hex) == 0;
    }
    if (tls.issuer_dn)
        ok &= quon_serializer_put_str(s, "issuer_dn", tls.issuer_dn) == 0;
    if (tls.subject_dn)
        ok &= quon_serializer_put_str(s, "subject_dn", tls.subject_dn) == 0;
    if (tls.not_before || tls.not_after) {
        ok &= quon_serializer_put_u64(s, "not_before", tls.not_before) == 0;
        ok &= quon_serializer_put_u64(s, "not_after", tls.not_after) == 0;
    }
    if (tls.server_names)
        ok &= quon_serializer_put_str(s, "server_names", tls.server_names) == 0;
    return ok && quon_serializer_close_block(s) == 0;
}

// What the hello parser kept of a TLS flow, as a "tls_hello" block: the
// fingerprints, versions, suite and ALPN texts, and with tls
// metadata.ja_data the lists of both hellos as comma-joined hex values.
// Nothing for a flow without TLS metadata or hellos.
bool write_tls_hello(const quon_flow *flow, quon_serializer *s) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_TLS)
        return true;
    const quon_tls_metadata &tls = *flow->protocol_data.tls;
    if (!(tls.hello_flags & (quon_tls_client_hello_seen | quon_tls_server_hello_seen)))
        return true;
    bool ok = quon_serializer_open_block(s, "tls_hello") == 0;
    auto text = [&](const char *key, const char *value) {
        if (value && value[0])
            ok &= quon_serializer_put_str(s, key, value) == 0;
    };
    auto list = [&](const char *key, const quon_tls_hello_list &values) {
        std::string joined;
        char item[8];
        for (uint16_t i = 0; i < values.count && i < quon_tls_hello_list_capacity; i++) {
            std::snprintf(item, sizeof item, "%s%04x", i ? "," : "", values.values[i]);
            joined += item;
        }
        ok &= quon_serializer_put_str(s, key, joined.c_str()) == 0;
    };
    ok &= quon_serializer_put_u32(s, "version", tls.version) == 0;
    ok &= quon_serializer_put_u32(s, "cipher", tls.cipher) == 0;
    text("ja4", tls.ja4);
    text("ja4_raw", tls.ja4_raw);
    text("ja4_no_ephemeral", tls.ja4_no_ephemeral);
    text("tlsfp", tls.tlsfp);
    text("ja3s", tls.ja3s);
    text("advertised_alpns", tls.advertised_alpns);
    text("negotiated_alpn", tls.negotiated_alpn);
    text("supported_versions", tls.tls_supported_versions);
    if (const auto *client =
            reinterpret_cast<const quon_tls_client_hello_data *>(tls.client_hello_data)) {
        ok &= quon_serializer_open_block(s, "client") == 0;
        ok &= quon_serializer_put_u32(s, "version", client->version) == 0;
        list("ciphers", client->ciphers);
        list("extensions", client->extensions);
        list("supported_groups", client->supported_groups);
        list("point_formats", client->point_formats);
        list("signature_algorithms", client->signature_algorithms);
        list("supported_versions", client->supported_versions);
        list("key_share_groups", client->key_share_groups);
        ok &= quon_serializer_close_block(s) == 0;
    }
    if (const auto *server =
            reinterpret_cast<const quon_tls_server_hello_data *>(tls.server_hello_data)) {
        ok &= quon_serializer_open_block(s, "server") == 0;
        ok &= quon_serializer_put_u32(s, "version", server->version) == 0;
        list("ciphers", server->ciphers);
        list("extensions", server->extensions);
        ok &= quon_serializer_put_u32(s, "selected_version", server->selected_version) == 0;
        list("point_formats", server->point_formats);
        list("key_share_groups", server->key_share_groups);
        ok &= quon_serializer_close_block(s) == 0;
    }
    ok &= quon_serializer_close_block(s) == 0;
    return ok;
}

// What the obfuscated-traffic heuristic left, when it ran on the flow:
// packets examined, the stage of each window, and whether it still watched
// the flow when the capture ended.
bool write_tls_heuristic(const quon_flow *flow, quon_serializer *s) {
    const auto *state = static_cast<const quon_tls_heuristic_state *>(flow->tls_heuristic);
    if (!state)
        return true;
    bool ok = quon_serializer_open_block(s, "tls_heuristic") == 0;
    ok &= quon_serializer_put_u32(s, "packets_seen", state->packets_seen) == 0;
    const std::string stages = std::to_string(state->windows[0].stage) + "," +
                               std::to_string(state->windows[1].stage);
    ok &= quon_serializer_put_str(s, "stages", stages.c_str()) == 0;
    ok &= quon_serializer_put_u32(s, "watching",
                                  flow->extra_dissection == tls_obfuscated_heur_search_again) == 0;
    ok &= quon_serializer_close_block(s) == 0;
    return ok;
}

// What the STUN dissector kept beside the exported addresses, as a
// "stun_state" block: its flag bits (of the flow's transport state) and
// how many XOR-MAPPED and XOR-RELAYED addresses went by; nothing when all
// are 0.
bool write_stun_state(const quon_flow *flow, quon_serializer *s) {
    const uint8_t flags =
        flow->l4_protocol == IPPROTO_TCP ? flow->l4.tcp.stun_flags : flow->l4.udp.stun_flags;
    const quon_stun_metadata &stun = quon_stun_record(flow);
    if (flags == 0 && stun.mapped_address_count == 0 && stun.relayed_address_count == 0)
        return true;
    bool ok = quon_serializer_open_block(s, "stun_state") == 0;
    ok &= quon_serializer_put_u32(s, "flags", flags) == 0;
    ok &= quon_serializer_put_u32(s, "mapped_count", stun.mapped_address_count) == 0;
    ok &= quon_serializer_put_u32(s, "relayed_count", stun.relayed_address_count) == 0;
    return quon_serializer_close_block(s) == 0 && ok;
}

// What the RTP dissector kept, as an "rtp_state" block: each side's
// payload type (and EVS mode) once recorded, and the first sequence number
// of the flow's first direction; nothing while no side is recorded.
bool write_rtp_state(const FlowEntry &entry, quon_serializer *s) {
    const quon_flow *flow = entry.flow;
    if (!flow->rtp_streams[0].payload_type_set && !flow->rtp_streams[1].payload_type_set)
        return true;
    bool ok = quon_serializer_open_block(s, "rtp_state") == 0;
    const char *keys[2][2] = {{"initiator_type", "initiator_evs_mode"},
                              {"responder_type", "responder_evs_mode"}};
    for (int side = 0; side < 2; side++) {
        const quon_rtp_stream &stream = flow->rtp_streams[side];
        if (!stream.payload_type_set)
            continue;
        ok &= quon_serializer_put_u32(s, keys[side][0], stream.payload_type) == 0;
        if (stream.evs_mode != 0)
            ok &= quon_serializer_put_u32(s, keys[side][1], stream.evs_mode) == 0;
    }
    for (int direction = 0; direction < 2; direction++)
        if (flow->rtp_sequence_seen[direction]) {
            ok &= quon_serializer_put_u32(s, "first_sequence",
                                          flow->rtp_first_sequence[direction]) == 0;
            break;
        }
    return quon_serializer_close_block(s) == 0 && ok;
}

// The library's own record of the flow, followed by the probe's "probe"
// object: packets and bytes per direction (client to server first), the
// text kept with each risk ("" when none), the TLS blocks when the flow
// recorded any, what the TLS hello parser and the certificate parser kept,
// what the obfuscated-traffic heuristic left, what STUN and RTP kept,
// and with --fingerprints the flow's client fingerprints
// (quon_serialize_flow_fingerprints) when it has any.
bool write_flow(quon_module *module, const FlowEntry &entry, quon_serializer *s,
                bool fingerprints) {
    const bool swapped =
        entry.flow->sides_fixed && !(client_of(entry) == entry.first_source);
    const Endpoint &source = swapped ? entry.first_destination : entry.first_source;
    const Endpoint &destination = swapped ? entry.first_source : entry.first_destination;
    const int forward = swapped ? 1 : 0;
    uint32_t source_v4 = 0, destination_v4 = 0;
    std::memcpy(&source_v4, source.address, 4);
    std::memcpy(&destination_v4, destination.address, 4);
    bool ok = quon_serialize_flow(module, entry.flow, entry.ip_version, entry.transport,
                                  entry.vlan, source_v4, destination_v4, source.address,
                                  destination.address, htons(source.port),
                                  htons(destination.port), entry.result, s) == 0;
    auto counts = [&](const char *name, const uint64_t (&values)[2]) {
        ok &= quon_serializer_open_block(s, name) == 0;
        ok &= quon_serializer_put_u64(s, "src_to_dst", values[forward]) == 0;
        ok &= quon_serializer_put_u64(s, "dst_to_src", values[1 - forward]) == 0;
        ok &= quon_serializer_close_block(s) == 0;
    };
    ok &= quon_serializer_open_block(s, "probe") == 0;
    counts("packets", entry.packets);
    counts("bytes", entry.bytes);
    ok &= quon_serializer_open_block(s, "risks") == 0;
    for (uint32_t risk = 1; risk < 64; risk++)
        if ((entry.flow->risk >> risk) & 1) {
            const char *note = risk_note(entry.flow, risk);
            ok &= quon_serializer_put_num_str(s, risk, note ? note : "") == 0;
        }
    ok &= quon_serializer_close_block(s) == 0;
    if (const std::string blocks = tls_block_text(entry.flow); !blocks.empty())
        ok &= quon_serializer_put_str(s, "tls_blocks", blocks.c_str()) == 0;
    ok &= write_tls_hello(entry.flow, s);
    ok &= write_certificate(entry.flow, s);
    ok &= write_tls_heuristic(entry.flow, s);
    ok &= write_stun_state(entry.flow, s);
    ok &= write_rtp_state(entry, s);
    if (fingerprints) {
        // Tried on a scratch record first: the block is written only when
        // there is something to put in it.
        quon_serializer scratch{};
        const bool any = quon_serializer_init(&scratch, QUON_FORMAT_JSON) == 0 &&
                         quon_serialize_flow_fingerprints(module, entry.flow, &scratch);
        quon_serializer_destroy(&scratch);
        if (any) {
            ok &= quon_serializer_open_block(s, "fingerprints") == 0;
            quon_serialize_flow_fingerprints(module, entry.flow, s);
            ok &= quon_serializer_close_block(s) == 0;
        }
    }
    ok &= quon_serializer_close_block(s) == 0;
    ok &= quon_serializer_end_record(s) == 0;
    return ok;
}

// One JSON object per line on standard output.
bool print_flow(quon_module *module, const FlowEntry &entry, bool fingerprints) {
    quon_serializer s{};
    if (quon_serializer_init(&s, QUON_FORMAT_JSON_LINES) != 0)
        return false;
    bool ok = write_flow(module, entry, &s, fingerprints);
    uint32_t length = 0;
    const char *text = quon_serializer_buffer(&s, &length);
    if (ok)
        ok = std::fwrite(text, 1, length, stdout) == length; // the line ends in '\n'
    quon_serializer_destroy(&s);
    return ok;
}

// --dissectors: the registered entries in registration order, one JSON line
// each, with the protocols that reach the entry (those whose registry
// points at it), so that a tool can switch one dissector off by its
// protocols' enable knobs.
void print_dissectors(const quon_module *module) {
    for (uint32_t i = 0; i < module->dissector_count; i++) {
        const quon_dissector_entry &entry = module->dissectors[i];
        std::printf("{\"dissector\":%u,\"name\":\"%s\",\"mask\":%u,\"protocols\":{", entry.index,
                    entry.name, entry.mask);
        const char *separator = "";
        for (uint32_t id = 0; id < module->protocol_count; id++)
            if (module->protocols[id].dissector_index == entry.index) {
                std::printf("%s\"%s\":%u", separator, module->protocols[id].name, id);
                separator = ",";
            }
        std::printf("}}\n");
    }
    std::printf("{\"lists\":{\"tcp_payload\":%u,\"tcp_no_payload\":%u,\"udp\":%u,\"other\":%u}}\n",
                module->tcp_payload_dissector_count, module->tcp_no_payload_dissector_count,
                module->udp_dissector_count, module->other_dissector_count);
}

struct ModuleHandle {
    quon_module *module = quon_create_module(nullptr);
    ~ModuleHandle() { quon_destroy_module(module); }
};

struct CaptureHandle {
    pcap_t *pcap = nullptr;
    ~CaptureHandle() {
        if (pcap)
            pcap_close(pcap);
    }
};

} // namespace

// One capture (or the dissector list) on a module of its own.
static int run_capture(const Options &options, const std::string &capture_path) {
    ModuleHandle handle;
    quon_module *module = handle.module;
    if (!module) {
        std::fprintf(stderr, "quon_pcap_probe: cannot create the module\n");
        return 1;
    }
    if (!options.suffix_list.empty() &&
        quon_load_suffix_list(module, options.suffix_list.c_str()) != 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot load the suffix list %s\n",
                     options.suffix_list.c_str());
        return 1;
    }
    for (const std::string &setting : options.settings)
        if (!apply_setting(module, setting))
            return 2;
    module->pinned_wall_clock_s = options.wall_clock_s;
    if (!options.protocols_file.empty() &&
        quon_read_protocol_rules_file(module, options.protocols_file.c_str()) != 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot read protocol rules from %s\n",
                     options.protocols_file.c_str());
        return 1;
    }
    if (!options.ja4c_list.empty() && quon_load_ja4c_list(module, options.ja4c_list.c_str()) < 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot read the JA4 list %s\n",
                     options.ja4c_list.c_str());
        return 1;
    }
    if (!options.categories_file.empty() &&
        quon_read_categories_file(module, options.categories_file.c_str(), nullptr) < 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot read categories from %s\n",
                     options.categories_file.c_str());
        return 1;
    }
    if (!options.category_dir.empty() &&
        quon_load_category_dir(module, options.category_dir.c_str()) < 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot load the category lists of %s\n",
                     options.category_dir.c_str());
        return 1;
    }
    for (const std::string &list : options.address_lists) {
        const size_t equals = list.find('=');
        const uint16_t protocol = equals == std::string::npos
                                      ? 0
                                      : quon_protocol_id_by_name(module, list.substr(0, equals).c_str());
        if (protocol == 0 ||
            quon_load_address_list_file(module, list.c_str() + equals + 1, protocol) < 0) {
            std::fprintf(stderr, "quon_pcap_probe: cannot load the address list %s\n", list.c_str());
            return 1;
        }
    }
    if (!options.cert_sha1_list.empty() &&
        quon_load_cert_sha1_list(module, options.cert_sha1_list.c_str()) < 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot load the certificate list %s\n",
                     options.cert_sha1_list.c_str());
        return 1;
    }
    if (!options.plugin_dir.empty()) {
        const int loaded = quon_load_plugins(module, options.plugin_dir.c_str());
        if (loaded < 0) {
            std::fprintf(stderr, "quon_pcap_probe: cannot load the plug-ins of %s (%d)\n",
                         options.plugin_dir.c_str(), -loaded);
            return 1;
        }
    }
    if (quon_finalize_initialization(module) != 0) {
        std::fprintf(stderr, "quon_pcap_probe: cannot finalize the module\n");
        return 1;
    }
    if (options.no_gates)
        quon_set_dissector_gates(module, false);
    if (options.list_dissectors) {
        print_dissectors(module);
        return 0;
    }

    char error[PCAP_ERRBUF_SIZE] = "";
    CaptureHandle capture;
    // libpcap reads through stdio; its default 4 KiB buffer makes one read
    // call every few packets.
    FILE *file = std::fopen(capture_path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "quon_pcap_probe: %s: %s\n", capture_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    capture.pcap = pcap_fopen_offline(file, error); // closes the file with the capture
    if (!capture.pcap) {
        std::fclose(file);
        std::fprintf(stderr, "quon_pcap_probe: %s\n", error);
        return 1;
    }
    const int link = pcap_datalink(capture.pcap);

    FlowTable<size_t> index(1 << 16);
    FlowRecords records;
    std::vector<FlowEntry> flows;
    Summary summary;
    int status = 0;

    pcap_pkthdr *header = nullptr;
    const uint8_t *frame = nullptr;
    int read_result = 0;
    while ((read_result = pcap_next_ex(capture.pcap, &header, &frame)) == 1) {
        summary.frames++;
        const uint8_t *ip = nullptr;
        uint32_t ip_length = 0;
        uint16_t vlan = 0;
        if (!ip_of_frame(link, frame, header->caplen, &ip, &ip_length, &vlan)) {
            summary.not_ip++;
            continue;
        }
        summary.ip_packets++;
        if (later_ipv4_fragment(ip, ip_length)) {
            summary.fragments_dropped++;
            continue;
        }
        const auto length = static_cast<uint16_t>(ip_length > 65535 ? 65535 : ip_length);
        FlowKey key{};
        Endpoint source, destination;
        uint8_t tcp_flags = 0;
        if (!key_of(ip, length, vlan, &key, &source, &destination, &tcp_flags)) {
            summary.unusable++;
            continue;
        }

        bool inserted = false;
        size_t *position = index.find_or_insert(key, &inserted, [&flows] { return flows.size(); });
        if (!position) {
            std::fprintf(stderr, "quon_pcap_probe: out of memory\n");
            status = 1;
            break;
        }
        const bool opening = (tcp_flags & (tcp_syn | tcp_ack)) == tcp_syn;
        if (!inserted && opening && flows[*position].closed) {
            *position = flows.size(); // a new connection on the same ports
            inserted = true;
        }
        if (inserted) {
            FlowEntry entry;
            entry.flow = records.take();
            if (!entry.flow) {
                std::fprintf(stderr, "quon_pcap_probe: out of memory\n");
                status = 1;
                break;
            }
            entry.ip_version = key.ip_version;
            entry.vlan = vlan;
            entry.transport = key.transport;
            entry.first_source = source;
            entry.first_destination = destination;
            flows.push_back(entry);
        }
        FlowEntry &entry = flows[*position];
        if (tcp_flags & (tcp_fin | tcp_rst))
            entry.closed = true;
        const int direction = source == entry.first_source ? 0 : 1;
        entry.packets[direction]++;
        entry.bytes[direction] += header->len;

        const uint64_t time_ms = static_cast<uint64_t>(header->ts.tv_sec) * 1000 +
                                 static_cast<uint64_t>(header->ts.tv_usec) / 1000;
        entry.result = quon_classify_packet(module, entry.flow, ip, length, time_ms, nullptr);
        if (options.per_packet)
            std::printf("{\"packet\":%" PRIu64 ",\"flow\":%zu,\"master\":%u,\"app\":%u,"
                        "\"state\":%u}\n",
                        summary.frames, *position + 1, entry.result.master, entry.result.app,
                        entry.result.state);
    }
    if (read_result == PCAP_ERROR) {
        std::fprintf(stderr, "quon_pcap_probe: %s\n", pcap_geterr(capture.pcap));
        status = 1;
    }

    quon_serializer tlv{};
    const bool want_tlv = !options.tlv_file.empty();
    if (want_tlv && quon_serializer_init(&tlv, QUON_FORMAT_TLV) != 0) {
        std::fprintf(stderr, "quon_pcap_probe: out of memory\n");
        status = 1;
    }
    uint64_t classified = 0;
    for (FlowEntry &entry : flows) {
        entry.result = quon_give_up(module, entry.flow);
        if (entry.result.app != 0 || entry.result.master != 0)
            classified++;
        if (!print_flow(module, entry, options.fingerprints) ||
            (want_tlv && !write_flow(module, entry, &tlv, options.fingerprints))) {
            std::fprintf(stderr, "quon_pcap_probe: a flow record could not be written\n");
            status = 1;
        }
        records.give_back(entry.flow);
    }
    if (want_tlv) {
        uint32_t length = 0;
        const char *bytes = quon_serializer_buffer(&tlv, &length);
        FILE *out = std::fopen(options.tlv_file.c_str(), "wb");
        if (!out || std::fwrite(bytes, 1, length, out) != length || std::fclose(out) != 0) {
            std::fprintf(stderr, "quon_pcap_probe: cannot write %s\n", options.tlv_file.c_str());
            status = 1;
        }
        quon_serializer_destroy(&tlv);
    }

    std::fprintf(stderr,
                 "frames %" PRIu64 ", IP packets %" PRIu64 ", not IP %" PRIu64
                 ", later fragments dropped %" PRIu64 ", unusable %" PRIu64 ", flows %zu"
                 ", classified %" PRIu64 "\n",
                 summary.frames, summary.ip_packets, summary.not_ip, summary.fragments_dropped,
                 summary.unusable, flows.size(), classified);
    return status;
}

int main(int argc, char **argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage();
        return 2;
    }
    if (options.list_dissectors)
        return run_capture(options, "");
    // Several captures: each on a fresh module, its records after a line
    // that names it, as separate runs would give them.
    int status = 0;
    for (const std::string &capture : options.captures) {
        if (options.captures.size() > 1) {
            std::printf("{\"capture\":\"");
            for (const char c : capture)
                std::printf(c == '"' || c == '\\' ? "\\%c" : "%c", c);
            std::printf("\"}\n");
        }
        const int done = run_capture(options, capture);
        std::fflush(stdout);
        if (done == 2)
            return 2;
        if (done != 0)
            status = 1;
    }
    return status;
}
