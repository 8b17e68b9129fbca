// A plug-in with all three hooks. Its module hook registers the custom
// protocol "PlugProto" and a UDP dissector for it that claims flows whose
// first payload starts with "PLUG"; the dissector attaches the plug-in's
// descriptor and a counter of its own to the flow, the free hook releases
// the counter (counting releases in QUON_TEST_PLUGIN_FREES), and the JSON
// hook writes "plugproto_packets" into the flow's record.
//
// Written in C++ because the flow's plug-in fields live in the engine's
// flow record.

#include "quon/core/dissector.h"
#include "quon/core/plugin.h"

#include <cstdio>
#include <cstdlib>

namespace {

uint16_t plug_protocol = 0;
quon_plugin_descriptor descriptor{};

struct plug_data {
    uint32_t packets;
};

void search_plugproto(quon_module *module, quon_flow *flow) {
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() < 4 || !payload.starts_with("PLUG")) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    if (!flow->plugin_data) {
        flow->plugin = &descriptor;
        flow->plugin_data = std::calloc(1, sizeof(plug_data));
    }
    if (flow->plugin_data)
        static_cast<plug_data *>(flow->plugin_data)->packets++;
    quon_set_flow_protocol(module, flow, plug_protocol, 0, QUON_CONFIDENCE_DPI);
}

void module_hook(quon_module *module) {
    // The registry is dense: the next id is the number registered so far
    // (the public count only answers once the module is finalized).
    plug_protocol = static_cast<uint16_t>(module->protocol_count);
    quon_port_span none[5] = {};
    if (quon_set_proto_defaults(module, 0, 1, QUON_BREED_ACCEPTABLE, plug_protocol, "PlugProto",
                                QUON_CATEGORY_UNSPECIFIED, 0, none, none, 1, 0) != 0)
        return;
    // Hosts see custom protocols by their user ids: this one keeps its own.
    quon_set_custom_protocol_user_id(module, plug_protocol, plug_protocol);
    quon_add_dissector("PlugProto", module, search_plugproto,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       static_cast<int>(plug_protocol));
}

void flow_free_hook(void *data) {
    std::free(data);
    const char *text = std::getenv("QUON_TEST_PLUGIN_FREES");
    char number[16];
    std::snprintf(number, sizeof number, "%d", (text ? std::atoi(text) : 0) + 1);
    setenv("QUON_TEST_PLUGIN_FREES", number, 1);
}

void json_hook(quon_module *, quon_flow *flow, quon_serializer *serializer) {
    const auto *data = static_cast<const plug_data *>(flow->plugin_data);
    quon_serializer_put_u32(serializer, "plugproto_packets", data ? data->packets : 0);
}

} // namespace

extern "C" quon_plugin_descriptor *PluginEntryFctn(void) {
    descriptor.api_version = QUON_API_VERSION;
    descriptor.module_hook = module_hook;
    descriptor.flow_free_hook = flow_free_hook;
    descriptor.json_hook = json_hook;
    return &descriptor;
}
